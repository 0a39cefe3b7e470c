#pragma once

#include "service/Json.h"

#include <cstddef>
#include <optional>
#include <string>

namespace vardeen {

// The longest reason of the service's own that a warning repeats, in characters.
constexpr std::size_t kMaxServiceErrorLength = 300;

// The reason a reply gives in its "error" text, fit to stand in a message box: control
// and direction-changing characters become blanks, runs of blanks one, and a text longer
// than kMaxServiceErrorLength characters is cut with "...". Nothing when the reply is not
// an object with a non-blank "error" text.
std::optional<std::string> serviceErrorText(const Json& reply);

} // namespace vardeen
