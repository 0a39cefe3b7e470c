// Load on vardeen-service over loopback: eight clients at once send "/results" for
// display-size images, then "/update" fetches, each phase for a bounded time and a
// bounded number of requests. Prints requests per second and the median and 95th
// percentile latency, beside the bare measurement of one image in the same run, which
// the service cannot do faster.
#include "localservice/LocalService.h"
#include "localservice/Secrets.h"
#include "localservice/WoundMeasure.h"
#include "service/Json.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using vardeen::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 8;
const std::string kUser = "load.test@clinic.example";

// A 1002 x 751 photograph stand-in: skin-coloured ground, two red wounds, a ruler strip.
cv::Mat displayImage() {
    cv::Mat image(751, 1002, CV_8UC3, cv::Scalar(150, 180, 225));
    cv::randn(image, cv::Scalar(150, 180, 225), cv::Scalar(6, 6, 6));
    cv::ellipse(image, {420, 380}, {110, 70}, 20, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
    cv::circle(image, {720, 300}, 45, cv::Scalar(50, 60, 160), cv::FILLED);
    cv::rectangle(image, {50, 650}, {950, 700}, cv::Scalar(240, 240, 240), cv::FILLED);
    return image;
}

struct Phase {
    double seconds = 0;
    std::vector<double> latenciesMs;
    int failures = 0;
};

Phase run(int port, const std::string& path, const std::string& body, double maxSeconds,
          int maxRequests) {
    std::atomic<int> issued{0};
    std::mutex mutex;
    Phase phase;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(maxSeconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(120, 0);
            client.set_keep_alive(true);
            std::vector<double> own;
            int failed = 0;
            while (Clock::now() < deadline && issued.fetch_add(1) < maxRequests) {
                const auto sent = Clock::now();
                const auto result = client.Post(path.c_str(), body, "application/json");
                const auto done = Clock::now();
                if (!result || result->status != 200) {
                    ++failed;
                    continue;
                }
                own.push_back(std::chrono::duration<double, std::milli>(done - sent).count());
            }
            std::lock_guard<std::mutex> lock(mutex);
            phase.latenciesMs.insert(phase.latenciesMs.end(), own.begin(), own.end());
            phase.failures += failed;
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(phase.latenciesMs.begin(), phase.latenciesMs.end());
    return phase;
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

void report(const char* name, const Phase& phase) {
    std::printf("%-10s %6zu ok %4d failed in %6.1f s: %8.1f requests/s, p50 %8.1f ms, "
                "p95 %8.1f ms\n",
                name, phase.latenciesMs.size(), phase.failures, phase.seconds,
                static_cast<double>(phase.latenciesMs.size()) / phase.seconds,
                percentile(phase.latenciesMs, 0.5), percentile(phase.latenciesMs, 0.95));
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 30.0;
    int maxRequests = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (option == "--max-requests") {
            maxRequests = std::atoi(argv[i + 1]);
        }
    }

    const auto dataDir =
        std::filesystem::temp_directory_path() / ("vardeen-bench-" + std::to_string(::getpid()));
    vardeen::LocalService::Options options;
    options.dataDir = dataDir;
    options.port = 0;
    options.log = [](const std::string&) {
    };
    int status = EXIT_SUCCESS;
    {
        vardeen::LocalService service(options);
        const auto port = service.start();
        if (!port.ok()) {
            std::fprintf(stderr, "cannot start the service: %s\n", port.error.c_str());
            return EXIT_FAILURE;
        }

        Json update = Json::object();
        update["action"] = "new_user";
        update["user"] = kUser;
        update["plan_type"] = "";
        httplib::Client("127.0.0.1", *port.value)
            .Post("/update", vardeen::wrapBody(update), "application/json");
        update["action"] = "fetch";

        const cv::Mat image = displayImage();
        std::vector<unsigned char> png;
        cv::imencode(".png", image, png);
        Json results = Json::object();
        results["user"] = kUser;
        results["width"] = image.cols;
        results["height"] = image.rows;
        results["orientation"] = 0.0;
        results["measurement"] = 180.0;
        results["category"] = "wound";
        results["imgcreate"] = "03/07/2022";
        results["patient_data"] = Json::object();
        results["image"] = vardeen::toBase64(png);

        // The bare work of one "/results": decode, measure, encode the annotated image.
        const int bareRuns = 5;
        const auto bareStart = Clock::now();
        for (int i = 0; i < bareRuns; ++i) {
            const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_COLOR);
            const auto measured =
                vardeen::measure::measure(decoded, 180.0, vardeen::measure::Category::Wound);
            std::vector<unsigned char> out;
            cv::imencode(".png", measured.annotated, out);
        }
        const double bareMs =
            std::chrono::duration<double, std::milli>(Clock::now() - bareStart).count() / bareRuns;

        const Phase measured =
            run(*port.value, "/results", vardeen::wrapBody(results), seconds, maxRequests);
        const Phase fetched =
            run(*port.value, "/update", vardeen::wrapBody(update), seconds, maxRequests * 10);
        std::printf("%d clients, loopback, /results body %zu bytes (1002 x 751 PNG)\n", kClients,
                    vardeen::wrapBody(results).size());
        report("/results", measured);
        report("/update", fetched);
        std::printf("bare decode + measure + encode, one thread: %.1f ms per image; "
                    "/results p50 / bare = %.2f\n",
                    bareMs, percentile(measured.latenciesMs, 0.5) / bareMs);
        if (measured.failures > 0 || fetched.failures > 0) {
            status = EXIT_FAILURE;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dataDir, ignored);
    return status;
}
