/*
 * Runs the program at VARDEEN_RESULTS_PATH as a child process and compares its exit code, standard
 * output and standard error with expected texts. The set-up slot first saves three result images
 * and one plain text file in a temporary directory; later tests pass those paths to the program or
 * save further images beside them. Stored records go in through writeResultFile and come back only
 * as printed text, so a test covers both the writing and the reading side. The fixture texts and
 * the expected outputs are tied together: a change to one of the records needs the same change in
 * the JSON and CSV expectations.
 */
#include "service/ResultFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using vardeen::Json;

namespace {

// What one run of the tool left behind. A default-constructed value stands for a run that did not
// end normally.
struct Run {
    // The tests expect 0, 1 or 2, so -1 fails their exit code comparison when the tool did not
    // start, crashed or ran too long.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool, waits for its end and collects both output streams. The arguments go over as a
// list without a shell, so a path with a space or comma arrives as one argument.
Run runTool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(VARDEEN_RESULTS_PATH), arguments);
    // A failed start and a run beyond 30 seconds both make waitForFinished return false, while a
    // crash shows in exitStatus. If the process is still running, the QProcess destructor kills it
    // on return.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    // The bytes are decoded as UTF-8 because the CSV output holds a non-ASCII letter. Line ends
    // are not converted, which lets the tests tell "\r\n" from "\n".
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The numbers are spelled so that reading and printing changes some of them: 12.50 comes out as
// 12.5, 1e2 as 100.0 and 0.00001 as 1e-05, while 3.0 keeps its decimal and 1 stays an integer.
const char* const kFirst = R"({"orientation": 12.50, "imgcreate": "03/07/2022", "wound": [)"
                           R"({"number": 1, "width": 2.5, "length": 3.0, "surface_area": 5.12,)"
                           R"( "subcutaneous tissue": 10, "centroid": [600, 300]},)"
                           R"( {"number": 2, "width": 1e2, "length": 1, "surface_area": 0.00001,)"
                           R"( "subcutaneous tissue": 0, "centroid": [10.5, 20]}]})";
// A quote, a comma and a non-ASCII letter, which the CSV table must quote.
const char* const kSecond = "{\"orientation\": 90, \"imgcreate\": \"say \\\"hi\\\", caf\u00e9\","
                            R"( "wound": [{"number": 1, "width": 1, "length": 2,)"
                            R"( "surface_area": 3}]})";
// Already spelled the way the tool prints it, so a test can compare the output with this text
// directly. It has no wounds, which still gives one line in JSON and one row in CSV.
const char* const kEmpty = R"({"orientation": -0.04, "imgcreate": "01/02/2023", "wound": []})";
// The printed form of kFirst and then kEmpty, one line each. Tests split it at the line end and
// take index 0 for the first file and index 1 for the empty one.
const char* const kShown =
    R"({"orientation": 12.5, "imgcreate": "03/07/2022", "wound": [{"number": 1,)"
    R"( "width": 2.5, "length": 3.0, "surface_area": 5.12, "subcutaneous)"
    R"( tissue": 10, "centroid": [600, 300]}, {"number": 2, "width": 100.0,)"
    R"( "length": 1, "surface_area": 1e-05, "subcutaneous tissue": 0,)"
    R"( "centroid": [10.5, 20]}]})"
    "\n"
    R"({"orientation": -0.04, "imgcreate": "01/02/2023", "wound": []})"
    "\n";

// The record sent with the first file's analysis; empty fields are not stored.
const char* const kPatient = R"({"Patient ID": "P-17, ward 'B'", "Visit Date": "03/07/2022",)"
                             R"( "Wound Type": "venous ulcer", "Graft Name": "",)"
                             R"( "Patient Ethnicity": "Fran\u00e7aise"})";
const char* const kPatientShown = R"({"Patient ID": "P-17, ward 'B'", "Visit Date":)"
                                  R"( "03/07/2022", "Wound Type": "venous ulcer",)"
                                  R"( "Patient Ethnicity": "Fran\u00e7aise"})";

// Texts a spreadsheet would take for formulas, and control characters that a terminal
// would act on, in the stored result and the patient fields; the numbers, negative ones
// among them, are numbers.
const char* const kHostile =
    R"({"orientation": -12.5, "imgcreate": "\u001b[31mred\u0085", "wound": [)"
    R"({"number": 1, "width": "-2+3", "length": 1.5, "surface_area": "+5",)"
    R"( "subcutaneous tissue": "\tx", "centroid": [-3, -4.25]}]})";
// Written with ordinary escapes because the value contains a closing parenthesis followed by a
// quote, which would end a raw literal with these delimiters.
const char* const kHostilePatient = "{\"Patient ID\": \"=HYPERLINK(\\\"http://x.example\\\")\", "
                                    "\"Visit Date\": \"@SUM(A1)\"}";

} // namespace

// Qt Test calls initTestCase first and then the other slots in the order declared here, running
// each _data slot before the test it feeds.
class TestResultsTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void show();
    void showWithPatient();
    void showWithCalibration_data();
    void showWithCalibration();
    void showOutlineMethods();
    void csv();
    void csvAreaReduction();
    void csvNeutralisesFormulasAndControls();
    void storedObjectOfManyMembersIsRefused();
    void unreadableFiles_data();
    void unreadableFiles();
    void figuresBeyondSenseAreRefused_data();
    void figuresBeyondSenseAreRefused();
    void usage_data();
    void usage();

private:
    // Removed with its contents when the test object is destroyed, so the saved images need no
    // clean-up of their own.
    QTemporaryDir dir_;
    // Two wounds, a patient record and a calibration; the tests with an unusable file use it as
    // the readable one.
    QString first_;
    // The comma in its name makes the CSV output quote the path as well as the text in the record.
    QString second_;
    // No wounds, no patient record and no calibration, so show prints {} for each extra that is
    // asked for.
    QString empty_;
    // Exists and can be opened but is no image, which leads to a different message from that for a
    // path that does not exist.
    QString plain_;
};

// A failed check here makes Qt Test skip the test functions, since they depend on these files.
void TestResultsTool::initTestCase() {
    QVERIFY(dir_.isValid());
    const cv::Mat image(20, 30, CV_8UC3, cv::Scalar(40, 80, 120));
    first_ = dir_.filePath("arm_detect.jpg");
    second_ = dir_.filePath("leg, left_detect.jpg");
    empty_ = dir_.filePath("none_detect.jpg");
    plain_ = dir_.filePath("notes.txt");
    // Leaving out the last two arguments saves an image with neither patient fields nor a
    // calibration.
    const auto save = [&image](const QString& path, const char* text, const Json& patient = Json(),
                               std::optional<double> pixelsPerCm = std::nullopt) {
        return vardeen::writeResultFile(path.toStdString(), image, *vardeen::parseJson(text).value,
                                        patient, std::string(), pixelsPerCm)
            .ok();
    };
    // The calibration of 94.8 is what showWithCalibration expects back as pixels_per_cm, and only
    // this file has one.
    QVERIFY(save(first_, kFirst, *vardeen::parseJson(kPatient).value, 94.8));
    QVERIFY(save(second_, kSecond));
    QVERIFY(save(empty_, kEmpty));
    QFile notes(plain_);
    // write returns the number of bytes or -1 on failure, hence the comparison with 0. The file is
    // flushed and closed when notes goes out of scope, before the tool is started on it.
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("not an image") > 0);
}

void TestResultsTool::show() {
    const Run run = runTool({"show", first_, empty_});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QString(kShown));
}

void TestResultsTool::showWithPatient() {
    const Run run = runTool({"show", "--patient", first_, empty_});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    const QStringList lines = run.out.split('\n');
    QCOMPARE(lines.size(), 5); // four lines and the empty text after the last line end
    // Reuses the plain output, so asking for patient fields must add lines without altering the
    // result lines.
    const QStringList shown = QString(kShown).split('\n');
    QCOMPARE(lines[0], shown[0]);
    QCOMPARE(lines[1], QString(kPatientShown));
    QCOMPARE(lines[2], shown[1]);
    QCOMPARE(lines[3], QString("{}"));
}

// A result saved with how each wound was outlined shows it after its wounds.
void TestResultsTool::showOutlineMethods() {
    // A file of its own, because the shared ones are saved without outline methods and their
    // expected output has no such member.
    const QString path = dir_.filePath("corrected_detect.jpg");
    QVERIFY(vardeen::writeResultFile(path.toStdString(), cv::Mat(20, 30, CV_8UC3),
                                     *vardeen::parseJson(kFirst).value, Json(), std::string(),
                                     std::nullopt, {"automatic", "clicks"})
                .ok());
    const Run run = runTool({"show", path});
    QCOMPARE(run.exitCode, 0);
    // The first line ends in the brace that closes the record. Dropping that one character lets
    // the new member be appended, with one method for each of the two wounds in kFirst.
    QString expected = QString(kShown).split('\n').first();
    expected.chop(1);
    expected += QStringLiteral(", \"outline_methods\": [\"automatic\", \"clicks\"]}\n");
    QCOMPARE(run.out, expected);
}

void TestResultsTool::csv() {
    const Run run = runTool({"csv", first_, second_, empty_});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // Thirteen columns, with the file, date and orientation repeated for each wound. The second
    // file has no tissue figure, centroid or patient fields, so six cells stay empty after its
    // area of 3; the file without wounds still has one row, with ten empty cells after its
    // orientation.
    const QString expected =
        "file,imgcreate,orientation,number,width,length,surface_area,subcutaneous "
        "tissue,centroid x,centroid y,Patient ID,Visit Date,area_reduction_pct\r\n" +
        first_ + ",03/07/2022,12.5,1,2.5,3.0,5.12,10,600,300,\"P-17, ward 'B'\",03/07/2022,\r\n" +
        first_ + ",03/07/2022,12.5,2,100.0,1,1e-05,0,10.5,20,\"P-17, ward 'B'\",03/07/2022,\r\n\"" +
        second_ + "\",\"say \"\"hi\"\", caf\u00e9\",90,1,1,2,3,,,,,,\r\n" + empty_ +
        ",01/02/2023,-0.04,,,,,,,,,,\r\n";
    QCOMPARE(run.out, expected);
}

// The last column against the earliest result of each Patient ID among the files given,
// whatever their order on the command line.
void TestResultsTool::csvAreaReduction() {
    // One result file to save: date goes into imgcreate, areas gives one wound per entry, and
    // expected is the text of the last column.
    struct Visit {
        const char* name;
        const char* id;
        const char* date;
        std::vector<double> areas;
        const char* expected;
    };
    // The baseline of P-1 is a1, the earliest date, with 6 + 4 = 10. So a2 with 5 gives (10 - 5) /
    // 10 = 50.0 and a3 with 12 gives -20.0, its padded id matching all the same. For P-2, going
    // from 4 to 1 gives 75.0. The column stays empty for the baseline itself, without an id, for
    // the date in another format (d1), and where the earliest result has no wounds (z1 for z2).
    const std::vector<Visit> visits{
        {"a2", "P-1", "01/29/2024", {5}, "50.0"},     {"b1", "P-2", "02/01/2024", {4}, ""},
        {"a1", "P-1", "01/01/2024", {6, 4}, ""},      {"n1", "", "01/10/2024", {3}, ""},
        {"a3", " P-1 ", "01/15/2024", {12}, "-20.0"}, {"b2", "P-2", "02/08/2024", {1}, "75.0"},
        {"d1", "P-1", "2024-01-20", {1}, ""},         {"z2", "P-3", "01/08/2024", {2}, ""},
        {"z1", "P-3", "01/01/2024", {}, ""},
    };
    QStringList files;
    for (const Visit& visit : visits) {
        Json wounds = Json::array();
        for (std::size_t i = 0; i < visit.areas.size(); ++i) {
            wounds.push_back(Json{{"number", i + 1}, {"surface_area", visit.areas[i]}});
        }
        // Tests the first character of the id. A visit without one still gets a patient record,
        // just with no Patient ID in it.
        const Json patient =
            *visit.id ? Json{{"Patient ID", visit.id}} : Json{{"Wound Type", "venous"}};
        const QString path = dir_.filePath(QString::fromLatin1(visit.name) + "_detect.jpg");
        QVERIFY(vardeen::writeResultFile(
                    path.toStdString(), cv::Mat(8, 8, CV_8UC3),
                    Json{{"orientation", 0}, {"imgcreate", visit.date}, {"wound", wounds}}, patient)
                    .ok());
        files << path;
    }
    const Run run = runTool(QStringList{"csv"} + files);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // Skipping empty parts drops the text after the final line end, and taking the header off
    // leaves only data rows.
    QStringList rows = run.out.split("\r\n", Qt::SkipEmptyParts);
    QVERIFY(rows.takeFirst().endsWith(",Visit Date,area_reduction_pct"));
    QStringList expected;
    QStringList got;
    // Builds the expected rows in command-line order, so the comparison also requires that the
    // tool does not sort the files by date.
    for (std::size_t i = 0; i < visits.size(); ++i) {
        // One row per wound, each with its file's value.
        for (std::size_t n = 0; n < std::max<std::size_t>(1, visits[i].areas.size()); ++n) {
            expected << files[int(i)] + " " + visits[i].expected;
        }
    }
    for (const QString& row : rows) {
        // Keeps only the first and last cell. Cutting at plain commas works because the file names
        // made here contain none.
        got << row.section(',', 0, 0) + " " + row.section(',', -1);
    }
    QCOMPARE(got, expected);
}

void TestResultsTool::csvNeutralisesFormulasAndControls() {
    const QString path = dir_.filePath("hostile_detect.jpg");
    QVERIFY(vardeen::writeResultFile(path.toStdString(), cv::Mat(20, 30, CV_8UC3),
                                     *vardeen::parseJson(kHostile).value,
                                     *vardeen::parseJson(kHostilePatient).value)
                .ok());
    const Run run = runTool({"csv", path});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split("\r\n");
    // The header, one wound row and the empty text after the last line end.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], path + ",\\u001b[31mred\\u0085,-12.5,1,'-2+3,1.5,'+5,'\\u0009x,-3,-4.25,"
                              "\"'=HYPERLINK(\"\"http://x.example\"\")\",'@SUM(A1),");
    // Below the space character only the row ends may appear. U+0085 lies above it and is covered
    // by the exact comparison instead.
    for (const QChar ch : run.out) {
        QVERIFY2(ch >= ' ' || ch == '\r' || ch == '\n', qPrintable(run.out));
    }
    // Both changes alter what a reader sees in the table, so the help text has to mention the
    // apostrophe and the escape form.
    const Run help = runTool({"--help"});
    QVERIFY(help.out.contains("apostrophe") && help.out.contains("\\uXXXX"));
}

// Each member of an object costs a search through the members before it; a stored
// result of more members than any result has is refused before that cost is paid.
void TestResultsTool::storedObjectOfManyMembersIsRefused() {
    // Starts from a valid record, so the number of members is the only reason left to refuse it:
    // 1500 are added to the three already there, past the 1000 named in the message.
    Json result = *vardeen::parseJson(kEmpty).value;
    for (int i = 0; i < 1500; ++i) {
        result["k" + std::to_string(i)] = 0;
    }
    const QString path = dir_.filePath("many_detect.jpg");
    const auto saved =
        vardeen::writeResultFile(path.toStdString(), cv::Mat(20, 30, CV_8UC3), result);
    // Saving must succeed, since the limit under test applies when the file is read.
    QVERIFY2(saved.ok(), saved.error.c_str());
    const Run run = runTool({"show", path, empty_});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(path + ": ") && run.err.contains("more than 1000 members"),
             qPrintable(run.err));
    // The other file is still printed although the exit code is 1, and nothing of the refused one
    // reaches standard output.
    QCOMPARE(run.out, QString(kEmpty) + "\n");
}

void TestResultsTool::unreadableFiles_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("show") << "show";
    QTest::newRow("csv") << "csv";
}

void TestResultsTool::unreadableFiles() {
    QFETCH(QString, command);
    const QString missing = dir_.filePath("gone_detect.jpg");
    // The good file stands between two bad ones, so the tool has to carry on after a failure.
    const Run run = runTool({command, missing, first_, plain_});
    QCOMPARE(run.exitCode, 1);
    // The readable file is still printed.
    QVERIFY(run.out.contains("\"orientation\": 12.5") || run.out.contains(",12.5,"));
    // One line per bad file, in command-line order; the index checks below rely on that.
    const QStringList errors = run.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].startsWith(missing + ": ") && errors[0].contains("does not exist"),
             qPrintable(errors[0]));
    QVERIFY2(errors[1].startsWith(plain_ + ": ") && errors[1].contains("not a readable image"),
             qPrintable(errors[1]));
}

void TestResultsTool::figuresBeyondSenseAreRefused_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("show") << "show";
    QTest::newRow("csv") << "csv";
}

// An area of 1e300 printed as a 300-digit figure, and summed with another as "inf".
void TestResultsTool::figuresBeyondSenseAreRefused() {
    QFETCH(QString, command);
    const QString huge = dir_.filePath("huge_detect.jpg");
    const Json result{{"orientation", 0},
                      {"imgcreate", "03/07/2022"},
                      {"wound", Json::array({Json{{"number", 1}, {"surface_area", 1e300}},
                                             Json{{"number", 2}, {"surface_area", 1e300}}})}};
    QVERIFY(vardeen::writeResultFile(huge.toStdString(), cv::Mat(8, 8, CV_8UC3), result,
                                     Json{{"Patient ID", "P-1"}})
                .ok());
    const Run run = runTool({command, huge, first_});
    QCOMPARE(run.exitCode, 1);
    // Each area alone is past the limit of 10000 sq cm, so the file is refused before a sum is of
    // interest.
    QVERIFY2(run.err.startsWith(huge + ": ") && run.err.contains("beyond 10000 sq cm"),
             qPrintable(run.err));
    QVERIFY(!run.out.contains(huge));
    QVERIFY(run.out.contains("\"orientation\": 12.5") || run.out.contains(",12.5,"));
    QVERIFY2(!run.out.contains("inf") && !run.out.contains("nan"), qPrintable(run.out));
}

void TestResultsTool::showWithCalibration_data() {
    QTest::addColumn<QStringList>("options");
    // Lines per file: the result, the patient fields when asked, then the calibration.
    QTest::addColumn<QStringList>("firstLines");
    QTest::addColumn<QStringList>("emptyLines");
    const QStringList shown = QString(kShown).split('\n');
    QTest::newRow("calibration") << QStringList{"--calibration"}
                                 << QStringList{shown[0], "{\"pixels_per_cm\": 94.8}"}
                                 << QStringList{shown[1], "{}"};
    // This row and the next expect the same lines: the patient fields come before the calibration
    // whichever option is given first.
    QTest::newRow("patient and calibration")
        << QStringList{"--patient", "--calibration"}
        << QStringList{shown[0], kPatientShown, "{\"pixels_per_cm\": 94.8}"}
        << QStringList{shown[1], "{}", "{}"};
    QTest::newRow("the other order")
        << QStringList{"--calibration", "--patient"}
        << QStringList{shown[0], kPatientShown, "{\"pixels_per_cm\": 94.8}"}
        << QStringList{shown[1], "{}", "{}"};
}

void TestResultsTool::showWithCalibration() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, firstLines);
    QFETCH(QStringList, emptyLines);
    const Run run = runTool(QStringList{"show"} + options + QStringList{first_, empty_});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // Files are printed one after the other, each with its full group of lines, rather than
    // grouped by kind of line.
    QCOMPARE(run.out, (firstLines + emptyLines).join('\n') + '\n');
}

void TestResultsTool::usage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("no files") << QStringList{"show"};
    QTest::newRow("csv without files") << QStringList{"csv"};
    // The image name in these rows is never created by the tests. Exit code 2 rather than 1 shows
    // that the arguments are judged before a file is opened.
    QTest::newRow("unknown command") << QStringList{"print", "a_detect.jpg"};
    QTest::newRow("patient without files") << QStringList{"show", "--patient"};
    // Both options belong to show alone, so csv must refuse them instead of ignoring them.
    QTest::newRow("patient for csv") << QStringList{"csv", "--patient", "a_detect.jpg"};
    QTest::newRow("calibration without files") << QStringList{"show", "--calibration"};
    QTest::newRow("calibration for csv") << QStringList{"csv", "--calibration", "a_detect.jpg"};
    QTest::newRow("calibration twice")
        << QStringList{"show", "--calibration", "--calibration", "a_detect.jpg"};
}

void TestResultsTool::usage() {
    QFETCH(QStringList, arguments);
    const Run run = runTool(arguments);
    // Code 2 marks a wrong command line, apart from 1 for files that could not be used. Standard
    // output stays empty so that a redirected table never receives the usage text.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY(run.err.startsWith("Usage: vardeen-results show [--patient] [--calibration] FILE..."));
}

// Creates a QCoreApplication only, so these tests run without a display.
QTEST_GUILESS_MAIN(TestResultsTool)
#include "test_results_tool.moc"
