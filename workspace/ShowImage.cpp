#include "workspace/ShowImage.h"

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
    case 3:
        format = QImage::Format_RGB888;
        break;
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
