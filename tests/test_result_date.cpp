// Which date a saved result is plotted at: the typed Visit Date in the forms nurses use,
// else the photograph's capture date, else the folder date the result always carried.
#include "service/ResultDate.h"

#include <QtTest>

using namespace vardeen;

// Dates are compared as the text dateText() makes of them, month/day/year with leading zeros, so
// differently typed forms of one day share one expected value. The first two tests cover a parser
// each; the last covers the choice among the three sources, which starts from the unparsed texts.
class TestResultDate : public QObject {
    Q_OBJECT
private slots:
    void visitDate_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // empty: not a recognisable date
        QTest::newRow("ISO") << "2024-03-07"
                             << "03/07/2024";
        QTest::newRow("ISO without leading zeros") << "2024-3-7"
                                                   << "03/07/2024";
        QTest::newRow("month/day/year") << "3/7/2024"
                                        << "03/07/2024";
        // With both numbers at 12 or below, only the separator settles their order: 05/07/2024 is
        // May 7, and so is 07.05.2024 in a later row.
        QTest::newRow("month/day/year padded") << "05/07/2024"
                                               << "05/07/2024";
        QTest::newRow("day.month.year") << "7.3.2024"
                                        << "03/07/2024";
        QTest::newRow("day.month.year padded") << "07.05.2024"
                                               << "05/07/2024";
        // Blanks and line breaks are tolerated around the date only; other text behind it, as in
        // the row with "am", makes it no date.
        QTest::newRow("blanks and a line break around") << "  2024-03-07\n"
                                                        << "03/07/2024";
        QTest::newRow("leap day") << "2024-02-29"
                                  << "02/29/2024";
        // The form is right but the day does not exist: 2023 has no February 29, so the calendar
        // is checked too.
        QTest::newRow("no leap day") << "2023-02-29"
                                     << "";
        // 13 is not reread as a day, which would have made it January 13: slashes mean month first
        // without exception.
        QTest::newRow("month 13") << "13/01/2024"
                                  << "";
        QTest::newRow("day 32") << "32.01.2024"
                                << "";
        // No century is guessed for 24.
        QTest::newRow("two-digit year") << "3/7/24"
                                        << "";
        // The number of digits is limited, even though 007 would give a valid day.
        QTest::newRow("three digits for a day") << "2024-03-007"
                                                << "";
        // Both separators have to be the same character.
        QTest::newRow("mixed separators") << "2024-03/07"
                                          << "";
        QTest::newRow("words") << "March 7, 2024"
                               << "";
        QTest::newRow("trailing text") << "2024-03-07 am"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void visitDate() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        const auto date = parseVisitDate(typed.toStdString());
        // A missing date becomes a null QString, which compares equal to the empty text in the
        // table.
        QCOMPARE(date ? QString::fromStdString(dateText(*date)) : QString(), expected);
    }

    void exifDateTime_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("date and time") << "2024:03:07 10:11:12"
                                       << "03/07/2024";
        QTest::newRow("date alone") << "2024:05:07"
                                    << "05/07/2024";
        // The colons are in place but the digits are blanks, so the text is neither empty nor a
        // date.
        QTest::newRow("unknown date, blanked by the camera") << "    :  :     :  :  "
                                                             << "";
        // Well formed, yet there is no month 0 or day 0.
        QTest::newRow("zeros") << "0000:00:00 00:00:00"
                               << "";
        // Dashes are accepted in a typed visit date but not here, where the date part is separated
        // by colons.
        QTest::newRow("ISO dashes") << "2024-03-07 10:11:12"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void exifDateTime() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const auto date = parseExifDateTime(stored.toStdString());
        QCOMPARE(date ? QString::fromStdString(dateText(*date)) : QString(), expected);
    }

    void chosenDate_data() {
        QTest::addColumn<QString>("visit");
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("imgcreate");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("source");
        // All three sources hold a usable and different date, so the result shows which one takes
        // precedence.
        QTest::newRow("visit date first") << "2024-03-07"
                                          << "2023:01:02 08:00:00"
                                          << "12/16/2026"
                                          << "03/07/2024"
                                          << "visit date";
        QTest::newRow("photo date without a visit date") << ""
                                                         << "2023:01:02 08:00:00"
                                                         << "12/16/2026"
                                                         << "01/02/2023"
                                                         << "photo date";
        // Text that is no date counts as if nothing had been typed, and the choice moves on to the
        // photograph.
        QTest::newRow("photo date when the visit date is no date") << "second visit"
                                                                   << "2023:01:02 08:00:00"
                                                                   << "12/16/2026"
                                                                   << "01/02/2023"
                                                                   << "photo date";
        QTest::newRow("folder date when nothing else") << ""
                                                       << ""
                                                       << "12/16/2026"
                                                       << "12/16/2026"
                                                       << "folder date";
        // The last source is handed on as it stands, without being parsed, so even text that is no
        // date comes back unchanged.
        QTest::newRow("folder date kept as stored") << "later"
                                                    << "    :  :     :  :  "
                                                    << "not a date"
                                                    << "not a date"
                                                    << "folder date";
    }
    void chosenDate() {
        QFETCH(QString, visit);
        QFETCH(QString, capture);
        QFETCH(QString, imgcreate);
        QFETCH(QString, text);
        QFETCH(QString, source);
        // All three arguments are strings, so a swapped pair would still compile; the differing
        // dates in the rows would reveal it.
        const ResultDate date =
            chooseResultDate(visit.toStdString(), capture.toStdString(), imgcreate.toStdString());
        QCOMPARE(QString::fromStdString(date.text), text);
        // The source is checked besides the text, because a caller that shows where a date came
        // from relies on the two belonging together.
        QCOMPARE(QString::fromStdString(dateSourceText(date.source)), source);
    }
};

QTEST_GUILESS_MAIN(TestResultDate)
#include "test_result_date.moc"
