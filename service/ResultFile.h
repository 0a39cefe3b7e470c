#pragma once

#include "service/Json.h"
#include "service/Outcome.h"
#include "service/ResultRead.h"

#include <opencv2/core.hpp>

#include <string>

namespace vardeen {

// Path of the result image file of an input: stem up to the last "." + "_detect.jpg".
std::string resultFilePath(const std::string& inputPath);

// Writes a red-green-blue(-alpha) image as a quality-95 JPEG whose Exif UserComment holds
// the wire-form JSON of `metadata`; by temporary file and rename, so a failure leaves any
// existing file untouched. Returns the error text on failure.
Outcome<bool> writeResultFile(const std::string& path, const cv::Mat& rgbImage,
                              const Json& metadata);

} // namespace vardeen
