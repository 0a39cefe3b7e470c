/*
 * Brings image files from disk into memory and scales them for display, with a worded failure when
 * that cannot be done. A full opening runs from readImageBytes, which checks the file before any
 * pixel is decoded for use, through decodeImage to makeDisplayImage. previewImage is a quicker
 * side path that works from the same bytes and gives only a display picture. Full-size images stay
 * in OpenCV's blue-green-red order, while display images are converted to red-green-blue.
 */
#include "workspace/ImageIntake.h"

#include "service/DecodeFault.h"
#include "service/ImageHeader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vardeen {

namespace {

std::string fileName(const QString& path) {
    return QFileInfo(path).fileName().toStdString();
}

// The size the decoder will read from the file's header, without decoding.
std::optional<ImageFileSize> headerSize(const QByteArray& bytes) {
    return imageFileSize(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The length test runs first so that the indexed bytes exist. The casts are needed where char is
// signed: there a byte of 0xFF would read as -1 and never equal 0xFF.
bool isJpeg(const QByteArray& bytes) {
    return bytes.size() > 3 && static_cast<uchar>(bytes[0]) == 0xFF &&
           static_cast<uchar>(bytes[1]) == 0xD8 && static_cast<uchar>(bytes[2]) == 0xFF;
}

std::string notAnImage(const QString& path) {
    return "The file " + fileName(path) + " is not a JPEG or PNG image that can be opened.";
}

} // namespace

// Returns the file's bytes unaltered once they have passed each check. decodeImage does not repeat
// the size and damage checks, so bytes from elsewhere would reach the decoder without them.
Outcome<QByteArray> readImageBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Outcome<QByteArray>::failure("The file " + fileName(path) + " could not be read: " +
                                            file.errorString().toStdString() + ".");
    }
    // Tested before readAll, so that an oversized file is never loaded into memory.
    if (file.size() > kMaxImageFileBytes) {
        return Outcome<QByteArray>::failure("The file " + fileName(path) +
                                            " is too large to be an image this program can open.");
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return Outcome<QByteArray>::failure("The file " + fileName(path) + " is empty.");
    }
    // Only PNG and JPEG reach the decoder, whose size the header reader reads as the
    // decoder does: no other file can make it decode more than the bound.
    const auto size = headerSize(bytes);
    if (!size) {
        return Outcome<QByteArray>::failure(notAnImage(path));
    }
    // The count comes from the header alone, so an image with too many pixels is refused before
    // memory is taken for them. An image of exactly kMaxImagePixels is still accepted.
    const std::uint64_t pixels = size->pixels();
    if (pixels > static_cast<std::uint64_t>(kMaxImagePixels)) {
        return Outcome<QByteArray>::failure(
            "The image " + fileName(path) + " has " + std::to_string(pixels / 1'000'000) +
            " million pixels, more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
            " million this program can open.");
    }
    // A photograph cut short or corrupt in its data decodes all the same, with the missing
    // part grey: measured, its wound would come out larger or smaller than it is.
    if (const auto fault = decodeFault(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                       static_cast<std::size_t>(bytes.size()))) {
        return Outcome<QByteArray>::failure("The file " + fileName(path) +
                                            " is a damaged image and cannot be opened (" + *fault +
                                            ").");
    }
    return Outcome<QByteArray>::success(std::move(bytes));
}

// The path serves only to name the file in a failure text; the pixels come from the bytes alone.
Outcome<cv::Mat> decodeImage(const QByteArray& bytes, const QString& path) {
    try {
        // The matrix wraps the byte array as one row without copying it, so the bytes must outlive
        // it. The const_cast only satisfies the constructor, as imdecode just reads its input.
        const cv::Mat raw(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
        cv::Mat image = cv::imdecode(raw, cv::IMREAD_COLOR);
        // OpenCV reports data it cannot decode either by an empty matrix or by an exception, so
        // both end in the same message.
        if (image.empty()) {
            return Outcome<cv::Mat>::failure(notAnImage(path));
        }
        return Outcome<cv::Mat>::success(std::move(image));
    } catch (const cv::Exception&) {
        return Outcome<cv::Mat>::failure(notAnImage(path));
    } catch (const std::bad_alloc&) {
        return Outcome<cv::Mat>::failure("There is not enough memory to open the image " +
                                         fileName(path) + ".");
    }
}

Outcome<cv::Mat> readImageFile(const QString& path) {
    const Outcome<QByteArray> bytes = readImageBytes(path);
    if (!bytes.ok()) {
        return Outcome<cv::Mat>::failure(bytes.error);
    }
    return decodeImage(*bytes.value, path);
}

// An empty matrix means there is no preview, whatever the reason: not a JPEG, too small to gain
// from a reduced decode, or a failure. No message is given, so the reason has to come from the
// full opening of the same bytes.
cv::Mat previewImage(const QByteArray& bytes) {
    if (!isJpeg(bytes)) {
        return {};
    }
    const auto size = headerSize(bytes);
    if (!size) {
        return {};
    }
    // The codec scales while it decodes, by 1/2, 1/4 or 1/8: the largest step that still
    // leaves at least the display size, so the preview is no blurrier than the display.
    const std::int64_t longSide = std::max(size->width, size->height);
    // Zero marks that no reduction fits, and the function then returns before it could be used as
    // a decoding flag.
    int flags = 0;
    for (const auto& [step, flag] :
         {std::pair{8, cv::IMREAD_REDUCED_COLOR_8}, std::pair{4, cv::IMREAD_REDUCED_COLOR_4},
          std::pair{2, cv::IMREAD_REDUCED_COLOR_2}}) {
        // Steps are tried from the largest down, and the first that fits wins. With a long side of
        // 4032, 4032 / 8 = 504 is below 1002 but 4032 / 4 = 1008 is not, so the image is decoded
        // at a quarter. A long side of 2003 gives 2003 / 2 = 1001, and there is no preview.
        if (longSide / step >= kDisplayLongSide) {
            flags = flag;
            break;
        }
    }
    if (flags == 0) {
        return {};
    }
    try {
        const cv::Mat raw(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
        const cv::Mat reduced = cv::imdecode(raw, flags);
        // The geometry is worked out from the reduced image, so its resizeFactor does not relate
        // to the full photograph; only the columns and rows are used here.
        const Outcome<DisplayGeometry> geometry = displayGeometry(reduced.cols, reduced.rows);
        if (reduced.empty() || !geometry.ok()) {
            return {};
        }
        cv::Mat resized;
        cv::resize(reduced, resized, cv::Size(geometry.value->cols, geometry.value->rows), 0, 0,
                   cv::INTER_LINEAR);
        cv::Mat display;
        cv::cvtColor(resized, display, cv::COLOR_BGR2RGB);
        return display;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// The name is used only in failure texts. The matrix is taken by value, but a cv::Mat copy shares
// its pixels, so a caller that keeps its own handle sees the same data as the result's original.
Outcome<OpenedImage> makeDisplayImage(cv::Mat original, const QString& name) {
    const Outcome<DisplayGeometry> geometry = displayGeometry(original.cols, original.rows);
    if (!geometry.ok()) {
        return Outcome<OpenedImage>::failure("The image " + name.toStdString() +
                                             " cannot be opened: " + geometry.error + ".");
    }
    OpenedImage opened;
    opened.geometry = *geometry.value;
    try {
        cv::Mat resized;
        cv::resize(original, resized, cv::Size(opened.geometry.cols, opened.geometry.rows), 0, 0,
                   cv::INTER_LINEAR);
        // The colours are swapped after scaling, so the conversion touches only the display pixels
        // and the original keeps the decoder's channel order.
        cv::cvtColor(resized, opened.display, cv::COLOR_BGR2RGB);
    } catch (const cv::Exception& e) {
        return Outcome<OpenedImage>::failure("The image " + name.toStdString() +
                                             " could not be scaled: " + e.what());
    } catch (const std::bad_alloc&) {
        return Outcome<OpenedImage>::failure("There is not enough memory to show the image " +
                                             name.toStdString() + ".");
    }
    // Handed over only now because the scaling above still reads from it; moving a matrix passes
    // on its pixels without copying them.
    opened.original = std::move(original);
    return Outcome<OpenedImage>::success(std::move(opened));
}

Outcome<OpenedImage> openImageBytes(const QByteArray& bytes, const QString& path) {
    Outcome<cv::Mat> decoded = decodeImage(bytes, path);
    if (!decoded.ok()) {
        return Outcome<OpenedImage>::failure(decoded.error);
    }
    // The decoded matrix is moved on, so the full-size pixels are held once rather than
    // duplicated.
    return makeDisplayImage(std::move(*decoded.value), QFileInfo(path).fileName());
}

Outcome<OpenedImage> openImageFile(const QString& path) {
    const Outcome<QByteArray> bytes = readImageBytes(path);
    if (!bytes.ok()) {
        return Outcome<OpenedImage>::failure(bytes.error);
    }
    return openImageBytes(*bytes.value, path);
}

// Gives the time the folder's metadata last changed, as a local date with the month first, or an
// empty text when the system supplies no such time. It is not a creation date: on Unix systems,
// adding or removing an entry in the folder or changing its permissions also moves it.
QString folderDateText(const QString& folder) {
    const QDateTime changed = QFileInfo(folder).metadataChangeTime();
    if (!changed.isValid()) {
        return {};
    }
    return changed.toLocalTime().toString(QStringLiteral("MM/dd/yyyy"));
}

} // namespace vardeen
