// The visit report as a PDF: rendered back by the poppler tools (text and pixels), every
// field, the photograph's aspect, the page count of a long wound table, the trend's
// figures and plot, the default path and the durable write.
#include "report/ReportFields.h"
#include "report/ReportPath.h"
#include "report/VisitReportPdf.h"
#include "service/ResultDate.h"
#include "support/PdfTools.h"
#include "trend/HealingTrajectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using namespace vardeen;

namespace {

const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The photograph's colour and the plot's: nothing else on the page comes near them.
const QColor kPhotoColour(230, 40, 200);
const QColor kPlotColour(20, 180, 60);

// The box of the pixels near `colour`, and how many of its pixels have that colour.
struct Found {
    QRect box;
    double filled = 0.0;
};

Found findColour(const QImage& page, const QColor& colour) {
    Found found;
    int count = 0;
    for (int y = 0; y < page.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            if (std::abs(qRed(line[x]) - colour.red()) < 30 &&
                std::abs(qGreen(line[x]) - colour.green()) < 30 &&
                std::abs(qBlue(line[x]) - colour.blue()) < 30) {
                found.box |= QRect(x, y, 1, 1);
                ++count;
            }
        }
    }
    if (!found.box.isEmpty()) {
        found.filled = double(count) / (double(found.box.width()) * found.box.height());
    }
    return found;
}

QImage solid(int width, int height, const QColor& colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

Json wound(int number, double length, double width, double area, const Json& tissue) {
    Json entry = Json::object();
    entry["number"] = number;
    entry["width"] = width;
    entry["length"] = length;
    entry["surface_area"] = area;
    if (!tissue.is_null()) {
        entry["subcutaneous tissue"] = tissue;
    }
    entry["centroid"] = Json::array({10, 20});
    return entry;
}

VisitReport baseReport() {
    VisitReport report;
    // As the workspace sent them: empty fields, and one of blanks, are left out.
    report.patient = sentPatientFields(Json::parse(
        R"j({"Patient ID": "P-1042", "Visit Date": "2024-03-07", "Wound Type": "venous <ulcer> & co",)j"
        R"j( "Graft Name": "", "Graft Size(sq cm)": "  ", "Wound Depth(cm)": "0.4",)j"
        R"j( "Patient Height(cm)": "", "Patient Age": "71", "Patient Weight(kg)": "",)j"
        R"j( "Patient Gender": "female", "Patient Ethnicity": "Fran\u00e7aise"})j"));
    const ResultDate date = resultDateOf(Json::object(), "", Json{{"imgcreate", "03/07/2024"}});
    report.dateText = QString::fromStdString(date.text);
    report.dateSource = QString::fromStdString(dateSourceDescription(date.source));
    report.photo = solid(300, 100, kPhotoColour);
    // A reply may give a value as text; it is shown as written, never as markup.
    report.wounds =
        Json::array({wound(1, 3.0, 2.5, 5.12, 10), wound(2, 1.25, 0.8, 0.75, "<b>5</b>")});
    report.rulerPixels = 298.0;
    report.resizeFactor = 1.5;
    report.account = QStringLiteral("nurse@clinic.test");
    report.program = reportProgram();
    report.exportedAt = QDateTime(QDate(2026, 12, 16), QTime(10, 30, 5), Qt::UTC);
    return report;
}

} // namespace

class TestVisitReport : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString write(const VisitReport& report, const QString& name) {
        const QString path = dir_.filePath(name);
        const auto written = writeVisitReport(report, path);
        if (!written.ok()) {
            qWarning("%s", written.error.c_str());
            return {};
        }
        return path;
    }

private slots:
    void initTestCase();
    void everyField();
    void photoAspect_data();
    void photoAspect();
    void manyWoundsSpanPages();
    void skinLesionHasNoTissueColumn();
    void trendFigures();
    void noTrajectory();
    void calibrationNotRecorded();
    void failedWrite();
    void skinLesionWords();
    void visitDateInTheOneForm_data();
    void visitDateInTheOneForm();
    void calibrationFromTheResultFile();
    void exportTime_data();
    void exportTime();
    void defaultPath_data();
    void defaultPath();
};

void TestVisitReport::initTestCase() {
    QVERIFY(dir_.isValid());
    // A zone with an offset and summer time, written out so no zone database is needed.
    qputenv("TZ", kCentralEurope);
    tzset();
    QVERIFY2(pdf_tools::available(), "the poppler tools are missing: run scripts/install-deps");
}

void TestVisitReport::everyField() {
    const QString pdf = write(baseReport(), "fields.pdf");
    QVERIFY(!pdf.isEmpty());
    QCOMPARE(pdf_tools::pages(pdf), 1);
    const QString size = pdf_tools::info(pdf, QStringLiteral("Page size"));
    QVERIFY2(size.contains("(A4)"), qPrintable(size));
    const QString text = pdf_tools::text(pdf);
    const QStringList expected{
        "Wound visit report",
        "Patient ID",
        "P-1042",
        "Visit Date",
        "2024-03-07",
        "venous <ulcer> & co",
        "Wound Depth(cm)",
        "0.4",
        "Patient Age",
        "71",
        "Patient Gender",
        "female",
        "Patient Ethnicity",
        "Fran\u00e7aise",
        "Result date: 2024-03-07",
        "Date source: folder date (the date of the photograph's folder when it was opened)",
        "Ruler calibration: 59.6 px per cm of the display image (the photograph scaled to 1002",
        "5 cm apart lie 298.0 px apart) = 89.4 px per cm of the photograph",
        "Signed-in account: nurse@clinic.test",
        QStringLiteral("Program: Vardeen v%1").arg(VARDEEN_VERSION_TEXT),
        // Local time with its offset: the test runs in Central European time.
        "Exported: 2026-12-16 11:30:05 local time (UTC+01:00)",
        "Page 1 of 1",
    };
    for (const QString& piece : expected) {
        QVERIFY2(text.simplified().contains(piece.simplified()), qPrintable(piece + "\n" + text));
    }
    // Empty fields are left out, with their names.
    for (const char* left : {"Graft Name", "Graft Size", "Patient Height", "Patient Weight"}) {
        QVERIFY2(!text.contains(QLatin1String(left)), left);
    }
    // The wound table: a header, one row per wound with its tissue, the total.
    QVERIFY(text.contains(QRegularExpression(
        R"(No\.\s+Length \(cm\)\s+Width \(cm\)\s+Area \(sq cm\)\s+Subcutaneous tissue \(%\))")));
    QVERIFY(text.contains(QRegularExpression(R"(\n\s*1\s+3\.0\s+2\.5\s+5\.12\s+10\s*\n)")));
    QVERIFY(text.contains(QRegularExpression(R"(\n\s*2\s+1\.25\s+0\.8\s+0\.75\s+<b>5</b>\s*\n)")));
    QVERIFY(text.contains(QRegularExpression(R"(Total\s+2 wounds\s+5\.87)")));
}

void TestVisitReport::photoAspect_data() {
    QTest::addColumn<QSize>("photo");
    QTest::newRow("wide: bounded by the text width") << QSize(300, 100);
    QTest::newRow("tall: bounded by its share of the page height") << QSize(100, 400);
    QTest::newRow("large photograph, reduced for print") << QSize(4000, 3000);
}

void TestVisitReport::photoAspect() {
    QFETCH(QSize, photo);
    VisitReport report = baseReport();
    report.photo = solid(photo.width(), photo.height(), kPhotoColour);
    const QString pdf = write(report, "aspect.pdf");
    QVERIFY(!pdf.isEmpty());
    const int dpi = 100;
    const QImage page = pdf_tools::render(pdf, 1, dpi);
    QVERIFY(!page.isNull());
    const Found found = findColour(page, kPhotoColour);
    QVERIFY2(!found.box.isEmpty(), "the photograph is not on the first page");
    // A whole rectangle of the photo's colour, its aspect that of the photograph within
    // the pixel or two the rendering rounds away.
    QVERIFY2(found.filled > 0.97, qPrintable(QString::number(found.filled)));
    const double aspect = double(found.box.width()) / found.box.height();
    const double expected = double(photo.width()) / photo.height();
    QVERIFY2(std::abs(aspect - expected) / expected < 0.02,
             qPrintable(QStringLiteral("%1 x %2").arg(found.box.width()).arg(found.box.height())));
    // Within the margins of 15 mm on an A4 page, and as large as the page lets it be: the
    // full text width, or 45 % of the text height.
    const double pxPerMm = dpi / 25.4;
    QVERIFY(found.box.left() >= 15 * pxPerMm - 2);
    QVERIFY(found.box.right() <= page.width() - 15 * pxPerMm + 2);
    const double textWidth = 180 * pxPerMm;
    const double maxHeight = 0.45 * 260 * pxPerMm;
    const bool widthBound = expected >= textWidth / maxHeight;
    if (widthBound) {
        QVERIFY2(std::abs(found.box.width() - textWidth) < 3,
                 qPrintable(QString::number(found.box.width())));
    } else {
        QVERIFY2(std::abs(found.box.height() - maxHeight) < 3,
                 qPrintable(QString::number(found.box.height())));
    }
}

void TestVisitReport::manyWoundsSpanPages() {
    VisitReport report = baseReport();
    report.wounds = Json::array();
    double total = 0.0;
    const int count = 90;
    for (int i = 1; i <= count; ++i) {
        // As a reply writes them: 1.36, not the double nearest 1 + 0.36.
        report.wounds.push_back(wound(
            i, std::stod(QStringLiteral("1.%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()), 0.5,
            0.25 * i, i % 7));
        total += 0.25 * i;
    }
    const QString pdf = write(report, "many.pdf");
    QVERIFY(!pdf.isEmpty());
    const int pages = pdf_tools::pages(pdf);
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));

    const QRegularExpression rowPattern(
        R"(^\s*(\d+)\s+(\d\.\d+)\s+0\.5\s+(\d+\.\d+|\d+)\s+(\d)\s*$)",
        QRegularExpression::MultilineOption);
    QList<int> numbers;
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdf_tools::text(pdf, page);
        QVERIFY2(text.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages)),
                 qPrintable(text));
        // The account heads the first page; every page names the program in its footer.
        QCOMPARE(text.contains("Signed-in account: nurse@clinic.test"), page == 1);
        QVERIFY(text.contains(reportProgram() + QStringLiteral(" \u00b7 wound visit report")));
        int rowsHere = 0;
        for (auto it = rowPattern.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            const int number = match.captured(1).toInt();
            numbers << number;
            ++rowsHere;
            QCOMPARE(match.captured(2).toDouble(),
                     QStringLiteral("1.%1").arg(number, 2, 10, QLatin1Char('0')).toDouble());
            QCOMPARE(match.captured(3).toDouble(), 0.25 * number);
            QCOMPARE(match.captured(4).toInt(), number % 7);
        }
        // A page that carries rows repeats the table's header above them.
        if (rowsHere > 0) {
            QVERIFY2(text.contains("Length (cm)"), qPrintable(QString::number(page)));
        }
        if (page == pages) {
            QVERIFY(text.contains(QRegularExpression(
                QStringLiteral(R"(Total\s+%1 wounds\s+%2)").arg(count).arg(total, 0, 'f', 2))));
        }
    }
    // Every wound once, in order, none lost at a page break.
    QList<int> expected;
    for (int i = 1; i <= count; ++i) {
        expected << i;
    }
    QCOMPARE(numbers, expected);
}

void TestVisitReport::skinLesionHasNoTissueColumn() {
    VisitReport report = baseReport();
    report.subcutaneous = false;
    const QString pdf = write(report, "skin.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf);
    QVERIFY(!text.contains("Subcutaneous"));
    QVERIFY(text.contains(QRegularExpression(R"(\n\s*1\s+3\.0\s+2\.5\s+5\.12\s*\n)")));
}

void TestVisitReport::trendFigures() {
    VisitReport report = baseReport();
    report.trend = true;
    std::vector<TrajectoryVisit> visits{{"P-1042", "01/01/2024", *dayOfDateText("01/01/2024"), 10},
                                        {"P-1042", "01/08/2024", *dayOfDateText("01/08/2024"), 9},
                                        {"P-1042", "02/05/2024", *dayOfDateText("02/05/2024"), 4}};
    report.trajectory = *healingTrajectory(visits).value;
    report.change =
        QStringList{"Area change from the first to the last visit: \u221260.0 %, smaller"};
    report.plot = solid(400, 200, kPlotColour);
    const QString pdf = write(report, "trend.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf).simplified();
    for (const QString& piece :
         {QStringLiteral("Healing trajectory"),
          QStringLiteral("Date Day Area (sq cm) Change since the first visit"),
          QStringLiteral("2024-01-01 0 10.00 first visit"),
          QStringLiteral("2024-01-08 7 9.00 \u221210.0 %, smaller"),
          QStringLiteral("2024-02-05 35 4.00 \u221260.0 %, smaller"),
          QStringLiteral("Change per week: \u22121.20 sq cm (\u221212.0 % of the first area) "
                         "per week, smaller"),
          QStringLiteral("Area change at 4 weeks: \u221247.5 %, smaller (interpolated between "
                         "day 7 and day 35)"),
          QStringLiteral("From the analysis service: Area change from the first to the last "
                         "visit: \u221260.0 %, smaller")}) {
        QVERIFY2(text.contains(piece), qPrintable(piece + "\n" + text));
    }
    // The plot is on one of the pages, its aspect kept, its caption beneath it.
    bool plotFound = false;
    for (int page = 1; page <= pdf_tools::pages(pdf) && !plotFound; ++page) {
        const Found found = findColour(pdf_tools::render(pdf, page, 100), kPlotColour);
        if (!found.box.isEmpty()) {
            plotFound = true;
            QVERIFY(pdf_tools::text(pdf, page).contains("The trend plot of the analysis service"));
            QVERIFY(found.filled > 0.97);
            QVERIFY2(std::abs(double(found.box.width()) / found.box.height() - 2.0) < 0.04,
                     qPrintable(
                         QStringLiteral("%1 x %2").arg(found.box.width()).arg(found.box.height())));
        }
    }
    QVERIFY(plotFound);
}

void TestVisitReport::noTrajectory() {
    VisitReport report = baseReport();
    report.trend = true;
    std::vector<TrajectoryVisit> visits{{"P1", "01/01/2024", *dayOfDateText("01/01/2024"), 10},
                                        {"P2", "01/08/2024", *dayOfDateText("01/08/2024"), 9}};
    const auto refused = healingTrajectory(visits);
    QVERIFY(!refused.ok());
    report.noTrajectory = QString::fromStdString(refused.error);
    const QString pdf = write(report, "refused.pdf");
    QVERIFY(!pdf.isEmpty());
    QVERIFY(pdf_tools::text(pdf).simplified().contains(
        "No healing trajectory: the results name different patients (P1, P2); a healing "
        "trajectory follows one patient."));
}

void TestVisitReport::calibrationNotRecorded() {
    VisitReport report = baseReport();
    report.rulerPixels.reset();
    report.patient.clear();
    const QString pdf = write(report, "nocalibration.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf).simplified();
    QVERIFY(text.contains("Ruler calibration: not recorded (the result file was saved before "
                          "results recorded their calibration)"));
    QVERIFY(text.contains("No patient fields were sent with this analysis."));
}

void TestVisitReport::failedWrite() {
    // A folder that does not exist: the failure says so and nothing is left behind.
    const QString missing = dir_.filePath("no such folder/report.pdf");
    const auto failed = writeVisitReport(baseReport(), missing);
    QVERIFY(!failed.ok());
    QVERIFY2(QString::fromStdString(failed.error).contains("could not be written"),
             failed.error.c_str());
    QVERIFY(!QFileInfo::exists(missing));

    // An existing file is replaced whole by the new report.
    const QString existing = dir_.filePath("existing.pdf");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    QVERIFY(writeVisitReport(baseReport(), existing).ok());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("%PDF-"));
    QCOMPARE(QDir(dir_.path()).entryList({".existing.pdf*"}, QDir::Hidden | QDir::Files).size(), 0);
}

// A skin-lesion result is reported in its own words, from title to footer.
void TestVisitReport::skinLesionWords() {
    VisitReport report = baseReport();
    report.skinLesions = true;
    report.subcutaneous = false;
    const QString pdf = write(report, "lesions.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf).simplified();
    for (const char* piece : {"Skin lesion visit report", "Skin lesions No. Length (cm)",
                              "Total 2 skin lesions 5.87", "skin lesion visit report Page 1"}) {
        QVERIFY2(text.contains(QLatin1String(piece)), qPrintable(piece + QLatin1Char('\n') + text));
    }
    // The patient fields keep their names ("Wound Type"); the report's own words change.
    for (const char* word : {"Wound visit report", "wound visit report", "Wounds", " wounds"}) {
        QVERIFY2(!text.contains(QLatin1String(word)), word);
    }
    QCOMPARE(pdf_tools::info(pdf, "Title"), QStringLiteral("Skin lesion visit report"));

    report.wounds = Json::array();
    const QString none = write(report, "nolesion.pdf");
    QVERIFY(pdf_tools::text(none).simplified().contains("No skin lesion was detected"));
}

// The Visit Date as typed may read as another form than the report's: the report gives it
// in the one form, with what was typed beside it.
void TestVisitReport::visitDateInTheOneForm_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("dotted, day first") << "11.4.2024"
                                       << "Visit Date 2024-04-11 (typed as 11.4.2024)";
    QTest::newRow("slashes") << "4/11/2024"
                             << "Visit Date 2024-04-11 (typed as 4/11/2024)";
    QTest::newRow("already ISO") << "2024-04-11"
                                 << "Visit Date 2024-04-11 Wound";
    QTest::newRow("not a date") << "after lunch"
                                << "Visit Date after lunch (not read as a date)";
}

void TestVisitReport::visitDateInTheOneForm() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    VisitReport report = baseReport();
    report.patient = sentPatientFields(
        Json{{"Patient ID", "P-1"}, {"Visit Date", typed.toStdString()}, {"Wound Type", "x"}});
    const QString pdf = write(report, "visitdate.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf).simplified();
    QVERIFY2(text.contains(shown), qPrintable(text));
}

void TestVisitReport::calibrationFromTheResultFile() {
    VisitReport report = baseReport();
    report.rulerPixels.reset();
    report.resizeFactor.reset();
    report.pixelsPerCm = 59.64;
    const QString pdf = write(report, "recorded.pdf");
    QVERIFY(!pdf.isEmpty());
    QVERIFY(pdf_tools::text(pdf).simplified().contains(
        "Ruler calibration: 59.6 px per cm, as recorded in the result file"));
}

void TestVisitReport::exportTime_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("shown");
    const QDateTime winter(QDate(2026, 12, 16), QTime(10, 30, 5), Qt::UTC);
    const QDateTime summer(QDate(2026, 6, 16), QTime(10, 30, 5), Qt::UTC);
    QTest::newRow("central Europe, winter")
        << QByteArray(kCentralEurope) << winter << "2026-12-16 11:30:05 local time (UTC+01:00)";
    QTest::newRow("central Europe, summer")
        << QByteArray(kCentralEurope) << summer << "2026-06-16 12:30:05 local time (UTC+02:00)";
    QTest::newRow("west of Greenwich") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << winter
                                       << "2026-12-16 05:30:05 local time (UTC\u221205:00)";
    QTest::newRow("half-hour offset")
        << QByteArray("IST-5:30") << winter << "2026-12-16 16:00:05 local time (UTC+05:30)";
    QTest::newRow("UTC") << QByteArray("UTC0") << winter
                         << "2026-12-16 10:30:05 local time (UTC+00:00)";
}

void TestVisitReport::exportTime() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, at);
    QFETCH(QString, shown);
    qputenv("TZ", zone);
    tzset();
    const QString text = exportTimeText(at);
    qputenv("TZ", kCentralEurope);
    tzset();
    QCOMPARE(text, shown);
}

void TestVisitReport::defaultPath_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("report");
    QTest::newRow("result image") << "/data/visit1/photo_detect.jpg"
                                  << "/data/visit1/photo_report.pdf";
    QTest::newRow("dots in the name") << "/d/left.arm_detect.jpg"
                                      << "/d/left.arm_report.pdf";
    QTest::newRow("result of a result") << "/d/x_detect_detect.jpg"
                                        << "/d/x_detect_report.pdf";
    QTest::newRow("not a result") << "/d/photo.png"
                                  << "/d/photo_report.pdf";
    QTest::newRow("dot in the folder only") << "/d.v/photo"
                                            << "/d.v/photo_report.pdf";
    QTest::newRow("named _detect alone") << "/d/_detect.jpg"
                                         << "/d/_detect_report.pdf";
}

void TestVisitReport::defaultPath() {
    QFETCH(QString, result);
    QFETCH(QString, report);
    QCOMPARE(QString::fromStdString(reportFilePath(result.toStdString())), report);
}

QTEST_MAIN(TestVisitReport)
#include "test_visit_report.moc"
