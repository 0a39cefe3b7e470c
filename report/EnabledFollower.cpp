/*
 * Copies a widget's enabled state to an action once, then again on each EnabledChange event seen
 * by a filter that the widget owns as its child.
 */
#include "report/EnabledFollower.h"

#include <QAction>
#include <QEvent>
#include <QWidget>

namespace vardeen {

EnabledFollower::EnabledFollower(QWidget* source, QAction* action)
    : QObject(source)
    , action_(action) {}

void EnabledFollower::follow(QWidget* source, QAction* action) {
    action->setEnabled(source->isEnabled());
    // The filter keeps a bare pointer, so the action must outlive the widget's last change.
    source->installEventFilter(new EnabledFollower(source, action));
}

bool EnabledFollower::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        action_->setEnabled(static_cast<QWidget*>(watched)->isEnabled());
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vardeen
