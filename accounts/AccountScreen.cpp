#include "accounts/AccountScreen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStyle>

namespace vardeen {

void AccountScreen::reject() {}

void AccountScreen::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->key() == Qt::Key_Enter && event->modifiers() == Qt::KeypadModifier);
    if (enter && plain) {
        event->accept();
        submit();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AccountScreen::showMessage(QLabel* label, const QString& text, MessageTone tone) {
    label->setText(text);
    label->setProperty("tone", tone == MessageTone::Error ? "error" : "info");
    // A changed property only takes effect in the style sheet once the label is polished anew.
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace vardeen
