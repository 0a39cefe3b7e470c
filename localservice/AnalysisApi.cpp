/*
 * Answers the bookkeeping requests over HTTP: each route hands replyData a callable that returns
 * the reply's JSON or throws. A refusal is thrown as a RequestError carrying the HTTP status and
 * the sentence to send. Both POST handlers check the caller's session token before they touch a
 * record or plot anything, while the doctor list asks for none. The object keeps references and
 * its routes capture this, so the database, the tokens, the doctor list and the object itself must
 * outlive the server's use of them.
 */
#include "localservice/AnalysisApi.h"

#include "localservice/AnalysisRequest.h"
#include "localservice/DoctorList.h"
#include "localservice/Secrets.h"
#include "localservice/ServiceDatabase.h"
#include "localservice/ServiceReply.h"
#include "localservice/SessionTokens.h"
#include "localservice/TrendChart.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>

#include <ctime>

namespace vardeen {
namespace {

// The local calendar date as month/day/year: 5 March 2024 gives "03/05/2024", ten characters plus
// the terminator. localtime_r fills a struct of this call, so handlers on different threads share
// no buffer.
std::string todayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m/%d/%Y", &local);
    return text;
}

Json recordJson(const ServiceDatabase::UserRecord& record) {
    Json json = Json::object();
    json["email"] = record.email;
    json["registration_date"] = record.registrationDate;
    json["wound_total_requests"] = record.woundTotalRequests;
    json["skin_total_requests"] = record.skinTotalRequests;
    return json;
}

} // namespace

AnalysisApi::AnalysisApi(ServiceDatabase& database, const SessionTokens& tokens,
                         const DoctorList& doctors)
    : database_(database)
    , tokens_(tokens)
    , doctors_(doctors) {}

void AnalysisApi::install(httplib::Server& server) {
    server.Post("/update", [this](const httplib::Request& request, httplib::Response& response) {
        replyData(response, [&] { return update(request); });
    });
    server.Post("/trend", [this](const httplib::Request& request, httplib::Response& response) {
        replyData(response, [&] { return trend(request); });
    });
    server.Get("/doclist", [this](const httplib::Request&, httplib::Response& response) {
        replyData(response, [&] { return doclist(); });
    });
}

Json AnalysisApi::update(const httplib::Request& request) {
    const Json body = readAnalysisRequest(request.body);
    const std::string action = requireText(body, "action");
    const std::string user = requireText(body, "user");
    if (user.empty()) {
        throw RequestError{400, "The request names no user."};
    }
    // A token is issued only at a sign-in or sign-up, so a record is made only for an
    // account that exists, and only by its own client.
    tokens_.requireCaller(request, user);
    if (action == "new_user") {
        return recordJson(database_.addUser(user, todayText()));
    }
    if (action != "fetch") {
        throw RequestError{400, "The action \"" + action +
                                    "\" is not known; use \"fetch\" or "
                                    "\"new_user\"."};
    }
    if (const auto record = database_.findUser(user)) {
        return recordJson(*record);
    }
    // The caller's token shows the account exists: one made while its record could not
    // be written still gets its record.
    return recordJson(database_.addUser(user, todayText()));
}

Json AnalysisApi::trend(const httplib::Request& request) {
    // The saved results name no user: any signed-in caller may have them plotted.
    tokens_.requireCaller(request, std::nullopt);
    const Json body = readAnalysisRequest(request.body);
    const auto points = trendPoints(requireArray(body, "exif_data"));
    if (!points.ok()) {
        throw RequestError{400, points.error};
    }
    // Works on the same points that the chart draws, so the figure and the plot of one reply
    // belong together. The points come from the caller, hence a 400 when no change can be computed
    // from them.
    const auto change = percentChange(*points.value);
    if (!change.ok()) {
        throw RequestError{400, change.error};
    }
    std::vector<unsigned char> png;
    if (!cv::imencode(".png", drawTrendChart(*points.value), png)) {
        throw std::runtime_error("the trend chart cannot be encoded as PNG");
    }
    Json data = Json::object();
    data["plot"] = toBase64(png);
    data["change"] = *change.value;
    return data;
}

Json AnalysisApi::doclist() {
    // Loads the list on each request, so an edited file shows without a restart. A list that
    // cannot be used is a 500, since the caller sent nothing that could cause it. Not const, so
    // that the value can be moved out below.
    auto doctors = doctors_.load();
    if (!doctors.ok()) {
        throw RequestError{500, doctors.error};
    }
    return std::move(*doctors.value);
}

} // namespace vardeen
