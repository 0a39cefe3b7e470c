#include "service/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace vardeen {

std::string numberText(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Numbers print exactly as the wire form writes them; other kinds (true, false,
    // null, arrays, objects) print as their JSON text, which is what a reader expects
    // to see where a number or a text was due.
    return writeWireJson(value);
}

Json roundToTenth(const Json& value) {
    if (!value.is_number_float()) {
        return value;
    }
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
        return value;
    }
    // Fixed notation with one decimal rounds the exact binary value, an exact half to
    // the even digit; reading that text back gives the nearest double to the tenth.
    // 309 digits of the largest double, sign, point and one decimal fit.
    std::array<char, 330> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                       std::chars_format::fixed, 1);
    double rounded = 0.0;
    std::from_chars(buffer.data(), written.ptr, rounded);
    return Json(rounded);
}

} // namespace vardeen
