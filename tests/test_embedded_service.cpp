// The client starts its own vardeen-service only when the default loopback address has
// nobody answering, uses a service that answers as it is, and stops the one it started.
#include "support/FakeHttpServer.h"

#include "accounts/FirebaseConfig.h"
#include "app/EmbeddedService.h"
#include "core/Settings.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using vardeen::EmbeddedService;
using vardeen::Settings;

namespace {

// Wait limit passed to EmbeddedService::answers(). The silent-port check passes a shorter one,
// since nothing there ever replies.
constexpr int kProbe = 2000;

// A port that nothing listens on when the call returns.
int freePort() {
    // Port 0 lets the system choose. The port number is read before the destructor closes the
    // listener, so the port is released on return but not reserved. A result of 0 means listening
    // failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return server.serverPort();
}

// The host is spelled as a number; leavesOtherAddressesAlone() relies on "localhost" being a
// different address from this one.
QUrl loopback(int port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

} // namespace

// Each test hands Settings and Options to EmbeddedService::startIfNeeded(), which returns an
// owning handle or null. Null with an empty reason means no service was wanted; null with a reason
// means the start failed. A successful start reports its address through the settings and also
// sets an environment variable, so the tests share the process environment and one temporary
// folder, both put back by init().
class TestEmbeddedService : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    // The program path is a macro that the build must define as a string literal. The data folder
    // is only named here, not created.
    EmbeddedService::Options options(int defaultPort) const {
        EmbeddedService::Options options;
        options.program = QStringLiteral(VARDEEN_SERVICE_PROGRAM);
        options.dataDir = dir_.filePath(QStringLiteral("service"));
        options.defaultPort = defaultPort;
        return options;
    }

    // Gives each test its own Settings, so what startIfNeeded() writes into them stays with that
    // test.
    Settings settingsFor(const QUrl& url) const {
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, url.toString());
        return settings;
    }

    // Looks inside the folder that options() names as dataDir, so the two paths must be changed
    // together.
    bool identityConfigWritten() const {
        return QFile::exists(dir_.filePath(QStringLiteral("service/identity-config.json")));
    }

private slots:
    // Runs before each test function and each data row. The folder lives as long as the test
    // object, so a configuration written by one test would otherwise be found by the next.
    void init() {
        QVERIFY(dir_.isValid());
        QDir(dir_.filePath(QStringLiteral("service"))).removeRecursively();
        // A started service leaves the emulator variable set in this process, which would break
        // later checks that it is empty. The loop also drops values inherited from the shell that
        // launched the test.
        for (const char* name : {"FIREBASE_AUTH_EMULATOR_HOST", "VARDEEN_SERVICE_URL",
                                 "VARDEEN_IDENTITY_CONFIG", "VARDEEN_SETTINGS"}) {
            qunsetenv(name);
        }
    }

    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("expected");
        QTest::newRow("doctor list") << 200 << R"({"data": []})" << true;
        // Valid JSON with status 200 is not enough: this row differs from the accepted one only in
        // the name of its member.
        QTest::newRow("another JSON reply") << 200 << R"({"items": []})" << false;
        // The body has a "data" member, yet the row expects a refusal because the status is 500.
        QTest::newRow("error status") << 500 << R"({"data": "failed"})" << false;
        QTest::newRow("not found") << 404 << R"({})" << false;
    }

    void answers() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, expected);
        FakeHttpServer server;
        FakeHttpServer::Reply reply;
        reply.status = status;
        reply.body = body.toStdString();
        // /doclist is the path that answers() asks for, so the prepared reply has to sit there.
        server.setReply("/doclist", reply);
        QCOMPARE(EmbeddedService::answers(loopback(server.port()), kProbe), expected);
    }

    void answersNothingOnAClosedPortOrASilentOne() {
        const int port = freePort();
        QVERIFY(port > 0);
        QVERIFY(!EmbeddedService::answers(loopback(port), kProbe));
        // The system completes connections to a listening socket by itself, so the client connects
        // but never gets a reply. Only the time limit ends this probe, unlike the closed port
        // above, which can refuse at once.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QVERIFY(!EmbeddedService::answers(loopback(silent.serverPort()), 500));
    }

    void leavesOtherAddressesAlone_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("defaultPort");
        // Chosen once for all rows, so each address is compared against the same default port.
        const int port = freePort();
        // The next port up, for example 40001 for 40000; 65535 is the highest port, so there the
        // row uses 1 instead.
        QTest::newRow("another loopback port") << loopback(port == 65535 ? 1 : port + 1) << port;
        QTest::newRow("a remote service")
            << QUrl(QStringLiteral("https://analysis.example")) << port;
        // Same port, but the host is written differently, and that alone makes it another address.
        QTest::newRow("the default port by name")
            << QUrl(QStringLiteral("http://localhost:%1").arg(port)) << port;
    }

    void leavesOtherAddressesAlone() {
        QFETCH(QUrl, url);
        QFETCH(int, defaultPort);
        Settings settings = settingsFor(url);
        QString why;
        // Nothing answers on the default port, so only the address keeps the service away.
        const auto service = EmbeddedService::startIfNeeded(settings, options(defaultPort), why);
        QVERIFY(!service);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(settings.serviceUrl(), url);
        QVERIFY(settings.identityConfigPath().isEmpty());
        QVERIFY(!identityConfigWritten());
    }

    void usesAServiceThatAnswers() {
        FakeHttpServer server;
        server.setReply("/doclist", {200, R"({"data": []})", "application/json", 0});
        Settings settings = settingsFor(loopback(server.port()));
        QString why;
        const auto service = EmbeddedService::startIfNeeded(settings, options(server.port()), why);
        QVERIFY(!service);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(settings.serviceUrl(), loopback(server.port()));
        // No service was started, so the identity settings and the environment stay as they were.
        QVERIFY(settings.identityConfigPath().isEmpty());
        QVERIFY(qEnvironmentVariableIsEmpty("FIREBASE_AUTH_EMULATOR_HOST"));
        // A single probe settles the matter; the running service gets no further request.
        QCOMPARE(server.requests().size(), std::size_t(1));
        QCOMPARE(server.requests().front().path, std::string("/doclist"));
    }

    void startsOnTheDefaultPortAndStopsWithTheClient() {
        const int port = freePort();
        QVERIFY(port > 0);
        Settings settings = settingsFor(loopback(port));
        QString why;
        auto service = EmbeddedService::startIfNeeded(settings, options(port), why);
        QVERIFY2(service, qPrintable(why));
        QCOMPARE(settings.serviceUrl(), loopback(port));
        // The service already answers when startIfNeeded() returns, so the test probes once
        // without a retry loop.
        QVERIFY(EmbeddedService::answers(loopback(port), kProbe));

        // The identity side is pointed at the same service, as the run script does it.
        QCOMPARE(settings.identityConfigPath(),
                 dir_.filePath(QStringLiteral("service/identity-config.json")));
        const auto config = vardeen::readFirebaseConfig(settings.identityConfigPath());
        QVERIFY2(config.ok(), config.error.c_str());
        QCOMPARE(config.value->apiKey, std::string("vardeen-local-key"));
        QCOMPARE(qgetenv("FIREBASE_AUTH_EMULATOR_HOST"),
                 QByteArray("127.0.0.1:") + QByteArray::number(port));

        // Dropping the handle has to stop the process before reset() returns, because the port is
        // probed at once.
        service.reset();
        QVERIFY(!EmbeddedService::answers(loopback(port), kProbe));
    }

    void takesAFreePortWhenTheDefaultIsHeld() {
        // The holder occupies the port without ever replying, so the probe fails and a new service
        // cannot listen there either.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const int held = holder.serverPort();
        Settings settings = settingsFor(loopback(held));
        QString why;
        const auto service = EmbeddedService::startIfNeeded(settings, options(held), why);
        QVERIFY2(service, qPrintable(why));
        const QUrl url = settings.serviceUrl();
        // QUrl::port() gives -1 for an address without a port, so the first half also rules that
        // out.
        QVERIFY(url.port() > 0 && url.port() != held);
        QVERIFY(EmbeddedService::answers(url, kProbe));
        QCOMPARE(qgetenv("FIREBASE_AUTH_EMULATOR_HOST"),
                 QByteArray("127.0.0.1:") + QByteArray::number(url.port()));
    }

    void keepsANamedIdentityConfiguration() {
        const int port = freePort();
        Settings settings = settingsFor(loopback(port));
        // The file is never created; only its path is compared. A service is still started, but a
        // configuration that was named beforehand keeps its place.
        const QString named = dir_.filePath(QStringLiteral("platform.json"));
        settings.set(Settings::kIdentityConfig, named);
        QString why;
        const auto service = EmbeddedService::startIfNeeded(settings, options(port), why);
        QVERIFY2(service, qPrintable(why));
        QCOMPARE(settings.identityConfigPath(), named);
        QVERIFY(!identityConfigWritten());
        QVERIFY(qEnvironmentVariableIsEmpty("FIREBASE_AUTH_EMULATOR_HOST"));
    }

    // A client run from a build folder starts the service built beside it, as the
    // installed client does: the program is looked for in the client's own folder.
    void startsTheServiceBuiltBesideTheClient() {
        const int port = freePort();
        QVERIFY(port > 0);
        Settings settings = settingsFor(loopback(port));
        EmbeddedService::Options beside = options(port);
        // Takes the folder of the client program and appends the service's name: /build/client
        // becomes /build/vardeen-service.
        beside.program = QFileInfo(QStringLiteral(VARDEEN_CLIENT_PROGRAM))
                             .dir()
                             .filePath(QStringLiteral("vardeen-service"));
        QString why;
        const auto service = EmbeddedService::startIfNeeded(settings, beside, why);
        QVERIFY2(service, qPrintable(why));
        QVERIFY(EmbeddedService::answers(loopback(port), kProbe));
    }

    void reportsAProgramThatCannotStart() {
        const int port = freePort();
        Settings settings = settingsFor(loopback(port));
        EmbeddedService::Options missing = options(port);
        missing.program = dir_.filePath(QStringLiteral("no-such-service"));
        QString why;
        const auto service = EmbeddedService::startIfNeeded(settings, missing, why);
        QVERIFY(!service);
        // Only the phrase is matched, so the rest of the message may change.
        QVERIFY2(why.contains(QStringLiteral("cannot be started")), qPrintable(why));
        // A failed start must leave the settings as they were given.
        QCOMPARE(settings.serviceUrl(), loopback(port));
        QVERIFY(settings.identityConfigPath().isEmpty());
    }
};

// Creates a QCoreApplication, enough for processes and sockets, so no display is needed.
QTEST_GUILESS_MAIN(TestEmbeddedService)
#include "test_embedded_service.moc"
