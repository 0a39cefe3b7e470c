#pragma once

#include "service/Json.h"

#include <functional>
#include <string>

namespace httplib {
struct Response;
}

namespace vardeen {

// Sets a JSON reply body, written in the wire form like every body of the service.
void replyJson(httplib::Response& response, int status, const Json& body);

// The analysis protocol's refusal: {"error": "<plain sentence>"}.
void replyError(httplib::Response& response, int status, const std::string& sentence);

// Runs an analysis-protocol handler: its value goes out as {"data": value}; a
// RequestError it throws becomes its status with {"error": sentence}.
void replyData(httplib::Response& response, const std::function<Json()>& handler);

} // namespace vardeen
