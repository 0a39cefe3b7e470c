#include "workspace/ImageIntake.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <new>
#include <string>

namespace vardeen {

namespace {

std::string fileName(const QString& path) {
    return QFileInfo(path).fileName().toStdString();
}

// The pixel count from the file's header, without decoding; 0 when the header tells
// nothing, in which case the decoder's own checks decide.
std::int64_t headerPixels(QByteArray& bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid()) {
        return 0;
    }
    return static_cast<std::int64_t>(size.width()) * size.height();
}

} // namespace

Outcome<cv::Mat> readImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Outcome<cv::Mat>::failure("The file " + fileName(path) + " could not be read: " +
                                         file.errorString().toStdString() + ".");
    }
    if (file.size() > kMaxImageFileBytes) {
        return Outcome<cv::Mat>::failure("The file " + fileName(path) +
                                         " is too large to be an image this program can open.");
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return Outcome<cv::Mat>::failure("The file " + fileName(path) + " is empty.");
    }
    const std::int64_t pixels = headerPixels(bytes);
    if (pixels > kMaxImagePixels) {
        return Outcome<cv::Mat>::failure(
            "The image " + fileName(path) + " has " + std::to_string(pixels / 1'000'000) +
            " million pixels, more than the " + std::to_string(kMaxImagePixels / 1'000'000) +
            " million this program can open.");
    }
    try {
        const cv::Mat raw(1, bytes.size(), CV_8UC1, bytes.data());
        cv::Mat image = cv::imdecode(raw, cv::IMREAD_COLOR);
        if (image.empty()) {
            return Outcome<cv::Mat>::failure("The file " + fileName(path) +
                                             " is not a JPEG or PNG image that can be opened.");
        }
        return Outcome<cv::Mat>::success(std::move(image));
    } catch (const cv::Exception&) {
        return Outcome<cv::Mat>::failure("The file " + fileName(path) +
                                         " is not a JPEG or PNG image that can be opened.");
    } catch (const std::bad_alloc&) {
        return Outcome<cv::Mat>::failure("There is not enough memory to open the image " +
                                         fileName(path) + ".");
    }
}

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
        cv::cvtColor(resized, opened.display, cv::COLOR_BGR2RGB);
    } catch (const cv::Exception& e) {
        return Outcome<OpenedImage>::failure("The image " + name.toStdString() +
                                             " could not be scaled: " + e.what());
    } catch (const std::bad_alloc&) {
        return Outcome<OpenedImage>::failure("There is not enough memory to show the image " +
                                             name.toStdString() + ".");
    }
    opened.original = std::move(original);
    return Outcome<OpenedImage>::success(std::move(opened));
}

Outcome<OpenedImage> openImageFile(const QString& path) {
    Outcome<cv::Mat> decoded = readImageFile(path);
    if (!decoded.ok()) {
        return Outcome<OpenedImage>::failure(decoded.error);
    }
    return makeDisplayImage(std::move(*decoded.value), QFileInfo(path).fileName());
}

QString folderDateText(const QString& folder) {
    const QDateTime changed = QFileInfo(folder).metadataChangeTime();
    if (!changed.isValid()) {
        return {};
    }
    return changed.toLocalTime().toString(QStringLiteral("MM/dd/yyyy"));
}

} // namespace vardeen
