#include "accounts/Login.h"

#include "accounts/IdentityClient.h"
#include "accounts/SecretFilter.h"
#include "accounts/SignInFailure.h"
#include "core/Settings.h"
#include "service/AnalysisClient.h"
#include "service/SignInToken.h"

#include "ui_login.h"

#include <QDir>
#include <QLabel>
#include <QShowEvent>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vardeen {
namespace {

// The sign-in chain ends here on any failure: the sign-in's token is let go, and the
// reason goes to standard output in one line, with the secrets (the password, the token)
// and the API key masked in what the services said.
void reportSignInFailure(const std::string& ownWords, const std::string& fromService,
                         std::vector<std::string> secrets) {
    dropSignInToken();
    secrets.push_back(firebase_auth().config().apiKey);
    const std::string line = failureLine(ownWords, fromService, secrets);
    std::fputs(line.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// Makes `label` at least as high as `lines` lines of its text.
void reserveLines(QLabel* label, int lines) {
    const QString text = label->text();
    QStringList sample;
    for (int i = 0; i < lines; ++i) {
        sample << QStringLiteral("X");
    }
    label->setText(sample.join(QLatin1Char('\n')));
    label->setMinimumHeight(std::max(label->minimumHeight(), label->sizeHint().height()));
    label->setText(text);
}

} // namespace

Login::Login(Navigator& navigator)
    : ui(std::make_unique<Ui::Login>())
    , navigator(navigator) {
    ui->setupUi(this);
    // The form's button shares its name with the form class, so it is named through the
    // generated base class.
    connect(ui->Ui_Login::Login, &QPushButton::clicked, this, &Login::qlogin);
    ui->password->setEchoMode(QLineEdit::Password);
    connect(ui->email, &QLineEdit::textChanged, this, &Login::email_info_update);
    connect(ui->password, &QLineEdit::textChanged, this, &Login::password_info_update);
    connect(ui->Signup, &QPushButton::clicked, this, &Login::goto_signup);
    connect(ui->Reset_password, &QPushButton::clicked, this, &Login::qreset_password);
    ui->email->setText(Settings::current().lastEmail());
    // The messages above Sign In hold their room while empty, so the button stays where
    // it is when one appears: a line for the e-mail's, two for the password's, which may
    // carry a failure's reason.
    reserveLines(ui->check_email_txt, 1);
    reserveLines(ui->check_password_txt, 2);
    // Each sign-in screen is a fresh one, at start, Log Out and Back: whoever was signed
    // in before is no longer, and the analysis service must not serve anyone for them.
    dropSignInToken();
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
    try {
        const IdentityResult signedIn =
            firebase_auth().signInWithEmailAndPassword(emailText, passwordText);
        if (!signedIn.ok) {
            reportSignInFailure(signedIn.description, signedIn.serviceText, {passwordText});
            showMessage(ui->check_password_txt,
                        QString::fromStdString(signInMessage(signedIn, {passwordText})),
                        MessageTone::Error);
            return;
        }
        holdSignInToken(signedIn.idToken);
        Outcome<Json> fetched = send_update_req(emailText, "fetch", "");
        std::optional<RecordProblem> problem =
            fetched.ok() ? userRecordProblem(*fetched.value) : RecordProblem{fetched.error, {}};
        if (problem) {
            const std::vector<std::string> secrets{passwordText, signedIn.idToken};
            reportSignInFailure("the account record could not be loaded: " + problem->ownWords,
                                problem->fromService, secrets);
            showMessage(ui->check_password_txt,
                        QString::fromStdString(
                            "Signed in, but the account record could not be loaded: " +
                            failureLine(problem->ownWords, problem->fromService, secrets)),
                        MessageTone::Error);
            return;
        }
        navigator.showWorkspace(std::make_shared<Json>(std::move(*fetched.value)));
        // Only an address that signed in is worth offering next time; never the password.
        Settings::remember(Settings::kLastEmail, email);
    } catch (const std::exception& error) {
        reportSignInFailure(std::string("the workspace could not be opened: ") + error.what(), {},
                            {passwordText, signInToken()});
        showMessage(ui->check_password_txt,
                    QStringLiteral("The workspace could not be opened. Please try again"),
                    MessageTone::Error);
    }
}

void Login::showEvent(QShowEvent* event) {
    AccountScreen::showEvent(event);
    // With the address filled in, the password is what is left to type. Only when the
    // screen comes up, not when the window is restored from the task bar.
    if (!event->spontaneous() && !ui->email->text().isEmpty()) {
        ui->password->setFocus();
    }
}

void Login::submit() {
    qlogin();
}

void Login::qreset_password() {
    const QString email = ui->email->text();
    if (email.isEmpty()) {
        ui->forgot_password_txt->setText(QStringLiteral("Enter your email and click again"));
        return;
    }
    const IdentityResult sent = firebase_auth().sendPasswordResetEmail(email.toStdString());
    if (sent.ok) {
        // The local service mails nothing; it says which folder holds the link instead.
        const QString sentText = QStringLiteral("Password reset email sent successfully");
        showMessage(
            ui->forgot_password_txt,
            sent.outbox.empty()
                ? sentText
                : QStringLiteral("%1. The local service put the link in its outbox "
                                 "folder: %2")
                      .arg(sentText, QDir::toNativeSeparators(QString::fromStdString(sent.outbox))),
            MessageTone::Info);
    } else {
        showMessage(ui->forgot_password_txt,
                    QStringLiteral("Password reset email could not be sent; check the email "
                                   "and try again"),
                    MessageTone::Error);
    }
}

void Login::goto_signup() {
    navigator.showSignUp();
}

} // namespace vardeen
