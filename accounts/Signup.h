#pragma once

#include "accounts/AccountScreen.h"
#include "core/Navigator.h"

#include <memory>
#include <string>

namespace Ui {
class Signup;
}

namespace vardeen {

// The sign-up screen: creates an account; Back leads to a fresh sign-in screen.
class Signup : public AccountScreen {
    Q_OBJECT
public:
    explicit Signup(Navigator& navigator = Navigator::shell());
    ~Signup() override;

    void email_info_update();
    void password_info_update();
    void confirm_password_info_update();
    void click_state();
    void click_link();
    void qsignup();
    void goto_login();

private:
    // Enter creates the account only while the box is ticked, as the button does.
    void submit() override;
    // Steps 1 to 3 of account creation, run inside qsignup's guard.
    void create_account(const std::string& email, const std::string& password);

    std::unique_ptr<Ui::Signup> ui;
    Navigator& navigator;
};

} // namespace vardeen
