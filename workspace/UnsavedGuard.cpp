#include "workspace/UnsavedGuard.h"

#include "dialogs/QuestionBox.h"
#include "workspace/MWindow.h"

#include "ui_mainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStackedWidget>

namespace vardeen {
namespace {

// Sees every close of a top-level window: the screen stack's window when a workspace is
// its current screen, or a workspace shown on its own.
class CloseFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close) {
            return false;
        }
        auto* window = qobject_cast<MWindow*>(watched);
        if (const auto* stack = qobject_cast<QStackedWidget*>(watched)) {
            window = qobject_cast<MWindow*>(stack->currentWidget());
        }
        if (window && !window->unsaved.mayDrop(*window)) {
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void UnsavedGuard::resultTaken() {
    unsaved_ = true;
}

void UnsavedGuard::resultSaved() {
    unsaved_ = false;
}

bool UnsavedGuard::mayDrop(MWindow& window) const {
    // Save is enabled only while a result with wounds can be written.
    if (!unsaved_ || !window.ui->Save->isEnabled()) {
        return true;
    }
    switch (QuestionBox::saveDiscardCancel(
        &window, QStringLiteral("Unsaved result"),
        QStringLiteral("The analysis result has not been saved. Save it before going on?"))) {
    case QuestionBox::Answer::Discard:
        return true;
    case QuestionBox::Answer::Save:
        window.qsave();
        return !unsaved_;
    default:
        return false;
    }
}

void UnsavedGuard::watchClose() {
    static CloseFilter* const filter = [] {
        auto* created = new CloseFilter(qApp);
        qApp->installEventFilter(created);
        return created;
    }();
    (void)filter;
}

} // namespace vardeen
