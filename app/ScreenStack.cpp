#include "app/ScreenStack.h"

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
    stack->move(500, 50);
}

void ScreenStack::push(QWidget* screen, ScreenKind kind) {
    QStackedWidget* stack = widget();
    stack->addWidget(screen);
    stack->setCurrentIndex(stack->currentIndex() + 1);
    if (kind == ScreenKind::Main) {
        stack->setFixedWidth(kMainWidth);
        stack->setFixedHeight(kMainHeight);
        stack->move(50, 50);
    } else {
        stack->setFixedWidth(kAccountWidth);
        stack->setFixedHeight(kAccountHeight);
    }
    while (stack->count() > 1) {
        QWidget* left = stack->widget(0);
        stack->removeWidget(left);
        left->hide();
        left->deleteLater();
    }
}

void ScreenStack::reset() {
    delete stackWindow().data();
    stackWindow() = nullptr;
}

} // namespace vardeen
