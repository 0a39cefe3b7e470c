// Accuracy of the wound measurement on generated limb photographs with a fixed seed:
// median and 95th-percentile relative error of area, length and width per wound, and
// the Dice overlap of the wound mask per photo; then the Dice of the wound mask per
// clinical-photo condition, the detections on wound-free photos under those conditions,
// and the wounds of dark eschar and the small ones, placed on purpose. Run by hand, or by the bench
// target; "conditions [N]" runs the second part alone with N photos per condition.
#include "localservice/measure/Measure.h"
#include "localservice/measure/WoundModel.h"
#include "scenes/SceneGenerator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

using vardeen::measure::Category;
using vardeen::measure::WoundModel;

// The model the package ships, read once.
const WoundModel& woundModel() {
    // The static is built on the first call, and later calls return the same object. main makes
    // that first call inside its try block, so a WoundModelError from the constructor is caught
    // there and not in the middle of a run.
    static const WoundModel model(VARDEEN_WOUND_MODEL);
    return model;
}

// Takes the values by copy because it sorts them. The result is interpolated between the two
// nearest ranks: for {1, 2, 3, 4} and q = 0.95, at is 2.85, lo is 2 and hi is 3, so it returns 3 +
// 0.85 * 1 = 3.85.
double quantile(std::vector<double> values, double q) {
    // Without this return, size() - 1 would wrap round to a huge index. The callers print the NaN
    // as it is, for a group that had no wounds.
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const double at = q * (values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(at));
    const auto hi = std::min(values.size() - 1, lo + 1);
    return values[lo] + (at - lo) * (values[hi] - values[lo]);
}

bool inside(const std::vector<cv::Point2d>& outline, const cv::Point2d& p) {
    std::vector<cv::Point2f> poly(outline.begin(), outline.end());
    return cv::pointPolygonTest(poly, cv::Point2f(p), false) >= 0;
}

// area, length and width hold one relative error per true wound as a fraction (0.08 is 8 %); dice
// holds one value per photo and stays empty where the caller compares no masks, in which case
// report leaves out its Dice line.
struct Errors {
    std::vector<double> area, length, width, dice;
    int truths = 0, missed = 0, falsePositives = 0;
};

void report(const char* title, const Errors& e) {
    std::printf("%-14s wounds %4d  missed %3d  false %3d\n", title, e.truths, e.missed,
                e.falsePositives);
    // Missed wounds are in these quantiles with their 100 %: if 6 wounds of 100 are missed, the
    // p95 is at least 100 % however well the other 94 are measured.
    std::printf("  area   error  median %5.2f %%  p95 %6.2f %%\n", 100 * quantile(e.area, 0.5),
                100 * quantile(e.area, 0.95));
    std::printf("  length error  median %5.2f %%  p95 %6.2f %%\n", 100 * quantile(e.length, 0.5),
                100 * quantile(e.length, 0.95));
    std::printf("  width  error  median %5.2f %%  p95 %6.2f %%\n", 100 * quantile(e.width, 0.5),
                100 * quantile(e.width, 0.95));
    if (!e.dice.empty())
        std::printf("  dice          median %.4f  p5 %.4f  min %.4f\n", quantile(e.dice, 0.5),
                    quantile(e.dice, 0.05), quantile(e.dice, 0.0));
}

// Twice the overlap over the sum of both areas: a mask of 100 pixels and a truth of 80 that share
// 72 give 144 / 180 = 0.8. The two must have the same size and type for the bitwise AND. Two empty
// masks agree completely and score 1.
double diceOf(const cv::Mat& mask, const cv::Mat& truth) {
    const double overlap = cv::countNonZero(mask & truth);
    const double total = cv::countNonZero(mask) + cv::countNonZero(truth);
    return total > 0 ? 2.0 * overlap / total : 1.0;
}

struct NamedConditions {
    const char* name;
    unsigned flags;
};

// Dice per condition on photos with wounds, each condition alone and all of them together,
// then how many wound-free photos get a mask at all.
void conditionsReport(int perCondition, unsigned seed, bool verbose, const WoundModel& model) {
    using namespace vardeen::scenes;
    // Written out by hand: a condition left out here is missing from both "all together" rows.
    const unsigned all = CloseUp | Drape | BlackPadding | ColourCast | Glare | MixedTissue |
                         Surroundings | DrySkin | Toes;
    const NamedConditions conditions[] = {
        {"plain", 0},
        {"close-up", CloseUp},
        {"drape", Drape},
        {"black padding", BlackPadding},
        {"colour cast", ColourCast},
        {"glare", Glare},
        {"mixed tissue", MixedTissue},
        {"surroundings", Surroundings},
        {"dry skin", DrySkin},
        {"toes", Toes},
        {"close-up foot", CloseUp | Toes | MixedTissue | ColourCast},
        {"all together", all},
    };
    const cv::Size sizes[] = {{1002, 752}, {752, 1002}, {900, 900}, {1200, 900}};
    std::printf("\nwound mask Dice per condition, %d photos each, seed %u\n", perCondition, seed);
    std::printf("%-16s %6s %6s %6s %6s %6s\n", "condition", "mean", "median", "p10", "empty", "ms");
    std::vector<double> overall;
    for (const auto& c : conditions) {
        // Each row has its own generator, seeded from its flags, so rows can be added, removed or
        // reordered without changing the photos of the others.
        SceneGenerator generator(seed + c.flags);
        std::vector<double> dice;
        int empty = 0;
        double seconds = 0.0;
        for (int n = 0; n < perCondition; ++n) {
            SceneOptions options;
            options.size = sizes[static_cast<std::size_t>(n) % std::size(sizes)];
            options.conditions = c.flags;
            // The operators % and / bind equally and run from left to right, so n % 3 / 2 is 0, 0,
            // 1 for n = 0, 1, 2: every third photo asks for two wounds, the others for one.
            options.randomWounds = 1 + n % 3 / 2;
            const Scene scene = generator.make(options);
            // With no true wound the Dice could only be 1 or 0, which says nothing about overlap.
            // Such a photo is left out, so the averages below divide by dice.size() and not by
            // perCondition.
            if (cv::countNonZero(scene.truth) == 0)
                continue;
            const auto start = std::chrono::steady_clock::now();
            const cv::Mat mask = vardeen::measure::segment(scene.image, Category::Wound, model);
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            dice.push_back(diceOf(mask, scene.truth));
            empty += cv::countNonZero(mask) == 0;
            if (verbose)
                std::printf("  %-16s %3d  dice %.3f\n", c.name, n, dice.back());
        }
        double sum = 0.0;
        for (double d : dice)
            sum += d;
        overall.insert(overall.end(), dice.begin(), dice.end());
        // max keeps the division defined when no photo was scored: the mean then shows 0 and the
        // quantiles NaN.
        std::printf("%-16s %6.3f %6.3f %6.3f %6d %6.0f\n", c.name,
                    sum / std::max<std::size_t>(1, dice.size()), quantile(dice, 0.5),
                    quantile(dice, 0.1), empty,
                    1000.0 * seconds / std::max<std::size_t>(1, dice.size()));
    }
    double sum = 0.0;
    for (double d : overall)
        sum += d;
    std::printf("%-16s %6.3f %6.3f %6.3f\n", "every photo",
                sum / std::max<std::size_t>(1, overall.size()), quantile(overall, 0.5),
                quantile(overall, 0.1));

    // Wound-free photos: any mask at all is a false detection.
    const NamedConditions free[] = {{"plain", 0},
                                    {"surroundings", Surroundings},
                                    {"close-up foot", CloseUp | Toes | ColourCast | DrySkin},
                                    {"all together", all}};
    for (const auto& c : free) {
        SceneGenerator generator(seed + 7919 + c.flags);
        int detected = 0;
        double worstShare = 0.0;
        for (int n = 0; n < perCondition; ++n) {
            SceneOptions options;
            options.size = sizes[static_cast<std::size_t>(n) % std::size(sizes)];
            options.conditions = c.flags;
            options.randomWounds = 0;
            const Scene scene = generator.make(options);
            const cv::Mat mask = vardeen::measure::segment(scene.image, Category::Wound, model);
            const double share = static_cast<double>(cv::countNonZero(mask)) / mask.total();
            detected += share > 0.0;
            worstShare = std::max(worstShare, share);
            if (verbose && share > 0.0)
                std::printf("  wound-free %-16s %3d  mask %.2f %% of the photo\n", c.name, n,
                            100.0 * share);
        }
        std::printf("wound-free %-16s photos with a detection %d of %d, largest mask %.2f %%\n",
                    c.name, detected, perCondition, 100.0 * worstShare);
    }
}

// Matches each true wound of `scene` with the measured wound whose centre lies inside it and
// adds the errors to each of `errors` (a missed wound counts an error of 100 %); returns the
// measured wounds that match none.
int addMatches(const vardeen::scenes::Scene& scene, const vardeen::measure::Measurement& m,
               std::initializer_list<Errors*> errors) {
    // Marks the measured wounds already claimed, so that one cannot serve two true wounds whose
    // outlines overlap.
    std::vector<bool> used(m.wounds.size(), false);
    for (Errors* e : errors)
        e->truths += static_cast<int>(scene.wounds.size());
    for (const auto& truth : scene.wounds) {
        std::size_t match = m.wounds.size();
        for (std::size_t i = 0; i < m.wounds.size(); ++i) {
            // The loop does not stop at a hit, so of several free centres inside the outline the
            // last one is taken. The others stay free for later true wounds and otherwise count as
            // false.
            if (!used[i] && inside(truth.outline, m.wounds[i].centroid))
                match = i;
        }
        double ea = 1.0, el = 1.0, ew = 1.0;
        if (match < m.wounds.size()) {
            used[match] = true;
            const auto& w = m.wounds[match];
            // Relative to the truth, so a measured 9.2 cm2 against a true 10 cm2 gives 0.08. An
            // overestimate can exceed 1.
            ea = std::abs(w.areaCm2 - truth.areaCm2) / truth.areaCm2;
            el = std::abs(w.lengthCm - truth.lengthCm) / truth.lengthCm;
            ew = std::abs(w.widthCm - truth.widthCm) / truth.widthCm;
        }
        for (Errors* e : errors) {
            e->missed += match == m.wounds.size();
            e->area.push_back(ea);
            e->length.push_back(el);
            e->width.push_back(ew);
        }
    }
    const int extra = static_cast<int>(std::count(used.begin(), used.end(), false));
    for (Errors* e : errors)
        e->falsePositives += extra;
    return extra;
}

// The wounds the network finds hardest, placed on purpose one a photo on a limb with a
// ruler: dark eschar of 1.5 to 5 cm, and red wounds of 0.5 to 1.2 cm (well under 1 % of the
// frame).
void hardWoundsReport(int count, unsigned seed, const WoundModel& model) {
    struct Kind {
        const char* name;
        bool necrotic;
        double shortestCm, longestCm;
    };
    const Kind kinds[] = {{"necrotic", true, 1.5, 5.0}, {"small red", false, 0.5, 1.2}};
    const cv::Size size(1002, 752);
    const double pixelsPer5cm = 200.0;
    std::printf("\nwounds placed on purpose, %d photos each, seed %u\n", count, seed);
    for (const Kind& k : kinds) {
        vardeen::scenes::SceneGenerator generator(seed + (k.necrotic ? 101 : 202));
        // Both kinds start from the same seed here and draw five numbers per photo in the same
        // order, so photo n has the same centre, angle and width-to-length ratio in both; only the
        // range of lengths and the tissue differ. A draw added for one kind alone would break that
        // pairing.
        std::mt19937 pick(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Errors e;
        for (int n = 0; n < count; ++n) {
            vardeen::scenes::SceneOptions options;
            options.size = size;
            options.pixelsPer5cm = pixelsPer5cm;
            vardeen::scenes::WoundShape w;
            w.centre = {size.width * (0.35 + 0.3 * unit(pick)),
                        size.height * (0.35 + 0.3 * unit(pick))};
            const double cm = k.shortestCm + (k.longestCm - k.shortestCm) * unit(pick);
            // 200 pixels per 5 cm are 40 per cm, so a wound of 5 cm is 200 pixels long and one of
            // 0.5 cm only 20.
            w.lengthPx = cm * pixelsPer5cm / 5.0;
            w.widthPx = w.lengthPx * (0.5 + 0.4 * unit(pick));
            w.angleDeg = 180.0 * unit(pick);
            w.irregular = n % 2 == 1;
            w.necrotic = k.necrotic;
            options.wounds = {w};
            const auto scene = generator.make(options);
            addMatches(
                scene,
                vardeen::measure::measure(scene.image, scene.pixelsPer5cm, Category::Wound, model),
                {&e});
        }
        report(k.name, e);
    }
}

} // namespace

// Takes "[COUNT [SEED [x]]]" for the whole run or "conditions [N [SEED [x]]]" for the second part
// alone; any argument in the place of x turns on the lines for single photos. Returns 1 when the
// model cannot be loaded.
int main(int argc, char** argv) {
    // As vardeen-service runs its measurements.
    vardeen::measure::setUpMeasuringProcess();
    // Each figure shows as soon as it is known; the whole run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        woundModel();
    } catch (const vardeen::measure::WoundModelError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const WoundModel& model = woundModel();
    if (argc > 1 && std::string(argv[1]) == "conditions") {
        const int per = argc > 2 ? std::atoi(argv[2]) : 24;
        const unsigned seed =
            argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 2024;
        conditionsReport(per, seed, argc > 4, model);
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 150;
    const unsigned seed =
        argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 2024;
    const cv::Size sizes[] = {{1002, 752}, {752, 1002}, {1600, 1200}, {1200, 1600}, {800, 600}};

    vardeen::scenes::SceneGenerator generator(seed);
    // Category and wound count come from this source, apart from the generator's own. Each photo
    // takes two draws, category first; another order or number of draws would give a different set
    // of photos for the same seed.
    std::mt19937 pick(seed);
    Errors all, wound, skin;
    double seconds = 0.0;
    for (int n = 0; n < count; ++n) {
        vardeen::scenes::SceneOptions options;
        options.size = sizes[static_cast<std::size_t>(n) % std::size(sizes)];
        options.category = pick() % 5 == 0 ? Category::Skin : Category::Wound;
        options.randomWounds = 1 + static_cast<int>(pick() % 3);
        const auto scene = generator.make(options);

        const auto start = std::chrono::steady_clock::now();
        const auto m =
            vardeen::measure::measure(scene.image, scene.pixelsPer5cm, options.category, model);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        Errors& group = options.category == Category::Wound ? wound : skin;
        const int extra = addMatches(scene, m, {&all, &group});
        // The mask for the Dice comes from a separate segment call, made after the clock has
        // stopped, so it does not count in the milliseconds per measurement.
        const cv::Mat mask = vardeen::measure::segment(scene.image, options.category, model);
        const double dice = diceOf(mask, scene.truth);
        for (Errors* e : {&all, &group})
            e->dice.push_back(dice);
        if (argc > 3)
            std::printf("scene %3d  %dx%d  %s  dice %.4f  extra %d\n", n, options.size.width,
                        options.size.height, options.category == Category::Wound ? "wound" : "skin",
                        dice, extra);
    }
    std::printf("%d generated photos, seed %u, %.0f ms per measurement\n", count, seed,
                1000.0 * seconds / std::max(1, count));
    report("all", all);
    report("wound", wound);
    report("skin", skin);
    // These two parts use 24 photos per row whatever COUNT is; the seed carries over to both.
    conditionsReport(24, seed, argc > 3, model);
    hardWoundsReport(24, seed, model);
    return 0;
}
