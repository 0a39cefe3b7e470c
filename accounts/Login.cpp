#include "accounts/Login.h"

#include "accounts/Signup.h"
#include "app/ScreenStack.h"

#include "ui_login.h"

namespace vardeen {

Login::Login()
    : ui(std::make_unique<Ui::Login>()) {
    ui->setupUi(this);
    ui->password->setEchoMode(QLineEdit::Password);
    connect(ui->Signup, &QPushButton::clicked, this, &Login::goto_signup);
}

Login::~Login() = default;

void Login::goto_signup() {
    ScreenStack::push(new Signup, ScreenKind::Account);
}

} // namespace vardeen
