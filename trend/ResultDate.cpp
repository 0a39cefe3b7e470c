/*
 * Takes the date text from a result's metadata and converts month/day/year text into a day number,
 * so that dates can be compared and subtracted. The two steps are separate: the text is handed on
 * unchecked, and only the conversion decides whether it is a real date.
 */
#include "trend/ResultDate.h"

#include <cctype>

namespace vardeen {
namespace {

// Reads one to `maxDigits` digits at `at` and moves past them.
std::optional<int> readNumber(const std::string& text, std::size_t& at, std::size_t maxDigits) {
    // The start position shows whether any digit was read. The callers' limit of at most four
    // digits keeps the value far from overflow.
    const std::size_t start = at;
    int value = 0;
    while (at < text.size() && at - start < maxDigits &&
           std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    if (at == start) {
        return std::nullopt;
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int daysFromCivil(int year, int month, int day) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // For 1 January 1970 the year becomes 1969, era 4, day of era 135080, and the result is 0.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

ResultDate resultDate(const Json& metadata) {
    ResultDate date;
    if (metadata.is_object()) {
        const auto imgcreate = metadata.find("imgcreate");
        if (imgcreate != metadata.end() && imgcreate->is_string()) {
            date.text = imgcreate->get<std::string>();
        }
    }
    date.source = "folder date (the date of the photograph's folder when it was opened)";
    return date;
}

std::optional<int> dayOfDateText(const std::string& text) {
    std::size_t at = 0;
    // The parts share one position, so each must start right after the previous slash.
    // "123/4/2024" fails because a 3 follows the two digits read.
    const auto month = readNumber(text, at, 2);
    if (!month || at >= text.size() || text[at++] != '/') {
        return std::nullopt;
    }
    const auto day = readNumber(text, at, 2);
    if (!day || at >= text.size() || text[at++] != '/') {
        return std::nullopt;
    }
    const std::size_t yearStart = at;
    const auto year = readNumber(text, at, 4);
    if (!year || at - yearStart != 4 || at != text.size()) {
        return std::nullopt;
    }
    // The month is tested before daysInMonth uses it; 2/29/2023 is refused, 2/29/2024 passes.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) {
        return std::nullopt;
    }
    return daysFromCivil(*year, *month, *day);
}

} // namespace vardeen
