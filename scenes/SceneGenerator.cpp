/*
 * Paints an artificial photograph of a limb with wounds and records the exact measurements beside
 * it. make drives the work: it fixes the scale, paints backdrop, limb and skin, then the wounds,
 * shading, ruler and light, and ends with blur and noise. The picture is kept as floating-point
 * BGR until the last step. The same outline polygon is used to paint a wound, to fill the truth
 * mask and to compute its size in centimetres, so the three agree. The random draws here advance
 * one shared engine, rng_, so adding, removing or reordering a draw changes what a given seed
 * produces from there on.
 */
#include "scenes/SceneGenerator.h"
#include "scenes/ScenePaint.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace vardeen::scenes {
namespace {

// cvtColor works on arrays, so the colour travels as a 1 x 1 image. Floating-point Lab has L from
// 0 to 100 and gives BGR from 0 to 1, which is scaled to the 0 to 255 range of the picture: L =
// 100 with a = b = 0 becomes about 255 in each channel.
cv::Vec3f labToBgr(const cv::Vec3f& lab) {
    cv::Mat m(1, 1, CV_32FC3, cv::Scalar(lab[0], lab[1], lab[2]));
    cv::Mat out;
    cv::cvtColor(m, out, cv::COLOR_Lab2BGR);
    return out.at<cv::Vec3f>(0, 0) * 255.0f;
}

cv::Mat polygonMask(cv::Size size, const std::vector<cv::Point2d>& poly, cv::Point2d offset) {
    std::vector<cv::Point> fine;
    for (const auto& p : poly)
        fine.emplace_back(cvRound((p.x - offset.x) * 16.0), cvRound((p.y - offset.y) * 16.0));
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{fine}, cv::Scalar(255), cv::LINE_8, 4);
    return mask;
}

// Measures the polygon itself, not the painted pixels. A circle of radius 100 px at 50 px per cm
// has an area of about 31416 / 2500 = 12.57 sq cm and a length and width of 4 cm. The outline must
// enclose some area, as the centroid divides by it.
TrueWound truthOf(const std::vector<cv::Point2d>& outline, double pixelsPerCm) {
    std::vector<cv::Point2f> pts;
    for (const auto& p : outline)
        pts.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    const cv::Moments m = cv::moments(pts);
    // Length and width are the sides of the smallest rectangle around the outline at any angle, so
    // turning a wound does not change them.
    const cv::RotatedRect box = cv::minAreaRect(pts);
    TrueWound t;
    t.areaCm2 = std::abs(m.m00) / (pixelsPerCm * pixelsPerCm);
    t.lengthCm = std::max(box.size.width, box.size.height) / pixelsPerCm;
    t.widthCm = std::min(box.size.width, box.size.height) / pixelsPerCm;
    t.centroid = cv::Point2d(m.m10 / m.m00, m.m01 / m.m00);
    t.outline = outline;
    return t;
}

} // namespace

SceneGenerator::SceneGenerator(unsigned seed)
    : rng_(seed) {}

// The range includes `lo` but not `hi`. Callers rely on this when they cut the result to an
// integer: uniform(0, 3) gives the indices 0, 1 and 2.
double SceneGenerator::uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
}

// Makes smooth blotches by enlarging a small grid of random values between -1 and 1. `cells`
// counts the blotches across the width, and the rows follow the aspect so that they stay about
// square: 8 cells on 1200 x 900 give an 8 x 6 grid of 150 px blotches. Cubic enlargement can go
// slightly beyond the amplitude.
cv::Mat SceneGenerator::noiseField(cv::Size size, int cells, double amplitude) {
    const int cx = std::max(2, cells);
    const int cy = std::max(2, cells * size.height / std::max(1, size.width));
    cv::Mat coarse(cy, cx, CV_32F);
    // The field takes a single value from rng_ as the seed of its own generator, so its size does
    // not affect the draws that follow.
    cv::RNG(rng_()).fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat field;
    cv::resize(coarse, field, size, 0, 0, cv::INTER_CUBIC);
    return field * amplitude;
}

cv::Mat SceneGenerator::backdrop(cv::Size size, Backdrop kind) {
    cv::Mat l(size, CV_32F), a(size, CV_32F), b(size, CV_32F);
    const int longSide = std::max(size.width, size.height);
    if (kind == Backdrop::Tiles) {
        l = uniform(55, 85) + noiseField(size, 6, 4.0);
        a = uniform(-3, 4) + noiseField(size, 8, 1.0);
        b = uniform(-4, 12) + noiseField(size, 8, 1.5);
        // The loops below step by `tile`, which must not be 0. The 16 px minimum that make sets
        // gives at least 0.15 * 16 = 2 after truncation.
        const int tile = static_cast<int>(uniform(0.15, 0.3) * longSide);
        const int grout = std::max(2, longSide / 400);
        const double groutL = uniform(30, 50);
        // The first joint falls at a random place within one tile, so the pattern does not always
        // start at the corner. The lines change lightness alone and keep the tint of the tiles
        // around them.
        for (int x = static_cast<int>(uniform(0, tile)); x < size.width; x += tile)
            cv::line(l, {x, 0}, {x, size.height}, cv::Scalar(groutL), grout);
        for (int y = static_cast<int>(uniform(0, tile)); y < size.height; y += tile)
            cv::line(l, {0, y}, {size.width, y}, cv::Scalar(groutL), grout);
    } else if (kind == Backdrop::Wood) {
        const double baseL = uniform(40, 62);
        l = baseL + noiseField(size, 5, 4.0);
        a = uniform(6, 13) + noiseField(size, 6, 1.5);
        b = uniform(18, 32) + noiseField(size, 6, 2.0);
        // Planks with their own shade, and grain lines running along them.
        const int plank = static_cast<int>(uniform(0.08, 0.16) * longSide);
        const double freq = uniform(0.05, 0.12);
        for (int y = 0; y < size.height; ++y) {
            // Rows of the same plank share an index. The sine turns it into a fixed shade between
            // -5 and 5: planks 1 and 2 get about +2.1 and +3.7. The first two rows of each plank
            // are 15 darker, which draws the gap between boards.
            const int index = y / std::max(1, plank);
            const double shade = 5.0 * std::sin(index * 12.9898) - (y % plank < 2 ? 15.0 : 0.0);
            auto* row = l.ptr<float>(y);
            for (int x = 0; x < size.width; ++x)
                row[x] += static_cast<float>(shade + 3.0 * std::sin(y * freq + 0.002 * x));
        }
    } else {
        // Any other kind becomes a plain surface in one of three tones: near white, bluish or
        // greenish.
        const int colour = static_cast<int>(uniform(0, 3));
        const cv::Vec3f tones[] = {{92, 0, 2}, {62, -4, -26}, {64, -24, 4}};
        l = tones[colour][0] + noiseField(size, 4, 8.0);
        a = tones[colour][1] + noiseField(size, 6, 1.0);
        b = tones[colour][2] + noiseField(size, 6, 1.0);
    }
    // 100 is the top of the lightness scale. The near-white tone of 92 plus noise of 8 and the
    // cubic overshoot could pass it.
    cv::min(l, 100.0, l);
    return labPlanesToBgr(l, a, b);
}

// Draws the limb as a thick line that starts inside the picture and leaves it on one side, and
// returns it as an alpha from 0 to 1 with soft edges.
cv::Mat SceneGenerator::limbMask(cv::Size size) {
    const double shortSide = std::min(size.width, size.height);
    const double longSide = std::max(size.width, size.height);
    const double theta = uniform(0, 2 * CV_PI);
    const cv::Point2d dir(std::cos(theta), std::sin(theta));
    const cv::Point2d centre(size.width * uniform(0.4, 0.6), size.height * uniform(0.4, 0.6));
    const cv::Point2d tip = centre - dir * (uniform(0.1, 0.3) * longSide);
    // The centre lies inside the frame, and two long sides are more than any diagonal, so this end
    // is out of sight whatever the direction.
    const cv::Point2d far = centre + dir * (2.0 * longSide);
    const int thickness = static_cast<int>(uniform(0.5, 0.75) * shortSide);
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::line(mask, tip, far, cv::Scalar(255), thickness, cv::LINE_AA);
    // A heel or a calf bulge, so the outline is not a perfect capsule.
    const cv::Point2d bulge = tip + dir * (0.2 * thickness) +
                              cv::Point2d(-dir.y, dir.x) * (uniform(-0.2, 0.2) * thickness);
    cv::circle(mask, bulge, static_cast<int>(0.55 * thickness), cv::Scalar(255), cv::FILLED,
               cv::LINE_AA);
    cv::Mat alpha;
    mask.convertTo(alpha, CV_32F, 1.0 / 255.0);
    return alpha;
}

void SceneGenerator::paintSkin(cv::Mat& image, const cv::Mat& limb, const cv::Vec3f& skinLab) {
    const cv::Size size = image.size();
    const int longSide = std::max(size.width, size.height);
    // Two sizes of lightness noise are added: ten broad patches across the width, and a fine grain
    // of roughly 12 px. The skin is made for the whole frame, and the limb alpha then decides
    // where it shows.
    cv::Mat l = skinLab[0] + noiseField(size, 10, 3.0) + noiseField(size, longSide / 12, 1.2);
    cv::Mat a = skinLab[1] + noiseField(size, 8, 2.0);
    cv::Mat b = skinLab[2] + noiseField(size, 8, 2.0);
    cv::Mat skin = labPlanesToBgr(l, a, b);
    blend(image, skin, limb);
}

// Returns 360 points around an ellipse, whose radius is modulated if the shape is irregular, then
// turned and moved to its centre. The true length can therefore differ from lengthPx, which is why
// the truth is taken from these points and not from the shape.
std::vector<cv::Point2d> SceneGenerator::outlineOf(const WoundShape& shape) {
    std::vector<double> amp(6, 0.0), phase(6, 0.0);
    if (shape.irregular) {
        // Four waves of at most 0.07 each keep the factor between 0.72 and 1.28, so the radius
        // stays positive and the outline does not cross itself. Waves 0 and 1 stay at zero, as
        // they would mainly resize or shift the wound.
        for (int k = 2; k < 6; ++k) {
            amp[static_cast<std::size_t>(k)] = uniform(0.0, 0.07);
            phase[static_cast<std::size_t>(k)] = uniform(0, 2 * CV_PI);
        }
    }
    const double ra = shape.lengthPx / 2, rb = shape.widthPx / 2;
    const double rot = shape.angleDeg * CV_PI / 180.0;
    std::vector<cv::Point2d> poly;
    const int steps = 360;
    for (int i = 0; i < steps; ++i) {
        const double t = 2 * CV_PI * i / steps;
        double wobble = 1.0;
        for (int k = 2; k < 6; ++k)
            wobble += amp[static_cast<std::size_t>(k)] *
                      std::cos(k * t + phase[static_cast<std::size_t>(k)]);
        const double x = ra * std::cos(t) * wobble, y = rb * std::sin(t) * wobble;
        // y grows downwards in the picture, so a positive angle turns the shape clockwise as seen.
        poly.emplace_back(shape.centre.x + x * std::cos(rot) - y * std::sin(rot),
                          shape.centre.y + x * std::sin(rot) + y * std::cos(rot));
    }
    return poly;
}

void SceneGenerator::paintWound(cv::Mat& image, const WoundShape& shape,
                                const std::vector<cv::Point2d>& outline, const cv::Vec3f& skinLab,
                                measure::Category category, double pixelsPerCm) {
    // Leaves room around the outline for the reddened skin and its blur. At 50 px per cm this is
    // 38 px; the halo grows by 19 px and is blurred with a sigma of 10.5, so it has nearly faded
    // at the edge of the box.
    const int margin = static_cast<int>(0.6 * pixelsPerCm) + 8;
    cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(outline.begin(), outline.end()));
    box -= cv::Point(margin, margin);
    box += cv::Size(2 * margin, 2 * margin);
    // Cuts the box to the picture, as a region outside it cannot be taken. A wound wholly outside
    // leaves an empty box and nothing to paint.
    box &= cv::Rect(0, 0, image.cols, image.rows);
    if (box.empty())
        return;
    const cv::Point2d offset(box.x, box.y);
    // `roi` shares its pixels with the image, while `work` is a copy. The result reaches the
    // picture through the copyTo at the end.
    cv::Mat roi = image(box);
    cv::Mat work = roi.clone();
    const cv::Mat hard = polygonMask(box.size(), outline, offset);
    cv::Mat alpha;
    hard.convertTo(alpha, CV_32F, 1.0 / 255.0);
    // Softens the painted border by about a pixel. The truth mask is filled separately and stays
    // sharp.
    cv::GaussianBlur(alpha, alpha, cv::Size(), uniform(0.7, 1.5));

    if (category == measure::Category::Wound) {
        // Mild reddening of the skin around the wound.
        cv::Mat halo;
        // Halving and doubling the margin before adding 1 makes the kernel size odd, so it has a
        // centre and the halo grows evenly on all sides.
        cv::dilate(hard, halo,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                             cv::Size(margin / 2 * 2 + 1, margin / 2 * 2 + 1)));
        cv::Mat haloAlpha;
        // The random factor is the halo's strongest opacity, 15 to 35 percent, so the skin still
        // shows through.
        halo.convertTo(haloAlpha, CV_32F, uniform(0.15, 0.35) / 255.0);
        cv::GaussianBlur(haloAlpha, haloAlpha, cv::Size(), margin / 4.0 + 1.0);
        const cv::Vec3f red = labToBgr({static_cast<float>(skinLab[0] - 6), 30.0f, 20.0f});
        blend(work, cv::Mat(box.size(), CV_32FC3, cv::Scalar(red[0], red[1], red[2])), haloAlpha);

        // Necrotic tissue is dark with little colour; otherwise the bed is a lighter, strong red.
        cv::Vec3f bed = shape.necrotic ? cv::Vec3f(static_cast<float>(uniform(16, 26)),
                                                   static_cast<float>(uniform(2, 7)),
                                                   static_cast<float>(uniform(2, 9)))
                                       : cv::Vec3f(static_cast<float>(uniform(34, 50)),
                                                   static_cast<float>(uniform(34, 50)),
                                                   static_cast<float>(uniform(18, 32)));
        const int grains = std::max(4, box.width / 6);
        cv::Mat l = bed[0] + noiseField(box.size(), grains, 5.0) + noiseField(box.size(), 5, 3.0);
        cv::Mat a = bed[1] + noiseField(box.size(), grains, 4.0);
        cv::Mat b = bed[2] + noiseField(box.size(), grains, 3.0);
        cv::Mat layer = labPlanesToBgr(l, a, b);
        if (shape.slough > 0.0) {
            // Yellow patches scattered over the bed, clipped to it.
            cv::Mat patches = cv::Mat::zeros(box.size(), CV_8U);
            // The slough value sets both the number and the size of the patches. At 0.4 there are
            // 2 + 3 = 5, and on a wound 200 px wide their radii lie between 12 and 28 px.
            const int count = 2 + static_cast<int>(shape.slough * 8);
            for (int i = 0; i < count; ++i) {
                const double t = uniform(0, 2 * CV_PI), r = uniform(0, 0.7);
                // The outline is in image coordinates and the patches are in those of the box,
                // hence the subtraction of `offset`.
                const cv::Point2d at = shape.centre - offset +
                                       cv::Point2d(std::cos(t) * r * shape.lengthPx / 2,
                                                   std::sin(t) * r * shape.widthPx / 2);
                const double radius = shape.slough * uniform(0.3, 0.7) * shape.widthPx / 2;
                cv::circle(patches, at, std::max(2, static_cast<int>(radius)), cv::Scalar(255),
                           cv::FILLED, cv::LINE_AA);
            }
            cv::Mat sloughAlpha;
            patches.convertTo(sloughAlpha, CV_32F, 1.0 / 255.0);
            cv::GaussianBlur(sloughAlpha, sloughAlpha, cv::Size(), 2.0);
            const cv::Vec3f yellow =
                labToBgr({static_cast<float>(uniform(70, 84)), static_cast<float>(uniform(0, 9)),
                          static_cast<float>(uniform(38, 54))});
            cv::Mat yl = cv::Mat(box.size(), CV_32FC3, cv::Scalar(yellow[0], yellow[1], yellow[2]));
            // The patches go onto the bed layer first. Blending that layer through the wound's
            // alpha afterwards is what cuts them off at the outline.
            blend(layer, yl, sloughAlpha);
        }
        blend(work, layer, alpha);
    } else {
        // Any other category is painted as a mark on the skin: darker and slightly stronger in
        // colour than the skin around it, with no halo and no bed.
        const cv::Vec3f lesion(static_cast<float>(skinLab[0] - uniform(18, 30)),
                               static_cast<float>(skinLab[1] + uniform(2, 6)),
                               static_cast<float>(skinLab[2] + uniform(4, 10)));
        cv::Mat l = lesion[0] + noiseField(box.size(), 6, 3.0);
        cv::Mat a = lesion[1] + noiseField(box.size(), 6, 1.5);
        cv::Mat b = lesion[2] + noiseField(box.size(), 6, 1.5);
        blend(work, labPlanesToBgr(l, a, b), alpha);
    }
    work.copyTo(roi);
}

// Tries random places for a ruler that lies wholly in the frame and touches no marked pixel of
// keepClear. It makes 150 attempts at 10 cm, then at 8 and at 6. If none fits, the picture gets no
// ruler and scene.ruler is not set.
void SceneGenerator::placeRuler(Scene& scene, cv::Mat& image, const cv::Mat& keepClear,
                                double pixelsPerCm) {
    const bool yellow = uniform(0, 1) < 0.5;
    const cv::Scalar body = yellow ? cv::Scalar(40, 200, 235) : cv::Scalar(240, 240, 236);
    for (double lengthCm : {10.0, 8.0, 6.0}) {
        const double widthCm = 2.2;
        const cv::Size size(cvRound(lengthCm * pixelsPerCm), cvRound(widthCm * pixelsPerCm));
        for (int attempt = 0; attempt < 150; ++attempt) {
            const cv::Point2f centre(static_cast<float>(uniform(0, image.cols)),
                                     static_cast<float>(uniform(0, image.rows)));
            const float angle = static_cast<float>(uniform(-180, 180));
            const cv::RotatedRect r(centre, cv::Size2f(size), angle);
            const cv::Rect bounds = r.boundingRect();
            // This cheap test comes before the footprint, which needs a mask of the full picture
            // for each attempt.
            if (bounds.x < 0 || bounds.y < 0 || bounds.br().x > image.cols ||
                bounds.br().y > image.rows)
                continue;
            cv::Point2f corners[4];
            r.points(corners);
            std::vector<cv::Point> poly(corners, corners + 4);
            cv::Mat footprint = cv::Mat::zeros(image.size(), CV_8U);
            cv::fillConvexPoly(footprint, poly, cv::Scalar(255));
            if (cv::countNonZero(footprint & keepClear) > 0)
                continue;

            // Drawn flat, then turned into place.
            cv::Mat flat(size, CV_32FC3, body);
            const double mm = pixelsPerCm / 10.0;
            const int tick = std::max(1, cvRound(pixelsPerCm / 45.0));
            // There is one mark per millimetre, starting 0.2 cm from the end. A 10 cm ruler has
            // marks 0 to 96, the last at 0.2 + 9.6 = 9.8 cm, so the same gap is left at the far
            // end.
            for (int i = 0; i <= static_cast<int>(lengthCm * 10) - 4; ++i) {
                const double x = 0.2 * pixelsPerCm + i * mm;
                const double len = (i % 10 == 0 ? 0.6 : i % 5 == 0 ? 0.42 : 0.25) * pixelsPerCm;
                cv::line(flat, cv::Point2d(x, 0), cv::Point2d(x, len), cv::Scalar(25, 25, 25), tick,
                         cv::LINE_AA);
                // Whole centimetres are numbered from 1. The text baseline lies at 1.1 cm, below
                // the longest marks of 0.6 cm.
                if (i % 10 == 0 && i > 0) {
                    cv::putText(flat, std::to_string(i / 10),
                                cv::Point2d(x - 0.12 * pixelsPerCm, 1.1 * pixelsPerCm),
                                cv::FONT_HERSHEY_SIMPLEX, pixelsPerCm / 70.0,
                                cv::Scalar(25, 25, 25), std::max(1, tick), cv::LINE_AA);
                }
            }
            // The rectangle's angle counts clockwise on the picture and getRotationMatrix2D counts
            // anticlockwise, hence the minus sign. Without it the drawn ruler would not match the
            // rectangle stored as the truth. The two additions move the centre of the flat drawing
            // to the chosen place.
            cv::Mat turn = cv::getRotationMatrix2D(
                cv::Point2f(size.width / 2.0f, size.height / 2.0f), -angle, 1.0);
            turn.at<double>(0, 2) += centre.x - size.width / 2.0;
            turn.at<double>(1, 2) += centre.y - size.height / 2.0;
            cv::Mat placed, alpha;
            cv::warpAffine(flat, placed, turn, image.size(), cv::INTER_LINEAR);
            // A sheet of ones goes through the same transform, so the alpha is 1 on the ruler, 0
            // elsewhere and in between along its edges.
            cv::warpAffine(cv::Mat(size, CV_32F, cv::Scalar(1.0)), alpha, turn, image.size(),
                           cv::INTER_LINEAR);
            blend(image, placed, alpha);
            // Recorded only once the ruler is painted, and in coordinates of the full picture.
            scene.ruler = r;
            return;
        }
    }
}

// Picks shapes and places them by trial so that they lie on the limb and apart from each other. A
// wound that finds no place in 300 attempts is dropped, so the list can be shorter than
// options.randomWounds.
std::vector<WoundShape> SceneGenerator::randomWounds(const SceneOptions& options,
                                                     const cv::Mat& limb, double pixelsPerCm) {
    cv::Mat inside = limb > 0.5f;
    cv::Mat reach;
    // Each limb pixel gets its distance to the nearest pixel off the limb, so one lookup tells how
    // large a wound fits there.
    cv::distanceTransform(inside, reach, cv::DIST_L2, 5);
    std::vector<WoundShape> wounds;
    const bool skin = options.category == measure::Category::Skin;
    for (int i = 0; i < options.randomWounds; ++i) {
        WoundShape w;
        const double lengthCm = skin ? uniform(0.6, 2.5) : uniform(1.0, 5.0);
        w.lengthPx = lengthCm * pixelsPerCm;
        w.widthPx = w.lengthPx * uniform(0.45, 1.0);
        w.angleDeg = uniform(0, 180);
        w.irregular = uniform(0, 1) < 0.5;
        // Slough is drawn only for wounds that are not necrotic, so the two do not occur together
        // here.
        w.necrotic = !skin && uniform(0, 1) < 0.12;
        w.slough = !skin && !w.necrotic && uniform(0, 1) < 0.6 ? uniform(0.1, 0.4) : 0.0;
        // The room needed around the centre is half the length, a tenth more for an irregular
        // outline, and half a centimetre. A 3 cm wound at 50 px per cm needs 90 + 25 = 115 px.
        const double need = 0.6 * w.lengthPx + 0.5 * pixelsPerCm;
        bool placed = false;
        for (int attempt = 0; attempt < 300 && !placed; ++attempt) {
            const cv::Point p(static_cast<int>(uniform(0, limb.cols)),
                              static_cast<int>(uniform(0, limb.rows)));
            // The distance map knows the limb's edge but not the picture's, and the limb runs out
            // of the frame, so the borders are tested separately.
            if (reach.at<float>(p) < need || p.x < need || p.y < need || p.x > limb.cols - need ||
                p.y > limb.rows - need)
                continue;
            bool clear = true;
            // Centres keep a distance that grows with both lengths: wounds of 150 and 100 px at 50
            // px per cm must be more than 150 + 40 = 190 px apart.
            for (const auto& other : wounds)
                clear = clear && cv::norm(cv::Point2d(p) - other.centre) >
                                     0.6 * (w.lengthPx + other.lengthPx) + 0.8 * pixelsPerCm;
            if (!clear)
                continue;
            w.centre = p;
            placed = true;
        }
        if (placed)
            wounds.push_back(w);
    }
    return wounds;
}

Scene SceneGenerator::make(const SceneOptions& options) {
    Scene scene;
    const cv::Size size(std::max(16, options.size.width), std::max(16, options.size.height));
    const int longSide = std::max(size.width, size.height);
    const unsigned conditions = options.conditions;
    const bool closeUp = (conditions & CloseUp) != 0;
    const bool foot = closeUp || (conditions & Toes) != 0;
    const bool mixed =
        (conditions & MixedTissue) != 0 && options.category == measure::Category::Wound;
    // A scale given by the caller wins. Otherwise a 1600 px long side gets 128 to 224 px per cm in
    // a close-up and 48 to 96 in a normal view.
    const double pixelsPerCm = options.pixelsPer5cm > 0.0 ? options.pixelsPer5cm / 5.0
                               : closeUp                  ? uniform(0.08, 0.14) * longSide
                                                          : uniform(0.03, 0.06) * longSide;
    scene.pixelsPer5cm = 5.0 * pixelsPerCm;
    // The draw is made even if Drape replaces its result on the next lines, so the condition does
    // not shift the draws up to this point.
    scene.backdrop = static_cast<Backdrop>(static_cast<int>(uniform(0, 3)));
    if (conditions & Drape)
        scene.backdrop = Backdrop::Drape;

    cv::Mat image =
        scene.backdrop == Backdrop::Drape ? drapeBackdrop(size) : backdrop(size, scene.backdrop);
    // Handed to closeUpLimb to be filled; with limbMask it stays empty and the shadow step below
    // is skipped.
    cv::Mat toeShadow;
    const cv::Mat limb =
        foot ? closeUpLimb(size, (conditions & Toes) != 0, toeShadow) : limbMask(size);
    const double skinL = options.skinLightness > 0.0   ? options.skinLightness
                         : (conditions & DrySkin) != 0 ? uniform(20, 88)
                                                       : uniform(32, 82);
    // Skin hue angles in Lab lie near 50 degrees whatever the tone.
    const double skinA = uniform(9, 17);
    // b follows from a by a factor of 0.95 to 1.6, which keeps the hue angle between about 44 and
    // 58 degrees. Two independent draws could give greenish or purple skin.
    const cv::Vec3f skinLab(static_cast<float>(skinL), static_cast<float>(skinA),
                            static_cast<float>(skinA * uniform(0.95, 1.6)));
    paintSkin(image, limb, skinLab);
    if (conditions & DrySkin)
        paintDrySkin(image, limb, skinLab);
    if (!toeShadow.empty())
        paintShadows(image, toeShadow);

    // Wounds given by the caller are used as they are, with no test of whether they fit the limb
    // or overlap.
    const std::vector<WoundShape> shapes = !options.wounds.empty() ? options.wounds
                                           : closeUp               ? closeUpWounds(options, limb)
                                                     : randomWounds(options, limb, pixelsPerCm);
    scene.truth = cv::Mat::zeros(size, CV_8U);
    for (const auto& shape : shapes) {
        // The outline is drawn once and passed on, because a second call of outlineOf on an
        // irregular shape would give other waves. For mixed tissue the surrounding skin is painted
        // before the wound and the bed after it.
        const std::vector<cv::Point2d> outline = outlineOf(shape);
        if (mixed)
            paintPeriwound(image, outline, skinLab, pixelsPerCm);
        paintWound(image, shape, outline, skinLab, options.category, pixelsPerCm);
        if (mixed)
            paintMixedBed(image, shape, outline);
        // Overlapping wounds merge in the mask, while each keeps its own entry in scene.wounds.
        scene.truth |= polygonMask(size, outline, {0, 0});
        scene.wounds.push_back(truthOf(outline, pixelsPerCm));
    }

    // The limb rounds away from the camera at its sides and the light falls off across
    // the photo.
    cv::Mat inside;
    // distanceTransform needs an 8-bit mask, so the soft alpha is cut at one half and converted.
    cv::threshold(limb, inside, 0.5, 255, cv::THRESH_BINARY);
    inside.convertTo(inside, CV_8U);
    cv::Mat depth;
    cv::distanceTransform(inside, depth, cv::DIST_L2, 5);
    double deepest = 1.0;
    cv::minMaxLoc(depth, nullptr, &deepest);
    // `s` runs from 0 at the limb's edge to 1 at its deepest point, and the square root below
    // gives it the profile of a circle. The brightness is 0.7 at the edge, about 0.96 at s = 0.5
    // and 1 at the deepest point. Off the limb the alpha is 0 and nothing is darkened. The lower
    // limit of 1 avoids a division by zero when there is no limb.
    cv::Mat s = cv::min(depth / std::max(1.0, deepest), 1.0);
    cv::Mat curve;
    cv::sqrt(s.mul(2.0f - s), curve);
    cv::Mat shade = 1.0f - limb.mul(0.3f * (1.0f - curve));
    cv::Mat keepClear;
    // The default 3 x 3 kernel grows the mask by one pixel per round, so pixelsPerCm / 2 rounds
    // keep half a centimetre around the wounds clear.
    cv::dilate(scene.truth, keepClear, cv::Mat(), cv::Point(-1, -1),
               static_cast<int>(pixelsPerCm / 2));
    cv::Mat shade3;
    cv::merge(std::vector<cv::Mat>{shade, shade, shade}, shade3);
    image = image.mul(shade3);
    if (conditions & Surroundings)
        paintSurroundings(image, limb, keepClear, pixelsPerCm);
    // The ruler is laid after the limb shading, so it is not darkened as if it were skin, but
    // before the light gradient, which falls on everything. A close-up gets none; its scale is
    // still known from scene.pixelsPer5cm.
    if (!closeUp)
        placeRuler(scene, image, keepClear, pixelsPerCm);
    if (conditions & Glare)
        paintGlare(image, limb, scene.truth);

    const double theta = uniform(0, 2 * CV_PI), strength = uniform(0.0, 0.25);
    cv::Mat gradient(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        auto* row = gradient.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            // `t` is the distance from the picture's centre along the light's direction, as a
            // share of the long side. At the greatest strength of 0.25, t = 0.5 brightens by a
            // quarter and t = -0.5 darkens by a quarter.
            const double t = ((x - size.width / 2.0) * std::cos(theta) +
                              (y - size.height / 2.0) * std::sin(theta)) /
                             longSide;
            row[x] = static_cast<float>(1.0 + strength * t * 2.0);
        }
    }
    cv::merge(std::vector<cv::Mat>{gradient, gradient, gradient}, shade3);
    image = image.mul(shade3);
    if (conditions & ColourCast)
        castLight(image);
    // The picture must keep its size here, as the noise added below is made for `size`.
    if (conditions & BlackPadding)
        padBlack(scene, image);
    // The blur comes before the noise; the other way round it would smooth the grain from pixel to
    // pixel.
    cv::GaussianBlur(image, image, cv::Size(), 0.6);
    cv::Mat noise(size, CV_32FC3);
    cv::RNG(rng_()).fill(noise, cv::RNG::NORMAL, 0.0, 2.0);
    image += noise;
    // The conversion rounds and limits the values to 0 to 255, so highlights and noise beyond the
    // range are cut off rather than wrapped round.
    image.convertTo(scene.image, CV_8UC3);
    return scene;
}

} // namespace vardeen::scenes
