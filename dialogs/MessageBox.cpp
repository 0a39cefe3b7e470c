/*
 * Sends each message either to a modal box or, in test mode, to a list in the order of the calls.
 * The mode is looked up on every call, so it can be switched between messages, and switching
 * leaves the list as it is.
 */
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

// Texts may carry what a service or a file said, so they are never read as markup.
void showPlain(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void MessageBox::warning(QWidget* parent, const QString& title, const QString& text) {
    if (testState().on) {
        testState().shown.append({Kind::Warning, title, text});
        return;
    }
    showPlain(parent, QMessageBox::Warning, title, text);
}

void MessageBox::information(QWidget* parent, const QString& text) {
    if (testState().on) {
        // Recorded with an empty title, as the real box is given none.
        testState().shown.append({Kind::Information, QString(), text});
        return;
    }
    showPlain(parent, QMessageBox::Information, QString(), text);
}

void MessageBox::setTestMode(bool on) {
    testState().on = on;
}

QList<MessageBox::Shown> MessageBox::shown() {
    return testState().shown;
}

void MessageBox::clearShown() {
    // Empties the record only; test mode stays as it was.
    testState().shown.clear();
}

} // namespace vardeen
