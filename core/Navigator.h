#pragma once

#include "core/UserDetails.h"

namespace vardeen {

// The moves between the screens of a run. A screen asks for the next screen here and
// never constructs one itself, so no screen knows another; the shell carries the moves
// out over its one window (app/StackNavigator), where all of them can be read together.
// Every move shows a fresh screen; none is shown again once left.
class Navigator {
public:
    virtual ~Navigator() = default;

    // A new sign-in screen: the sign-up screen's Back and Log Out.
    virtual void showSignIn() = 0;
    // A new sign-up screen, from the sign-in screen.
    virtual void showSignUp() = 0;
    // A new measurement workspace for the signed-in user: after sign-in and the trend
    // window's Home. The record is shared, never copied.
    virtual void showWorkspace(UserDetails user_details) = 0;
    // A new trend window for the same user, from the workspace.
    virtual void showTrend(UserDetails user_details) = 0;

    // The shell's navigator of this run; a screen made without a navigator of its own
    // moves through it.
    static Navigator& shell();

protected:
    Navigator() = default;
    Navigator(const Navigator&) = default;
    Navigator& operator=(const Navigator&) = default;
};

} // namespace vardeen
