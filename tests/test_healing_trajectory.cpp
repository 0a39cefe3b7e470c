// The healing trajectory: changes against the first visit, the change per week and by
// four weeks, over a table of visit series; the words and dates it shows them in; the
// visit a saved result stands for; the dates it reads.
#include "service/ResultDate.h"
#include "trend/HealingTrajectory.h"

#include <QtTest>

#include <cmath>

using namespace vardeen;

namespace {

// "ID 03/07/2022 5.5; ..." -> visits; "-" stands for no Patient ID.
std::vector<TrajectoryVisit> visitsOf(const QString& series) {
    // Each item must hold an ID, a date and an area with spaces between them, as the three parts
    // are indexed without a check. simplified() drops the blank after each ";", which would
    // otherwise become an empty first part. An empty series gives no visits, which the "no visit"
    // row relies on.
    std::vector<TrajectoryVisit> visits;
    for (const QString& item : series.split(';', Qt::SkipEmptyParts)) {
        const QStringList parts = item.simplified().split(' ');
        TrajectoryVisit visit;
        visit.patientId = parts[0] == "-" ? std::string() : parts[0].toStdString();
        visit.dateText = parts[1].toStdString();
        // -1 marks a date that could not be read. Day 0 is 01/01/1970, so the series here keep to
        // later dates, where a real day cannot be taken for the mark.
        visit.day = dayOfDateText(visit.dateText).value_or(-1);
        visit.area = parts[2].toDouble();
        visits.push_back(visit);
    }
    return visits;
}

// A percentage or rate that the table gives as a number, or as NaN for none.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// NaN is unequal even to itself, so the expected "none" is found with isnan and not by comparing.
// A failed check returns from this helper but not from the test that called it: the test is marked
// as failed, yet its later lines still run.
void compareOptional(const std::optional<double>& actual, double expected, const char* what) {
    if (std::isnan(expected)) {
        QVERIFY2(!actual, what);
    } else {
        QVERIFY2(actual, what);
        // The check above has to come first, since it returns before an empty optional is
        // dereferenced. The tolerance allows for expected values such as -7.0 / 6.0, whose last
        // bits depend on the order of the arithmetic.
        QVERIFY2(std::abs(*actual - expected) < 1e-9,
                 qPrintable(
                     QStringLiteral("%1: %2 instead of %3").arg(what).arg(*actual).arg(expected)));
    }
}

} // namespace

// Lets a test table carry lists of reductions as a column. It has to stand outside any namespace
// and ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::vector<double>)

class TestHealingTrajectory : public QObject {
    Q_OBJECT

private slots:
    // QTest runs each private slot as a test. A slot ending in _data is not run as a test itself:
    // it fills the table for the slot of the same name, which then runs once per row.
    void series_data();
    void series();
    void refused_data();
    void refused();
    void lines();
    void linesAtTheBounds_data();
    void linesAtTheBounds();
    void shownDates_data();
    void shownDates();
    void visitOfResult_data();
    void visitOfResult();
    void dateText_data();
    void dateText();
};

void TestHealingTrajectory::series_data() {
    // Each row must give its values in the order of these columns and with their exact types; a
    // plain 0 in a double column stops the test. QFETCH finds the columns by these names.
    QTest::addColumn<QString>("series");
    // Dates of the points in trajectory order, their reductions (NaN for none).
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<std::vector<double>>("reductions");
    QTest::addColumn<int>("span");
    // The changes per week and by day 28, signed: negative when the wound got smaller.
    QTest::addColumn<double>("weeklyArea");
    QTest::addColumn<double>("weeklyPct");
    // True once the visits span at least 28 days. It is kept apart from the four-week figure
    // because a series can be long enough and still have none, as with a first area of zero.
    QTest::addColumn<bool>("reached");
    QTest::addColumn<double>("fourWeeks");
    // The days of the visits the four-week change comes from, "from-to"; empty for none.
    QTest::addColumn<QString>("fourWeekDays");

    // 14 days are two weeks, so 10 to 6 is -4 / 2 = -2 sq cm per week, or -20 % of the first area.
    // The reduction of the same wound is +40: reductions count healing as positive, changes count
    // it as negative.
    QTest::newRow("two visits, two weeks apart")
        << "P1 03/01/2024 10; P1 03/15/2024 6" << QStringList{"03/01/2024", "03/15/2024"}
        << std::vector<double>{0.0, 40.0} << 14 << -2.0 << -20.0 << false << kNone << "";
    // Day 0, 7 and 35: day 28 lies 21 of the 28 days from the second visit to the third.
    QTest::newRow("unequal gaps, interpolated at day 28")
        << "P1 01/01/2024 10; P1 01/08/2024 9; P1 02/05/2024 4"
        << QStringList{"01/01/2024", "01/08/2024", "02/05/2024"}
        << std::vector<double>{0.0, 10.0, 60.0} << 35 << -1.2 << -12.0 << true << -47.5 << "7-35";
    // The weekly rate compares the last visit with the first and leaves out those between: (1 - 8)
    // / 6 weeks. The day 28 change uses the visit of that day, (2 - 8) / 8 = -75 %, so both ends
    // of its day range are 28.
    QTest::newRow("a visit on day 28 is taken as it is")
        << "P1 02/01/2024 8; P1 02/29/2024 2; P1 03/14/2024 1"
        << QStringList{"02/01/2024", "02/29/2024", "03/14/2024"}
        << std::vector<double>{0.0, 75.0, 87.5} << 42 << -7.0 / 6.0 << -87.5 / 6.0 << true << -75.0
        << "28-28";
    // The two signs side by side: growth from 4 to 5 is a reduction of -25 but a four-week change
    // of +25.
    QTest::newRow("a wound that grows")
        << "P1 05/01/2024 4; P1 05/29/2024 5" << QStringList{"05/01/2024", "05/29/2024"}
        << std::vector<double>{0.0, -25.0} << 28 << 0.25 << 6.25 << true << 25.0 << "28-28";
    // 20 days are 20/7 weeks, so -6 sq cm gives -2.1 per week. Nothing is extrapolated to day 28.
    QTest::newRow("shorter than four weeks")
        << "P1 06/01/2024 12; P1 06/11/2024 9; P1 06/21/2024 6"
        << QStringList{"06/01/2024", "06/11/2024", "06/21/2024"}
        << std::vector<double>{0.0, 25.0, 50.0} << 20 << -2.1 << -17.5 << false << kNone << "";
    // Percentages are shares of the first area, so with 0 there is nothing to divide by. The rate
    // in sq cm still stands: 3 sq cm over 6 weeks is 0.5.
    QTest::newRow("zero first area gives no percentages")
        << "P1 07/01/2024 0; P1 07/15/2024 2; P1 08/12/2024 3"
        << QStringList{"07/01/2024", "07/15/2024", "08/12/2024"}
        << std::vector<double>{kNone, kNone, kNone} << 42 << 0.5 << kNone << true << kNone << "";
    // After sorting, the first point comes from the second visit given, so a point's place and its
    // input index differ here.
    QTest::newRow("given out of order, sorted by date")
        << "P1 04/20/2024 5; P1 04/06/2024 10" << QStringList{"04/06/2024", "04/20/2024"}
        << std::vector<double>{0.0, 50.0} << 14 << -2.5 << -25.0 << false << kNone << "";
    QTest::newRow("results without a Patient ID join the one patient")
        << "P1 03/01/2024 10; - 03/08/2024 8" << QStringList{"03/01/2024", "03/08/2024"}
        << std::vector<double>{0.0, 20.0} << 7 << -2.0 << -20.0 << false << kNone << "";
    // The first result given for the earliest date is the baseline, so sorting must not swap equal
    // dates. With 12 ahead of 10 the first area, and with it the percentages and the weekly rate,
    // would change.
    QTest::newRow("two results of one date keep their order")
        << "P1 03/01/2024 10; P1 03/01/2024 12; P1 03/29/2024 5"
        << QStringList{"03/01/2024", "03/01/2024", "03/29/2024"}
        << std::vector<double>{0.0, -20.0, 50.0} << 28 << -1.25 << -12.5 << true << -50.0
        << "28-28";
}

void TestHealingTrajectory::series() {
    QFETCH(QString, series);
    QFETCH(QStringList, dates);
    QFETCH(std::vector<double>, reductions);
    QFETCH(int, span);
    QFETCH(double, weeklyArea);
    QFETCH(double, weeklyPct);
    QFETCH(bool, reached);
    QFETCH(double, fourWeeks);
    QFETCH(QString, fourWeekDays);

    // The visits are kept in a variable because each point refers back to them by its index,
    // point.input.
    const auto visits = visitsOf(series);
    const auto trajectory = healingTrajectory(visits);
    QVERIFY2(trajectory.ok(), trajectory.error.c_str());
    const HealingTrajectory& t = *trajectory.value;
    // Checked before the loop so that no index below runs past the points.
    QCOMPARE(int(t.points.size()), dates.size());
    for (int i = 0; i < dates.size(); ++i) {
        const TrajectoryPoint& point = t.points[std::size_t(i)];
        QCOMPARE(QString::fromStdString(point.dateText), dates[i]);
        // Each point names the visit it came from.
        QCOMPARE(visits[point.input].dateText, point.dateText);
        QCOMPARE(point.area, visits[point.input].area);
        // Days count from the earliest visit, not from the first one given. In the out-of-order
        // row, 04/20 is input 0 and counts 14 days from input 1.
        QCOMPARE(point.daysSinceFirst,
                 point.input == t.points.front().input
                     ? 0
                     : visits[point.input].day - visits[t.points.front().input].day);
        compareOptional(point.reductionPct, reductions[std::size_t(i)], "reduction");
    }
    QCOMPARE(t.spanDays, span);
    QVERIFY2(std::abs(t.weeklyAreaChange - weeklyArea) < 1e-9,
             qPrintable(QString::number(t.weeklyAreaChange)));
    compareOptional(t.weeklyChangePct, weeklyPct, "weekly percentage");
    QCOMPARE(t.fourWeeksReached, reached);
    compareOptional(t.fourWeekChangePct, fourWeeks, "four-week change");
    // Rows without a four-week figure hold an empty day range, which is not compared.
    if (t.fourWeekChangePct) {
        QCOMPARE(QStringLiteral("%1-%2").arg(t.fourWeekFromDay).arg(t.fourWeekToDay), fourWeekDays);
    }
}

void TestHealingTrajectory::refused_data() {
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("why");
    // The visit without an ID adds no name to the message, but it does not hide that the other two
    // disagree.
    QTest::newRow("mixed Patient IDs") << "P1 03/01/2024 10; P2 03/15/2024 6; - 03/20/2024 5"
                                       << "the results name different patients (P1, P2)";
    QTest::newRow("one visit") << "P1 03/01/2024 10"
                               << "two or more dates";
    // Different dates count, not visits: two results of one day span 0 days, over which no weekly
    // rate can be worked out.
    QTest::newRow("one date only") << "P1 03/01/2024 10; P1 03/01/2024 8"
                                   << "two or more dates";
    QTest::newRow("no visit") << ""
                              << "two or more dates";
    // Areas beyond sense would print as "inf", "nan" or hundreds of digits.
    QTest::newRow("area NaN") << "P1 03/01/2024 10; P1 03/15/2024 nan"
                              << "the wound area on 03/15/2024 is not a finite number";
    QTest::newRow("area infinite") << "P1 03/01/2024 inf; P1 03/15/2024 6"
                                   << "the wound area on 03/01/2024 is not a finite number";
    // 1e300 is a finite number, so it passes the check that stops NaN and infinity and is caught
    // by the upper bound instead.
    QTest::newRow("area 1e300") << "P1 03/01/2024 1e300; P1 03/15/2024 6"
                                << "is 1e+300 sq cm, beyond 10000 sq cm";
    // Zero itself is accepted, as a healed wound has that area; refusal begins below it.
    QTest::newRow("area negative") << "P1 03/01/2024 10; P1 03/15/2024 -5"
                                   << "is -5 sq cm, below 0 sq cm";
}

void TestHealingTrajectory::refused() {
    QFETCH(QString, series);
    QFETCH(QString, why);
    const auto trajectory = healingTrajectory(visitsOf(series));
    QVERIFY(!trajectory.ok());
    // A row gives just the telling part of the message. It must not be left empty, since every
    // text contains the empty one.
    QVERIFY2(QString::fromStdString(trajectory.error).contains(why), trajectory.error.c_str());
}

// One sign convention: every change is signed with its word, the minus a true minus sign;
// the four-week figure names the visits it is interpolated between; dates are ISO.
void TestHealingTrajectory::lines() {
    // The true minus differs from the plain hyphens in the ISO dates, so the expected lines spell
    // out where each belongs.
    const std::string minus = "\u2212";
    auto t = healingTrajectory(visitsOf("P1 01/01/2024 10; P1 01/08/2024 9; P1 02/05/2024 4"));
    QVERIFY(t.ok());
    // Day 28 lies 21 of 28 days from day 7 to day 35, so the area there is 9 - 5 * 21/28 = 5.25,
    // which is 47.5 % below 10. The first visit shows no change because it is what the others are
    // measured against.
    const std::vector<std::string> expected{
        "2024-01-01 (day 0): 10.00 sq cm",
        "2024-01-08 (day 7): 9.00 sq cm, " + minus + "10.0 %, smaller",
        "2024-02-05 (day 35): 4.00 sq cm, " + minus + "60.0 %, smaller",
        "Change per week: " + minus + "1.20 sq cm (" + minus +
            "12.0 % of the first area) per week, smaller",
        "Area change at 4 weeks: " + minus +
            "47.5 %, smaller (interpolated between day 7 and day 35)"};
    QCOMPARE(trajectoryLines(*t.value), expected);

    // A wound that grew is larger, with a plus; a visit on day 28 is measured, not
    // interpolated.
    t = healingTrajectory(visitsOf("P1 05/01/2024 4; P1 05/29/2024 7.128"));
    // 7.128 - 4 = 3.128 is 78.2 % of the first area. Over four weeks that makes 0.782 sq cm per
    // week, shown as 0.78.
    QVERIFY(t.ok());
    QCOMPARE(trajectoryLines(*t.value)[1],
             std::string("2024-05-29 (day 28): 7.13 sq cm, +78.2 %, larger"));
    QCOMPARE(fourWeekText(*t.value), std::string("+78.2 %, larger (measured at day 28)"));
    QCOMPARE(weeklyChangeText(*t.value),
             std::string("+0.78 sq cm (+19.6 % of the first area) per week, larger"));

    // The growth is 0.025 %, which shows as 0.0 at one decimal. The word has to follow the rounded
    // figure, or the line would read "0.0 %, larger".
    t = healingTrajectory(visitsOf("P1 01/01/2024 4; P1 01/11/2024 4.001"));
    QVERIFY(t.ok());
    // A change that rounds to nothing is unchanged, never -0.0.
    QCOMPARE(trajectoryLines(*t.value)[1],
             std::string("2024-01-11 (day 10): 4.00 sq cm, 0.0 %, unchanged"));
    QCOMPARE(fourWeekText(*t.value), std::string("not yet (the visits span 10 days)"));

    // 31 days are past four weeks, so the missing figure is put down to the zero first area and
    // not to "not yet". The rate is 1 / (31/7) = 0.23, without the bracketed percentage.
    t = healingTrajectory(visitsOf("P1 01/01/2024 0; P1 02/01/2024 1"));
    QVERIFY(t.ok());
    QCOMPARE(fourWeekText(*t.value), std::string("cannot be given: the first area is 0 sq cm"));
    QCOMPARE(weeklyChangeText(*t.value), std::string("+0.23 sq cm per week, larger"));
}

void TestHealingTrajectory::shownDates_data() {
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("shown");
    QTest::newRow("result date") << "04/11/2024"
                                 << "2024-04-11";
    QTest::newRow("one-digit month and day") << "3/7/2024"
                                             << "2024-03-07";
    QTest::newRow("leap day") << "02/29/2024"
                              << "2024-02-29";
    // This day lies before day 0, so a negative day number must still count as a date.
    QTest::newRow("before 1970") << "12/31/1969"
                                 << "1969-12-31";
    // Text that cannot be read as a date is passed through, so the reader still sees what was
    // entered.
    QTest::newRow("no date: as it is") << "sometime"
                                       << "sometime";
}

void TestHealingTrajectory::shownDates() {
    QFETCH(QString, dateText);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(shownDate(dateText.toStdString())), shown);
}

// At the bounds of a sound area every figure stays a short finite number.
void TestHealingTrajectory::linesAtTheBounds_data() {
    QTest::addColumn<QString>("series");
    QTest::newRow("largest areas") << "P1 01/01/2024 10000; P1 03/01/2024 10000";
    // The steepest case: 0.01 to 10000 in one day is a growth of 99999900 %, and seven times that
    // per week, nine digits in all.
    QTest::newRow("smallest to largest") << "P1 01/01/2024 0.01; P1 01/02/2024 10000";
    // A rate per week can exceed the whole area: healing within one day gives -70000 sq cm, or
    // -700 %, per week.
    QTest::newRow("largest healed") << "P1 01/01/2024 10000; P1 01/02/2024 0";
    QTest::newRow("none to largest") << "P1 01/01/2024 0; P1 02/01/2024 10000";
}

void TestHealingTrajectory::linesAtTheBounds() {
    QFETCH(QString, series);
    const auto t = healingTrajectory(visitsOf(series));
    QVERIFY2(t.ok(), t.error.c_str());
    // Thirteen digits in a row are well above the nine that the steepest row needs, yet far below
    // the hundreds that an unbounded area would print.
    const QRegularExpression longNumber(QStringLiteral("\\d{13}"));
    for (const std::string& line : trajectoryLines(*t.value)) {
        const QString text = QString::fromStdString(line);
        // The search is for bare letters, so a wording of the lines that happens to contain "inf"
        // or "nan" would fail here too.
        QVERIFY2(!text.contains("inf") && !text.contains("nan") && !text.contains(longNumber),
                 line.c_str());
    }
}

void TestHealingTrajectory::visitOfResult_data() {
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<QString>("patient");
    QTest::addColumn<QString>("captureDate");
    QTest::addColumn<QString>("id");
    QTest::addColumn<double>("area");
    QTest::addColumn<QString>("date");
    // When this is filled, trajectoryVisit must refuse the result, and the ID, area and date
    // columns of the row are not looked at.
    QTest::addColumn<QString>("why");
    QTest::newRow("areas summed, ID trimmed")
        << R"({"orientation": 1, "imgcreate": "03/07/2022", "wound": [{"surface_area": 5.12},)"
           R"( {"surface_area": 1}]})"
        << R"({"Patient ID": "  P-7\n"})"
        << ""
        << "P-7" << 6.12 << "03/07/2022"
        << "";
    // An empty wound list is a valid visit with area 0, and a missing ID gives an empty one rather
    // than an error.
    QTest::newRow("no wound, no patient") << R"({"imgcreate": "03/07/2022", "wound": []})"
                                          << "{}"
                                          << ""
                                          << "" << 0.0 << "03/07/2022"
                                          << "";
    // All three dates are readable and differ, so the one returned shows which source wins. The
    // typed ISO date comes back in the month/day/year form.
    QTest::newRow("typed visit date before the photo's")
        << R"({"imgcreate": "03/07/2022", "wound": []})"
        << R"({"Visit Date": "2022-02-01"})"
        << "2022:01:15 09:00:00"
        << "" << 0.0 << "02/01/2022"
        << "";
    // A typed date that cannot be read is passed over without an error, and the photo's date is
    // next in line.
    QTest::newRow("photo date before the folder's") << R"({"imgcreate": "03/07/2022", "wound": []})"
                                                    << R"({"Visit Date": "next week"})"
                                                    << "2022:01:15 09:00:00"
                                                    << "" << 0.0 << "01/15/2022"
                                                    << "";
    // The ISO form is accepted for the typed visit date but not for "imgcreate". With no other
    // date to fall back on, the result is refused.
    QTest::newRow("unreadable date") << R"({"imgcreate": "2022-03-07", "wound": []})"
                                     << "{}"
                                     << ""
                                     << "" << 0.0 << ""
                                     << "is no date";
    // A number in quotes is refused, not converted.
    QTest::newRow("area not a number")
        << R"({"imgcreate": "03/07/2022", "wound": [{"surface_area": "5"}]})"
        << "{}"
        << ""
        << "" << 0.0 << ""
        << "not a number";
    QTest::newRow("area beyond 10000 sq cm")
        << R"({"imgcreate": "03/07/2022", "wound": [{"surface_area": 1e300}]})"
        << "{}"
        << ""
        << "" << 0.0 << ""
        << "wound entry 1's \"surface_area\" is 1e+300 sq cm, beyond 10000 sq cm";
    // Each entry is within the bound by itself, so the sum needs its own check.
    QTest::newRow("areas adding up beyond 10000 sq cm")
        << R"({"imgcreate": "03/07/2022", "wound": [{"surface_area": 6000},)"
           R"( {"surface_area": 6000}]})"
        << "{}"
        << ""
        << "" << 0.0 << ""
        << "the wounds' total area is 12000 sq cm";
    QTest::newRow("wound not a list") << R"({"imgcreate": "03/07/2022", "wound": 3})"
                                      << "{}"
                                      << ""
                                      << "" << 0.0 << ""
                                      << "not a list";
}

void TestHealingTrajectory::visitOfResult() {
    QFETCH(QString, metadata);
    QFETCH(QString, patient);
    QFETCH(QString, captureDate);
    QFETCH(QString, id);
    QFETCH(double, area);
    QFETCH(QString, date);
    QFETCH(QString, why);
    const auto visit =
        trajectoryVisit(Json::parse(metadata.toStdString()), Json::parse(patient.toStdString()),
                        captureDate.toStdString());
    // A refused result has no value to look at, so the test must end here.
    if (!why.isEmpty()) {
        QVERIFY(!visit.ok());
        QVERIFY2(QString::fromStdString(visit.error).contains(why), visit.error.c_str());
        return;
    }
    QVERIFY2(visit.ok(), visit.error.c_str());
    QCOMPARE(QString::fromStdString(visit.value->patientId), id);
    // 5.12 + 1 need not equal 6.12 to the last bit.
    QVERIFY(std::abs(visit.value->area - area) < 1e-12);
    QCOMPARE(QString::fromStdString(visit.value->dateText), date);
    // The date text and the day number have to name the same day. The expected date is
    // dereferenced unchecked, so each row that succeeds must give a readable one.
    QCOMPARE(visit.value->day, *dayOfDateText(date.toStdString()));
}

void TestHealingTrajectory::dateText_data() {
    QTest::addColumn<QString>("text");
    // -1 stands for "no date" in this table.
    QTest::addColumn<int>("day");
    QTest::newRow("epoch") << "01/01/1970" << 0;
    QTest::newRow("one-digit month and day") << "3/7/2022" << 19058;
    QTest::newRow("two digits") << "03/07/2022" << 19058;
    QTest::newRow("leap day") << "02/29/2024" << 19782;
    // A day that the month does not have is refused, not rolled over to 03/01.
    QTest::newRow("no leap day in 2023") << "02/29/2023" << -1;
    QTest::newRow("month 13") << "13/01/2024" << -1;
    QTest::newRow("day 0") << "01/00/2024" << -1;
    // shownDate writes this form, but dayOfDateText does not read it, so shown text cannot be fed
    // back in.
    QTest::newRow("ISO form") << "2024-03-07" << -1;
    QTest::newRow("trailing text") << "03/07/2022 " << -1;
    QTest::newRow("two-digit year") << "03/07/22" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestHealingTrajectory::dateText() {
    QFETCH(QString, text);
    QFETCH(int, day);
    // The epoch row gives 0, a real day, so a caller must test whether there is a value and not
    // whether it is nonzero.
    QCOMPARE(dayOfDateText(text.toStdString()).value_or(-1), day);
}

// The main function made here needs no display. The .moc file included after it holds the code
// generated for Q_OBJECT; as the class is declared in a .cpp file, linking fails without that
// include.
QTEST_GUILESS_MAIN(TestHealingTrajectory)
#include "test_healing_trajectory.moc"
