/*
 * Answers the POST routes that measure wounds in a photo, measure an outline drawn by hand, and
 * propose an outline from clicks. The three handlers follow one path: parse the body, have the
 * session tokens accept the caller for the named user, check the members and the image, then call
 * into measure and build the JSON data handed to replyData. Refusals travel as a thrown
 * RequestError with a status and a sentence, so the reading helpers return only values that passed
 * their checks. The ruler calibration is a length in display pixels; results measures an image of
 * exactly that size, while handDraw measures the larger photograph and must scale the length
 * first.
 */
#include "localservice/MeasureApi.h"

#include "localservice/AnalysisRequest.h"
#include "localservice/ImageBounds.h"
#include "localservice/Secrets.h"
#include "localservice/ServiceDatabase.h"
#include "localservice/ServiceReply.h"
#include "localservice/SessionTokens.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/Outline.h"
#include "localservice/measure/Photo.h"
#include "localservice/measure/Thresholds.h"
#include "localservice/measure/WoundModel.h"
#include "service/FigureBounds.h"
#include "service/NumberText.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>

namespace vardeen {
namespace {

// Bounds a declared side, not the memory of a decode: 20000 x 20000 passes here, but an image of
// that size is refused from its header by kMaxImagePixels.
constexpr long long kMaxSide = 20000;
constexpr std::size_t kMaxOutlinePoints = 100000;
// Far more clicks than anyone marks on one wound; each proposal walks every click.
constexpr std::size_t kMaxClicks = 64;

// The members both measuring requests share, read and checked in the order they stand.
struct ImageRequest {
    // Filled member by member; decodeImage reads width and height from the half-filled struct, so
    // both must be set before the image is.
    std::string user;
    long long width = 0;
    long long height = 0;
    // Kept as the JSON value that was sent, so the reply hands back the same value and not one
    // converted through a double.
    Json orientation;
    // Pixels that 5 cm of the ruler span on the display image, whatever the resolution of the
    // image below.
    double measurement = 0.0;
    measure::Category category = measure::Category::Wound;
    Json imgcreate;
    cv::Mat image;
};

// The lower bound matters beyond the message: handDraw divides by the height, which must not be 0.
long long sideOf(const Json& request, const char* name) {
    const long long side = requireInteger(request, name);
    if (side < 1 || side > kMaxSide) {
        throw RequestError{400, std::string("The request member \"") + name +
                                    "\" must lie between 1 and " + std::to_string(kMaxSide) + "."};
    }
    return side;
}

measure::Category categoryOf(const Json& body) {
    const std::string category = requireText(body, "category");
    if (category == "wound") {
        return measure::Category::Wound;
    }
    if (category == "skin") {
        return measure::Category::Skin;
    }
    throw RequestError{400, "The category must be \"wound\" or \"skin\"."};
}

// Both failures of the decoder, an exception and an empty result, end in the same 400. The header
// is compared with the declared size first, so an oversized or mismatched file is refused before
// memory is taken for its pixels.
cv::Mat decodeImage(const std::string& base64, const ImageRequest& request, DeclaredSize declared) {
    const auto bytes = fromBase64(base64);
    if (!bytes || bytes->empty()) {
        throw RequestError{400, "The image is not valid base64 text."};
    }
    checkImageHeader(*bytes, request.width, request.height, declared);
    cv::Mat image;
    try {
        // IMREAD_COLOR gives three channels whatever the file holds and applies a JPEG's
        // orientation tag, so cols and rows may be swapped against the header.
        image = cv::imdecode(*bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        // Leaves the image empty, so that the test below refuses it like a file the decoder gave
        // up on without throwing.
        image.release();
    }
    if (image.empty()) {
        throw RequestError{400, "The image is not a PNG or JPEG file that can be decoded."};
    }
    return image;
}

// A display image must be exactly the size the request gives.
void requireDisplaySize(const ImageRequest& request) {
    // The header check accepts the size either way round; only the decoded image shows which way
    // it lies. A PNG of 1002 x 668 sent with width 668 and height 1002 passes the header check and
    // is refused here.
    if (request.image.cols != request.width || request.image.rows != request.height) {
        throw RequestError{400, "The image is " + std::to_string(request.image.cols) + " x " +
                                    std::to_string(request.image.rows) +
                                    " pixels, not the width x height the request gives (" +
                                    std::to_string(request.width) + " x " +
                                    std::to_string(request.height) + ")."};
    }
}

// The first check that fails decides the reply, and the cheap ones on numbers and text stand
// before the decode. Used where a calibration is required; outline reads its own members because
// it measures nothing in centimetres.
ImageRequest readImageRequest(const Json& body, DeclaredSize declared) {
    ImageRequest request;
    request.user = requireText(body, "user");
    request.width = sideOf(body, "width");
    request.height = sideOf(body, "height");
    const auto orientation = numberOrNull(body, "orientation");
    const auto measurement = numberOrNull(body, "measurement");
    if (!orientation || !measurement) {
        throw RequestError{400, "The image has no ruler calibration: mark 5 cm on the ruler "
                                "before the analysis."};
    }
    // The finite test is needed beside the comparison, because a NaN is not <= 0 and would pass
    // it.
    if (!std::isfinite(*measurement) || *measurement <= 0.0) {
        throw RequestError{400, "The ruler calibration length must be greater than 0."};
    }
    // A length of 1e-160 pixels made every area infinite.
    if (*measurement < kMinRulerPixels) {
        throw RequestError{400, "The ruler calibration length of " +
                                    numberText(Json(*measurement)) + " pixels is below " +
                                    numberText(Json(kMinRulerPixels)) +
                                    " pixels: the ruler's 5 cm are marked too close together."};
    }
    if (const auto why = outOfBounds(*orientation, -kMaxOrientationDegrees, kMaxOrientationDegrees,
                                     "The orientation", "degrees")) {
        throw RequestError{400, *why + "."};
    }
    // The number read above served the bounds check only; the reply needs the value as it was
    // sent.
    request.orientation = body["orientation"];
    request.measurement = *measurement;
    request.category = categoryOf(body);
    // Called for its check alone: the member must be text, and its JSON value is kept for the
    // reply.
    requireText(body, "imgcreate");
    request.imgcreate = body["imgcreate"];
    // The member must be an object, but nothing in it is read here.
    requireObject(body, "patient_data");
    request.image = decodeImage(requireText(body, "image"), request, declared);
    // Checked once the declared size is known to be the display's: a length longer than
    // its diagonal cannot have been pressed on it.
    if (request.measurement >
        std::hypot(static_cast<double>(request.width), static_cast<double>(request.height))) {
        // The declared size is used and not the image's, since the two differ for a photograph
        // from handDraw. At 1002 x 668 the diagonal is about 1204 pixels, so a length of 1300 is
        // refused even if the photograph is 4008 pixels wide.
        throw RequestError{400, "The ruler calibration length is longer than the diagonal of the " +
                                    std::to_string(request.width) + " x " +
                                    std::to_string(request.height) + " display image."};
    }
    // Asked of the pixels as decoded, before withoutDither replaces them.
    if (!measure::hasColour(request.image)) {
        throw RequestError{422, "The photo has no colour, and wounds, lesions and their tissue "
                                "are told from the skin by colour: send the photo in colour."};
    }
    // From here on the replaced image is the one measured, and also the one sent back when the
    // measurement brings no annotated image.
    request.image = measure::withoutDither(request.image);
    return request;
}

// A network pass whose output is no probability is a fault of the model, never a finding:
// the photo is not measured, and the caller is told why.
template <typename Pass> auto withModelOutput(Pass pass) {
    // Only this one exception is translated; a RequestError or any other failure inside the pass
    // goes on to the caller unchanged.
    try {
        return pass();
    } catch (const measure::WoundModelOutputError&) {
        throw RequestError{500, "The wound model gave no probabilities for this photo (values "
                                "outside 0 to 1 or not numbers), so it was not measured."};
    }
}

// A region that fills the photo is the photo itself (a red frame, a cloth), never a
// wound; measured, it would be reported as a wound of the photo's whole size.
void refuseFillingRegions(const ImageRequest& request, const measure::Measurement& measured) {
    // Turns the calibration into the area of one pixel: 250 pixels for 5 cm make a pixel 0.02 cm
    // wide and 0.0004 cm2 large, so a photo of 1002 x 668 covers about 267.7 cm2. This holds only
    // while the length belongs to the image's own pixels, as it does in results; a request from
    // handDraw would need its scaled length.
    const double pixelCm2 = std::pow(5.0 / request.measurement, 2.0);
    const double photoCm2 = static_cast<double>(request.image.total()) * pixelCm2;
    for (const measure::Wound& wound : measured.wounds) {
        const double share = wound.areaCm2 / photoCm2;
        const double edge = measure::edgeShare(wound.contour, request.image.size());
        // Either limit is enough, since a frame can run along much of the edge while its area
        // stays small. One such region refuses the whole request, even if other regions are
        // plausible.
        if (share > measure::kMaxWoundShare || edge > measure::kMaxWoundEdgeShare) {
            throw RequestError{
                422, "One region fills the photo (" + std::to_string(std::lround(share * 100)) +
                         " % of it, along " + std::to_string(std::lround(edge * 100)) +
                         " % of its edge), and no wound does: photograph the wound with skin "
                         "around it, or outline it with Draw by Hand."};
        }
    }
}

// The points are in pixels of the decoded image, which for handDraw is the photograph and not the
// display image.
std::vector<cv::Point2d> readOutline(const Json& body, const cv::Mat& image) {
    const Json& points = requireArray(body, "hpoints");
    if (points.size() < 3 || points.size() > kMaxOutlinePoints) {
        throw RequestError{400, "The outline must have between 3 and " +
                                    std::to_string(kMaxOutlinePoints) + " points."};
    }
    std::vector<cv::Point2d> outline;
    for (const Json& point : points) {
        // The array and size tests come first, so that the two elements are looked at only when
        // they exist.
        if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
            !point[1].is_number()) {
            throw RequestError{400, "Each outline point must be a pair of numbers [x, y]."};
        }
        const double x = point[0].get<double>();
        const double y = point[1].get<double>();
        // The far edges are included, because an outline runs between positions and may follow the
        // border: x = 1002 is valid in an image 1002 wide. Written as a negated "inside", the test
        // also refuses a NaN.
        if (!(x >= 0.0 && x <= image.cols && y >= 0.0 && y <= image.rows)) {
            throw RequestError{400, "The outline leaves the image."};
        }
        outline.emplace_back(x, y);
    }
    return outline;
}

// The clicks of an outline request: "points" in display pixels inside the image and
// "labels" of the same length, 1 on the wound and 0 off it.
std::vector<measure::Click> readClicks(const Json& body, const cv::Mat& image) {
    const Json& points = requireArray(body, "points");
    const Json& labels = requireArray(body, "labels");
    if (points.empty() || points.size() > kMaxClicks) {
        throw RequestError{400, "The request must mark between 1 and " +
                                    std::to_string(kMaxClicks) + " points."};
    }
    // The loop below indexes labels with the index of points, so the lengths must agree before it
    // starts.
    if (labels.size() != points.size()) {
        throw RequestError{400, "The request must give one label for each point."};
    }
    std::vector<measure::Click> clicks;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Json& point = points[i];
        if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
            !point[1].is_number()) {
            throw RequestError{400, "Each point must be a pair of numbers [x, y]."};
        }
        const double x = point[0].get<double>();
        const double y = point[1].get<double>();
        // Unlike in an outline, the far edges are excluded, because a click names a pixel: in a
        // width of 1002 the last column is 1001, so 1001.9 is accepted and 1002 is not.
        if (!(x >= 0.0 && x < image.cols && y >= 0.0 && y < image.rows)) {
            throw RequestError{400, "A point lies outside the image."};
        }
        const Json& label = labels[i];
        // The type is tested before the value is read, so 1.0 and true are refused as labels
        // although they look like 1.
        if (!label.is_number_integer() ||
            (label.get<long long>() != 0 && label.get<long long>() != 1)) {
            throw RequestError{400, "Each label must be 1 (wound) or 0 (not wound)."};
        }
        // The cast drops the fraction, which for these non-negative values gives the pixel that
        // holds the point: 1001.9 becomes 1001.
        clicks.push_back(
            {cv::Point(static_cast<int>(x), static_cast<int>(y)), label.get<long long>() == 1});
    }
    if (std::none_of(clicks.begin(), clicks.end(),
                     [](const measure::Click& click) { return click.wound; })) {
        throw RequestError{400, "At least one point must mark the wound (label 1)."};
    }
    return clicks;
}

// Shared by results and handDraw. With no wound measured, the reply still carries an image and an
// empty "wound" array.
Json analysisReply(const ImageRequest& request, const measure::Measurement& measured) {
    std::vector<unsigned char> png;
    const cv::Mat& annotated = measured.annotated.empty() ? request.image : measured.annotated;
    if (!cv::imencode(".png", annotated, png)) {
        // Not a RequestError, since nothing in the request caused it.
        throw std::runtime_error("the annotated image cannot be encoded as PNG");
    }
    Json wounds = Json::array();
    for (const measure::Wound& wound : measured.wounds) {
        Json entry = Json::object();
        entry["number"] = wound.number;
        // Rounding happens only here, on the way out; the filling check in results works on the
        // unrounded figures.
        entry["width"] = roundTo(wound.widthCm, 2);
        entry["length"] = roundTo(wound.lengthCm, 2);
        entry["surface_area"] = roundTo(wound.areaCm2, 2);
        // For skin the member is left out altogether, not sent as null or 0.
        if (request.category == measure::Category::Wound) {
            entry["subcutaneous tissue"] = roundTo(wound.sloughPercent, 1);
        }
        entry["centroid"] =
            Json::array({roundTo(wound.centroid.x, 2), roundTo(wound.centroid.y, 2)});
        wounds.push_back(std::move(entry));
    }
    Json data = Json::object();
    data["image"] = toBase64(png);
    data["orientation"] = request.orientation;
    data["imgcreate"] = request.imgcreate;
    data["wound"] = std::move(wounds);
    return data;
}

} // namespace

MeasureApi::MeasureApi(ServiceDatabase& database, const SessionTokens& tokens,
                       const measure::WoundModel& woundModel)
    : database_(database)
    , tokens_(tokens)
    , woundModel_(woundModel) {}

// The handlers keep this object's address and run on the server's worker threads, so it must
// outlive the serving. The paths are also listed in LocalService.cpp: a new measuring route
// missing there gets the small body limit and takes no measurement slot.
void MeasureApi::install(httplib::Server& server) {
    server.Post("/results", [this](const httplib::Request& request, httplib::Response& response) {
        replyData(response, [&] { return results(request); });
    });
    server.Post("/hand_draw", [this](const httplib::Request& request, httplib::Response& response) {
        replyData(response, [&] { return handDraw(request); });
    });
    server.Post("/outline", [this](const httplib::Request& request, httplib::Response& response) {
        replyData(response, [&] { return outline(request); });
    });
}

Json MeasureApi::results(const httplib::Request& httpRequest) {
    const Json body = readAnalysisRequest(httpRequest.body);
    // Before the image is decoded: a caller who may not be served costs no decoding.
    tokens_.requireCaller(httpRequest, requireText(body, "user"));
    const ImageRequest request = readImageRequest(body, DeclaredSize::Exact);
    // Past this line declared pixels and image pixels are the same, so the calibration can be
    // passed on unscaled.
    requireDisplaySize(request);
    // Checked before measuring, so that no analysis goes uncounted.
    if (!database_.findUser(request.user)) {
        throw RequestError{404, "There is no user with this e-mail address."};
    }
    const auto measured = withModelOutput([&] {
        return measure::measure(request.image, request.measurement, request.category, woundModel_);
    });
    // Stands before the count, so a photo refused for a filling region is not charged to the user.
    refuseFillingRegions(request, measured);
    // A photo in which no wound was found is answered normally but not counted.
    if (!measured.wounds.empty()) {
        database_.countRequest(request.user, request.category == measure::Category::Wound);
    }
    return analysisReply(request, measured);
}

// Neither counts the request nor applies the filling check, whose message sends the user to
// drawing by hand.
Json MeasureApi::handDraw(const httplib::Request& httpRequest) {
    const Json body = readAnalysisRequest(httpRequest.body);
    tokens_.requireCaller(httpRequest, requireText(body, "user"));
    const ImageRequest request = readImageRequest(body, DeclaredSize::Proportional);
    const auto outline = readOutline(body, request.image);
    // The calibration was taken on the display image; the outline is measured at full
    // resolution, so the ruler length grows by the same factor as the rows.
    const double pixelsPer5cm =
        request.measurement * static_cast<double>(request.image.rows) / request.height;
    // A photograph of 4008 x 2672 declared as 1002 x 668 gives 2672 / 668 = 4, so 250 pixels on
    // the display become 1000 on the photograph. Passing the unscaled 250 would make lengths 4
    // times and areas 16 times too large.
    const auto measured =
        measure::measureOutline(request.image, pixelsPer5cm, request.category, outline);
    return analysisReply(request, measured);
}

Json MeasureApi::outline(const httplib::Request& httpRequest) {
    const Json body = readAnalysisRequest(httpRequest.body);
    tokens_.requireCaller(httpRequest, requireText(body, "user"));
    ImageRequest request;
    request.user = requireText(body, "user");
    request.width = sideOf(body, "width");
    request.height = sideOf(body, "height");
    request.category = categoryOf(body);
    // Needs the width and height set above, as it compares them with the header.
    request.image = decodeImage(requireText(body, "image"), request, DeclaredSize::Exact);
    requireDisplaySize(request);
    const auto clicks = readClicks(body, request.image);
    if (!database_.findUser(request.user)) {
        throw RequestError{404, "There is no user with this e-mail address."};
    }
    // The network knows wounds; a skin lesion's edge is a matter of colour it never saw.
    if (request.category != measure::Category::Wound) {
        throw RequestError{422, "Outlines are proposed for wounds only; draw a skin lesion by "
                                "hand."};
    }
    const auto proposed = withModelOutput(
        [&] { return measure::proposeOutline(request.image, clicks, woundModel_); });
    if (proposed.empty()) {
        throw RequestError{422, "No wound region holds the points marked on the wound and none "
                                "of those marked as not wound."};
    }
    Json outline = Json::array();
    for (const cv::Point2d& point : proposed) {
        // The points stay in display pixels, the same scale as the clicks, because the image was
        // required to have the declared size.
        outline.push_back(Json::array({roundTo(point.x, 2), roundTo(point.y, 2)}));
    }
    Json data = Json::object();
    data["outline"] = std::move(outline);
    return data;
}

} // namespace vardeen
