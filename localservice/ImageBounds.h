#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace vardeen {

// More than any camera of the wards delivers, and a bound on the memory one decode takes.
constexpr long long kMaxImagePixels = 50'000'000;

struct HeaderSize {
    long long cols = 0;
    long long rows = 0;
};

// The size a PNG or JPEG file states in its header, read without decoding any pixel;
// nothing for other bytes or a header that states no size.
std::optional<HeaderSize> imageHeaderSize(const std::vector<unsigned char>& bytes);

// How the width and height of a measuring request relate to its image.
enum class DeclaredSize {
    // The image is the display image: its size is the declared one.
    Exact,
    // The image is the photograph and the declared size its display size as the client
    // derives it: the longer side 1002 pixels, the shorter within one pixel of the
    // photograph's proportions.
    Proportional,
};

// Refuses, before decoding, an image that is not PNG or JPEG, has more than
// kMaxImagePixels pixels or does not agree with the declared width and height. Throws
// RequestError.
void checkImageHeader(const std::vector<unsigned char>& bytes, long long width, long long height,
                      DeclaredSize declared);

} // namespace vardeen
