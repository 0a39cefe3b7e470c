// Load on vardeen-service over loopback: "/results" for display-size images with 1, 2
// and 8 clients at once, then "/doclist" with and without 24 slow connections open that
// send a header line every 3 s. Each phase runs for a bounded time and a bounded number
// of requests, in several interleaved rounds; it prints the median and 95th percentile
// latency of each, beside the bare measurement of one image in the same run (which the
// service cannot do faster) and the "/doclist" latency without slow connections. A 503
// (all measurement slots and the queue taken) is counted apart; its client waits the
// Retry-After it was given, as a client should.
//
// With --memory K it measures memory instead: the service's resident memory at start and
// after --max-requests (200 unless given) "/results" from K clients, and the requests per
// second; run it once per K, as each run starts the service afresh.
#include "localservice/LocalService.h"
#include "localservice/Secrets.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/WoundModel.h"
#include "service/Json.h"
#include "support/SignedUp.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using vardeen::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSlowConnections = 24;
// main registers this user through "/update" before the load starts, and every "/results" body
// names it.
const std::string kUser = "load.test@clinic.example";

// A 1002 x 751 photograph stand-in: skin-coloured ground, two red wounds, a ruler strip.
cv::Mat displayImage() {
    cv::Mat image(751, 1002, CV_8UC3, cv::Scalar(150, 180, 225));
    // This overwrites every pixel with noise of deviation 6 around the ground colour, so the
    // shapes must be drawn after it. They stay flat in colour.
    cv::randn(image, cv::Scalar(150, 180, 225), cv::Scalar(6, 6, 6));
    cv::ellipse(image, {420, 380}, {110, 70}, 20, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
    cv::circle(image, {720, 300}, 45, cv::Scalar(50, 60, 160), cv::FILLED);
    cv::rectangle(image, {50, 650}, {950, 700}, cv::Scalar(240, 240, 240), cv::FILLED);
    return image;
}

// The outcome of one load phase, or of several rounds added together. Only replies with status 200
// have a latency here; refusals and failures are merely counted.
struct Phase {
    double seconds = 0;
    std::vector<double> latenciesMs;
    int refused = 0;
    int failures = 0;

    void add(const Phase& other) {
        seconds += other.seconds;
        // The latencies are pooled, so the percentiles are taken over the requests of all rounds,
        // not averaged from one figure per round.
        latenciesMs.insert(latenciesMs.end(), other.latenciesMs.begin(), other.latenciesMs.end());
        refused += other.refused;
        failures += other.failures;
    }
};

// A POST of the body, or a GET when the body is empty, from each client in turn, each with
// the sign-in token.
Phase run(int port, const std::string& token, const std::string& path, const std::string& body,
          int clients, double maxSeconds, int maxRequests) {
    std::atomic<int> issued{0};
    std::mutex mutex;
    Phase phase;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(maxSeconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60, 0);
            client.set_keep_alive(true);
            client.set_bearer_token_auth(token);
            std::vector<double> own;
            int failed = 0;
            int refused = 0;
            while (Clock::now() < deadline && issued.fetch_add(1) < maxRequests) {
                const auto sent = Clock::now();
                const auto result = body.empty()
                                        ? client.Get(path.c_str())
                                        : client.Post(path.c_str(), body, "application/json");
                const auto done = Clock::now();
                if (result && result->status == 503) {
                    ++refused;
                    const int wait = std::atoi(result->get_header_value("Retry-After").c_str());
                    std::this_thread::sleep_until(
                        std::min(deadline, Clock::now() + std::chrono::seconds(std::max(wait, 1))));
                    continue;
                }
                if (!result || result->status != 200) {
                    if (failed++ == 0) {
                        std::fprintf(stderr, "%s failed: %s\n", path.c_str(),
                                     result ? std::to_string(result->status).c_str()
                                            : httplib::to_string(result.error()).c_str());
                    }
                    continue;
                }
                own.push_back(std::chrono::duration<double, std::milli>(done - sent).count());
            }
            std::lock_guard<std::mutex> lock(mutex);
            phase.latenciesMs.insert(phase.latenciesMs.end(), own.begin(), own.end());
            phase.failures += failed;
            phase.refused += refused;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return phase;
}

// Connections that have sent a request line and send one more header line every 3 s,
// never finishing their request, until stopped.
class SlowConnections {
public:
    // All connections are opened before the thread starts, so fds_ no longer changes while the
    // thread walks through it.
    SlowConnections(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
                // The empty line that ends the headers is left out, so the service has to keep
                // waiting for the rest of the request.
                send(fd, "GET /doclist HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            }
            fds_.push_back(fd);
        }
        trickle_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for returns the value of stop_: false after 3 s without a stop, which sends the
            // next header lines, and true as soon as the destructor wakes it, which ends the
            // thread.
            while (!stopped_.wait_for(lock, std::chrono::seconds(3), [this] { return stop_; })) {
                for (const int fd : fds_) {
                    send(fd, "X-Slow: 1\r\n");
                }
            }
        });
    }
    ~SlowConnections() {
        {
            // Setting stop_ under the mutex keeps the change from falling between the thread's
            // check and its sleep, where the notification would be missed and the stop delayed by
            // up to 3 s.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        // The thread must have ended before the descriptors are closed, or it could write to a
        // closed one.
        trickle_.join();
        for (const int fd : fds_) {
            ::close(fd);
        }
    }

private:
    static void send(int fd, const char* text) {
        // Without MSG_NOSIGNAL, writing to a connection the service has closed would raise SIGPIPE
        // and end the benchmark. The result is ignored because such a connection needs no further
        // handling.
        [[maybe_unused]] const auto sent = ::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
    }

    std::vector<int> fds_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread trickle_;
};

// The values must be in ascending order. An empty list gives 0.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    // Rounds to the nearest position without interpolating. For 20 values and p = 0.95, 0.95 * 19
    // + 0.5 = 18.55 picks index 18; the median of four values is the third.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// Takes the phase by value and sorts that copy, so the caller's latencies keep their order.
void report(const char* name, Phase phase) {
    std::sort(phase.latenciesMs.begin(), phase.latenciesMs.end());
    std::printf("%-32s %6zu ok %4d refused %4d failed in %6.1f s: p50 %8.1f ms, p95 %8.1f ms\n",
                name, phase.latenciesMs.size(), phase.refused, phase.failures, phase.seconds,
                percentile(phase.latenciesMs, 0.5), percentile(phase.latenciesMs, 0.95));
}

// This process's resident memory in megabytes, from /proc/self/status.
double residentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return -1.0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return percentile(values, 0.5);
}

} // namespace

int main(int argc, char** argv) {
    // As vardeen-service runs its measurements.
    vardeen::measure::setUpMeasuringProcess();
    double seconds = 8.0;
    int maxRequests = 400;
    int rounds = 3;
    int memoryClients = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--memory") {
            memoryClients = std::max(1, std::atoi(argv[i + 1]));
            maxRequests = 200;
            seconds = 600.0;
        } else if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (option == "--max-requests") {
            maxRequests = std::atoi(argv[i + 1]);
        } else if (option == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }

    const auto dataDir =
        std::filesystem::temp_directory_path() / ("vardeen-bench-" + std::to_string(::getpid()));
    vardeen::LocalService::Options options;
    options.dataDir = dataDir;
    options.woundModel = VARDEEN_WOUND_MODEL;
    options.modelChecker = VARDEEN_SERVICE_PROGRAM;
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

        const std::string token = signUpWithRecord(*port.value, kUser);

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
        const std::string resultsBody = vardeen::wrapBody(results);
        if (memoryClients > 0) {
            const double atStart = residentMB();
            const Phase phase = run(*port.value, token, "/results", resultsBody, memoryClients,
                                    seconds, maxRequests);
            std::printf("%zu measuring slots; resident at start %.0f MB, after %zu /results from "
                        "%d client%s %.0f MB; %.2f requests/s\n",
                        service.measureGate().slots(), atStart, phase.latenciesMs.size(),
                        memoryClients, memoryClients == 1 ? "" : "s", residentMB(),
                        static_cast<double>(phase.latenciesMs.size()) / phase.seconds);
            std::error_code ignored;
            std::filesystem::remove_all(dataDir, ignored);
            return phase.failures > 0 ? EXIT_FAILURE : EXIT_SUCCESS;
        }
        // The bare measurement uses the same model file as the service, read apart.
        const vardeen::measure::WoundModel model(VARDEEN_WOUND_MODEL);

        const int clientCounts[] = {1, 2, 8};
        Phase measured[3];
        Phase doctorsAlone;
        Phase doctorsBeside;
        std::vector<double> bareMs;
        for (int round = 0; round < rounds; ++round) {
            // The bare work of one "/results": decode, measure, encode the annotated image.
            const auto bareStart = Clock::now();
            const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_COLOR);
            const auto result =
                vardeen::measure::measure(decoded, 180.0, vardeen::measure::Category::Wound, model);
            std::vector<unsigned char> out;
            cv::imencode(".png", result.annotated, out);
            bareMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - bareStart).count());

            for (int k = 0; k < 3; ++k) {
                measured[k].add(run(*port.value, token, "/results", resultsBody, clientCounts[k],
                                    seconds, maxRequests));
            }
            doctorsAlone.add(
                run(*port.value, token, "/doclist", {}, 4, seconds / 4, maxRequests * 20));
            {
                SlowConnections slow(*port.value, kSlowConnections);
                doctorsBeside.add(
                    run(*port.value, token, "/doclist", {}, 4, seconds / 4, maxRequests * 20));
            }
        }
        std::printf("loopback, %u cores, %d rounds; /results body %zu bytes (1002 x 751 PNG)\n",
                    std::thread::hardware_concurrency(), rounds, resultsBody.size());
        const double bare = median(bareMs);
        for (int k = 0; k < 3; ++k) {
            const std::string name = "/results, " + std::to_string(clientCounts[k]) + " client" +
                                     (clientCounts[k] == 1 ? "" : "s");
            report(name.c_str(), measured[k]);
        }
        report("/doclist, 4 clients", doctorsAlone);
        report("/doclist, 4 clients, 24 slow", doctorsBeside);
        std::printf("bare decode + measure + encode, one thread: median %.1f ms per image\n", bare);
        for (int k = 0; k < 3; ++k) {
            std::sort(measured[k].latenciesMs.begin(), measured[k].latenciesMs.end());
            std::printf("/results p50 / bare, %d client%s: %.2f\n", clientCounts[k],
                        clientCounts[k] == 1 ? "" : "s",
                        percentile(measured[k].latenciesMs, 0.5) / bare);
        }
        std::sort(doctorsAlone.latenciesMs.begin(), doctorsAlone.latenciesMs.end());
        std::sort(doctorsBeside.latenciesMs.begin(), doctorsBeside.latenciesMs.end());
        std::printf("/doclist p95 with 24 slow connections / without: %.2f\n",
                    percentile(doctorsBeside.latenciesMs, 0.95) /
                        percentile(doctorsAlone.latenciesMs, 0.95));
        for (const Phase* phase :
             {&measured[0], &measured[1], &measured[2], &doctorsAlone, &doctorsBeside}) {
            if (phase->failures > 0 || phase->latenciesMs.empty()) {
                status = EXIT_FAILURE;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dataDir, ignored);
    return status;
}
