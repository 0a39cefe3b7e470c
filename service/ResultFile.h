#pragma once

#include "service/Json.h"
#include "service/Outcome.h"
#include "service/ResultRead.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vardeen {

// Path of the result image file of an input: stem up to the last "." + "_detect.jpg".
std::string resultFilePath(const std::string& inputPath);

// Writes a red-green-blue(-alpha) image as a quality-95 JPEG whose Exif UserComment holds
// the wire-form JSON of `metadata`, and whose XMP packet holds the text fields of the
// patient record `patient` (none when it is no object); by temporary file and rename, so
// a failure leaves any existing file untouched. Metadata that would not fit is refused.
// A non-empty `captureDate` (the input photograph's Exif DateTimeOriginal) is carried over,
// so the trend can place a result at the day the photo was taken. `pixelsPerCm`, the ruler
// calibration in pixels of `rgbImage` per cm, goes into the XMP packet's result namespace,
// so a reader of the file alone knows the scale the result was measured at; so do
// non-empty `outlineMethods` (one word per wound).
// Returns the error text on failure.
Outcome<bool> writeResultFile(const std::string& path, const cv::Mat& rgbImage,
                              const Json& metadata, const Json& patient = Json(),
                              const std::string& captureDate = std::string(),
                              std::optional<double> pixelsPerCm = std::nullopt,
                              const std::vector<std::string>& outlineMethods = {});

} // namespace vardeen
