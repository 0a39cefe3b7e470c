#include "workspace/ImageNavigator.h"

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace vardeen {

namespace {

// One notch of a common mouse wheel, in the toolkit's eighths of a degree.
constexpr int kNotch = 120;

} // namespace

ImageNavigator::ImageNavigator(QScrollArea* area, QWidget* image,
                               std::function<void(int, QPoint)> zoomSteps,
                               std::function<void()> viewResized)
    : QObject(area)
    , area_(area)
    , zoomSteps_(std::move(zoomSteps))
    , viewResized_(std::move(viewResized)) {
    area_->viewport()->installEventFilter(this);
    image->installEventFilter(this);
}

bool ImageNavigator::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier)) {
            return false;
        }
        // Fine-grained wheels and touch pads send parts of a notch; they add up.
        wheelRemainder_ += wheel->angleDelta().y();
        const int steps = wheelRemainder_ / kNotch;
        wheelRemainder_ -= steps * kNotch;
        if (steps != 0) {
            auto* widget = static_cast<QWidget*>(watched);
            const QPoint at = widget->mapTo(area_->viewport(), wheel->position().toPoint());
            zoomSteps_(steps, at);
        }
        // Taken, and said so: an event left unaccepted travels on to the label's parents,
        // the view among them, and one notch would zoom twice.
        wheel->accept();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::MiddleButton) {
            return false;
        }
        dragging_ = true;
        dragFrom_ = press->globalPos();
        scrollFrom_ =
            QPoint(area_->horizontalScrollBar()->value(), area_->verticalScrollBar()->value());
        return true;
    }
    case QEvent::MouseMove: {
        if (!dragging_) {
            return false;
        }
        const QPoint moved = static_cast<QMouseEvent*>(event)->globalPos() - dragFrom_;
        area_->horizontalScrollBar()->setValue(scrollFrom_.x() - moved.x());
        area_->verticalScrollBar()->setValue(scrollFrom_.y() - moved.y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (static_cast<QMouseEvent*>(event)->button() != Qt::MiddleButton || !dragging_) {
            return false;
        }
        dragging_ = false;
        return true;
    }
    case QEvent::Resize:
        if (watched == area_->viewport()) {
            viewResized_();
        }
        return false;
    default:
        return false;
    }
}

} // namespace vardeen
