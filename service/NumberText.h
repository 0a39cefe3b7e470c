#pragma once

#include "service/Json.h"

#include <string>

namespace vardeen {

// The text of a reply value as the report and the menus show it: integers without a
// point, fractions in the shortest round-trip form, texts unchanged.
std::string numberText(const Json& value);

// Rounds a number to one decimal place on its exact stored value, ties to the even
// tenth; integers are returned unchanged.
Json roundToTenth(const Json& value);

} // namespace vardeen
