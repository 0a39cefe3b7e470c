#pragma once

#include <opencv2/core.hpp>

namespace vardeen::measure {

// Clears the regions of a 0/255 wound mask that are drops of blood on the skin: small,
// round, dark red and flat in lightness and colour, where granulation of the same red is
// lumpy. The network sees a photo at a few photo pixels to one of its own, too coarse for
// that texture, and takes such drops for small wounds; here they are judged at the
// photo's own resolution. `bgr` is the photo the mask was found on.
void dropBloodDrops(cv::Mat& mask, const cv::Mat& bgr);

} // namespace vardeen::measure
