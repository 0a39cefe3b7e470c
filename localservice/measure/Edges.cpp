/*
 * Moves the edges of already found regions to where the colour changes from region to skin.
 * refineEdges starts from a mask on a smaller copy and a skin colour per pixel, settleEdges from a
 * full-size mask and one skin colour per region. Both handle regions one at a time and leave the
 * decision to placeEdge, which adds its result to the shared output mask.
 */
#include "localservice/measure/Edges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vardeen::measure {
namespace {

// The edge of region `m` (0/255, in a box of the photo) placed within the band of `k`
// pixels on either side of it, by `d`, how far each pixel stands out from the skin. Adds
// the result to `target`, the same box of the output mask.
void placeEdge(const cv::Mat& d, const cv::Mat& m, int k, cv::Mat target) {
    cv::Mat in1, in2, out1, out2;
    cv::erode(m, in1, ellipse(2 * k + 1));
    cv::erode(m, in2, ellipse(4 * k + 1));
    cv::dilate(m, out1, ellipse(2 * k + 1));
    cv::dilate(m, out2, ellipse(4 * k + 1));
    cv::Mat innerRing = in1 & ~in2;
    // A region too thin to reach past the band has no inner ring, so the whole of it is sampled.
    if (cv::countNonZero(innerRing) == 0)
        innerRing = m;
    const cv::Mat outerRing = out2 & ~out1;
    if (cv::countNonZero(innerRing) == 0 || cv::countNonZero(outerRing) == 0) {
        target |= m;
        return;
    }
    const float inside = maskedMedian(d, innerRing);
    const float outside = maskedMedian(d, outerRing);
    // A region that stands out no more than its surroundings offers no halfway level, so its edge
    // stays as found.
    if (inside <= outside) {
        target |= m;
        return;
    }
    const float mid = 0.5f * (inside + outside);
    const cv::Mat band = out1 & ~in1;
    // Only the band is decided by colour; the core inside it is taken whole. Medians of 30 and 10
    // put the level at 20, so a band pixel of 21 joins.
    cv::Mat refined = in1 | (band & (d > mid));
    refined = fillHoles(refined);
    cv::morphologyEx(refined, refined, cv::MORPH_OPEN, ellipse(3));
    // Boxes of neighbouring regions can overlap, so the result is merged; plain assignment would
    // erase a neighbour.
    target |= refined;
}

} // namespace

cv::Mat refineEdges(const cv::Mat& fullBgr, const cv::Mat& smallMask, const Lab& smallRef,
                    double scale, Category category) {
    cv::Mat full = cv::Mat::zeros(fullBgr.size(), CV_8U);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(smallMask, labels, stats, centroids, 8, CV_32S);
    // One and a half pixels of the small copy, in photo pixels: a scale of 0.25 gives 6.
    const int k = std::max(2, static_cast<int>(std::ceil(1.5 / scale)));
    for (int i = 1; i < n; ++i) {
        const cv::Rect smallBox = widened(componentBox(stats, i), 3, smallMask.size());
        cv::Rect box(cvFloor(smallBox.x / scale), cvFloor(smallBox.y / scale),
                     cvCeil(smallBox.width / scale), cvCeil(smallBox.height / scale));
        box &= cv::Rect(0, 0, fullBgr.cols, fullBgr.rows);
        if (box.empty())
            continue;

        cv::Mat piece = (labels(smallBox) == i);
        cv::Mat m;
        cv::resize(piece, m, box.size(), 0, 0, cv::INTER_LINEAR);
        // Interpolation leaves grey values along the edge; the threshold makes the mask 0/255
        // again.
        m = m > 127;

        const Lab lab = toLab(fullBgr(box));
        Lab ref;
        cv::resize(smallRef.l(smallBox), ref.l, box.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(smallRef.a(smallBox), ref.a, box.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(smallRef.b(smallBox), ref.b, box.size(), 0, 0, cv::INTER_LINEAR);
        placeEdge(distance(lab, ref, category), m, k, full(box));
    }
    return full;
}

cv::Mat settleEdges(const cv::Mat& bgr, const cv::Mat& mask, int band, Category category) {
    cv::Mat full = cv::Mat::zeros(bgr.size(), CV_8U);
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    const int k = std::max(2, band);
    for (int i = 1; i < n; ++i) {
        // The margin holds the widest growth placeEdge applies, so its outer ring isn't cut off
        // except at the photo's border.
        const cv::Rect box = widened(componentBox(stats, i), 4 * k + 2, mask.size());
        const cv::Mat m = labels(box) == i;
        const Lab lab = toLab(bgr(box));
        // The skin's colour: what lies just beyond the band, less any other region.
        cv::Mat near, far;
        cv::dilate(m, near, ellipse(2 * k + 1));
        cv::dilate(m, far, ellipse(4 * k + 1));
        const cv::Mat skin = far & ~near & ~mask(box);
        // Without any skin to compare with, the region is kept unchanged.
        if (cv::countNonZero(skin) == 0) {
            full(box) |= m;
            continue;
        }
        const auto fill = [&](const cv::Mat& plane) {
            return cv::Mat(plane.size(), CV_32F, cv::Scalar(maskedMedian(plane, skin)));
        };
        const Lab ref{fill(lab.l), fill(lab.a), fill(lab.b)};
        placeEdge(distance(lab, ref, category), m, k, full(box));
    }
    return full;
}

} // namespace vardeen::measure
