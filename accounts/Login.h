#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Login;
}

namespace vardeen {

// The sign-in screen: the first screen of every run and where Log Out and Back lead.
class Login : public QDialog {
    Q_OBJECT
public:
    Login();
    ~Login() override;

    void email_info_update();
    void password_info_update();
    void qlogin();
    void qreset_password();
    void goto_signup();

private:
    std::unique_ptr<Ui::Login> ui;
};

} // namespace vardeen
