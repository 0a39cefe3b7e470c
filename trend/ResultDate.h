#pragma once

#include "service/Json.h"

#include <optional>
#include <string>

namespace vardeen {

// The date a saved result stands for and where that date comes from, as the trend, the
// healing trajectory, the visit report and the command-line reader all take it.
struct ResultDate {
    // As the result carries it ("%m/%d/%Y"); empty when it carries none.
    std::string text;
    // Where the date comes from, in words a reader of the report understands.
    std::string source;
};

// The date of a result's metadata. Today every result carries the date of the
// photograph's folder, which the workspace takes when the photograph is opened.
ResultDate resultDate(const Json& metadata);

// Days since 1 January 1970 of a date text "%m/%d/%Y" (one or two digits for month and
// day, four for the year); none when the text is no real date.
std::optional<int> dayOfDateText(const std::string& text);

} // namespace vardeen
