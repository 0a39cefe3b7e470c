/*
 * Runs the stored handler synchronously during event delivery, before the watched widget handles
 * the press itself.
 */
#include "workspace/LabelPressFilter.h"

#include <QEvent>
#include <QMouseEvent>

namespace vardeen {

LabelPressFilter::LabelPressFilter(Handler handler, QObject* parent)
    : QObject(parent)
    , handler_(std::move(handler)) {}

bool LabelPressFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const auto* press = static_cast<QMouseEvent*>(event);
        handler_(press->pos(), press->button(), press->modifiers());
    }
    // The base filter returns false, so a press is observed, not consumed, and goes on towards the
    // widget.
    return QObject::eventFilter(watched, event);
}

} // namespace vardeen
