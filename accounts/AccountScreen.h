#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QString;

namespace vardeen {

// What a message under a field tells the user; the forms colour them apart, so a success
// never reads as a failure.
enum class MessageTone { Error, Info };

// The base of the two account screens. They are dialogs only for their form's sake: they
// live inside the stack window, so the dialog's own keys (Escape hides it, Enter clicks a
// default button that loses that role once another button had the focus) would strand
// the user or drop a submission. Escape does nothing here and Enter always submits.
class AccountScreen : public QDialog {
    Q_OBJECT
public:
    // A screen of the stack is never dismissed; hiding it would leave an empty window.
    void reject() override;

protected:
    AccountScreen() = default;

    // The screen's main action, run by Enter wherever the focus is, except on a button
    // that takes Enter itself.
    virtual void submit() = 0;

    void keyPressEvent(QKeyEvent* event) override;

    // Sets a message and its tone, which the form's style sheet colours.
    static void showMessage(QLabel* label, const QString& text, MessageTone tone);
};

} // namespace vardeen
