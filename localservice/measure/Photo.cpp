/*
 * Pixel-level helpers that bring a photo into one layout, measure it and clean up its masks.
 * asBgr8 yields the three-byte pixels that hasColour and withoutDither read directly, and toLab
 * turns such an image into the float planes that distance, sample and maskedMedian work on.
 * distance gives a contrast map against a reference Lab of the same size, which callers threshold
 * into 0/255 masks. The remaining helpers box, ring, select and fill regions of those masks.
 * Nothing is kept between calls, so order matters only through the formats passed along.
 */
#include "localservice/measure/Photo.h"

#include "localservice/measure/Thresholds.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace vardeen::measure {

// An 8-bit image that already has three channels comes back sharing its pixels with the input, so
// writing to the result would change the caller's image too.
cv::Mat asBgr8(const cv::Mat& image) {
    if (image.empty())
        return {};
    cv::Mat eight;
    if (image.depth() == CV_8U) {
        eight = image;
    } else {
        // Deeper samples are scaled into 0..255 by their nominal range.
        double scale = 1.0;
        // 65535 / 257 is exactly 255, so full white stays full white. Float samples are taken to
        // run from 0 to 1, and convertTo saturates whatever falls outside.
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
    // Two channels become three by repeating the first plane; with five or more, only the first
    // three are kept.
    default: {
        std::vector<cv::Mat> planes;
        cv::split(eight, planes);
        planes.resize(3, planes.front());
        cv::merge(planes, bgr);
    }
    }
    return bgr;
}

bool hasColour(const cv::Mat& bgr) {
    std::size_t coloured = 0;
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* p = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            const auto [lo, hi] = std::minmax({p[x][0], p[x][1], p[x][2]});
            coloured += hi - lo > kGreyTolerance;
        }
    }
    return static_cast<double>(coloured) >= kMinColouredShare * static_cast<double>(bgr.total());
}

cv::Mat withoutDither(const cv::Mat& bgr) {
    std::unordered_set<std::uint32_t> colours;
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* p = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            // The three bytes are packed into one integer, so equal keys mean equal colours.
            colours.insert(std::uint32_t(p[x][0]) | std::uint32_t(p[x][1]) << 8 |
                           std::uint32_t(p[x][2]) << 16);
            // An ordinary photo passes the palette limit early and leaves here unblurred, sharing
            // its pixels with the input; only an image with few colours is scanned to the end.
            if (colours.size() > static_cast<std::size_t>(kPaletteColours))
                return bgr;
        }
    }
    cv::Mat smooth;
    cv::GaussianBlur(bgr, smooth, cv::Size(), kDitherSigma);
    return smooth;
}

double edgeShare(const std::vector<cv::Point>& contour, const cv::Size& photo) {
    // One mark per edge position, top, bottom, left and right side after one another
    // (a corner lies on two sides), as a contour passes thin parts twice.
    const int w = photo.width;
    const int h = photo.height;
    // For a photo 4 wide and 3 high there are 14 marks: top 0-3, bottom 4-7, left 8-10, right
    // 11-13. The corner (0, 0) sets marks 0 and 8. Points must lie inside the photo, since they
    // index this array unchecked.
    std::vector<uchar> touched(2 * static_cast<std::size_t>(w + h), 0);
    for (const cv::Point& p : contour) {
        if (p.y == 0)
            touched[p.x] = 1;
        if (p.y == h - 1)
            touched[w + p.x] = 1;
        if (p.x == 0)
            touched[2 * w + p.y] = 1;
        if (p.x == w - 1)
            touched[2 * w + h + p.y] = 1;
    }
    return static_cast<double>(std::count(touched.begin(), touched.end(), 1)) / touched.size();
}

Lab toLab(const cv::Mat& bgr) {
    cv::Mat f;
    // OpenCV's float Lab conversion expects channels in 0..1 and then gives L in 0..100; on 8-bit
    // input it would rescale L and shift a and b.
    bgr.convertTo(f, CV_32F, 1.0 / 255.0);
    cv::Mat lab;
    cv::cvtColor(f, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> p;
    cv::split(lab, p);
    return {p[0], p[1], p[2]};
}

cv::Mat ellipse(int size) {
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
}

// Reorders the caller's values. With an even count it returns the upper of the two middle ones: 4,
// 1, 3, 2 gives 3.
float median(std::vector<float>& values) {
    if (values.empty())
        return 0.0f;
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

std::vector<float> sample(const cv::Mat& plane, const cv::Mat& mask, std::size_t limit) {
    std::vector<float> values;
    const int count = cv::countNonZero(mask);
    if (count == 0)
        return values;
    // The division rounds down, so the sample can exceed `limit` but stays below twice it: 50000
    // set pixels at a limit of 20000 give step 2 and 25000 values.
    const int step = std::max(1, static_cast<int>(count / limit));
    int seen = 0;
    for (int y = 0; y < plane.rows; ++y) {
        const auto* m = mask.ptr<uchar>(y);
        const auto* p = plane.ptr<float>(y);
        for (int x = 0; x < plane.cols; ++x) {
            // Counting set pixels rather than columns spreads the sample evenly over the region,
            // whatever its shape.
            if (m[x] && seen++ % step == 0)
                values.push_back(p[x]);
        }
    }
    return values;
}

float maskedMedian(const cv::Mat& plane, const cv::Mat& mask) {
    auto values = sample(plane, mask);
    return median(values);
}

cv::Mat distance(const Lab& lab, const Lab& ref, Category category) {
    // One pass over the pixels: the same sums as whole-plane arithmetic, without the
    // dozen full-size temporaries it allocates on every call.
    cv::Mat d(lab.l.size(), CV_32F);
    const bool wound = category == Category::Wound;
    for (int y = 0; y < d.rows; ++y) {
        const float* l = lab.l.ptr<float>(y);
        const float* a = lab.a.ptr<float>(y);
        const float* b = lab.b.ptr<float>(y);
        const float* rl = ref.l.ptr<float>(y);
        const float* ra = ref.a.ptr<float>(y);
        const float* rb = ref.b.ptr<float>(y);
        float* out = d.ptr<float>(y);
        for (int x = 0; x < d.cols; ++x) {
            const float dl = l[x] - rl[x];
            const float da = a[x] - ra[x];
            const float db = b[x] - rb[x];
            const float darker = std::min(dl, 0.0f);
            const float chroma = da * da + db * db;
            if (wound) {
                const float lighter = std::max(dl, 0.0f);
                // With da 6 and db 8, chroma is 100. A pixel 10 lighter than the reference scores
                // sqrt(6 + 100), about 10.3, here, but sqrt(0.36 * 100 * 0.25) = 3 in the skin
                // branch.
                out[x] = std::sqrt(0.36f * darker * darker + 0.06f * lighter * lighter + chroma);
            } else {
                // Colour shifts count fully only where the skin also darkens (a brown
                // lesion), not on a merely pinker or paler patch.
                const float darkening = dl < 0.0f ? 1.0f : 0.25f;
                out[x] = std::sqrt(darker * darker + 0.36f * chroma * darkening);
            }
        }
    }
    return d;
}

cv::Rect componentBox(const cv::Mat& stats, int label) {
    return {stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT)};
}

cv::Rect widened(const cv::Rect& box, int margin, const cv::Size& size) {
    const cv::Rect grown(box.x - margin, box.y - margin, box.width + 2 * margin,
                         box.height + 2 * margin);
    // Clipping can move the corner and shrink the box: (2, 2, 10, 10) with margin 5 becomes (0, 0,
    // 17, 17) in a large image. Crops meant to line up must all use the returned box.
    return grown & cv::Rect(cv::Point(0, 0), size);
}

cv::Mat ringAround(const cv::Mat& region, int reach, const cv::Mat& taken) {
    cv::Mat ring;
    cv::dilate(region, ring,
               cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
    // Dilation keeps the region itself, so `taken` has to include it if only the surroundings are
    // wanted.
    return ring & ~taken;
}

// Label 0, the background, is looked up as well, so `keep` needs an entry for it, normally 0.
cv::Mat keptRegions(const cv::Mat& labels, const std::vector<uchar>& keep) {
    cv::Mat out(labels.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        auto* o = out.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            o[x] = keep[static_cast<std::size_t>(l[x])] ? 255 : 0;
    }
    return out;
}

cv::Mat fillHoles(const cv::Mat& mask) {
    cv::Mat padded;
    // The one-pixel border joins all background that reaches the photo's edge, so a single fill
    // from the corner finds it even where the mask cuts the photo in two. A bay open to the edge
    // therefore stays unfilled.
    cv::copyMakeBorder(mask, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat outside = padded.clone();
    // The fill spreads through four neighbours by default, so it cannot slip through a rim whose
    // pixels touch only diagonally.
    cv::floodFill(outside, cv::Point(0, 0), cv::Scalar(255));
    cv::Mat holes;
    cv::bitwise_not(outside, holes);
    cv::Mat filled = padded | holes;
    return filled(cv::Rect(1, 1, mask.cols, mask.rows)).clone();
}

} // namespace vardeen::measure
