#pragma once

#include "core/Navigator.h"

namespace vardeen {

// The shell's navigator: every move between screens, carried out over the screen stack.
// This is the one place that knows all four screens.
class StackNavigator : public Navigator {
public:
    // The navigator of this run, the one `Navigator::shell()` names.
    static StackNavigator& instance();

    // Start-up: the first sign-in screen, in a 513 x 600 window at (500, 50).
    void start();

    void showSignIn() override;
    void showSignUp() override;
    void showWorkspace(UserDetails user_details) override;
    void showTrend(UserDetails user_details) override;
};

} // namespace vardeen
