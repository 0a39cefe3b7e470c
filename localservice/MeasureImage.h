#pragma once

#include <opencv2/core.hpp>

namespace vardeen::measure {

// The image as 8-bit blue-green-red whatever the caller handed in (grey, alpha, deeper
// samples), so one pipeline serves every decodable photo.
cv::Mat asBgr8(const cv::Mat& image);

// 255 where a pixel has the cream-to-yellow colour of slough, 0 elsewhere.
cv::Mat sloughMask(const cv::Mat& bgr);

// Per-channel gains (blue, green, red) that undo a yellowish or bluish cast of the light,
// or (1, 1, 1) where the photo shows none. Skin of every tone has a hue angle near 52
// degrees in Lab under neutral light; where the photo's dominant central colour lies
// well outside the hues skin takes, blue and red are turned against each other until
// it lies at 52 degrees again.
cv::Scalar castGains(const cv::Mat& bgr);

// Clears the regions of a 0/255 mask that lie beside a wound rather than being one: drops
// of blood (small, round, dark red, flat in lightness and colour), dressings or gauze (far
// lighter than the skin around them and nearly colourless) and skin washed out by glare
// (lighter and less colourful than the skin around it, of its hue), and blue or green
// drapes. `bgr` is the photo the mask was found on, its light's cast already undone.
void dropBloodAndDressings(cv::Mat& mask, const cv::Mat& bgr);

// The bounding box of component `label` in the statistics of
// cv::connectedComponentsWithStats.
cv::Rect componentBox(const cv::Mat& stats, int label);

// `box` grown by `margin` on every side and kept inside an image of `size`.
cv::Rect widened(const cv::Rect& box, int margin, const cv::Size& size);

// The pixels within `reach` of a 0/255 region, less those set in `taken`. The
// neighbourhood is a square, which grows in time independent of its size where a disc
// would not; its exact shape does not matter to what the ring is used for.
cv::Mat ringAround(const cv::Mat& region, int reach, const cv::Mat& taken);

// Fills every hole of a 0/255 mask, so tissue enclosed by a region counts as inside it.
cv::Mat fillHoles(const cv::Mat& mask);

} // namespace vardeen::measure
