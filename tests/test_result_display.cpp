/*
 * Builds the result dialog directly to read back its lines, then opens it through
 * goto_result_display() to check how it closes. For the opened dialogs a ModalCloser is created
 * first: it closes each dialog and records its title and lines, which the tests examine once the
 * call has returned.
 */
#include "dialogs/ResultDisplay.h"
#include "support/ModalCloser.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace vardeen;

// Lets the closing method travel through a test table column, which stores its values as QVariant.
Q_DECLARE_METATYPE(ModalCloser::How)

// The result dialog shows its lines exactly and lets its caller continue however closed.
class TestResultDisplay : public QObject {
    Q_OBJECT
private slots:
    void linesBecomeParagraphs_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("eight report lines") << QStringList{"Wound 1:",
                                                           "Width: 2.5 cm",
                                                           "Length: 4.1 cm",
                                                           "Area: 7.9 cm²",
                                                           "Subcutaneous tissue: 12 %",
                                                           "Wound 2:",
                                                           "Width: 1 cm",
                                                           "Length: 1.2 cm"};
        QTest::newRow("empty list") << QStringList{};
        // Shown as rich text, these lines would lose their tags and doubled blanks, and the entity
        // would turn into a plain ampersand.
        QTest::newRow("markup and double blanks kept as typed")
            << QStringList{"web :  https://maker.example", "Name : <b>Dr. Ada</b>",
                           "Office Email : <ada@clinic.example>", "a &amp; b"};
        QTest::newRow("empty lines in between") << QStringList{"first", "", "third"};
    }

    void linesBecomeParagraphs() {
        QFETCH(QStringList, lines);
        ResultDisplay dialog(lines);
        QCOMPARE(ModalCloser::resultLines(&dialog).value(), lines);
        auto* area = dialog.findChild<QTextEdit*>(QStringLiteral("Result_Display"));
        QVERIFY(area);
        QVERIFY(area->isReadOnly());
        // Constructing the dialog must not show it; the test only reads it.
        QVERIFY(!dialog.isVisible());
    }

    void callerContinuesAfterClosing_data() {
        QTest::addColumn<ModalCloser::How>("how");
        QTest::newRow("window close button") << ModalCloser::How::CloseButton;
        QTest::newRow("Result_Cancel") << ModalCloser::How::ResultCancel;
    }

    void callerContinuesAfterClosing() {
        QFETCH(ModalCloser::How, how);
        // Starts as the opposite of the expected value, so the comparison below also fails if the
        // callback never runs.
        Qt::WindowModality modality = Qt::NonModal;
        // Has to exist before the call, which does not return until the dialog is closed. The
        // modality is noted in the callback because the dialog is gone afterwards.
        ModalCloser closer(how, [&](QWidget* modal) { modality = modal->windowModality(); });
        const QStringList lines{"Kindly visit the below web link", "https://maker.example/privacy"};

        goto_result_display(nullptr, lines, QStringLiteral("Legal"));

        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen().at(0).title, QStringLiteral("Legal"));
        QCOMPARE(closer.seen().at(0).lines.value(), lines);
        QCOMPARE(modality, Qt::ApplicationModal);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Two calls with one parent must give two separate dialogs, with nothing of the first left in
    // the second.
    void eachCallIsAFreshDialog() {
        QWidget parent;
        ModalCloser closer;
        goto_result_display(&parent, {"one"}, QStringLiteral("Result"));
        goto_result_display(&parent, {}, QStringLiteral("Doctor List"));

        QCOMPARE(closer.seen().size(), 2);
        QCOMPARE(closer.seen().at(1).title, QStringLiteral("Doctor List"));
        QCOMPARE(closer.seen().at(1).lines.value(), QStringList{});
        // Discarded once closed: nothing stays behind under the caller.
        QVERIFY(parent.findChildren<ResultDisplay*>().isEmpty());
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestResultDisplay)
#include "test_result_display.moc"
