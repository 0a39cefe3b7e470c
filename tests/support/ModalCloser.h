#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QWidget;

// Closes each modal widget (dialog, message box, file dialog) soon after it opens, so a
// handler that runs one can continue under test. It records what the user would have
// seen: the window title and, for a result dialog, its lines.
class ModalCloser : public QObject {
    Q_OBJECT
public:
    enum class How {
        CloseButton,  // the window's close button (QWidget::close)
        ResultCancel, // a click on the result dialog's Result_Cancel button
    };
    struct Seen {
        QString title;
        // Set only for a result dialog: its paragraphs in order.
        std::optional<QStringList> lines;
    };

    // `before` runs on each modal widget before it is closed, e.g. to inspect it.
    explicit ModalCloser(How how = How::CloseButton,
                         std::function<void(QWidget*)> before = nullptr);

    const QList<Seen>& seen() const { return seen_; }

    // The paragraphs of a result dialog's text area, or nothing for another widget.
    static std::optional<QStringList> resultLines(QWidget* widget);

private:
    void poll();

    How how_;
    std::function<void(QWidget*)> before_;
    QTimer timer_;
    QList<Seen> seen_;
    QList<QPointer<QWidget>> handled_;
};
