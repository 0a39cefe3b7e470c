#include "accounts/Signup.h"

#include "accounts/Login.h"
#include "app/ScreenStack.h"

#include "ui_signup.h"

namespace vardeen {

Signup::Signup()
    : ui(std::make_unique<Ui::Signup>()) {
    ui->setupUi(this);
    ui->SignUp->setEnabled(false);
    ui->password->setEchoMode(QLineEdit::Password);
    ui->confirm_password->setEchoMode(QLineEdit::Password);
    connect(ui->Back, &QPushButton::clicked, this, &Signup::goto_login);
}

Signup::~Signup() = default;

void Signup::goto_login() {
    ScreenStack::push(new Login, ScreenKind::Account);
}

} // namespace vardeen
