// How a typed Visit Date will be read, which decides the question Analyze asks: not at
// all, as one day, or as one of two days.
#include "workspace/VisitDateReading.h"

#include <QtTest>

using namespace vardeen;

// Lets Qt Test carry a Kind through its data table, which stores values as QVariant. It stands
// outside any namespace and before addColumn<Kind> and QFETCH, which need it.
Q_DECLARE_METATYPE(VisitDateReading::Kind)

namespace {

// Month and day are not padded, so 7 March 2024 gives "2024-3-7" and the table below must be
// written that way. No date gives a null QString, which compares equal to "".
QString dayText(const std::optional<CivilDate>& date) {
    return date ? QStringLiteral("%1-%2-%3").arg(date->year).arg(date->month).arg(date->day)
                : QString();
}

} // namespace

class TestVisitDateReading : public QObject {
    Q_OBJECT
private slots:
    void reading_data() {
        using Kind = VisitDateReading::Kind;
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("read");     // year-month-day, empty when none
        QTest::addColumn<QString>("dayFirst"); // the other reading of a two-way date

        QTest::newRow("nothing") << "" << Kind::Empty << ""
                                 << "";
        QTest::newRow("blanks only") << " \t\n"
                                     << Kind::Empty << ""
                                     << "";
        QTest::newRow("ISO") << "2024-03-07" << Kind::Read << "2024-3-7"
                             << "";
        QTest::newRow("dotted, day first") << "7.3.2024" << Kind::Read << "2024-3-7"
                                           << "";
        QTest::newRow("slashes, day above 12") << "3/21/2024" << Kind::Read << "2024-3-21"
                                               << "";
        // Swapping day and month gives 7 July again, so there is nothing to ask and the second
        // reading stays empty.
        QTest::newRow("slashes, the same day either way")
            << "07/07/2024" << Kind::Read << "2024-7-7"
            << "";
        // The month-first reading, 3 July, goes in "read"; 7 March goes in "dayFirst".
        QTest::newRow("slashes, both 12 or less") << "07/03/2024" << Kind::TwoWays << "2024-7-3"
                                                  << "2024-3-7";
        QTest::newRow("slashes, 12 and 1 unpadded, blanks around") << " 12/1/2024\n"
                                                                   << Kind::TwoWays << "2024-12-1"
                                                                   << "2024-1-12";
        // There is no month 21, and slashes are not then taken as day first: the text counts as
        // not read.
        QTest::newRow("day first, day above 12") << "21/03/2024" << Kind::NotRead << ""
                                                 << "";
        QTest::newRow("words") << "next Tuesday" << Kind::NotRead << ""
                               << "";
        QTest::newRow("two-digit year") << "7/3/24" << Kind::NotRead << ""
                                        << "";
        // 2023 is no leap year, so a well-formed text can still be refused.
        QTest::newRow("no such day") << "2023-02-29" << Kind::NotRead << ""
                                     << "";
    }
    void reading() {
        QFETCH(QString, typed);
        QFETCH(VisitDateReading::Kind, kind);
        QFETCH(QString, read);
        QFETCH(QString, dayFirst);
        // All three parts are compared, so a stray second date fails a row even when its kind is
        // right.
        const VisitDateReading reading = readVisitDate(typed.toStdString());
        QCOMPARE(reading.kind, kind);
        QCOMPARE(dayText(reading.date), read);
        QCOMPARE(dayText(reading.dayFirst), dayFirst);
    }
};

QTEST_GUILESS_MAIN(TestVisitDateReading)
#include "test_visit_date_reading.moc"
