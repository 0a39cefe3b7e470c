/*
 * Turns JSON texts into values, passes them to the two line builders and compares the resulting
 * lines, or the error text, with what each row expects. A method ending in _data fills the table,
 * and the method with the same name minus that ending runs once per row and fetches the columns by
 * name, so names and types must agree on both sides. Rows hold plain text instead of Json values,
 * so that a number's spelling, such as 2.50 or 1e2, goes through the parser as well. An empty
 * reason or an empty expected list switches a row to the opposite outcome.
 */
#include "workspace/ReportLines.h"

#include <QStringList>
#include <QtTest>

using vardeen::Json;

namespace {

// Text that does not parse becomes a default Json instead of stopping the test, so a typing slip
// in a row shows up only as an unexpected result from the line builder.
Json json(const char* text) {
    auto parsed = vardeen::parseJson(text);
    return parsed.ok() ? *parsed.value : Json();
}

QStringList toList(const std::vector<std::string>& lines) {
    QStringList list;
    for (const auto& line : lines) {
        list << QString::fromStdString(line);
    }
    return list;
}

// The dashes are compared exactly. In an analysis report this line follows the orientation and
// each entry, so n entries give 2 + 2n lines: two for an empty list, eight for three entries.
const QString kSep = "----------------------------";

} // namespace

class TestReportLines : public QObject {
    Q_OBJECT

private slots:
    void analysisReport_data();
    void analysisReport();
    void malformedReply_data();
    void malformedReply();
    void clusterReport_data();
    void clusterReport();
};

void TestReportLines::analysisReport_data() {
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<QString>("wounds");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("expected");

    // The centroid appears in none of the expected lines: members the report does not use are
    // passed over.
    const QString entry = R"({"number": 1, "width": 2.5, "length": 3.0, "surface_area": 5.12,)"
                          R"( "subcutaneous tissue": 10, "centroid": [1, 2]})";
    QTest::newRow("wound") << "12.34"
                           << "[" + entry + "]"
                           << "wound"
                           << QStringList{" orientation(degrees) = 12.3", kSep,
                                          "1. width(cm) = 2.5, length(cm) = 3.0, surface "
                                          "area(sq cm) = 5.12, subcutaneous tissue(%) = 10",
                                          kSep};
    // Same entry, other category: the tissue part depends on the category, even when the member is
    // present.
    QTest::newRow("skin leaves out the tissue")
        << "12.34"
        << "[" + entry + "]"
        << "skin"
        << QStringList{" orientation(degrees) = 12.3", kSep,
                       "1. width(cm) = 2.5, length(cm) = 3.0, surface area(sq cm) = 5.12", kSep};
    // Floating-point values take their shortest form: 1e2 gives 100.0, 0.00001 gives 1e-05 and
    // 1e16 gives 1e+16, while the integer 90 gets no decimal point.
    QTest::newRow("skin needs no tissue")
        << "90"
        << R"([{"number": 4, "width": 1e2, "length": 0.00001, "surface_area": 1e16}])"
        << "skin"
        << QStringList{" orientation(degrees) = 90", kSep,
                       "4. width(cm) = 100.0, length(cm) = 1e-05, surface area(sq cm) = 1e+16",
                       kSep};
    // Rounding -0.04 to one decimal keeps the sign, hence -0.0. Number and width may also be
    // strings, which are shown without their quotes.
    QTest::newRow("three entries")
        << "-0.04"
        << R"([{"number": 1, "width": 1, "length": 2, "surface_area": 3, "subcutaneous tissue": 4},)"
           R"( {"number": 2, "width": 2.50, "length": 1, "surface_area": 1, "subcutaneous tissue": 0},)"
           R"( {"number": "3a", "width": "n/a", "length": 1, "surface_area": 1,)"
           R"( "subcutaneous tissue": 0.5}])"
        << "wound"
        << QStringList{" orientation(degrees) = -0.0",
                       kSep,
                       "1. width(cm) = 1, length(cm) = 2, surface area(sq cm) = 3, subcutaneous "
                       "tissue(%) = 4",
                       kSep,
                       "2. width(cm) = 2.5, length(cm) = 1, surface area(sq cm) = 1, "
                       "subcutaneous tissue(%) = 0",
                       kSep,
                       "3a. width(cm) = n/a, length(cm) = 1, surface area(sq cm) = 1, "
                       "subcutaneous tissue(%) = 0.5",
                       kSep};
    // The double nearest to 45.05 lies just below it, so this is no tie and rounds down to 45.0.
    QTest::newRow("no entries") << "45.05"
                                << "[]"
                                << "wound" << QStringList{" orientation(degrees) = 45.0", kSep};
    // 2.25 is exact in binary and a true tie; the even digit wins, giving 2.2 where rounding half
    // away from zero would give 2.3.
    QTest::newRow("half to even") << "2.25"
                                  << "[]"
                                  << "wound" << QStringList{" orientation(degrees) = 2.2", kSep};
    QTest::newRow("negative half") << "-33.75"
                                   << "[]"
                                   << "skin" << QStringList{" orientation(degrees) = -33.8", kSep};
}

void TestReportLines::analysisReport() {
    QFETCH(QString, orientation);
    QFETCH(QString, wounds);
    QFETCH(QString, category);
    QFETCH(QStringList, expected);
    // The temporary byte arrays live until the end of this whole statement, so the pointers stay
    // valid while json() parses them.
    const auto lines =
        vardeen::analysisReportLines(json(orientation.toUtf8().constData()),
                                     json(wounds.toUtf8().constData()), category.toStdString());
    QVERIFY2(lines.ok(), lines.error.c_str());
    QCOMPARE(toList(*lines.value), expected);
}

// The reason is a fragment that the error must contain; an empty one means that the call has to
// succeed.
void TestReportLines::malformedReply_data() {
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<QString>("wounds");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("reason");

    const char* good = R"({"number": 1, "width": 1, "length": 1, "surface_area": 1, )"
                       R"("subcutaneous tissue": 1})";
    QTest::newRow("orientation null") << "null"
                                      << "[]"
                                      << "wound"
                                      << "orientation";
    // A quoted number is refused as an orientation, although an entry's width may be text.
    QTest::newRow("orientation text") << "\"12\""
                                      << "[]"
                                      << "wound"
                                      << "orientation";
    QTest::newRow("wound list an object") << "1"
                                          << "{}"
                                          << "wound"
                                          << "wound list";
    // Entries are counted from 1 in the error, so the 5 behind one good entry is entry 2.
    QTest::newRow("entry not an object") << "1" << QString("[%1, 5]").arg(good) << "wound"
                                         << "wound entry 2";
    // Each key gives two rows: one with the member missing behind a good entry, so entry 2 is
    // blamed, and one with the member of the wrong type in a single entry, so entry 1 is.
    for (const char* key : {"number", "width", "length", "surface_area", "subcutaneous tissue"}) {
        Json entry = json(good);
        entry.erase(key);
        const QString list = QString("[%1, %2]").arg(good, QString::fromStdString(entry.dump()));
        QTest::addRow("missing %s", key) << "1" << list << "wound"
                                         << "wound entry 2";
        // Puts the erased member back as an array, which leaves an entry that is complete but has
        // one unusable value.
        entry[key] = Json::array({1});
        const QString wrong = QString("[%1]").arg(QString::fromStdString(entry.dump()));
        QTest::addRow("%s an array", key)
            << "1" << wrong << "skin"
            << (QString(key) == "subcutaneous tissue" ? QString() : QString("wound entry 1"));
    }
    // Text and numbers are accepted as measurements, null and true are not, and the error names
    // the member.
    QTest::newRow("width null")
        << "1"
        << R"([{"number": 1, "width": null, "length": 1, "surface_area": 1}])"
        << "skin"
        << "width";
    QTest::newRow("length true")
        << "1"
        << R"([{"number": 1, "width": 1, "length": true, "surface_area": 1}])"
        << "skin"
        << "length";
}

void TestReportLines::malformedReply() {
    QFETCH(QString, orientation);
    QFETCH(QString, wounds);
    QFETCH(QString, category);
    QFETCH(QString, reason);
    const auto lines =
        vardeen::analysisReportLines(json(orientation.toUtf8().constData()),
                                     json(wounds.toUtf8().constData()), category.toStdString());
    // Every string contains the empty string, so an empty reason could not be told apart by the
    // contains() check below and needs its own branch.
    if (reason.isEmpty()) {
        // A member the category's wording does not read may hold anything.
        QVERIFY2(lines.ok(), lines.error.c_str());
        return;
    }
    QVERIFY(!lines.ok());
    QVERIFY2(QString::fromStdString(lines.error).contains(reason), lines.error.c_str());
}

void TestReportLines::clusterReport_data() {
    QTest::addColumn<QString>("angle");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("slider angle") << "45"
                                  << "0"
                                  << QStringList{" orientation(degrees) = 45", kSep,
                                                 "{ surface area(sq cm) = 0 }"};
    QTest::newRow("negative zero")
        << "-0.0"
        << "5" << QStringList{" orientation(degrees) = -0.0", kSep, "{ surface area(sq cm) = 5 }"};
    // The angle is rounded to one decimal, but the total keeps all its digits.
    QTest::newRow("fraction total") << "12.34"
                                    << "3.3000000000000003"
                                    << QStringList{" orientation(degrees) = 12.3", kSep,
                                                   "{ surface area(sq cm) = 3.3000000000000003 }"};
    // A whole total read as a double keeps its .0, whereas the integer 5 in an earlier row prints
    // as 5.
    QTest::newRow("whole double total")
        << "1.96"
        << "5.0"
        << QStringList{" orientation(degrees) = 2.0", kSep, "{ surface area(sq cm) = 5.0 }"};
    QTest::newRow("no calibration") << "null"
                                    << "0" << QStringList();
}

void TestReportLines::clusterReport() {
    QFETCH(QString, angle);
    QFETCH(QString, total);
    QFETCH(QStringList, expected);
    const auto lines = vardeen::clusterReportLines(json(angle.toUtf8().constData()),
                                                   json(total.toUtf8().constData()));
    // A report that succeeds has three lines in the rows above, which leaves the empty list free
    // to mean failure.
    if (expected.isEmpty()) {
        QVERIFY(!lines.ok());
        QVERIFY(!lines.error.empty());
        return;
    }
    QVERIFY2(lines.ok(), lines.error.c_str());
    QCOMPARE(toList(*lines.value), expected);
}

QTEST_GUILESS_MAIN(TestReportLines)
#include "test_report_lines.moc"
