#include "localservice/LocalService.h"

#include "localservice/AnalysisApi.h"
#include "localservice/CrossSite.h"
#include "localservice/DoctorList.h"
#include "localservice/IdentityApi.h"
#include "localservice/MeasureApi.h"
#include "localservice/Secrets.h"
#include "localservice/ServiceDatabase.h"
#include "localservice/ServiceReply.h"
#include "localservice/ServiceServer.h"
#include "localservice/SessionTokens.h"
#include "localservice/UsableCores.h"
#include "localservice/measure/WoundModel.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <malloc.h>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vardeen {
namespace {

// Room for a full-resolution photograph within the image bound, as base64 in the wrapped
// text: the measuring requests.
constexpr std::size_t kMaxPayloadBytes = 64u * 1024u * 1024u;
// Room for 500 saved results of the largest metadata a result file holds, wrapped: a trend.
constexpr std::size_t kTrendBodyBytes = 16u * 1024u * 1024u;
// Every other request holds an address, a password, a code or nothing.
constexpr std::size_t kSmallBodyBytes = 64u * 1024u;
// The identity platform's tokens last an hour; its replies say so in "expiresIn".
constexpr std::chrono::seconds kTokenLifetime{3600};

std::size_t maxBodyBytes(std::string_view path) {
    if (path == "/results" || path == "/hand_draw" || path == "/outline") {
        return kMaxPayloadBytes;
    }
    return path == "/trend" ? kTrendBodyBytes : kSmallBodyBytes;
}

// Each request is handled from start to end on one worker thread, so the time of its
// arrival can wait there for the log line.
thread_local std::chrono::steady_clock::time_point requestStart;
// The measurement slot a request holds, for the same reason; given back when the request
// ends, however it ends.
thread_local std::optional<MeasureGate::Ticket> measureTicket;

// The paths whose requests measure an image.
bool measures(const httplib::Request& request) {
    return request.method == "POST" && (request.path == "/results" ||
                                        request.path == "/hand_draw" || request.path == "/outline");
}

std::size_t measureSlots(const LocalService::Options& options) {
    return options.measureSlots.value_or(usableCoresOfThisProcess());
}

// Without options, 8 hardware threads give 8 slots and a queue of 16; with measureSlots set to 3,
// the queue is 6.
std::size_t measureQueue(const LocalService::Options& options) {
    return options.measureQueue.value_or(2 * measureSlots(options));
}

// An exception_ptr shows its content only when rethrown, hence the throw and catch within one
// function.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown failure";
    }
}

} // namespace

// The later initialisers read the member options_, not the parameter that was moved from, so
// options_ must be declared before them in the class.
LocalService::LocalService(Options options)
    : options_(std::move(options))
    , log_(options_.log)
    , measureGate_(measureSlots(options_), measureQueue(options_)) {}

// Destroying a std::thread that is still joinable would end the process, so the thread is joined
// here at the latest.
LocalService::~LocalService() {
    stop();
}

std::filesystem::path LocalService::defaultDataDir() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask; with "/srv/data" the folder is
    // "/srv/data/vardeen-service".
    if (dataHome && dataHome[0] == '/') {
        return std::filesystem::path(dataHome) / "vardeen-service";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local" / "share" / "vardeen-service";
}

std::filesystem::path LocalService::runningProgram() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

std::filesystem::path LocalService::defaultWoundModel() {
    std::error_code error;
    const auto program = runningProgram();
    const auto folder =
        program.empty() ? std::filesystem::current_path(error) : program.parent_path();
    const auto beside = folder / "wound-segmenter.onnx";
    if (std::filesystem::exists(beside, error)) {
        return beside;
    }
    return (folder.parent_path() / "share" / "vardeen" / "wound-segmenter.onnx").lexically_normal();
}

Outcome<int> LocalService::start() {
    if (server_) {
        return Outcome<int>::failure("the service is running already");
    }
    // Read first: a service that could not find a wound must not start at all. Only a
    // model that passed its check in a process of its own is read into this one.
    if (!woundModel_) {
        const std::string refused =
            checkModelApart(options_.modelChecker, options_.woundModel, options_.modelCheckLimits);
        if (!refused.empty()) {
            return Outcome<int>::failure(refused);
        }
        try {
            woundModel_ = std::make_unique<measure::WoundModel>(options_.woundModel.string());
        } catch (const std::exception& error) {
            return Outcome<int>::failure(error.what());
        }
    }
    if (!initSecrets()) {
        return Outcome<int>::failure("libsodium cannot be initialised");
    }
    std::error_code error;
    const bool made = std::filesystem::create_directories(options_.dataDir, error);
    if (error) {
        return Outcome<int>::failure("cannot make the data folder " + options_.dataDir.string() +
                                     ": " + error.message());
    }
    // The folder holds password hashes and reset links: only its owner may enter it.
    const auto perms = std::filesystem::status(options_.dataDir, error).permissions();
    if (!error && (perms & std::filesystem::perms::all) != std::filesystem::perms::owner_all) {
        std::filesystem::permissions(options_.dataDir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        if (error) {
            return Outcome<int>::failure("cannot make the data folder " +
                                         options_.dataDir.string() +
                                         " private to its owner: " + error.message());
        }
        // An existing folder is changed once, and the log says so; a new one is made so.
        if (!made) {
            char before[8];
            std::snprintf(before, sizeof before, "%04o",
                          static_cast<unsigned>(perms & std::filesystem::perms::all));
            log_.write("the data folder " + options_.dataDir.string() + " had the permissions " +
                       before + "; they are now 0700, for its owner alone");
        }
    }
    auto database = ServiceDatabase::open(options_.dataDir / "vardeen-service.sqlite3");
    if (!database.ok()) {
        return Outcome<int>::failure(database.error);
    }
    database_ = std::move(*database.value);
    doctors_ = std::make_unique<DoctorList>(options_.dataDir / "doctors.json");
    const auto seeded = doctors_->seedIfMissing();
    if (!seeded.ok()) {
        return Outcome<int>::failure(seeded.error);
    }
    try {
        tokens_ = std::make_unique<SessionTokens>(*database_, kTokenLifetime, options_.clock);
    } catch (const std::runtime_error& failure) {
        return Outcome<int>::failure(failure.what());
    }
    identity_ =
        std::make_unique<IdentityApi>(*database_, *tokens_, log_, options_.dataDir / "outbox");
    analysis_ = std::make_unique<AnalysisApi>(*database_, *tokens_, *doctors_);
    measure_ = std::make_unique<MeasureApi>(*database_, *tokens_, *woundModel_);

    ServiceServer::Limits limits;
    // Measurements that run and wait each hold a worker; the rest answer everything else.
    limits.workers = std::max(options_.workers, measureGate_.slots() + measureGate_.queue() + 4);
    limits.requestDeadline = options_.requestDeadline;
    limits.connectionsPerAddress = options_.connectionsPerAddress;
    limits.maxBodyBytes = maxBodyBytes;
    server_ = std::make_unique<ServiceServer>(limits);
    installRoutes();
    const int port = server_->bindLoopback(options_.port);
    if (port <= 0) {
        server_.reset();
        return Outcome<int>::failure("cannot listen on 127.0.0.1 port " +
                                     std::to_string(options_.port));
    }
    port_ = port;
    identity_->setPort(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Outcome<int>::success(port);
}

// The server is told to stop before the join, which would otherwise wait for a listening loop that
// goes on. Calling it before start() or twice does no harm to the thread, as it is joined only
// while joinable.
void LocalService::stop() {
    if (server_) {
        server_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (server_) {
        server_->shutdown();
    }
}

void LocalService::installRoutes() {
    ServiceServer& server = *server_;
    server.set_payload_max_length(kMaxPayloadBytes);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_timeout(5);

    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            requestStart = std::chrono::steady_clock::now();
            if (const auto refusal = crossSiteRefusal(request, port_)) {
                replyError(response, refusal->status, refusal->message);
                return httplib::Server::HandlerResponse::Handled;
            }
            if (measures(request)) {
                measureTicket = measureGate_.enter();
                if (!measureTicket) {
                    response.set_header("Retry-After", "2");
                    replyError(response, 503,
                               "The service is measuring as many images as it can; try again in a "
                               "moment.");
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // Measurements side by side leave their freed images scattered over the heap, where
    // they stay resident (1.3 GB after 200 requests from 8 clients); given back after each
    // measurement, they cost the next one about 1 % in page faults.
    server.setRequestEnd([] {
        if (measureTicket) {
            measureTicket.reset();
            malloc_trim(0);
        }
    });
    // Only the method, the path without its query, the status and the time: bodies and
    // query strings may carry passwords, keys and reset codes.
    server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - requestStart);
        log_.write(request.method + " " + request.path + " " + std::to_string(response.status) +
                   " " + std::to_string(elapsed.count()) + " ms");
    });
    server.set_exception_handler([this](const httplib::Request& request,
                                        httplib::Response& response, std::exception_ptr failure) {
        log_.write("failure in " + request.path + ": " + describe(failure));
        replyError(response, 500, "The service failed while handling the request.");
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            replyError(response, response.status,
                       response.status == 404   ? "There is nothing at this address."
                       : response.status == 413 ? "The request is larger than the service accepts."
                                                : "The service cannot handle this request.");
            return httplib::Server::HandlerResponse::Handled;
        }));

    identity_->install(server);
    analysis_->install(server);
    measure_->install(server);
}

} // namespace vardeen
