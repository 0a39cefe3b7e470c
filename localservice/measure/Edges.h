#pragma once

#include "localservice/measure/Measure.h"
#include "localservice/measure/Photo.h"

#include <opencv2/core.hpp>

namespace vardeen::measure {

// Places each region's edge at full resolution: in a narrow band around the edge that a
// coarser step found, a pixel belongs to the region when it stands out from the skin
// more than halfway between the region just inside and the skin just outside. Wound and
// skin blend over a few pixels; the edge is placed within that blend.

// For a mask found on a copy `scale` times the photo's size, with the skin colour around
// each pixel of that copy.
cv::Mat refineEdges(const cv::Mat& fullBgr, const cv::Mat& smallMask, const Lab& smallRef,
                    double scale, Category category);

// For a mask at the photo's size whose edges are accurate to `band` pixels; the skin's
// colour is the one just outside each region.
cv::Mat settleEdges(const cv::Mat& bgr, const cv::Mat& mask, int band, Category category);

} // namespace vardeen::measure
