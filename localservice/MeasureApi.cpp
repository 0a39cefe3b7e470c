#include "localservice/MeasureApi.h"

#include "localservice/AnalysisRequest.h"
#include "localservice/ImageBounds.h"
#include "localservice/Secrets.h"
#include "localservice/ServiceDatabase.h"
#include "localservice/ServiceReply.h"
#include "localservice/SessionTokens.h"
#include "localservice/measure/Measure.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

namespace vardeen {
namespace {

constexpr long long kMaxSide = 20000;
constexpr std::size_t kMaxOutlinePoints = 100000;

// The members both measuring requests share, read and checked in the order they stand.
struct ImageRequest {
    std::string user;
    long long width = 0;
    long long height = 0;
    Json orientation;
    double measurement = 0.0;
    measure::Category category = measure::Category::Wound;
    Json imgcreate;
    cv::Mat image;
};

long long sideOf(const Json& request, const char* name) {
    const long long side = requireInteger(request, name);
    if (side < 1 || side > kMaxSide) {
        throw RequestError{400, std::string("The request member \"") + name +
                                    "\" must lie between 1 and " + std::to_string(kMaxSide) + "."};
    }
    return side;
}

cv::Mat decodeImage(const std::string& base64, const ImageRequest& request, DeclaredSize declared) {
    const auto bytes = fromBase64(base64);
    if (!bytes || bytes->empty()) {
        throw RequestError{400, "The image is not valid base64 text."};
    }
    checkImageHeader(*bytes, request.width, request.height, declared);
    cv::Mat image;
    try {
        image = cv::imdecode(*bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty()) {
        throw RequestError{400, "The image is not a PNG or JPEG file that can be decoded."};
    }
    return image;
}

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
    if (!std::isfinite(*measurement) || *measurement <= 0.0) {
        throw RequestError{400, "The ruler calibration length must be greater than 0."};
    }
    request.orientation = body["orientation"];
    request.measurement = *measurement;
    const std::string category = requireText(body, "category");
    if (category == "wound") {
        request.category = measure::Category::Wound;
    } else if (category == "skin") {
        request.category = measure::Category::Skin;
    } else {
        throw RequestError{400, "The category must be \"wound\" or \"skin\"."};
    }
    requireText(body, "imgcreate");
    request.imgcreate = body["imgcreate"];
    requireObject(body, "patient_data");
    request.image = decodeImage(requireText(body, "image"), request, declared);
    return request;
}

std::vector<cv::Point2d> readOutline(const Json& body, const cv::Mat& image) {
    const Json& points = requireArray(body, "hpoints");
    if (points.size() < 3 || points.size() > kMaxOutlinePoints) {
        throw RequestError{400, "The outline must have between 3 and " +
                                    std::to_string(kMaxOutlinePoints) + " points."};
    }
    std::vector<cv::Point2d> outline;
    for (const Json& point : points) {
        if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
            !point[1].is_number()) {
            throw RequestError{400, "Each outline point must be a pair of numbers [x, y]."};
        }
        const double x = point[0].get<double>();
        const double y = point[1].get<double>();
        if (!(x >= 0.0 && x <= image.cols && y >= 0.0 && y <= image.rows)) {
            throw RequestError{400, "The outline leaves the image."};
        }
        outline.emplace_back(x, y);
    }
    return outline;
}

Json analysisReply(const ImageRequest& request, const measure::Measurement& measured) {
    std::vector<unsigned char> png;
    const cv::Mat& annotated = measured.annotated.empty() ? request.image : measured.annotated;
    if (!cv::imencode(".png", annotated, png)) {
        throw std::runtime_error("the annotated image cannot be encoded as PNG");
    }
    Json wounds = Json::array();
    for (const measure::Wound& wound : measured.wounds) {
        Json entry = Json::object();
        entry["number"] = wound.number;
        entry["width"] = roundTo(wound.widthCm, 2);
        entry["length"] = roundTo(wound.lengthCm, 2);
        entry["surface_area"] = roundTo(wound.areaCm2, 2);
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

void MeasureApi::install(httplib::Server& server) {
    server.Post("/results", [this](const httplib::Request& request, httplib::Response& response) {
        replyData(response, [&] { return results(request); });
    });
    server.Post("/hand_draw", [this](const httplib::Request& request, httplib::Response& response) {
        replyData(response, [&] { return handDraw(request); });
    });
}

Json MeasureApi::results(const httplib::Request& httpRequest) {
    const Json body = readAnalysisRequest(httpRequest.body);
    // Before the image is decoded: a caller who may not be served costs no decoding.
    tokens_.requireCaller(httpRequest, requireText(body, "user"));
    const ImageRequest request = readImageRequest(body, DeclaredSize::Exact);
    if (request.image.cols != request.width || request.image.rows != request.height) {
        throw RequestError{400, "The image is " + std::to_string(request.image.cols) + " x " +
                                    std::to_string(request.image.rows) +
                                    " pixels, not the width x height the request gives (" +
                                    std::to_string(request.width) + " x " +
                                    std::to_string(request.height) + ")."};
    }
    // Checked before measuring, so that no analysis goes uncounted.
    if (!database_.findUser(request.user)) {
        throw RequestError{404, "There is no user with this e-mail address."};
    }
    const auto measured =
        measure::measure(request.image, request.measurement, request.category, woundModel_);
    if (!measured.wounds.empty()) {
        database_.countRequest(request.user, request.category == measure::Category::Wound);
    }
    return analysisReply(request, measured);
}

Json MeasureApi::handDraw(const httplib::Request& httpRequest) {
    const Json body = readAnalysisRequest(httpRequest.body);
    tokens_.requireCaller(httpRequest, requireText(body, "user"));
    const ImageRequest request = readImageRequest(body, DeclaredSize::Proportional);
    const auto outline = readOutline(body, request.image);
    // The calibration was taken on the display image; the outline is measured at full
    // resolution, so the ruler length grows by the same factor as the rows.
    const double pixelsPer5cm =
        request.measurement * static_cast<double>(request.image.rows) / request.height;
    const auto measured =
        measure::measureOutline(request.image, pixelsPer5cm, request.category, outline);
    return analysisReply(request, measured);
}

} // namespace vardeen
