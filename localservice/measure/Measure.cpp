#include "localservice/measure/Measure.h"

#include "localservice/measure/Edges.h"
#include "localservice/measure/Photo.h"
#include "localservice/measure/SkinLesions.h"
#include "localservice/measure/Thresholds.h"
#include "localservice/measure/Tissue.h"
#include "localservice/measure/WoundModel.h"

#include <opencv2/imgproc.hpp>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vardeen::measure {
namespace {

const cv::Scalar kOutlineColour(0, 255, 0);
const cv::Scalar kLengthColour(255, 255, 0);
const cv::Scalar kWidthColour(0, 255, 255);

bool usableScale(double pixelsPer5cm) {
    return std::isfinite(pixelsPer5cm) && pixelsPer5cm > 0.0;
}

double sloughShare(const cv::Mat& bgr, const cv::Mat& region, Category category) {
    if (category != Category::Wound)
        return 0.0;
    const int total = cv::countNonZero(region);
    if (total == 0)
        return 0.0;
    const cv::Mat yellow = sloughMask(bgr) & region;
    return 100.0 * cv::countNonZero(yellow) / total;
}

void drawWound(cv::Mat& canvas, const Wound& wound) {
    const int longSide = std::max(canvas.cols, canvas.rows);
    const int thickness = std::max(1, cvRound(longSide / 500.0));
    const std::vector<std::vector<cv::Point>> outline{wound.contour};
    cv::polylines(canvas, outline, true, kOutlineColour, thickness, cv::LINE_AA);

    // Length along the box's long side, width across it, both through the box centre.
    const cv::RotatedRect& box = wound.box;
    const bool wide = box.size.width >= box.size.height;
    const double angle = box.angle * CV_PI / 180.0;
    const cv::Point2d alongWidth(std::cos(angle), std::sin(angle));
    const cv::Point2d alongHeight(-std::sin(angle), std::cos(angle));
    const cv::Point2d longAxis = wide ? alongWidth : alongHeight;
    const cv::Point2d shortAxis = wide ? alongHeight : alongWidth;
    const double halfLong = 0.5 * std::max(box.size.width, box.size.height);
    const double halfShort = 0.5 * std::min(box.size.width, box.size.height);
    const cv::Point2d c = box.center;
    cv::line(canvas, c - longAxis * halfLong, c + longAxis * halfLong, kLengthColour, thickness,
             cv::LINE_AA);
    cv::line(canvas, c - shortAxis * halfShort, c + shortAxis * halfShort, kWidthColour, thickness,
             cv::LINE_AA);

    const std::string label = std::to_string(wound.number);
    const double fontScale = std::max(0.5, longSide / 900.0);
    int baseline = 0;
    const cv::Size text =
        cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness + 1, &baseline);
    const cv::Point at(cvRound(wound.centroid.x) - text.width / 2,
                       cvRound(wound.centroid.y) + text.height / 2);
    cv::putText(canvas, label, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(0, 0, 0),
                thickness + 3, cv::LINE_AA);
    cv::putText(canvas, label, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(255, 255, 255),
                thickness + 1, cv::LINE_AA);
}

cv::Mat annotate(const cv::Mat& bgr, const std::vector<Wound>& wounds) {
    cv::Mat canvas = bgr.clone();
    for (const auto& w : wounds)
        drawWound(canvas, w);
    return canvas;
}

double cross(const cv::Point2d& o, const cv::Point2d& a, const cv::Point2d& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool segmentsCross(const cv::Point2d& p1, const cv::Point2d& p2, const cv::Point2d& q1,
                   const cv::Point2d& q2) {
    const double d1 = cross(q1, q2, p1);
    const double d2 = cross(q1, q2, p2);
    const double d3 = cross(p1, p2, q1);
    const double d4 = cross(p1, p2, q2);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 &&
           d4 != 0;
}

bool selfIntersecting(const std::vector<cv::Point2d>& poly) {
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1)
                continue;
            if (segmentsCross(poly[i], poly[(i + 1) % n], poly[j], poly[(j + 1) % n]))
                return true;
        }
    }
    return false;
}

// Clips a polygon to an axis-aligned rectangle edge by edge; any polygon, convex or not,
// keeps its area inside the rectangle.
std::vector<cv::Point2d> clipToRect(std::vector<cv::Point2d> poly, double right, double bottom) {
    auto clipEdge = [&poly](auto inside, auto intersect) {
        std::vector<cv::Point2d> out;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const cv::Point2d& cur = poly[i];
            const cv::Point2d& prev = poly[(i + poly.size() - 1) % poly.size()];
            if (inside(cur)) {
                if (!inside(prev))
                    out.push_back(intersect(prev, cur));
                out.push_back(cur);
            } else if (inside(prev)) {
                out.push_back(intersect(prev, cur));
            }
        }
        poly = std::move(out);
    };
    auto atX = [](double x) {
        return [x](const cv::Point2d& a, const cv::Point2d& b) {
            const double t = (x - a.x) / (b.x - a.x);
            return cv::Point2d(x, a.y + t * (b.y - a.y));
        };
    };
    auto atY = [](double y) {
        return [y](const cv::Point2d& a, const cv::Point2d& b) {
            const double t = (y - a.y) / (b.y - a.y);
            return cv::Point2d(a.x + t * (b.x - a.x), y);
        };
    };
    clipEdge([](const cv::Point2d& p) { return p.x >= 0.0; }, atX(0.0));
    clipEdge([right](const cv::Point2d& p) { return p.x <= right; }, atX(right));
    clipEdge([](const cv::Point2d& p) { return p.y >= 0.0; }, atY(0.0));
    clipEdge([bottom](const cv::Point2d& p) { return p.y <= bottom; }, atY(bottom));
    return poly;
}

double shoelace(const std::vector<cv::Point2d>& poly) {
    double twice = 0.0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const cv::Point2d& a = poly[i];
        const cv::Point2d& b = poly[(i + 1) % poly.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return 0.5 * twice;
}

// The clicked points without non-finite values, repeats and the closing repetition.
std::vector<cv::Point2d> distinctPoints(const std::vector<cv::Point2d>& outline) {
    std::vector<cv::Point2d> points;
    for (const auto& p : outline) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            continue;
        if (points.empty() || points.back() != p)
            points.push_back(p);
    }
    while (points.size() > 1 && points.front() == points.back())
        points.pop_back();
    return points;
}

// The network's wounds, each edge placed again within the blend of wound and skin: the
// network sees the photo at the canvas's resolution, a few photo pixels to one of its own.
cv::Mat findWounds(const cv::Mat& bgr, const WoundModel& model) {
    if (std::min(bgr.cols, bgr.rows) < kSmallestPhotoSide)
        return cv::Mat::zeros(bgr.size(), CV_8U);
    return woundsFromProbabilities(bgr, model.probabilities(bgr));
}

cv::Mat segmentBgr(const cv::Mat& bgr, Category category, const WoundModel& model) {
    if (category == Category::Wound)
        return findWounds(bgr, model);
    // GrabCut seeds its colour models from OpenCV's thread-wide generator; a fixed seed
    // makes the same photo give the same outline every time, and the caller's generator
    // is handed back untouched.
    struct SeedGuard {
        cv::RNG saved = cv::theRNG();
        SeedGuard() { cv::theRNG() = cv::RNG(0x5eed); }
        ~SeedGuard() { cv::theRNG() = saved; }
    } guard;
    return findSkinLesions(bgr);
}

Measurement measureBgr(const cv::Mat& bgr, double pixelsPer5cm, Category category,
                       const WoundModel& model) {
    const double cmPerPixel = 5.0 / pixelsPer5cm;
    const double cm2PerPixel = cmPerPixel * cmPerPixel;
    const cv::Mat mask = segmentBgr(bgr, category, model);
    const cv::Mat slough = category == Category::Wound ? sloughMask(bgr) : cv::Mat();

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<Wound> wounds;
    for (int i = 1; i < n; ++i) {
        const int pixels = stats.at<int>(i, cv::CC_STAT_AREA);
        if (pixels * cm2PerPixel < kMinAreaCm2)
            continue;
        const cv::Rect bounds = componentBox(stats, i);
        const cv::Mat region = labels(bounds) == i;
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(region, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, bounds.tl());
        if (contours.empty())
            continue;
        const auto outer =
            std::max_element(contours.begin(), contours.end(),
                             [](const auto& a, const auto& b) { return a.size() < b.size(); });

        Wound w;
        w.contour = *outer;
        w.box = cv::minAreaRect(w.contour);
        // The contour runs through pixel centres; the region reaches half a pixel further
        // on each side.
        w.box.size.width += 1.0f;
        w.box.size.height += 1.0f;
        w.lengthCm = std::max(w.box.size.width, w.box.size.height) * cmPerPixel;
        w.widthCm = std::min(w.box.size.width, w.box.size.height) * cmPerPixel;
        w.areaCm2 = pixels * cm2PerPixel;
        const cv::Moments m = cv::moments(region, true);
        w.centroid = cv::Point2d(bounds.x + m.m10 / m.m00, bounds.y + m.m01 / m.m00);
        if (!slough.empty())
            w.sloughPercent = 100.0 * cv::countNonZero(slough(bounds) & region) / pixels;
        wounds.push_back(std::move(w));
    }
    // Largest first: the wound a clinician tracks over time is nearly always the largest,
    // and it keeps number 1 when small satellites come and go between photos.
    std::stable_sort(wounds.begin(), wounds.end(),
                     [](const Wound& a, const Wound& b) { return a.areaCm2 > b.areaCm2; });
    for (std::size_t i = 0; i < wounds.size(); ++i)
        wounds[i].number = static_cast<int>(i) + 1;

    Measurement result;
    result.annotated = annotate(bgr, wounds);
    result.wounds = std::move(wounds);
    return result;
}

Measurement measureOutlineBgr(const cv::Mat& bgr, double pixelsPer5cm, Category category,
                              const std::vector<cv::Point2d>& outline) {
    Measurement result;
    result.annotated = bgr.clone();
    const std::vector<cv::Point2d> points = distinctPoints(outline);
    if (points.size() < 3)
        return result;
    const std::vector<cv::Point2d> clipped = clipToRect(points, bgr.cols - 1.0, bgr.rows - 1.0);
    if (clipped.size() < 3 || std::abs(shoelace(clipped)) < 1e-9)
        return result;

    std::vector<cv::Point> contour;
    for (const auto& p : clipped)
        contour.emplace_back(cvRound(p.x), cvRound(p.y));
    // Sub-pixel vertices (4 fractional bits) so the filled region follows the clicks.
    std::vector<cv::Point> fine;
    for (const auto& p : clipped)
        fine.emplace_back(cvRound(p.x * 16.0), cvRound(p.y * 16.0));
    cv::Mat region = cv::Mat::zeros(bgr.size(), CV_8U);
    cv::fillPoly(region, std::vector<std::vector<cv::Point>>{fine}, cv::Scalar(255), cv::LINE_8, 4);

    const double cmPerPixel = 5.0 / pixelsPer5cm;
    Wound w;
    w.number = 1;
    w.contour = contour;
    std::vector<cv::Point2f> corners;
    for (const auto& p : clipped)
        corners.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    w.box = cv::minAreaRect(corners);
    w.lengthCm = std::max(w.box.size.width, w.box.size.height) * cmPerPixel;
    w.widthCm = std::min(w.box.size.width, w.box.size.height) * cmPerPixel;
    if (selfIntersecting(clipped)) {
        // A crossing outline encloses each of its loops; the filled pixels count them all,
        // where the signed polygon area would let loops cancel.
        const cv::Moments m = cv::moments(region, true);
        w.areaCm2 = m.m00 * cmPerPixel * cmPerPixel;
        w.centroid = cv::Point2d(m.m10 / m.m00, m.m01 / m.m00);
    } else {
        const cv::Moments m = cv::moments(corners);
        w.areaCm2 = std::abs(m.m00) * cmPerPixel * cmPerPixel;
        w.centroid = cv::Point2d(m.m10 / m.m00, m.m01 / m.m00);
    }
    w.sloughPercent = sloughShare(bgr, region, category);
    result.wounds.push_back(std::move(w));
    result.annotated = annotate(bgr, result.wounds);
    return result;
}

} // namespace

cv::Mat woundsFromProbabilities(const cv::Mat& bgr, const cv::Mat& probabilities,
                                const WoundSteps& steps) {
    const WoundRegionRule everyRegion{kWoundRegions.probability, 0.0f, 0.0};
    cv::Mat wounds = woundMask(probabilities, steps.regionRule ? kWoundRegions : everyRegion);
    if (cv::countNonZero(wounds) == 0)
        return wounds;
    if (steps.edges) {
        const double photoPerCanvas =
            static_cast<double>(std::max(bgr.cols, bgr.rows)) / kNetworkSide;
        const int band = static_cast<int>(std::ceil(kEdgeBandCanvasPixels * photoPerCanvas));
        wounds = settleEdges(bgr, wounds, band, Category::Wound);
    }
    return wounds;
}

cv::Mat segment(const cv::Mat& bgr, Category category, const WoundModel& model) {
    const cv::Mat image = asBgr8(bgr);
    if (image.empty())
        return cv::Mat();
    try {
        return segmentBgr(image, category, model);
    } catch (const cv::Exception&) {
        // A photo that defeats the analysis yields no wound rather than no answer.
        return cv::Mat::zeros(image.size(), CV_8U);
    }
}

Measurement measure(const cv::Mat& bgr, double pixelsPer5cm, Category category,
                    const WoundModel& model) {
    const cv::Mat image = asBgr8(bgr);
    Measurement result;
    result.annotated = image.clone();
    if (image.empty() || !usableScale(pixelsPer5cm))
        return result;
    try {
        return measureBgr(image, pixelsPer5cm, category, model);
    } catch (const cv::Exception&) {
        return result;
    }
}

Measurement measureOutline(const cv::Mat& bgr, double pixelsPer5cm, Category category,
                           const std::vector<cv::Point2d>& outline) {
    const cv::Mat image = asBgr8(bgr);
    Measurement result;
    result.annotated = image.clone();
    if (image.empty() || !usableScale(pixelsPer5cm))
        return result;
    try {
        return measureOutlineBgr(image, pixelsPer5cm, category, outline);
    } catch (const cv::Exception&) {
        return result;
    }
}

void setUpMeasuringProcess() {
    cv::setNumThreads(1);
    // Blocks up to this size stay in the heap when freed; the largest a measurement of a
    // display image works with is a few megabytes. Kept free memory is bounded too.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // glibc gives threads heap arenas of their own, up to eight per core, and each keeps
    // its own free memory; measurements make few, large allocations, so two arenas shared
    // by all threads hardly keep them waiting.
    mallopt(M_ARENA_MAX, 2);
}

} // namespace vardeen::measure
