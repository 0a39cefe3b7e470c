#include "workspace/LabelPicture.h"

#include "workspace/Overlay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace vardeen {

std::vector<int> nearestMap(int from, int to) {
    std::vector<int> map(static_cast<std::size_t>(std::max(to, 0)));
    for (int i = 0; i < to; ++i) {
        const long long centre = (2LL * i + 1) * from / (2LL * to);
        map[static_cast<std::size_t>(i)] = static_cast<int>(std::min<long long>(centre, from - 1));
    }
    return map;
}

namespace {

// One label pixel in the toolkit's 32-bit layout (blue, green, red, alpha in memory).
inline void putPixel(uchar* out, const uchar* in, int channels) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = channels == 4 ? in[3] : 255;
}

} // namespace

void LabelPicture::clear() {
    base_ = QImage();
    source_ = cv::Size();
    columnOf_.clear();
    rowOf_.clear();
    mask_.release();
}

void LabelPicture::setImage(const cv::Mat& image, QSize size) {
    clear();
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U || (channels != 3 && channels != 4) ||
        size.isEmpty()) {
        return;
    }
    QImage base(size, channels == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (base.isNull()) {
        return;
    }
    columnOf_ = nearestMap(image.cols, size.width());
    rowOf_ = nearestMap(image.rows, size.height());
    for (int y = 0; y < size.height(); ++y) {
        const uchar* in = image.ptr(rowOf_[static_cast<std::size_t>(y)]);
        uchar* out = base.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            putPixel(out + 4 * x, in + channels * columnOf_[static_cast<std::size_t>(x)], channels);
        }
    }
    base_ = std::move(base);
    source_ = image.size();
    mask_ = cv::Mat::zeros(source_, CV_8UC1);
}

QImage LabelPicture::withOverlay(const OverlayLines& lines) const {
    if (base_.isNull()) {
        return {};
    }
    // A deep copy of the same format: the pixmap made from it adopts its memory.
    QImage picture(base_.size(), base_.format());
    std::memcpy(picture.bits(), base_.constBits(), static_cast<std::size_t>(base_.sizeInBytes()));

    cv::Rect touched;
    for (const std::vector<cv::Point>& line : lines) {
        if (line.size() < 2) {
            continue;
        }
        cv::polylines(mask_, line, false, cv::Scalar(255), line_width);
        // The thick line reaches line_width beyond its points; the clip keeps it inside.
        const cv::Rect box = cv::boundingRect(line);
        const cv::Rect grown(box.x - line_width, box.y - line_width, box.width + 2 * line_width,
                             box.height + 2 * line_width);
        touched = touched.empty() ? grown : (touched | grown);
    }
    touched &= cv::Rect(cv::Point(0, 0), source_);
    if (touched.empty()) {
        return picture;
    }
    const uchar colour[4] = {static_cast<uchar>(line_color[2]), static_cast<uchar>(line_color[1]),
                             static_cast<uchar>(line_color[0]), 255};
    // Label columns whose display column lies in the touched band; the map is monotonic.
    const auto firstColumn =
        std::lower_bound(columnOf_.begin(), columnOf_.end(), touched.x) - columnOf_.begin();
    const auto endColumn =
        std::lower_bound(columnOf_.begin(), columnOf_.end(), touched.x + touched.width) -
        columnOf_.begin();
    const auto firstRow =
        std::lower_bound(rowOf_.begin(), rowOf_.end(), touched.y) - rowOf_.begin();
    const auto endRow =
        std::lower_bound(rowOf_.begin(), rowOf_.end(), touched.y + touched.height) - rowOf_.begin();
    for (auto y = firstRow; y < endRow; ++y) {
        const uchar* drawn = mask_.ptr(rowOf_[static_cast<std::size_t>(y)]);
        uchar* out = picture.scanLine(static_cast<int>(y));
        for (auto x = firstColumn; x < endColumn; ++x) {
            if (drawn[columnOf_[static_cast<std::size_t>(x)]] != 0) {
                std::memcpy(out + 4 * x, colour, 4);
            }
        }
    }
    mask_(touched).setTo(cv::Scalar(0));
    return picture;
}

} // namespace vardeen
