#include "app/ScreenStack.h"

#include "app/MainWindowPlace.h"

#include <QScreen>

#include <QPointer>
#include <QStackedWidget>

namespace vardeen {
namespace {

QPointer<QStackedWidget>& stackWindow() {
    static QPointer<QStackedWidget> window;
    return window;
}

} // namespace

QStackedWidget* ScreenStack::widget() {
    QPointer<QStackedWidget>& window = stackWindow();
    if (!window) {
        window = new QStackedWidget;
    }
    return window;
}

void ScreenStack::start(QWidget* first) {
    QStackedWidget* stack = widget();
    stack->addWidget(first);
    stack->setCurrentIndex(stack->count() - 1);
    stack->setFixedWidth(kAccountWidth);
    stack->setFixedHeight(kAccountHeight);
    // The first thing a user sees stands in the middle of the screen, whatever its size.
    stack->move(centredPlace(stack->screen()->availableGeometry(), stack->size()));
}

void ScreenStack::push(QWidget* screen, ScreenKind kind) {
    QStackedWidget* stack = widget();
    const QWidget* left = stack->currentWidget();
    const bool fromMain = left != nullptr && left->inherits("QMainWindow");
    stack->addWidget(screen);
    stack->setCurrentIndex(stack->currentIndex() + 1);
    if (kind == ScreenKind::Main) {
        // Once shown, the window system's frame is known and must fit on the screen too.
        const QMargins frame(stack->geometry().left() - stack->frameGeometry().left(),
                             stack->geometry().top() - stack->frameGeometry().top(),
                             stack->frameGeometry().right() - stack->geometry().right(),
                             stack->frameGeometry().bottom() - stack->geometry().bottom());
        const QRect place = mainWindowPlace(stack->screen()->availableGeometry(),
                                            QRect(50, 50, kMainWidth, kMainHeight), frame);
        stack->setFixedSize(place.size());
        stack->move(place.topLeft());
    } else {
        stack->setFixedWidth(kAccountWidth);
        stack->setFixedHeight(kAccountHeight);
        // After Log Out the sign-in window stands where it did at start, not shrunk into
        // the corner the main window had; between account screens it stays where it is.
        if (fromMain) {
            stack->move(centredPlace(stack->screen()->availableGeometry(), stack->size()));
        }
    }
    while (stack->count() > 1) {
        QWidget* left = stack->widget(0);
        stack->removeWidget(left);
        left->hide();
        left->deleteLater();
    }
}

void ScreenStack::reset() {
    // Deleting null does nothing, so this also works before the window was ever made.
    delete stackWindow().data();
    stackWindow() = nullptr;
}

} // namespace vardeen
