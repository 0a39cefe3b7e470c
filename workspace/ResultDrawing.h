#pragma once

#include "workspace/ResultCorrection.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vardeen {

// One wound as the result image shows it.
struct DrawnWound {
    WoundOutline outline;
    // Where its number stands; a wound without a centroid shows none.
    std::optional<PolygonPoint> centroid;
    std::string number;
};

// The result image of a corrected result: `rgbBase`, the display image the automatic
// analysis was sent, with each wound drawn as the local service draws its results (the
// outline in green, the length and width across its smallest enclosing box in cyan and
// yellow, the number in white on black at the centroid, all sized by the image's longer
// side), so that joined wounds look like found ones.
cv::Mat drawResult(const cv::Mat& rgbBase, const std::vector<DrawnWound>& wounds);

// The outlines of an automatic result, read back from its image: the green strokes that
// are in `rgbResult` and not in `rgbBase`, closed over the lines drawn across them, and
// each filled region taken by the wound whose centroid it holds or lies nearest to. A
// wound with no stroke around it gets an empty outline.
std::vector<WoundOutline> outlinesFromResult(const cv::Mat& rgbResult, const cv::Mat& rgbBase,
                                             const std::vector<PolygonPoint>& centroids);

} // namespace vardeen
