// Saving a large reply image as a result file against the bare JPEG encode, write, data
// sync and rename, and printing the results of many result files with vardeen-results
// against the exiv2 command printing their Exif data, each pair in the same run with the
// rounds interleaved.
#include "bench/MedianReporter.h"
#include "service/ResultFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The bare work: the encoder given the pixels in the order it takes, the bytes written to a
// temporary file, synced and renamed over the target.
void BM_SaveBare(benchmark::State& state) {
    const std::string path = workDir->filePath("bare.jpg").toStdString();
    const std::string temporary = path + ".part";
    cv::Mat bgr;
    cv::cvtColor(replyImage(), bgr, cv::COLOR_RGB2BGR);
    for (auto _ : state) {
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const bool written = fd >= 0 &&
                             write(fd, jpeg.data(), jpeg.size()) == ssize_t(jpeg.size()) &&
                             fdatasync(fd) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
            state.SkipWithError("the bare file could not be written");
            break;
        }
    }
}

std::vector<std::string> readFiles;

// Runs `program` with `arguments`, its output thrown away; false when it fails.
bool runQuietly(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The whole command, start-up included: what a user or a script waits for.
void BM_ResultsToolShow(benchmark::State& state) {
    std::vector<std::string> arguments{"show"};
    arguments.insert(arguments.end(), readFiles.begin(), readFiles.end());
    for (auto _ : state) {
        if (!runQuietly(VARDEEN_RESULTS_PATH, arguments)) {
            state.SkipWithError("vardeen-results failed");
            break;
        }
    }
}

void BM_Exiv2PrintAll(benchmark::State& state) {
    std::vector<std::string> arguments{"-pa"};
    arguments.insert(arguments.end(), readFiles.begin(), readFiles.end());
    for (auto _ : state) {
        if (!runQuietly("exiv2", arguments)) {
            state.SkipWithError("the exiv2 command failed or is not installed");
            break;
        }
    }
}

// Saving encodes on all cores: CPU time is counted for the whole process, so the CPU ratio
// shows the work done and the real-time ratio what the user waits.
BENCHMARK(BM_SaveResultFile)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_SaveBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->MeasureProcessCPUTime();
// Wall time: the tools run as processes of their own.
BENCHMARK(BM_ResultsToolShow)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();
BENCHMARK(BM_Exiv2PrintAll)->Unit(benchmark::kMillisecond)->Repetitions(9)->UseRealTime();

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
    // Rounds of the paired benchmarks alternate, so a change in the machine's load falls
    // on both sides of a ratio.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    vardeen::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio(
        "BM_SaveResultFile", "BM_SaveBare",
        "save of a 6000 x 4000 result file against bare encode, write, fdatasync and rename");
    reporter.printRatio("BM_ResultsToolShow", "BM_Exiv2PrintAll",
                        "vardeen-results show over 500 result files against exiv2 -pa");
    benchmark::Shutdown();
    return 0;
}
