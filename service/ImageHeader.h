#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vardeen {

// The pixel size a PNG or JPEG file gives its decoder.
struct ImageFileSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pixels() const { return std::uint64_t(width) * height; }
};

// Reads the width and height of a PNG or JPEG file as its decoder will, without decoding
// any pixel, so that an image from outside can be refused before its decoder allocates
// what the header claims. The decoders' own libraries read it (libpng up to the image
// data, libjpeg up to the first scan), so no arrangement of markers can show this reader
// one size and the decoder another. Nothing for other formats and for a header that the
// decoder would refuse or that states no pixels.
std::optional<ImageFileSize> imageFileSize(std::string_view bytes);

} // namespace vardeen
