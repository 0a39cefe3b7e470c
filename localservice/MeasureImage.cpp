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
    // The dominant colour: the fullest cell of a coarse a-b histogram, over pixels that
    // are neither near black nor near white. A wound is textured and spreads over many
    // cells; even skin fills few.
    constexpr int kCell = 4;
    constexpr int kCells = 256 / kCell;
    std::vector<int> counts(kCells * kCells, 0);
    for (int y = 0; y < lab.rows; ++y) {
        const auto* p = lab.ptr<cv::Vec3b>(y);
        for (int x = 0; x < lab.cols; ++x) {
            if (p[x][0] > 25 && p[x][0] < 245)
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
    // The grain of a surface: lightness less its own smooth course, so shading and the
    // light's fall-off do not count as texture.
    cv::Mat smooth, grain;
    cv::GaussianBlur(planes[0], smooth, cv::Size(), 1.0);
    grain = planes[0] - smooth;
    const cv::Mat all = mask.clone();
    for (int i = 1; i < n; ++i) {
        const cv::Rect box = componentBox(stats, i);
        const int reach = std::max(4, std::max(box.width, box.height) / 4);
        const cv::Rect near = widened(box, reach, mask.size());
        const cv::Mat region = labels(near) == i;
        // A square grows in time independent of its size, where a disc would not.
        cv::Mat ring;
        cv::dilate(
            region, ring,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
        ring &= ~all(near);
        // The interior keeps clear of the region's own edge, whose step would read as grain.
        cv::Mat interior;
        cv::erode(region, interior, cv::getStructuringElement(cv::MORPH_ELLIPSE, {7, 7}));
        if (cv::countNonZero(interior) < 4 || cv::countNonZero(ring) < 4)
            continue;
        const cv::Scalar inside = cv::mean(lab(near), interior);
        const double aroundL = cv::mean(planes[0](near), ring)[0];
        cv::Scalar unused, insideGrain, aroundGrain;
        cv::meanStdDev(grain(near), unused, insideGrain, interior);
        cv::meanStdDev(grain(near), unused, aroundGrain, ring);
        const double chroma = std::hypot(inside[1], inside[2]);
        const double hue = std::atan2(inside[2], inside[1]) * 180.0 / CV_PI;
        const double area = stats.at<int>(i, cv::CC_STAT_AREA);

        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(region.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Point> hull;
        cv::convexHull(contours.front(), hull);
        const double solidity = area / std::max(1.0, cv::contourArea(hull));

        // Blood: a small, round, dark-red drop with a glossy surface, flat in itself and
        // smooth, where granulation of the same colour is lumpy. Smooth means below a fixed
        // grain, and below half the skin's where the skin has texture to show; on a speck
        // the interior is so close to the edge that only the comparison with the skin holds.
        const double total = static_cast<double>(mask.total());
        const double smooth = area < 0.001 * total
                                  ? 0.5 * aroundGrain[0]
                                  : std::min(0.45, std::max(0.3, 0.5 * aroundGrain[0]));
        const bool blood = area < 0.01 * total && solidity > 0.85 && inside[1] > 15.0 &&
                           hue < 50.0 && inside[0] < 45.0 && insideGrain[0] < smooth;
        // A dressing: far lighter than the skin around it, and nearly without colour or cut
        // with straight sides, where slough is as light but yellow and never a rectangle.
        const cv::RotatedRect cut = cv::minAreaRect(contours.front());
        const double fill = area / std::max(1.0, static_cast<double>(cut.size.area()));
        const bool dressing =
            inside[0] > aroundL + 15.0 && (chroma < 0.25 * inside[0] || fill > 0.9);
        if (blood || dressing)
            mask(near).setTo(0, region);
    }
}

} // namespace vardeen::measure
