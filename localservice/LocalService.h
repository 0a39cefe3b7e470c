#pragma once

#include "localservice/MeasureGate.h"
#include "localservice/ModelCheck.h"
#include "localservice/ServiceLog.h"
#include "service/Outcome.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vardeen {

namespace measure {
class WoundModel;
}

class AnalysisApi;
class DoctorList;
class IdentityApi;
class MeasureApi;
class ServiceDatabase;
class ServiceServer;
class SessionTokens;

// vardeen-service: the identity subset and the analysis protocol on one loopback HTTP
// server, with its accounts and user records in SQLite in a data folder.
class LocalService {
public:
    struct Options {
        std::filesystem::path dataDir;
        // The network that finds wounds; read at start, which fails if it cannot be used.
        std::filesystem::path woundModel = defaultWoundModel();
        // The program that checks the model in a process of its own before this one reads
        // it (its check-model command): the running program, which is vardeen-service
        // unless the service runs inside another program, such as a test.
        std::filesystem::path modelChecker = runningProgram();
        ModelCheckLimits modelCheckLimits;
        // 0 picks a free port.
        int port = 8765;
        ServiceLog::Sink log;
        // Threads that answer requests; at least the measurements that may run and wait
        // and a few more, so that short requests are answered while images are measured.
        std::size_t workers = 16;
        // From the first byte of a request to its last.
        std::chrono::milliseconds requestDeadline{10000};
        std::size_t connectionsPerAddress = 64;
        // Measurements at once, one per core the process may use (UsableCores.h) unless
        // given, and how many more may wait for one, twice as many unless given.
        std::optional<std::size_t> measureSlots;
        std::optional<std::size_t> measureQueue;
        // The time by which sign-in tokens expire; tests move it on.
        std::function<std::chrono::system_clock::time_point()> clock = [] {
            return std::chrono::system_clock::now();
        };
    };

    explicit LocalService(Options options);
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // Prepares the data folder, binds 127.0.0.1 and serves on a thread of its own;
    // the port it listens on, or why it cannot.
    Outcome<int> start();
    // Finishes the requests under way and stops; safe to call more than once.
    void stop();

    ServiceLog& log() { return log_; }
    // Taking its tickets holds measurements back, as busy measurements would.
    MeasureGate& measureGate() { return measureGate_; }

    // $XDG_DATA_HOME/vardeen-service, or ~/.local/share/vardeen-service.
    static std::filesystem::path defaultDataDir();
    // The model shipped with the program: beside it in a build tree, else where the
    // package installs it (../share/vardeen beside the program's folder).
    static std::filesystem::path defaultWoundModel();
    // The file of the program this process runs.
    static std::filesystem::path runningProgram();

private:
    void installRoutes();

    Options options_;
    ServiceLog log_;
    MeasureGate measureGate_;
    std::unique_ptr<measure::WoundModel> woundModel_;
    std::unique_ptr<ServiceServer> server_;
    std::unique_ptr<ServiceDatabase> database_;
    std::unique_ptr<DoctorList> doctors_;
    std::unique_ptr<SessionTokens> tokens_;
    std::unique_ptr<IdentityApi> identity_;
    std::unique_ptr<AnalysisApi> analysis_;
    std::unique_ptr<MeasureApi> measure_;
    std::thread thread_;
    int port_ = 0;
};

} // namespace vardeen
