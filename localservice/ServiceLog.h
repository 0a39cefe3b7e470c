#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vardeen {

// The service's log: whole lines from any worker thread, never interleaved. Request
// bodies, query strings, passwords and tokens never go into it.
class ServiceLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    // Without a sink, lines go to standard output, flushed one by one.
    explicit ServiceLog(Sink sink = {});
    // The line is escaped first (see escapeForLog), so no part of it can end the line
    // early or steer the terminal that shows the log.
    void write(const std::string& line);

private:
    Sink sink_;
    std::mutex mutex_;
};

// Text as one log line: control characters (C0, DEL, the C1 range and the Unicode line
// and paragraph separators) and bytes that are not UTF-8 become \r, \n, \t or \xHH, and
// a backslash becomes two, so an escaped line reads back unambiguously. Other UTF-8 text
// stays as it is.
std::string escapeForLog(std::string_view text);

} // namespace vardeen
