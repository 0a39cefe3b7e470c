/*
 * Draws wounds onto a copy of the display image and, in the other direction, recovers outlines
 * from an image that already has them drawn. drawResult passes one canvas through drawWound wound
 * by wound, so later wounds lie over earlier ones. outlinesFromResult isolates the green strokes
 * by colour, fills what they enclose and assigns the regions to centroids. Both directions take
 * the line thickness from strokeOf, so changing it also changes how gaps are bridged and how far
 * the filled regions are shrunk.
 */
#include "workspace/ResultDrawing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vardeen {
namespace {

// The service's colours, which it gives in blue-green-red, here in red-green-blue.
const cv::Scalar kOutlineColour(0, 255, 0);
const cv::Scalar kLengthColour(0, 255, 255);
const cv::Scalar kWidthColour(255, 255, 0);
// Sub-pixel vertices: 4 fractional bits.
constexpr int kShift = 4;
constexpr double kOne = 1 << kShift;

// One pixel of thickness per 500 pixels of the longer side, and at least one: a side of 1600 gives
// 3.
int strokeOf(const cv::Mat& canvas) {
    return std::max(1, cvRound(std::max(canvas.cols, canvas.rows) / 500.0));
}

// Fixed-point coordinates for kShift: 10.5 becomes 168, which the drawing call divides by 16
// again. A call given these points without kShift would draw them sixteen times too far out.
cv::Point fine(const cv::Point2d& p) {
    return {cvRound(p.x * kOne), cvRound(p.y * kOne)};
}

void drawWound(cv::Mat& canvas, const DrawnWound& wound) {
    const int longSide = std::max(canvas.cols, canvas.rows);
    const int thickness = strokeOf(canvas);
    // With fewer than three points there is no outline or box to draw, but the number below is
    // still drawn.
    if (wound.outline.size() >= 3) {
        std::vector<cv::Point> outline;
        std::vector<cv::Point2f> corners;
        for (const auto& [x, y] : wound.outline) {
            outline.push_back(fine({x, y}));
            corners.emplace_back(static_cast<float>(x), static_cast<float>(y));
        }
        cv::polylines(canvas, std::vector<std::vector<cv::Point>>{outline}, true, kOutlineColour,
                      thickness, cv::LINE_AA, kShift);
        // Length along the box's long side, width across it, both through its centre.
        const cv::RotatedRect box = cv::minAreaRect(corners);
        // The box's angle belongs to its width side, which may be the shorter one. A box 40 wide
        // and 90 high at angle 0 has (0, 1) as its long axis, and the length line runs 45 pixels
        // to either side of the centre.
        const bool wide = box.size.width >= box.size.height;
        const double angle = box.angle * CV_PI / 180.0;
        const cv::Point2d alongWidth(std::cos(angle), std::sin(angle));
        const cv::Point2d alongHeight(-std::sin(angle), std::cos(angle));
        const cv::Point2d longAxis = wide ? alongWidth : alongHeight;
        const cv::Point2d shortAxis = wide ? alongHeight : alongWidth;
        const double halfLong = 0.5 * std::max(box.size.width, box.size.height);
        const double halfShort = 0.5 * std::min(box.size.width, box.size.height);
        const cv::Point2d c = box.center;
        cv::line(canvas, fine(c - longAxis * halfLong), fine(c + longAxis * halfLong),
                 kLengthColour, thickness, cv::LINE_AA, kShift);
        cv::line(canvas, fine(c - shortAxis * halfShort), fine(c + shortAxis * halfShort),
                 kWidthColour, thickness, cv::LINE_AA, kShift);
    }
    if (!wound.centroid) {
        return;
    }
    const std::string& label = wound.number;
    const double fontScale = std::max(0.5, longSide / 900.0);
    int baseline = 0;
    const cv::Size text =
        cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness + 1, &baseline);
    // putText places the text by its bottom-left corner, so a label 20 wide and 14 high centred on
    // (100, 50) starts at (90, 57).
    const cv::Point at(cvRound(wound.centroid->first) - text.width / 2,
                       cvRound(wound.centroid->second) + text.height / 2);
    // Black goes first and two pixels thicker, so the white text drawn over it at the same origin
    // keeps a dark rim.
    cv::putText(canvas, label, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(0, 0, 0),
                thickness + 3, cv::LINE_AA);
    cv::putText(canvas, label, at, cv::FONT_HERSHEY_SIMPLEX, fontScale, cv::Scalar(255, 255, 255),
                thickness + 1, cv::LINE_AA);
}

// Pixels drawn in the outline's green: a stroke's core is the pure colour, its
// anti-aliased rim a blend with the photo that this leaves out.
cv::Mat greenOf(const cv::Mat& rgb) {
    cv::Mat green;
    cv::inRange(rgb, cv::Scalar(0, 200, 0), cv::Scalar(90, 255, 90), green);
    return green;
}

} // namespace

cv::Mat drawResult(const cv::Mat& rgbBase, const std::vector<DrawnWound>& wounds) {
    cv::Mat canvas;
    // Either branch gives the canvas its own pixels. Alpha is dropped because the drawing colours
    // have a zero fourth component, which would make the strokes transparent on a four-channel
    // canvas.
    if (rgbBase.channels() == 4) {
        cv::cvtColor(rgbBase, canvas, cv::COLOR_RGBA2RGB);
    } else {
        canvas = rgbBase.clone();
    }
    for (const DrawnWound& wound : wounds) {
        drawWound(canvas, wound);
    }
    return canvas;
}

std::vector<WoundOutline> outlinesFromResult(const cv::Mat& rgbResult, const cv::Mat& rgbBase,
                                             const std::vector<PolygonPoint>& centroids) {
    std::vector<WoundOutline> outlines(centroids.size());
    // The masks are combined pixel by pixel, so the sizes must match; otherwise every centroid
    // still gets its entry, an empty outline.
    if (rgbResult.empty() || rgbResult.size() != rgbBase.size() || rgbResult.channels() < 3 ||
        rgbBase.channels() < 3) {
        return outlines;
    }
    // Alpha has to go before greenOf, whose bounds are zero in the fourth place: an opaque pixel
    // would never match. A three-channel image is passed on without copying its pixels, which are
    // only read.
    const auto threeChannels = [](const cv::Mat& rgb) {
        cv::Mat out;
        if (rgb.channels() == 4) {
            cv::cvtColor(rgb, out, cv::COLOR_RGBA2RGB);
        } else {
            out = rgb;
        }
        return out;
    };
    const cv::Mat result = threeChannels(rgbResult);
    cv::Mat strokes = greenOf(result) & ~greenOf(threeChannels(rgbBase));
    // The length and width lines cross the outline where they end; closing bridges them.
    const int thickness = strokeOf(result);
    // The kernel side is always odd, so it has a centre pixel; a thickness of 2 gives 7 by 7,
    // wider than the gap such a line cuts.
    const cv::Mat bridge = cv::getStructuringElement(
        cv::MORPH_ELLIPSE, cv::Size(2 * thickness + 3, 2 * thickness + 3));
    cv::morphologyEx(strokes, strokes, cv::MORPH_CLOSE, bridge);

    // Every region a stroke encloses, with the stroke: what the border's flood leaves.
    cv::Mat outside = strokes.clone();
    // The one-pixel black frame makes (0, 0) background and connects all areas along the border,
    // so one flood reaches them even where a stroke touches the image edge.
    cv::copyMakeBorder(outside, outside, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(255));
    // The rectangle takes the frame off again. Inverting leaves only the pixels the flood did not
    // reach and clears the strokes, which were already 255, so they are added back.
    cv::Mat filled = ~outside(cv::Rect(1, 1, strokes.cols, strokes.rows)) | strokes;
    // The outline runs along the middle of the stroke.
    cv::erode(filled, filled,
              cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(thickness + 1, thickness + 1)));

    std::vector<std::vector<cv::Point>> regions;
    cv::findContours(filled, regions, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // A region goes to at most one wound, in the order of the centroids.
    std::vector<bool> taken(regions.size(), false);
    for (std::size_t w = 0; w < centroids.size(); ++w) {
        const cv::Point2f at(static_cast<float>(centroids[w].first),
                             static_cast<float>(centroids[w].second));
        double best = -std::numeric_limits<double>::infinity();
        std::size_t chosen = regions.size();
        for (std::size_t r = 0; r < regions.size(); ++r) {
            // Signed distance: positive inside, so a region holding the centroid wins.
            const double distance = cv::pointPolygonTest(regions[r], at, true);
            // Signed distances of -12 and 5 choose the second region, the one that holds the
            // centroid.
            if (!taken[r] && distance > best) {
                best = distance;
                chosen = r;
            }
        }
        // `chosen` is still the region count when no region was free, and testing that first keeps
        // the index in range.
        if (chosen == regions.size() || regions[chosen].size() < 3) {
            continue;
        }
        taken[chosen] = true;
        for (const cv::Point& p : regions[chosen]) {
            outlines[w].emplace_back(p.x, p.y);
        }
    }
    return outlines;
}

} // namespace vardeen
