/*
 * Builds the JSON requests of the analysis service, sends them and turns the replies into an
 * Outcome. A body is wrapped first, with the encoded image in it where there is one, and then goes
 * through exchange, which runs send and parsedBody in turn. The outline request calls those two
 * itself, because it has to look at the HTTP status before it parses. Nothing is kept here between
 * calls: the service address and the sign-in token are fetched again for each request.
 */
#include "service/AnalysisClient.h"

#include "core/Settings.h"
#include "service/HttpClient.h"
#include "service/ImageCodec.h"
#include "service/SignInToken.h"

#include <string_view>

namespace vardeen {
namespace {

// Adds the article and the full stop, so `cause` comes without either: "outline request", "was not
// sent" and "no image" give "The outline request was not sent: no image."
std::string sentence(const char* what, const char* verb, const std::string& cause) {
    return std::string("The ") + what + " " + verb + ": " + cause + ".";
}

// parseJson's cause in the words of a reply; its detail can quote the body, which
// never goes into a message.
std::string replyProblem(const std::string& parseError) {
    // The cause is recognised by its wording alone, and the first match wins. These fragments have
    // to change together with parseJson's error texts, or a reply that is too deep or too large is
    // reported as not being JSON.
    if (parseError.find("nested deeper") != std::string::npos) {
        return "the reply is nested too deeply";
    }
    if (parseError.find("larger than") != std::string::npos) {
        return "the reply is too large";
    }
    if (parseError.find("members") != std::string::npos) {
        return "the reply has too many members";
    }
    if (parseError.find("elements") != std::string::npos) {
        return "the reply has too long a list";
    }
    // Any text that matched none of the fragments ends up here.
    return "the reply is not JSON";
}

// Returns as soon as the request has finished and leaves the status and body unjudged. `body` is
// only borrowed, so the caller must keep it alive and unchanged until this returns. `what` names
// the request for httpRequest.
Outcome<HttpReply> send(const char* what, const QByteArray& method, const char* path,
                        const std::string& body, RequestKind kind) {
    const QUrl url = joinUrl(Settings::current().serviceUrl(), QString::fromLatin1(path));
    HttpHeaders headers;
    if (method == "POST") {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    }
    // Read at each send, so a token that changes between two requests takes effect with the next
    // one. With an empty token the header is left out altogether, not sent as a bare "Bearer ".
    const std::string token = signInToken();
    if (!token.empty()) {
        headers.append(
            qMakePair(QByteArray("Authorization"), QByteArray::fromStdString("Bearer " + token)));
    }
    // The body outlives the request, so Qt may read it in place rather than copy
    // megabytes of image text.
    return httpRequest(QString::fromLatin1(what), method, url,
                       QByteArray::fromRawData(body.data(), static_cast<int>(body.size())), headers,
                       kind);
}

// The parser reads the reply's bytes through a view, without a copy in between. The HTTP status
// plays no part: an error reply whose body is JSON counts as a success here.
Outcome<Json> parsedBody(const char* what, const HttpReply& reply) {
    auto parsed = parseJson(
        std::string_view(reply.body.constData(), static_cast<std::size_t>(reply.body.size())));
    if (!parsed.ok()) {
        return Outcome<Json>::failure(sentence(what, "failed", replyProblem(parsed.error)));
    }
    return parsed;
}

// Drops the HTTP status, so a caller can tell a refusal only by what the JSON says. A failure of
// send is passed on as worded there; one in the body gets its sentence from parsedBody.
Outcome<Json> exchange(const char* what, const QByteArray& method, const char* path,
                       const std::string& body, RequestKind kind) {
    const auto reply = send(what, method, path, body, kind);
    if (!reply.ok()) {
        return Outcome<Json>::failure(reply.error);
    }
    return parsedBody(what, *reply.value);
}

// The view points into `file` and is valid only while that vector lives and is not resized. The
// callers use it within one expression, while the encoded image is still held.
std::string_view bytesOf(const std::vector<uchar>& file) {
    return std::string_view(reinterpret_cast<const char*>(file.data()), file.size());
}

// The members shared by both analysis requests, up to and including `measurement`.
Json analysisHead(const std::string& email, int width, int height, const Json& orientation,
                  const Json& pixel_length) {
    Json request = Json::object();
    request["user"] = email;
    request["width"] = width;
    request["height"] = height;
    request["orientation"] = orientation;
    request["measurement"] = pixel_length;
    return request;
}

// Being apart from analysisHead lets handDrawBody set its points between the two.
void addAnalysisTail(Json& request, const std::string& category, const std::string& imgcreate,
                     const Json& patient_data) {
    request["category"] = category;
    request["imgcreate"] = imgcreate;
    request["patient_data"] = patient_data;
}

} // namespace

Outcome<Json> send_update_req(const std::string& email, const std::string& action,
                              const std::string& plan) {
    Json request = Json::object();
    request["action"] = action;
    request["user"] = email;
    request["plan_type"] = plan;
    // The temporary from wrapBody lives until the end of this statement, which covers the whole
    // exchange and so the borrowed bytes in send.
    return exchange("update request", "POST", "/update", wrapBody(request), RequestKind::Short);
}

// The image is encoded at `width` by `height`, the same numbers the request states. A failure
// carries the bare cause, which send_process_req puts into a sentence.
Outcome<std::string> processBody(const std::string& email, const cv::Mat& image, int width,
                                 int height, const Json& orientation, const Json& pixel_length,
                                 const std::string& category, const std::string& imgcreate,
                                 const Json& patient_data) {
    const auto png = resizedPng(image, width, height);
    if (!png.ok()) {
        return Outcome<std::string>::failure(png.error);
    }
    Json request = analysisHead(email, width, height, orientation, pixel_length);
    addAnalysisTail(request, category, imgcreate, patient_data);
    return Outcome<std::string>::success(wrapBodyWithBase64(request, "image", bytesOf(*png.value)));
}

Outcome<std::string> handDrawBody(const std::string& email, const cv::Mat& image, int width,
                                  int height, const Json& orientation, const Json& pixel_length,
                                  const PointList& hpoints, const std::string& category,
                                  const std::string& imgcreate, const Json& patient_data) {
    // Unlike in processBody, the encoder is not given `width` and `height`: here they are only
    // reported in the request.
    const auto jpeg = jpegFile(image);
    if (!jpeg.ok()) {
        return Outcome<std::string>::failure(jpeg.error);
    }
    Json request = analysisHead(email, width, height, orientation, pixel_length);
    // Starts as an array, so that an empty `hpoints` is sent as [] and not as null. The points
    // (10, 20.5) and (30, 40) become [[10, 20.5], [30, 40]].
    Json points = Json::array();
    for (const auto& [x, y] : hpoints) {
        points.push_back(Json::array({x, y}));
    }
    request["hpoints"] = std::move(points);
    addAnalysisTail(request, category, imgcreate, patient_data);
    return Outcome<std::string>::success(
        wrapBodyWithBase64(request, "image", bytesOf(*jpeg.value)));
}

Outcome<Json> send_process_req(const std::string& email, const cv::Mat& image, int width,
                               int height, const Json& orientation, const Json& pixel_length,
                               const std::string& category, const std::string& imgcreate,
                               const Json& patient_data) {
    const char* what = "automatic analysis request";
    const auto body = processBody(email, image, width, height, orientation, pixel_length, category,
                                  imgcreate, patient_data);
    // An image that cannot be encoded ends the call here, before any network traffic.
    if (!body.ok()) {
        return Outcome<Json>::failure(sentence(what, "was not sent", body.error));
    }
    return exchange(what, "POST", "/results", *body.value, RequestKind::Long);
}

Outcome<Json> send_hand_draw_req(const std::string& email, const cv::Mat& image, int width,
                                 int height, const Json& orientation, const Json& pixel_length,
                                 const PointList& hpoints, const std::string& category,
                                 const std::string& imgcreate, const Json& patient_data) {
    const char* what = "hand-drawn analysis request";
    const auto body = handDrawBody(email, image, width, height, orientation, pixel_length, hpoints,
                                   category, imgcreate, patient_data);
    if (!body.ok()) {
        return Outcome<Json>::failure(sentence(what, "was not sent", body.error));
    }
    return exchange(what, "POST", "/hand_draw", *body.value, RequestKind::Long);
}

// The points go out unscaled, so they must already refer to the `width` by `height` picture: for a
// 4000 by 3000 image sent at 800 by 600, its centre is (400, 300). Labels belong to points by
// position, so both lists need the same length and order.
Outcome<std::string> outlineBody(const std::string& email, const cv::Mat& image, int width,
                                 int height, const std::string& category, const PointList& points,
                                 const std::vector<int>& labels) {
    const auto png = resizedPng(image, width, height);
    if (!png.ok()) {
        return Outcome<std::string>::failure(png.error);
    }
    Json request = Json::object();
    request["user"] = email;
    request["width"] = width;
    request["height"] = height;
    request["category"] = category;
    Json pairs = Json::array();
    for (const auto& [x, y] : points) {
        pairs.push_back(Json::array({x, y}));
    }
    request["points"] = std::move(pairs);
    request["labels"] = labels;
    return Outcome<std::string>::success(wrapBodyWithBase64(request, "image", bytesOf(*png.value)));
}

// Success does not mean that there is an outline: the caller has to check `status` before using
// `body`.
Outcome<OutlineReply> send_outline_req(const std::string& email, const cv::Mat& image, int width,
                                       int height, const std::string& category,
                                       const PointList& points, const std::vector<int>& labels) {
    const char* what = "outline request";
    const auto body = outlineBody(email, image, width, height, category, points, labels);
    if (!body.ok()) {
        return Outcome<OutlineReply>::failure(sentence(what, "was not sent", body.error));
    }
    const auto reply = send(what, "POST", "/outline", *body.value, RequestKind::Long);
    if (!reply.ok()) {
        return Outcome<OutlineReply>::failure(reply.error);
    }
    OutlineReply answer;
    // Set before the 404 test, so that the early return carries it too.
    answer.status = reply.value->status;
    // A service that has no such request says so in a body of its own kind.
    if (answer.status == 404) {
        return Outcome<OutlineReply>::success(std::move(answer));
    }
    // Every status other than 404 needs a JSON body; an error page in HTML gives a failure, and
    // its status is lost.
    auto parsed = parsedBody(what, *reply.value);
    if (!parsed.ok()) {
        return Outcome<OutlineReply>::failure(parsed.error);
    }
    answer.body = std::move(*parsed.value);
    return Outcome<OutlineReply>::success(std::move(answer));
}

// Has no parameters and an empty body; as a GET it goes without a Content-Type, but a held token
// is still sent.
Outcome<Json> send_doclist_req() {
    return exchange("doctor-list request", "GET", "/doclist", {}, RequestKind::Short);
}

Outcome<Json> send_trend_req(const std::vector<Json>& exifdata) {
    Json request = Json::object();
    // The entries travel as one array under a single member, in the order given.
    request["exif_data"] = Json(exifdata);
    return exchange("trend request", "POST", "/trend", wrapBody(request), RequestKind::Long);
}

} // namespace vardeen
