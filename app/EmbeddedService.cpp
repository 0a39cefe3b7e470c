#include "app/EmbeddedService.h"

#include "core/Settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cstdio>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#endif

namespace vardeen {
namespace {

// Ends the service with the client even when the client is killed or crashes, so that
// no orphan holds the port and the data folder after the client is gone.
class ServiceProcess : public QProcess {
protected:
    void setupChildProcess() override {
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    }
};

constexpr int kStopMilliseconds = 10000;
// The end of the service's output kept for its last line; a line is never longer.
constexpr int kLogTailBytes = 4096;
constexpr int kProbeMilliseconds = 2000;
// A doctor list is short; anything longer is not the service's answer.
constexpr qint64 kMaxProbeReply = 1 << 20;

// The configuration the identity platform's console hands out, with a key that is no
// secret: the local service accepts any key.
constexpr char kLocalIdentityConfig[] =
    R"({"apiKey": "vardeen-local-key", "authDomain": "127.0.0.1", "databaseURL": "", )"
    R"("projectId": "vardeen-local", "storageBucket": "", "messagingSenderId": "", )"
    R"("appId": "", "measurementId": ""})"
    "\n";

bool portIsFree(int port) {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
}

QUrl loopbackUrl(int port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

QByteArray emulatorHost(int port) {
    return QStringLiteral("127.0.0.1:%1").arg(port).toLatin1();
}

std::string howItEnded(const QProcess& process) {
    return process.exitStatus() == QProcess::CrashExit
               ? "it was ended by a signal"
               : "it ended with exit status " + std::to_string(process.exitCode());
}

std::string lastLineOf(const QByteArray& text) {
    QByteArray last;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            last = line.trimmed();
        }
    }
    return QString::fromUtf8(last).toStdString();
}

// A cause to go inside a sentence: a full stop of its own would end it early.
std::string withoutFullStop(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

EmbeddedService::EmbeddedService(Options options)
    : options_(std::move(options)) {}

EmbeddedService::~EmbeddedService() {
    if (serviceSupervisor() == this) {
        setServiceSupervisor(nullptr);
    }
    stop();
}

EmbeddedService::Options EmbeddedService::installedOptions() {
    Options options;
    options.program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vardeen-service"));
    // The same folder vardeen-service picks by itself: $XDG_DATA_HOME or ~/.local/share.
    options.dataDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                          .filePath(QStringLiteral("vardeen-service"));
    return options;
}

bool EmbeddedService::answers(const QUrl& base, int timeoutMilliseconds) {
    const QDeadlineTimer deadline(timeoutMilliseconds);
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port(80)));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        return false;
    }
    socket.write(QStringLiteral("GET /doclist HTTP/1.1\r\nHost: %1\r\nConnection: close\r\n\r\n")
                     .arg(base.host())
                     .toLatin1());
    QByteArray reply;
    while (reply.size() < kMaxProbeReply && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        reply += socket.readAll();
    }
    return reply.startsWith("HTTP/1.1 200") && reply.contains("\"data\"");
}

std::unique_ptr<EmbeddedService> EmbeddedService::startIfNeeded(Settings& settings, Options options,
                                                                QString& why) {
    why.clear();
    if (settings.serviceUrl() != loopbackUrl(options.defaultPort) ||
        answers(settings.serviceUrl(), kProbeMilliseconds)) {
        return nullptr;
    }
    auto service = std::make_unique<EmbeddedService>(std::move(options));
    const Outcome<QUrl> url = service->start();
    if (!url.ok()) {
        why = QString::fromStdString(url.error);
        return nullptr;
    }
    settings.set(Settings::kServiceUrl, url.value->toString());
    // A named identity configuration or emulator is the user's choice and stays.
    if (settings.identityConfigPath().isEmpty() &&
        qEnvironmentVariableIsEmpty("FIREBASE_AUTH_EMULATOR_HOST")) {
        const Outcome<QString> config = service->writeIdentityConfig();
        if (!config.ok()) {
            why = QString::fromStdString(config.error);
            return nullptr;
        }
        settings.set(Settings::kIdentityConfig, *config.value);
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulatorHost(url.value->port()));
    }
    return service;
}

Outcome<QUrl> EmbeddedService::start() {
    if (process_) {
        return Outcome<QUrl>::failure("the local service is running already");
    }
    // The default port is checked first, so a second client finds this service there;
    // when another program holds it, the system picks a free one.
    const bool defaultFree = portIsFree(options_.defaultPort);
    Outcome<QUrl> started = startOn(defaultFree ? options_.defaultPort : 0);
    if (!started.ok() && defaultFree && !portIsFree(options_.defaultPort)) {
        // Another program took the port between the check and the start.
        started = startOn(0);
    }
    return started;
}

Outcome<QUrl> EmbeddedService::startOn(int port) {
    if (!QDir().mkpath(options_.dataDir)) {
        return Outcome<QUrl>::failure("the local service's data folder " +
                                      options_.dataDir.toStdString() + " cannot be made");
    }
    std::unique_ptr<QProcess> process = std::make_unique<ServiceProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setReadChannel(QProcess::StandardOutput);
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process->start(options_.program, {QStringLiteral("--port"), QString::number(port),
                                      QStringLiteral("--data"), options_.dataDir});
    if (!process->waitForStarted()) {
        return Outcome<QUrl>::failure(
            "the local service " + options_.program.toStdString() +
            " cannot be started: " + process->errorString().toStdString());
    }

    // The service names its port on its first line once it is listening.
    static const QRegularExpression listening(
        QStringLiteral(R"(listening on http://127\.0\.0\.1:(\d+))"));
    const QDeadlineTimer deadline(options_.startMilliseconds);
    int actual = 0;
    QByteArray output;
    while (actual == 0 && !deadline.hasExpired()) {
        if (!process->canReadLine() &&
            !process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        while (process->canReadLine()) {
            const QByteArray line = process->readLine();
            output += line;
            const auto match = listening.match(QString::fromLatin1(line));
            if (match.hasMatch()) {
                actual = match.captured(1).toInt();
                break;
            }
        }
    }
    const auto fail = [&](const std::string& why) {
        process->kill();
        process->waitForFinished(kStopMilliseconds);
        const QByteArray errors = process->readAllStandardError().trimmed();
        // What it said as it failed is its last word until a start succeeds.
        startFailure_ = lastLineOf(errors);
        return Outcome<QUrl>::failure(why + (errors.isEmpty() ? "" : ": " + errors.toStdString()));
    };
    if (actual == 0) {
        return fail("the local service did not start listening");
    }
    const QUrl url = loopbackUrl(actual);
    while (!answers(url, kProbeMilliseconds)) {
        if (deadline.hasExpired() || process->state() != QProcess::Running) {
            return fail("the local service does not answer at " + url.toString().toStdString());
        }
        QThread::msleep(100);
    }

    // The service's request log goes on to this program's output, read as it comes so
    // that a full pipe never stalls the service.
    QProcess* running = process.get();
    QObject::connect(running, &QProcess::readyReadStandardOutput, running, [this, running] {
        const QByteArray text = running->readAllStandardOutput();
        keepLog(text);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
    });
    QObject::connect(running, &QProcess::readyReadStandardError, running, [this, running] {
        const QByteArray text = running->readAllStandardError();
        keepLog(text);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    });
    logTail_.clear();
    startFailure_.clear();
    keepLog(output);
    std::fwrite(output.constData(), 1, static_cast<size_t>(output.size()), stdout);
    std::fflush(stdout);
    process_ = std::move(process);
    ports_.removeAll(actual);
    ports_.append(actual);
    return Outcome<QUrl>::success(url);
}

void EmbeddedService::keepLog(const QByteArray& text) {
    logTail_ += text;
    if (logTail_.size() > kLogTailBytes) {
        logTail_.remove(0, logTail_.size() - kLogTailBytes);
    }
}

qint64 EmbeddedService::processId() const {
    return process_ && process_->state() == QProcess::Running ? process_->processId() : 0;
}

bool EmbeddedService::serves(const QUrl& url) const {
    const QString host = url.host();
    return url.scheme() == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") ||
            host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) &&
           ports_.contains(url.port(80));
}

bool EmbeddedService::hasStopped(int milliseconds) {
    // The process's end is seen when the event loop runs; a request that found nobody
    // looks for it at once.
    return !process_ || process_->state() == QProcess::NotRunning ||
           process_->waitForFinished(milliseconds);
}

Outcome<QUrl> EmbeddedService::route(const QUrl& url) {
    if (hasStopped(0)) {
        const Outcome<QUrl> restarted = restart();
        if (!restarted.ok()) {
            return restarted;
        }
    }
    QUrl moved = url;
    moved.setHost(QStringLiteral("127.0.0.1"));
    moved.setPort(ports_.last());
    return Outcome<QUrl>::success(moved);
}

std::string EmbeddedService::stoppedText() const {
    std::string how = process_ ? howItEnded(*process_) : exitText_;
    const std::string last = lastLineOf(logTail_);
    if (!last.empty()) {
        how += (how.empty() ? "" : "; ") + std::string("its last log line: ") + last;
    }
    return "the local service stopped" + (how.empty() ? std::string() : " (" + how + ")");
}

std::string EmbeddedService::lastLogLine() const {
    return startFailure_.empty() ? lastLineOf(logTail_) : startFailure_;
}

Outcome<QUrl> EmbeddedService::restart() {
    const std::string stopped = stoppedText();
    const int previous = ports_.isEmpty() ? options_.defaultPort : ports_.last();
    if (process_) {
        exitText_ = howItEnded(*process_);
    }
    process_.reset();
    // Its own port first, so that a second client that found it there finds it again,
    // unless another service answers there now. The service itself tells whether it can
    // listen there: connections of the stopped one that linger in the system keep a plain
    // probe from binding the port for a while.
    Outcome<QUrl> url = Outcome<QUrl>::failure("");
    if (!answers(loopbackUrl(previous), kProbeMilliseconds)) {
        url = startOn(previous);
    }
    if (!url.ok()) {
        url = startOn(0);
    }
    if (!url.ok()) {
        return Outcome<QUrl>::failure(
            stopped + " and could not be started again: " + withoutFullStop(url.error));
    }
    if (url.value->port() != previous) {
        if (serves(Settings::current().serviceUrl())) {
            Settings settings = Settings::current();
            settings.set(Settings::kServiceUrl, url.value->toString());
            Settings::setCurrent(settings);
        }
        if (qgetenv("FIREBASE_AUTH_EMULATOR_HOST") == emulatorHost(previous)) {
            qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulatorHost(url.value->port()));
        }
    }
    return url;
}

Outcome<QString> EmbeddedService::writeIdentityConfig() const {
    const QString path = QDir(options_.dataDir).filePath(QStringLiteral("identity-config.json"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(kLocalIdentityConfig, sizeof kLocalIdentityConfig - 1) !=
            static_cast<qint64>(sizeof kLocalIdentityConfig - 1) ||
        !file.commit()) {
        return Outcome<QString>::failure("the local identity configuration " + path.toStdString() +
                                         " cannot be written");
    }
    return Outcome<QString>::success(path);
}

void EmbeddedService::stop() {
    if (!process_ || process_->state() == QProcess::NotRunning) {
        return;
    }
    // SIGTERM lets the service finish its requests and close its database.
    process_->terminate();
    if (!process_->waitForFinished(kStopMilliseconds)) {
        process_->kill();
        process_->waitForFinished(kStopMilliseconds);
    }
}

} // namespace vardeen
