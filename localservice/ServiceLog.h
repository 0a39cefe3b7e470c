#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace vardeen {

// The service's log: whole lines from any worker thread, never interleaved. Request
// bodies, query strings, passwords and tokens never go into it.
class ServiceLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    // Without a sink, lines go to standard output, flushed one by one.
    explicit ServiceLog(Sink sink = {});
    void write(const std::string& line);

private:
    Sink sink_;
    std::mutex mutex_;
};

} // namespace vardeen
