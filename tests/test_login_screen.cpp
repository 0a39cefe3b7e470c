#include "accounts/IdentityClient.h"
#include "accounts/Login.h"
#include "app/MainWindowPlace.h"
#include "app/ScreenStack.h"
#include "core/Settings.h"
#include "service/HttpClient.h"
#include "service/Json.h"
#include "service/SignInToken.h"
#include "workspace/MWindow.h"

#include "support/FakeHttpServer.h"
#include "support/OutputCapture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace vardeen;

namespace {

// 39 characters, the shape of a platform web API key.
const std::string kApiKey = "AIzaLoginTestKey_0123456789-abcdefghijk";
const std::string kSignInPath = "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword";
const std::string kResetPath = "/identitytoolkit.googleapis.com/v1/accounts:sendOobCode";
const QString kWrong = QStringLiteral("Wrong email Id or password");

FakeHttpServer::Reply identityRefusal(const std::string& message) {
    const Json body{
        {"error",
         {{"code", 400},
          {"message", message},
          {"errors",
           Json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    return {400, body.dump()};
}

const FakeHttpServer::Reply kSignedIn{
    200, R"({"kind": "identitytoolkit#VerifyPasswordResponse", "localId": "u1",
             "email": "nurse@example.org", "idToken": "id-token-xyz",
             "refreshToken": "refresh-token-xyz", "expiresIn": "3600", "registered": true})"};

const FakeHttpServer::Reply kFetched{200,
                                     R"({"status": "success", "data": {"email": "nurse@example.org",
             "registration_date": "01/02/2022", "wound_total_requests": 3,
             "skin_total_requests": 1}})"};

int closedPort() {
    FakeHttpServer closed;
    return closed.port();
}

template <typename T> T* child(const char* name) {
    auto* widget = ScreenStack::widget()->widget(0)->findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        qFatal("no %s on the sign-in screen", name);
    }
    return widget;
}

QString label(const char* name) {
    return child<QLabel>(name)->text();
}

std::string header(const FakeHttpServer::Request& request, const char* name) {
    for (const auto& [key, value] : request.headers) {
        if (QByteArray::fromStdString(key).compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

} // namespace

class TestLoginScreen;
// Sets up the services' behaviour for one row of a table.
using Arrange = std::function<void(TestLoginScreen*)>;
Q_DECLARE_METATYPE(Arrange)

// The sign-in screen against a fake that plays both the identity service (as an emulator
// host) and the analysis service.
class TestLoginScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(logo);
        QVERIFY(configDir_.isValid());
        configPath_ = configDir_.filePath(QStringLiteral("identity.json"));
        QFile file(configPath_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(Json{
            {"apiKey", kApiKey},
            {"authDomain", "vardeen.example"},
            {"databaseURL", ""},
            {"projectId", "vardeen"},
            {"storageBucket", "vardeen"},
            {"messagingSenderId", "1"},
            {"appId", "1:1:web:1"},
            {"measurementId", "G-1"}}.dump()));
    }

    void init() {
        server_ = std::make_unique<FakeHttpServer>();
        server_->setReply(kSignInPath, kSignedIn);
        server_->setReply("/update", kFetched);
        server_->setReply(kResetPath, {200, R"({"email": "nurse@example.org"})"});
        useServices(configPath_, server_->baseUrl(), server_->port());
        ScreenStack::reset();
        ScreenStack::start(new Login);
    }
    void cleanup() {
        ScreenStack::reset();
        server_.reset();
    }

    void emptyFieldsSendNothing_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailMessage");
        QTest::addColumn<QString>("passwordMessage");
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Email is empty"
                                    << "Password is empty";
        QTest::newRow("only the password empty, earlier e-mail message kept")
            << "nurse@example.org"
            << ""
            << "earlier"
            << "Password is empty";
        QTest::newRow("only the e-mail empty") << ""
                                               << "pw"
                                               << "Email is empty"
                                               << "earlier";
        QTest::newRow("blanks count as typed") << "   "
                                               << ""
                                               << "earlier"
                                               << "Password is empty";
    }
    void emptyFieldsSendNothing() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailMessage);
        QFETCH(QString, passwordMessage);
        child<QLineEdit>("email")->setText(email);
        child<QLineEdit>("password")->setText(password);
        child<QLabel>("check_email_txt")->setText(QStringLiteral("earlier"));
        child<QLabel>("check_password_txt")->setText(QStringLiteral("earlier"));

        child<QPushButton>("Login")->click();

        QCOMPARE(label("check_email_txt"), emailMessage);
        QCOMPARE(label("check_password_txt"), passwordMessage);
        QVERIFY(server_->requests().empty());
        QCOMPARE(ScreenStack::widget()->count(), 1);
    }

    // Every failure of the chain keeps the screen and the fields, says on screen why in
    // the user's terms (a wrong password only for a refusal) and leaves one line on
    // standard output that names the cause and holds no secret.
    void failedSignIn_data() {
        QTest::addColumn<Arrange>("arrange");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("cause");
        const QString unreachable = QStringLiteral("The sign-in service cannot be reached");
        const QString noRecord =
            QStringLiteral("Signed in, but the account record could not be loaded: ");
        const QString notSetUp = QStringLiteral("Sign-in is not set up: ");
        QTest::newRow("wrong password") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply(kSignInPath, identityRefusal("INVALID_PASSWORD"));
        }) << kWrong << "INVALID_PASSWORD";
        QTest::newRow("unknown address") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply(kSignInPath, identityRefusal("EMAIL_NOT_FOUND"));
        }) << kWrong << "EMAIL_NOT_FOUND";
        QTest::newRow("service echoes the password back") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply(kSignInPath, identityRefusal("BAD pass w0rd! " + kApiKey));
        }) << kWrong << "BAD *** ***";
        QTest::newRow("identity service cannot be reached") << Arrange([](TestLoginScreen* test) {
            test->useServices(test->configPath_, test->server_->baseUrl(), closedPort());
        }) << unreachable << "sign-in";
        QTest::newRow("identity service answers too late") << Arrange([](TestLoginScreen* test) {
            setHttpLimits(HttpLimits{300, 1000, qint64{1} << 20});
            FakeHttpServer::Reply late = kSignedIn;
            late.delayMs = 1500;
            test->server_->setReply(kSignInPath, late);
        }) << unreachable << "did not answer";
        QTest::newRow("identity service fails") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply(kSignInPath, {503, "<html>down</html>", "text/html"});
        }) << "The sign-in service is not working right now"
                                                << "HTTP status 503";
        QTest::newRow("identity configuration unreadable") << Arrange([](TestLoginScreen* test) {
            test->useServices("/nonexistent/identity.json", test->server_->baseUrl(),
                              test->server_->port());
        }) << notSetUp << "identity configuration";
        QTest::newRow("API key refused") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply(
                kSignInPath, identityRefusal("API key not valid. Please pass a valid API key."));
        }) << notSetUp << "API key not valid";
        QTest::newRow("configuration refused, password echoed")
            << Arrange([](TestLoginScreen* test) {
                   test->server_->setReply(
                       kSignInPath,
                       {403, Json{{"error", {{"code", 403}, {"message", "DENIED for pass w0rd!"}}}}
                                 .dump()});
               })
            << notSetUp << "DENIED for ***";
        QTest::newRow("analysis service cannot be reached") << Arrange([](TestLoginScreen* test) {
            test->useServices(test->configPath_, "http://127.0.0.1:" + std::to_string(closedPort()),
                              test->server_->port());
        }) << noRecord << "update request";
        QTest::newRow("fetch reply not JSON") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply("/update", {200, "<html>busy</html>", "text/html"});
        }) << noRecord << "update request";
        QTest::newRow("fetch fails with an error object") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply("/update", {500, R"({"error": "database is down"})"});
        }) << noRecord + "the service's reply holds no user record: database is down"
                                                          << "database is down";
        QTest::newRow("fetch refused, the token echoed") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply("/update",
                                    {401, R"({"error": "token id-token-xyz is not valid"})"});
        }) << noRecord + "the service's reply holds no user record: token *** is not valid"
                                                         << "token *** is not valid";
        QTest::newRow("fetch reply without data") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply("/update", {200, R"({"status": "error"})"});
        }) << noRecord + "the service's reply holds no user record"
                                                  << "no user record";
        QTest::newRow("fetch reply with data not an object") << Arrange([](TestLoginScreen* test) {
            test->server_->setReply("/update", {200, R"({"data": null})"});
        }) << noRecord << "no user record";
    }
    void failedSignIn() {
        QFETCH(Arrange, arrange);
        QFETCH(QString, shown);
        QFETCH(QString, cause);
        arrange(this);
        const QString email = QStringLiteral(" Nurse@Example.org ");
        const QString password = QStringLiteral("pass w0rd!");
        child<QLineEdit>("email")->setText(email);
        child<QLineEdit>("password")->setText(password);

        std::string printed;
        {
            OutputCapture capture(stdout);
            child<QPushButton>("Login")->click();
            printed = capture.text();
        }
        setHttpLimits(HttpLimits{});

        QVERIFY2(label("check_password_txt").startsWith(shown),
                 qPrintable(label("check_password_txt")));
        QVERIFY(label("check_email_txt").isEmpty());
        QCOMPARE(ScreenStack::widget()->count(), 1);
        QVERIFY(qobject_cast<Login*>(ScreenStack::widget()->currentWidget()));
        QCOMPARE(child<QLineEdit>("email")->text(), email);
        QCOMPARE(child<QLineEdit>("password")->text(), password);
        QVERIFY2(QString::fromStdString(printed).contains(cause), printed.c_str());
        QCOMPARE(std::count(printed.begin(), printed.end(), '\n'), 1L);
        QVERIFY(printed.back() == '\n');
        QVERIFY2(printed.find("pass w0rd!") == std::string::npos, printed.c_str());
        QVERIFY2(printed.find(kApiKey) == std::string::npos, printed.c_str());
        QVERIFY2(printed.find("id-token-xyz") == std::string::npos, printed.c_str());
        QVERIFY(label("check_password_txt").indexOf(password) < 0);
        QVERIFY(label("check_password_txt").indexOf(QStringLiteral("id-token-xyz")) < 0);
        // A sign-in that did not open the workspace holds no token.
        QCOMPARE(signInToken(), std::string());
    }

    // The password is masked in what the service said, never in the program's own words,
    // which would give a short password away.
    void maskingKeepsOwnWords_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("password inside our words only")
            << "in"
            << "INVALID_PASSWORD"
            << "the identity service refused the sign-in: INVALID_PASSWORD";
        QTest::newRow("password in both")
            << "in"
            << "sign in blocked"
            << "the identity service refused the sign-in: sign *** blocked";
        QTest::newRow("password a word of ours")
            << "the"
            << "the password is wrong"
            << "the identity service refused the sign-in: *** password is wrong";
    }
    void maskingKeepsOwnWords() {
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, line);
        server_->setReply(kSignInPath, identityRefusal(message.toStdString()));
        child<QLineEdit>("email")->setText(QStringLiteral("nurse@example.org"));
        child<QLineEdit>("password")->setText(password);

        std::string printed;
        {
            OutputCapture capture(stdout);
            child<QPushButton>("Login")->click();
            printed = capture.text();
        }

        QCOMPARE(QString::fromStdString(printed), line + '\n');
    }

    void signInOpensWorkspace_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("user record") << QByteArray::fromStdString(kFetched.body);
        QTest::newRow("user record with members of its own")
            << QByteArray(R"({"data": {"email": "nurse@example.org", "plan": "x"}})");
    }
    void signInOpensWorkspace() {
        QFETCH(QByteArray, reply);
        server_->setReply("/update", {200, reply.toStdString()});
        child<QLineEdit>("email")->setText(QStringLiteral(" Nurse@Example.org"));
        child<QLineEdit>("password")->setText(QStringLiteral(" pass "));

        std::string printed;
        {
            OutputCapture capture(stdout);
            child<QPushButton>("Login")->click();
            printed = capture.text();
        }

        QStackedWidget* stack = ScreenStack::widget();
        QCOMPARE(stack->count(), 1);
        QCOMPARE(stack->currentIndex(), 0);
        auto* workspace = qobject_cast<MWindow*>(stack->currentWidget());
        QVERIFY(workspace);
        QVERIFY(*workspace->user_details == Json::parse(reply.toStdString()));
        // As much of 1438 x 864 at (50, 50) as the screen holds, with the window frame.
        const QMargins frame(stack->geometry().left() - stack->frameGeometry().left(),
                             stack->geometry().top() - stack->frameGeometry().top(),
                             stack->frameGeometry().right() - stack->geometry().right(),
                             stack->frameGeometry().bottom() - stack->geometry().bottom());
        const QRect place = mainWindowPlace(QGuiApplication::primaryScreen()->availableGeometry(),
                                            QRect(50, 50, 1438, 864), frame);
        QCOMPARE(stack->size(), place.size());
        QCOMPARE(stack->pos(), place.topLeft());
        QVERIFY2(printed.empty(), printed.c_str());

        const auto requests = server_->requests();
        QCOMPARE(requests.size(), std::size_t(2));
        const auto& signIn = requests[0];
        QCOMPARE(signIn.path, kSignInPath);
        QCOMPARE(header(signIn, "X-Goog-Api-Key"), kApiKey);
        const Json credentials = Json::parse(signIn.body);
        QCOMPARE(credentials["email"].get<std::string>(), std::string(" Nurse@Example.org"));
        QCOMPARE(credentials["password"].get<std::string>(), std::string(" pass "));
        const auto& fetch = requests[1];
        QCOMPARE(fetch.path, std::string("/update"));
        QCOMPARE(
            fetch.body,
            wrapBody(Json{{"action", "fetch"}, {"user", " Nurse@Example.org"}, {"plan_type", ""}}));
        for (const auto& request : requests) {
            QVERIFY(request.path.find(kApiKey) == std::string::npos);
            QVERIFY(request.query.find(kApiKey) == std::string::npos);
            QVERIFY(request.body.find(kApiKey) == std::string::npos);
        }
        QVERIFY(header(fetch, "X-Goog-Api-Key").empty());
        // The fetch, and every analysis request after it, goes with the sign-in's token,
        // which the identity service itself is never sent.
        QCOMPARE(header(fetch, "Authorization"), std::string("Bearer id-token-xyz"));
        QVERIFY(header(signIn, "Authorization").empty());
        QCOMPARE(signInToken(), std::string("id-token-xyz"));

        // Log Out ends the sign-in: nothing is sent for this user any more.
        workspace->findChild<QAction*>(QStringLiteral("actionLog_Out"))->trigger();
        QVERIFY(qobject_cast<Login*>(stack->currentWidget()));
        QCOMPARE(signInToken(), std::string());
    }

    void typingClearsOnlyItsOwnLabel() {
        child<QPushButton>("Login")->click();
        QCOMPARE(label("check_email_txt"), QStringLiteral("Email is empty"));
        QTest::keyClicks(child<QLineEdit>("password"), QStringLiteral("x"));
        QCOMPARE(label("check_email_txt"), QStringLiteral("Email is empty"));

        server_->setReply(kSignInPath, identityRefusal("INVALID_PASSWORD"));
        child<QLineEdit>("email")->setText(QStringLiteral("nurse@example.org"));
        {
            OutputCapture capture(stdout);
            child<QPushButton>("Login")->click();
        }
        child<QPushButton>("Reset_password")->click();
        const QString resetMessage = label("forgot_password_txt");
        QVERIFY(!resetMessage.isEmpty());

        QTest::keyClicks(child<QLineEdit>("email"), QStringLiteral("m"));
        QCOMPARE(label("check_password_txt"), kWrong);
        QTest::keyClicks(child<QLineEdit>("password"), QStringLiteral("y"));
        QVERIFY(label("check_password_txt").isEmpty());
        QCOMPARE(label("forgot_password_txt"), resetMessage);
    }

    void passwordReset_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        const QString failed =
            QStringLiteral("Password reset email could not be sent; check the email and try again");
        QTest::newRow("empty e-mail sends nothing")
            << "" << 200 << QByteArray("{}") << "Enter your email and click again" << false;
        QTest::newRow("sent") << " Nurse@Example.org" << 200 << QByteArray("{}")
                              << "Password reset email sent successfully" << true;
        // The local service writes the mail to its outbox and says where.
        QTest::newRow("written to the local outbox")
            << "nurse@example.org" << 200
            << QByteArray(R"({"kind": "x", "vardeenOutbox": "/srv/vardeen/outbox"})")
            << "Password reset email sent successfully. The local service put the link in its "
               "outbox folder: " +
                   QDir::toNativeSeparators("/srv/vardeen/outbox")
            << true;
        QTest::newRow("outbox of another kind is not shown")
            << "nurse@example.org" << 200 << QByteArray(R"({"vardeenOutbox": 7})")
            << "Password reset email sent successfully" << true;
        QTest::newRow("unknown address")
            << "nobody@example.org" << 400
            << QByteArray::fromStdString(identityRefusal("EMAIL_NOT_FOUND").body) << failed << true;
        QTest::newRow("service error without JSON")
            << "nurse@example.org" << 503 << QByteArray("down") << failed << true;
    }
    void passwordReset() {
        QFETCH(QString, email);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        server_->setReply(kResetPath, {status, reply.toStdString()});
        child<QLineEdit>("email")->setText(email);

        child<QPushButton>("Reset_password")->click();

        QCOMPARE(label("forgot_password_txt"), message);
        const auto requests = server_->requests();
        QCOMPARE(requests.size(), std::size_t(sent ? 1 : 0));
        if (sent) {
            QCOMPARE(requests[0].path, kResetPath);
            QCOMPARE(requests[0].body, writeWireJson(Json{{"requestType", "PASSWORD_RESET"},
                                                          {"email", email.toStdString()}}));
            QCOMPARE(header(requests[0], "X-Goog-Api-Key"), kApiKey);
        }
        QCOMPARE(ScreenStack::widget()->count(), 1);
    }

    void resetWithoutConnectionIsNotSuccess() {
        useServices(configPath_, server_->baseUrl(), closedPort());
        child<QLineEdit>("email")->setText(QStringLiteral("nurse@example.org"));
        child<QPushButton>("Reset_password")->click();
        const QString shown = label("forgot_password_txt");
        QVERIFY(!shown.isEmpty());
        QVERIFY(shown != QStringLiteral("Password reset email sent successfully"));
    }

private:
    // The identity configuration file and the emulator port for the identity service, the
    // service URL for the analysis service.
    void useServices(const QString& config, const std::string& serviceUrl, int identityPort) {
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(serviceUrl));
        settings.set(Settings::kIdentityConfig, config);
        Settings::setCurrent(settings);
        qputenv("FIREBASE_AUTH_EMULATOR_HOST",
                QByteArray("127.0.0.1:") + QByteArray::number(identityPort));
        OutputCapture quiet(stderr);
        createFirebaseAuth(settings);
    }

    QTemporaryDir configDir_;
    QString configPath_;
    std::unique_ptr<FakeHttpServer> server_;
};

QTEST_MAIN(TestLoginScreen)
#include "test_login_screen.moc"
