// The local service that the client started is started again when a request finds it
// stopped, and says why when it cannot be; a service the client did not start is left
// as it is, and its failures keep their own words.
#include "WorkspaceFixture.h"

#include "accounts/IdentityClient.h"
#include "accounts/Login.h"
#include "app/EmbeddedService.h"
#include "core/Navigator.h"
#include "core/Settings.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/AnalysisClient.h"
#include "service/ServiceSupervisor.h"
#include "service/SignInToken.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include <csignal>
#include <memory>
#include <thread>

using namespace vardeen;

namespace {

constexpr char kEmail[] = "nurse@clinic.test";
constexpr char kPassword[] = "wound-care-42";

int freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// Another service that took `port` while the client's own was down: it answers a doctor
// list of its own, so a request that reaches it shows.
class StrangerService {
public:
    explicit StrangerService(int port) {
        server_.Get("/doclist", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"data": "stranger"})", "application/json");
        });
        if (server_.bind_to_port("127.0.0.1", port)) {
            thread_ = std::thread([this] { server_.listen_after_bind(); });
            while (!server_.is_running()) {
                std::this_thread::yield();
            }
        }
    }
    ~StrangerService() {
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    StrangerService(const StrangerService&) = delete;
    StrangerService& operator=(const StrangerService&) = delete;
    bool listening() const { return thread_.joinable(); }

private:
    httplib::Server server_;
    std::thread thread_;
};

// Counts the screens that sign-in asks for; none is built.
class RecordingNavigator : public Navigator {
public:
    void showSignIn() override {}
    void showSignUp() override {}
    void showWorkspace(UserDetails) override { ++workspaces; }
    void showTrend(UserDetails) override {}
    int workspaces = 0;
};

// Ends the service as a crash or `kill -9` would, and waits until it is gone.
bool killService(EmbeddedService& service) {
    const qint64 pid = service.processId();
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        return false;
    }
    return service.hasStopped(10000);
}

} // namespace

class TestServiceSupervision : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<EmbeddedService> service_;
    RecordingNavigator navigator_;

    QString dataDir() const { return dir_->filePath(QStringLiteral("service")); }

    // The client's start-up: the service started on a free default port, the settings, the
    // identity handle and the supervisor pointed at it, and one account signed up, its
    // sign-in held as the sign-up screen holds it and its user record made with it.
    bool startLikeTheClient() {
        const int port = freePort();
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QStringLiteral("http://127.0.0.1:%1").arg(port));
        EmbeddedService::Options options;
        options.program = QStringLiteral(VARDEEN_SERVICE_PROGRAM);
        options.dataDir = dataDir();
        options.defaultPort = port;
        QString why;
        service_ = EmbeddedService::startIfNeeded(settings, options, why);
        if (!service_) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        Settings::setCurrent(settings);
        setServiceSupervisor(service_.get());
        createFirebaseAuth(Settings::current());
        const IdentityResult created =
            firebase_auth().createUserWithEmailAndPassword(kEmail, kPassword);
        if (!created.ok || created.idToken.empty()) {
            return false;
        }
        holdSignInToken(created.idToken);
        const Outcome<Json> made = send_update_req(kEmail, "new_user", "");
        return made.ok() && made.value->contains("data");
    }

    // Signs in on a fresh sign-in screen as a user would; the screen's message after it.
    QString signIn() {
        Login login(navigator_);
        login.findChild<QLineEdit*>(QStringLiteral("email"))->setText(QString::fromLatin1(kEmail));
        login.findChild<QLineEdit*>(QStringLiteral("password"))
            ->setText(QString::fromLatin1(kPassword));
        login.findChild<QPushButton*>(QStringLiteral("Login"))->click();
        return login.findChild<QLabel*>(QStringLiteral("check_password_txt"))->text();
    }

private slots:
    void init() {
        for (const char* name : {"FIREBASE_AUTH_EMULATOR_HOST", "VARDEEN_SERVICE_URL",
                                 "VARDEEN_IDENTITY_CONFIG", "VARDEEN_SETTINGS"}) {
            qunsetenv(name);
        }
        MessageBox::setTestMode(true);
        MessageBox::clearShown();
        QuestionBox::setTestMode(true);
        navigator_.workspaces = 0;
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void cleanup() {
        dropSignInToken();
        service_.reset();
        QCOMPARE(serviceSupervisor(), nullptr);
    }

    // Killed between requests, on its own port or, when another service took that, on a
    // new one: the next request is served by a fresh service over the same data folder,
    // and the account signed up before still signs in.
    void killedServiceServesTheNextRequest_data() {
        QTest::addColumn<bool>("portTaken");
        QTest::newRow("same port") << false;
        QTest::newRow("port taken meanwhile") << true;
    }
    void killedServiceServesTheNextRequest() {
        QFETCH(bool, portTaken);
        QVERIFY(startLikeTheClient());
        const QUrl before = Settings::current().serviceUrl();
        const qint64 firstPid = service_->processId();
        QVERIFY(killService(*service_));
        std::unique_ptr<StrangerService> stranger;
        if (portTaken) {
            stranger = std::make_unique<StrangerService>(before.port());
            QVERIFY(stranger->listening());
        }

        const Outcome<Json> doctors = send_doclist_req();
        QVERIFY2(doctors.ok(), doctors.error.c_str());
        QVERIFY(doctors.value->contains("data"));
        QVERIFY((*doctors.value)["data"].is_array());
        QVERIFY(service_->processId() > 0);
        QVERIFY(service_->processId() != firstPid);
        const QUrl after = Settings::current().serviceUrl();
        QCOMPARE(after.port() != before.port(), portTaken);
        QCOMPARE(qgetenv("FIREBASE_AUTH_EMULATOR_HOST"),
                 QByteArray("127.0.0.1:") + QByteArray::number(after.port()));
        QVERIFY(EmbeddedService::answers(after, 2000));

        // Sign-in, through the identity address the client was given at start, reaches it.
        QCOMPARE(signIn(), QString());
        QCOMPARE(navigator_.workspaces, 1);
    }

    // A request sent the moment the service dies, before the client has seen it go, finds
    // nobody there; it is sent again to the service started anew.
    void requestRightAfterAKillIsServed() {
        QVERIFY(startLikeTheClient());
        const qint64 pid = service_->processId();
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        const Outcome<Json> doctors = send_doclist_req();
        QVERIFY2(doctors.ok(), doctors.error.c_str());
        QVERIFY(service_->processId() > 0);
        QVERIFY(service_->processId() != pid);
    }

    // The nurse stays signed in while the service is killed and started again: the
    // sign-in her client holds is honoured by the new service over the same data folder,
    // so her next request is served and she need not sign in again.
    void heldSignInIsServedAfterAKill_data() {
        QTest::addColumn<bool>("seenGone");
        QTest::newRow("killed between requests") << true;
        QTest::newRow("killed the moment before the request") << false;
    }
    void heldSignInIsServedAfterAKill() {
        QFETCH(bool, seenGone);
        QVERIFY(startLikeTheClient());
        const std::string held = signInToken();
        const qint64 pid = service_->processId();
        if (seenGone) {
            QVERIFY(killService(*service_));
        } else {
            QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        }

        const Outcome<Json> fetched = send_update_req(kEmail, "fetch", "");
        QVERIFY2(fetched.ok(), fetched.error.c_str());
        QVERIFY(service_->processId() > 0);
        QVERIFY(service_->processId() != pid);
        const Json& reply = *fetched.value;
        // Refused, the reply is {"error": "The sign-in ... is not known ..."} instead.
        QVERIFY2(reply.contains("data") && reply["data"].is_object(), reply.dump().c_str());
        QCOMPARE(reply["data"].value("email", std::string()), std::string(kEmail));
        QCOMPARE(signInToken(), held);
    }

    // A service killed while the sign-in screen waits is started again by the sign-in.
    void signInAfterAKillOpensTheWorkspace() {
        QVERIFY(startLikeTheClient());
        QVERIFY(killService(*service_));
        QCOMPARE(signIn(), QString());
        QCOMPARE(navigator_.workspaces, 1);
    }

    // Its database broken while it was down, the service cannot start again: the messages
    // say that the local service stopped and give its own reason, never the network.
    void serviceThatCannotStartSaysWhy() {
        QVERIFY(startLikeTheClient());
        QVERIFY(killService(*service_));
        // A folder where its database file was: the service cannot open it and says so.
        const QDir data(dataDir());
        for (const char* name : {"vardeen-service.sqlite3", "vardeen-service.sqlite3-wal",
                                 "vardeen-service.sqlite3-shm"}) {
            QFile::remove(data.filePath(QLatin1String(name)));
        }
        QVERIFY(data.mkdir(QStringLiteral("vardeen-service.sqlite3")));

        const Outcome<Json> doctors = send_doclist_req();
        QVERIFY(!doctors.ok());
        const QString said = QString::fromStdString(doctors.error);
        QVERIFY2(said.startsWith(QStringLiteral("The doctor-list request failed: the local service "
                                                "stopped (it was ended by a signal")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("and could not be started again")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Is a directory")), qPrintable(said));
        QVERIFY2(said.endsWith(QStringLiteral(".")) && !said.endsWith(QStringLiteral("..")),
                 qPrintable(said));

        const QString shown = signIn();
        QVERIFY2(shown.startsWith(QStringLiteral("The local service stopped and could not be "
                                                 "started again: ")),
                 qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Is a directory")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("network"), Qt::CaseInsensitive),
                 qPrintable(shown));
        QCOMPARE(navigator_.workspaces, 0);
    }

    // A service the client found running is not its own: once it is gone, Analyze says the
    // connection was refused, in one sentence with one full stop, and nothing is started.
    void serviceNotStartedByTheClientIsLeftAlone() {
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
        Settings::setCurrent(settings);
        QTemporaryDir photos;
        auto window = workspace_fixture::makeWindow();
        workspace_fixture::openPhoto(*window,
                                     workspace_fixture::writePhoto(photos, "leg.png", 400, 300));
        workspace_fixture::child<QPushButton>(*window, "Draw_rect")->click();
        workspace_fixture::sendPress(*window, 50, 100);
        workspace_fixture::sendPress(*window, 250, 100);
        workspace_fixture::child<QPushButton>(*window, "Analyze")->click();

        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).text,
                 QStringLiteral("The analysis could not be completed. The automatic analysis "
                                "request failed: the service refused the connection."));
        QCOMPARE(Settings::current().serviceUrl(), settings.serviceUrl());
    }
};

QTEST_MAIN(TestServiceSupervision)
#include "test_service_supervision.moc"
