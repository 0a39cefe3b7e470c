#pragma once

#include <QString>

class QMainWindow;

namespace vardeen {

// Shows that a request is under way: a wait cursor and a status text in the window's
// status bar, from construction until done() or destruction, whichever comes first. A
// window that handles the reply ends it before it opens a dialog, so no dialog is shown
// under a wait cursor.
class BusyFeedback {
public:
    BusyFeedback(QMainWindow* window, const QString& text);
    ~BusyFeedback();
    BusyFeedback(const BusyFeedback&) = delete;
    BusyFeedback& operator=(const BusyFeedback&) = delete;

    void done();

    // The status text of an analysis.
    static QString analysing();

private:
    QMainWindow* window_;
    bool active_ = true;
};

} // namespace vardeen
