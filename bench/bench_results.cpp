// Saving a large reply image as a result file against the bare JPEG encode and write,
// and reading the result metadata of many result files.
#include "bench/MedianReporter.h"
#include "service/ResultFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace vardeen;

namespace {

constexpr int kFilesToRead = 500;

QTemporaryDir* workDir = nullptr;

// A smooth, photograph-like 6000 x 4000 reply image, red-green-blue.
const cv::Mat& replyImage() {
    static const cv::Mat image = [] {
        cv::Mat coarse(40, 60, CV_8UC3);
        cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::Mat photo;
        cv::resize(coarse, photo, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        cv::Mat grain(photo.size(), CV_8UC3);
        cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(6));
        photo += grain;
        return photo;
    }();
    return image;
}

// Result metadata of a reply with a handful of wounds.
Json metadata() {
    Json wounds = Json::array();
    for (int i = 1; i <= 6; ++i) {
        wounds.push_back(Json{{"number", i},
                              {"width", 2.5 + i},
                              {"length", 3.25 * i},
                              {"surface_area", 5.12 * i},
                              {"subcutaneous tissue", 10 * i},
                              {"centroid", Json::array({600 * i, 300 * i})}});
    }
    return Json{{"orientation", 12.34}, {"imgcreate", "03/07/2022"}, {"wound", wounds}};
}

void BM_SaveResultFile(benchmark::State& state) {
    const std::string path = workDir->filePath("save_detect.jpg").toStdString();
    const Json meta = metadata();
    for (auto _ : state) {
        const auto saved = writeResultFile(path, replyImage(), meta);
        if (!saved.ok()) {
            state.SkipWithError(saved.error.c_str());
            break;
        }
    }
}

void BM_SaveBare(benchmark::State& state) {
    const std::string path = workDir->filePath("bare.jpg").toStdString();
    for (auto _ : state) {
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", replyImage(), jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size())) !=
                qint64(jpeg.size())) {
            state.SkipWithError("the bare file could not be written");
            break;
        }
    }
}

std::vector<std::string> readFiles;

void BM_ReadMetadata(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& path : readFiles) {
            const auto read = readResultMetadata(path);
            if (!read.ok()) {
                state.SkipWithError(read.error.c_str());
                return;
            }
            benchmark::DoNotOptimize(read.value->size());
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(readFiles.size()));
}

// Saving encodes on all cores: CPU time is counted for the whole process, so the CPU ratio
// shows the work done and the real-time ratio what the user waits.
BENCHMARK(BM_SaveResultFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_SaveBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->MeasureProcessCPUTime();
BENCHMARK(BM_ReadMetadata)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    workDir = &dir;
    // Result files as the workspace writes them, from a display-sized reply image.
    cv::Mat small;
    cv::resize(replyImage(), small, cv::Size(1002, 668));
    const QString readFolder = dir.filePath("read");
    QDir().mkpath(readFolder);
    for (int i = 0; i < kFilesToRead; ++i) {
        const std::string path =
            (readFolder + QString("/visit%1_detect.jpg").arg(i, 3, 10, QChar('0'))).toStdString();
        const auto saved = writeResultFile(path, small, metadata());
        if (!saved.ok()) {
            std::fprintf(stderr, "%s\n", saved.error.c_str());
            return 1;
        }
        readFiles.push_back(path);
    }
    // Set VARDEEN_BENCH_KEEP to look at the files with other tools after the run.
    if (qEnvironmentVariableIsSet("VARDEEN_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        std::printf("result files kept in %s\n", qPrintable(readFolder));
    }
    benchmark::Initialize(&argc, argv);
    vardeen::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_SaveResultFile", "BM_SaveBare",
                        "save of a 6000 x 4000 result file against bare encode and write");
    const double read = reporter.median("BM_ReadMetadata").real;
    if (read > 0.0) {
        std::printf("reading result metadata: %d files in %.1f ms, %.0f files per second\n",
                    kFilesToRead, read, kFilesToRead / (read / 1000.0));
    }
    benchmark::Shutdown();
    return 0;
}
