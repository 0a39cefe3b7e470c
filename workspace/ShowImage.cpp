#include "workspace/ShowImage.h"

#include <opencv2/imgproc.hpp>

namespace vardeen {

QImage toQImage(const cv::Mat& image) {
    if (image.empty() || image.depth() != CV_8U) {
        return {};
    }
    QImage::Format format = QImage::Format_Invalid;
    switch (image.channels()) {
    case 1:
        format = QImage::Format_Grayscale8;
        break;
    case 3: {
        // Written straight into the pixmap's own format in one pass: a pixmap made from
        // this image (as an rvalue) adopts its memory instead of converting it again,
        // which keeps each slider step to one copy of the display image.
        QImage converted(image.cols, image.rows, QImage::Format_RGB32);
        if (converted.isNull()) {
            return {};
        }
        cv::Mat target(image.rows, image.cols, CV_8UC4, converted.bits(),
                       static_cast<std::size_t>(converted.bytesPerLine()));
        cv::cvtColor(image, target, cv::COLOR_RGB2BGRA);
        return converted;
    }
    case 4:
        format = QImage::Format_RGBA8888;
        break;
    default:
        return {};
    }
    // The view borrows the matrix's rows (with its own row stride, which a cropped
    // region does not share with its width); copy() detaches it from them.
    const QImage view(image.data, image.cols, image.rows, static_cast<int>(image.step), format);
    return view.copy();
}

QPixmap fitForLabel(const QPixmap& pixmap) {
    return pixmap.scaled(kLabelFitSide, kLabelFitSide, Qt::KeepAspectRatio, Qt::FastTransformation);
}

} // namespace vardeen
