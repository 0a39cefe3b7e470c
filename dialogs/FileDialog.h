#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vardeen {

// The file dialogs of the client, with a "next answer" hook so tests can choose
// files without a dialog showing. The dialogs have no parent window.
class FileDialog {
public:
    // One path, or an empty text when the user cancelled.
    static QString getOpenFileName(const QString& caption, const QString& dir,
                                   const QString& filter);
    // Several existing files in the order the dialog returns them; empty when cancelled.
    static QStringList getOpenFileNames(const QString& caption, const QString& dir,
                                        const QString& filter);
    // A path to write, `path` offered first; empty when cancelled. The dialog does not ask
    // about an existing file: the caller asks through its own question box.
    static QString getSaveFileName(const QString& caption, const QString& path,
                                   const QString& filter);

    // The next call returns this answer instead of showing a dialog (one call only).
    static void setNextFileName(const QString& path);
    static void setNextFileNames(const QStringList& paths);
    static void setNextCancel();

    // What the last call was asked, so tests can check caption, start folder and filter.
    struct Call {
        QString caption;
        QString dir; // for a save: the path offered
        QString filter;
    };
    static std::optional<Call> lastCall();
    // Forgets the pending answer and the last call.
    static void clearTestState();
};

} // namespace vardeen
