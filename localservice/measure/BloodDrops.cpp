#include "localservice/measure/BloodDrops.h"

#include "localservice/measure/Photo.h"
#include "localservice/measure/Thresholds.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vardeen::measure {
namespace {

// How uneven a surface is under a mask: the spread of a plane's values about the best
// flat slope through them, as the scaled median absolute deviation. Uneven light tilts a
// flat surface, and a few flakes or hairs across it are outliers; neither is texture.
double unevenness(const cv::Mat& plane, const cv::Mat& mask) {
    std::vector<cv::Point> points;
    cv::findNonZero(mask, points);
    if (points.size() < 3)
        return 0.0;
    cv::Mat design(static_cast<int>(points.size()), 3, CV_64F);
    cv::Mat values(static_cast<int>(points.size()), 1, CV_64F);
    for (int i = 0; i < design.rows; ++i) {
        const cv::Point& p = points[static_cast<std::size_t>(i)];
        design.at<double>(i, 0) = 1.0;
        design.at<double>(i, 1) = p.x;
        design.at<double>(i, 2) = p.y;
        values.at<double>(i, 0) = plane.at<float>(p);
    }
    cv::Mat slope;
    cv::solve(design, values, slope, cv::DECOMP_SVD);
    const cv::Mat residual = values - design * slope;
    std::vector<double> off(residual.begin<double>(), residual.end<double>());
    const auto mid = off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2);
    std::nth_element(off.begin(), mid, off.end());
    const double centre = *mid;
    for (auto& v : off)
        v = std::abs(v - centre);
    std::nth_element(off.begin(), mid, off.end());
    return 1.4826 * *mid;
}

} // namespace

void dropBloodDrops(cv::Mat& mask, const cv::Mat& bgr) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    const cv::Mat all = mask.clone();
    const double largest = kBloodDropShare * static_cast<double>(mask.total());
    for (int i = 1; i < n; ++i) {
        const double area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area >= largest)
            continue;
        const cv::Rect box = componentBox(stats, i);
        const int reach = std::max(4, std::max(box.width, box.height) / 4);
        const cv::Rect near = widened(box, reach, mask.size());
        const cv::Mat region = labels(near) == i;
        const cv::Mat ring = ringAround(region, reach, all(near));
        // The interior keeps clear of the region's own edge, whose blend with the skin would
        // read as texture. A speck has too little interior to judge its surface, and counts
        // as flat.
        cv::Mat interior;
        cv::erode(region, interior, ellipse(7));
        const bool speck = cv::countNonZero(interior) < 9;
        if (speck)
            cv::erode(region, interior, ellipse(3));
        if (cv::countNonZero(interior) < 4 || cv::countNonZero(ring) < 4)
            continue;
        const Lab lab = toLab(bgr(near));
        const double l = cv::mean(lab.l, interior)[0];
        const double a = cv::mean(lab.a, interior)[0];
        const double b = cv::mean(lab.b, interior)[0];
        const double around = cv::mean(lab.l, ring)[0];
        const double hue = std::atan2(b, a) * 180.0 / CV_PI;

        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(region.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Point> hull;
        cv::convexHull(contours.front(), hull);
        const double solidity = area / std::max(1.0, cv::contourArea(hull));

        const bool round = solidity > kBloodDropSolidity;
        const bool red = a > kBloodDropRedness && hue < kBloodDropHue;
        const bool dark = l < kBloodDropLightness || l < around - kBloodDropDarkening;
        const bool flat = speck || unevenness(lab.l, interior) < kBloodDropTexture;
        if (round && red && dark && flat)
            mask(near).setTo(0, region);
    }
}

} // namespace vardeen::measure
