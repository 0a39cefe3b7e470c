#pragma once

#include "localservice/measure/Measure.h"

#include <opencv2/core.hpp>

#include <vector>

// The photo and its masks as every step of the measuring pipeline handles them.
namespace vardeen::measure {

// The image as 8-bit blue-green-red whatever the caller handed in (grey, alpha, deeper
// samples), so one pipeline serves every decodable photo.
cv::Mat asBgr8(const cv::Mat& image);

// Whether enough pixels of an 8-bit blue-green-red photo have colour (kGreyTolerance,
// kMinColouredShare) for it to be measured.
bool hasColour(const cv::Mat& bgr);

// The photo with a palette's dithering smoothed away (kPaletteColours, kDitherSigma); any
// other photo as it is.
cv::Mat withoutDither(const cv::Mat& bgr);

// The share of the photo's edge pixels (of a photo of `photo` size) that `contour`, a
// region's outline of every pixel, runs along.
double edgeShare(const std::vector<cv::Point>& contour, const cv::Size& photo);

// A photo in Lab, one CV_32F plane each: L 0..100, a and b about -128..127.
struct Lab {
    cv::Mat l, a, b;
};
Lab toLab(const cv::Mat& bgr);

// How strongly each pixel stands out from the skin colour `ref` around it. Wounds may be
// redder, yellower or darker; lesions of the skin category are darker or browner.
// Brightening counts little, because highlights on moist skin are not wounds.
cv::Mat distance(const Lab& lab, const Lab& ref, Category category);

cv::Mat ellipse(int size);

// The median of a float plane under a mask, from a bounded sample so statistics stay
// cheap on large regions; 0 where the mask is empty.
float maskedMedian(const cv::Mat& plane, const cv::Mat& mask);
// The sample maskedMedian takes its median of.
std::vector<float> sample(const cv::Mat& plane, const cv::Mat& mask, std::size_t limit = 20000);
float median(std::vector<float>& values);

// The bounding box of component `label` in the statistics of
// cv::connectedComponentsWithStats.
cv::Rect componentBox(const cv::Mat& stats, int label);

// `box` grown by `margin` on every side and kept inside an image of `size`.
cv::Rect widened(const cv::Rect& box, int margin, const cv::Size& size);

// The pixels within `reach` of a 0/255 region, less those set in `taken`. The
// neighbourhood is a square, which grows in time independent of its size where a disc
// would not; its exact shape does not matter to what the ring is used for.
cv::Mat ringAround(const cv::Mat& region, int reach, const cv::Mat& taken);

// The 0/255 mask of the labelled regions whose entry in `keep` (indexed by label, CV_32S
// labels) is not 0.
cv::Mat keptRegions(const cv::Mat& labels, const std::vector<uchar>& keep);

// Fills every hole of a 0/255 mask, so tissue enclosed by a region counts as inside it.
cv::Mat fillHoles(const cv::Mat& mask);

} // namespace vardeen::measure
