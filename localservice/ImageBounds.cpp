#include "localservice/ImageBounds.h"

#include "localservice/AnalysisRequest.h"
#include "workspace/DisplayGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

namespace vardeen {
namespace {

unsigned long bigEndian(const std::vector<unsigned char>& bytes, std::size_t at, int length) {
    unsigned long value = 0;
    for (int k = 0; k < length; ++k) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(k)];
    }
    return value;
}

std::optional<HeaderSize> pngSize(const std::vector<unsigned char>& bytes) {
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The signature, then the IHDR chunk: length, type, width, height.
    if (bytes.size() < 24 ||
        !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
        return std::nullopt;
    }
    if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') {
        return std::nullopt;
    }
    return HeaderSize{static_cast<long long>(bigEndian(bytes, 16, 4)),
                      static_cast<long long>(bigEndian(bytes, 20, 4))};
}

bool isStartOfFrame(unsigned char marker) {
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<HeaderSize> jpegSize(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xff || bytes[1] != 0xd8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (bytes[at] != 0xff) {
            return std::nullopt;
        }
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xff) {
            ++at; // a fill byte before the marker
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            continue; // markers without a segment
        }
        if (marker == 0xd9 || marker == 0xda || at + 2 > bytes.size()) {
            return std::nullopt; // image data or its end before any frame header
        }
        const std::size_t length = bigEndian(bytes, at, 2);
        if (length < 2) {
            return std::nullopt;
        }
        if (isStartOfFrame(marker)) {
            // Length, sample precision, rows, columns.
            if (length < 7 || at + 7 > bytes.size()) {
                return std::nullopt;
            }
            return HeaderSize{static_cast<long long>(bigEndian(bytes, at + 5, 2)),
                              static_cast<long long>(bigEndian(bytes, at + 3, 2))};
        }
        at += length;
    }
    return std::nullopt;
}

std::string sizeText(long long cols, long long rows) {
    return std::to_string(cols) + " x " + std::to_string(rows);
}

// The declared size against the display size the client derives from a photograph of
// cols x rows: the longer side exactly, the shorter within one pixel either way, as
// truncation in floating point may lose one. Any other size would scale the outline's
// calibration by an arbitrary factor.
bool isDisplaySize(long long cols, long long rows, long long width, long long height) {
    if (cols > kMaxImagePixels || rows > kMaxImagePixels) {
        return false;
    }
    const auto display = displayGeometry(static_cast<int>(cols), static_cast<int>(rows));
    if (!display.ok()) {
        return false;
    }
    const bool wide = display.value->cols >= display.value->rows;
    const long long longer = wide ? width : height;
    const long long shorter = wide ? height : width;
    return longer == kDisplayLongSide &&
           std::llabs(shorter - (wide ? display.value->rows : display.value->cols)) <= 1;
}

} // namespace

std::optional<HeaderSize> imageHeaderSize(const std::vector<unsigned char>& bytes) {
    if (auto size = pngSize(bytes)) {
        return size;
    }
    return jpegSize(bytes);
}

void checkImageHeader(const std::vector<unsigned char>& bytes, long long width, long long height,
                      DeclaredSize declared) {
    const auto size = imageHeaderSize(bytes);
    if (!size || size->cols < 1 || size->rows < 1) {
        throw RequestError{400, "The image is not a PNG or JPEG file that can be decoded."};
    }
    // Each side first, so that the product cannot overflow.
    if (size->cols > kMaxImagePixels || size->rows > kMaxImagePixels ||
        size->cols * size->rows > kMaxImagePixels) {
        throw RequestError{413, "The image is " + sizeText(size->cols, size->rows) +
                                    " pixels, more than the " + std::to_string(kMaxImagePixels) +
                                    " pixels the service measures."};
    }
    // A JPEG's orientation tag turns the decoded image, so either way round may be meant.
    const auto agrees = [&](long long cols, long long rows) {
        return declared == DeclaredSize::Exact ? cols == width && rows == height
                                               : isDisplaySize(cols, rows, width, height);
    };
    if (!agrees(size->cols, size->rows) && !agrees(size->rows, size->cols)) {
        throw RequestError{
            400, "The image is " + sizeText(size->cols, size->rows) + " pixels, which does not " +
                     (declared == DeclaredSize::Exact ? "match" : "have as its display size") +
                     " the width x height the request gives (" + sizeText(width, height) + ")."};
    }
}

} // namespace vardeen
