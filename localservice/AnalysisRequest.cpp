/*
 * Reads request bodies and takes typed members from them, throwing RequestError with status 400 at
 * the first thing that does not fit. readAnalysisRequest comes first and yields an object; the
 * require functions then share requireMember, which tells a missing member from one of the wrong
 * kind. numberOrNull does its own lookup because it accepts two kinds.
 */
#include "localservice/AnalysisRequest.h"

#include <cmath>

namespace vardeen {
namespace {

// Large enough for a full-resolution photograph as base64 inside the wrapped text.
const JsonLimits kRequestLimits{64u * 1024u * 1024u, 32};

// `kind` completes the error sentence and `isKind` is the matching Json test, so the two must be
// passed as a pair. The result refers into `request`, which must outlive it.
const Json& requireMember(const Json& request, const char* name, const char* kind,
                          bool (Json::*isKind)() const noexcept) {
    const auto found = request.find(name);
    if (found == request.end()) {
        throw RequestError{400, std::string("The request has no \"") + name + "\" member."};
    }
    if (!((*found).*isKind)()) {
        throw RequestError{400,
                           std::string("The request member \"") + name + "\" is not " + kind + "."};
    }
    return *found;
}

} // namespace

Json readAnalysisRequest(const std::string& body) {
    auto parsed = parseJson(body, kRequestLimits);
    if (!parsed.ok()) {
        throw RequestError{400, "The request body is not valid JSON: " + parsed.error + "."};
    }
    if (parsed.value->is_string()) {
        // Only one layer is unwrapped: a string inside the string fails the object test below. The
        // text belongs to the old value, which is replaced only after parseJson has returned.
        parsed = parseJson(parsed.value->get_ref<const std::string&>(), kRequestLimits);
        if (!parsed.ok()) {
            throw RequestError{
                400, "The text in the request body is not valid JSON: " + parsed.error + "."};
        }
    }
    if (!parsed.value->is_object()) {
        throw RequestError{400, "The request is not a JSON object."};
    }
    return std::move(*parsed.value);
}

std::string requireText(const Json& request, const char* name) {
    return requireMember(request, name, "a text", &Json::is_string).get<std::string>();
}

long long requireInteger(const Json& request, const char* name) {
    // A number written as 3.0 parses as a floating-point value and is refused; 3 is accepted.
    return requireMember(request, name, "a whole number", &Json::is_number_integer)
        .get<long long>();
}

const Json& requireObject(const Json& request, const char* name) {
    return requireMember(request, name, "an object", &Json::is_object);
}

const Json& requireArray(const Json& request, const char* name) {
    return requireMember(request, name, "a list", &Json::is_array);
}

std::optional<double> numberOrNull(const Json& request, const char* name) {
    const auto found = request.find(name);
    if (found == request.end()) {
        throw RequestError{400, std::string("The request has no \"") + name + "\" member."};
    }
    if (found->is_null()) {
        // Null has to be sent explicitly; leaving the member out is an error.
        return std::nullopt;
    }
    if (!found->is_number()) {
        throw RequestError{400,
                           std::string("The request member \"") + name + "\" is not a number."};
    }
    return found->get<double>();
}

double roundTo(double value, int decimals) {
    // For example, roundTo(12.25, 1) scales by 10 to 122.5, rounds to 123 and returns 12.3; -12.25
    // gives -12.3.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace vardeen
