// vardeen-service: serves the identity subset and the analysis protocol on loopback
// until SIGINT or SIGTERM; "segment" writes the wound mask of one image instead.
#include "localservice/LocalService.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>

namespace {

const char* const kUsage = "usage: vardeen-service [--port N] [--data DIR]\n";

bool readPort(const std::string& text, int& port) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used != text.size() || value < 0 || value > 65535) {
            return false;
        }
        port = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int serve(int argc, char** argv) {
    vardeen::LocalService::Options options;
    options.dataDir = vardeen::LocalService::defaultDataDir();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc && readPort(argv[i + 1], options.port)) {
            ++i;
        } else if (argument == "--data" && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.dataDir = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return EXIT_SUCCESS;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    // Decoding an image from a request must not be able to take gigabytes.
    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "134217728", 0);

    // Blocked before any thread starts, so only sigwait below sees the signals and the
    // service can finish its requests and close the database.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vardeen::LocalService service(options);
    const auto port = service.start();
    if (!port.ok()) {
        std::cerr << "vardeen-service: " << port.error << std::endl;
        return EXIT_FAILURE;
    }
    std::cout << "listening on http://127.0.0.1:" << *port.value << std::endl;
    std::cout << "data folder: " << options.dataDir.string() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    service.log().write("stopping");
    service.stop();
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    return serve(argc, argv);
}
