/*
 * Judges a request by its method, Origin, path and Content-Type alone and keeps no state. Origin
 * is tested before the body type, so a POST that fails both gets the 403.
 */
#include "localservice/CrossSite.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vardeen {
namespace {

std::string lowered(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7f are where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The media type of a Content-Type value, without its parameters ("; charset=utf-8").
std::string mediaType(const std::string& value) {
    // Without a semicolon find gives npos and substr keeps the whole value. "Application/JSON ;
    // charset=utf-8" is cut to "Application/JSON ", trimmed, and lowered to "application/json".
    std::string_view type(value);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.remove_suffix(1);
    }
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
        type.remove_prefix(1);
    }
    return lowered(type);
}

// The service's own pages are served from 127.0.0.1 at its port; "localhost" names the
// same address.
bool ownOrigin(const std::string& origin, int port) {
    const std::string lower = lowered(origin);
    const std::string suffix = ":" + std::to_string(port);
    return lower == "http://127.0.0.1" + suffix || lower == "http://localhost" + suffix;
}

} // namespace

std::optional<RequestError> crossSiteRefusal(const httplib::Request& request, int port) {
    if (request.method != "POST") {
        return std::nullopt;
    }
    if (request.has_header("Origin") && !ownOrigin(request.get_header_value("Origin"), port)) {
        return RequestError{403, "The service answers only its own pages and programs on this "
                                 "computer, not a request from another site."};
    }
    const std::string type = mediaType(request.get_header_value("Content-Type"));
    const bool resetForm = request.path == "/reset" && type == "application/x-www-form-urlencoded";
    if (type != "application/json" && !resetForm) {
        return RequestError{415, "The request body must be JSON, sent as application/json."};
    }
    return std::nullopt;
}

} // namespace vardeen
