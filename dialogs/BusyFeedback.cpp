#include "dialogs/BusyFeedback.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QStatusBar>

namespace vardeen {

BusyFeedback::BusyFeedback(QMainWindow* window, const QString& text)
    : window_(window) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    window_->statusBar()->showMessage(text);
    // The request may encode a large photograph before it waits for the reply, and no
    // paint event is handled before then: the text is drawn now.
    window_->statusBar()->repaint();
}

BusyFeedback::~BusyFeedback() {
    done();
}

void BusyFeedback::done() {
    if (!active_) {
        return;
    }
    active_ = false;
    QGuiApplication::restoreOverrideCursor();
    window_->statusBar()->clearMessage();
}

QString BusyFeedback::analysing() {
    return QStringLiteral("Analysing\u2026");
}

} // namespace vardeen
