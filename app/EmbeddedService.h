#pragma once

#include "service/Outcome.h"
#include "service/ServiceSupervisor.h"

#include <QProcess>
#include <QString>
#include <QUrl>

#include <QList>

#include <memory>
#include <string>

namespace vardeen {

class Settings;

// The local vardeen-service that an installed client runs for itself, so that a client
// started from the applications menu works with nothing else set up. It is started only
// when the settings name the default loopback service and nothing answers there; a
// service that answers already is used as it is. The one started here stops with it, and
// is started again (same data folder) when a request finds that it has stopped.
class EmbeddedService : public ServiceSupervisor {
public:
    struct Options {
        // The vardeen-service program; installed beside the client.
        QString program;
        // Its data folder; the identity configuration is written there too.
        QString dataDir;
        // The port of the default service address, used when it is free.
        int defaultPort = 8765;
        // How long a starting service may take to answer.
        int startMilliseconds = 30000;
    };

    explicit EmbeddedService(Options options);
    ~EmbeddedService() override;
    EmbeddedService(const EmbeddedService&) = delete;
    EmbeddedService& operator=(const EmbeddedService&) = delete;

    // The program beside this one and the per-user data folder that vardeen-service
    // uses by default.
    static Options installedOptions();

    // Whether a vardeen-service answers at `base`: GET /doclist gives 200 and a "data"
    // member, as the client's doctor list expects.
    static bool answers(const QUrl& base, int timeoutMilliseconds);

    // When `settings` name http://127.0.0.1:<defaultPort> and nothing answers there,
    // starts the service, waits until it answers and points `settings` (service address
    // and, unless one is named, a local identity configuration) at it. Null when no
    // service was started; `why` then says what failed, or is empty when none was needed.
    static std::unique_ptr<EmbeddedService> startIfNeeded(Settings& settings, Options options,
                                                          QString& why);

    // Starts the service on the default port when it is free, else on one the system
    // picks, and waits until it answers; its address, or why it cannot.
    Outcome<QUrl> start();

    // Writes the local identity configuration as the run script writes it; its path.
    Outcome<QString> writeIdentityConfig() const;

    // The running service's process id (0 when none runs), for the tests that stop it.
    qint64 processId() const;

    bool serves(const QUrl& url) const override;
    bool hasStopped(int milliseconds) override;
    // A stopped service starts again on its port when that is still free, else on one the
    // system picks; the current settings and the identity emulator address follow it.
    Outcome<QUrl> route(const QUrl& url) override;
    std::string stoppedText() const override;
    std::string lastLogLine() const override;

private:
    Outcome<QUrl> startOn(int port);
    Outcome<QUrl> restart();
    void stop();
    // Keeps the end of what the service wrote, so that a stop can be told by its last line.
    void keepLog(const QByteArray& text);

    Options options_;
    std::unique_ptr<QProcess> process_;
    // Every port the service has listened on in this run, the current one last.
    QList<int> ports_;
    QByteArray logTail_;
    // How the last service process ended, kept once it is gone for a start that fails.
    std::string exitText_;
    // The last line a start that failed wrote; empty once one succeeds.
    std::string startFailure_;
};

} // namespace vardeen
