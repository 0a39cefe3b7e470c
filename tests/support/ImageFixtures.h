#pragma once

// Small image files whose headers claim other sizes, made from real encoded images so
// that the decoders' own libraries read them as a camera's file.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

namespace fixtures {

using Bytes = std::vector<unsigned char>;

inline std::uint32_t crc32(const unsigned char* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline void putBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[at + static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(value >> (8 * (count - 1 - i)));
    }
}

inline cv::Mat woundPhoto(int cols, int rows) {
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(150, 180, 225));
    cv::ellipse(image, {cols / 2, rows / 2}, {cols / 5, rows / 5}, 0, 0, 360,
                cv::Scalar(40, 40, 170), cv::FILLED);
    return image;
}

inline Bytes encoded(const cv::Mat& image, const char* extension,
                     const std::vector<int>& params = {}) {
    Bytes bytes;
    cv::imencode(extension, image, bytes, params);
    return bytes;
}

// A 2 x 2 PNG whose IHDR, its checksum mended, claims cols x rows.
inline Bytes pngClaiming(std::uint32_t cols, std::uint32_t rows) {
    Bytes bytes = encoded(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), ".png");
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
    putBigEndian(bytes, 16, cols, 4);
    putBigEndian(bytes, 20, rows, 4);
    putBigEndian(bytes, 29, crc32(bytes.data() + 12, 17), 4);
    return bytes;
}

inline std::size_t frameHeaderAt(const Bytes& bytes) {
    for (std::size_t at = 2; at + 1 < bytes.size(); ++at) {
        if (bytes[at] == 0xff && (bytes[at + 1] == 0xc0 || bytes[at + 1] == 0xc2)) {
            return at;
        }
    }
    return bytes.size();
}

// A 64 x 64 JPEG whose frame header claims cols x rows; the decoder fills what its scan
// does not hold.
inline Bytes jpegClaiming(std::uint32_t cols, std::uint32_t rows, bool progressive = false) {
    Bytes bytes = encoded(woundPhoto(64, 64), ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, progressive});
    const std::size_t frame = frameHeaderAt(bytes);
    // Marker (2), length (2), precision (1), rows (2), columns (2).
    putBigEndian(bytes, frame + 5, rows, 2);
    putBigEndian(bytes, frame + 7, cols, 2);
    return bytes;
}

// jpegClaiming(cols, rows) behind a comment holding a frame header of 1002 x 1002. A
// stuffed zero (FF 00) before the comment is no marker to libjpeg, which skips it and the
// two bytes after it; a reader that takes it for a segment of that length lands on the
// frame header inside the comment.
inline Bytes disguisedJpeg(std::uint32_t cols, std::uint32_t rows) {
    Bytes bytes = jpegClaiming(cols, rows);
    const Bytes fakeFrame = {0xff, 0xc0, 0x00, 0x11, 0x08, 0x03, 0xea, 0x03, 0xea, 0x03,
                             0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    Bytes hiding = {0xff, 0x00, 0x00, 0x06,
                    0xff, 0xfe, 0x00, static_cast<unsigned char>(fakeFrame.size() + 2)};
    hiding.insert(hiding.end(), fakeFrame.begin(), fakeFrame.end());
    bytes.insert(bytes.begin() + 2, hiding.begin(), hiding.end());
    return bytes;
}

} // namespace fixtures
