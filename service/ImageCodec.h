#pragma once

#include "service/Outcome.h"

#include <opencv2/core.hpp>

#include <string>
#include <string_view>

namespace vardeen {

// Base64 of the PNG of a blue-green-red image resized bilinearly to width x height.
Outcome<std::string> resizedPngBase64(const cv::Mat& bgr, int width, int height);

// Base64 of the quality-95 JPEG of a blue-green-red image at full resolution.
Outcome<std::string> jpegBase64(const cv::Mat& bgr);

// Decodes a reply image (base64 of a PNG or JPEG file) into red-green-blue, or
// red-green-blue-alpha when the file has alpha.
Outcome<cv::Mat> decodeReplyImage(std::string_view base64);

} // namespace vardeen
