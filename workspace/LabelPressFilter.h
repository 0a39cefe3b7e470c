#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

namespace vardeen {

// Hands every mouse press on the watched widget, in the widget's own coordinates and
// with its button and the keys held, to one handler. The second press of a double click arrives as
// a double-click event and is handed on as a press too; moves, releases and the wheel are not used.
class LabelPressFilter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QPoint&, Qt::MouseButton, Qt::KeyboardModifiers)>;

    LabelPressFilter(Handler handler, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler handler_;
};

} // namespace vardeen
