/*
 * Drives the sign-up screen through its widgets and checks the label texts, the requests sent and
 * the pages opened. Before each test a new fake server gets its replies, the settings are pointed
 * at it, and only then is a new screen put on the stack; the helpers find widgets by object name
 * on whichever screen is on top. A successful press sends two requests in order, the sign-up and
 * then the user record, and tests change the fake's replies between presses to reach the refusals.
 * Outcomes appear in the label under the second password, which also shows that field's own
 * errors.
 */
#include "accounts/IdentityClient.h"
#include "accounts/Signup.h"
#include "app/ScreenStack.h"
#include "core/Settings.h"
#include "dialogs/BrowserLauncher.h"
#include "service/Json.h"
#include "service/SignInToken.h"

#include "support/FakeHttpServer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>

using namespace vardeen;

namespace {

const std::string kSignUpPath = "/identitytoolkit.googleapis.com/v1/accounts:signUp";
const QString kCreated = QStringLiteral("Account successfully created. Click 'Back' & login");

// Builds a refusal with the message both at the top of the error and in its list of errors, sent
// with HTTP status 400 to match the code inside.
FakeHttpServer::Reply identityRefusal(const std::string& message) {
    const Json body{
        {"error",
         {{"code", 400},
          {"message", message},
          {"errors",
           Json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    return {400, body.dump()};
}

// The idToken here is the one secondSignUpIsRefused expects as the bearer token of the request
// that follows, so the two must be changed together.
const FakeHttpServer::Reply kAccountMade{
    200, R"({"kind": "identitytoolkit#SignupNewUserResponse", "idToken": "id-token-xyz",
             "email": "nurse@example.org", "refreshToken": "r", "expiresIn": "3600",
             "localId": "u1"})"};

// The fake is destroyed on return, which leaves a port number that was valid a moment ago but has
// no listener. A connection to it is refused quickly instead of running into a timeout.
int closedPort() {
    FakeHttpServer closed;
    return closed.port();
}

Signup* screen() {
    return qobject_cast<Signup*>(ScreenStack::widget()->currentWidget());
}

// Looks the widget up anew on each call, so no pointer is kept from a screen that has been reset.
// A misspelt name or wrong type ends the run with the name in the message, rather than crashing
// later on a null pointer.
template <typename T> T* child(const char* name) {
    auto* widget = screen()->findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        qFatal("no %s on the sign-up screen", name);
    }
    return widget;
}

QString label(const char* name) {
    return child<QLabel>(name)->text();
}

// The colour the form's style sheet gives a label's text as it stands.
QColor textColour(QLabel* label) {
    // A style sheet's colours reach the palette when the widget is polished, which may not have
    // happened yet. Without this call the default colour could be read.
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

void fill(const QString& email, const QString& password, const QString& confirm) {
    child<QLineEdit>("email")->setText(email);
    child<QLineEdit>("password")->setText(password);
    child<QLineEdit>("confirm_password")->setText(confirm);
}

void pressSignUp() {
    // The button is disabled until the box is ticked, and click() does nothing on a disabled
    // button. Without this step a test that expects no request would pass for the wrong reason.
    child<QCheckBox>("checkBox")->setChecked(true);
    child<QPushButton>("SignUp")->click();
}

} // namespace

// The sign-up screen against a fake that plays the local service: the identity paths and
// the analysis service at the one address, with the local key.
class TestSignupScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(logo);
        // A value left in the environment of whoever runs the tests could send the identity
        // requests somewhere other than the fake.
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        // Opened addresses are recorded for the link test to compare.
        BrowserLauncher::setTestMode(true);
    }

    void init() {
        server_ = std::make_unique<FakeHttpServer>();
        // Both steps of a sign-up succeed by default; a test that wants a failure replaces just
        // the reply concerned.
        server_->setReply(kSignUpPath, kAccountMade);
        server_->setReply("/update", {200, R"({"status": "success", "data": {}})"});
        useService(server_->baseUrl());
        ScreenStack::reset();
        ScreenStack::start(new Signup);
    }
    void cleanup() {
        // The screen goes before the server it talks to, the reverse of the order in init().
        ScreenStack::reset();
        server_.reset();
    }

    void checkBoxEnablesSignUp() {
        auto* signUp = child<QPushButton>("SignUp");
        auto* box = child<QCheckBox>("checkBox");
        QVERIFY(!signUp->isEnabled());
        // Clicks near the left edge at mid-height, where the tick box is drawn. The widget can be
        // wider than its content, and a click in its middle might then miss the part that reacts.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        QVERIFY(box->isChecked());
        QVERIFY(signUp->isEnabled());
        box->setChecked(false);
        QVERIFY(!signUp->isEnabled());
        box->setChecked(true);
        QVERIFY(signUp->isEnabled());
    }

    void incompleteFormSendsNothing_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("emailMessage");
        QTest::addColumn<QString>("passwordMessage");
        QTest::addColumn<QString>("confirmMessage");
        // Two empty passwords are equal, yet the second label must report an empty field, so that
        // check takes priority over the comparison.
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "email is empty"
                                   << "password is empty"
                                   << "password is empty";
        // "earlier" is the marker the test puts in each label before the press. Expecting it again
        // means that the screen leaves alone the labels of fields that pass.
        QTest::newRow("only the second password empty") << "a@b.org"
                                                        << "secret1"
                                                        << ""
                                                        << "earlier"
                                                        << "earlier"
                                                        << "password is empty";
        QTest::newRow("passwords differ in letter case") << "a@b.org"
                                                         << "Secret1"
                                                         << "secret1"
                                                         << "earlier"
                                                         << "earlier"
                                                         << "passwords don't match";
        // Passwords are compared as typed, without trimming, since a blank is a valid part of one.
        QTest::newRow("passwords differ by a trailing blank") << "a@b.org"
                                                              << "secret1"
                                                              << "secret1 "
                                                              << "earlier"
                                                              << "earlier"
                                                              << "passwords don't match";
    }
    void incompleteFormSendsNothing() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, emailMessage);
        QFETCH(QString, passwordMessage);
        QFETCH(QString, confirmMessage);
        fill(email, password, confirm);
        // The markers are set after fill(), because changing a field's text may clear its label.
        for (const char* name :
             {"check_email_txt", "check_password_txt", "check_confirm_password_txt"}) {
            child<QLabel>(name)->setText(QStringLiteral("earlier"));
        }

        pressSignUp();

        QCOMPARE(label("check_email_txt"), emailMessage);
        QCOMPARE(label("check_password_txt"), passwordMessage);
        QCOMPARE(label("check_confirm_password_txt"), confirmMessage);
        QVERIFY(server_->requests().empty());
    }

    void refusals_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("weak password") << "WEAK_PASSWORD : Password should be at least 6 characters"
                                       << "Password should be of at least 6 characters";
        QTest::newRow("address taken") << "EMAIL_EXISTS"
                                       << "Email already exists";
        QTest::newRow("address malformed") << "INVALID_EMAIL"
                                           << "Invalid Email id";
        QTest::newRow("other message shows the service's reason")
            << "OPERATION_NOT_ALLOWED"
            << "Account could not be created: OPERATION_NOT_ALLOWED";
        // A message gets the screen's own wording only when it matches in full. With a blank at
        // the end it falls through to the general text, which quotes the reason, blank included.
        QTest::newRow("compared whole: trailing blank") << "EMAIL_EXISTS "
                                                        << "Account could not be created: "
                                                           "EMAIL_EXISTS ";
        QTest::newRow("compared whole: code alone")
            << "WEAK_PASSWORD"
            << "Account could not be created: WEAK_PASSWORD";
        QTest::newRow("compared exactly: letter case")
            << "email_exists"
            << "Account could not be created: email_exists";
        // Replacement works byte by byte: the bell and the line feed give one question mark each,
        // and the two UTF-8 bytes of é give two more.
        QTest::newRow("reason made printable") << "TOO_MANY\x07\n_ATTEMPTS\xc3\xa9"
                                               << "Account could not be created: "
                                                  "TOO_MANY??_ATTEMPTS??";
        // The password is the "abc" that refusals() types into the form. A service that repeats it
        // in its reason must not bring it onto the screen in clear text, so this row depends on
        // that value.
        QTest::newRow("password in the reason masked")
            << "PASSWORD_DOES_NOT_MEET_REQUIREMENTS: abc is too common"
            << "Account could not be created: PASSWORD_DOES_NOT_MEET_REQUIREMENTS: *** is too "
               "common";
        // The limit of 200 characters applies to the reason alone; the introductory words come on
        // top of it.
        QTest::newRow("reason bounded")
            << QString(5000, QLatin1Char('x'))
            << "Account could not be created: " + QString(200, QLatin1Char('x'));
    }
    void refusals() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        server_->setReply(kSignUpPath, identityRefusal(message.toStdString()));
        fill(QStringLiteral("nurse@example.org"), QStringLiteral("abc"), QStringLiteral("abc"));
        child<QLabel>("check_confirm_password_txt")->setText(QStringLiteral("earlier"));

        pressSignUp();

        QCOMPARE(label("check_confirm_password_txt"), shown);
        const auto requests = server_->requests();
        // One request only: after a refusal the screen must not go on to ask for a user record, as
        // there is no account for it to belong to.
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].path, kSignUpPath);
    }

    // No text outlives the next outcome, and only failures are drawn in the error colour.
    void outcomesReplaceEachOther_data() {
        QTest::addColumn<QString>("later");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a refusal the screen has words for") << "EMAIL_EXISTS"
                                                            << "Email already exists";
        QTest::newRow("a refusal it has none for")
            << "TOO_MANY_ATTEMPTS_TRY_LATER"
            << "Account could not be created: TOO_MANY_ATTEMPTS_TRY_LATER";
    }
    void outcomesReplaceEachOther() {
        QFETCH(QString, later);
        QFETCH(QString, shown);
        auto* outcome = child<QLabel>("check_confirm_password_txt");
        fill(QStringLiteral("nurse@example.org"), QStringLiteral("abcdef"),
             QStringLiteral("abcdef"));
        // The run goes success, failure, success on one screen, so a text or colour left over from
        // the step before would show up in either direction.
        pressSignUp();
        QCOMPARE(outcome->text(), kCreated);
        const QColor success = textColour(outcome);

        server_->setReply(kSignUpPath, identityRefusal(later.toStdString()));
        // The box is still ticked and the fields still filled from the first press, so a click is
        // enough.
        child<QPushButton>("SignUp")->click();
        QCOMPARE(outcome->text(), shown);
        const QColor failure = textColour(outcome);
        // The label under the e-mail field serves as the reference for the error colour, which
        // saves the test from naming a colour that the style sheet may change.
        QCOMPARE(failure, textColour(child<QLabel>("check_email_txt")));
        QVERIFY2(success != failure, qPrintable(success.name()));

        server_->setReply(kSignUpPath, kAccountMade);
        child<QPushButton>("SignUp")->click();
        QCOMPARE(outcome->text(), kCreated);
        QCOMPARE(textColour(outcome), success);
    }

    void secondSignUpIsRefused() {
        // The leading blank and the capitals are there to show that the address is passed on as
        // typed, neither trimmed nor put in lower case.
        fill(QStringLiteral(" Nurse@Example.org"), QStringLiteral("abc"), QStringLiteral("abc"));
        pressSignUp();
        QCOMPARE(label("check_confirm_password_txt"), kCreated);
        // After a success the screen stays as it was: button enabled, fields filled, no other
        // screen opened. That is what makes a second press with the same address possible.
        QVERIFY(child<QPushButton>("SignUp")->isEnabled());
        QCOMPARE(child<QLineEdit>("email")->text(), QStringLiteral(" Nurse@Example.org"));
        QCOMPARE(child<QLineEdit>("password")->text(), QStringLiteral("abc"));
        QCOMPARE(ScreenStack::widget()->count(), 1);

        auto requests = server_->requests();
        // The order matters: the sign-up comes first, since its reply supplies the token that the
        // record request carries.
        QCOMPARE(requests.size(), std::size_t(2));
        const Json account = Json::parse(requests[0].body);
        QCOMPARE(account["email"].get<std::string>(), std::string(" Nurse@Example.org"));
        QCOMPARE(account["password"].get<std::string>(), std::string("abc"));
        QCOMPARE(requests[1].path, std::string("/update"));
        QCOMPARE(requests[1].body,
                 wrapBody(Json{
                     {"action", "new_user"}, {"user", " Nurse@Example.org"}, {"plan_type", ""}}));
        // The record is asked for with the sign-up's token, which the identity service is
        // not sent; a sign-up signs nobody in, so it is not held after.
        const auto authorization = [](const FakeHttpServer::Request& request) {
            const auto found = request.headers.find("Authorization");
            return found == request.headers.end() ? std::string() : found->second;
        };
        QCOMPARE(authorization(requests[1]), std::string("Bearer id-token-xyz"));
        QCOMPARE(authorization(requests[0]), std::string());
        QCOMPARE(signInToken(), std::string());

        // The service now knows the address, as a real one would.
        server_->setReply(kSignUpPath, identityRefusal("EMAIL_EXISTS"));
        child<QPushButton>("SignUp")->click();
        QCOMPARE(label("check_confirm_password_txt"), QStringLiteral("Email already exists"));
        // Two requests from the first press and one from the second, which ended at the refusal
        // without another record request.
        QCOMPARE(server_->requests().size(), std::size_t(3));
    }

    // Failures the service gives no known reason for never show the success text; once
    // the account exists the screen says so, so the user signs in instead of retrying.
    void failuresWithoutReason_data() {
        QTest::addColumn<int>("identityStatus");
        QTest::addColumn<QByteArray>("identityReply");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<QString>("shown");
        const QString notCreated = QStringLiteral("Account could not be created. Please try again");
        // The wording differs on purpose from the other failure: trying again would only be
        // answered with an address that is already taken.
        const QString createdOnly = QStringLiteral(
            "Account created, but the user record could not be set up. Click 'Back' & login");
        // The body is no JSON at all, so reading the reason must fail quietly and leave the
        // general text.
        QTest::newRow("identity refusal without JSON")
            << 502 << QByteArray("<html>gateway</html>") << true << notCreated;
        // This one parses, but the error object has no message, so nothing can be quoted after the
        // general text.
        QTest::newRow("identity refusal without a message")
            << 400 << QByteArray(R"({"error": {"code": 400}})") << true << notCreated;
        QTest::newRow("analysis service down after creation")
            << 200 << QByteArray::fromStdString(kAccountMade.body) << false << createdOnly;
    }
    void failuresWithoutReason() {
        QFETCH(int, identityStatus);
        QFETCH(QByteArray, identityReply);
        QFETCH(bool, serviceUp);
        QFETCH(QString, shown);
        server_->setReply(kSignUpPath, {identityStatus, identityReply.toStdString()});
        if (!serviceUp) {
            // The identity service stays at the fake; only the analysis service is gone.
            qputenv("FIREBASE_AUTH_EMULATOR_HOST",
                    QByteArray("127.0.0.1:") + QByteArray::number(server_->port()));
            useService("http://127.0.0.1:" + std::to_string(closedPort()));
            // The variable is set just for the useService() call, so the identity address has to
            // be picked up there, before the button is pressed. Left set, it would carry over into
            // later tests, as initTestCase() clears it only once.
            qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        }
        fill(QStringLiteral("nurse@example.org"), QStringLiteral("abcdef"),
             QStringLiteral("abcdef"));
        pressSignUp();
        QCOMPARE(label("check_confirm_password_txt"), shown);
        QCOMPARE(ScreenStack::widget()->count(), 1);
    }

    void noConnectionIsNotSuccess() {
        // Here both services are at the dead port, so the sign-up itself gets no reply. It must
        // read as "not created", unlike the row above where only the second step fails.
        useService("http://127.0.0.1:" + std::to_string(closedPort()));
        fill(QStringLiteral("nurse@example.org"), QStringLiteral("abcdef"),
             QStringLiteral("abcdef"));
        pressSignUp();
        QCOMPARE(label("check_confirm_password_txt"),
                 QStringLiteral("Account could not be created. Please try again"));
    }

    void typingClearsOnlyItsOwnLabel() {
        // The empty form fills all three labels with errors, which gives the steps below something
        // to clear.
        pressSignUp();
        // Real key events are used instead of fill(), so the fields react as they do to a user.
        // The order runs from the last field to the first, and after each step the labels not yet
        // typed under must keep their text.
        QTest::keyClicks(child<QLineEdit>("confirm_password"), QStringLiteral("x"));
        QVERIFY(label("check_confirm_password_txt").isEmpty());
        QCOMPARE(label("check_email_txt"), QStringLiteral("email is empty"));
        QCOMPARE(label("check_password_txt"), QStringLiteral("password is empty"));
        QTest::keyClicks(child<QLineEdit>("password"), QStringLiteral("x"));
        QVERIFY(label("check_password_txt").isEmpty());
        QCOMPARE(label("check_email_txt"), QStringLiteral("email is empty"));
        QTest::keyClicks(child<QLineEdit>("email"), QStringLiteral("x"));
        QVERIFY(label("check_email_txt").isEmpty());
    }

    void linkOpensPrivacyThenTerms() {
        // Starts from a copy of the current settings so that the service address from init() is
        // kept. The next init() replaces the settings as a whole, so the website does not carry
        // over.
        Settings settings = Settings::current();
        settings.set(Settings::kWebsite, QStringLiteral("https://maker.example"));
        Settings::setCurrent(settings);
        BrowserLauncher::clearOpened();
        QVERIFY(!child<QCheckBox>("checkBox")->isChecked());

        // Pressed once with the box clear and once with it ticked: the pages can be read before
        // agreeing, and the tick makes no difference to the link.
        child<QPushButton>("checkLink")->click();
        child<QCheckBox>("checkBox")->setChecked(true);
        child<QPushButton>("checkLink")->click();

        // Each press opens two pages, privacy first, so two presses give four entries in this
        // order.
        const QList<QUrl> expected{
            QUrl("https://maker.example/privacy"), QUrl("https://maker.example/terms-conditions"),
            QUrl("https://maker.example/privacy"), QUrl("https://maker.example/terms-conditions")};
        QCOMPARE(BrowserLauncher::opened(), expected);
        QCOMPARE(ScreenStack::widget()->count(), 1);
        QVERIFY(server_->requests().empty());
    }

private:
    // No identity configuration: the local service at `serviceUrl` answers both.
    void useService(const std::string& serviceUrl) {
        // The braces matter: with parentheses this line would declare a function. Starting from
        // new settings rather than the current ones drops whatever an earlier test had set.
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(serviceUrl));
        Settings::setCurrent(settings);
        // Called after the settings are in place, and again on each change of address, so that the
        // identity client does not go on using the previous one.
        createFirebaseAuth(settings);
    }

    // Replaced for each test and each table row, so the recorded requests and replies start afresh
    // and the counts need no offset.
    std::unique_ptr<FakeHttpServer> server_;
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestSignupScreen)
#include "test_signup_screen.moc"
