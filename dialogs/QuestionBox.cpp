/*
 * Puts a question to the user, or to a queue of prepared answers in test mode, and turns the
 * result into an Answer. Both public questions look at the mode first; ask() runs the real box and
 * answerInTest() the queue. Either way the fallback is the cautious answer: Cancel for
 * saveDiscardCancel, No for yesNo.
 */
#include "dialogs/QuestionBox.h"

#include <QMessageBox>

namespace vardeen {
namespace {

struct TestState {
    bool on = false;
    QList<QuestionBox::Answer> next;
    QList<QuestionBox::Asked> asked;
};

TestState& testState() {
    static TestState state;
    return state;
}

// In test mode: records the question and takes the next queued answer, or `otherwise`.
QuestionBox::Answer answerInTest(const QString& title, const QString& text,
                                 QuestionBox::Answer otherwise) {
    TestState& state = testState();
    state.asked.append({title, text});
    // Answers are used up from the front: with Yes and No queued, the first question gets Yes, the
    // second No and a third `otherwise`. They are not checked against the kind of question asked.
    return state.next.isEmpty() ? otherwise : state.next.takeFirst();
}

// Names of files and patients come from outside: the text is never read as markup.
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton) {
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    // exec() returns the pressed button as an int, which can be cast because the box holds
    // standard buttons alone.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

QuestionBox::Answer QuestionBox::saveDiscardCancel(QWidget* parent, const QString& title,
                                                   const QString& text) {
    if (testState().on) {
        return answerInTest(title, text, Answer::Cancel);
    }
    switch (ask(parent, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                QMessageBox::Save)) {
    case QMessageBox::Save:
        return Answer::Save;
    case QMessageBox::Discard:
        return Answer::Discard;
    default:
        return Answer::Cancel;
    }
}

QuestionBox::Answer QuestionBox::yesNo(QWidget* parent, const QString& title, const QString& text) {
    if (testState().on) {
        return answerInTest(title, text, Answer::No);
    }
    // Only an explicit Yes counts; any other way out of the box gives No.
    return ask(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                   QMessageBox::Yes
               ? Answer::Yes
               : Answer::No;
}

void QuestionBox::setTestMode(bool on) {
    testState().on = on;
}

void QuestionBox::setNextAnswers(const QList<Answer>& answers) {
    // Replaces the queue, so answers left from before are gone.
    testState().next = answers;
}

QList<QuestionBox::Asked> QuestionBox::asked() {
    return testState().asked;
}

void QuestionBox::clearAsked() {
    // Unused answers go too, so they cannot reach a later test's questions.
    testState().asked.clear();
    testState().next.clear();
}

} // namespace vardeen
