#include "workspace/SelectOnEntry.h"

#include <QFocusEvent>
#include <QPlainTextEdit>

namespace vardeen {

SelectOnEntry::SelectOnEntry(QPlainTextEdit* edit)
    : QObject(edit)
    , edit_(edit) {}

void SelectOnEntry::install(QPlainTextEdit* edit) {
    auto* filter = new SelectOnEntry(edit);
    edit->installEventFilter(filter);
    edit->viewport()->installEventFilter(filter);
}

bool SelectOnEntry::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::FocusIn) {
        // A window regaining focus (after a dialog, or from another program) gives it back
        // to the field as it was left, so typing goes on where it stopped; a click then is
        // an entry into the field like any other.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason ||
            reason == Qt::PopupFocusReason) {
            select_on_release_ = true;
        } else {
            edit_->selectAll();
        }
    } else if (watched == edit_ &&
               (event->type() == QEvent::FocusOut || event->type() == QEvent::KeyPress)) {
        select_on_release_ = false;
    } else if (watched == edit_->viewport() && event->type() == QEvent::MouseButtonRelease &&
               select_on_release_) {
        select_on_release_ = false;
        if (!edit_->textCursor().hasSelection()) {
            edit_->selectAll();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vardeen
