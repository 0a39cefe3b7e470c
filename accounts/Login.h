#pragma once

#include "accounts/AccountScreen.h"
#include "core/Navigator.h"

#include <memory>

namespace Ui {
class Login;
}

namespace vardeen {

// The sign-in screen: the first screen of every run and where Log Out and Back lead. It
// offers the address of the last successful sign-in, with the focus in the password.
class Login : public AccountScreen {
    Q_OBJECT
public:
    explicit Login(Navigator& navigator = Navigator::shell());
    ~Login() override;

    void email_info_update();
    void password_info_update();
    void qlogin();
    void qreset_password();
    void goto_signup();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submit() override;

    std::unique_ptr<Ui::Login> ui;
    Navigator& navigator;
};

} // namespace vardeen
