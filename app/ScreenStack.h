#pragma once

class QStackedWidget;
class QWidget;

namespace vardeen {

// The kinds of screen the stack window knows; each has its own fixed window size.
enum class ScreenKind { Account, Main };

// The one top-level window of a run. Every move between screens pushes a fresh screen and
// no screen is ever shown again once left, so each push releases the screens left behind
// with all they hold (photographs, the previous user's work after Log Out). The current
// screen is always the last one of the stack.
class ScreenStack {
public:
    static constexpr int kAccountWidth = 513;
    static constexpr int kAccountHeight = 600;
    static constexpr int kMainWidth = 1438;
    static constexpr int kMainHeight = 864;

    // The application-wide stack window, created on first use.
    static QStackedWidget* widget();

    // Start-up: the first sign-in screen becomes index 0 in a 513 x 600 window centred on
    // the screen.
    static void start(QWidget* first);

    // Appends `screen`, makes it current and fixes the window to its kind's size; a main
    // window also moves the stack window to (50, 50), and an account screen that follows a
    // main window (Log Out) centres it as at start. The screens before it leave the
    // stack at once and are destroyed when control returns to the event loop, since the
    // handler that pushes is still running on one of them.
    static void push(QWidget* screen, ScreenKind kind);

    // Destroys the stack window with every screen in it, so a test starts from nothing.
    static void reset();
};

} // namespace vardeen
