#include "localservice/MeasureImage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vardeen::measure {

cv::Mat asBgr8(const cv::Mat& image) {
    if (image.empty())
        return {};
    cv::Mat eight;
    if (image.depth() == CV_8U) {
        eight = image;
    } else {
        // Deeper samples are scaled into 0..255 by their nominal range.
        double scale = 1.0;
        if (image.depth() == CV_16U)
            scale = 1.0 / 257.0;
        else if (image.depth() == CV_32F || image.depth() == CV_64F)
            scale = 255.0;
        image.convertTo(eight, CV_8U, scale);
    }
    cv::Mat bgr;
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
        break;
    case 3:
        bgr = eight;
        break;
    case 4:
        cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
        break;
    default: {
        std::vector<cv::Mat> planes;
        cv::split(eight, planes);
        planes.resize(3, planes.front());
        cv::merge(planes, bgr);
    }
    }
    return bgr;
}

cv::Mat sloughMask(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat mask;
    // Hue 14..38 of 180 is cream to yellow; granulation (hue near 0) and skin (hue about
    // 5..15, less saturated) stay out, and so do pale whites without saturation.
    cv::inRange(hsv, cv::Scalar(14, 70, 90), cv::Scalar(38, 255, 255), mask);
    return mask;
}

namespace {

// Skin hues under neutral light, in degrees of the Lab a-b plane, and the chroma skin
// takes from pale to dark tones.
constexpr double kSkinHue = 52.0;
constexpr double kSkinHueLow = 40.0;
constexpr double kSkinHueHigh = 62.0;
constexpr double kSkinChromaLow = 12.0;
constexpr double kSkinChromaHigh = 25.0;
// Granulation is far more saturated than skin under any clinic light; a dominant colour
// this saturated is a large wound, whose hue says nothing about the light.
constexpr double kMaxSkinChroma = 40.0;
// Gains beyond these are no clinic light but something that is not skin.
constexpr double kMinGain = 0.6;
constexpr double kMaxGain = 1.6;

cv::Vec3f bgrToLab(const cv::Vec3f& bgr) {
    cv::Mat one(1, 1, CV_32FC3, cv::Scalar(bgr[0], bgr[1], bgr[2]) / 255.0);
    cv::Mat lab;
    cv::cvtColor(one, lab, cv::COLOR_BGR2Lab);
    return lab.at<cv::Vec3f>(0, 0);
}

cv::Vec3f labToBgr(const cv::Vec3f& lab) {
    cv::Mat one(1, 1, CV_32FC3, cv::Scalar(lab[0], lab[1], lab[2]));
    cv::Mat bgr;
    cv::cvtColor(one, bgr, cv::COLOR_Lab2BGR);
    return bgr.at<cv::Vec3f>(0, 0) * 255.0f;
}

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

cv::Scalar castGains(const cv::Mat& bgr) {
    const cv::Scalar none(1.0, 1.0, 1.0);
    // The middle of the frame, where the limb is; black padding and clipped pixels say
    // nothing about the light.
    const cv::Rect middle(bgr.cols / 5, bgr.rows / 5, bgr.cols * 3 / 5, bgr.rows * 3 / 5);
    if (middle.empty())
        return none;
    cv::Mat lab;
    cv::cvtColor(bgr(middle), lab, cv::COLOR_BGR2Lab);
    // Pixels whose neighbourhood varies more than twice as much as is typical here are
    // not counted: granulation is lumpy where skin is even, so a large wound in the middle
    // of a close-up cannot pass for the skin under coloured light.
    cv::Mat grey, local, meanOfSquares;
    cv::extractChannel(lab, grey, 0);
    grey.convertTo(grey, CV_32F);
    cv::blur(grey, local, cv::Size(5, 5));
    cv::blur(grey.mul(grey), meanOfSquares, cv::Size(5, 5));
    const cv::Mat roughness = meanOfSquares - local.mul(local);
    std::vector<float> all(roughness.begin<float>(), roughness.end<float>());
    const auto half = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
    std::nth_element(all.begin(), half, all.end());
    const cv::Mat smooth = roughness <= std::max(2.0f * *half, 1.0f);
    // The dominant colour: the fullest cell of a coarse a-b histogram, over pixels that
    // are neither near black nor near white. A wound is textured and spreads over many
    // cells; even skin fills few.
    constexpr int kCell = 4;
    constexpr int kCells = 256 / kCell;
    std::vector<int> counts(kCells * kCells, 0);
    for (int y = 0; y < lab.rows; ++y) {
        const auto* p = lab.ptr<cv::Vec3b>(y);
        const auto* even = smooth.ptr<uchar>(y);
        for (int x = 0; x < lab.cols; ++x) {
            if (even[x] && p[x][0] > 25 && p[x][0] < 245)
                ++counts[static_cast<std::size_t>(p[x][1] / kCell * kCells + p[x][2] / kCell)];
        }
    }
    const auto peak = std::max_element(counts.begin(), counts.end()) - counts.begin();
    if (counts[static_cast<std::size_t>(peak)] == 0)
        return none;
    const int peakA = static_cast<int>(peak / kCells) * kCell + kCell / 2;
    const int peakB = static_cast<int>(peak % kCells) * kCell + kCell / 2;
    cv::Vec3d sum(0, 0, 0);
    int n = 0;
    const cv::Mat source = bgr(middle);
    for (int y = 0; y < lab.rows; ++y) {
        const auto* p = lab.ptr<cv::Vec3b>(y);
        const auto* c = source.ptr<cv::Vec3b>(y);
        for (int x = 0; x < lab.cols; ++x) {
            if (p[x][0] > 25 && p[x][0] < 245 && std::abs(p[x][1] - peakA) <= kCell * 2 &&
                std::abs(p[x][2] - peakB) <= kCell * 2) {
                sum += cv::Vec3d(c[x][0], c[x][1], c[x][2]);
                ++n;
            }
        }
    }
    if (n == 0)
        return none;
    const cv::Vec3f dominant(static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n),
                             static_cast<float>(sum[2] / n));
    const cv::Vec3f colour = bgrToLab(dominant);
    const double hue = std::atan2(colour[2], colour[1]) * 180.0 / CV_PI;
    const double chroma = std::hypot(colour[1], colour[2]);
    if ((hue >= kSkinHueLow && hue <= kSkinHueHigh) || chroma > kMaxSkinChroma)
        return none;
    // The gains that carry the dominant colour to skin's hue at the same lightness, with
    // its chroma kept within skin's range.
    const double c = std::clamp(chroma, kSkinChromaLow, kSkinChromaHigh);
    const double h = kSkinHue * CV_PI / 180.0;
    const cv::Vec3f target = labToBgr(cv::Vec3f(colour[0], static_cast<float>(c * std::cos(h)),
                                                static_cast<float>(c * std::sin(h))));
    cv::Scalar gains;
    for (int i = 0; i < 3; ++i) {
        gains[i] = target[i] / std::max(1.0f, dominant[i]);
        if (gains[i] < kMinGain || gains[i] > kMaxGain)
            return none;
    }
    // Only the colour is turned; the photo's brightness stays as it was.
    const double mean = (gains[0] + gains[1] + gains[2]) / 3.0;
    return gains / mean;
}

cv::Rect componentBox(const cv::Mat& stats, int label) {
    return {stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT)};
}

cv::Rect widened(const cv::Rect& box, int margin, const cv::Size& size) {
    const cv::Rect grown(box.x - margin, box.y - margin, box.width + 2 * margin,
                         box.height + 2 * margin);
    return grown & cv::Rect(cv::Point(0, 0), size);
}

cv::Mat ringAround(const cv::Mat& region, int reach, const cv::Mat& taken) {
    cv::Mat ring;
    cv::dilate(region, ring,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    return ring & ~taken;
}

cv::Mat fillHoles(const cv::Mat& mask) {
    cv::Mat padded;
    cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat outside = padded.clone();
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(255));
    cv::Mat holes;
    cv::bitwise_not(outside, holes);
    cv::Mat filled = padded | holes;
    return filled(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
}

void dropBloodAndDressings(cv::Mat& mask, const cv::Mat& bgr) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    if (n < 2)
        return;
    cv::Mat f, lab;
    bgr.convertTo(f, CV_32F, 1.0 / 255.0);
    cv::cvtColor(f, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);
    const cv::Mat all = mask.clone();
    for (int i = 1; i < n; ++i) {
        const cv::Rect box = componentBox(stats, i);
        const int reach = std::max(4, std::max(box.width, box.height) / 4);
        const cv::Rect near = widened(box, reach, mask.size());
        const cv::Mat region = labels(near) == i;
        const cv::Mat ring = ringAround(region, reach, all(near));
        // The interior keeps clear of the region's own edge, whose blend with the skin would
        // read as texture. A speck has too little interior to judge its surface.
        cv::Mat interior;
        cv::erode(region, interior, cv::getStructuringElement(cv::MORPH_ELLIPSE, {7, 7}));
        const bool speck = cv::countNonZero(interior) < 9;
        if (speck)
            cv::erode(region, interior, cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
        if (cv::countNonZero(interior) < 4 || cv::countNonZero(ring) < 4)
            continue;
        const cv::Scalar inside = cv::mean(lab(near), interior);
        const cv::Scalar around = cv::mean(lab(near), ring);
        const double chroma = std::hypot(inside[1], inside[2]);
        const double hue = std::atan2(inside[2], inside[1]) * 180.0 / CV_PI;
        const double area = stats.at<int>(i, cv::CC_STAT_AREA);

        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(region.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Point> hull;
        cv::convexHull(contours.front(), hull);
        const double solidity = area / std::max(1.0, cv::contourArea(hull));

        // Blood: a small, round drop, dark red or well darker than the skin, its surface flat where
        // granulation of the same colour is lumpy; a speck too small to show its surface counts as
        // a drop.
        const double total = static_cast<double>(mask.total());
        const bool flat = speck || (unevenness(planes[0](near), interior) < 1.5 &&
                                    unevenness(planes[1](near), interior) < 1.2);
        const bool blood = area < 0.01 * total && solidity > 0.85 && inside[1] > 15.0 &&
                           hue < 50.0 && (inside[0] < 50.0 || inside[0] < around[0] - 10.0) && flat;
        // A dressing: far lighter than the skin around it, and nearly without colour or cut
        // with straight sides, where slough is as light but yellow and never a rectangle.
        const cv::RotatedRect cut = cv::minAreaRect(contours.front());
        const double fill = area / std::max(1.0, static_cast<double>(cut.size.area()));
        const bool dressing =
            inside[0] > around[0] + 15.0 && (chroma < 0.25 * inside[0] || fill > 0.9);
        // Washed-out skin under flash glare, or a pale pad: lighter than the skin around it
        // and either less colourful of the skin's own hue, or all but colourless. Slough is
        // lighter too, but yellower and more colourful than skin.
        const double aroundChroma = std::hypot(around[1], around[2]);
        const double turn = std::abs(hue - std::atan2(around[2], around[1]) * 180.0 / CV_PI);
        const bool paler = chroma < aroundChroma && std::min(turn, 360.0 - turn) < 15.0;
        const bool washedOut = inside[0] > around[0] + 5.0 && (paler || chroma < 0.15 * inside[0]);
        // A drape or glove: blue or green, which no wound tissue is.
        const bool drape = chroma > 8.0 && (hue > 110.0 || hue < -20.0);
        if (blood || dressing || washedOut || drape)
            mask(near).setTo(0, region);
    }
}

} // namespace vardeen::measure
