// vardeen-service: serves the identity subset and the analysis protocol on loopback
// until SIGINT or SIGTERM; "segment" writes the wound mask of one image instead.
#include "core/Version.h"
#include "localservice/AnalysisRequest.h"
#include "localservice/ImageBounds.h"
#include "localservice/LocalService.h"
#include "localservice/ModelCheck.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/WoundModel.h"
#include "service/DecoderPixelLimit.h"
#include "service/DurableFile.h"

#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: vardeen-service [--port N] [--data DIR] [--model PATH]\n"
    "       vardeen-service segment IMAGE OUT.png [--category wound|skin] [--model PATH]\n"
    "       vardeen-service --version\n"
    "--model: the wound model (ONNX) to find wounds with, instead of the one shipped\n";

// Leaves port untouched unless the whole text is a number from 0 to 65535. For "80x" stoi reads 2
// of the 3 characters, so it is refused; text without digits or beyond int makes stoi throw, which
// also ends as false.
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

// Writes the 0/255 mask that the analysis would measure, to look at the segmentation.
int segment(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << kUsage;
        return 2;
    }
    auto category = vardeen::measure::Category::Wound;
    std::string model = vardeen::LocalService::defaultWoundModel().string();
    for (int i = 4; i < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--category" && (value == "wound" || value == "skin")) {
            category = value == "skin" ? vardeen::measure::Category::Skin
                                       : vardeen::measure::Category::Wound;
        } else if (option == "--model" && !value.empty()) {
            model = value;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    const std::string refused =
        vardeen::checkModelApart(vardeen::LocalService::runningProgram(), model);
    if (!refused.empty()) {
        std::cerr << "vardeen-service: " << refused << std::endl;
        return EXIT_FAILURE;
    }
    try {
        const vardeen::measure::WoundModel woundModel(model);
        std::ifstream file(argv[2], std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
        // The file's header is checked as a request's is, so no decode here exceeds the
        // bound either.
        vardeen::checkedImageSize(bytes);
        const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
        if (image.empty()) {
            std::cerr << "vardeen-service: cannot read the image " << argv[2] << std::endl;
            return EXIT_FAILURE;
        }
        const cv::Mat mask = vardeen::measure::segment(image, category, woundModel);
        if (!cv::imwrite(argv[3], mask)) {
            std::cerr << "vardeen-service: cannot write " << argv[3] << std::endl;
            return EXIT_FAILURE;
        }
    } catch (const vardeen::RequestError& error) {
        std::cerr << "vardeen-service: " << argv[2] << ": " << error.message << std::endl;
        return EXIT_FAILURE;
    } catch (const std::exception& error) {
        std::cerr << "vardeen-service: " << error.what() << std::endl;
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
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
        } else if (argument == "--model" && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.woundModel = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return EXIT_SUCCESS;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    // Under a file-size limit a write that cannot grow then fails like one on a full disk
    // and its request gets 500, rather than the signal ending the service.
    vardeen::ignoreFileSizeLimitSignal();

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
        std::cerr << vardeen::escapeForLog("vardeen-service: " + port.error) << std::endl;
        return EXIT_FAILURE;
    }
    std::cout << "listening on http://127.0.0.1:" << *port.value << std::endl;
    std::cout << vardeen::escapeForLog("data folder: " + options.dataDir.string()) << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    service.log().write("stopping");
    service.stop();
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    // First, as it may run the program again: no decode of a request goes past the bound
    // whatever an image's header says.
    vardeen::boundDecoderPixels("vardeen-service", argv, vardeen::kMaxImagePixels);
    if (vardeen::printVersionIfAsked(argc, argv, "vardeen-service")) {
        return EXIT_SUCCESS;
    }
    vardeen::measure::setUpMeasuringProcess();
    if (argc > 1 && std::string(argv[1]) == "segment") {
        return segment(argc, argv);
    }
    // Not in the usage: the service runs it on itself to check a model apart.
    if (argc == 3 && std::string(argv[1]) == "check-model") {
        return vardeen::checkModelHere(argv[2]);
    }
    return serve(argc, argv);
}
