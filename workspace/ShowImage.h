#pragma once

#include <QImage>
#include <QPixmap>

#include <opencv2/core.hpp>

namespace vardeen {

// The box into which the image label fits every image it shows.
constexpr int kLabelFitSide = 1000;

// A deep copy of an 8-bit image as a Qt image: three channels are red-green-blue (made
// into the toolkit's 32-bit RGB), four are red-green-blue-alpha, one is grey. Any other
// kind gives a null image.
QImage toQImage(const cv::Mat& image);

// The pixmap as the image label shows it: fitted into kLabelFitSide by kLabelFitSide
// with its aspect ratio kept, by the toolkit's fast, unsmoothed scaling.
QPixmap fitForLabel(const QPixmap& pixmap);

} // namespace vardeen
