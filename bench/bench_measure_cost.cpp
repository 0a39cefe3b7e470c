// The CPU cost (of the whole process, every thread counted) of one "/results" measurement
// on the sample photographs at display size, against the bare decode and PNG encode that
// every request needs, in the same run.
#include "bench/MedianReporter.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/WoundModel.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using vardeen::measure::Category;

// The model the package ships, read once before the benchmarks run.
const vardeen::measure::WoundModel& woundModel() {
    static const vardeen::measure::WoundModel model(VARDEEN_WOUND_MODEL);
    return model;
}

struct Sample {
    const char* file;
    Category category;
};

const Sample kSamples[] = {{"leg_two_wounds.jpg", Category::Wound},
                           {"leg_slough_portrait.jpg", Category::Wound},
                           {"skin_lesions.jpg", Category::Skin},
                           {"leg_three_wounds_portrait.jpg", Category::Wound}};

struct Request {
    std::vector<unsigned char> jpeg; // the display image as the client sends it
    Category category = Category::Wound;
    double pixelsPer5cm = 0.0;
};

// Each sample resized so its longer side is 1002 pixels, as the client sends it.
const std::vector<Request>& requests() {
    // Built on the first call, which main makes before it runs the benchmarks, so reading,
    // resizing and encoding the samples are in neither timing.
    static const std::vector<Request> all = [] {
        std::vector<Request> out;
        for (const Sample& s : kSamples) {
            const cv::Mat full = cv::imread(std::string(VARDEEN_SAMPLES) + "/" + s.file);
            // A sample that cannot be read is left out. Both benchmarks then run on the same fewer
            // photos, and main divides by requests().size(), so the per-request figures still
            // hold.
            if (full.empty())
                continue;
            // A photo of 2004 x 1504 gets the scale 0.5 and becomes 1002 x 752; one with a longer
            // side below 1002 is enlarged.
            const double scale = 1002.0 / std::max(full.cols, full.rows);
            cv::Mat display;
            cv::resize(full, display, cv::Size(), scale, scale, cv::INTER_LINEAR);
            Request r;
            cv::imencode(".jpg", display, r.jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
            r.category = s.category;
            // The scale is assumed, not read from the photo: 5 cm are taken as 0.3 of the width,
            // 300.6 pixels for a width of 1002.
            r.pixelsPer5cm = 0.3 * display.cols;
            out.push_back(std::move(r));
        }
        return out;
    }();
    return all;
}

// One iteration handles all the photos, so its time is for the whole set and not for one request.
void bareCodecs(benchmark::State& state) {
    for (auto _ : state) {
        for (const Request& r : requests()) {
            const cv::Mat image = cv::imdecode(r.jpeg, cv::IMREAD_COLOR);
            std::vector<unsigned char> png;
            cv::imencode(".png", image, png);
            benchmark::DoNotOptimize(png.data());
        }
    }
    state.counters["photos"] = static_cast<double>(requests().size());
}

// The loop of bareCodecs with measure between decode and encode, and the annotated image as the
// PNG. The two loops must otherwise stay alike, or the ratio would show more than the cost of
// measuring.
void measuredRequest(benchmark::State& state) {
    for (auto _ : state) {
        for (const Request& r : requests()) {
            const cv::Mat image = cv::imdecode(r.jpeg, cv::IMREAD_COLOR);
            const auto m =
                vardeen::measure::measure(image, r.pixelsPer5cm, r.category, woundModel());
            std::vector<unsigned char> png;
            cv::imencode(".png", m.annotated, png);
            benchmark::DoNotOptimize(png.data());
        }
    }
    state.counters["photos"] = static_cast<double>(requests().size());
}

} // namespace

BENCHMARK(bareCodecs)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);
BENCHMARK(measuredRequest)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

int main(int argc, char** argv) {
    // As vardeen-service runs its measurements.
    vardeen::measure::setUpMeasuringProcess();
    benchmark::Initialize(&argc, argv);
    // This call also builds the requests ahead of the timings, and stopping on an empty list keeps
    // the division by photos below defined.
    if (requests().empty()) {
        std::fprintf(stderr, "the sample photographs cannot be read\n");
        return 1;
    }
    try {
        woundModel();
    } catch (const vardeen::measure::WoundModelError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    vardeen::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The strings must match the function names registered with BENCHMARK. Each median covers one
    // iteration over all the photos, hence the division: 800 ms over 4 photos is 200 ms per
    // request.
    const auto ours = reporter.median("measuredRequest");
    const auto bare = reporter.median("bareCodecs");
    const double photos = static_cast<double>(requests().size());
    std::printf("per request: %.1f ms CPU measured, %.1f ms CPU bare decode + PNG encode\n",
                ours.cpu / photos, bare.cpu / photos);
    reporter.printRatio("measuredRequest", "bareCodecs", "\"/results\" over bare codecs");
    return 0;
}
