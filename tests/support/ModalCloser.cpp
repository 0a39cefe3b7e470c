/*
 * Checks every 10 ms for the active modal widget and handles each one once: hook, record, then
 * close, so the blocked caller can go on.
 */
#include "ModalCloser.h"

#include <QApplication>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

ModalCloser::ModalCloser(How how, std::function<void(QWidget*)> before)
    : how_(how)
    , before_(std::move(before)) {
    // Polling finds the modal widget once its own event loop runs, whoever opened it.
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalCloser::poll);
    timer_.start();
}

std::optional<QStringList> ModalCloser::resultLines(QWidget* widget) {
    const auto* area = widget->findChild<QTextEdit*>(QStringLiteral("Result_Display"));
    if (!area) {
        return std::nullopt;
    }
    QStringList lines;
    const QTextDocument* document = area->document();
    // An empty document still holds one block, which would otherwise come back as one empty line.
    if (document->isEmpty()) {
        return lines;
    }
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        lines.append(block.text());
    }
    return lines;
}

void ModalCloser::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || handled_.contains(modal)) {
        return;
    }
    // Marked before the hook runs, because a hook that spins the event loop lets the timer enter
    // poll again for the same widget.
    handled_.append(modal);
    if (before_) {
        before_(modal);
    }
    // Recorded before closing, while the widget and its text still exist.
    seen_.append({modal->windowTitle(), resultLines(modal)});
    auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("Result_Cancel"));
    if (how_ == How::ResultCancel && cancel) {
        cancel->click();
    } else {
        modal->close();
    }
}
