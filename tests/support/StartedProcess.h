#pragma once

// What a running program was started with, as Linux keeps it for its last exec: the
// environment and arguments there are the ones its libraries read as they loaded, whatever
// the program changed in its own environment afterwards.
#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QProcess>

namespace fixtures {

inline QByteArrayList procEntries(qint64 pid, const char* file) {
    QFile proc(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!proc.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray entries = proc.readAll();
    if (entries.endsWith('\0')) {
        entries.chop(1);
    }
    return entries.split('\0');
}

// The values `name` has in the environment of process `pid`'s last exec, in order.
inline QByteArrayList startedEnvironmentValues(qint64 pid, const QByteArray& name) {
    QByteArrayList values;
    const QByteArray prefix = name + '=';
    for (const QByteArray& entry : procEntries(pid, "environ")) {
        if (entry.startsWith(prefix)) {
            values.append(entry.mid(prefix.size()));
        }
    }
    return values;
}

// The arguments of process `pid`'s last exec, the program's own name first.
inline QByteArrayList startedArguments(qint64 pid) {
    return procEntries(pid, "cmdline");
}

// Reads `process`'s current channel line by line until a line holds `text` or nothing comes
// for `milliseconds`; everything read, so a failure can show it.
inline QByteArray readUntilLine(QProcess& process, const QByteArray& text, int milliseconds) {
    QByteArray read;
    for (;;) {
        if (!process.canReadLine() && !process.waitForReadyRead(milliseconds)) {
            return read;
        }
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            read += line;
            if (line.contains(text)) {
                return read;
            }
        }
    }
}

} // namespace fixtures
