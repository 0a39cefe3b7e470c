// Open of a large photograph and one rotation-slider step, each against the bare
// OpenCV work it cannot avoid, in the same run. The earlier paths (a whole decode before
// anything is shown; a full copy, conversion and scaling per slider step) run beside
// the present ones, so one run shows both ratios.
#include "bench/MedianReporter.h"
#include "workspace/CalibrationGeometry.h"
#include "workspace/ImageIntake.h"
#include "workspace/LabelPicture.h"
#include "workspace/Overlay.h"
#include "workspace/ShowImage.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

using namespace vardeen;

namespace {

QString photoPath;

// A smooth, photograph-like 6000 x 4000 JPEG: random coarse texture scaled up.
bool writePhoto(const QString& path) {
    cv::Mat coarse(40, 60, CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat photo;
    cv::resize(coarse, photo, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(photo.size(), CV_8UC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
    photo += grain;
    return cv::imwrite(path.toStdString(), photo, {cv::IMWRITE_JPEG_QUALITY, 92});
}

// The earlier Open: everything decoded and scaled before the picture is shown.
void BM_OpenWholeFirst(benchmark::State& state) {
    for (auto _ : state) {
        const Outcome<OpenedImage> opened = openImageFile(photoPath);
        if (!opened.ok()) {
            state.SkipWithError(opened.error.c_str());
            break;
        }
        const QPixmap pixmap = QPixmap::fromImage(toQImage(opened.value->display));
        const QPixmap shown = fitForLabel(pixmap);
        benchmark::DoNotOptimize(shown.cacheKey());
    }
}

// Open as the workspace does it: a reduced decode is shown, and only then the full decode
// starts on a worker thread, which is waited for outside the timing.
void BM_OpenPipeline(benchmark::State& state) {
    for (auto _ : state) {
        const Outcome<QByteArray> bytes = readImageBytes(photoPath);
        if (!bytes.ok()) {
            state.SkipWithError(bytes.error.c_str());
            break;
        }
        const cv::Mat preview = previewImage(*bytes.value);
        LabelPicture picture;
        picture.setImage(preview, QSize(preview.cols, preview.rows));
        const QPixmap shown = QPixmap::fromImage(picture.withOverlay({}));
        benchmark::DoNotOptimize(shown.cacheKey());
        std::future<Outcome<OpenedImage>> full =
            std::async(std::launch::async, [&] { return openImageBytes(*bytes.value, photoPath); });
        state.PauseTiming();
        if (!full.get().ok()) {
            state.SkipWithError("the full decode failed");
        }
        state.ResumeTiming();
    }
}

void BM_OpenBare(benchmark::State& state) {
    for (auto _ : state) {
        const cv::Mat original = cv::imread(photoPath.toStdString());
        cv::Mat resized;
        cv::resize(original, resized, cv::Size(1002, 668));
        cv::Mat display;
        cv::cvtColor(resized, display, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(display.data);
    }
}

std::vector<cv::Point> sliderCorners(int degrees) {
    std::vector<cv::Point> points;
    for (const PixelPoint& p : turnedRect(501.0, 501.0, 300.0, degrees)) {
        points.emplace_back(p.x, p.y);
    }
    points.push_back(points.front());
    return points;
}

cv::Mat displayImage() {
    cv::Mat image(1002, 1002, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    return image;
}

// The earlier step: the whole display image copied, converted and scaled every time.
void BM_SliderStepWholeImage(benchmark::State& state) {
    const cv::Mat image = displayImage();
    int degrees = 0;
    for (auto _ : state) {
        const cv::Mat drawn = drawnCopy(image, sliderCorners(degrees));
        const QPixmap pixmap = QPixmap::fromImage(toQImage(drawn));
        const QPixmap shown = fitForLabel(pixmap);
        benchmark::DoNotOptimize(shown.cacheKey());
        degrees = (degrees + 1) % 361;
    }
}

// The step as the workspace takes it: the label-sized picture is built once per shown
// image; each step puts back the pixels the previous rectangle changed and carries the
// new rectangle's pixels over. The last pixmap is held while the next is made, as the
// label holds it.
void BM_SliderStep(benchmark::State& state) {
    const cv::Mat image = displayImage();
    LabelPicture picture;
    picture.setImage(image, QSize(1000, 1000));
    QPixmap shown;
    int degrees = 0;
    for (auto _ : state) {
        shown = QPixmap::fromImage(picture.withOverlay({sliderCorners(degrees)}));
        benchmark::DoNotOptimize(shown.cacheKey());
        degrees = (degrees + 1) % 361;
    }
}

void BM_SliderBare(benchmark::State& state) {
    const cv::Mat image = displayImage();
    int degrees = 0;
    for (auto _ : state) {
        cv::Mat drawn = image.clone();
        cv::polylines(drawn, sliderCorners(degrees), false, cv::Scalar(121, 254, 12), 3);
        benchmark::DoNotOptimize(drawn.data);
        degrees = (degrees + 1) % 361;
    }
}

BENCHMARK(BM_OpenWholeFirst)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_OpenPipeline)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_OpenBare)->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_SliderStepWholeImage)->Unit(benchmark::kMicrosecond)->Repetitions(15);
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMicrosecond)->Repetitions(15);
BENCHMARK(BM_SliderBare)->Unit(benchmark::kMicrosecond)->Repetitions(15);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    photoPath = dir.filePath("photo.jpg");
    if (!writePhoto(photoPath)) {
        std::fprintf(stderr, "could not write the test photograph\n");
        return 1;
    }
    // Rounds of the paths and of the bare work alternate in random order, so a change in
    // the machine's load falls on both.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    vardeen::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_OpenWholeFirst", "BM_OpenBare",
                        "Open up to the shown pixmap, whole decode first");
    reporter.printRatio("BM_OpenPipeline", "BM_OpenBare",
                        "Open up to the shown pixmap, preview first");
    reporter.printRatio("BM_SliderStepWholeImage", "BM_SliderBare",
                        "slider step up to the shown pixmap, whole image per step");
    reporter.printRatio("BM_SliderStep", "BM_SliderBare",
                        "slider step up to the shown pixmap, label picture built once");
    benchmark::Shutdown();
    return 0;
}
