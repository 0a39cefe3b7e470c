#include "accounts/Signup.h"

#include "accounts/IdentityClient.h"
#include "accounts/SecretFilter.h"
#include "accounts/SignupRefusal.h"
#include "core/Settings.h"
#include "dialogs/BrowserLauncher.h"
#include "service/AnalysisClient.h"
#include "service/SignInToken.h"

#include "ui_signup.h"

#include <QUrl>

#include <exception>
#include <optional>
#include <string>

namespace vardeen {
namespace {

// Shown when no account was made and the service gave no reason the screen knows.
constexpr QLatin1String kNotCreated("Account could not be created. Please try again");
// Shown when Enter is pressed before the terms are accepted.
constexpr QLatin1String
    kTickTheBox("Tick the box to accept the privacy policy and the terms, then press Sign Up");

} // namespace

Signup::Signup(Navigator& navigator)
    : ui(std::make_unique<Ui::Signup>())
    , navigator(navigator) {
    // setupUi creates the widgets, so it has to run before any line that touches one.
    ui->setupUi(this);
    // stateChanged fires only on a change, so the button's first state is set by hand; click_state
    // takes over from the first tick.
    ui->SignUp->setEnabled(false);
    ui->password->setEchoMode(QLineEdit::Password);
    ui->confirm_password->setEchoMode(QLineEdit::Password);
    connect(ui->email, &QLineEdit::textChanged, this, &Signup::email_info_update);
    connect(ui->password, &QLineEdit::textChanged, this, &Signup::password_info_update);
    connect(ui->confirm_password, &QLineEdit::textChanged, this,
            &Signup::confirm_password_info_update);
    connect(ui->checkBox, &QCheckBox::stateChanged, this, &Signup::click_state);
    connect(ui->checkLink, &QPushButton::clicked, this, &Signup::click_link);
    connect(ui->SignUp, &QPushButton::clicked, this, &Signup::qsignup);
    connect(ui->Back, &QPushButton::clicked, this, &Signup::goto_login);
}

// The unique_ptr can delete Ui::Signup only where that type is complete, which ui_signup.h makes
// it here.
Signup::~Signup() = default;

void Signup::email_info_update() {
    ui->check_email_txt->setText(QString());
}

void Signup::password_info_update() {
    ui->check_password_txt->setText(QString());
}

// The same label shows the outcome of a sign-up, so editing the confirmation clears that too,
// while editing the e-mail or the password leaves it standing.
void Signup::confirm_password_info_update() {
    ui->check_confirm_password_txt->setText(QString());
}

void Signup::click_state() {
    // Reading the box itself makes this work in both directions: unticking it disables the button
    // again.
    ui->SignUp->setEnabled(ui->checkBox->isChecked());
}

void Signup::click_link() {
    const QString website = Settings::current().website();
    // Both paths bring their own leading slash, so the website setting is expected to end without
    // one.
    BrowserLauncher::open(QUrl(website + QStringLiteral("/privacy")));
    BrowserLauncher::open(QUrl(website + QStringLiteral("/terms-conditions")));
}

void Signup::qsignup() {
    const QString email = ui->email->text();
    const QString password = ui->password->text();
    const QString confirm = ui->confirm_password->text();
    // The three fields are tested before the common return below, so each empty one gets its
    // message in the same attempt.
    if (email.isEmpty()) {
        ui->check_email_txt->setText(QStringLiteral("email is empty"));
    }
    if (password.isEmpty()) {
        ui->check_password_txt->setText(QStringLiteral("password is empty"));
    }
    if (confirm.isEmpty()) {
        showMessage(ui->check_confirm_password_txt, QStringLiteral("password is empty"),
                    MessageTone::Error);
    }
    if (email.isEmpty() || password.isEmpty() || confirm.isEmpty()) {
        return;
    }
    // The comparison is exact, with no trimming and no case folding: "Secret1" and "secret1" do
    // not match, nor does a copy with a trailing space.
    if (password != confirm) {
        showMessage(ui->check_confirm_password_txt, QStringLiteral("passwords don't match"),
                    MessageTone::Error);
        return;
    }

    // Qt does not support exceptions leaving a slot, so a std::exception from the calls below is
    // turned into a message here.
    try {
        create_account(email.toStdString(), password.toStdString());
    } catch (const std::exception&) {
        showMessage(ui->check_confirm_password_txt, kNotCreated, MessageTone::Error);
    }
}

void Signup::submit() {
    if (ui->SignUp->isEnabled()) {
        qsignup();
        return;
    }
    // Enter cannot press a disabled button; say what keeps it disabled.
    showMessage(ui->check_confirm_password_txt, kTickTheBox, MessageTone::Error);
}

void Signup::create_account(const std::string& email, const std::string& password) {
    QLabel* outcome = ui->check_confirm_password_txt;
    const IdentityResult created = firebase_auth().createUserWithEmailAndPassword(email, password);
    if (!created.ok) {
        const std::optional<std::string> message =
            created.replyText ? refusalMessage(*created.replyText) : std::nullopt;
        if (!message) {
            showMessage(outcome, kNotCreated, MessageTone::Error);
            return;
        }
        // A refusal the screen has no words for shows the service's own reason, so no
        // earlier text (a success among them) is left standing.
        const std::optional<std::string> text = signupRefusalText(*message);
        showMessage(
            outcome,
            QString::fromStdString(text ? *text
                                        : "Account could not be created: " +
                                              withoutSecrets(printableText(*message), {password})),
            MessageTone::Error);
        return;
    }
    // The account exists from here on; if the analysis service was not told, signing in
    // is still the way forward, and trying again would only be refused as a duplicate.
    // The sign-up's token lets the service know the record is asked for by the account's
    // own client; the user is not signed in by it, so it goes at once.
    holdSignInToken(created.idToken);
    const bool recorded = send_update_req(email, "new_user", "").ok();
    dropSignInToken();
    if (!recorded) {
        showMessage(outcome,
                    QStringLiteral("Account created, but the user record could not be set up. "
                                   "Click 'Back' & login"),
                    MessageTone::Error);
        return;
    }
    showMessage(outcome, QStringLiteral("Account successfully created. Click 'Back' & login"),
                MessageTone::Info);
}

void Signup::goto_login() {
    navigator.showSignIn();
}

} // namespace vardeen
