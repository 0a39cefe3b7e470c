#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vardeen {

// The usual console table, keeping each benchmark's median times so that a program can
// print what our path costs over the bare library work it cannot avoid, measured in the
// same run. On a loaded machine the CPU time of the timing thread is the steadier figure,
// so both are kept.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0.0;
        double cpu = 0.0;
        std::string unit;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = {
                    run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(),
                    benchmark::GetTimeUnitString(run.time_unit)};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of one benchmark, or zeros when it did not run.
    Times median(const std::string& name) const {
        const auto found = medians_.find(name);
        return found == medians_.end() ? Times{} : found->second;
    }

    void printRatio(const std::string& ours, const std::string& bare, const char* what) const {
        const Times a = median(ours);
        const Times b = median(bare);
        if (b.real > 0.0 && b.cpu > 0.0) {
            std::printf("%s: median %.3f vs bare %.3f %s, ratio %.3f real, %.3f cpu\n", what,
                        a.real, b.real, a.unit.c_str(), a.real / b.real, a.cpu / b.cpu);
        }
    }

private:
    std::map<std::string, Times> medians_;
};

} // namespace vardeen
