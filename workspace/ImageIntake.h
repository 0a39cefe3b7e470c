#pragma once

#include "service/Outcome.h"
#include "workspace/DisplayGeometry.h"

#include <QByteArray>
#include <QString>

#include <opencv2/core.hpp>

#include <cstdint>

namespace vardeen {

// Photographs above this many pixels are refused before decoding: the full-resolution
// image and its display copy must fit in memory next to everything else.
constexpr std::int64_t kMaxImagePixels = 200'000'000;

// Files larger than this are not read: no JPEG or PNG of an accepted size comes near it.
constexpr qint64 kMaxImageFileBytes = 1024LL * 1024 * 1024;

// An opened photograph: the full-resolution image (blue-green-red) and the display
// image derived from it (red-green-blue, longer side kDisplayLongSide).
struct OpenedImage {
    cv::Mat original;
    cv::Mat display;
    DisplayGeometry geometry;
};

// The bytes of an image file, read by Qt so that any path the dialog returns works, and
// refused when the file or the pixel count its header declares is too large, or when the
// JPEG or PNG data is damaged (decodeFault).
Outcome<QByteArray> readImageBytes(const QString& path);

// Decodes checked bytes with OpenCV's default colour read (8 bits, three channels,
// blue-green-red); `path` names the file in a failure.
Outcome<cv::Mat> decodeImage(const QByteArray& bytes, const QString& path);

// readImageBytes followed by decodeImage.
Outcome<cv::Mat> readImageFile(const QString& path);

// A first picture of a large JPEG at display size (red-green-blue), decoded at a reduced
// scale by the codec in a fraction of the time of the full decode. Empty when the bytes
// are not a JPEG at least twice the display size, or the reduced decode fails: the full
// decode then serves alone.
cv::Mat previewImage(const QByteArray& bytes);

// The display image of a full-resolution blue-green-red image: bilinear resize to the
// display size, then red-green-blue order. `name` names the image in a failure.
Outcome<OpenedImage> makeDisplayImage(cv::Mat original, const QString& name);

// decodeImage followed by makeDisplayImage.
Outcome<OpenedImage> openImageBytes(const QByteArray& bytes, const QString& path);

// readImageFile followed by makeDisplayImage: everything Open does before showing.
Outcome<OpenedImage> openImageFile(const QString& path);

// The folder's status-change time as a local date, "MM/dd/yyyy"; empty when the folder
// cannot be examined.
QString folderDateText(const QString& folder);

} // namespace vardeen
