#include "localservice/measure/Outline.h"

#include "localservice/measure/Photo.h"
#include "localservice/measure/WoundModel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>
#include <optional>

namespace vardeen::measure {
namespace {

// The outline is traced on the region enlarged this many times, so that it runs a
// fraction of a pixel inside the region's edge rather than through its outer pixels'
// centres, half a pixel in: on a small wound that half pixel is several percent of
// its area.
constexpr int kTraceScale = 4;

// The region of probabilities at or above the click's level that holds the click,
// 0/255; empty when the network sees no wound at all under it.
cv::Mat clickedRegion(const cv::Mat& probabilities, const cv::Point& click,
                      const OutlineRule& rule) {
    const float under = probabilities.at<float>(click);
    if (under < rule.floor) {
        return cv::Mat();
    }
    const float level = std::max(rule.floor, std::min(rule.probability, rule.clickShare * under));
    cv::Mat mask = probabilities >= level;
    cv::floodFill(mask, click, cv::Scalar(128), nullptr, cv::Scalar(), cv::Scalar(), 8);
    return mask == 128;
}

// The square the magnified pass looks at: around `around`, inside the photo; nothing
// when it would take in so much of the photo that it magnifies too little.
std::optional<cv::Rect> windowAround(const cv::Rect& around, const cv::Size& photo,
                                     const OutlineRule& rule) {
    const int longSide = std::max(photo.width, photo.height);
    const int side = std::max(cvRound(std::max(around.width, around.height) * rule.windowGrowth),
                              cvRound(rule.minWindowShare * longSide));
    if (side > rule.maxWindowShare * longSide) {
        return std::nullopt;
    }
    const cv::Point centre(around.x + around.width / 2, around.y + around.height / 2);
    const auto start = [side](int middle, int length) {
        return std::clamp(middle - side / 2, 0, std::max(0, length - side));
    };
    return cv::Rect(start(centre.x, photo.width), start(centre.y, photo.height),
                    std::min(side, photo.width), std::min(side, photo.height));
}

// Takes out of the region every pixel nearer to a click off the wound than to any click
// on it: a click off the wound cuts its side of the region away.
void cutAway(cv::Mat& region, const std::vector<cv::Point>& wound,
             const std::vector<cv::Point>& notWound) {
    if (notWound.empty()) {
        return;
    }
    const cv::Rect box = cv::boundingRect(region);
    const auto nearest = [](const std::vector<cv::Point>& points, int x, int y) {
        long long best = std::numeric_limits<long long>::max();
        for (const cv::Point& p : points) {
            const long long dx = x - p.x;
            const long long dy = y - p.y;
            best = std::min(best, dx * dx + dy * dy);
        }
        return best;
    };
    for (int y = box.y; y < box.y + box.height; ++y) {
        auto* row = region.ptr<uchar>(y);
        for (int x = box.x; x < box.x + box.width; ++x) {
            if (row[x] && nearest(notWound, x, y) <= nearest(wound, x, y)) {
                row[x] = 0;
            }
        }
    }
}

// The region joined into one where clicks on the wound fell into separate parts of it:
// the user says they are one wound, so what lies between them belongs to it.
cv::Mat joined(const cv::Mat& region) {
    std::vector<std::vector<cv::Point>> parts;
    cv::findContours(region, parts, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    if (parts.size() < 2) {
        return region;
    }
    std::vector<cv::Point> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    std::vector<cv::Point> hull;
    cv::convexHull(all, hull);
    cv::Mat out = region.clone();
    cv::fillConvexPoly(out, hull, cv::Scalar(255));
    return out;
}

// The largest 8-connected part of the region that holds a click on the wound.
cv::Mat largestClicked(const cv::Mat& region, const std::vector<cv::Point>& wound) {
    cv::Mat labels, stats, centroids;
    cv::connectedComponentsWithStats(region, labels, stats, centroids, 8, CV_32S);
    int best = 0;
    for (const cv::Point& p : wound) {
        const int label = labels.at<int>(p);
        if (label > 0 && (best == 0 || stats.at<int>(label, cv::CC_STAT_AREA) >
                                           stats.at<int>(best, cv::CC_STAT_AREA))) {
            best = label;
        }
    }
    if (best == 0) {
        return cv::Mat();
    }
    return labels == best;
}

std::vector<cv::Point2d> traced(const cv::Mat& region, const OutlineRule& rule) {
    const cv::Rect box = widened(cv::boundingRect(region), 1, region.size());
    cv::Mat large;
    cv::resize(region(box), large, cv::Size(), kTraceScale, kTraceScale, cv::INTER_NEAREST);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(large, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    if (contours.empty()) {
        return {};
    }
    const auto outer =
        std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
            return cv::contourArea(a) < cv::contourArea(b);
        });
    std::vector<cv::Point> simple;
    cv::approxPolyDP(*outer, simple, rule.simplify * kTraceScale, true);
    if (simple.size() < 3) {
        return {};
    }
    std::vector<cv::Point2d> outline;
    outline.reserve(simple.size());
    for (const cv::Point& p : simple) {
        // The centre of an enlarged pixel, in pixels of the photo.
        outline.emplace_back(box.x + (p.x + 0.5) / kTraceScale - 0.5,
                             box.y + (p.y + 0.5) / kTraceScale - 0.5);
    }
    return outline;
}

// Most wounds a user clicks lie well inside the smallest window around the clicks: the
// magnified pass over that window alone then finds each clicked region, and the pass over
// the whole photo, as costly as the window's, is spared. The probabilities over the photo
// (0 outside the window); empty when a click finds no region there or a region reaches an
// edge of the window that is not the photo's, so that the whole photo must be looked at.
cv::Mat windowFirst(const cv::Mat& bgr, const std::vector<cv::Point>& wound,
                    const WoundModel& model, const OutlineRule& rule) {
    const auto window = windowAround(cv::boundingRect(wound), bgr.size(), rule);
    if (!window) {
        return cv::Mat();
    }
    cv::Mat probabilities = cv::Mat::zeros(bgr.size(), CV_32F);
    model.probabilities(bgr(*window)).copyTo(probabilities(*window));
    const cv::Rect inner(window->x + (window->x > 0), window->y + (window->y > 0),
                         window->width - (window->x > 0) - (window->br().x < bgr.cols),
                         window->height - (window->y > 0) - (window->br().y < bgr.rows));
    for (const cv::Point& click : wound) {
        const cv::Mat region = clickedRegion(probabilities, click, rule);
        if (region.empty() || (cv::boundingRect(region) & inner) != cv::boundingRect(region)) {
            return cv::Mat();
        }
    }
    return probabilities;
}

} // namespace

std::vector<cv::Point2d> proposeOutline(const cv::Mat& bgr, const std::vector<Click>& clicks,
                                        const WoundModel& model, const OutlineRule& rule) {
    const cv::Rect photo(0, 0, bgr.cols, bgr.rows);
    std::vector<cv::Point> wound;
    std::vector<cv::Point> notWound;
    for (const Click& click : clicks) {
        if (!photo.contains(click.point)) {
            return {};
        }
        (click.wound ? wound : notWound).push_back(click.point);
    }
    if (wound.empty() || std::min(bgr.cols, bgr.rows) < kSmallestPhotoSide) {
        return {};
    }

    cv::Mat probabilities = windowFirst(bgr, wound, model, rule);
    if (probabilities.empty()) {
        probabilities = model.probabilities(bgr);
        // The whole photo's region under the clicks places the magnified window.
        cv::Rect around = cv::boundingRect(wound);
        for (const cv::Point& click : wound) {
            const cv::Mat region = clickedRegion(probabilities, click, rule);
            if (!region.empty()) {
                around |= cv::boundingRect(region);
            }
        }
        if (const auto window = windowAround(around, bgr.size(), rule)) {
            const cv::Mat magnified = model.probabilities(bgr(*window));
            cv::Mat part = probabilities(*window);
            cv::addWeighted(magnified, rule.windowWeight, part, 1.0 - rule.windowWeight, 0.0, part);
        }
    }

    cv::Mat region = cv::Mat::zeros(bgr.size(), CV_8U);
    for (const cv::Point& click : wound) {
        const cv::Mat clicked = clickedRegion(probabilities, click, rule);
        if (clicked.empty()) {
            return {};
        }
        region |= clicked;
    }
    region = joined(region);
    cutAway(region, wound, notWound);
    region = largestClicked(fillHoles(region), wound);
    if (region.empty()) {
        return {};
    }
    return traced(region, rule);
}

} // namespace vardeen::measure
