#include "workspace/LabelPicture.h"

#include "workspace/Overlay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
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

// For each display pixel d, and one past the last, the first label pixel whose display
// pixel is d or later, from a monotonic label-to-display map.
std::vector<int> firstLabelPixels(const std::vector<int>& map, int from) {
    std::vector<int> first(static_cast<std::size_t>(from) + 1);
    for (int d = 0; d <= from; ++d) {
        first[static_cast<std::size_t>(d)] =
            static_cast<int>(std::lower_bound(map.begin(), map.end(), d) - map.begin());
    }
    return first;
}

// The end of the run of marked bytes that starts at or after `at`, and its start in
// `at`; `end` when there is none. Unmarked stretches are skipped a word at a time.
int nextRun(const uchar* marks, int& at, int end) {
    while (at < end) {
        std::uint64_t word = 0;
        if (at + 8 <= end) {
            std::memcpy(&word, marks + at, sizeof word);
            if (word == 0) {
                at += 8;
                continue;
            }
        }
        if (marks[at] == 0) {
            ++at;
            continue;
        }
        int runEnd = at + 1;
        while (runEnd < end && marks[runEnd] != 0) {
            ++runEnd;
        }
        return runEnd;
    }
    return end;
}

} // namespace

void LabelPicture::clear() {
    base_ = QImage();
    source_ = cv::Size();
    firstColumn_.clear();
    firstRow_.clear();
    mask_.release();
    for (Drawn& drawn : drawn_) {
        drawn = Drawn();
    }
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
    // Display column of each label column, display row of each label row.
    const std::vector<int> columnOf = nearestMap(image.cols, size.width());
    const std::vector<int> rowOf = nearestMap(image.rows, size.height());
    for (int y = 0; y < size.height(); ++y) {
        const uchar* in = image.ptr(rowOf[static_cast<std::size_t>(y)]);
        uchar* out = base.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            putPixel(out + 4 * x, in + channels * columnOf[static_cast<std::size_t>(x)], channels);
        }
    }
    firstColumn_ = firstLabelPixels(columnOf, image.cols);
    firstRow_ = firstLabelPixels(rowOf, image.rows);
    base_ = std::move(base);
    source_ = image.size();
    mask_ = cv::Mat::zeros(source_, CV_8UC1);
}

LabelPicture::Drawn& LabelPicture::freeDrawn() const {
    for (Drawn& drawn : drawn_) {
        if (!drawn.picture.isNull() && drawn.picture.isDetached()) {
            for (int y = drawn.differs.top(); y <= drawn.differs.bottom(); ++y) {
                std::memcpy(drawn.picture.scanLine(y) + 4 * drawn.differs.x(),
                            base_.constScanLine(y) + 4 * drawn.differs.x(),
                            4 * static_cast<std::size_t>(drawn.differs.width()));
            }
            drawn.differs = QRect();
            return drawn;
        }
    }
    // None is free: an empty slot is filled, or else the first picture is replaced by a
    // new one; the replaced picture stays alive with its holders.
    Drawn& fresh =
        !drawn_[0].picture.isNull() && drawn_[1].picture.isNull() ? drawn_[1] : drawn_[0];
    fresh.picture = QImage(base_.size(), base_.format());
    std::memcpy(fresh.picture.bits(), base_.constBits(),
                static_cast<std::size_t>(base_.sizeInBytes()));
    fresh.differs = QRect();
    return fresh;
}

QImage LabelPicture::withOverlay(const OverlayLines& lines) const {
    if (base_.isNull()) {
        return {};
    }
    Drawn& drawn = freeDrawn();
    QImage& picture = drawn.picture;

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
    const auto column = [this](int c) {
        return firstColumn_[static_cast<std::size_t>(c)];
    };
    const auto row = [this](int r) {
        return firstRow_[static_cast<std::size_t>(r)];
    };
    const QRect differs(QPoint(column(touched.x), row(touched.y)),
                        QPoint(column(touched.br().x) - 1, row(touched.br().y) - 1));
    if (differs.isEmpty()) {
        mask_(touched).setTo(cv::Scalar(0));
        return picture;
    }
    drawn.differs = differs;
    // Each marked run of a display row becomes the span of label columns that shows it,
    // in every label row that shows that display row.
    for (int r = touched.y; r < touched.br().y; ++r) {
        if (row(r) == row(r + 1)) {
            continue;
        }
        const uchar* marks = mask_.ptr(r);
        int at = touched.x;
        const int end = touched.br().x;
        while (at < end) {
            const int runEnd = nextRun(marks, at, end);
            for (int y = row(r); y < row(r + 1); ++y) {
                uchar* out = picture.scanLine(y);
                for (int x = column(at); x < column(runEnd); ++x) {
                    std::memcpy(out + 4 * x, colour, 4);
                }
            }
            at = runEnd;
        }
    }
    mask_(touched).setTo(cv::Scalar(0));
    return picture;
}

} // namespace vardeen
