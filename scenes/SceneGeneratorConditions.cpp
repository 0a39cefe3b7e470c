// The clinical-photo conditions of the scene generator: close-ups of feet with toes, drapes,
// black padding, coloured and uneven light, glare, mixed wound tissue and what lies around
// a wound. Each draws from the generator only when its condition is asked for, so plain
// scenes stay as they were.
#include "scenes/SceneGenerator.h"
#include "scenes/ScenePaint.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vardeen::scenes {
namespace {

// Paints effects into a float blue-green-red image, usually by drawing a 0/255 mask, softening it
// into a 0..1 alpha with toAlpha and mixing in a Lab-coloured layer through blend. closeUpLimb
// returns the limb alpha that skin effects multiply by to stay off the background, and
// closeUpWounds looks for room inside such an alpha. The painters change the image in place, so
// order matters: the periwound rings belong under the bed. Glare and padding read the truth mask,
// which has to be filled before them. The random draws come from one shared stream, so adding or
// moving a draw alters what follows it.
cv::Mat outlineMask(cv::Size size, const std::vector<cv::Point2d>& poly) {
    std::vector<cv::Point> fine;
    for (const auto& p : poly)
        fine.emplace_back(cvRound(p.x * 16.0), cvRound(p.y * 16.0));
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    // The last argument says the points carry 4 fractional bits, matching the factor 16 above, so
    // the edge is placed to 1/16 pixel: x = 10.3 becomes 165, which is 10.3125. Change the factor
    // and the shift together.
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{fine}, cv::Scalar(255), cv::LINE_8, 4);
    return mask;
}

// Structuring element whose dilation grows a mask by about `radius` pixels. The side is odd so
// that it has a centre pixel, and a radius of 0 or less still gives a 3x3 element.
cv::Mat disc(int radius) {
    const int side = 2 * std::max(1, radius) + 1;
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(side, side));
}

cv::Mat toAlpha(const cv::Mat& mask, double strength, double blurSigma) {
    cv::Mat alpha;
    mask.convertTo(alpha, CV_32F, strength / 255.0);
    // With an empty kernel size OpenCV derives the kernel from sigma, which must then be positive;
    // hence the test above. Zero leaves thin lines sharp.
    if (blurSigma > 0.0)
        cv::GaussianBlur(alpha, alpha, cv::Size(), blurSigma);
    return alpha;
}

} // namespace

cv::Mat SceneGenerator::drapeBackdrop(cv::Size size) {
    const bool blue = uniform(0, 1) < 0.5;
    const double baseL = uniform(38, 58);
    cv::Mat l = baseL + noiseField(size, 5, 3.0);
    cv::Mat a = (blue ? uniform(-6, 4) : uniform(-32, -18)) + noiseField(size, 6, 1.5);
    cv::Mat b = (blue ? uniform(-34, -20) : uniform(-2, 10)) + noiseField(size, 6, 1.5);
    // Folds: soft ridges and valleys running across the cloth.
    const double theta = uniform(0, CV_PI);
    const double period = uniform(0.08, 0.2) * std::max(size.width, size.height);
    const double depth = uniform(5, 11);
    for (int y = 0; y < size.height; ++y) {
        auto* row = l.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            const double t = (x * std::cos(theta) + y * std::sin(theta)) / period;
            // The inner sine shifts the phase slowly, so the local fold frequency varies by about
            // 11 % (0.7 / 2 pi) and the folds don't look ruled.
            row[x] += static_cast<float>(depth * std::sin(2 * CV_PI * t + std::sin(0.7 * t)));
        }
    }
    return labPlanesToBgr(l, a, b);
}

cv::Mat SceneGenerator::closeUpLimb(cv::Size size, bool toes, cv::Mat& toeShadow) {
    const double shortSide = std::min(size.width, size.height);
    const double longSide = std::max(size.width, size.height);
    const double theta = uniform(0, 2 * CV_PI);
    const cv::Point2d dir(std::cos(theta), std::sin(theta));
    const cv::Point2d across(-dir.y, dir.x);
    const cv::Point2d centre(size.width * uniform(0.45, 0.55), size.height * uniform(0.45, 0.55));
    // The limb is one thick line, so this is its full width: 1020 to 1500 pixels for a short side
    // of 1200, which may be more than the frame's height.
    const double thickness = uniform(0.85, 1.25) * shortSide;
    const double half = 0.5 * thickness;
    // With toes, the foot's rounded front lies inside the frame so they show; without, the
    // limb runs on past the frame.
    const cv::Point2d end = centre + dir * ((toes ? uniform(-0.05, 0.12) : 1.5) * longSide);
    // Two long sides back is beyond any corner, so the limb's near end stays out of view at every
    // angle.
    const cv::Point2d start = centre - dir * (2.0 * longSide);
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::line(mask, start, end, cv::Scalar(255), static_cast<int>(thickness), cv::LINE_AA);
    // Stays all zero without toes, so the caller gets a valid shadow that changes nothing when
    // blended.
    toeShadow = cv::Mat::zeros(size, CV_32F);
    if (toes) {
        // Big toe first, then four smaller ones, side by side around the foot's front.
        const double radii[] = {0.15, 0.11, 0.1, 0.09, 0.08};
        // Mirrors the row of toes, giving a left or a right foot.
        const double side = uniform(0, 1) < 0.5 ? 1.0 : -1.0;
        double offset = -0.8 * half;
        cv::Mat shadow = cv::Mat::zeros(size, CV_8U);
        // Distance from `end` to the line's round cap at a sideways offset, so the toes follow the
        // curve. The offset passes `half` by the fifth toe (about 580 against 500 for a thickness
        // of 1000), and the clamp to zero keeps the square root from giving NaN.
        auto front = [&](double across) {
            return std::sqrt(std::max(0.0, half * half - across * across));
        };
        for (std::size_t i = 0; i < std::size(radii); ++i) {
            const double r = radii[i] * thickness;
            // The offset advances by one radius to reach the toe's centre and by about one more to
            // reach its far side. With thickness 1000 the big toe starts at -400, is centred at
            // -250 with radius 150 and ends near -100. A second factor below 1 makes neighbours
            // overlap slightly.
            offset += r;
            const cv::Point2d toe =
                end + dir * (front(offset) + 0.45 * r) + across * (side * offset);
            cv::circle(mask, toe, static_cast<int>(r), cv::Scalar(255), cv::FILLED, cv::LINE_AA);
            offset += r * uniform(0.9, 1.05);
            if (i + 1 < std::size(radii)) {
                // The dark cleft between this toe and the next.
                const cv::Point2d root = end + dir * front(offset) + across * (side * offset);
                cv::line(shadow, root - dir * (0.2 * r), root + dir * (1.3 * r), cv::Scalar(255),
                         std::max(2, static_cast<int>(0.22 * r)), cv::LINE_AA);
            }
        }
        toeShadow = toAlpha(shadow, uniform(0.45, 0.75), 0.004 * shortSide + 1.0);
    }
    cv::Mat alpha;
    mask.convertTo(alpha, CV_32F, 1.0 / 255.0);
    // Cuts the shadow to the limb, because the clefts run past the toes' roots and the blur
    // spreads them further.
    toeShadow = toeShadow.mul(alpha);
    return alpha;
}

// `shadow` is a float alpha in 0..1, as closeUpLimb hands it out; the layer is a dark, slightly
// reddish tone rather than pure black.
void SceneGenerator::paintShadows(cv::Mat& image, const cv::Mat& shadow) {
    cv::Mat dark(image.size(), CV_32FC3, cv::Scalar(20, 22, 30));
    blend(image, dark, shadow);
}

void SceneGenerator::paintDrySkin(cv::Mat& image, const cv::Mat& limb, const cv::Vec3f& skinLab) {
    const cv::Size size = image.size();
    const int longSide = std::max(size.width, size.height);
    // Flakes: small pale, greyish scales; dry skin whitens most on dark tones.
    cv::Mat flakes = cv::Mat::zeros(size, CV_8U);
    const double flake = uniform(0.003, 0.007) * longSide;
    // Scales the number of flakes with the frame area over the flake area, so coverage stays
    // similar at any image size. For 1600x1200, a flake of 8 pixels and a draw of 0.4 this is 0.4
    // * 1920000 / 768 = 1000 flakes.
    const int count = static_cast<int>(uniform(0.2, 0.6) * size.area() / (flake * flake * 12));
    for (int i = 0; i < count; ++i) {
        const cv::Point2d at(uniform(0, size.width), uniform(0, size.height));
        const cv::Size axes(std::max(1, static_cast<int>(flake * uniform(0.6, 1.6))),
                            std::max(1, static_cast<int>(flake * uniform(0.2, 0.6))));
        cv::ellipse(flakes, at, axes, uniform(0, 180), 0, 360, cv::Scalar(255), cv::FILLED,
                    cv::LINE_AA);
    }
    // Flakes are scattered over the whole frame; multiplying by the limb alpha removes those on
    // the background.
    const cv::Mat alpha = toAlpha(flakes, uniform(0.25, 0.55), 0.8).mul(limb);
    const float paleL = std::min(92.0f, skinLab[0] + static_cast<float>(uniform(12, 22)));
    const cv::Mat l = paleL + noiseField(size, 12, 3.0);
    // Shrinking a and b towards zero turns the skin's own hue greyish instead of giving every skin
    // tone the same scale colour.
    const cv::Mat a = cv::Mat(size, CV_32F, cv::Scalar(skinLab[1] * 0.4));
    const cv::Mat b = cv::Mat(size, CV_32F, cv::Scalar(skinLab[2] * 0.5));
    blend(image, labPlanesToBgr(l, a, b), alpha);

    // Fine cracks between the scales.
    cv::Mat cracks = cv::Mat::zeros(size, CV_8U);
    const int lines = static_cast<int>(uniform(40, 120));
    for (int i = 0; i < lines; ++i) {
        cv::Point2d p(uniform(0, size.width), uniform(0, size.height));
        double heading = uniform(0, 2 * CV_PI);
        // Each crack is a walk of eight short segments that turns by at most 0.6 radians per step,
        // so it wanders without doubling back sharply. At a long side of 1600 it is about 128
        // pixels long.
        for (int step = 0; step < 8; ++step) {
            heading += uniform(-0.6, 0.6);
            const cv::Point2d q =
                p + cv::Point2d(std::cos(heading), std::sin(heading)) * (0.01 * longSide);
            cv::line(cracks, p, q, cv::Scalar(255), 1, cv::LINE_AA);
            p = q;
        }
    }
    const cv::Mat crackAlpha = toAlpha(cracks, uniform(0.2, 0.4), 0.0).mul(limb);
    // The layer is the image itself at 60 %, so cracks keep the local colour: an alpha of 0.3
    // leaves 88 % of the brightness.
    blend(image, image * 0.6, crackAlpha);
}

void SceneGenerator::paintPeriwound(cv::Mat& image, const std::vector<cv::Point2d>& outline,
                                    const cv::Vec3f& skinLab, double pixelsPerCm) {
    const cv::Size size = image.size();
    const cv::Mat wound = outlineMask(size, outline);
    const bool callus = uniform(0, 1) < 0.6;
    if (callus) {
        // A thick, rough, yellowish-white ring, as around a diabetic foot ulcer.
        const int width = std::max(2, static_cast<int>(uniform(0.25, 0.8) * pixelsPerCm));
        cv::Mat ring;
        // The dilated mask still contains the wound, so the ring's colour also goes over the bed
        // area. The bed therefore has to be painted after this method.
        cv::dilate(wound, ring, disc(width));
        const cv::Mat alpha = toAlpha(ring, uniform(0.55, 0.85), width / 3.0);
        // At least 12 lighter than the skin, but kept within 66..88 before the noise: skin at 40
        // gives 66, at 70 gives 82, at 80 gives 88.
        const cv::Mat l = std::min(88.0f, std::max(skinLab[0] + 12.0f, 66.0f)) +
                          noiseField(size, std::max(size.width, size.height) / 10, 4.0);
        const cv::Mat a = uniform(3, 9) + noiseField(size, 20, 1.5);
        const cv::Mat b = uniform(15, 28) + noiseField(size, 20, 2.0);
        blend(image, labPlanesToBgr(l, a, b), alpha);
    }
    // Without a callus the rim is certain, with one it is an even chance, so every call paints at
    // least one ring. It comes second because it is usually narrower and would vanish under the
    // callus.
    if (!callus || uniform(0, 1) < 0.5) {
        // A pale, soaked rim right at the wound's edge.
        const int width = std::max(2, static_cast<int>(uniform(0.08, 0.3) * pixelsPerCm));
        cv::Mat ring;
        cv::dilate(wound, ring, disc(width));
        const cv::Mat alpha = toAlpha(ring, uniform(0.5, 0.8), width / 4.0 + 0.5);
        const cv::Mat l = std::min(90.0f, skinLab[0] + static_cast<float>(uniform(12, 25))) +
                          noiseField(size, 30, 2.0);
        const cv::Mat a = cv::Mat(size, CV_32F, cv::Scalar(uniform(2, 7)));
        const cv::Mat b = cv::Mat(size, CV_32F, cv::Scalar(uniform(4, 12)));
        blend(image, labPlanesToBgr(l, a, b), alpha);
    }
}

// Takes only the width from `shape`; the shares of slough and eschar are drawn here, and its
// `slough` and `necrotic` fields are not read.
void SceneGenerator::paintMixedBed(cv::Mat& image, const WoundShape& shape,
                                   const std::vector<cv::Point2d>& outline) {
    const cv::Size size = image.size();
    const cv::Mat wound = outlineMask(size, outline);
    const cv::Rect box = cv::boundingRect(wound);
    // An outline that covers no pixel leaves nothing to paint, and its zero box width would be a
    // divisor below.
    if (box.empty())
        return;
    const int grains = std::max(4, static_cast<int>(shape.widthPx / 5));
    // Granulation: beefy red with a lumpy surface.
    cv::Mat l = uniform(30, 48) + noiseField(size, grains * size.width / box.width, 7.0);
    cv::Mat a = uniform(34, 52) + noiseField(size, grains * size.width / box.width, 5.0);
    cv::Mat b = uniform(16, 32) + noiseField(size, 8, 3.0);
    cv::Mat bed = labPlanesToBgr(l, a, b);

    // Slough and eschar as patches with soft irregular edges inside the bed.
    const int cells = std::max(3, 4 * size.width / std::max(1, box.width));
    const double sloughShare = uniform(0, 1) < 0.7 ? uniform(0.1, 0.6) : 0.0;
    const double escharShare = uniform(0, 1) < 0.4 ? uniform(0.05, 0.3) : 0.0;
    const cv::Mat field = noiseField(size, cells, 1.0);
    // A second field, so that eschar and slough patches lie independently of each other.
    const cv::Mat other = noiseField(size, cells, 1.0);
    auto patch = [&](const cv::Mat& f, double share) {
        // The threshold that leaves about `share` of a uniform field above it.
        return (f > static_cast<float>(1.0 - 2.0 * share)) & wound;
    };
    if (sloughShare > 0.0) {
        const cv::Mat yellow = labPlanesToBgr(uniform(64, 82) + noiseField(size, cells * 3, 4.0),
                                              uniform(2, 12) + noiseField(size, cells * 3, 2.0),
                                              uniform(28, 50) + noiseField(size, cells * 3, 3.0));
        blend(bed, yellow, toAlpha(patch(field, sloughShare), 1.0, 1.5));
    }
    if (escharShare > 0.0) {
        const cv::Mat black = labPlanesToBgr(uniform(10, 24) + noiseField(size, cells * 3, 3.0),
                                             cv::Mat(size, CV_32F, cv::Scalar(uniform(2, 9))),
                                             cv::Mat(size, CV_32F, cv::Scalar(uniform(2, 12))));
        // Painted after the slough, so eschar wins where the two patches overlap.
        blend(bed, black, toAlpha(patch(other, escharShare), 1.0, 1.5));
    }
    // Patches are mixed into `bed` first and the finished bed goes on in one blend, so the wound
    // has a single soft edge. Full strength hides the ring colour beneath it.
    blend(image, bed, toAlpha(wound, 1.0, uniform(0.7, 1.5)));
}

void SceneGenerator::paintSurroundings(cv::Mat& image, const cv::Mat& limb,
                                       const cv::Mat& keepClear, double pixelsPerCm) {
    const cv::Size size = image.size();
    // Limb pixels outside `keepClear`, as a 0/255 mask; the blood drops below must fit in it
    // entirely.
    cv::Mat onLimb = (limb > 0.5f) & ~keepClear;
    // Gauze: a white woven pad lying partly over the limb.
    for (int attempt = 0; attempt < 60; ++attempt) {
        const cv::RotatedRect pad(cv::Point2f(static_cast<float>(uniform(0, size.width)),
                                              static_cast<float>(uniform(0, size.height))),
                                  cv::Size2f(static_cast<float>(uniform(2, 4) * pixelsPerCm),
                                             static_cast<float>(uniform(3, 6) * pixelsPerCm)),
                                  static_cast<float>(uniform(0, 180)));
        cv::Point2f c[4];
        pad.points(c);
        std::vector<cv::Point> poly;
        for (const auto& p : c)
            poly.emplace_back(cvRound(p.x), cvRound(p.y));
        cv::Mat footprint = cv::Mat::zeros(size, CV_8U);
        cv::fillConvexPoly(footprint, poly, cv::Scalar(255));
        // Rejects a pad that touches the kept-clear area or lies wholly outside the frame. If all
        // 60 tries fail, the scene gets no gauze.
        if (cv::countNonZero(footprint & keepClear) > 0 || cv::countNonZero(footprint) == 0)
            continue;
        cv::Mat weave(size, CV_32F, cv::Scalar(uniform(86, 94)));
        // The minimum of 3 keeps the threads apart and also keeps the step of the two loops above
        // zero when there are fewer than 8 pixels per centimetre.
        const int pitch = std::max(3, static_cast<int>(pixelsPerCm / 8));
        for (int x = 0; x < size.width; x += pitch)
            cv::line(weave, {x, 0}, {x + size.height / 3, size.height}, cv::Scalar(78), 1);
        for (int y = 0; y < size.height; y += pitch)
            cv::line(weave, {0, y}, {size.width, y + size.width / 3}, cv::Scalar(78), 1);
        const cv::Mat gauze =
            labPlanesToBgr(weave, cv::Mat(size, CV_32F, cv::Scalar(uniform(-1, 3))),
                           cv::Mat(size, CV_32F, cv::Scalar(uniform(0, 8))));
        blend(image, gauze, toAlpha(footprint, 1.0, 1.0));
        break;
    }
    // A few drops or smears of blood on the skin beside the wound.
    const int drops = static_cast<int>(uniform(1, 5));
    // `i` counts painted drops and `attempt` counts tries. The 200 tries are shared by all drops,
    // so little free skin means fewer drops or none instead of an endless loop.
    for (int i = 0, attempt = 0; i < drops && attempt < 200; ++attempt) {
        const cv::Point at(static_cast<int>(uniform(0, size.width)),
                           static_cast<int>(uniform(0, size.height)));
        const int r = std::max(2, static_cast<int>(uniform(0.08, 0.35) * pixelsPerCm));
        cv::Mat drop = cv::Mat::zeros(size, CV_8U);
        cv::ellipse(drop, at, cv::Size(r, std::max(1, static_cast<int>(r * uniform(0.4, 1.0)))),
                    uniform(0, 180), 0, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        // One pixel off the free skin is enough to reject the drop.
        if (cv::countNonZero(drop & ~onLimb) > 0)
            continue;
        const cv::Mat blood = labPlanesToBgr(cv::Mat(size, CV_32F, cv::Scalar(uniform(22, 36))),
                                             cv::Mat(size, CV_32F, cv::Scalar(uniform(32, 46))),
                                             cv::Mat(size, CV_32F, cv::Scalar(uniform(18, 30))));
        blend(image, blood, toAlpha(drop, uniform(0.7, 0.95), 1.0));
        ++i;
    }
}

void SceneGenerator::paintGlare(cv::Mat& image, const cv::Mat& limb, const cv::Mat& truth) {
    const cv::Size size = image.size();
    const int longSide = std::max(size.width, size.height);
    // Wet highlights: small bright specks where the moist bed faces the flash.
    cv::Mat specks = cv::Mat::zeros(size, CV_8U);
    const int woundPixels = cv::countNonZero(truth);
    const double r = std::max(1.0, 0.004 * longSide);
    // Ties the number of specks to the wound's area in units of r squared. With a long side of
    // 1600, r is 6.4, so 40960 wound pixels and a draw of 0.01 give 10 specks.
    const int count = static_cast<int>(uniform(0.004, 0.015) * woundPixels / (r * r));
    std::vector<cv::Point> inside;
    if (woundPixels > 0)
        cv::findNonZero(truth, inside);
    for (int i = 0; i < count && !inside.empty(); ++i) {
        const auto pick = static_cast<std::size_t>(uniform(0, static_cast<double>(inside.size())));
        // The clamp keeps the index valid should the draw land on the upper bound.
        const cv::Point at = inside[std::min(pick, inside.size() - 1)];
        const cv::Size axes(std::max(1, static_cast<int>(r * uniform(0.5, 2.5))),
                            std::max(1, static_cast<int>(r * uniform(0.3, 1.0))));
        cv::ellipse(specks, at, axes, uniform(0, 180), 0, 360, cv::Scalar(255), cv::FILLED,
                    cv::LINE_AA);
    }
    // Specks are centred inside a wound but may reach over its edge; this cuts them back to the
    // bed.
    specks &= truth;
    const cv::Mat white(size, CV_32FC3, cv::Scalar(248, 250, 252));
    blend(image, white, toAlpha(specks, uniform(0.75, 0.95), 0.7));

    // Flash glare: a broad, soft washed-out patch on the skin.
    cv::Mat glare = cv::Mat::zeros(size, CV_32F);
    const cv::Point2d at(uniform(0.2, 0.8) * size.width, uniform(0.2, 0.8) * size.height);
    cv::circle(glare, at, static_cast<int>(uniform(0.04, 0.12) * longSide), cv::Scalar(1.0),
               cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(glare, glare, cv::Size(), 0.04 * longSide);
    double peak = 1.0;
    cv::minMaxLoc(glare, nullptr, &peak);
    // The blur lowers the patch's peak by an amount that depends on its radius, so it is rescaled
    // by the measured peak. A peak of 0.8 and a target of 0.5 give the factor 0.625. The lower
    // bound prevents division by zero.
    glare = glare * (uniform(0.35, 0.7) / std::max(1e-6, peak));
    blend(image, white, glare.mul(limb));
}

void SceneGenerator::castLight(cv::Mat& image) {
    const bool warm = uniform(0, 1) < 0.6;
    // Factors in blue, green, red order: the warm cast cuts mainly blue, the cold one mainly red.
    const cv::Scalar cast = warm ? cv::Scalar(uniform(0.68, 0.85), uniform(0.9, 0.98), 1.0)
                                 : cv::Scalar(1.0, uniform(0.95, 1.02), uniform(0.76, 0.9));
    const double exposure = uniform(0.8, 1.15);
    const cv::Size size = image.size();
    const cv::Point2d hot(uniform(0.2, 0.8) * size.width, uniform(0.2, 0.8) * size.height);
    const double reach = std::hypot(size.width, size.height);
    const double falloff = uniform(0.3, 0.7);
    cv::Mat light(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        auto* row = light.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            const double d = std::hypot(x - hot.x, y - hot.y) / reach;
            // Brightness drops with the squared distance from the hot spot. At falloff 0.5 and d =
            // 0.5 it is 75 % of the exposure. The hot spot lies within 0.2..0.8 of each side, so d
            // is at most 0.8 and the factor stays above zero even at falloff 0.7.
            row[x] = static_cast<float>(exposure * (1.0 - falloff * d * d * 2.0));
        }
    }
    cv::Mat light3;
    cv::merge(std::vector<cv::Mat>{light * cast[0], light * cast[1], light * cast[2]}, light3);
    // Both factors are float with three channels, as the element-wise product needs. Bright pixels
    // can go above 255 here.
    image = image.mul(light3);
}

// Blackens two equal bands in place rather than resizing, so the scale, the outlines and other
// pixel coordinates remain valid. `scene.truth` must already hold the wounds.
void SceneGenerator::padBlack(Scene& scene, cv::Mat& image) {
    const cv::Size size = image.size();
    const bool sides = uniform(0, 1) < 0.6;
    const int extent = sides ? size.width : size.height;
    // Never across a wound: the crop was centred on it.
    const cv::Rect wounds = cv::boundingRect(scene.truth);
    // The smaller of the gaps between the wounds' common box and the two edges, since both bands
    // have the same width; without wounds, a quarter of the side.
    const int room = wounds.empty() ? extent / 4
                                    : std::min(sides ? wounds.x : wounds.y,
                                               extent - (sides ? wounds.br().x : wounds.br().y));
    // Leaves 2 pixels between band and wound. With a gap of 100, a drawn width of 160 is cut to
    // 98; a wound touching the edge makes this negative and no padding is painted.
    const int pad = std::min(static_cast<int>(uniform(0.06, 0.2) * extent), room - 2);
    if (pad <= 0)
        return;
    const cv::Rect first =
        sides ? cv::Rect(0, 0, pad, size.height) : cv::Rect(0, 0, size.width, pad);
    const cv::Rect second = sides ? cv::Rect(size.width - pad, 0, pad, size.height)
                                  : cv::Rect(0, size.height - pad, size.width, pad);
    for (const auto& band : {first, second}) {
        image(band).setTo(cv::Scalar::all(0));
        scene.truth(band).setTo(0);
    }
}

std::vector<WoundShape> SceneGenerator::closeUpWounds(const SceneOptions& options,
                                                      const cv::Mat& limb) {
    cv::Mat inside = limb > 0.5f;
    cv::Mat reach;
    // Each limb pixel gets its distance to the nearest pixel off the limb. The frame's border does
    // not count as off the limb, hence the separate border tests below.
    cv::distanceTransform(inside, reach, cv::DIST_L2, 5);
    const double frame = static_cast<double>(limb.total());
    std::vector<WoundShape> wounds;
    for (int i = 0; i < options.randomWounds; ++i) {
        WoundShape w;
        // From 1 % to 30 % of the frame, evenly spread on a log scale, shared when several.
        const double share =
            std::exp(uniform(std::log(0.01), std::log(0.3))) / std::max(1, options.randomWounds);
        const double ratio = uniform(0.5, 1.0);
        // Solves the ellipse area, pi / 4 * length * width, for the length. With 1920000 pixels, a
        // share of 0.05 and a ratio of 0.8, the length is about 391 and the width about 313.
        w.lengthPx = std::sqrt(4.0 * share * frame / (CV_PI * ratio));
        w.widthPx = w.lengthPx * ratio;
        w.angleDeg = uniform(0, 180);
        w.irregular = true;
        w.necrotic = uniform(0, 1) < 0.15;
        w.slough = !w.necrotic && uniform(0, 1) < 0.6 ? uniform(0.1, 0.5) : 0.0;
        for (int attempt = 0; attempt < 400; ++attempt) {
            // After every 99 failed tries the wound shrinks by 15 % on both axes, four times at
            // most, to about 52 % of its length. If the 400th try fails too, the wound is left
            // out, so the result can hold fewer than asked for.
            if (attempt % 100 == 99) {
                w.lengthPx *= 0.85;
                w.widthPx *= 0.85;
            }
            // More than half the length, so the wound fits at any angle, with slack for the
            // irregular outline.
            const double need = 0.58 * w.lengthPx + 4.0;
            const cv::Point p(static_cast<int>(uniform(0, limb.cols)),
                              static_cast<int>(uniform(0, limb.rows)));
            if (reach.at<float>(p) < need || p.x < need || p.y < need || p.x > limb.cols - need ||
                p.y > limb.rows - need)
                continue;
            bool clear = true;
            for (const auto& other : wounds)
                clear = clear && cv::norm(cv::Point2d(p) - other.centre) >
                                     0.65 * (w.lengthPx + other.lengthPx);
            if (!clear)
                continue;
            w.centre = p;
            wounds.push_back(w);
            break;
        }
    }
    return wounds;
}

} // namespace vardeen::scenes
