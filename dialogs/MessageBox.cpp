#include "dialogs/MessageBox.h"

#include <QMessageBox>

namespace vardeen {
namespace {

struct TestState {
    bool on = false;
    QList<MessageBox::Shown> shown;
};

TestState& testState() {
    static TestState state;
    return state;
}

} // namespace

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text) {
    if (testState().on) {
        testState().shown.append({Kind::Warning, title, text});
        return;
    }
    QMessageBox::warning(parent, title, text);
}

void MessageBox::information(QWidget* parent, const QString& text) {
    if (testState().on) {
        testState().shown.append({Kind::Information, QString(), text});
        return;
    }
    QMessageBox::information(parent, QString(), text);
}

void MessageBox::setTestMode(bool on) {
    testState().on = on;
}

QList<MessageBox::Shown> MessageBox::shown() {
    return testState().shown;
}

void MessageBox::clearShown() {
    testState().shown.clear();
}

} // namespace vardeen
