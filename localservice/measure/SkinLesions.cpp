#include "localservice/measure/SkinLesions.h"

#include "localservice/measure/Edges.h"
#include "localservice/measure/Photo.h"
#include "localservice/measure/Thresholds.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vardeen::measure {
namespace {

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

// Skin-coloured pixels by the classic chrominance box, which holds from pale to dark skin
// because it ignores brightness.
cv::Mat skinColour(const cv::Mat& bgr) {
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::Mat skin;
    cv::inRange(ycrcb, cv::Scalar(25, 133, 70), cv::Scalar(255, 178, 130), skin);
    return skin;
}

// Fills the holes of the body that are wound-sized; a large enclosed patch, or one that
// touches the ruler or the photo's edge, is floor seen between the limb and something
// lying across it.
cv::Mat fillBodyHoles(const cv::Mat& body, const cv::Mat& ruler) {
    const cv::Mat holes = fillHoles(body) & ~body;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(holes, labels, stats, centroids, 8, CV_32S);
    const int limit = cv::countNonZero(body) / 4;
    cv::Mat nearRuler;
    cv::dilate(ruler, nearRuler, ellipse(5));
    cv::Mat filled = body.clone();
    for (int i = 1; i < n; ++i) {
        const cv::Rect box = componentBox(stats, i);
        // Only the hole's box is looked at: textured skin has hundreds of tiny holes.
        const cv::Mat hole = labels(box) == i;
        // A hole that reaches the photo's edge is background closed off by a sliver of
        // skin-coloured floor along that edge.
        const bool atEdge =
            box.x <= 1 || box.y <= 1 || box.br().x >= body.cols - 1 || box.br().y >= body.rows - 1;
        if (!atEdge && stats.at<int>(i, cv::CC_STAT_AREA) <= limit &&
            cv::countNonZero(hole & nearRuler(box)) == 0)
            filled(box).setTo(255, hole);
    }
    return filled;
}

// The limb or body part: the large connected regions of skin and red tissue, with their
// wound-sized holes filled so that wounds surrounded by skin count as inside. Strong edges
// split the skin colour mask first, and an erosion breaks the bridges left where an edge
// is faint, so a skin-coloured floor or wooden table touching the limb is not taken as
// part of it.
cv::Mat findBody(const cv::Mat& skin, const Lab& lab, const cv::Mat& ruler) {
    cv::Mat red = (lab.a > 18.0f) & (lab.l > 12.0f);
    cv::Mat tissue = (skin | red) & ~ruler;
    cv::morphologyEx(tissue, tissue, cv::MORPH_OPEN, ellipse(3));

    // Edges in lightness and in both colour axes: a pink limb on a brown floor may differ
    // in hue more than in lightness.
    cv::Mat edges = cv::Mat::zeros(skin.size(), CV_8U);
    const std::pair<const cv::Mat*, double> planes[] = {
        {&lab.l, 2.55}, {&lab.a, 4.0}, {&lab.b, 4.0}};
    for (const auto& [plane, gain] : planes) {
        cv::Mat grey, found;
        plane->convertTo(grey, CV_8U, gain, plane == &lab.l ? 0.0 : 128.0);
        cv::GaussianBlur(grey, grey, cv::Size(), 2.0);
        cv::Canny(grey, found, 20, 45);
        edges |= found;
    }
    cv::dilate(edges, edges, ellipse(3));
    const cv::Mat split = tissue & ~edges;
    cv::Mat pieces = split.clone();
    const int bridge = std::max(5, std::max(lab.l.cols, lab.l.rows) / 80) | 1;
    cv::erode(pieces, pieces, ellipse(bridge));

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(pieces, labels, stats, centroids, 4, CV_32S);
    const double minArea = 0.02 * static_cast<double>(skin.total());
    const cv::Rect centre(skin.cols / 4, skin.rows / 4, skin.cols / 2, skin.rows / 2);
    std::vector<cv::Scalar> colours(static_cast<std::size_t>(n));
    int main = 0;
    double best = 0.0;
    for (int i = 1; i < n; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area < minArea)
            continue;
        const cv::Mat piece = labels == i;
        const cv::Scalar colour(maskedMedian(lab.l, piece), maskedMedian(lab.a, piece),
                                maskedMedian(lab.b, piece));
        colours[static_cast<std::size_t>(i)] = colour;
        // Skin of every tone has a hue angle near 50 degrees in Lab; wood and sand are
        // yellower, which decides between a limb and a floor of similar size. Granulation
        // has skin's hue too but is far more saturated: a large wound filling the middle
        // of a close-up is no limb, even where the light left the skin around it yellow.
        const double hue = std::atan2(colour[2], colour[1]) * 180.0 / CV_PI;
        const double excess = std::max(0.0, std::hypot(colour[1], colour[2]) - kSkinChroma);
        const double likeness =
            std::exp(-std::pow((hue - 52.0) / 14.0, 2.0)) * std::exp(-std::pow(excess / 5.0, 2.0));
        // A clinician centres the limb, while a floor of skin's colour lies all around it:
        // what lies in the middle of the frame counts four times.
        const double central = cv::countNonZero(piece(centre));
        const double weight = (central + 0.25 * area) * likeness;
        if (weight > best) {
            best = weight;
            main = i;
        }
    }
    cv::Mat body = cv::Mat::zeros(skin.size(), CV_8U);
    if (main == 0)
        return body;
    const int mainArea = stats.at<int>(main, cv::CC_STAT_AREA);
    for (int i = 1; i < n; ++i) {
        // Two legs or a foot and a hand are kept; a floor of another colour is not.
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= std::max(minArea, mainArea / 4.0) &&
            cv::norm(colours[static_cast<std::size_t>(i)] -
                     colours[static_cast<std::size_t>(main)]) < 12.0)
            body.setTo(255, labels == i);
    }
    // Grow back what the erosion took without crossing an edge, then close over the edge
    // lines themselves.
    cv::dilate(body, body, ellipse(bridge + 2));
    body &= split;
    cv::morphologyEx(body, body, cv::MORPH_CLOSE, ellipse(7));
    return fillBodyHoles(body & ~ruler, ruler);
}

// How much an outline looks like a bar: its minimum-area rectangle's long side, the ratio
// of its long to its short side, and the share of that rectangle it fills.
struct BarShape {
    cv::RotatedRect box;
    double longSide = 0.0;
    double aspect = 0.0;
    double fill = 0.0;
};

BarShape barShape(const std::vector<cv::Point>& contour) {
    BarShape bar;
    bar.box = cv::minAreaRect(contour);
    bar.longSide = std::max(bar.box.size.width, bar.box.size.height);
    const double shortSide = std::max(1.0f, std::min(bar.box.size.width, bar.box.size.height));
    bar.aspect = bar.longSide / shortSide;
    bar.fill = cv::contourArea(contour) / std::max(1.0, bar.longSide * shortSide);
    return bar;
}

// Long straight bright or yellow bars: the ruler, which must never count as a wound.
cv::Mat findRuler(const Lab& lab) {
    cv::Mat chroma;
    cv::magnitude(lab.a, lab.b, chroma);
    // Pale skin is nearly as light as a white ruler but never as grey.
    cv::Mat white = (lab.l > 72.0f) & (chroma < 9.0f);
    cv::Mat yellow = (lab.b > 35.0f) & (lab.l > 55.0f) & (lab.a < 20.0f);
    cv::Mat ruler = cv::Mat::zeros(lab.l.size(), CV_8U);
    const double minLength = 0.12 * std::max(lab.l.cols, lab.l.rows);
    // Each colour is also looked at alone: a yellow ruler lying across a white gauze pad
    // forms no bar together with it.
    for (const cv::Mat& bar : {cv::Mat(white | yellow), yellow, white}) {
        // Closing bridges the tick marks and numbers printed across the bar.
        cv::Mat closed;
        cv::morphologyEx(bar, closed, cv::MORPH_CLOSE, ellipse(5));
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto& c : contours) {
            if (c.size() < 5)
                continue;
            const BarShape bar = barShape(c);
            if (bar.longSide >= minLength && bar.aspect >= 2.5 && bar.fill >= 0.55) {
                cv::Point2f corners[4];
                bar.box.points(corners);
                std::vector<cv::Point> poly;
                for (const auto& p : corners)
                    poly.emplace_back(cvRound(p.x), cvRound(p.y));
                cv::fillConvexPoly(ruler, poly, cv::Scalar(255));
            }
        }
    }
    cv::dilate(ruler, ruler, ellipse(7));
    return ruler;
}

// The skin colour around each pixel: a wide, mask-weighted blur of the confident skin,
// so lighting gradients across a limb do not read as lesions.
Lab localReference(const Lab& lab, const cv::Mat& skin, const cv::Vec3f& fallback) {
    const int longSide = std::max(lab.l.cols, lab.l.rows);
    // Blurring a coarse copy gives the same smooth field far faster than a huge kernel.
    const double shrink = std::min(1.0, 80.0 / longSide);
    const cv::Size coarse(std::max(1, cvRound(lab.l.cols * shrink)),
                          std::max(1, cvRound(lab.l.rows * shrink)));
    const double sigma = 0.07 * longSide * shrink;

    cv::Mat weight;
    skin.convertTo(weight, CV_32F, 1.0 / 255.0);
    cv::Mat w;
    cv::resize(weight, w, coarse, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(w, w, cv::Size(), sigma);

    Lab ref;
    const cv::Mat* planes[] = {&lab.l, &lab.a, &lab.b};
    cv::Mat* out[] = {&ref.l, &ref.a, &ref.b};
    for (int c = 0; c < 3; ++c) {
        cv::Mat v;
        cv::resize(planes[c]->mul(weight), v, coarse, 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(v, v, cv::Size(), sigma);
        cv::Mat local = v / cv::max(w, 1e-4f);
        // Far from any skin the weight vanishes; there the global skin colour holds.
        cv::Mat steep = w * 20.0f;
        cv::Mat blend = cv::min(steep, 1.0);
        local = local.mul(blend) + (1.0f - blend) * fallback[c];
        cv::resize(local, *out[c], lab.l.size(), 0, 0, cv::INTER_LINEAR);
    }
    return ref;
}

struct Thresholds {
    float weak = 0.0f;
    float strong = 0.0f;
};

// Thresholds above the spread of the skin itself, so textured or noisy skin raises them.
Thresholds thresholds(const cv::Mat& d, const cv::Mat& skin) {
    auto values = sample(d, skin);
    const float med = median(values);
    for (auto& v : values)
        v = std::abs(v - med);
    const float spread = 1.4826f * median(values);
    Thresholds t;
    t.weak = std::clamp(med + 5.0f * spread, kLesionContrastFloor, kLesionContrastCeiling);
    t.strong = std::max(1.6f * t.weak, t.weak + 6.0f);
    return t;
}

// Keeps the weak regions that contain at least one strong pixel.
cv::Mat hysteresis(const cv::Mat& weak, const cv::Mat& strong) {
    cv::Mat labels;
    const int n = cv::connectedComponents(weak, labels, 8, CV_32S);
    std::vector<uchar> keep(static_cast<std::size_t>(n), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        const auto* s = strong.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (s[x] && l[x] > 0)
                keep[static_cast<std::size_t>(l[x])] = 255;
        }
    }
    return keptRegions(labels, keep);
}

// Clears the pixels of every labelled region whose entry in `keep` is 0.
void keepLabels(cv::Mat& mask, const cv::Mat& labels, const std::vector<uchar>& keep) {
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        auto* m = mask.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x) {
            if (!keep[static_cast<std::size_t>(l[x])])
                m[x] = 0;
        }
    }
}

// Drops specks, and hairline strips (grooves, seams, the dark line along a limb's edge)
// that are long enough to pass the area limit but nowhere thicker than a few pixels.
void dropSmall(cv::Mat& mask, int minPixels) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<uchar> keep(static_cast<std::size_t>(n), 0);
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_AREA) < minPixels)
            continue;
        // The depth of a region alone, inside its box with a margin of background, is its
        // depth in the whole mask: any other region lies beyond a background pixel.
        const cv::Rect box = componentBox(stats, i);
        cv::Mat alone = cv::Mat::zeros(box.height + 2, box.width + 2, CV_8U);
        alone(cv::Rect(1, 1, box.width, box.height)).setTo(255, labels(box) == i);
        cv::Mat depth;
        cv::distanceTransform(alone, depth, cv::DIST_L2, 3);
        double thickest = 0.0;
        cv::minMaxLoc(depth, nullptr, &thickest);
        keep[static_cast<std::size_t>(i)] = thickest >= 3.0;
    }
    keepLabels(mask, labels, keep);
}

// Drops regions that lie along the limb's outline: a limb turns away from the camera at
// its sides and darkens there, which no skin reference taken across the limb follows.
void dropRimShading(cv::Mat& mask, const cv::Mat& body) {
    cv::Mat depth;
    cv::distanceTransform(body, depth, cv::DIST_L2, 3);
    double deepest = 0.0;
    cv::minMaxLoc(depth, nullptr, &deepest);
    if (deepest < 4.0)
        return;
    const cv::Mat rim = (depth < 0.2 * deepest) & body;
    const cv::Mat edge = (depth < 3.0) & body;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<int> onEdge(static_cast<std::size_t>(n), 0), onRim(static_cast<std::size_t>(n), 0);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        const auto* e = edge.ptr<uchar>(y);
        const auto* r = rim.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x) {
            onEdge[static_cast<std::size_t>(l[x])] += e[x] != 0;
            onRim[static_cast<std::size_t>(l[x])] += r[x] != 0;
        }
    }
    std::vector<uchar> keep(static_cast<std::size_t>(n), 1);
    for (int i = 1; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        keep[k] = !(onEdge[k] > 0 && onRim[k] * 2 > stats.at<int>(i, cv::CC_STAT_AREA));
    }
    keepLabels(mask, labels, keep);
}

// Drops regions shaped like a ruler or a strip of one: a long, straight-sided bar. Wounds
// are never rectangles, so this also covers rulers too pale or too small to be found as
// bars of their own.
void dropBars(cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& c : contours) {
        if (c.size() < 4)
            continue;
        const BarShape bar = barShape(c);
        if (bar.aspect >= 2.5 && bar.fill >= 0.85)
            cv::drawContours(mask, std::vector<std::vector<cv::Point>>{c}, 0, cv::Scalar(0),
                             cv::FILLED);
    }
}

// Drops regions not mostly surrounded by the limb: a wound lies on the skin, while
// something standing out from the floor, drape or gauze beside the limb does not.
void dropOffLimb(cv::Mat& mask, const cv::Mat& body) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    const cv::Mat all = mask.clone();
    for (int i = 1; i < n; ++i) {
        const cv::Rect box = componentBox(stats, i);
        const int reach = std::max(4, std::max(box.width, box.height) / 8);
        // Only the neighbourhood the ring can reach is looked at.
        const cv::Rect near = widened(box, reach + 1, mask.size());
        const cv::Mat region = labels(near) == i;
        const cv::Mat ring = ringAround(region, reach, all(near));
        const int around = cv::countNonZero(ring);
        if (around > 0 && cv::countNonZero(ring & body(near)) < kOnLimbShare * around)
            mask(near).setTo(0, region);
    }
}

struct Candidates {
    cv::Mat weak;   // d above the weak threshold, cleaned
    cv::Mat strong; // the confident cores
    cv::Mat d;
    Lab ref;
    Thresholds t;
};

Candidates candidates(const Lab& lab, const cv::Mat& confident, const cv::Mat& allowed,
                      const cv::Vec3f& skinColour, int minPixels) {
    Candidates c;
    c.ref = localReference(lab, confident, skinColour);
    c.d = distance(lab, c.ref, Category::Skin);
    c.t = thresholds(c.d, confident);
    cv::Mat weak = (c.d > c.t.weak) & allowed;
    cv::Mat strong = (c.d > c.t.strong) & allowed;
    cv::morphologyEx(weak, weak, cv::MORPH_OPEN, ellipse(3));
    weak = hysteresis(weak, strong);
    cv::morphologyEx(weak, weak, cv::MORPH_CLOSE, ellipse(5));
    weak = fillHoles(weak) & allowed;
    dropSmall(weak, minPixels);
    c.weak = weak;
    c.strong = strong & weak;
    return c;
}

// GrabCut with the candidates as probable wound and the skin as probable background
// settles the edges where wound and skin colours blend.
cv::Mat refineWithGrabCut(const cv::Mat& bgr, const Candidates& c, const cv::Mat& allowed) {
    cv::Rect box = cv::boundingRect(c.weak);
    if (box.empty())
        return c.weak;
    const int margin = std::max(20, std::max(box.width, box.height) / 3);
    box -= cv::Point(margin, margin);
    box += cv::Size(2 * margin, 2 * margin);
    box &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (box.width < 8 || box.height < 8)
        return c.weak;

    cv::Mat gc(box.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    const cv::Mat allowedRoi = allowed(box);
    gc.setTo(cv::GC_PR_BGD, allowedRoi);
    gc.setTo(cv::GC_PR_FGD, c.weak(box));
    cv::Mat core;
    cv::erode(c.strong(box), core, ellipse(5));
    gc.setTo(cv::GC_FGD, core);
    const int bg = cv::countNonZero((gc == cv::GC_BGD) | (gc == cv::GC_PR_BGD));
    const int fg = cv::countNonZero((gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD));
    if (bg < 32 || fg < 16)
        return c.weak;

    // GrabCut's cost grows with the pixels it labels and the rounds it runs. It labels a
    // copy no longer than kGrabCutSide, and the edges are placed again at full resolution
    // afterwards, so the coarser copy costs no accuracy there.
    const double shrink =
        std::min(1.0, static_cast<double>(kGrabCutSide) / std::max(box.width, box.height));
    cv::Mat colours = bgr(box);
    if (shrink < 1.0) {
        cv::resize(colours, colours, cv::Size(), shrink, shrink, cv::INTER_AREA);
        cv::resize(gc, gc, colours.size(), 0, 0, cv::INTER_NEAREST);
    }
    cv::Mat bgdModel, fgdModel;
    cv::grabCut(colours, gc, cv::Rect(), bgdModel, fgdModel, kGrabCutRounds, cv::GC_INIT_WITH_MASK);
    cv::Mat fgRoi = (gc == cv::GC_FGD) | (gc == cv::GC_PR_FGD);
    if (shrink < 1.0) {
        cv::resize(fgRoi, fgRoi, box.size(), 0, 0, cv::INTER_LINEAR);
        fgRoi = fgRoi > 127;
    }
    fgRoi &= allowedRoi;

    // GrabCut may wander into reddish skin far away; it may only move the edges.
    cv::Mat reach;
    cv::dilate(c.weak(box), reach, ellipse(2 * std::max(3, bgr.cols / 100) + 1));
    cv::Mat out = cv::Mat::zeros(bgr.size(), CV_8U);
    cv::Mat(fgRoi & reach).copyTo(out(box));
    cv::morphologyEx(out, out, cv::MORPH_OPEN, ellipse(3));
    return fillHoles(out);
}

} // namespace

cv::Mat findSkinLesions(const cv::Mat& original) {
    const int longSide = std::max(original.cols, original.rows);
    const double scale = longSide > kWorkSide ? static_cast<double>(kWorkSide) / longSide : 1.0;
    cv::Mat small;
    if (scale < 1.0)
        cv::resize(original, small, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        small = original;
    // The light's cast is undone before any colour is judged, at both resolutions.
    cv::Mat bgr = original;
    const cv::Scalar gains = castGains(small);
    if (gains != cv::Scalar(1.0, 1.0, 1.0)) {
        cv::Mat neutral;
        cv::multiply(small, gains, neutral);
        small = neutral;
        cv::multiply(original, gains, bgr);
    }

    const Lab lab = toLab(small);
    const cv::Mat skin = skinColour(small);
    const cv::Mat ruler = findRuler(lab);
    cv::Mat body = findBody(skin, lab, ruler);
    cv::Mat confident = skin & body;
    cv::erode(confident, confident, ellipse(5));
    if (cv::countNonZero(confident) < 0.02 * static_cast<double>(small.total())) {
        // No skin to speak of (a close-up, or no body part at all): the photo's own
        // dominant colour stands in for skin.
        body = ~ruler;
        confident = body.clone();
    }
    if (cv::countNonZero(confident) == 0)
        return cv::Mat::zeros(bgr.size(), CV_8U);

    const cv::Vec3f skinColour(maskedMedian(lab.l, confident), maskedMedian(lab.a, confident),
                               maskedMedian(lab.b, confident));
    const int minPixels = std::max(12, static_cast<int>(0.0002 * small.total()));

    // A second pass leaves out of the skin reference what the first found standing out,
    // so a large lesion does not drag the reference towards its own colour (a third pass
    // changed no outline measurably). Lesions keep to the skin found: they are judged on
    // ordinary photos of skin.
    Candidates found = candidates(lab, confident, body, skinColour, minPixels);
    cv::Mat outliers = (found.d > 0.5f * found.t.weak) | found.weak;
    cv::dilate(outliers, outliers, ellipse(9));
    const cv::Mat cleanSkin = confident & ~outliers;
    if (cv::countNonZero(cleanSkin) >= 0.1 * cv::countNonZero(confident))
        found = candidates(lab, cleanSkin, body, skinColour, minPixels);
    dropOffLimb(found.weak, body);
    dropRimShading(found.weak, body);
    dropBars(found.weak);
    found.strong &= found.weak;
    if (cv::countNonZero(found.weak) == 0)
        return cv::Mat::zeros(bgr.size(), CV_8U);

    cv::Mat refined = refineWithGrabCut(small, found, body | found.weak);
    dropSmall(refined, minPixels);
    return refineEdges(bgr, refined, found.ref, scale, Category::Skin);
}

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

} // namespace vardeen::measure
