#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vardeen {

// The pixel size a PNG or JPEG file states in its header.
struct ImageFileSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pixels() const { return std::uint64_t(width) * height; }
};

// Reads the width and height from a PNG's IHDR chunk or from a JPEG's start-of-frame
// segment without decoding anything, so that an image from outside can be refused before
// its decoder allocates what the header claims. Nothing when the header is missing,
// malformed or states a zero size (a JPEG whose height follows the scan).
std::optional<ImageFileSize> imageFileSize(std::string_view bytes);

} // namespace vardeen
