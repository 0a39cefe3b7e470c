/*
 * Makes a new screen for each move, gives it a reference to this navigator so that it can ask for
 * the next move, and hands it to ScreenStack, whose window then owns it.
 */
#include "app/StackNavigator.h"

#include "accounts/Login.h"
#include "accounts/Signup.h"
#include "app/ScreenStack.h"
#include "trend/TWindow.h"
#include "workspace/MWindow.h"

#include <utility>

namespace vardeen {

Navigator& Navigator::shell() {
    return StackNavigator::instance();
}

StackNavigator& StackNavigator::instance() {
    // Made on the first call and kept until the program exits, so the reference the screens hold
    // stays valid.
    static StackNavigator navigator;
    return navigator;
}

void StackNavigator::start() {
    ScreenStack::start(new Login(*this));
}

void StackNavigator::showSignIn() {
    ScreenStack::push(new Login(*this), ScreenKind::Account);
}

void StackNavigator::showSignUp() {
    ScreenStack::push(new Signup(*this), ScreenKind::Account);
}

void StackNavigator::showWorkspace(UserDetails user_details) {
    ScreenStack::push(new MWindow(std::move(user_details), *this), ScreenKind::Main);
}

void StackNavigator::showTrend(UserDetails user_details) {
    ScreenStack::push(new TWindow(std::move(user_details), *this), ScreenKind::Main);
}

} // namespace vardeen
