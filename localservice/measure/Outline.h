#pragma once

#include "localservice/measure/Thresholds.h"

#include <opencv2/core.hpp>

#include <vector>

// The outline of one wound proposed from the user's clicks on the photo: the network
// tells where wound is, the clicks tell which region of it the user means.
namespace vardeen::measure {

class WoundModel;

// One click on the photo: on the wound (`wound`) or on what is not wound.
struct Click {
    cv::Point point;
    bool wound = true;
};

// The closed outline, in pixels of `bgr`, of the largest region that holds every click
// on the wound and none of the others; empty when there is no such region (no click on
// the wound, or the network sees nothing there).
std::vector<cv::Point2d> proposeOutline(const cv::Mat& bgr, const std::vector<Click>& clicks,
                                        const WoundModel& model,
                                        const OutlineRule& rule = kOutlineProposal);

} // namespace vardeen::measure
