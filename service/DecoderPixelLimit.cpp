/*
 * Makes sure that OpenCV's pixel limit is in force by reading the environment variable as OpenCV
 * does and, if it is missing or too high, setting it and running the program again. The check and
 * the restart share one parser, so the value written here passes the check in the new run.
 */
#include "service/DecoderPixelLimit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <unistd.h>

namespace vardeen {
namespace {

// The program's own image, whatever path or link it was started by.
constexpr const char* kOwnImage = "/proc/self/exe";

// Mixed case counts only with a capital first letter: "Kb" is accepted, "kB" is not.
std::optional<std::uint64_t> multiplierOf(std::string_view suffix) {
    if (suffix.empty()) {
        return 1;
    }
    if (suffix == "KB" || suffix == "Kb" || suffix == "kb") {
        return 1024;
    }
    if (suffix == "MB" || suffix == "Mb" || suffix == "mb") {
        return 1024 * 1024;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> decoderPixelLimit(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With a maximum of
        // 255, 25 followed by 5 passes (250 / 10 = 25), but 25 followed by 6 does not (249 / 10 =
        // 24).
        if (number > (kMax - digit) / 10) {
            return std::nullopt;
        }
        number = number * 10 + digit;
    }
    const auto multiplier = multiplierOf(text.substr(digits));
    // Without digits, as in "MB" or "-5", there is no limit to speak of. The division guards the
    // product below against wrapping.
    if (digits == 0 || !multiplier || number > kMax / *multiplier) {
        return std::nullopt;
    }
    return number * *multiplier;
}

bool decoderPixelLimitHolds(const char* value, std::uint64_t bound) {
    const auto limit = decoderPixelLimit(value);
    return limit && *limit <= bound;
}

void boundDecoderPixels(const char* program, char** argv, std::uint64_t bound) {
    // The image run again finds the bound set below and goes on from here, so a program
    // runs itself again at most once.
    if (decoderPixelLimitHolds(std::getenv(kDecoderPixelLimitVariable), bound)) {
        return;
    }
    const std::string limit = std::to_string(bound);
    if (setenv(kDecoderPixelLimitVariable, limit.c_str(), 1) != 0) {
        std::fprintf(stderr, "%s: cannot set %s: %s; image headers are still checked\n", program,
                     kDecoderPixelLimitVariable, std::strerror(errno));
        return;
    }
    // Returns only on failure; otherwise the new image takes over with the environment set above.
    execv(kOwnImage, argv);
    std::fprintf(
        stderr, "%s: cannot run %s again with %s=%s: %s; image headers are still checked\n",
        program, kOwnImage, kDecoderPixelLimitVariable, limit.c_str(), std::strerror(errno));
}

} // namespace vardeen
