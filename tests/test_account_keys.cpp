/*
 * Drives the sign-in and sign-up screens with real key and mouse events and judges them by what
 * reaches a fake HTTP server and what the current screen then shows. Before each test, init starts
 * a fresh server that refuses both kinds of request and points the settings at it; showStack then
 * puts a screen into the active window, which key events and focus depend on. Tests that need
 * another answer replace the reply before they submit.
 */
#include "accounts/IdentityClient.h"
#include "accounts/Login.h"
#include "accounts/Signup.h"
#include "app/ScreenStack.h"
#include "core/Settings.h"
#include "service/Json.h"
#include "workspace/MWindow.h"

#include "support/FakeHttpServer.h"
#include "support/OutputCapture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace vardeen;

namespace {

// The identity host's name arrives as the first part of the path on the fake server, so these
// strings serve both as keys for setReply and as values to compare with a recorded path.
const std::string kSignInPath = "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword";
const std::string kSignUpPath = "/identitytoolkit.googleapis.com/v1/accounts:signUp";

const FakeHttpServer::Reply kSignedIn{200, R"({"idToken": "t", "refreshToken": "r"})"};
const FakeHttpServer::Reply kFetched{
    200, R"({"data": {"email": "nurse@example.org", "registration_date": "01/02/2022",
             "wound_total_requests": 0, "skin_total_requests": 0}})"};

// Builds the error body the identity client receives: refusal("EMAIL_EXISTS") gives status 400 and
// {"error":{"code":400,"message":"EMAIL_EXISTS"}}. The content type and the zero delay come from
// Reply's defaults.
FakeHttpServer::Reply refusal(const std::string& message) {
    return {400, Json{{"error", {{"code", 400}, {"message", message}}}}.dump()};
}

QWidget* current() {
    return ScreenStack::widget()->currentWidget();
}

// Searches the current screen alone, so a widget of the same name on another screen in the stack
// is not picked up. A missing name ends the whole run through qFatal, which is why callers use the
// result without a null check.
template <typename T> T* child(const char* name) {
    auto* widget = current()->findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        qFatal("no %s on the current screen", name);
    }
    return widget;
}

// Clicks with the mouse, as a user does, so the button takes the keyboard focus.
void mouseClick(const char* name) {
    auto* button = child<QPushButton>(name);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Gives a field the focus by clicking it and types into it, key by key.
void typeInto(const char* name, const QString& text) {
    auto* field = child<QLineEdit>(name);
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    // Selecting first makes the typed text replace what is there; a second round of "first1" would
    // otherwise leave "first1first1".
    field->selectAll();
    QTest::keyClicks(field, text);
}

// Counts in a copy of the log, matching the path without its query. The log starts empty in each
// test because init makes a new server.
std::size_t requestsTo(const FakeHttpServer& server, const std::string& path) {
    const auto requests = server.requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(),
        [&](const FakeHttpServer::Request& request) { return request.path == path; }));
}

// A refused sign-in prints its cause; the test's own report must stay readable.
void quietly(const std::function<void()>& action) {
    // The captured text is dropped, and standard output is restored when this object goes out of
    // scope, before the caller's next check reports anything.
    OutputCapture quiet(stdout);
    action();
}

using Screen = std::function<QWidget*()>;

} // namespace

// Lets QTest store a Screen in a data column and QFETCH read it back. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Screen)

// The account screens driven by key events inside the shown, active stack window, as a
// user at the keyboard meets them.
class TestAccountKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(logo);
        // Keeps the run independent of an emulator address set in the shell that starts it.
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    }

    // The server has to exist before the settings, since its port is part of the URL they carry,
    // and the settings before the auth client built from them. Refusing by default keeps a
    // submitted form on its screen, so a test can submit it again.
    void init() {
        server_ = std::make_unique<FakeHttpServer>();
        server_->setReply(kSignInPath, refusal("INVALID_PASSWORD"));
        server_->setReply(kSignUpPath, refusal("EMAIL_EXISTS"));
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server_->baseUrl()));
        Settings::setCurrent(settings);
        createFirebaseAuth(settings);
        ScreenStack::reset();
    }
    void cleanup() {
        // The screens go first, while the server they were set up against is still there.
        ScreenStack::reset();
        server_.reset();
    }

    // The rows hold functions that make a screen, not screens: QTest runs the data function before
    // init, so a widget built here would precede the settings and server of its test.
    void escapeKeepsTheScreen_data() {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QString>("field");
        QTest::newRow("sign-in, password field") << Screen([] { return new Login; }) << "password";
        QTest::newRow("sign-in, e-mail field") << Screen([] { return new Login; }) << "email";
        QTest::newRow("sign-up, second password field")
            << Screen([] { return new Signup; }) << "confirm_password";
    }
    void escapeKeepsTheScreen() {
        QFETCH(Screen, screen);
        QFETCH(QString, field);
        QWidget* shown = showStack(screen());
        typeInto(field.toLatin1().constData(), QStringLiteral("abc"));

        // An Escape that the field ignores travels up to its parent widgets, and a QDialog, for
        // one, hides itself on it. The checks below therefore ask that the screen is visible,
        // still current and has kept the typed text.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

        QVERIFY(shown->isVisible());
        QCOMPARE(current(), shown);
        QCOMPARE(child<QLineEdit>(field.toLatin1().constData())->text(), QStringLiteral("abc"));
    }

    // Enter in a password field submits even after the screen's button was clicked with
    // the mouse, which takes the focus away from the field.
    void enterSubmitsAfterAMouseClick_data() {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("path");
        QTest::newRow("sign-in") << Screen([] { return new Login; }) << "Login"
                                 << "password" << QString::fromStdString(kSignInPath);
        QTest::newRow("sign-up, first password")
            << Screen([] { return new Signup; }) << "SignUp"
            << "password" << QString::fromStdString(kSignUpPath);
        QTest::newRow("sign-up, second password")
            << Screen([] { return new Signup; }) << "SignUp"
            << "confirm_password" << QString::fromStdString(kSignUpPath);
    }
    void enterSubmitsAfterAMouseClick() {
        QFETCH(Screen, screen);
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, path);
        showStack(screen());
        child<QLineEdit>("email")->setText(QStringLiteral("nurse@example.org"));
        child<QLineEdit>("password")->setText(QStringLiteral("first1"));
        // Only the sign-up rows have this box, so finding it tells which form is being filled and
        // whether the second password and the consent are needed.
        if (auto* box = current()->findChild<QCheckBox*>(QStringLiteral("checkBox"))) {
            child<QLineEdit>("confirm_password")->setText(QStringLiteral("first1"));
            box->setChecked(true);
        }
        // The click is the first submission and leaves the focus off the field. The loop adds the
        // second and third with Return and the keypad adds the fourth, so the expected count rises
        // 1, 2, 3, 4, and a key press that sends nothing or sends twice fails at its own step.
        quietly([&] { mouseClick(button.toLatin1().constData()); });
        QCOMPARE(requestsTo(*server_, path.toStdString()), std::size_t(1));

        for (int attempt = 2; attempt <= 3; ++attempt) {
            typeInto(field.toLatin1().constData(), QStringLiteral("first1"));
            quietly([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
            // Read straight after the key press with no waiting, so the request has to be finished
            // by the time the key handler returns.
            QCOMPARE(requestsTo(*server_, path.toStdString()), std::size_t(attempt));
        }
        typeInto(field.toLatin1().constData(), QStringLiteral("first1"));
        quietly([] {
            // The keypad's Enter is a key code of its own, separate from Return, so it needs its
            // own check.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        });
        QCOMPARE(requestsTo(*server_, path.toStdString()), std::size_t(4));
    }

    // Sign-up stays off until the box is ticked, from the keyboard too.
    void enterWithoutTheBoxSendsNothing() {
        showStack(new Signup);
        child<QLineEdit>("email")->setText(QStringLiteral("nurse@example.org"));
        child<QLineEdit>("password")->setText(QStringLiteral("first1"));
        typeInto("confirm_password", QStringLiteral("first1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Looks at the whole log, not one path, so a request of any kind counts as a failure.
        QVERIFY(server_->requests().empty());
        // Enter says what is missing instead of doing nothing.
        QCOMPARE(child<QLabel>("check_confirm_password_txt")->text(),
                 QStringLiteral("Tick the box to accept the privacy policy and the terms, then "
                                "press Sign Up"));
        // The text alone would not prove that the user sees it, as a hidden label keeps its text
        // too.
        QVERIFY(child<QLabel>("check_confirm_password_txt")->isVisible());

        // Ticked, the same Enter signs up.
        QTest::mouseClick(child<QCheckBox>("checkBox"), Qt::LeftButton, {}, QPoint(5, 5));
        // Confirms that the click landed on the box; otherwise a failure below could be mistaken
        // for a fault in the Enter key.
        QVERIFY(child<QCheckBox>("checkBox")->isChecked());
        // Typing again brings the focus back from the box to the field; the text ends up the same.
        typeInto("confirm_password", QStringLiteral("first1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(requestsTo(*server_, kSignUpPath), std::size_t(1));
    }

    // A message above Sign In appears in the room kept for it: the button stays put.
    void signInStaysPutWhenAMessageAppears_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status"); // of the sign-in reply
        QTest::newRow("both fields empty") << ""
                                           << "" << 400;
        QTest::newRow("wrong password") << "nurse@example.org"
                                        << "wrong1" << 400;
        QTest::newRow("service fault, two lines") << "nurse@example.org"
                                                  << "wrong1" << 500;
    }
    void signInStaysPutWhenAMessageAppears() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, status);
        // The rows with 400 keep the INVALID_PASSWORD refusal from init; the 500 row alone swaps
        // in a server error.
        if (status != 400) {
            server_->setReply(kSignInPath, {status, R"({"error": {"message": "BACKEND"}})"});
        }
        showStack(new Login);
        child<QLineEdit>("email")->setText(email);
        child<QLineEdit>("password")->setText(password);
        auto* button = child<QPushButton>("Login");
        // Measured relative to the screen, so a window that moves on the desktop does not change
        // the result.
        const QPoint before = button->mapTo(current(), QPoint(0, 0));
        quietly([&] { button->click(); });
        // Layout changes are carried out through posted events. Without this the button would
        // still report its old place and the comparison would pass whatever the layout does.
        QCoreApplication::processEvents();
        // An unchanged position means something only if a message did appear.
        QVERIFY(!child<QLabel>("check_password_txt")->text().isEmpty());
        QCOMPARE(button->mapTo(current(), QPoint(0, 0)), before);
    }

    // The address of the last successful sign-in is written to the settings file (never
    // the password) and offered by every later sign-in screen, in this run and the next,
    // with the keyboard in the password field.
    void lastAddressIsOffered() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vardeen.ini"));
        {
            OutputCapture quiet(stderr);
            Settings settings(file);
            settings.set(Settings::kServiceUrl, QString::fromStdString(server_->baseUrl()));
            // The auth client from init stays in use, as it was already given this same service
            // URL.
            Settings::setCurrent(settings);
        }
        server_->setReply(kSignInPath, kSignedIn);
        server_->setReply("/update", kFetched);
        showStack(new Login);
        QVERIFY(child<QLineEdit>("email")->text().isEmpty());

        typeInto("email", QStringLiteral("nurse@example.org"));
        typeInto("password", QStringLiteral("secret-pw"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The cast gives null for any other screen, so this shows that the sign-in went through
        // within the key press.
        QVERIFY(qobject_cast<MWindow*>(current()));
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Reads the raw bytes instead of asking Settings, so the password would be noticed under
        // whatever key it was stored.
        const QByteArray content = written.readAll();
        QVERIFY2(content.contains("nurse@example.org"), content.constData());
        QVERIFY2(!content.contains("secret-pw"), content.constData());

        current()->findChild<QAction*>(QStringLiteral("actionLog_Out"))->trigger();
        QVERIFY(qobject_cast<Login*>(current()));
        QCOMPARE(child<QLineEdit>("email")->text(), QStringLiteral("nurse@example.org"));
        // Sent to whatever has the focus, without clicking a field first: the text arriving in the
        // password field proves where the keyboard was, and the unchanged address shows that none
        // of it went astray.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
        QCOMPARE(child<QLineEdit>("password")->text(), QStringLiteral("typed"));
        QVERIFY(child<QLineEdit>("email")->text() == QStringLiteral("nurse@example.org"));

        // A refused address is not worth remembering.
        server_->setReply(kSignInPath, refusal("EMAIL_NOT_FOUND"));
        // Replaces the offered address, so the refused attempt is made with the new one alone. Had
        // it been saved, the check after the restart would find it in place of the first.
        typeInto("email", QStringLiteral("other@example.org"));
        quietly([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });

        // The next run reads the file afresh.
        ScreenStack::reset();
        // Built from the file again to stand for a new process; only what was written to disk can
        // reach the next sign-in screen.
        Settings::setCurrent(Settings(file));
        showStack(new Login);
        QCOMPARE(child<QLineEdit>("email")->text(), QStringLiteral("nurse@example.org"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("again"));
        QCOMPARE(child<QLineEdit>("password")->text(), QStringLiteral("again"));
    }

private:
    // Starts the stack with the given screen and waits until its window is active, because
    // focusWidget can be null before that and the key events would have no target. Hands the
    // screen back so a caller can compare it later.
    QWidget* showStack(QWidget* screen) {
        ScreenStack::start(screen);
        QStackedWidget* stack = ScreenStack::widget();
        stack->show();
        stack->activateWindow();
        // Ends the run instead of failing one check, as each later key press would be meaningless.
        if (!QTest::qWaitForWindowActive(stack)) {
            qFatal("the stack window did not become active");
        }
        return screen;
    }

    // Replaced by init for each test and row, so replies and recorded requests never carry over.
    std::unique_ptr<FakeHttpServer> server_;
};

QTEST_MAIN(TestAccountKeys)
#include "test_account_keys.moc"
