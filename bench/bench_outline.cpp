// How well "/outline" proposes a wound from one click, on the holdout tenth of the training
// photographs (positions 9, 19, 29, ... of the sorted names, which training never reads):
// each photo is sent at display size, as the client sends it, with one click on the wound
// at the deepest point of each expert-outlined wound (the farthest from its edge), and the
// proposals together are compared with the expert mask, Dice per photo. Then the CPU of one
// proposal for a display-size photo against the bare decode and PNG encode every request
// needs, measured photo by photo in the same run.
//
// bench_outline DATA [--model PATH] [--validation] [--rule G,MIN,MAX,W,P,S,F,E]: DATA holds
// images/NNNN.jpg and labels/NNNN.png (0 = not wound, 255 = wound). --validation measures
// the validation tenth (positions 4, 14, 24, ...), on which the proposal's numbers are
// tuned; --rule tries other numbers than those of Thresholds.h, in the order of OutlineRule.
#include "bench/PhotoSlice.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/Outline.h"
#include "localservice/measure/Thresholds.h"
#include "localservice/measure/WoundModel.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vardeen::bench::cpuSeconds;
using vardeen::bench::mean;
using vardeen::bench::median;
using vardeen::bench::sliceNames;
using vardeen::measure::Click;
using vardeen::measure::OutlineRule;

// The client's display image: its longer side.
constexpr int kDisplayLongSide = 1002;

// The deepest point of each 8-connected wound of a 0/255 mask: where the distance to
// its edge is greatest.
std::vector<cv::Point> deepestPoints(const cv::Mat& truth) {
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(truth, labels, stats, centroids, 8, CV_32S);
    cv::Mat depth;
    cv::distanceTransform(truth, depth, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    std::vector<cv::Point> points;
    for (int i = 1; i < n; ++i) {
        double highest = 0.0;
        cv::Point at;
        cv::minMaxLoc(depth, nullptr, &highest, nullptr, &at, labels == i);
        points.push_back(at);
    }
    return points;
}

// The proposed outline filled as the service fills an outline it measures.
void fillOutline(cv::Mat& mask, const std::vector<cv::Point2d>& outline) {
    std::vector<cv::Point> fine;
    for (const auto& p : outline)
        fine.emplace_back(cvRound(p.x * 16.0), cvRound(p.y * 16.0));
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{fine}, cv::Scalar(255), cv::LINE_8, 4);
}

bool readRule(const std::string& text, OutlineRule& rule) {
    std::istringstream in(text);
    char comma = ',';
    in >> rule.windowGrowth >> comma >> rule.minWindowShare >> comma >> rule.maxWindowShare >>
        comma >> rule.windowWeight >> comma >> rule.probability >> comma >> rule.clickShare >>
        comma >> rule.floor >> comma >> rule.simplify;
    return !in.fail();
}

int usage() {
    std::fprintf(
        stderr,
        "usage: bench_outline DATA [--model PATH] [--validation] [--rule G,MIN,MAX,W,P,S,F,E]\n"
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
    OutlineRule rule = vardeen::measure::kOutlineProposal;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc)
            modelPath = argv[++i];
        else if (arg == "--validation")
            validation = true;
        else if (arg == "--rule" && i + 1 < argc) {
            if (!readRule(argv[++i], rule))
                return usage();
        } else if (data.empty() && arg.rfind("--", 0) != 0)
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
    try {
        model = std::make_unique<vardeen::measure::WoundModel>(modelPath);
    } catch (const vardeen::measure::WoundModelError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::vector<std::string> names = sliceNames(images, validation ? 4 : 9);
    if (names.empty()) {
        std::fprintf(stderr, "%s holds fewer than ten photos\n", images.c_str());
        return 1;
    }

    std::vector<double> dice;
    int proposals = 0;
    int refused = 0;
    double proposeCpu = 0.0;
    double bareCpu = 0.0;
    for (const std::string& name : names) {
        const cv::Mat photo = cv::imread((images / name).string(), cv::IMREAD_COLOR);
        const fs::path labelPath = labels / fs::path(name).replace_extension(".png");
        const cv::Mat label = cv::imread(labelPath.string(), cv::IMREAD_GRAYSCALE);
        if (photo.empty() || label.empty() || label.size() != photo.size()) {
            std::fprintf(stderr, "%s or its label cannot be read, or their sizes differ\n",
                         name.c_str());
            return 1;
        }
        // Wound-free photos get no click, so they say nothing about a proposal.
        if (cv::countNonZero(label > 127) == 0)
            continue;
        const double scale =
            static_cast<double>(kDisplayLongSide) / std::max(photo.cols, photo.rows);
        const cv::Size shown(cvRound(photo.cols * scale), cvRound(photo.rows * scale));
        cv::Mat display, truth;
        cv::resize(photo, display, shown, 0, 0, cv::INTER_LINEAR);
        cv::resize(label, truth, shown, 0, 0, cv::INTER_NEAREST);
        truth = truth > 127;
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", display, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});

        // The library work of every request: the image decoded, a PNG encoded.
        const double bareStart = cpuSeconds();
        {
            const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
            std::vector<unsigned char> png;
            cv::imencode(".png", decoded, png);
        }
        bareCpu += cpuSeconds() - bareStart;

        const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        cv::Mat proposed = cv::Mat::zeros(shown, CV_8U);
        for (const cv::Point& deepest : deepestPoints(truth)) {
            const double start = cpuSeconds();
            const auto outline =
                vardeen::measure::proposeOutline(decoded, {Click{deepest, true}}, *model, rule);
            proposeCpu += cpuSeconds() - start;
            ++proposals;
            if (outline.empty())
                ++refused;
            else
                fillOutline(proposed, outline);
        }
        const int found = cv::countNonZero(proposed);
        const int wound = cv::countNonZero(truth);
        const int overlap = cv::countNonZero(proposed & truth);
        dice.push_back(2.0 * overlap / (found + wound));
    }

    const double perProposal = proposals > 0 ? 1000.0 * proposeCpu / proposals : 0.0;
    const double perBare = dice.empty() ? 0.0 : 1000.0 * bareCpu / static_cast<double>(dice.size());
    std::printf("%s photos with a wound (positions %s, ... by name): %zu, model %s\n",
                validation ? "validation" : "holdout", validation ? "4, 14, 24" : "9, 19, 29",
                dice.size(), modelPath.c_str());
    std::printf("one click at each wound's deepest point: %d proposals, %d refused\n", proposals,
                refused);
    std::printf("mean Dice per photo                     %.3f\n", mean(dice));
    std::printf("median Dice per photo                   %.3f\n", median(dice));
    std::printf("proposal CPU at display size            %.1f ms\n", perProposal);
    std::printf("bare decode + PNG encode CPU            %.1f ms\n", perBare);
    std::printf("proposal over bare codecs               %.2f\n",
                perBare > 0.0 ? perProposal / perBare : 0.0);
    return 0;
}
