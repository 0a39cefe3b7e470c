/*
 * Checks httpRequest and joinUrl against servers on the loopback address, so no outside service is
 * needed. A typical test starts a FakeHttpServer, sets the reply for a path, sends one blocking
 * request and then looks at either the reply's status and body or the error text. The limits set
 * through setHttpLimits are shared state that outlives a test, so cleanup() puts the defaults
 * back. While httpRequest waits, events on the test's own thread go on being handled, and both
 * SelfSignedServer and the wait-cursor probe depend on that.
 */
#include "service/HttpClient.h"

#include "support/FakeHttpServer.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using vardeen::httpLimits;
using vardeen::HttpLimits;
using vardeen::httpRequest;
using vardeen::joinUrl;
using vardeen::RequestKind;
using vardeen::setHttpLimits;

namespace {

// The path is appended as it stands, so it has to begin with a slash.
QUrl urlOf(const FakeHttpServer& server, const char* path) {
    return QUrl(QString::fromStdString(server.baseUrl()) + QLatin1String(path));
}

// An https server on loopback, run by the test's own event loop, whose certificate is
// self-signed: a client that verifies certificates must refuse it.
class SelfSignedServer : public QTcpServer {
public:
    // Makes a fresh key and certificate in the folder, loads both and starts to listen. Any
    // failure on the way returns false, which the test turns into a skip and not a failure.
    bool start(const QString& folder) {
        QProcess openssl;
        openssl.setWorkingDirectory(folder);
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days", "1", "-subj",
                       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
        // waitForFinished also returns false when the program could not be started, which covers a
        // machine without openssl.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            return false;
        }
        QFile certFile(folder + "/cert.pem");
        QFile keyFile(folder + "/key.pem");
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            return false;
        }
        certificate_ = QSslCertificate(certFile.readAll());
        // The algorithm given here has to match the "ec" key asked for above; with another one the
        // key would be null.
        key_ = QSslKey(keyFile.readAll(), QSsl::Ec);
        // Listening comes last, so no connection can arrive before the certificate and key are
        // loaded. No port is given, so the system picks a free one, which serverPort() reports.
        return !certificate_.isNull() && !key_.isNull() && listen(QHostAddress::LocalHost);
    }

protected:
    // Replaces the plain QTcpSocket that QTcpServer would create for each connection. The server
    // is the socket's parent and deletes it when it is destroyed.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        // The certificate and key have to be set before this call. It only begins the handshake;
        // the rest runs in the event loop.
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
};

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and every data row, failed ones included.
    // Without it the 200 ms limit of one test would carry over to those that follow.
    void cleanup() { setHttpLimits(HttpLimits{}); }

    // A base with or without a closing slash has to give the same address, with neither a doubled
    // nor a missing slash, and a path prefix has to be kept.
    void joinsBaseAndPath_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare host") << "https://svc.example:8443"
                                   << "https://svc.example:8443/update";
        QTest::newRow("trailing slash") << "https://svc.example/"
                                        << "https://svc.example/update";
        QTest::newRow("path prefix") << "https://svc.example/api/v2"
                                     << "https://svc.example/api/v2/update";
        QTest::newRow("prefix and slash") << "https://svc.example/api/v2/"
                                          << "https://svc.example/api/v2/update";
        // The base's query would otherwise end up in every request address; only scheme, host,
        // port and path are carried over.
        QTest::newRow("query dropped") << "http://127.0.0.1:8765/?x=1"
                                       << "http://127.0.0.1:8765/update";
    }
    void joinsBaseAndPath() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(joinUrl(QUrl(base), QStringLiteral("/update")).toString(), expected);
    }

    // The status is the caller's concern: any status with a body comes back whole.
    void returnsEveryStatusWithItsBody_data() {
        // ok() tells that a reply arrived, not that the service agreed: a 503 passes ok() and
        // shows only in value->status.
        QTest::addColumn<int>("status");
        QTest::newRow("ok") << 200;
        QTest::newRow("bad request") << 400;
        QTest::newRow("unauthorised") << 401;
        QTest::newRow("not found") << 404;
        QTest::newRow("server error") << 500;
        QTest::newRow("unavailable") << 503;
    }
    void returnsEveryStatusWithItsBody() {
        QFETCH(int, status);
        FakeHttpServer server;
        server.setReply("/update", {status, R"({"message": "x"})", "application/json", 0});
        const auto reply = httpRequest("update request", "POST", urlOf(server, "/update"), "\"{}\"",
                                       {{"Content-Type", "application/json"}}, RequestKind::Short);
        QVERIFY2(reply.ok(), reply.error.c_str());
        QCOMPARE(reply.value->status, status);
        QCOMPARE(reply.value->body, QByteArray(R"({"message": "x"})"));
    }

    void sendsMethodBodyAndHeaders() {
        FakeHttpServer server;
        // The body is a JSON string that itself contains JSON, with its inner quotes escaped. It
        // has to arrive byte for byte, without being unwrapped or encoded a second time.
        const auto post =
            httpRequest("trend request", "POST", urlOf(server, "/trend"), "\"{\\\"a\\\": 1}\"",
                        {{"Content-Type", "application/json"}}, RequestKind::Long);
        const auto get = httpRequest("doctor-list request", "GET", urlOf(server, "/doclist"), {},
                                     {}, RequestKind::Short);
        QVERIFY(post.ok());
        QVERIFY(get.ok());
        const auto requests = server.requests();
        // Both requests must have been recorded before they are indexed; QCOMPARE leaves the test
        // if one is missing.
        QCOMPARE(requests.size(), std::size_t{2});
        QCOMPARE(requests[0].method, std::string("POST"));
        QCOMPARE(requests[0].body, std::string("\"{\\\"a\\\": 1}\""));
        QCOMPARE(requests[0].headers.find("Content-Type")->second, std::string("application/json"));
        QCOMPARE(requests[1].method, std::string("GET"));
        QCOMPARE(requests[1].path, std::string("/doclist"));
        QVERIFY(requests[1].body.empty());
        QVERIFY(requests[1].query.empty());
    }

    // Plain http is allowed for the name localhost as well as for the numeric loopback address,
    // while other names are refused in the rows below.
    void reachesLocalhostByName() {
        FakeHttpServer server;
        const QUrl url(QStringLiteral("http://localhost:%1/doclist").arg(server.port()));
        const auto reply =
            httpRequest("doctor-list request", "GET", url, {}, {}, RequestKind::Short);
        QVERIFY2(reply.ok(), reply.error.c_str());
    }

    void refusesUnsafeAddressesWithoutSending_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain http elsewhere") << "http://192.0.2.10:8765/update";
        QTest::newRow("plain http by name") << "http://service.example/update";
        // Begins like the loopback address but is the name of another host, so comparing only the
        // start of the host would let it through.
        QTest::newRow("loopback look-alike") << "http://127.0.0.1.example/update";
        // The host alone is not enough: a loopback address with a scheme other than http or https
        // is refused too.
        QTest::newRow("other scheme") << "ftp://127.0.0.1/update";
        QTest::newRow("no host") << "https:///update";
    }
    void refusesUnsafeAddressesWithoutSending() {
        QFETCH(QString, url);
        QElapsedTimer clock;
        clock.start();
        const auto reply =
            httpRequest("update request", "POST", QUrl(url), "\"{}\"", {}, RequestKind::Short);
        QVERIFY(!reply.ok());
        const QString error = QString::fromStdString(reply.error);
        QVERIFY2(error.contains("update request") && error.contains("not sent"),
                 reply.error.c_str());
        // A refusal needs no network and returns at once. An attempt to connect could take up to
        // the default short limit of 15 seconds, so the elapsed time helps to show that none was
        // made.
        QVERIFY(clock.elapsed() < 1000);
    }

    void selfSignedCertificateIsRefused() {
        if (!QSslSocket::supportsSsl()) {
            QSKIP("this Qt has no TLS support");
        }
        QTemporaryDir folder;
        SelfSignedServer server;
        if (!server.start(folder.path())) {
            QSKIP("no openssl program to make a test certificate");
        }
        // The address uses a name that the certificate covers, so the refusal comes from the
        // self-signing and not from a host mismatch.
        const QUrl url(QStringLiteral("https://localhost:%1/update").arg(server.serverPort()));
        const auto reply = httpRequest("update request", "POST", url, "\"{}\"",
                                       {{"Content-Type", "application/json"}}, RequestKind::Short);
        QVERIFY(!reply.ok());
        // The word sets this failure apart from a refused connection or a timeout, which would
        // also leave ok() false.
        QVERIFY2(QString::fromStdString(reply.error).contains("certificate"), reply.error.c_str());
    }

    // The server answers in plain HTTP, so the TLS handshake can't succeed. The request has to
    // fail and not fall back to http.
    void httpsToAPlainServerFails() {
        FakeHttpServer server;
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/update").arg(server.port()));
        const auto reply = httpRequest("update request", "POST", url, "\"{}\"",
                                       {{"Content-Type", "application/json"}}, RequestKind::Short);
        QVERIFY(!reply.ok());
        QVERIFY2(QString::fromStdString(reply.error).startsWith("The update request failed: "),
                 reply.error.c_str());
    }

    // The wait cursor shows while the request runs and is gone when it returns.
    void showsWaitCursorWhileRunning() {
        FakeHttpServer server;
        // The reply is held back for 300 ms and the probe fires after 100 ms, so the probe looks
        // while the request is still waiting.
        server.setReply("/doclist", {200, "{}", "application/json", 300});
        bool waitCursorSeen = false;
        QTimer probe;
        probe.setSingleShot(true);
        connect(&probe, &QTimer::timeout, [&] {
            // overrideCursor() returns null when no override is set, so the pointer is tested
            // before its shape is read.
            const QCursor* cursor = QGuiApplication::overrideCursor();
            waitCursorSeen = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
        });
        probe.start(100);
        const auto reply = httpRequest("doctor-list request", "GET", urlOf(server, "/doclist"), {},
                                       {}, RequestKind::Short);
        QVERIFY(reply.ok());
        QVERIFY(waitCursorSeen);
        // Override cursors form a stack. Null here means that each one set during the request was
        // also taken off again.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void refusedConnectionFails() {
        int port = 0;
        {
            // The inner block destroys the server before the request is sent. Its port was in use
            // a moment ago and now has no listener, so the connection is refused.
            FakeHttpServer gone;
            port = gone.port();
        }
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/update").arg(port));
        const auto reply =
            httpRequest("update request", "POST", url, "\"{}\"", {}, RequestKind::Short);
        QVERIFY(!reply.ok());
        QVERIFY2(QString::fromStdString(reply.error).contains("refused"), reply.error.c_str());
    }

    void slowServiceTimesOut_data() {
        QTest::addColumn<bool>("shortKind");
        QTest::newRow("short") << true;
        QTest::newRow("long") << false;
    }
    void slowServiceTimesOut() {
        QFETCH(bool, shortKind);
        HttpLimits limits;
        // The other kind keeps a limit the reply easily meets, so each kind's own limit
        // is the one that acts.
        limits.shortMs = shortKind ? 200 : 5000;
        limits.longMs = shortKind ? 5000 : 200;
        // The limits have to be in place before the request starts, since they apply to the whole
        // process and are not passed with the call.
        setHttpLimits(limits);
        FakeHttpServer server;
        // 3000 ms lies between the two limits. If the wrong one were applied, the reply would
        // arrive within 5000 ms and the request would succeed.
        server.setReply("/results", {200, "{}", "application/json", 3000});
        QElapsedTimer clock;
        clock.start();
        const auto reply =
            httpRequest("automatic analysis request", "POST", urlOf(server, "/results"), "\"{}\"",
                        {}, shortKind ? RequestKind::Short : RequestKind::Long);
        QVERIFY(!reply.ok());
        // Leaves ample room above the 200 ms limit but stays below the 3000 ms delay, so the
        // request can't have waited for the reply.
        QVERIFY(clock.elapsed() < 2000);
        const QString error = QString::fromStdString(reply.error);
        QVERIFY2(error.contains("automatic analysis request") && error.contains("0.2 seconds"),
                 reply.error.c_str());
    }

    void replyOverTheBoundFails() {
        HttpLimits limits;
        limits.maxReplyBytes = 1000;
        setHttpLimits(limits);
        FakeHttpServer server;
        // The two quotes count too: 998 + 2 = 1000 bytes is exactly the bound and must pass, while
        // 999 + 2 = 1001 is one over and must fail.
        const std::string atBound = "\"" + std::string(998, 'a') + "\"";
        const std::string overBound = "\"" + std::string(999, 'b') + "\"";
        server.setReply("/at", {200, atBound, "application/json", 0});
        server.setReply("/over", {200, overBound, "application/json", 0});
        const auto at =
            httpRequest("trend request", "GET", urlOf(server, "/at"), {}, {}, RequestKind::Long);
        QVERIFY2(at.ok(), at.error.c_str());
        QCOMPARE(at.value->body.size(), 1000);
        const auto over =
            httpRequest("trend request", "GET", urlOf(server, "/over"), {}, {}, RequestKind::Long);
        QVERIFY(!over.ok());
        QVERIFY2(QString::fromStdString(over.error).contains("larger than 1000 bytes"),
                 over.error.c_str());
        // The error may state the bound but must not quote the reply, whose content would
        // otherwise show up in messages.
        QVERIFY(over.error.find("bbb") == std::string::npos);
    }

    // Reads what cleanup() put back after the tests before it. The bound is 268435456 bytes, and
    // the qint64 factor matches the field's type, which QCOMPARE needs.
    void defaultLimits() {
        const HttpLimits limits = httpLimits();
        QCOMPARE(limits.shortMs, 15000);
        QCOMPARE(limits.longMs, 120000);
        QCOMPARE(limits.maxReplyBytes, qint64{256} * 1024 * 1024);
    }
};

// The wait-cursor test needs a GUI application object, which QTEST_MAIN creates and the guiless
// variant would not.
QTEST_MAIN(TestHttpClient)
#include "test_http_client.moc"
