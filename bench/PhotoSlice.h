#pragma once

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace vardeen::bench {

// The CPU time of the whole process so far, in seconds: what the photo benchmarks compare.
inline double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

inline double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : 0.5 * (values[half - 1] + values[half]);
}

// One tenth of the photographs, as training sets them aside: of the sorted .jpg names in
// `images`, those at `position`, `position` + 10, ... (9 for the holdout, 4 for validation).
inline std::vector<std::string> sliceNames(const std::filesystem::path& images,
                                           std::size_t position) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(images)) {
        if (entry.is_regular_file() && entry.path().extension() == ".jpg")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> slice;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 10 == position)
            slice.push_back(names[i]);
    }
    return slice;
}

} // namespace vardeen::bench
