/*
 * Checks how the sign-in, sign-up, workspace and trend screens replace one another, what they pass
 * on and what they release. One group of tests drives the shared ScreenStack, partly through
 * StackNavigator, and inspects the single screen left on it; another gives a screen a recording
 * navigator and looks at the moves it asks for. The stack is global state, so tests that need a
 * known start reset it first, while the rows of the transitions test deliberately continue from
 * one another. Screens left behind are destroyed by deferred deletion, which the tests trigger
 * themselves before checking that a screen is gone.
 */
#include "accounts/Login.h"
#include "accounts/Signup.h"
#include "app/MainWindowPlace.h"
#include "app/ScreenStack.h"
#include "app/StackNavigator.h"
#include "trend/TWindow.h"
#include "workspace/MWindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace vardeen;

namespace {

// Each call builds a new record. A test that checks whether screens share one object must call
// this once and keep the result.
UserDetails fakeUser() {
    return std::make_shared<Json>(Json::parse(R"({"status": "success", "data": {
        "email": "nurse@example.org", "registration_date": "01/02/2022",
        "wound_total_requests": 3, "skin_total_requests": 1}})"));
}

// Looked up anew on each call because a move replaces the widget; a pointer kept from before a
// move refers to the screen left behind.
QWidget* current() {
    return ScreenStack::widget()->currentWidget();
}

// Finds the button by its Qt object name, at any depth below the current screen. A failed check
// returns from this helper only, but the running test is still recorded as failed. Clicking a
// disabled button does nothing, so the move then fails to happen.
void clickButton(const char* name) {
    auto* button = current()->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(button, name);
    button->click();
}

// Window commands are QAction objects rather than buttons, so they need a lookup and a trigger of
// their own.
void triggerAction(const char* name) {
    auto* action = current()->findChild<QAction*>(QString::fromLatin1(name));
    QVERIFY2(action, name);
    action->trigger();
}

using Step = std::function<void()>;

// Records the moves a screen asks for instead of making screens.
class RecordingNavigator : public Navigator {
public:
    void showSignIn() override { moves << QStringLiteral("sign-in"); }
    void showSignUp() override { moves << QStringLiteral("sign-up"); }
    // Moves that carry a user store it as well, so the size of users tells whether a record was
    // handed on. Storing the shared pointer keeps the identity of the record for comparison.
    void showWorkspace(UserDetails user) override {
        moves << QStringLiteral("workspace");
        users.push_back(std::move(user));
    }
    void showTrend(UserDetails user) override {
        moves << QStringLiteral("trend");
        users.push_back(std::move(user));
    }

    QStringList moves;
    std::vector<UserDetails> users;
};

// Makes a screen that moves through `navigator` and triggers one of its moves.
using Move = std::function<void(RecordingNavigator& navigator, const UserDetails& user,
                                std::unique_ptr<QWidget>& screen)>;

// The type has to be given explicitly since it cannot be deduced from the arguments. Unlike the
// helpers above, it searches a screen that was never put on the stack.
template <typename T> T* findIn(QWidget& screen, const char* name) {
    return screen.findChild<T*>(QString::fromLatin1(name));
}

} // namespace

// Lets QTest::addColumn and QFETCH carry these std::function types inside a QVariant. The macro
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Move)

// Walks every move between screens in one run; each row is the next step of that run.
class TestScreenStack : public QObject {
    Q_OBJECT
private slots:
    // Registers the logo resource by hand, which Qt requires for resources linked in from a static
    // library. The reset gives the first row of transitions an empty stack.
    void initTestCase() {
        Q_INIT_RESOURCE(logo);
        ScreenStack::reset();
    }
    // Runs while the QApplication still exists, which widgets need when they are destroyed.
    void cleanupTestCase() { ScreenStack::reset(); }

    // The rows build on each other: each step acts on the screen the row before it left. Running
    // one alone, or changing their order, leaves a step looking for a button or action that is not
    // there.
    void transitions_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("position");

        const QSize account(513, 600);
        // The sign-in window starts in the middle of the screen.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Half of the space left over, added to the origin of the usable area. On a screen smaller
        // than the window the difference is negative, and max keeps the window at the origin.
        const QPoint centred(screen.x() + std::max(0, (screen.width() - 513) / 2),
                             screen.y() + std::max(0, (screen.height() - 600) / 2));
        // A main window gets as much of 1438 x 864 at (50, 50) as the screen holds, which
        // depends on the window system's frame: worked out in the step (an invalid size),
        // and the screens after it stay where it was (an invalid position).
        const QSize main;
        const QPoint mainAt(-1, -1);
        QTest::newRow("start") << Step([] {
            StackNavigator::instance().start();
            ScreenStack::widget()->show();
        }) << "vardeen::Login" << account
                               << centred;
        QTest::newRow("sign-up keeps the position")
            << Step([] { clickButton("Signup"); }) << "vardeen::Signup" << account << centred;
        QTest::newRow("back to a new sign-in")
            << Step([] { clickButton("Back"); }) << "vardeen::Login" << account << centred;
        // Goes straight to the navigator with a made-up user, so no account request is needed to
        // get past sign-in.
        QTest::newRow("workspace after sign-in")
            << Step([] { StackNavigator::instance().showWorkspace(fakeUser()); })
            << "vardeen::MWindow" << main << mainAt;
        QTest::newRow("trend") << Step([] { triggerAction("actionTrend_Analysis"); })
                               << "vardeen::TWindow" << main << mainAt;
        // Going home must not bring back the earlier workspace, which was destroyed when the trend
        // screen replaced it.
        QTest::newRow("home makes a new workspace")
            << Step([] { triggerAction("actionHome"); }) << "vardeen::MWindow" << main << mainAt;
        QTest::newRow("trend again") << Step([] { triggerAction("actionTrend_Analysis"); })
                                     << "vardeen::TWindow" << main << mainAt;
        // Log Out brings the sign-in window back to the middle, where it stood at start.
        QTest::newRow("log out of trend is centred") << Step([] { triggerAction("actionLog_Out"); })
                                                     << "vardeen::Login" << account << centred;
        QTest::newRow("sign-up from there stays in place")
            << Step([] { clickButton("Signup"); }) << "vardeen::Signup" << account << centred;
        QTest::newRow("workspace again")
            << Step([] { StackNavigator::instance().showWorkspace(fakeUser()); })
            << "vardeen::MWindow" << main << mainAt;
        QTest::newRow("log out of the workspace is centred")
            << Step([] { triggerAction("actionLog_Out"); }) << "vardeen::Login" << account
            << centred;
    }

    // Performs the step of one row, works out the expected place if the row left it open, then
    // checks the stack, the old screen and the window.
    void transitions() {
        QFETCH(Step, step);
        QFETCH(QString, screen);
        QFETCH(QSize, size);
        QFETCH(QPoint, position);

        // A QPointer turns null when its widget is destroyed, which is what makes the later check
        // possible. In the first row the stack is empty and this is null from the beginning.
        const QPointer<QWidget> before = current();
        step();
        QStackedWidget* stack = ScreenStack::widget();
        // Static, so that the place survives from one data row to the next.
        static QPoint lastMainAt;
        if (!size.isValid()) {
            // The width of the window decoration on each side, taken as the distance between the
            // outer and inner rectangles. It is measured after the step, because the window is
            // only shown in the first one.
            const QMargins frame(stack->geometry().left() - stack->frameGeometry().left(),
                                 stack->geometry().top() - stack->frameGeometry().top(),
                                 stack->frameGeometry().right() - stack->geometry().right(),
                                 stack->frameGeometry().bottom() - stack->geometry().bottom());
            // The expectation is computed with mainWindowPlace itself. This test therefore checks
            // that the window follows that function, not that its arithmetic is right.
            const QRect place =
                mainWindowPlace(QGuiApplication::primaryScreen()->availableGeometry(),
                                QRect(50, 50, 1438, 864), frame);
            size = place.size();
            position = place.topLeft();
            lastMainAt = position;
        } else if (position == QPoint(-1, -1)) {
            position = lastMainAt;
        }
        // The screen left behind can never be shown again, so only the new one stays.
        QCOMPARE(stack->count(), 1);
        QCOMPARE(stack->currentIndex(), 0);
        // Has to come before the deferred deletion below. Afterwards the QPointer would be null,
        // and the comparison would hold for whatever screen is current.
        QVERIFY(current() != before);
        // Objects passed to deleteLater normally wait for the event loop. Sending these events
        // directly, for all receivers, destroys them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(before.isNull());
        // The meta-object gives the name with its namespace, and gives it for the real class
        // although the pointer is a plain QWidget.
        QCOMPARE(QString::fromLatin1(current()->metaObject()->className()), screen);
        // Fixed in both directions, so the user cannot resize the window.
        QCOMPARE(stack->minimumSize(), size);
        QCOMPARE(stack->maximumSize(), size);
        QCOMPARE(stack->size(), size);
        QCOMPARE(stack->pos(), position);
    }

    // Every screen asks the navigator it was given for the next screen and makes none
    // itself; the user record goes on as the same object.
    void screensAskTheirNavigator_data() {
        QTest::addColumn<Move>("move");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("handsOnUser");

        // Each lambda hands the screen out through the reference, so that it stays alive until the
        // test has made its checks.
        QTest::newRow("sign-in: sign up")
            << Move([](RecordingNavigator& n, const UserDetails&, std::unique_ptr<QWidget>& s) {
                   s = std::make_unique<Login>(n);
                   findIn<QPushButton>(*s, "Signup")->click();
               })
            << "sign-up" << false;
        QTest::newRow("sign-up: back")
            << Move([](RecordingNavigator& n, const UserDetails&, std::unique_ptr<QWidget>& s) {
                   s = std::make_unique<Signup>(n);
                   findIn<QPushButton>(*s, "Back")->click();
               })
            << "sign-in" << false;
        // Rows marked true are moves that need the user on the next screen; logging out goes to
        // sign-in and passes no record.
        QTest::newRow("workspace: trend")
            << Move([](RecordingNavigator& n, const UserDetails& u, std::unique_ptr<QWidget>& s) {
                   s = std::make_unique<MWindow>(u, n);
                   findIn<QAction>(*s, "actionTrend_Analysis")->trigger();
               })
            << "trend" << true;
        QTest::newRow("workspace: log out")
            << Move([](RecordingNavigator& n, const UserDetails& u, std::unique_ptr<QWidget>& s) {
                   s = std::make_unique<MWindow>(u, n);
                   findIn<QAction>(*s, "actionLog_Out")->trigger();
               })
            << "sign-in" << false;
        QTest::newRow("trend: home")
            << Move([](RecordingNavigator& n, const UserDetails& u, std::unique_ptr<QWidget>& s) {
                   s = std::make_unique<TWindow>(u, n);
                   findIn<QAction>(*s, "actionHome")->trigger();
               })
            << "workspace" << true;
        QTest::newRow("trend: log out")
            << Move([](RecordingNavigator& n, const UserDetails& u, std::unique_ptr<QWidget>& s) {
                   s = std::make_unique<TWindow>(u, n);
                   findIn<QAction>(*s, "actionLog_Out")->trigger();
               })
            << "sign-in" << false;
    }

    void screensAskTheirNavigator() {
        QFETCH(Move, move);
        QFETCH(QString, expected);
        QFETCH(bool, handsOnUser);

        // Empties the stack so that the count at the end can only come from this move.
        ScreenStack::reset();
        // Declared before the screen and so destroyed after it, which means the navigator given to
        // the screen outlives it.
        RecordingNavigator navigator;
        const UserDetails user = fakeUser();
        std::unique_ptr<QWidget> screen;
        move(navigator, user, screen);

        // Comparing the whole list also catches a second move, not just a wrong one.
        QCOMPARE(navigator.moves, QStringList{expected});
        QCOMPARE(navigator.users.size(), std::size_t(handsOnUser ? 1 : 0));
        if (handsOnUser) {
            // Compares addresses, so a copy with equal contents would fail.
            QCOMPARE(navigator.users.front().get(), user.get());
        }
        // Nothing was pushed behind the navigator's back.
        QCOMPARE(ScreenStack::widget()->count(), 0);
    }

    // A screen left behind releases everything it holds, photographs included, and after
    // Log Out nothing of the previous user's windows is left in memory.
    void centredPlace_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");
        // (1366 - 513) / 2 is 426 in whole numbers, the odd pixel being dropped, and (768 - 600) /
        // 2 is 84.
        QTest::newRow("1366 x 768") << QRect(0, 0, 1366, 768) << QPoint(426, 84);
        QTest::newRow("1024 x 768") << QRect(0, 0, 1024, 768) << QPoint(255, 84);
        // The usable area starts at y = 32, so the result is 32 + (736 - 600) / 2 = 100. Leaving
        // out the offset would put the window at 68.
        QTest::newRow("below a top panel") << QRect(0, 32, 1024, 736) << QPoint(255, 100);
        // The same size as the first row but moved right: 1920 + 426 = 2346.
        QTest::newRow("second screen") << QRect(1920, 0, 1366, 768) << QPoint(2346, 84);
        // Both differences are negative here; the window then starts at the corner of the area
        // instead of outside it.
        QTest::newRow("smaller than the window") << QRect(0, 0, 480, 400) << QPoint(0, 0);
    }
    void centredPlace() {
        QFETCH(QRect, available);
        QFETCH(QPoint, topLeft);
        // The qualification is needed because this slot has the same name and hides the function
        // inside the class.
        QCOMPARE(vardeen::centredPlace(available, QSize(513, 600)), topLeft);
    }

    void leftScreensAreReleased() {
        ScreenStack::reset();
        ScreenStack::start(new Login);
        auto* workspace = new MWindow(fakeUser());
        ScreenStack::push(workspace, ScreenKind::Main);
        // Destroys the sign-in screen that the workspace replaced, so later checks deal only with
        // the workspace and trend screens.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        workspace->img_path = QStringLiteral("/photos/ankle.jpg");
        workspace->orig_image = cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3));
        // Copying a cv::Mat shares the pixels and raises their reference count. This second handle
        // keeps the buffer alive, so the count can still be read once the workspace is gone.
        const cv::Mat image = workspace->orig_image;
        // Tracks the workspace, since the raw pointer must not be used after the deferred deletion
        // below.
        const QPointer<MWindow> left = workspace;

        workspace->goto_trend_analysis();
        const QPointer<TWindow> trend = static_cast<TWindow*>(current());
        trend->goto_home_analysis();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        auto* fresh = static_cast<MWindow*>(current());
        QVERIFY(left.isNull());
        QVERIFY(trend.isNull());
        // Only the local handle is left. A higher count would mean that something still holds the
        // photograph.
        QCOMPARE(image.u->refcount, 1);
        // The new workspace must start without the photograph and path set on the old one.
        QVERIFY(fresh->img_path.isEmpty());
        QVERIFY(fresh->orig_image.empty());

        triggerAction("actionLog_Out");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // findChildren searches the whole tree under the stack, so a window kept alive deeper down
        // would be found as well.
        QVERIFY(ScreenStack::widget()->findChildren<MWindow*>().isEmpty());
        QVERIFY(ScreenStack::widget()->findChildren<TWindow*>().isEmpty());
        QCOMPARE(ScreenStack::widget()->count(), 1);
        QVERIFY(qobject_cast<Login*>(current()));
    }

    // Follows one record from workspace to trend and back. Deferred deletions are not sent in this
    // test, because it still reads the two screens left behind; processing those events before the
    // last check would leave workspace and trend dangling.
    void userDetailsAreSharedNotCopied() {
        ScreenStack::reset();
        ScreenStack::start(new Login);
        const UserDetails user = fakeUser();
        auto* workspace = new MWindow(user);
        ScreenStack::push(workspace, ScreenKind::Main);
        workspace->goto_trend_analysis();
        auto* trend = static_cast<TWindow*>(current());
        trend->goto_home_analysis();
        auto* home = static_cast<MWindow*>(current());

        QCOMPARE(workspace->user_details.get(), user.get());
        QCOMPARE(trend->user_details.get(), user.get());
        QCOMPARE(home->user_details.get(), user.get());
        (*workspace->user_details)["data"]["wound_total_requests"] = 4;
        // A change written through the first workspace shows up in the last one, as it must when
        // they hold the same object.
        QCOMPARE((*home->user_details)["data"]["wound_total_requests"].get<int>(), 4);
    }

    void accountScreensHidePasswords() {
        Login login;
        Signup signup;
        // The casts give both elements one type, which the braced list needs for its element type
        // to be deduced.
        for (QWidget* screen : {static_cast<QWidget*>(&login), static_cast<QWidget*>(&signup)}) {
            auto* email = screen->findChild<QLineEdit*>(QStringLiteral("email"));
            QVERIFY(email);
            QCOMPARE(email->echoMode(), QLineEdit::Normal);
        }
        for (QLineEdit* field :
             {login.findChild<QLineEdit*>(QStringLiteral("password")),
              signup.findChild<QLineEdit*>(QStringLiteral("password")),
              signup.findChild<QLineEdit*>(QStringLiteral("confirm_password"))}) {
            QVERIFY(field);
            QCOMPARE(field->echoMode(), QLineEdit::Password);
        }
        auto* create = signup.findChild<QPushButton*>(QStringLiteral("SignUp"));
        QVERIFY(create);
        // With nothing typed in yet, the account cannot be submitted.
        QVERIFY(!create->isEnabled());
    }

    // With no images chosen there is nothing to analyse or save, so only browsing and resetting
    // are open to the user.
    void trendWindowStartsEmpty() {
        TWindow trend(fakeUser());
        QVERIFY(trend.img_paths.isEmpty());
        QVERIFY(trend.dir_paths.isEmpty());
        QVERIFY(trend.res_plot_image.empty());
        QVERIFY(!trend.findChild<QPushButton*>(QStringLiteral("TAnalyze"))->isEnabled());
        QVERIFY(!trend.findChild<QPushButton*>(QStringLiteral("TSave"))->isEnabled());
        QVERIFY(trend.findChild<QPushButton*>(QStringLiteral("TReset"))->isEnabled());
        QVERIFY(trend.findChild<QPushButton*>(QStringLiteral("Browse_files"))->isEnabled());
    }

    void workspaceStartsEmpty() {
        MWindow workspace(fakeUser());
        QCOMPARE(workspace.category, QStringLiteral("wound"));
        QVERIFY(workspace.flag.isEmpty());
        // Null says that no angle is known, which a number such as the slider's 0 could not
        // express.
        QVERIFY(workspace.angle.is_null());
        QVERIFY(!workspace.resize_factor);
        QCOMPARE(workspace.press_mode(), MWindow::PressMode::None);
        auto* slider = workspace.findChild<QSlider*>(QStringLiteral("Rotate_slider"));
        QVERIFY(slider);
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 360);
        QCOMPARE(slider->value(), 0);
        // The range is set from the start, but turning stays locked while no image is loaded.
        QVERIFY(!slider->isEnabled());
        auto* wound = workspace.findChild<QRadioButton*>(QStringLiteral("wound_button"));
        auto* skin = workspace.findChild<QRadioButton*>(QStringLiteral("skin_button"));
        QVERIFY(wound && skin);
        QVERIFY(wound->isChecked());
        // The two buttons exclude each other, so choosing skin has to clear the wound choice that
        // is set by default.
        skin->click();
        QVERIFY(!wound->isChecked());

        // These are Qt object names, so renaming a button in the window breaks the lookup here.
        // The null check before each use makes that show up as a named failure instead of a crash.
        const QStringList disabled{
            "Draw_rect",           "Analyze",     "Save",         "Input_image_toggle",
            "Output_image_toggle", "Manual_draw", "Wound_cluster"};
        for (const QString& name : disabled) {
            auto* button = workspace.findChild<QPushButton*>(name);
            QVERIFY2(button, qPrintable(name));
            QVERIFY2(!button->isEnabled(), qPrintable(name));
        }
        for (const char* name : {"Browse_file", "Reset"}) {
            auto* button = workspace.findChild<QPushButton*>(QString::fromLatin1(name));
            QVERIFY2(button && button->isEnabled(), name);
        }
    }
};

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(TestScreenStack)
#include "test_screen_stack.moc"
