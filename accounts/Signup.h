#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Signup;
}

namespace vardeen {

// The sign-up screen: creates an account; Back leads to a fresh sign-in screen.
class Signup : public QDialog {
    Q_OBJECT
public:
    Signup();
    ~Signup() override;

    void goto_login();

private:
    std::unique_ptr<Ui::Signup> ui;
};

} // namespace vardeen
