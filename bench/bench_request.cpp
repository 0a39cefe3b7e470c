// Building the two analysis request bodies against the encoding work they cannot avoid.
#include "bench/MedianReporter.h"
#include "service/AnalysisClient.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using vardeen::Json;

// The display size keeps the 3:2 shape of the 6000 x 4000 photograph: 1002 * 2 / 3 = 668.
constexpr int kDisplayWidth = 1002;
constexpr int kDisplayHeight = 668;

// A 6000 x 4000 photograph stand-in: smooth light falloff, blurred shapes and sensor
// noise, so that PNG and JPEG work as hard as on a real photo.
const cv::Mat& photograph() {
    // Made once and then shared by all four benchmarks, so both sides of a pair work on identical
    // pixels.
    static const cv::Mat photo = [] {
        cv::Mat image(4000, 6000, CV_8UC3);
        for (int y = 0; y < image.rows; ++y) {
            auto* row = image.ptr<cv::Vec3b>(y);
            for (int x = 0; x < image.cols; ++x) {
                // The integer ramps run from 60 to 139 in blue, 90 to 149 in green and 150 to 209
                // in red, so the casts to uchar never wrap.
                row[x] = cv::Vec3b(static_cast<uchar>(60 + x * 80 / image.cols),
                                   static_cast<uchar>(90 + y * 60 / image.rows),
                                   static_cast<uchar>(150 + (x + y) * 60 / 10000));
            }
        }
        // The fixed seed gives the same shapes and noise on every run, which keeps the encoders'
        // work comparable between runs.
        cv::RNG rng(7);
        for (int i = 0; i < 400; ++i) {
            cv::circle(image, cv::Point(rng.uniform(0, 6000), rng.uniform(0, 4000)),
                       rng.uniform(20, 400),
                       cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
                       cv::FILLED, cv::LINE_AA);
        }
        // An empty kernel size lets OpenCV derive it from the sigma of 6. The blur comes before
        // the noise, which it would otherwise smooth away.
        cv::GaussianBlur(image, image, cv::Size(0, 0), 6);
        // The noise has mean 0, so about half of it is negative and needs a signed type; in 8
        // unsigned bits those values would be clipped to 0.
        cv::Mat noise(image.size(), CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 6);
        cv::Mat noisy;
        image.convertTo(noisy, CV_16SC3);
        noisy += noise;
        // The conversion back to 8 bits saturates: 250 + 12 = 262 is stored as 255, and a negative
        // sum as 0.
        noisy.convertTo(image, CV_8UC3);
        return image;
    }();
    return photo;
}

Json patientRecord() {
    Json record = Json::object();
    for (const char* key :
         {"Patient ID", "Visit Date", "Wound Type", "Graft Name", "Graft Size(sq cm)",
          "Wound Depth(cm)", "Patient Height(cm)", "Patient Age", "Patient Weight(kg)",
          "Patient Gender", "Patient Ethnicity"}) {
        // Each key is present even when it has no value; only the patient ID is then filled in.
        record[key] = "";
    }
    record["Patient ID"] = "P-1042";
    return record;
}

// The baseline for automaticAnalysisBody: the same photograph brought to the same display size and
// encoded as PNG.
void bareResizePng(benchmark::State& state) {
    const cv::Mat& photo = photograph();
    for (auto _ : state) {
        cv::Mat resized;
        cv::resize(photo, resized, cv::Size(kDisplayWidth, kDisplayHeight), 0, 0, cv::INTER_LINEAR);
        std::vector<uchar> png;
        cv::imencode(".png", resized, png);
        benchmark::DoNotOptimize(png.data());
    }
}

void automaticAnalysisBody(benchmark::State& state) {
    const cv::Mat& photo = photograph();
    // The patient record is made outside the loop, so only the building of the body is timed.
    const Json patient = patientRecord();
    for (auto _ : state) {
        auto body =
            vardeen::processBody("nurse@clinic.example", photo, kDisplayWidth, kDisplayHeight,
                                 Json(-3.25), Json(245.5), "wound", "03/07/2022", patient);
        benchmark::DoNotOptimize(body.value->data());
    }
}

// The baseline for handDrawnAnalysisBody. It encodes the photograph at full size, with no resize
// first.
void bareJpeg(benchmark::State& state) {
    const cv::Mat& photo = photograph();
    for (auto _ : state) {
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
        benchmark::DoNotOptimize(jpeg.data());
    }
}

void handDrawnAnalysisBody(benchmark::State& state) {
    const cv::Mat& photo = photograph();
    const Json patient = patientRecord();
    vardeen::PointList outline;
    // The 40 points run in a straight line from (2000, 1500) to (2534.3, 1854.9). Repeating the
    // first one afterwards closes the outline with 41 points.
    for (int i = 0; i < 40; ++i) {
        outline.emplace_back(2000.0 + 13.7 * i, 1500.0 + 9.1 * i);
    }
    outline.push_back(outline.front());
    for (auto _ : state) {
        auto body = vardeen::handDrawBody("nurse@clinic.example", photo, kDisplayWidth,
                                          kDisplayHeight, Json(-3.25), Json(245.5), outline,
                                          "wound", "03/07/2022", patient);
        benchmark::DoNotOptimize(body.value->data());
    }
}

// Medians of five repetitions, run in random interleaving (see main) so that drift on a
// shared machine hits both sides of a pair alike.
BENCHMARK(bareResizePng)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(automaticAnalysisBody)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(bareJpeg)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(handDrawnAnalysisBody)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    // Interleaving is on by default; a later command-line flag may still turn it off.
    std::vector<char*> arguments(argv, argv + argc);
    // A modifiable array, because the argument list holds plain char pointers. It must live as
    // long as the list that points to it.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Directly after the program name, so that the user's own flags follow it and the last setting
    // wins.
    arguments.insert(arguments.begin() + 1, interleave);
    // Initialize takes out the flags it recognises and lowers the count, so it works on this copy
    // and leaves argv alone.
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Builds the photograph now; otherwise the first benchmark to run would pay for it, although
    // outside its timed loop.
    photograph();
    vardeen::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions. Each body is set against the encoding of its
    // own kind: PNG at display size here, full-size JPEG below.
    reporter.printRatio("automaticAnalysisBody", "bareResizePng",
                        "automatic analysis body (goal <= 1.10)");
    reporter.printRatio("handDrawnAnalysisBody", "bareJpeg",
                        "hand-drawn analysis body (goal <= 1.10)");
    benchmark::Shutdown();
    return 0;
}
