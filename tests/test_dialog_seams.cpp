/*
 * Exercises the test hooks of the file dialog, the message box and the browser launcher. Each test
 * arms a hook, calls the dialog as application code would, and compares what came back or was
 * recorded. A ModalCloser watches for real modal windows, so its seen() list tells whether a
 * dialog came up or was bypassed. The hooks are static and outlast a single test, which is why
 * cleanup() has to reset all of them.
 */
#include "dialogs/BrowserLauncher.h"
#include "dialogs/FileDialog.h"
#include "dialogs/MessageBox.h"
#include "support/ModalCloser.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

using namespace vardeen;

// The hooks that let tests answer dialogs must answer once and then let the real dialog
// show again; otherwise one test's answer would leak into the next action.
class TestDialogSeams : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, also after a failed check, so
    // an unused answer or a recorded message cannot reach the next row.
    void cleanup() {
        FileDialog::clearTestState();
        MessageBox::setTestMode(false);
        MessageBox::clearShown();
        BrowserLauncher::setTestMode(false);
        BrowserLauncher::clearOpened();
    }

    void nextAnswerIsUsedOnce_data() {
        QTest::addColumn<bool>("several");
        QTest::addColumn<QStringList>("answer");
        QTest::newRow("one file") << false << QStringList{"/photos/heel.jpg"};
        // The paths are out of alphabetical order, so a hook that sorted its answer would fail the
        // comparison.
        QTest::newRow("several files in dialog order")
            << true << QStringList{"/b/2.jpg", "/a/1.jpg", "/c/3.png"};
        // An empty list stands for a cancel; the test then calls setNextCancel() whichever dialog
        // is asked.
        QTest::newRow("cancelled one") << false << QStringList{};
        QTest::newRow("cancelled several") << true << QStringList{};
    }

    void nextAnswerIsUsedOnce() {
        QFETCH(bool, several);
        QFETCH(QStringList, answer);
        QTemporaryDir folder;
        const QString filter = QStringLiteral("Image files (*.jpg *.jpeg *.png)");
        // Wraps the single-file result in a list so both variants compare alike. A cancelled
        // single dialog gives a list holding one empty string, which removeAll(QString()) reduces
        // to the empty list the row expects.
        const auto ask = [&] {
            return several ? FileDialog::getOpenFileNames("Open file", folder.path(), filter)
                           : QStringList{
                                 FileDialog::getOpenFileName("Open file", folder.path(), filter)};
        };
        if (answer.isEmpty()) {
            FileDialog::setNextCancel();
        } else if (several) {
            FileDialog::setNextFileNames(answer);
        } else {
            FileDialog::setNextFileName(answer.first());
        }

        // Made before the first call, so a real dialog opening there would be recorded in seen()
        // and fail the check below.
        ModalCloser closer;
        QStringList got = ask();
        got.removeAll(QString());
        QCOMPARE(got, answer);
        QVERIFY(closer.seen().isEmpty());
        QVERIFY(FileDialog::lastCall().has_value());
        QCOMPARE(FileDialog::lastCall()->caption, QStringLiteral("Open file"));
        QCOMPARE(FileDialog::lastCall()->dir, folder.path());
        QCOMPARE(FileDialog::lastCall()->filter, filter);

        // The answer is spent: the next call shows the real dialog, closed here unanswered.
        QStringList again = ask();
        again.removeAll(QString());
        QVERIFY(again.isEmpty());
        // The first call added nothing to seen(), so this one entry belongs to the second call.
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen().at(0).title, QStringLiteral("Open file"));
    }

    void messageBoxesAreRecordedInTestMode() {
        MessageBox::setTestMode(true);
        ModalCloser closer;
        MessageBox::warning(nullptr, "Open", "The file could not be read as an image.");
        MessageBox::information(nullptr, "Saved.");

        QVERIFY(closer.seen().isEmpty());
        const QList<MessageBox::Shown> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).kind, MessageBox::Kind::Warning);
        QCOMPARE(shown.at(0).title, QStringLiteral("Open"));
        QCOMPARE(shown.at(0).text, QStringLiteral("The file could not be read as an image."));
        QCOMPARE(shown.at(1).kind, MessageBox::Kind::Information);
        // information() is given no title, and the record keeps it empty.
        QVERIFY(shown.at(1).title.isEmpty());
        QCOMPARE(shown.at(1).text, QStringLiteral("Saved."));
    }

    void messageBoxShowsOutsideTestMode() {
        // A service's words may hold tags; the box shows them as they are.
        const QString text = "the service says: <b>busy</b> <img src=x>";
        QString shownText;
        Qt::TextFormat format = Qt::AutoText;
        // The text and format are copied inside the callback, because the test holds no pointer to
        // the box once warning() returns.
        ModalCloser closer(ModalCloser::How::CloseButton, [&](QWidget* widget) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                shownText = box->text();
                format = box->textFormat();
            }
        });
        MessageBox::warning(nullptr, "Doctor List", text);
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen().at(0).title, QStringLiteral("Doctor List"));
        QCOMPARE(shownText, text);
        // The variable starts as Qt::AutoText, so this fails if the callback never met a
        // QMessageBox. It also fails if the box is left on AutoText, where Qt would render the
        // tags.
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void browserRecordsAddressesInOrder() {
        BrowserLauncher::setTestMode(true);
        BrowserLauncher::open(QUrl("https://maker.example/privacy"));
        BrowserLauncher::open(QUrl("https://maker.example/terms-conditions"));
        // The parentheses keep the commas of the braced list from splitting the macro's arguments.
        QCOMPARE(BrowserLauncher::opened(),
                 (QList<QUrl>{QUrl("https://maker.example/privacy"),
                              QUrl("https://maker.example/terms-conditions")}));
    }
};

QTEST_MAIN(TestDialogSeams)
#include "test_dialog_seams.moc"
