#include "accounts/Login.h"

#include "accounts/IdentityClient.h"
#include "accounts/SecretFilter.h"
#include "accounts/Signup.h"
#include "app/ScreenStack.h"
#include "service/AnalysisClient.h"
#include "workspace/MWindow.h"

#include "ui_login.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace vardeen {
namespace {

// The sign-in chain ends here on any failure: the reason goes to standard output, with
// the password and the API key masked in case a service echoed them back.
void reportSignInFailure(const std::string& why, const std::string& password) {
    const std::string line = withoutSecrets(why, {password, firebase_auth().config().apiKey});
    std::fputs(line.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

} // namespace

Login::Login()
    : ui(std::make_unique<Ui::Login>()) {
    ui->setupUi(this);
    // The form's button shares its name with the form class, so it is named through the
    // generated base class.
    connect(ui->Ui_Login::Login, &QPushButton::clicked, this, &Login::qlogin);
    ui->password->setEchoMode(QLineEdit::Password);
    connect(ui->email, &QLineEdit::textChanged, this, &Login::email_info_update);
    connect(ui->password, &QLineEdit::textChanged, this, &Login::password_info_update);
    connect(ui->Signup, &QPushButton::clicked, this, &Login::goto_signup);
    connect(ui->Reset_password, &QPushButton::clicked, this, &Login::qreset_password);
}

Login::~Login() = default;

void Login::email_info_update() {
    ui->check_email_txt->setText(QString());
}

void Login::password_info_update() {
    ui->check_password_txt->setText(QString());
}

void Login::qlogin() {
    const QString email = ui->email->text();
    const QString password = ui->password->text();
    if (email.isEmpty()) {
        ui->check_email_txt->setText(QStringLiteral("Email is empty"));
    }
    if (password.isEmpty()) {
        ui->check_password_txt->setText(QStringLiteral("Password is empty"));
    }
    if (email.isEmpty() || password.isEmpty()) {
        return;
    }

    const std::string emailText = email.toStdString();
    const std::string passwordText = password.toStdString();
    std::string failure;
    try {
        const IdentityResult signedIn =
            firebase_auth().signInWithEmailAndPassword(emailText, passwordText);
        if (!signedIn.ok) {
            failure = signedIn.description;
        } else {
            Outcome<Json> fetched = send_update_req(emailText, "fetch", "");
            if (!fetched.ok()) {
                failure = fetched.error;
            } else {
                // The reply goes to the workspace uninspected; its "data" is the user record.
                auto workspace =
                    std::make_unique<MWindow>(std::make_shared<Json>(std::move(*fetched.value)));
                ScreenStack::push(workspace.release(), ScreenKind::Main);
                return;
            }
        }
    } catch (const std::exception& error) {
        failure = std::string("the workspace could not be opened: ") + error.what();
    }
    reportSignInFailure(failure, passwordText);
    ui->check_password_txt->setText(QStringLiteral("Wrong email Id or password"));
}

void Login::qreset_password() {
    const QString email = ui->email->text();
    if (email.isEmpty()) {
        ui->forgot_password_txt->setText(QStringLiteral("Enter your email and click again"));
        return;
    }
    const IdentityResult sent = firebase_auth().sendPasswordResetEmail(email.toStdString());
    ui->forgot_password_txt->setText(
        sent.ok ? QStringLiteral("Password reset email sent successfully")
                : QStringLiteral("Password reset email could not be sent; check the email "
                                 "and try again"));
}

void Login::goto_signup() {
    ScreenStack::push(new Signup, ScreenKind::Account);
}

} // namespace vardeen
