#pragma once

#include <sched.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vardeen {

// The cores a process may keep busy: those of its affinity mask, fewer where the CPU quota
// of its control group or one above it allows less (each text a cgroup v2 cpu.max, "QUOTA
// PERIOD" in microseconds or "max PERIOD" for none; a text that is neither is passed
// over). A quota of 1.5 cores gives 2. At least 1.
std::size_t usableCores(const cpu_set_t& affinity, const std::vector<std::string>& cpuMaxTexts);

// usableCores for this process: its affinity and the cpu.max files of its control group
// and those above it.
std::size_t usableCoresOfThisProcess();

} // namespace vardeen
