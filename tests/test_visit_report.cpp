// The visit report as a PDF: rendered back by the poppler tools (text and pixels), every
// field, the scripts of patients' names, refused characters and direction codes, the
// photograph's aspect, the page count of a long wound table, the trend's figures and
// plot, the default path and the durable write.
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

// A POSIX zone rule, whose sign runs opposite to the usual one: CET-1 is one hour ahead of UTC.
// Summer time runs from the last Sunday of March to the last Sunday of October, ending at 03:00.
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The photograph's colour and the plot's: nothing else on the page comes near them.
const QColor kPhotoColour(230, 40, 200);
// Each channel lies more than 30 from the photograph's (230 to 20, 40 to 180, 200 to 60), so
// findColour cannot take one for the other.
const QColor kPlotColour(20, 180, 60);

// The box of the pixels near `colour`, and how many of its pixels have that colour.
struct Found {
    QRect box;
    // From 0 to 1: a solid, undistorted rectangle gives about 1, and 0 stays when the colour was
    // not found.
    double filled = 0.0;
};

// Scan lines are read as QRgb, so the page must be a 32-bit image. One stray pixel of the colour
// far away stretches the box and lowers `filled`, which is why the tests check `filled` before
// they rely on the box's proportions.
Found findColour(const QImage& page, const QColor& colour) {
    Found found;
    int count = 0;
    for (int y = 0; y < page.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            // The tolerance takes in small shifts of colour but not edges blended with the white
            // page: the photograph's green of 40, mixed half with white, becomes about 147 and
            // falls out.
            if (std::abs(qRed(line[x]) - colour.red()) < 30 &&
                std::abs(qGreen(line[x]) - colour.green()) < 30 &&
                std::abs(qBlue(line[x]) - colour.blue()) < 30) {
                // A default QRect is null, and uniting it with the first pixel gives just that
                // pixel, so the box needs no starting case.
                found.box |= QRect(x, y, 1, 1);
                ++count;
            }
        }
    }
    if (!found.box.isEmpty()) {
        // Both factors are made double before they are multiplied, and the check on the box keeps
        // an absent colour from dividing by zero.
        found.filled = double(count) / (double(found.box.width()) * found.box.height());
    }
    return found;
}

// The report of baseReport() with its Patient ID replaced.
VisitReport withPatientId(VisitReport report, const QString& id) {
    // The report came by value, so the caller's own is untouched. The field keeps its place in the
    // order, and a report without a "Patient ID" comes back unchanged.
    for (auto& [key, value] : report.patient) {
        if (key == QLatin1String("Patient ID")) {
            value = id;
        }
    }
    return report;
}

// The dark pixels on the right of the word `label` on page 1, in the band of its line: the
// ink of the value printed beside it in the patient table.
int inkBeside(const QString& pdf, const QString& label) {
    const int dpi = 100;
    const QImage page = pdf_tools::render(pdf, 1, dpi);
    for (const pdf_tools::Word& word : pdf_tools::words(pdf, 1)) {
        if (word.text != label) {
            continue;
        }
        // Word boxes are in PDF points, 72 to the inch, and the image in pixels: at 100 dpi a word
        // ending at 72 points ends at pixel 100.
        const double scale = dpi / 72.0;
        const int top = int(word.box.top() * scale);
        const int bottom = int(word.box.bottom() * scale);
        int ink = 0;
        for (int y = top; y <= bottom && y < page.height(); ++y) {
            // Starting 10 pixels past the label keeps the edge of its own last letter out of the
            // count. The scan then runs to the right edge of the page, so anything dark on that
            // line is counted.
            for (int x = int(word.box.right() * scale) + 10; x < page.width(); ++x) {
                ink += qGray(page.pixel(x, y)) < 100 ? 1 : 0;
            }
        }
        // The first word equal to the label decides; later ones on the page are not looked at.
        return ink;
    }
    // Tells a label that is not on the page from one with nothing printed beside it, which gives
    // 0.
    return -1;
}

// One flat colour, so that the place and proportions of the image on the rendered page can be
// measured from its colour alone.
QImage solid(int width, int height, const QColor& colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Length comes before width in the arguments. The tissue value may be a number or text and is
// stored as given; a null leaves the key out altogether, whereas 0 is kept as a value.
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

// The starting point of nearly all the tests, which change their own copy. Several expect its
// exact figures, such as the areas 5.12 and 0.75 with their total 5.87, so a change here must be
// followed through their expected texts.
VisitReport baseReport() {
    VisitReport report;
    // As the workspace sent them: empty fields, and one of blanks, are left out.
    report.patient = sentPatientFields(Json::parse(
        R"j({"Patient ID": "P-1042", "Visit Date": "2024-03-07", "Wound Type": "venous <ulcer> & co",)j"
        R"j( "Graft Name": "", "Graft Size(sq cm)": "  ", "Wound Depth(cm)": "0.4",)j"
        R"j( "Patient Height(cm)": "", "Patient Age": "71", "Patient Weight(kg)": "",)j"
        R"j( "Patient Gender": "female", "Patient Ethnicity": "Fran\u00e7aise"})j"));
    // The result object and the second argument are empty, so the date has to come from
    // "imgcreate". It is written month first: 03/07/2024 is expected back as 2024-03-07, with the
    // folder date as its source.
    const ResultDate date = resultDateOf(Json::object(), "", Json{{"imgcreate", "03/07/2024"}});
    report.dateText = QString::fromStdString(date.text);
    report.dateSource = QString::fromStdString(dateSourceDescription(date.source));
    report.photo = solid(300, 100, kPhotoColour);
    // A reply may give a value as text; it is shown as written, never as markup.
    report.wounds =
        Json::array({wound(1, 3.0, 2.5, 5.12, 10), wound(2, 1.25, 0.8, 0.75, "<b>5</b>")});
    // The ruler marks are 5 cm apart, so 298.0 / 5 = 59.6 px per cm of the display image, and the
    // resize factor below gives 59.6 x 1.5 = 89.4 px per cm of the photograph. everyField expects
    // both figures.
    report.rulerPixels = 298.0;
    report.resizeFactor = 1.5;
    report.account = QStringLiteral("nurse@clinic.test");
    report.program = reportProgram();
    // A fixed instant in UTC, so that the printed export time depends only on the TZ set by
    // initTestCase.
    report.exportedAt = QDateTime(QDate(2026, 12, 16), QTime(10, 30, 5), Qt::UTC);
    return report;
}

} // namespace

// Each test builds a report, writes it into the shared temporary folder and reads the file back
// with the poppler tools. Qt Test runs initTestCase first and then the slots in the order
// declared, calling a test once for each row of the _data slot of the same name. The files stay in
// the folder until the object is destroyed, so a file name used by two tests ties them to that
// order.
class TestVisitReport : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Gives the path of the written file, or an empty string after logging the error, so each
    // caller has to check for empty before reading the PDF. Rows of one test reuse a name and so
    // write over the file of the row before. Tests of a refusal call writeVisitReport themselves,
    // as they need its error text.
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
    void scriptsKeepEveryCharacter_data();
    void scriptsKeepEveryCharacter();
    void shapedScriptsAreDrawn_data();
    void shapedScriptsAreDrawn();
    void missingGlyphsAreRefused_data();
    void missingGlyphsAreRefused();
    void directionCodesAreShown_data();
    void directionCodesAreShown();
    void photoAspect_data();
    void photoAspect();
    void manyWoundsSpanPages();
    void skinLesionHasNoTissueColumn();
    void outlineMethods_data();
    void outlineMethods();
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
    // Makes the C library take up the TZ just set; changing the variable alone does not promise
    // that.
    tzset();
    // Checked here because a failure in initTestCase keeps the other tests from running: missing
    // tools give one clear message, not a failure in each test.
    QVERIFY2(pdf_tools::available(), "the poppler tools are missing: run scripts/install-deps");
}

void TestVisitReport::everyField() {
    const QString pdf = write(baseReport(), "fields.pdf");
    QVERIFY(!pdf.isEmpty());
    QCOMPARE(pdf_tools::pages(pdf), 1);
    const QString size = pdf_tools::info(pdf, QStringLiteral("Page size"));
    QVERIFY2(size.contains("(A4)"), qPrintable(size));
    const QString text = pdf_tools::text(pdf);
    // The last entries depend on values set elsewhere: the calibration on the ruler pixels and
    // resize factor of baseReport(), the export time on the zone of initTestCase, and "Page 1 of
    // 1" on the report still fitting one page.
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
    // Both sides are simplified, so the column gaps and line breaks of the extracted text do not
    // matter, only the words and their order.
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
    // The row patterns run on the text as extracted, since they need its line breaks: the row must
    // begin with the wound's number and end with its tissue value. A length of 3.0 keeps its
    // decimal.
    QVERIFY(text.contains(QRegularExpression(R"(\n\s*1\s+3\.0\s+2\.5\s+5\.12\s+10\s*\n)")));
    // The tags must come out as plain characters. Had the value been taken as markup, only a 5
    // would be left.
    QVERIFY(text.contains(QRegularExpression(R"(\n\s*2\s+1\.25\s+0\.8\s+0\.75\s+<b>5</b>\s*\n)")));
    // The total is summed over the wounds: 5.12 + 0.75 = 5.87.
    QVERIFY(text.contains(QRegularExpression(R"(Total\s+2 wounds\s+5\.87)")));
}

// Only scripts whose characters can be read back from the PDF's text belong here; others are
// judged by their ink in shapedScriptsAreDrawn.
void TestVisitReport::scriptsKeepEveryCharacter_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("Chinese") << QStringLiteral("王芳-17");
    QTest::newRow("Japanese kana") << QStringLiteral("さくら-3");
    QTest::newRow("Korean") << QStringLiteral("김민준 8");
    QTest::newRow("Arabic") << QStringLiteral("فاطمة الزهراء 12");
    QTest::newRow("Hebrew") << QStringLiteral("שרה לוי");
    QTest::newRow("Thai") << QStringLiteral("สมชาย");
    QTest::newRow("Greek and Cyrillic") << QStringLiteral("Ελένη Ольга");
    QTest::newRow("Latin with marks") << QStringLiteral("Nguyễn Łódź Øystein");
    QTest::newRow("symbols") << QStringLiteral("☺ ✓ ❤ ⚕");
}

void TestVisitReport::scriptsKeepEveryCharacter() {
    QFETCH(QString, id);
    const QString pdf = write(withPatientId(baseReport(), id), "script.pdf");
    QVERIFY(!pdf.isEmpty());
    // Every character is in the page's text: it was drawn with a glyph that maps back.
    const QString text = pdf_tools::text(pdf);
    // Compared by whole code points, not UTF-16 units. The order is not compared, because text
    // extraction may arrange right-to-left scripts differently from the way they were typed.
    for (const uint code : id.toUcs4()) {
        QVERIFY2(text.toUcs4().contains(code),
                 qPrintable(QStringLiteral("U+%1 is missing:\n").arg(code, 4, 16) + text));
    }
}

// The PDF writer maps back neither a script's shaped glyphs (a conjunct, a vowel sign
// that moves) nor glyphs beyond U+FFFF, so these are checked on the page itself.
void TestVisitReport::shapedScriptsAreDrawn_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("Devanagari") << QStringLiteral("प्रिया शर्मा");
    // Each of the two characters is a surrogate pair in the QString, so a writer that worked by
    // single QChar would break them.
    QTest::newRow("emoji beyond U+FFFF") << QStringLiteral("\U0001F912\U0001F691");
}

void TestVisitReport::shapedScriptsAreDrawn() {
    QFETCH(QString, id);
    const QString pdf = write(withPatientId(baseReport(), id), "shaped.pdf");
    QVERIFY(!pdf.isEmpty());
    // The label is "Patient ID", but the words of a page come one by one, so the search is for its
    // second word.
    const int ink = inkBeside(pdf, QStringLiteral("ID"));
    // The bound rejects a blank value and also the -1 of a label that was not found.
    QVERIFY2(ink > 40, qPrintable(QString::number(ink)));
}

// `place` is either one of the words name, account, wound and trajectory, which the test handles
// in branches of its own, or the name of a patient field. `refusal` needs to be only a part of the
// error, so some rows leave out its end.
void TestVisitReport::missingGlyphsAreRefused_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("private use in the ID")
        << "Patient ID" << QStringLiteral("P-\uE000-1")
        << QStringLiteral("cannot print U+E000 in Patient ID: no installed font has it");
    // Newer than the symbol fonts the project installs; quoted, as it has a form of its own.
    QTest::newRow("emoji that no installed font has")
        << "Patient ID" << QStringLiteral("P-9 \U0001F9A0")
        << QStringLiteral(
               "cannot print U+1F9A0 '\U0001F9A0' in Patient ID: no installed font has it");
    // The code is written in at least four hex digits and in more where needed: U+0007 and U+0378
    // are padded, U+F0041 has five.
    QTest::newRow("private use beyond U+FFFF")
        << "Wound Type" << QStringLiteral("ulcer \U000F0041")
        << QStringLiteral("cannot print U+F0041 in Wound Type: no installed font");
    QTest::newRow("unassigned code point")
        << "Patient Ethnicity" << QStringLiteral("a\u0378b")
        << QStringLiteral("cannot print U+0378 in Patient Ethnicity: no installed font");
    QTest::newRow("control character") << "Patient ID" << QStringLiteral("P\u0007")
                                       << QStringLiteral("cannot print U+0007 in Patient ID");
    QTest::newRow("in a field's name") << "name" << QStringLiteral("Note \uE123")
                                       << QStringLiteral("U+E123 in the name of a patient field");
    QTest::newRow("in the account") << "account" << QStringLiteral("nurse\uE001@clinic.test")
                                    << QStringLiteral("U+E001 in the signed-in account");
    // This row, like those for the account and the trajectory, shows that text outside the patient
    // table is checked as well.
    QTest::newRow("in a wound's text value")
        << "wound" << QStringLiteral("\uF8FF")
        << QStringLiteral("U+F8FF in wound 2's \"subcutaneous tissue\"");
    QTest::newRow("in the healing trajectory note")
        << "trajectory" << QStringLiteral("the results name different patients (P1, \uE00F)")
        << QStringLiteral("U+E00F in the healing trajectory");
}

void TestVisitReport::missingGlyphsAreRefused() {
    QFETCH(QString, place);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    VisitReport report = baseReport();
    // A new keyword in the data table needs a branch here; without one it falls through to the
    // last branch and becomes a patient field of that name.
    if (place == "name") {
        report.patient.emplace_back(text, QStringLiteral("seen"));
    } else if (place == "account") {
        report.account = text;
    } else if (place == "wound") {
        // Index 1 is the wound that the message calls wound 2, as wounds are numbered from 1.
        report.wounds[1]["subcutaneous tissue"] = text.toStdString();
    } else if (place == "trajectory") {
        // The note is part of the trend section, so the trend is switched on along with it.
        report.trend = true;
        report.noTrajectory = text;
    } else {
        // Added after the fields already there, so "Patient ID" then occurs twice; the printable
        // first value must not hide the second.
        report.patient.emplace_back(place, text);
    }
    const QString path = dir_.filePath("refused.pdf");
    const auto written = writeVisitReport(report, path);
    QVERIFY(!written.ok());
    QVERIFY2(QString::fromStdString(written.error).contains(refusal), written.error.c_str());
    // A refusal must leave no file, not even an empty one. noTrajectory later writes a
    // "refused.pdf" in the same folder, so it has to stay declared after this test.
    QVERIFY(!QFileInfo::exists(path));
}

// The embedding, override and isolate controls of Unicode. They are invisible and can reorder the
// text around them, so the report prints their code instead of obeying them.
void TestVisitReport::directionCodesAreShown_data() {
    QTest::addColumn<uint>("code");
    QTest::newRow("left-to-right embedding") << 0x202au;
    QTest::newRow("right-to-left embedding") << 0x202bu;
    QTest::newRow("pop directional formatting") << 0x202cu;
    QTest::newRow("left-to-right override") << 0x202du;
    QTest::newRow("right-to-left override") << 0x202eu;
    QTest::newRow("left-to-right isolate") << 0x2066u;
    QTest::newRow("right-to-left isolate") << 0x2067u;
    QTest::newRow("first strong isolate") << 0x2068u;
    QTest::newRow("pop directional isolate") << 0x2069u;
}

void TestVisitReport::directionCodesAreShown() {
    QFETCH(uint, code);
    // One QChar can hold the code because all the rows lie below U+10000. The letters after it
    // would show a change of order.
    const QString id = QStringLiteral("P-17") + QChar(code) + QStringLiteral("ab-42");
    VisitReport report = withPatientId(baseReport(), id);
    report.trend = true;
    // Puts the same ID in a second place on the page, which is why two occurrences are expected
    // below.
    report.noTrajectory = QStringLiteral("the results name different patients (%1, P-2)").arg(id);
    const QString pdf = write(report, "direction.pdf");
    QVERIFY(!pdf.isEmpty());
    // The code in the place of the character, and the text after it in its own order.
    const QString shown =
        QStringLiteral("P-17<U+%1>ab-42").arg(QString::number(code, 16).toUpper());
    const QString text = pdf_tools::text(pdf);
    // One from the patient table and one from the trajectory note: for 0x202e both must read
    // "P-17<U+202E>ab-42".
    QCOMPARE(text.count(shown), 2);
    QVERIFY(!text.contains(QChar(code)));
}

// The photograph may fill 180 mm by 117 mm, a ratio of about 1.54. A 300 x 100 image (3.0) is
// stopped by the width and printed 180 x 60 mm. A 100 x 400 image (0.25) and a 4000 x 3000 one
// (1.33) are stopped by the height and printed 117 mm tall.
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
    // A relative bound, as the images differ in size. The narrowest, the tall one, is about 115
    // pixels wide, so one pixel of rounding shifts its aspect by about 0.9 % and two still pass.
    QVERIFY2(std::abs(aspect - expected) / expected < 0.02,
             qPrintable(QStringLiteral("%1 x %2").arg(found.box.width()).arg(found.box.height())));
    // Within the margins of 15 mm on an A4 page, and as large as the page lets it be: the
    // full text width, or 45 % of the text height.
    const double pxPerMm = dpi / 25.4;
    // The 2 pixels allow for rounding at the edges: 15 mm at 100 dpi is about 59 pixels.
    QVERIFY(found.box.left() >= 15 * pxPerMm - 2);
    QVERIFY(found.box.right() <= page.width() - 15 * pxPerMm + 2);
    // An A4 page is 210 mm wide, less two margins of 15 mm. At 100 dpi this makes about 709
    // pixels, and the height limit on the next line about 461.
    const double textWidth = 180 * pxPerMm;
    const double maxHeight = 0.45 * 260 * pxPerMm;
    // An image at least as wide in proportion as the allowed area meets the width limit first; any
    // other meets the height limit. Only the side that sets the size is compared, as the aspect
    // has already fixed the other.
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
    // Enough rows for the table to run over at least two page breaks, so that a middle page is
    // tested as well as the first and last.
    const int count = 90;
    for (int i = 1; i <= count; ++i) {
        // As a reply writes them: 1.36, not the double nearest 1 + 0.36.
        report.wounds.push_back(wound(
            i, std::stod(QStringLiteral("1.%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()), 0.5,
            0.25 * i, i % 7));
        // Multiples of 0.25 are exact in binary, so the sum has no rounding error: 0.25 x (90 x 91
        // / 2) = 1023.75.
        total += 0.25 * i;
    }
    const QString pdf = write(report, "many.pdf");
    QVERIFY(!pdf.isEmpty());
    const int pages = pdf_tools::pages(pdf);
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));

    // Anchored to whole lines, so that the header, the total and the footer are not counted as
    // wounds. It relies on the values built above: a length of one digit and decimals, a width of
    // 0.5 and a tissue value of one digit, 0 included. The area may be printed with or without
    // decimals.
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
            // Compared as numbers, since the length of wound 10 may be printed as 1.1 or 1.10. The
            // number read from the row gives the expected values, so a row with cells of another
            // wound fails.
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
    // Comparing the whole list catches a row that is missing, printed twice or out of order.
    QCOMPARE(numbers, expected);
}

void TestVisitReport::skinLesionHasNoTissueColumn() {
    VisitReport report = baseReport();
    // The wounds keep their tissue values, so the flag alone must remove the column: the row of
    // wound 1 has to end right after its area, 5.12.
    report.subcutaneous = false;
    const QString pdf = write(report, "skin.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf);
    QVERIFY(!text.contains("Subcutaneous"));
    QVERIFY(text.contains(QRegularExpression(R"(\n\s*1\s+3\.0\s+2\.5\s+5\.12\s*\n)")));
}

// How each wound was outlined is printed beside its figures when the result records it
// for every wound; a record that does not match the wounds is left out.
void TestVisitReport::outlineMethods_data() {
    QTest::addColumn<QStringList>("methods");
    QTest::addColumn<QStringList>("printed");
    QTest::newRow("automatic and from clicks")
        << QStringList{"automatic", "clicks"}
        << QStringList{"automatic analysis", "proposed from clicks, accepted"};
    QTest::newRow("drawn by hand")
        << QStringList{"hand", "automatic"} << QStringList{"drawn by hand", "automatic analysis"};
    QTest::newRow("not recorded") << QStringList() << QStringList();
    // With one word for two wounds there is no telling which it belongs to, so nothing is printed,
    // not even for the first.
    QTest::newRow("one word for two wounds") << QStringList{"hand"} << QStringList();
}

void TestVisitReport::outlineMethods() {
    QFETCH(QStringList, methods);
    QFETCH(QStringList, printed);
    VisitReport report = baseReport();
    for (const QString& method : methods) {
        report.outlineMethods.push_back(method.toStdString());
    }
    const QString pdf = write(report, "outlines.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf).simplified();
    // The heading must be there exactly when outlines are expected, so an empty column is a
    // failure too.
    QCOMPARE(text.contains("Outline"), !printed.isEmpty());
    QVERIFY(!text.contains("drawn by hand") || printed.contains("drawn by hand"));
    for (int i = 0; i < printed.size(); ++i) {
        // Each wound's line ends with its outline.
        const QString area = i == 0 ? QStringLiteral("5.12 10") : QStringLiteral("0.75 <b>5</b>");
        QVERIFY2(text.contains(area + " " + printed[i]), qPrintable(text));
    }
}

void TestVisitReport::trendFigures() {
    VisitReport report = baseReport();
    report.trend = true;
    // The dates are read month first: 01/08/2024 is 8 January, day 7, and 02/05/2024 is 5
    // February, day 35. Each result is dereferenced unchecked, so these literals must remain valid
    // dates.
    std::vector<TrajectoryVisit> visits{{"P-1042", "01/01/2024", *dayOfDateText("01/01/2024"), 10},
                                        {"P-1042", "01/08/2024", *dayOfDateText("01/08/2024"), 9},
                                        {"P-1042", "02/05/2024", *dayOfDateText("02/05/2024"), 4}};
    report.trajectory = *healingTrajectory(visits).value;
    // A line supplied by the service, kept apart from the figures computed from the visits: the
    // report is expected to print it after "From the analysis service:".
    report.change =
        QStringList{"Area change from the first to the last visit: \u221260.0 %, smaller"};
    report.plot = solid(400, 200, kPlotColour);
    const QString pdf = write(report, "trend.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf).simplified();
    // The area falls from 10 to 4 in 35 days: -6 over 5 weeks is -1.20 per week, 12 % of the first
    // area. At day 28 the line from 9 (day 7) to 4 (day 35) gives 9 - 5 x 21/28 = 5.25, which is
    // 47.5 % below 10. The minus sign is U+2212, not a hyphen.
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
    // The plot's page depends on how much stands before it, so the pages are searched in turn and
    // the search ends at the first that shows its colour.
    for (int page = 1; page <= pdf_tools::pages(pdf) && !plotFound; ++page) {
        const Found found = findColour(pdf_tools::render(pdf, page, 100), kPlotColour);
        if (!found.box.isEmpty()) {
            plotFound = true;
            // Looked up on the plot's own page: a caption pushed to the next page by a page break
            // fails.
            QVERIFY(pdf_tools::text(pdf, page).contains("The trend plot of the analysis service"));
            QVERIFY(found.filled > 0.97);
            // The plot was made 400 x 200, an aspect of 2.0; 0.04 is 2 % of that, the same
            // allowance as for the photograph.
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
    // Two visits with different patients are refused, and the message of this real refusal is put
    // in the report, so the test covers its wording as well as its printing.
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
    // The resize factor stays set: without the ruler's pixels it gives no calibration, and the
    // report must say so.
    report.rulerPixels.reset();
    // With no fields at all a sentence has to take the place of the patient table.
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
    // Called directly because the error text is checked; write() would only log it.
    const auto failed = writeVisitReport(baseReport(), missing);
    QVERIFY(!failed.ok());
    QVERIFY2(QString::fromStdString(failed.error).contains("could not be written"),
             failed.error.c_str());
    QVERIFY(!QFileInfo::exists(missing));

    // An existing file is replaced whole by the new report.
    const QString existing = dir_.filePath("existing.pdf");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Content that is no PDF, so the "%PDF-" at the start below can only come from the new report.
    file.write("old");
    file.close();
    QVERIFY(writeVisitReport(baseReport(), existing).ok());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("%PDF-"));
    // Looks for a leftover temporary file named after the target with a leading dot. Such names
    // are listed only with QDir::Hidden; without that flag the count would be 0 whatever was left.
    QCOMPARE(QDir(dir_.path()).entryList({".existing.pdf*"}, QDir::Hidden | QDir::Files).size(), 0);
}

// A skin-lesion result is reported in its own words, from title to footer.
void TestVisitReport::skinLesionWords() {
    VisitReport report = baseReport();
    // The two flags are separate: this one changes the words of the report, the next removes the
    // tissue column.
    report.skinLesions = true;
    report.subcutaneous = false;
    const QString pdf = write(report, "lesions.pdf");
    QVERIFY(!pdf.isEmpty());
    const QString text = pdf_tools::text(pdf).simplified();
    // The pieces run across neighbouring parts of the simplified text: the section's heading into
    // the table's header, and the footer's name into its page number.
    for (const char* piece : {"Skin lesion visit report", "Skin lesions No. Length (cm)",
                              "Total 2 skin lesions 5.87", "skin lesion visit report Page 1"}) {
        QVERIFY2(text.contains(QLatin1String(piece)), qPrintable(piece + QLatin1Char('\n') + text));
    }
    // The patient fields keep their names ("Wound Type"); the report's own words change.
    for (const char* word : {"Wound visit report", "wound visit report", "Wounds", " wounds"}) {
        QVERIFY2(!text.contains(QLatin1String(word)), word);
    }
    // The title in the PDF's own properties is set apart from the one printed on the page, so it
    // is checked separately.
    QCOMPARE(pdf_tools::info(pdf, "Title"), QStringLiteral("Skin lesion visit report"));

    // An empty list is a valid result: the report is still written, with a sentence saying that
    // nothing was found.
    report.wounds = Json::array();
    const QString none = write(report, "nolesion.pdf");
    QVERIFY(pdf_tools::text(none).simplified().contains("No skin lesion was detected"));
}

// The Visit Date as typed may read as another form than the report's: the report gives it
// in the one form, with what was typed beside it.
void TestVisitReport::visitDateInTheOneForm_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // Dots mean day first and slashes month first, so 11.4.2024 and 4/11/2024 are both 11 April.
    QTest::newRow("dotted, day first") << "11.4.2024"
                                       << "Visit Date 2024-04-11 (typed as 11.4.2024)";
    QTest::newRow("slashes") << "4/11/2024"
                             << "Visit Date 2024-04-11 (typed as 4/11/2024)";
    // "Wound", from the next field's name, must follow the date at once, which proves that no
    // "(typed as ...)" note was added.
    QTest::newRow("already ISO") << "2024-04-11"
                                 << "Visit Date 2024-04-11 Wound";
    // Text that is no date is kept as typed and marked, not dropped.
    QTest::newRow("not a date") << "after lunch"
                                << "Visit Date after lunch (not read as a date)";
}

void TestVisitReport::visitDateInTheOneForm() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    VisitReport report = baseReport();
    // "Wound Type" is given because the row for an ISO date expects its name right after the date.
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
    // With the ruler's pixels and the resize factor gone, only this recorded figure is left to
    // print. It is rounded to one decimal, 59.64 to 59.6.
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
    // The same time of day as in winter, so the two central European rows differ only by summer
    // time: 11:30:05 against 12:30:05.
    const QDateTime summer(QDate(2026, 6, 16), QTime(10, 30, 5), Qt::UTC);
    QTest::newRow("central Europe, winter")
        << QByteArray(kCentralEurope) << winter << "2026-12-16 11:30:05 local time (UTC+01:00)";
    QTest::newRow("central Europe, summer")
        << QByteArray(kCentralEurope) << summer << "2026-06-16 12:30:05 local time (UTC+02:00)";
    // Five hours behind UTC in winter, so 10:30:05 becomes 05:30:05. The offset is printed with
    // the sign U+2212, not a hyphen.
    QTest::newRow("west of Greenwich") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << winter
                                       << "2026-12-16 05:30:05 local time (UTC\u221205:00)";
    // The minus in the zone rule means east of Greenwich: 10:30:05 + 5:30 = 16:00:05. An offset
    // cut to whole hours would fail here.
    QTest::newRow("half-hour offset")
        << QByteArray("IST-5:30") << winter << "2026-12-16 16:00:05 local time (UTC+05:30)";
    QTest::newRow("UTC") << QByteArray("UTC0") << winter
                         << "2026-12-16 10:30:05 local time (UTC+00:00)";
}

void TestVisitReport::exportTime() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, at);
    QFETCH(QString, shown);
    // Changes the zone of the whole process, so it has to be put back before any other test prints
    // a time.
    qputenv("TZ", zone);
    tzset();
    const QString text = exportTimeText(at);
    // Restored before the comparison: a failing QCOMPARE returns from the function at once and
    // would leave the row's zone set for the tests that follow.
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
    // Only one "_detect" is taken off the end, so the report of a result made from another result
    // keeps the first.
    QTest::newRow("result of a result") << "/d/x_detect_detect.jpg"
                                        << "/d/x_detect_report.pdf";
    QTest::newRow("not a result") << "/d/photo.png"
                                  << "/d/photo_report.pdf";
    // A dot in the folder's name starts no extension; cutting there would give a path outside the
    // folder.
    QTest::newRow("dot in the folder only") << "/d.v/photo"
                                            << "/d.v/photo_report.pdf";
    // Taking "_detect" away would leave no name at all, so here it stays.
    QTest::newRow("named _detect alone") << "/d/_detect.jpg"
                                         << "/d/_detect_report.pdf";
}

void TestVisitReport::defaultPath() {
    QFETCH(QString, result);
    QFETCH(QString, report);
    // The folders in the rows are not created by this test, so the expected paths follow from the
    // text of the result's path alone.
    QCOMPARE(QString::fromStdString(reportFilePath(result.toStdString())), report);
}

// Starts a GUI application, which the drawing of text with fonts needs; the guiless variant would
// not provide it.
QTEST_MAIN(TestVisitReport)
#include "test_visit_report.moc"
