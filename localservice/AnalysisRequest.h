#pragma once

#include "service/Json.h"

#include <optional>
#include <string>

namespace vardeen {

// Why an analysis request is refused: the HTTP status and the plain sentence that goes
// into the {"error": ...} body.
struct RequestError {
    int status;
    std::string message;
};

// The request object of a body: a JSON string whose text is the object (the wrapped
// form the client sends), or the object itself. Throws RequestError otherwise.
Json readAnalysisRequest(const std::string& body);

// Members of a request object; each throws RequestError naming the member when it is
// missing or of another kind.
std::string requireText(const Json& request, const char* name);
long long requireInteger(const Json& request, const char* name);
const Json& requireObject(const Json& request, const char* name);
const Json& requireArray(const Json& request, const char* name);
// A number, or nothing for null; other kinds are refused.
std::optional<double> numberOrNull(const Json& request, const char* name);

// Rounds to a number of decimals, half away from zero.
double roundTo(double value, int decimals);

} // namespace vardeen
