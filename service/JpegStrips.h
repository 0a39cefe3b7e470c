#pragma once

#include "service/Outcome.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <optional>
#include <vector>

namespace vardeen {

// The start-of-scan marker: the header segments end where it begins.
constexpr uchar kJpegSos = 0xda;

// Offset of the header segment with `marker` in a JPEG file (its 0xff byte); the
// start-of-scan segment is the last one looked at.
std::optional<std::size_t> jpegSegment(const std::vector<uchar>& jpeg, uchar marker);

// Encodes an 8-bit red-green-blue(-alpha) or grey image as a baseline JPEG of the given
// quality in its true colours; an alpha channel is dropped. A large image is cut into
// horizontal strips that are converted and encoded on all cores, each strip one restart
// interval, and joined into one file with restart markers: the same bytes the encoder
// writes for the whole image with that restart interval.
Outcome<std::vector<uchar>> encodeTrueColourJpeg(const cv::Mat& image, int quality);

} // namespace vardeen
