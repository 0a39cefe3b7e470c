#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QScrollArea;

namespace vardeen {

// Zoom and pan gestures over the image view: Ctrl + wheel asks for zoom steps at the
// pointer, dragging with the middle button moves the scroll bars, and a change of the
// view's size is reported so a fitted image can fit again. Middle-button presses are
// taken here, so they never reach the press modes as points.
class ImageNavigator : public QObject {
    Q_OBJECT
public:
    // `zoomSteps` receives whole wheel notches (positive: in) and the pointer in the
    // viewport's pixels; `viewResized` runs after the viewport changed size.
    ImageNavigator(QScrollArea* area, QWidget* image, std::function<void(int, QPoint)> zoomSteps,
                   std::function<void()> viewResized);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* area_;
    std::function<void(int, QPoint)> zoomSteps_;
    std::function<void()> viewResized_;
    int wheelRemainder_ = 0;
    bool dragging_ = false;
    QPoint dragFrom_;
    QPoint scrollFrom_;
};

} // namespace vardeen
