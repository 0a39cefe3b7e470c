/*
 * Sorts typed text into blank, unreadable, one day or two possible days. parseVisitDate alone
 * decides whether the text is a date; the slash scan runs only after it succeeds and can only turn
 * Read into TwoWays. Forms with dashes or dots fail that scan and stay Read.
 */
#include "workspace/VisitDateReading.h"

#include <array>
#include <cctype>

namespace vardeen {
namespace {

// The three numbers of a slash date a/b/yyyy, blanks around it allowed.
std::optional<std::array<int, 3>> slashNumbers(const std::string& text) {
    std::array<int, 3> numbers{};
    std::size_t part = 0;
    std::size_t digits = 0;
    std::size_t at = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    for (; at <= last; ++at) {
        const char ch = text[at];
        // The four-digit cap on each part also keeps the int from overflowing; a fifth digit
        // rejects the text.
        if (std::isdigit(static_cast<unsigned char>(ch)) && digits < 4) {
            numbers[part] = numbers[part] * 10 + (ch - '0');
            ++digits;
        } else if (ch == '/' && digits > 0 && part < 2) {
            ++part;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    // Needing digits here turns away "3/4/", which has both slashes but no year.
    return part == 2 && digits > 0 ? std::optional(numbers) : std::nullopt;
}

} // namespace

VisitDateReading readVisitDate(const std::string& text) {
    VisitDateReading reading;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return reading;
    }
    reading.date = parseVisitDate(text);
    if (!reading.date) {
        reading.kind = VisitDateReading::Kind::NotRead;
        return reading;
    }
    reading.kind = VisitDateReading::Kind::Read;
    // The same day either way (07/07/2024) is no question.
    const auto numbers = slashNumbers(text);
    if (numbers && (*numbers)[0] <= 12 && (*numbers)[1] <= 12 && (*numbers)[0] != (*numbers)[1]) {
        reading.kind = VisitDateReading::Kind::TwoWays;
        // 3/4/2024 gives year 2024, month 4, day 3 here, while date keeps the month-first day;
        // 4/25/2024 never gets here, as 25 exceeds 12.
        reading.dayFirst = CivilDate{(*numbers)[2], (*numbers)[1], (*numbers)[0]};
    }
    return reading;
}

} // namespace vardeen
