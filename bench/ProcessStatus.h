#pragma once

#include <QByteArray>
#include <QFile>

namespace vardeen {

// A field of this process's /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"), or -1:
// what the memory benchmarks report as resident memory.
inline long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

} // namespace vardeen
