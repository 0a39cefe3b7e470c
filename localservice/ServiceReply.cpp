/*
 * Builds the service's JSON replies: results and refusals alike end in replyJson, which sets
 * status and body together.
 */
#include "localservice/ServiceReply.h"

#include "localservice/AnalysisRequest.h"

#include <httplib.h>

namespace vardeen {

void replyJson(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(writeWireJson(body), "application/json");
}

void replyError(httplib::Response& response, int status, const std::string& sentence) {
    Json body = Json::object();
    body["error"] = sentence;
    replyJson(response, status, body);
}

void replyData(httplib::Response& response, const std::function<Json()>& handler) {
    try {
        Json body = Json::object();
        // Runs before this function touches the response, so a handler that throws leaves no
        // half-made 200 behind; an exception other than RequestError passes through to the caller.
        body["data"] = handler();
        replyJson(response, 200, body);
    } catch (const RequestError& error) {
        if (error.status == 401) {
            // HTTP asks a 401 to name the way to authenticate.
            response.set_header("WWW-Authenticate", "Bearer");
        }
        replyError(response, error.status, error.message);
    }
}

} // namespace vardeen
