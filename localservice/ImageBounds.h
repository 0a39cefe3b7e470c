#pragma once

#include "service/ImageHeader.h"

#include <vector>

namespace vardeen {

// More than any camera of the wards delivers, and a bound on the memory one decode takes.
constexpr long long kMaxImagePixels = 50'000'000;

// The size a PNG or JPEG file gives its decoder, read without decoding any pixel.
// Refuses another format or a header its decoder would refuse (400) and more than
// kMaxImagePixels pixels (413). Throws RequestError.
ImageFileSize checkedImageSize(const std::vector<unsigned char>& bytes);

// How the width and height of a measuring request relate to its image.
enum class DeclaredSize {
    // The image is the display image: its size is the declared one.
    Exact,
    // The image is the photograph and the declared size its display size as the client
    // derives it: the longer side 1002 pixels, the shorter within one pixel of the
    // photograph's proportions.
    Proportional,
};

// Refuses, before decoding, what checkedImageSize refuses and an image that does not
// agree with the declared width and height. Throws RequestError.
void checkImageHeader(const std::vector<unsigned char>& bytes, long long width, long long height,
                      DeclaredSize declared);

} // namespace vardeen
