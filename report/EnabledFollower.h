#pragma once

#include <QObject>

class QAction;
class QWidget;

namespace vardeen {

// Keeps an action enabled exactly while a widget is: Export Report follows the Save
// button of its window, which every step of the window already enables and disables when
// a result comes and goes.
class EnabledFollower : public QObject {
public:
    // Starts at once; lives as long as `source`.
    static void follow(QWidget* source, QAction* action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EnabledFollower(QWidget* source, QAction* action);
    QAction* action_;
};

} // namespace vardeen
