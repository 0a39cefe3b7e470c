#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/core.hpp>

#include <vector>

namespace vardeen {

// Open polylines in display coordinates, each drawn in line_color and line_width.
using OverlayLines = std::vector<std::vector<cv::Point>>;

// What the image label shows of one displayed image at one size. The scaled picture is
// built once; each overlay (a slider step, a new outline point) then costs a copy of it
// and the pixels of the lines, instead of a copy, a colour conversion and a scaling of
// the whole display image. The lines are rasterised at display resolution and carried
// to the label by the same nearest-pixel map as the picture, so the result equals
// scaling a copy of the display image with the lines drawn on it.
class LabelPicture {
public:
    // `image` is 8-bit red-green-blue or red-green-blue-alpha; `size` is the label's size
    // in pixels. Any other image, or an empty size, leaves the picture null.
    void setImage(const cv::Mat& image, QSize size);
    void clear();
    bool isNull() const { return base_.isNull(); }
    QSize size() const { return base_.size(); }
    // Size of the image the picture was built from.
    cv::Size sourceSize() const { return source_; }

    // The scaled picture with `lines` drawn over it; the picture itself is never drawn on,
    // nor is any picture an earlier call returned that the caller still holds.
    QImage withOverlay(const OverlayLines& lines) const;

private:
    QImage base_;
    cv::Size source_;
    // The label columns showing display column c are [firstColumn_[c], firstColumn_[c + 1]),
    // and likewise for rows; empty where scaling down skips a display pixel.
    std::vector<int> firstColumn_;
    std::vector<int> firstRow_;
    // Scratch of display size for rasterising lines; all zero between calls.
    mutable cv::Mat mask_;

    // A kept picture and the label pixels in which it differs from base_.
    struct Drawn {
        QImage picture;
        QRect differs;
    };
    Drawn& freeDrawn() const;
    mutable Drawn drawn_[2];
};

// The nearest display pixel of each of `to` label pixels spread over `from` display
// pixels, by pixel centres.
std::vector<int> nearestMap(int from, int to);

} // namespace vardeen
