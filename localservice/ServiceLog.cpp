#include "localservice/ServiceLog.h"

#include <iostream>
#include <utility>

namespace vardeen {

ServiceLog::ServiceLog(Sink sink)
    : sink_(std::move(sink)) {}

void ServiceLog::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) {
        sink_(line);
    } else {
        std::cout << line << std::endl;
    }
}

} // namespace vardeen
