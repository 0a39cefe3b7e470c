// Resident memory over rounds of Open (a 6000 x 4000 photograph) -> Trend Analysis -> Home
// through the real screens of the stack, against the size of the photograph decoded by
// OpenCV alone in the same run. Screens left behind are released, so after the first round
// the resident size must stay within one photograph of where it was. The time of a round
// is paired with the bare decode it cannot avoid.
#include "app/ScreenStack.h"
#include "bench/MedianReporter.h"
#include "bench/ProcessStatus.h"
#include "dialogs/FileDialog.h"
#include "trend/TWindow.h"
#include "workspace/MWindow.h"

#include <QApplication>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace vardeen;

namespace {

constexpr int kRounds = 10;

QString photoPath;
// Resident size after each round, in the order the rounds ran.
std::vector<long> residentAfterRound;

bool writePhoto(const QString& path) {
    cv::Mat coarse(40, 60, CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat photo;
    cv::resize(coarse, photo, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
    return cv::imwrite(path.toStdString(), photo, {cv::IMWRITE_JPEG_QUALITY, 92});
}

UserDetails signedInUser() {
    return std::make_shared<Json>(Json::parse(R"({"data": {"email": "nurse@example.org",
        "registration_date": "01/02/2022", "wound_total_requests": 0,
        "skin_total_requests": 0}})"));
}

// One round as the user makes it: Open in the current workspace, Trend Analysis, Home.
// The deferred deletions run as the event loop would run them after each handler.
bool oneRound() {
    auto* workspace = qobject_cast<MWindow*>(ScreenStack::widget()->currentWidget());
    if (workspace == nullptr) {
        return false;
    }
    FileDialog::setNextFileName(photoPath);
    workspace->browse_file();
    if (workspace->orig_image.empty()) {
        return false;
    }
    workspace->goto_trend_analysis();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* trend = qobject_cast<TWindow*>(ScreenStack::widget()->currentWidget());
    if (trend == nullptr) {
        return false;
    }
    trend->goto_home_analysis();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

void BM_OpenTrendHomeRound(benchmark::State& state) {
    for (auto _ : state) {
        if (!oneRound()) {
            state.SkipWithError("a round did not reach a new workspace with the photograph");
            break;
        }
        state.PauseTiming();
        residentAfterRound.push_back(statusKiB("VmRSS:"));
        state.ResumeTiming();
    }
}

void BM_DecodeBare(benchmark::State& state) {
    for (auto _ : state) {
        const cv::Mat photo = cv::imread(photoPath.toStdString());
        benchmark::DoNotOptimize(photo.data);
    }
}

// Medians of three repetitions, run in random interleaving (see main) so that drift on a
// shared machine hits both sides of the pair alike. Every round adds to the memory record.
BENCHMARK(BM_OpenTrendHomeRound)
    ->Iterations(kRounds)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBare)
    ->Iterations(kRounds)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    photoPath = dir.filePath(QStringLiteral("photo.jpg"));
    if (!writePhoto(photoPath)) {
        std::fprintf(stderr, "could not write the test photograph\n");
        return 1;
    }
    const cv::Mat decoded = cv::imread(photoPath.toStdString());
    const double photoKiB = static_cast<double>(decoded.total() * decoded.elemSize()) / 1024.0;

    ScreenStack::push(new MWindow(signedInUser()), ScreenKind::Main);
    ScreenStack::widget()->show();
    const long beforeRounds = statusKiB("VmRSS:");

    // Interleaving is on by default; a later command-line flag may still turn it off.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_OpenTrendHomeRound", "BM_DecodeBare",
                        "one round of Open, Trend Analysis and Home over the bare decode");

    if (residentAfterRound.size() < 2) {
        std::fprintf(stderr, "too few rounds ran to compare memory\n");
        return 1;
    }
    const long first = residentAfterRound.front();
    const long highest = *std::max_element(residentAfterRound.begin(), residentAfterRound.end());
    const long last = residentAfterRound.back();
    const long tenth = residentAfterRound.size() >= kRounds ? residentAfterRound[kRounds - 1] : -1;
    std::printf("decoded photograph %.0f KiB; resident before the rounds %ld KiB, after round "
                "1 %ld KiB, after round %d %ld KiB, after round %zu %ld KiB, highest %ld KiB\n",
                photoKiB, beforeRounds, first, kRounds, tenth, residentAfterRound.size(), last,
                highest);
    const double growth = (highest - first) / photoKiB;
    std::printf("growth after the first round: %.2f photographs (target: at most 1.00)\n", growth);
    ScreenStack::reset();
    benchmark::Shutdown();
    return growth <= 1.0 ? 0 : 1;
}
