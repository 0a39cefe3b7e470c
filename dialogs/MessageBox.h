#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace vardeen {

// The client's message boxes. In test mode nothing shows: each box is recorded with its
// kind, title and text, so tests can check what the user would have read.
class MessageBox {
public:
    enum class Kind { Warning, Information };
    struct Shown {
        Kind kind;
        QString title;
        QString text;
    };

    static void warning(QWidget* parent, const QString& title, const QString& text);
    // An information box without a title of its own: the window system shows the
    // application's name.
    static void information(QWidget* parent, const QString& text);

    static void setTestMode(bool on);
    static QList<Shown> shown();
    static void clearShown();
};

} // namespace vardeen
