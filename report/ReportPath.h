#pragma once

#include <string>

namespace vardeen {

// Where a visit's report goes by default: beside its result, as the result's stem (the
// name up to its last ".", without the "_detect" that Save adds) followed by
// "_report.pdf". So the report of photo.jpg and of its result photo_detect.jpg is
// photo_report.pdf, whichever window exports it.
std::string reportFilePath(const std::string& resultPath);

} // namespace vardeen
