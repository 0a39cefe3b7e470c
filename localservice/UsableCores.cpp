/*
 * Works out how many cores this process may keep busy: the size of its affinity mask, lowered to
 * the tightest CPU quota found along its control group's path. usableCoresOfThisProcess gathers
 * both from the system and passes them to usableCores, which works on its arguments alone.
 */
#include "localservice/UsableCores.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vardeen {
namespace {

const std::filesystem::path kCgroupRoot = "/sys/fs/cgroup";

// The cores a cpu.max text allows, or 0 for no bound (or a text that is not one).
std::size_t quotaCores(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0 || quota == "max") {
        return 0;
    }
    std::size_t used = 0;
    long long microseconds = 0;
    try {
        microseconds = std::stoll(quota, &used);
    } catch (const std::exception&) {
        return 0;
    }
    // stoll stops at the first character it can't use, so a quota such as "100x" is caught by the
    // count of characters read.
    if (used != quota.size() || microseconds <= 0) {
        return 0;
    }
    // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2. A positive quota thus yields at
    // least 1 and can't be mistaken for the 0 that means no bound.
    return static_cast<std::size_t>((microseconds + period - 1) / period);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cpu.max texts of the root of the hierarchy (where a container sees its own bound)
// and of each control group down to this process's own.
std::vector<std::string> cpuMaxTexts() {
    std::string group;
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        if (line.rfind("0::", 0) == 0) {
            group = line.substr(3);
        }
    }
    std::vector<std::string> texts;
    std::filesystem::path folder = kCgroupRoot;
    const auto read = [&texts](const std::filesystem::path& file) {
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) {
            texts.push_back(fileText(file));
        }
    };
    read(folder / "cpu.max");
    // The group's leading slash is dropped, since appending an absolute path would replace the
    // folder.
    for (const auto& part : std::filesystem::path(group).relative_path()) {
        if (part.empty() || part == "." || part == "..") {
            break;
        }
        folder /= part;
        read(folder / "cpu.max");
    }
    return texts;
}

} // namespace

std::size_t usableCores(const cpu_set_t& affinity, const std::vector<std::string>& cpuMaxTexts) {
    std::size_t cores = static_cast<std::size_t>(std::max(CPU_COUNT(&affinity), 1));
    for (const std::string& text : cpuMaxTexts) {
        const std::size_t quota = quotaCores(text);
        if (quota > 0) {
            cores = std::min(cores, quota);
        }
    }
    return cores;
}

std::size_t usableCoresOfThisProcess() {
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    // If the mask can't be read, every reported core counts, or one when the number is unknown.
    if (sched_getaffinity(0, sizeof affinity, &affinity) != 0) {
        const unsigned all = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < all && i < CPU_SETSIZE; ++i) {
            CPU_SET(i, &affinity);
        }
    }
    return usableCores(affinity, cpuMaxTexts());
}

} // namespace vardeen
