// How well the network finds wounds on the holdout tenth of the training photographs
// (every tenth file by name, positions 9, 19, 29, ... counting from 0, which training never
// reads): Dice per photo and over all of them, wounds given no mask, wound-free photos given
// one, and small wounds; then the CPU of one wound segmentation over one bare pass of the
// network through OpenCV's DNN module, measured photo by photo in the same run.
//
// bench_wound_photos DATA [--model PATH] [--validation]: DATA holds images/NNNN.jpg and
// labels/NNNN.png (0 = not wound, 255 = wound); the model is the shipped one unless given.
// --validation measures the validation tenth instead (positions 4, 14, 24, ...), on which
// the service's own steps are tuned, so that the holdout is measured once, at the end.
#include "bench/PhotoSlice.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/Thresholds.h"
#include "localservice/measure/WoundModel.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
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

// One pass of the network over the photo's canvas, with nothing of ours around it: the
// library work that finding wounds cannot do without.
void barePass(cv::dnn::Net& net, const cv::Mat& canvas) {
    net.setInput(cv::dnn::blobFromImage(canvas, 1.0 / 255.0, cv::Size(), cv::Scalar(),
                                        /*swapRB=*/true, /*crop=*/false, CV_32F));
    net.forward();
}

struct Totals {
    std::vector<double> dice;
    std::vector<double> smallWoundDice;
    double overlap = 0.0;
    double masked = 0.0;
    int withWound = 0;
    int emptyWithWound = 0;
    int woundFree = 0;
    int woundFreeMasked = 0;
    double segmentCpu = 0.0;
    double bareCpu = 0.0;
};

int usage() {
    std::fprintf(stderr, "usage: bench_wound_photos DATA [--model PATH] [--validation]\n"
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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            modelPath = argv[++i];
        else if (arg == "--validation")
            validation = true;
        else if (data.empty() && arg.rfind("--", 0) != 0)
            data = arg;
        else
            return usage();
    }
    if (data.empty())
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

    Totals t;
    for (const std::string& name : names) {
        const cv::Mat photo = cv::imread((images / name).string(), cv::IMREAD_COLOR);
        const fs::path labelPath = labels / fs::path(name).replace_extension(".png");
        const cv::Mat label = cv::imread(labelPath.string(), cv::IMREAD_GRAYSCALE);
        if (photo.empty() || label.empty() || label.size() != photo.size()) {
            std::fprintf(stderr, "%s or its label cannot be read, or their sizes differ\n",
                         name.c_str());
            return 1;
        }

        const double segmentStart = cpuSeconds();
        const cv::Mat mask = vardeen::measure::segment(photo, Category::Wound, *model) > 0;
        t.segmentCpu += cpuSeconds() - segmentStart;

        const cv::Mat canvas = vardeen::measure::letterbox(photo, side);
        const double bareStart = cpuSeconds();
        barePass(bare, canvas);
        t.bareCpu += cpuSeconds() - bareStart;

        const cv::Mat truth = label > 127;
        const int found = cv::countNonZero(mask);
        const int wound = cv::countNonZero(truth);
        const int overlap = cv::countNonZero(mask & truth);
        const double dice = found + wound > 0 ? 2.0 * overlap / (found + wound) : 1.0;
        t.dice.push_back(dice);
        t.overlap += overlap;
        t.masked += found + wound;
        if (wound > 0) {
            ++t.withWound;
            t.emptyWithWound += found == 0;
            if (static_cast<double>(wound) / static_cast<double>(truth.total()) < kSmallWoundShare)
                t.smallWoundDice.push_back(dice);
        } else {
            ++t.woundFree;
            t.woundFreeMasked += found > 0;
        }
    }

    const double photos = static_cast<double>(names.size());
    std::printf("%s photos (positions %s, ... by name): %zu, model %s\n",
                validation ? "validation" : "holdout", validation ? "4, 14, 24" : "9, 19, 29",
                names.size(), modelPath.c_str());
    std::printf("mean Dice per photo                     %.3f\n", mean(t.dice));
    std::printf("median Dice per photo                   %.3f\n", median(t.dice));
    std::printf("dataset Dice                            %.3f\n",
                t.masked > 0 ? 2.0 * t.overlap / t.masked : 1.0);
    std::printf("empty masks among photos with a wound   %d of %d (%.1f %%)\n", t.emptyWithWound,
                t.withWound, t.withWound > 0 ? 100.0 * t.emptyWithWound / t.withWound : 0.0);
    std::printf("wound-free photos given a mask          %d of %d\n", t.woundFreeMasked,
                t.woundFree);
    std::printf("wounds under 0.1 %% of the frame         mean Dice %.3f (%zu photos)\n",
                mean(t.smallWoundDice), t.smallWoundDice.size());
    std::printf("segment CPU per photo                   %.1f ms\n",
                1000.0 * t.segmentCpu / photos);
    std::printf("bare network pass CPU per photo         %.1f ms\n", 1000.0 * t.bareCpu / photos);
    std::printf("segment over one bare network pass      %.2f\n",
                t.bareCpu > 0.0 ? t.segmentCpu / t.bareCpu : 0.0);
    return 0;
}
