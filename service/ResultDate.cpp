/*
 * Reads dates typed or stored as text, checks them against the calendar and settles which date a
 * result carries. The parsers share one path: readThree checks separator, digit counts and full
 * length, then realDay refuses days the calendar lacks, so they differ just in separator and in
 * the order of year, month and day. chooseResultDate takes the first source that yields a real day
 * and falls back to the folder's text. dayOfDateText reads back the form dateText writes and turns
 * it into a day number. Nothing here keeps state between calls.
 */
#include "service/ResultDate.h"

#include <array>
#include <cstdio>

namespace vardeen {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `minDigits` to `maxDigits` digits at `at`, moving past them.
std::optional<int> readNumber(const std::string& text, std::size_t& at, std::size_t minDigits,
                              std::size_t maxDigits) {
    // Cannot overflow, since no caller asks for more than four digits.
    int value = 0;
    std::size_t count = 0;
    while (at < text.size() && count < maxDigits && isDigit(text[at])) {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++count;
    }
    // A digit still waiting means the number is too long: with a maximum of two, "123" stops after
    // 12, sees the 3 and is refused instead of being split.
    if (count < minDigits || (at < text.size() && isDigit(text[at]))) {
        return std::nullopt;
    }
    return value;
}

bool isRealDay(const CivilDate& date) {
    // February has 29 here; the leap year test below takes that day back. The month is checked
    // before it is used as an index.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > monthDays[date.month - 1]) {
        return false;
    }
    // So 2000 has a 29 February and 1900 has none.
    const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
    return !(date.month == 2 && date.day == 29 && !leap);
}

// Three numbers parted by `separator`, of the given digit counts, filling the whole text.
struct Part {
    std::size_t minDigits;
    std::size_t maxDigits;
};
std::optional<std::array<int, 3>> readThree(const std::string& text, char separator,
                                            const std::array<Part, 3>& parts) {
    std::array<int, 3> values{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        // The length test must come first; the index then steps past the separator, to where the
        // next number starts.
        if (i > 0 && (at >= text.size() || text[at++] != separator)) {
            return std::nullopt;
        }
        const auto value = readNumber(text, at, parts[i].minDigits, parts[i].maxDigits);
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
    }
    // Text left over refuses the whole, as in "2022-03-07x".
    if (at != text.size()) {
        return std::nullopt;
    }
    return values;
}

std::optional<CivilDate> realDay(int year, int month, int day) {
    const CivilDate date{year, month, day};
    return isRealDay(date) ? std::optional<CivilDate>(date) : std::nullopt;
}

std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::optional<CivilDate> parseVisitDate(const std::string& typed) {
    const std::string text = trimmed(typed);
    // Once the shape fits, the answer is final: "2022-02-30" gives nothing and no other form is
    // tried.
    if (const auto iso = readThree(text, '-', {{{4, 4}, {1, 2}, {1, 2}}})) {
        return realDay((*iso)[0], (*iso)[1], (*iso)[2]);
    }
    if (const auto us = readThree(text, '/', {{{1, 2}, {1, 2}, {4, 4}}})) {
        return realDay((*us)[2], (*us)[0], (*us)[1]);
    }
    // Dots put the day first: 7.3.2022 is 7 March, while 7/3/2022 is July 3.
    if (const auto dotted = readThree(text, '.', {{{1, 2}, {1, 2}, {4, 4}}})) {
        return realDay((*dotted)[2], (*dotted)[1], (*dotted)[0]);
    }
    return std::nullopt;
}

std::optional<CivilDate> parseExifDateTime(const std::string& text) {
    // The time part is not needed for a day; cameras that know no time leave it blank.
    const std::string date = text.substr(0, text.find(' '));
    // Without a blank the whole text is taken as the date. "0000:00:00" has the right shape but is
    // refused by realDay, as years start at 1.
    if (const auto parts = readThree(date, ':', {{{4, 4}, {2, 2}, {2, 2}}})) {
        return realDay((*parts)[0], (*parts)[1], (*parts)[2]);
    }
    return std::nullopt;
}

std::string dateText(const CivilDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.month, date.day, date.year);
    return text;
}

ResultDate chooseResultDate(const std::string& visitDate, const std::string& captureDate,
                            const std::string& imgcreate) {
    if (const auto visit = parseVisitDate(visitDate)) {
        return {dateText(*visit), DateSource::VisitDate};
    }
    if (const auto taken = parseExifDateTime(captureDate)) {
        return {dateText(*taken), DateSource::PhotoDate};
    }
    // Passed on unparsed, so this text, unlike the two above, may be empty or no date at all.
    return {imgcreate, DateSource::FolderDate};
}

ResultDate resultDateOf(const Json& patient, const std::string& captureDate, const Json& metadata) {
    const auto textOf = [](const Json& object, const char* key) {
        if (!object.is_object()) {
            return std::string();
        }
        const auto found = object.find(key);
        // The type is tested first because get throws on a value that is not a string.
        return found != object.end() && found->is_string() ? found->get<std::string>()
                                                           : std::string();
    };
    return chooseResultDate(textOf(patient, "Visit Date"), captureDate,
                            textOf(metadata, "imgcreate"));
}

std::string dateSourceText(DateSource source) {
    switch (source) {
    case DateSource::VisitDate:
        return "visit date";
    case DateSource::PhotoDate:
        return "photo date";
    case DateSource::FolderDate:
        break;
    }
    return "folder date";
}

std::string dateSourceDescription(DateSource source) {
    switch (source) {
    case DateSource::VisitDate:
        return "visit date (typed in the patient record)";
    case DateSource::PhotoDate:
        return "photo date (the photograph's own capture date)";
    case DateSource::FolderDate:
        break;
    }
    return "folder date (the date of the photograph's folder when it was opened)";
}

int daysSinceEpoch(const CivilDate& date) {
    // H. Hinnant's days_from_civil.
    const int year = date.year - (date.month <= 2 ? 1 : 0);
    // Rounds down for negative years too, where plain division would round towards zero.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    // Months count from March as 0, which puts the leap day at the end of the year; 1 April gives
    // (153 + 2) / 5 + 0 = 31.
    const int dayOfYear =
        (153 * (date.month > 2 ? date.month - 3 : date.month + 9) + 2) / 5 + date.day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1 January 1970 the year is 1969, the era 4, the year of era 369 and the day of era
    // 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

std::optional<int> dayOfDateText(const std::string& text) {
    // Blanks are not trimmed here, so a text with a leading space gives none.
    const auto parts = readThree(text, '/', {{{1, 2}, {1, 2}, {4, 4}}});
    if (!parts) {
        return std::nullopt;
    }
    const auto day = realDay((*parts)[2], (*parts)[0], (*parts)[1]);
    if (!day) {
        return std::nullopt;
    }
    return daysSinceEpoch(*day);
}

} // namespace vardeen
