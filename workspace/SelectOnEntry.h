#pragma once

#include <QObject>

class QPlainTextEdit;

namespace vardeen {

// Selects the whole text of a one-line field when the user tabs or clicks into it, so
// what is typed next replaces the value kept from the patient before instead of running
// on after it. A click that drags out a selection of its own keeps it.
class SelectOnEntry : public QObject {
    Q_OBJECT
public:
    // Watches `edit` (and its viewport, which takes its mouse events); owned by it.
    static void install(QPlainTextEdit* edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SelectOnEntry(QPlainTextEdit* edit);

    QPlainTextEdit* edit_;
    // Focus came with a mouse press, or back with the window: the press places the
    // cursor, so the text is selected once the button is released.
    bool select_on_release_ = false;
};

} // namespace vardeen
