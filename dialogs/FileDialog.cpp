/*
 * Answers each request for a file from a one-shot answer if a test has left one, and from Qt's own
 * dialog otherwise. The three get functions go through takeNextAnswer first, which also notes the
 * arguments, so a call is recorded whether or not a dialog follows. The pending answer and the
 * last call live in one process-wide state that is used without a lock.
 */
#include "dialogs/FileDialog.h"

#include <QFileDialog>

namespace vardeen {
namespace {

struct TestState {
    std::optional<QStringList> nextAnswer;
    std::optional<FileDialog::Call> lastCall;
};

TestState& testState() {
    static TestState state;
    return state;
}

// Records the call and hands out the pending answer, if a test set one.
std::optional<QStringList> takeNextAnswer(const QString& caption, const QString& dir,
                                          const QString& filter) {
    TestState& state = testState();
    state.lastCall = FileDialog::Call{caption, dir, filter};
    std::optional<QStringList> answer;
    // The swap leaves nextAnswer empty, so the following call shows a real dialog unless a new
    // answer is set.
    answer.swap(state.nextAnswer);
    return answer;
}

} // namespace

QString FileDialog::getOpenFileName(const QString& caption, const QString& dir,
                                    const QString& filter) {
    if (const auto answer = takeNextAnswer(caption, dir, filter)) {
        // value(0) gives an empty text for an empty list, so a cancel set by a test looks the same
        // as one in the real dialog.
        return answer->value(0);
    }
    return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
}

QStringList FileDialog::getOpenFileNames(const QString& caption, const QString& dir,
                                         const QString& filter) {
    if (const auto answer = takeNextAnswer(caption, dir, filter)) {
        return *answer;
    }
    return QFileDialog::getOpenFileNames(nullptr, caption, dir, filter);
}

QString FileDialog::getSaveFileName(const QString& caption, const QString& path,
                                    const QString& filter) {
    if (const auto answer = takeNextAnswer(caption, path, filter)) {
        return answer->value(0);
    }
    return QFileDialog::getSaveFileName(nullptr, caption, path, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void FileDialog::setNextFileName(const QString& path) {
    testState().nextAnswer = QStringList{path};
}

void FileDialog::setNextFileNames(const QStringList& paths) {
    testState().nextAnswer = paths;
}

void FileDialog::setNextCancel() {
    // An empty list is still a set answer and means cancelled, whereas no value at all lets the
    // dialog show.
    testState().nextAnswer = QStringList{};
}

std::optional<FileDialog::Call> FileDialog::lastCall() {
    return testState().lastCall;
}

void FileDialog::clearTestState() {
    testState() = TestState{};
}

} // namespace vardeen
