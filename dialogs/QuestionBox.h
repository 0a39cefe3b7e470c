#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace vardeen {

// The client's questions: modal boxes whose answer decides whether an action goes on. In
// test mode nothing shows: each question is recorded and answered from a queue that the
// test fills (Cancel or No when the queue is empty, the answers that change nothing).
class QuestionBox {
public:
    enum class Answer { Save, Discard, Cancel, Yes, No };
    struct Asked {
        QString title;
        QString text;
    };

    // Save / Discard / Cancel, Save the default; Escape and closing the box cancel.
    static Answer saveDiscardCancel(QWidget* parent, const QString& title, const QString& text);
    // Yes / No, No the default, so that Enter never replaces or mixes anything.
    static Answer yesNo(QWidget* parent, const QString& title, const QString& text);

    static void setTestMode(bool on);
    static void setNextAnswers(const QList<Answer>& answers);
    static QList<Asked> asked();
    static void clearAsked();
};

} // namespace vardeen
