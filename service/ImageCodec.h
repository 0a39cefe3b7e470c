#pragma once

#include "service/Outcome.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardeen {

// The PNG file (default settings) of a blue-green-red image resized bilinearly to
// width x height, and its base64 text.
Outcome<std::vector<uchar>> resizedPng(const cv::Mat& bgr, int width, int height);
Outcome<std::string> resizedPngBase64(const cv::Mat& bgr, int width, int height);

// The quality-95 JPEG file of a blue-green-red image at full resolution, and its base64
// text.
Outcome<std::vector<uchar>> jpegFile(const cv::Mat& bgr);
Outcome<std::string> jpegBase64(const cv::Mat& bgr);

// The most pixels an analysis reply image may have: four times those of the image sent.
std::uint64_t replyPixelBound(int sentWidth, int sentHeight);

// Decodes a reply image (base64 of a PNG or JPEG file, ASCII whitespace ignored) into
// red-green-blue, or red-green-blue-alpha when the file has alpha. An image whose header
// states more than `maxPixels` is refused before it is decoded.
Outcome<cv::Mat> decodeReplyImage(std::string_view base64, std::uint64_t maxPixels);

} // namespace vardeen
