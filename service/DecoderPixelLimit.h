#pragma once

#include <cstdint>
#include <optional>

namespace vardeen {

// OpenCV's image codecs refuse to decode an image of more pixels than this variable says.
// They read it once, while their library loads before main, so a process is bound only by
// the value in the environment it was started with.
constexpr const char* kDecoderPixelLimitVariable = "OPENCV_IO_MAX_IMAGE_PIXELS";

// The limit a value of the variable sets, read as OpenCV 4.6 reads it: decimal digits,
// then nothing, "KB", "Kb" or "kb" (times 1024) or "MB", "Mb" or "mb" (times 1024 * 1024).
// Nothing for a null value (unset), for a value OpenCV refuses (it then ends the program
// as it loads) and for a limit past 64 bits.
std::optional<std::uint64_t> decoderPixelLimit(const char* value);

// Whether a process started with the variable at `value` (null: unset) decodes no image of
// more than `bound` pixels.
bool decoderPixelLimitHolds(const char* value, std::uint64_t bound);

// Called first in main: when the environment does not hold OpenCV's limit at `bound` or
// lower, sets it to `bound` and runs this program's own image again with the same arguments
// in the same process, so that whoever started it still tracks it. A limit the user set
// lower stays. When the image cannot be run again, says so on standard error and returns:
// the program's header checks still refuse images above `bound`.
void boundDecoderPixels(const char* program, char** argv, std::uint64_t bound);

} // namespace vardeen
