// Open of a large photograph and one rotation-slider step, each against the bare
// OpenCV work it cannot avoid, in the same run.
#include "bench/MedianReporter.h"
#include "workspace/CalibrationGeometry.h"
#include "workspace/ImageIntake.h"
#include "workspace/Overlay.h"
#include "workspace/ShowImage.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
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

void BM_OpenPipeline(benchmark::State& state) {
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

void BM_SliderStep(benchmark::State& state) {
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

BENCHMARK(BM_OpenPipeline)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_OpenBare)->Unit(benchmark::kMillisecond)->Repetitions(5);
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
    benchmark::Initialize(&argc, argv);
    vardeen::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_OpenPipeline", "BM_OpenBare", "Open up to the shown pixmap");
    reporter.printRatio("BM_SliderStep", "BM_SliderBare", "slider step up to the shown pixmap");
    benchmark::Shutdown();
    return 0;
}
