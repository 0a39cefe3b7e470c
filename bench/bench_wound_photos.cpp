// How well the network finds wounds on the holdout tenth of the training photographs
// (every tenth file by name, positions 9, 19, 29, ... counting from 0, which training never
// reads): Dice per photo and over all of them, wounds given no mask, wound-free photos given
// one, and small wounds; then the CPU of one wound segmentation over one bare pass of the
// network through OpenCV's DNN module, measured photo by photo in the same run.
//
// bench_wound_photos DATA [--model PATH] [--validation] [--steps [--scenes DIR]...]: DATA
// holds images/NNNN.jpg and labels/NNNN.png (0 = not wound, 255 = wound); the model is the
// shipped one unless given. --validation measures the validation tenth instead (positions
// 4, 14, 24, ...), on which the service's own steps are tuned, so that the holdout is
// measured once, at the end. --steps gives the same figures with each step after the
// network switched off in turn, on the photos and on the generated scenes (scene_NNN.jpg
// with scene_NNN_mask.png) of each --scenes folder and those below it, with the error of
// each scene's wound area in pixels.
#include "bench/PhotoSlice.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/Thresholds.h"
#include "localservice/measure/WoundModel.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vardeen::bench::cpuSeconds;
using vardeen::bench::mean;
using vardeen::bench::median;
using vardeen::bench::sliceNames;
using vardeen::measure::Category;

// Wounds smaller than this share of the frame are the ones the network finds worst.
constexpr double kSmallWoundShare = 0.001;

// The value that `share` of them do not exceed (nearest rank).
double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// One pass of the network over the photo's canvas, with nothing of ours around it: the
// library work that finding wounds cannot do without.
void barePass(cv::dnn::Net& net, const cv::Mat& canvas) {
    net.setInput(cv::dnn::blobFromImage(canvas, 1.0 / 255.0, cv::Size(), cv::Scalar(),
                                        /*swapRB=*/true, /*crop=*/false, CV_32F));
    net.forward();
}

// A photo or scene and its true 0/255 mask.
struct Sample {
    std::string name;
    cv::Mat image;
    cv::Mat truth;
};

struct Totals {
    std::vector<double> dice;
    std::vector<double> smallWoundDice;
    // |found - true| / true wound pixels, on each image with a wound.
    std::vector<double> areaError;
    double overlap = 0.0;
    double masked = 0.0;
    double foundPixels = 0.0;
    double woundPixels = 0.0;
    int withWound = 0;
    int emptyWithWound = 0;
    int woundFree = 0;
    int woundFreeMasked = 0;
    double segmentCpu = 0.0;
    double bareCpu = 0.0;

    void add(const cv::Mat& mask, const cv::Mat& truth) {
        const int found = cv::countNonZero(mask);
        const int wound = cv::countNonZero(truth);
        const int common = cv::countNonZero(mask & truth);
        const double d = found + wound > 0 ? 2.0 * common / (found + wound) : 1.0;
        dice.push_back(d);
        overlap += common;
        masked += found + wound;
        foundPixels += found;
        woundPixels += wound;
        if (wound > 0) {
            ++withWound;
            emptyWithWound += found == 0;
            areaError.push_back(std::abs(found - wound) / static_cast<double>(wound));
            if (static_cast<double>(wound) / static_cast<double>(truth.total()) < kSmallWoundShare)
                smallWoundDice.push_back(d);
        } else {
            ++woundFree;
            woundFreeMasked += found > 0;
        }
    }
    double datasetDice() const { return masked > 0 ? 2.0 * overlap / masked : 1.0; }
    // Over the pixels of all images: the share of found pixels that are wound, and of wound
    // pixels that are found.
    double precision() const { return foundPixels > 0 ? overlap / foundPixels : 1.0; }
    double recall() const { return woundPixels > 0 ? overlap / woundPixels : 1.0; }
};

// The generated scenes in `root` and the folders below it, each with its mask.
bool readScenes(const fs::path& root, std::vector<Sample>& scenes) {
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() == ".jpg" && path.filename().string().rfind("scene_", 0) == 0)
            paths.push_back(path);
    }
    if (error || paths.empty()) {
        std::fprintf(stderr, "%s holds no generated scenes\n", root.c_str());
        return false;
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        fs::path maskPath = path;
        maskPath.replace_filename(path.stem().string() + "_mask.png");
        Sample scene{path.string(), cv::imread(path.string(), cv::IMREAD_COLOR),
                     cv::imread(maskPath.string(), cv::IMREAD_GRAYSCALE)};
        if (scene.image.empty() || scene.truth.size() != scene.image.size()) {
            std::fprintf(stderr, "%s or its mask cannot be read, or their sizes differ\n",
                         path.c_str());
            return false;
        }
        scene.truth = scene.truth > 127;
        scenes.push_back(std::move(scene));
    }
    return true;
}

// The steps after the network, all taken and each left out in turn.
struct Variant {
    const char* name;
    vardeen::measure::WoundSteps steps;
};
std::vector<Variant> variants() {
    std::vector<Variant> out{{"every step", {}}};
    out.push_back({"without the region rule", {}});
    out.back().steps.regionRule = false;
    out.push_back({"without edge placement", {}});
    out.back().steps.edges = false;
    out.push_back({"network and threshold alone", {false, false}});
    return out;
}

// Each variant's totals over `samples`, the network run once on each.
std::vector<Totals> stepTotals(const std::vector<Sample>& samples,
                               const vardeen::measure::WoundModel& model) {
    const std::vector<Variant> all = variants();
    std::vector<Totals> totals(all.size());
    for (const Sample& sample : samples) {
        const cv::Mat p = model.probabilities(sample.image);
        for (std::size_t v = 0; v < all.size(); ++v)
            totals[v].add(vardeen::measure::woundsFromProbabilities(sample.image, p, all[v].steps) >
                              0,
                          sample.truth);
    }
    return totals;
}

void printStepTable(const char* what, const std::vector<Totals>& totals) {
    const std::vector<Variant> all = variants();
    std::printf("\n%s\n%-30s %9s %7s %8s %10s %12s %10s %9s %9s\n", what, "steps", "mean Dice",
                "median", "dataset", "prec/rec", "empty/wound", "free/mask", "area p50",
                "area p95");
    for (std::size_t v = 0; v < all.size(); ++v) {
        const Totals& t = totals[v];
        std::printf("%-30s %9.3f %7.3f %8.3f %4.2f/%4.2f %6d/%-5d %5d/%-4d %8.2f%% %8.2f%%\n",
                    all[v].name, mean(t.dice), median(t.dice), t.datasetDice(), t.precision(),
                    t.recall(), t.emptyWithWound, t.withWound, t.woundFreeMasked, t.woundFree,
                    100.0 * median(t.areaError), 100.0 * percentile(t.areaError, 0.95));
    }
}

int usage() {
    std::fprintf(stderr, "usage: bench_wound_photos DATA [--model PATH] [--validation]\n"
                         "                          [--steps [--scenes DIR]...]\n"
                         "DATA holds images/NNNN.jpg and labels/NNNN.png\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // As vardeen-service runs its measurements: one OpenCV thread.
    vardeen::measure::setUpMeasuringProcess();
    std::string data;
    std::string modelPath = VARDEEN_WOUND_MODEL;
    bool validation = false;
    bool steps = false;
    std::vector<std::string> sceneRoots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            modelPath = argv[++i];
        else if (arg == "--validation")
            validation = true;
        else if (arg == "--steps")
            steps = true;
        else if (arg == "--scenes" && i + 1 < argc)
            sceneRoots.push_back(argv[++i]);
        else if (data.empty() && arg.rfind("--", 0) != 0)
            data = arg;
        else
            return usage();
    }
    if (data.empty() || (!sceneRoots.empty() && !steps))
        return usage();
    const fs::path images = fs::path(data) / "images";
    const fs::path labels = fs::path(data) / "labels";
    std::error_code error;
    if (!fs::is_directory(images, error) || !fs::is_directory(labels, error)) {
        std::fprintf(stderr, "%s has no images and labels folders\n", data.c_str());
        return 1;
    }

    std::unique_ptr<vardeen::measure::WoundModel> model;
    cv::dnn::Net bare;
    try {
        model = std::make_unique<vardeen::measure::WoundModel>(modelPath);
        bare = cv::dnn::readNetFromONNX(modelPath);
        bare.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        bare.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (const vardeen::measure::WoundModelError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const cv::Exception& e) {
        std::fprintf(stderr, "the wound model %s cannot be read: %s\n", modelPath.c_str(),
                     e.err.c_str());
        return 1;
    }

    const std::vector<std::string> names = sliceNames(images, validation ? 4 : 9);
    if (names.empty()) {
        std::fprintf(stderr, "%s holds fewer than ten photos\n", images.c_str());
        return 1;
    }
    // The bare network sets up its layers on its first pass; the model did so when read.
    const int side = vardeen::measure::kNetworkSide;
    barePass(bare, cv::Mat::zeros(side, side, CV_8UC3));

    std::vector<Sample> photos;
    for (const std::string& name : names) {
        const cv::Mat photo = cv::imread((images / name).string(), cv::IMREAD_COLOR);
        const fs::path labelPath = labels / fs::path(name).replace_extension(".png");
        const cv::Mat label = cv::imread(labelPath.string(), cv::IMREAD_GRAYSCALE);
        if (photo.empty() || label.empty() || label.size() != photo.size()) {
            std::fprintf(stderr, "%s or its label cannot be read, or their sizes differ\n",
                         name.c_str());
            return 1;
        }
        photos.push_back({name, photo, label > 127});
    }
    const char* slice = validation ? "validation" : "holdout";
    const char* positions = validation ? "4, 14, 24" : "9, 19, 29";

    if (steps) {
        std::vector<Sample> scenes;
        for (const std::string& root : sceneRoots) {
            if (!readScenes(root, scenes))
                return 1;
        }
        std::printf("model %s; each step after the network left out in turn\n", modelPath.c_str());
        const std::string what = std::string(slice) + " photos (positions " + positions +
                                 ", ... by name): " + std::to_string(photos.size());
        printStepTable(what.c_str(), stepTotals(photos, *model));
        if (!scenes.empty()) {
            const std::string sceneWhat = "generated scenes: " + std::to_string(scenes.size());
            printStepTable(sceneWhat.c_str(), stepTotals(scenes, *model));
        }
        return 0;
    }

    Totals t;
    for (const Sample& sample : photos) {
        const double segmentStart = cpuSeconds();
        const cv::Mat mask = vardeen::measure::segment(sample.image, Category::Wound, *model) > 0;
        t.segmentCpu += cpuSeconds() - segmentStart;

        const cv::Mat canvas = vardeen::measure::letterbox(sample.image, side);
        const double bareStart = cpuSeconds();
        barePass(bare, canvas);
        t.bareCpu += cpuSeconds() - bareStart;
        t.add(mask, sample.truth);
    }

    const double count = static_cast<double>(photos.size());
    std::printf("%s photos (positions %s, ... by name): %zu, model %s\n", slice, positions,
                photos.size(), modelPath.c_str());
    std::printf("mean Dice per photo                     %.3f\n", mean(t.dice));
    std::printf("median Dice per photo                   %.3f\n", median(t.dice));
    std::printf("dataset Dice                            %.3f\n", t.datasetDice());
    std::printf("precision / recall over all pixels      %.3f / %.3f\n", t.precision(), t.recall());
    std::printf("empty masks among photos with a wound   %d of %d (%.1f %%)\n", t.emptyWithWound,
                t.withWound, t.withWound > 0 ? 100.0 * t.emptyWithWound / t.withWound : 0.0);
    std::printf("wound-free photos given a mask          %d of %d\n", t.woundFreeMasked,
                t.woundFree);
    std::printf("wounds under 0.1 %% of the frame         mean Dice %.3f (%zu photos)\n",
                mean(t.smallWoundDice), t.smallWoundDice.size());
    std::printf("segment CPU per photo                   %.1f ms\n", 1000.0 * t.segmentCpu / count);
    std::printf("bare network pass CPU per photo         %.1f ms\n", 1000.0 * t.bareCpu / count);
    std::printf("segment over one bare network pass      %.2f\n",
                t.bareCpu > 0.0 ? t.segmentCpu / t.bareCpu : 0.0);
    return 0;
}
