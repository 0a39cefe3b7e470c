#include "service/ImageHeader.h"

#include <cstddef>

namespace vardeen {
namespace {

std::uint32_t bigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::optional<ImageFileSize> checked(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return ImageFileSize{width, height};
}

std::optional<ImageFileSize> pngSize(std::string_view bytes) {
    // Signature (8), then the IHDR chunk: length 13, type, width, height.
    if (bytes.size() < 24 || bigEndian(bytes, 8, 4) != 13 || bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    return checked(bigEndian(bytes, 16, 4), bigEndian(bytes, 20, 4));
}

bool isStartOfFrame(unsigned char marker) {
    // C0-CF except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<ImageFileSize> jpegSize(std::string_view bytes) {
    std::size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xff) {
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xff) { // a fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9 || at + 4 > bytes.size()) {
            return std::nullopt; // no frame before the scan
        }
        const std::size_t length = bigEndian(bytes, at + 2, 2);
        if (length < 2) {
            return std::nullopt;
        }
        if (isStartOfFrame(marker)) {
            // Length, precision (1), height (2), width (2).
            if (length < 7 || at + 9 > bytes.size()) {
                return std::nullopt;
            }
            return checked(bigEndian(bytes, at + 7, 2), bigEndian(bytes, at + 5, 2));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<ImageFileSize> imageFileSize(std::string_view bytes) {
    if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        return pngSize(bytes);
    }
    if (bytes.substr(0, 2) == "\xff\xd8") {
        return jpegSize(bytes);
    }
    return std::nullopt;
}

} // namespace vardeen
