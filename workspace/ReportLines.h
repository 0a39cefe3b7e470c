#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <string>
#include <vector>

namespace vardeen {

// The separator line between the parts of a report: 28 hyphen-minus characters.
extern const char* const kReportSeparator;

// The analysis report of a reply: the orientation line, a separator, and each wound
// entry's line followed by a separator, worded for `category` ("wound" adds the
// subcutaneous tissue). An orientation that is not a number, a list that is not an array,
// or an entry lacking a member (or holding one that is neither a number nor a text) is a
// failure that names the entry.
Outcome<std::vector<std::string>> analysisReportLines(const Json& orientation, const Json& wounds,
                                                      const std::string& category);

// The three lines of the cluster report: the calibration angle rounded to a tenth, a
// separator and the total. An angle that is not a number (no calibration) is a failure.
Outcome<std::vector<std::string>> clusterReportLines(const Json& angle, const Json& total);

} // namespace vardeen
