// Export Report in both main windows, driven as a user would: the menu action and Ctrl+P
// follow the result, the save dialog offers the path beside the result, a file is
// replaced only on Yes, a failure is told; and the trend window's healing trajectory.
#include "WorkspaceFixture.h"

#include "core/Settings.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/ResultFile.h"
#include "service/ResultRead.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"
#include "support/PdfTools.h"
#include "trend/TWindow.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QtTest>

#include <exiv2/exiv2.hpp>

using namespace vardeen;
using namespace workspace_fixture;

// Lets an Answer travel through the "answer" column of replacingAsksFirst_data, which stores its
// values as QVariant.
Q_DECLARE_METATYPE(vardeen::QuestionBox::Answer)

namespace {

// Makes a picture of one colour the way the service sends it, as PNG bytes in base64. The width
// comes first here while cv::Mat takes the rows first, so pngBase64(60, 30, ...) is 60 wide and 30
// high.
std::string pngBase64(int cols, int rows, const cv::Scalar& bgr) {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(rows, cols, CV_8UC3, bgr), png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
        .toBase64()
        .toStdString();
}

// Only the number and the area differ between wounds. The "subcutaneous tissue" share matters
// beyond its value: a result that has it is reported as a wound, and
// trendOfSkinLesionsIsASkinLesionReport erases it to get the other wording.
Json woundEntry(int number, double area) {
    return Json{{"number", number},
                {"width", 2.5},
                {"length", 3.0},
                {"surface_area", area},
                {"subcutaneous tissue", 10},
                {"centroid", Json::array({10, 10})}};
}

// The date is month first: 03/07/2022 has to appear in the report as 2022-03-07, so a reader that
// swapped day and month would be noticed.
FakeHttpServer::Reply analysisReply(const Json& wounds) {
    const Json data{{"orientation", 12.34},
                    {"imgcreate", "03/07/2022"},
                    {"wound", wounds},
                    {"image", pngBase64(1200, 1200, cv::Scalar(30, 30, 200))}};
    return {200, Json{{"data", data}}.dump()};
}

FakeHttpServer::Reply trendReply() {
    const Json data{{"plot", pngBase64(60, 30, cv::Scalar(0, 0, 255))}, {"change", -60.0}};
    return {200, Json{{"status", "ok"}, {"data", data}}.dump()};
}

// Writes the calibration property into a result file's XMP as Save records it.
bool recordCalibration(const QString& path, const std::string& pixelsPerCm) {
    // Exiv2 reports its failures by throwing. They are turned into false here, so that the QVERIFY
    // around the call fails in the test that needed the file.
    try {
        // The prefix has to be registered before the key further down is built, because Exiv2
        // throws on an XMP prefix it does not know.
        Exiv2::XmpProperties::registerNs(kResultXmpNamespace, kResultXmpPrefix);
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        // Writing replaces the metadata of the file with what the image object holds. Reading it
        // first and adding to a copy keeps the properties writeResultFile has already stored
        // there.
        image->readMetadata();
        Exiv2::XmpData xmp = image->xmpData();
        xmp[std::string("Xmp.") + kResultXmpPrefix + ".pixelsPerCm"] = pixelsPerCm;
        image->setXmpData(xmp);
        image->writeMetadata();
        return true;
    } catch (const Exiv2::AnyError& error) {
        qWarning("%s", error.what());
        return false;
    }
}

// Builds a new object with a single wound on each call, so a test may alter what it gets, as the
// skin-lesion test does, without touching the other files.
Json resultMetadata(const std::string& date, double area) {
    return Json{
        {"orientation", 1}, {"imgcreate", date}, {"wound", Json::array({woundEntry(1, area)})}};
}

// Looks the action up by its object name and gives null if the window has none. The pointer
// belongs to the window and must not be used after the window is gone.
QAction* exportAction(QWidget& window) {
    return window.findChild<QAction*>(QStringLiteral("actionExport_Report"));
}

// A shortcut is matched only in the active window, so the window is shown and activated before the
// key is sent. A QVERIFY that fails here marks the test as failed but returns from this helper
// alone: the caller runs on without the key having been pressed.
void pressCtrlP(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
}

} // namespace

// The server lives for the whole run, while the folder, the photo and the modal closer are made
// anew by init before each test and each data row. The dialog classes keep their answers and
// records in static state, so a test queues its answers before the click or key that opens the
// dialog, and reads the records afterwards.
class TestReportExport : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> server_;
    // Replacing it in init deletes the folder of the previous test with its files, so no report is
    // left over to set off the question about replacing.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ModalCloser> closer_;
    // Full path of the photo in dir_, or empty if it could not be written, which init checks.
    QString photo_;

    // A workspace with the result of an automatic analysis with two wounds; the ruler
    // marks lie 200 display pixels apart on a photo of resize factor 1.5.
    std::unique_ptr<MWindow> analysedWorkspace(const QString& patientId = QStringLiteral("P-7")) {
        // Not shown yet: presses at label pixels are display pixels only at zoom 1.
        auto window = makeWindow();
        openPhoto(*window, photo_);
        child<QPushButton>(*window, "Draw_rect")->click();
        sendPress(*window, 100, 700);
        sendPress(*window, 300, 700);
        child<QPlainTextEdit>(*window, "patient_id")->setPlainText(patientId);
        child<QPlainTextEdit>(*window, "wound_type")->setPlainText("pressure ulcer");
        // Has to be set before the click on Analyze, which sends the request. The two areas, 5.12
        // and 1, give the total of 6.12 that the report is checked for.
        server_->setReply("/results",
                          analysisReply(Json::array({woundEntry(1, 5.12), woundEntry(2, 1)})));
        child<QPushButton>(*window, "Analyze")->click();
        return window;
    }

    // The path the save dialog is expected to offer for the photo left.arm.png. Only the last
    // ending is dropped; the dot inside the name stays.
    QString defaultReport() const { return dir_->filePath("left.arm_report.pdf"); }

private slots:
    void initTestCase() {
        // A failure in initTestCase keeps the other tests from running, so missing tools give this
        // one message instead of a failure in each test that reads a PDF.
        QVERIFY2(pdf_tools::available(), "the poppler tools are missing: run scripts/install-deps");
        server_ = std::make_unique<FakeHttpServer>();
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server_->baseUrl()));
        // The service address has to be in the current settings before a test makes its window and
        // sends a request; otherwise the request would not go to the fake server.
        Settings::setCurrent(settings);
        MessageBox::setTestMode(true);
        QuestionBox::setTestMode(true);
    }

    // Clears what the previous test or row left in the static records. The checks for exactly one
    // message or one question rely on counting from zero.
    void init() {
        FileDialog::clearTestState();
        MessageBox::clearShown();
        QuestionBox::clearAsked();
        server_->clearRequests();
        closer_ = std::make_unique<ModalCloser>();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        photo_ = writePhoto(*dir_, "left.arm.png", 1503, 1503, cv::Scalar(40, 40, 40));
        QVERIFY(!photo_.isEmpty());
    }

    void workspaceActionFollowsTheResult() {
        auto window = makeWindow();
        QAction* action = exportAction(*window);
        QVERIFY(action);
        QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        QVERIFY(!action->isEnabled());
        // Nothing to report: Ctrl+P offers no dialog.
        pressCtrlP(*window);
        QVERIFY(!FileDialog::lastCall());

        window = analysedWorkspace();
        // The assignment above destroyed the first window together with its action, so the action
        // has to be looked up again in the new one.
        action = exportAction(*window);
        QVERIFY(action->isEnabled());
        FileDialog::setNextFileName(defaultReport());
        pressCtrlP(*window);
        QVERIFY(FileDialog::lastCall());
        QCOMPARE(FileDialog::lastCall()->caption, QStringLiteral("Export Report"));
        QCOMPARE(FileDialog::lastCall()->dir, defaultReport());
        QCOMPARE(FileDialog::lastCall()->filter, QStringLiteral("PDF files (*.pdf)"));
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Information);
        QCOMPARE(
            MessageBox::shown().at(0).text,
            QStringLiteral("Saved report to %1.").arg(QDir::toNativeSeparators(defaultReport())));

        // The report holds what this analysis sent and found.
        const QString text = pdf_tools::text(defaultReport()).simplified();
        // The marks at x 100 and 300 are 200 pixels apart and stand for 5 cm, which is 40.0 px per
        // cm on the display image; times the resize factor of 1.5 this gives 60.0 on the
        // photograph.
        for (const QString& piece :
             {QStringLiteral("Patient ID P-7"), QStringLiteral("Wound Type pressure ulcer"),
              QStringLiteral("Result date: 2022-03-07"), QStringLiteral("Total 2 wounds 6.12"),
              QStringLiteral("Signed-in account: nurse@example.org"),
              QStringLiteral("40.0 px per cm of the display image"),
              QStringLiteral("ruler marks 5 cm apart lie 200.0 px apart) = 60.0 px per cm of the "
                             "photograph")}) {
            QVERIFY2(text.contains(piece), qPrintable(piece + "\n" + text));
        }
        // analysedWorkspace fills in only the patient ID and the wound type. A field left empty
        // must not show up in the report, not even as a label.
        QVERIFY(!text.contains("Graft Name"));

        // Reset (the result discarded) takes the action away again.
        QuestionBox::setNextAnswers({QuestionBox::Answer::Discard});
        child<QPushButton>(*window, "Reset")->click();
        QVERIFY(!action->isEnabled());
    }

    void workspaceMenuAction() {
        auto window = analysedWorkspace();
        FileDialog::setNextFileName(dir_->filePath("chosen name"));
        // trigger() runs the action directly, so unlike pressCtrlP it needs no shown or active
        // window.
        exportAction(*window)->trigger();
        // A name typed without its ending becomes a PDF file.
        QVERIFY(QFileInfo::exists(dir_->filePath("chosen name.pdf")));
        QCOMPARE(pdf_tools::pages(dir_->filePath("chosen name.pdf")), 1);
    }

    void cancelWritesNothing() {
        auto window = analysedWorkspace();
        FileDialog::setNextCancel();
        exportAction(*window)->trigger();
        QVERIFY(!QFileInfo::exists(defaultReport()));
        // Cancelling is neither a success nor a failure, so no message of either kind may appear.
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void replacingAsksFirst_data() {
        QTest::addColumn<QuestionBox::Answer>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("yes replaces") << QuestionBox::Answer::Yes << true;
        QTest::newRow("no keeps the file") << QuestionBox::Answer::No << false;
    }

    void replacingAsksFirst() {
        QFETCH(QuestionBox::Answer, answer);
        QFETCH(bool, replaced);
        // The old file holds plain text, so the "%PDF-" that starts each PDF tells later whether
        // it was replaced or kept.
        QFile old(defaultReport());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier visit's report");
        old.close();
        auto window = analysedWorkspace();
        QuestionBox::setNextAnswers({answer});
        FileDialog::setNextFileName(defaultReport());
        exportAction(*window)->trigger();
        QCOMPARE(QuestionBox::asked().size(), 1);
        QCOMPARE(QuestionBox::asked().at(0).title, QStringLiteral("Export Report"));
        QCOMPARE(QuestionBox::asked().at(0).text,
                 QStringLiteral("left.arm_report.pdf already exists in %1. Replace it?")
                     .arg(QDir::toNativeSeparators(dir_->path())));
        // Opens the path again by its name and so reads the file that is there now, even if the
        // export put a new one in its place.
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray content = old.readAll();
        QCOMPARE(content.startsWith("%PDF-"), replaced);
        // After Yes the success message is the only one; after No the export ends without a word.
        QCOMPARE(MessageBox::shown().size(), replaced ? 1 : 0);
    }

    void failureIsTold() {
        auto window = analysedWorkspace();
        // The folder "gone" is never created, so the report file cannot be opened for writing.
        const QString path = dir_->filePath("gone/left.arm_report.pdf");
        FileDialog::setNextFileName(path);
        exportAction(*window)->trigger();
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QCOMPARE(MessageBox::shown().at(0).title, QStringLiteral("Export Report"));
        QVERIFY2(
            MessageBox::shown().at(0).text.startsWith("The report could not be saved: the file "),
            qPrintable(MessageBox::shown().at(0).text));
        QVERIFY(!QFileInfo::exists(path));
        // The window is still usable: the action stays and the next export works.
        QVERIFY(exportAction(*window)->isEnabled());
        FileDialog::setNextFileName(defaultReport());
        exportAction(*window)->trigger();
        QVERIFY(QFileInfo::exists(defaultReport()));
    }

    // A page without one of the ID's characters would name another patient.
    void unprintableCharacterIsTold() {
        // U+E000 lies in the private use area of Unicode, which has no standard characters, so
        // fonts normally lack it. The test relies on no installed font having it.
        auto window = analysedWorkspace(QStringLiteral("P-\uE000-7"));
        FileDialog::setNextFileName(defaultReport());
        exportAction(*window)->trigger();
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QCOMPARE(MessageBox::shown().at(0).text,
                 QStringLiteral("The report could not be saved: it cannot print U+E000 in Patient "
                                "ID: no installed font has it."));
        QVERIFY(!QFileInfo::exists(defaultReport()));
    }

    void trendTrajectoryAndReport() {
        server_->setReply("/trend", trendReply());
        const Json patient{{"Patient ID", "P-9"}, {"Wound Type", "venous ulcer"}};
        QStringList files;
        // Deliberately not in date order: visit3 is the first visit and visit2 the latest. The
        // window has to sort by date, because neither the order of choosing nor the file names
        // give the right sequence.
        const std::vector<std::pair<std::string, double>> visits{
            {"01/08/2024", 9}, {"02/05/2024", 4}, {"01/01/2024", 10}};
        for (std::size_t i = 0; i < visits.size(); ++i) {
            const QString path = dir_->filePath(QStringLiteral("visit%1_detect.jpg").arg(i + 1));
            QVERIFY(writeResultFile(path.toStdString(),
                                    cv::Mat(40, 80, CV_8UC3, cv::Scalar(9, 9, 9)),
                                    resultMetadata(visits[i].first, visits[i].second), patient)
                        .ok());
            files << path;
        }
        // The latest visit's file records its calibration, as Save writes it.
        QVERIFY(recordCalibration(files[1], "59.6"));
        TWindow window(std::make_shared<Json>(Json::parse(R"({"data": {"email": "a@b.test"}})")));
        QAction* action = exportAction(window);
        QVERIFY(action);
        QVERIFY(!action->isEnabled());
        FileDialog::setNextFileNames(files);
        window.findChild<QPushButton*>("Browse_files")->click();
        // Choosing files is not enough: the action waits for the analysis, since before it there
        // is no result to report.
        QVERIFY(!action->isEnabled());
        window.findChild<QPushButton*>("TAnalyze")->click();
        QVERIFY(action->isEnabled());

        auto* box = window.findChild<QTextEdit*>("trajectory_box");
        QVERIFY(box);
        // Changes are measured against the first visit, not the one before: 4 against 10 is 60 %
        // less. The weekly change uses the first and last visit: -6 sq cm in 35 days is -1.20 in 7
        // days, or 12.0 % of 10. Day 28 lies 21 of the 28 days from day 7 to day 35, so the area
        // there is 9 - 5 * 21 / 28 = 5.25, which is 47.5 % less than 10. The minus is U+2212, not
        // a hyphen.
        QCOMPARE(box->toPlainText(),
                 QStringLiteral("2024-01-01 (day 0): 10.00 sq cm\n"
                                "2024-01-08 (day 7): 9.00 sq cm, \u221210.0 %, smaller\n"
                                "2024-02-05 (day 35): 4.00 sq cm, \u221260.0 %, smaller\n"
                                "Change per week: \u22121.20 sq cm (\u221212.0 % of the first "
                                "area) per week, smaller\n"
                                "Area change at 4 weeks: \u221247.5 %, smaller (interpolated "
                                "between day 7 and day 35)"));

        // The report is the latest visit's, beside its result.
        const QString latest = dir_->filePath("visit2_report.pdf");
        FileDialog::setNextFileName(latest);
        pressCtrlP(window);
        // The offered name comes from visit2_detect.jpg, with "_detect" and the ending giving way
        // to "_report.pdf".
        QCOMPARE(FileDialog::lastCall()->dir, latest);
        // The text of a PDF comes with line breaks and runs of spaces. simplified() makes each of
        // them one space, so that a table row such as date, day, area and change can be searched
        // for as one phrase.
        const QString text = pdf_tools::text(latest).simplified();
        for (const QString& piece :
             {QStringLiteral("Patient ID P-9"), QStringLiteral("Result date: 2024-02-05"),
              QStringLiteral("Wound visit report"), QStringLiteral("Total 1 wound 4.00"),
              QStringLiteral("Healing trajectory"),
              QStringLiteral("2024-02-05 35 4.00 \u221260.0 %, smaller"),
              QStringLiteral("Area change at 4 weeks: \u221247.5 %, smaller (interpolated "
                             "between day 7 and day 35)"),
              QStringLiteral("Area change from the first to the last visit: \u221260.0 %, "
                             "smaller"),
              QStringLiteral("Ruler calibration: 59.6 px per cm, as recorded in the result file"),
              QStringLiteral("Signed-in account: a@b.test")}) {
            QVERIFY2(text.contains(piece), qPrintable(piece + "\n" + text));
        }

        window.findChild<QPushButton*>("TReset")->click();
        QVERIFY(!action->isEnabled());
        QVERIFY(box->toPlainText().isEmpty());
    }

    // Skin-lesion results carry no tissue share: the trend's report of them speaks of
    // skin lesions.
    void trendOfSkinLesionsIsASkinLesionReport() {
        server_->setReply("/trend", trendReply());
        QStringList files;
        for (const char* date : {"01/01/2024", "01/22/2024"}) {
            Json metadata = resultMetadata(date, 2.0);
            // The missing share is the only thing that sets these files apart from wound results,
            // so the wording of the report has to follow from it.
            metadata["wound"][0].erase("subcutaneous tissue");
            const QString path =
                dir_->filePath(QStringLiteral("lesion%1_detect.jpg").arg(files.size() + 1));
            QVERIFY(writeResultFile(path.toStdString(), cv::Mat(8, 8, CV_8UC3), metadata,
                                    Json{{"Patient ID", "P-3"}})
                        .ok());
            files << path;
        }
        TWindow window(std::make_shared<Json>(Json::parse(R"({"data": {"email": "a@b.test"}})")));
        FileDialog::setNextFileNames(files);
        window.findChild<QPushButton*>("Browse_files")->click();
        window.findChild<QPushButton*>("TAnalyze")->click();
        // lesion2 holds 01/22/2024, the later of the two dates, and the report is named after the
        // latest visit.
        const QString report = dir_->filePath("lesion2_report.pdf");
        FileDialog::setNextFileName(report);
        exportAction(window)->trigger();
        const QString text = pdf_tools::text(report).simplified();
        for (const char* piece :
             {"Skin lesion visit report", "Skin lesions No.", "Total 1 skin lesion 2.00"}) {
            QVERIFY2(text.contains(QLatin1String(piece)),
                     qPrintable(piece + QLatin1Char('\n') + text));
        }
        QVERIFY(!text.contains("Subcutaneous"));
    }

    // The calibration a result file records: read as a number in any locale, and none
    // for a file saved before results recorded it or a value that is no calibration.
    void recordedCalibration_data() {
        QTest::addColumn<QString>("recorded"); // null: no property at all
        QTest::addColumn<double>("read");      // 0: none
        QTest::newRow("recorded") << "59.6" << 59.6;
        QTest::newRow("whole number") << "60" << 60.0;
        QTest::newRow("old file without it") << QString() << 0.0;
        QTest::newRow("not a number") << "about sixty" << 0.0;
        // The whole text has to be a number with a decimal point; reading only as far as the comma
        // would give 59, a wrong calibration that looks right.
        QTest::newRow("decimal comma") << "59,6" << 0.0;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("negative") << "-59.6" << 0.0;
    }
    void recordedCalibration() {
        QFETCH(QString, recorded);
        QFETCH(double, read);
        const QString path = dir_->filePath("calibrated_detect.jpg");
        QVERIFY(writeResultFile(path.toStdString(), cv::Mat(8, 8, CV_8UC3),
                                resultMetadata("01/01/2024", 3), Json::object())
                    .ok());
        // A null QString stands for a file without the property, which is not the same as a
        // property with an empty text.
        if (!recorded.isNull()) {
            QVERIFY(recordCalibration(path, recorded.toStdString()));
        }
        // A file whose calibration is no positive number is not read at all.
        const auto content = readResultFile(QFile::encodeName(path).toStdString());
        // Two outcomes count as 0 here: a file that is refused, as in the "zero" row, and a file
        // that is read but has no calibration, as in the "old file without it" row.
        QCOMPARE(content.ok() ? content.value->pixelsPerCm.value_or(0.0) : 0.0, read);
    }

    // In each row the box gives the reason in place of the trajectory, while the trend itself
    // still goes through.
    void trendWithoutTrajectory_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two patients, sent together on Yes")
            << QStringList{"P1", "P2"} << QStringList{"01/01/2024", "02/01/2024"}
            << "No healing trajectory: the results name different patients (P1, P2); a healing "
               "trajectory follows one patient.";
        QTest::newRow("one date") << QStringList{"P1", "P1"}
                                  << QStringList{"01/01/2024", "01/01/2024"}
                                  << "No healing trajectory: a healing trajectory needs results of "
                                     "two or more dates.";
        // The second date is year first, a form the results do not use. The message names
        // visit2_detect.jpg, so the user learns which of the chosen files to look at.
        QTest::newRow("a date that cannot be read")
            << QStringList{"P1", "P1"} << QStringList{"01/01/2024", "2024-02-01"}
            << "No healing trajectory: visit2_detect.jpg: its date \"2024-02-01\" is no date of "
               "the form month/day/year.";
    }

    void trendWithoutTrajectory() {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, dates);
        QFETCH(QString, shown);
        server_->setReply("/trend", trendReply());
        QStringList files;
        // Takes one patient and one date for each file, so both lists of a row must have the same
        // length.
        for (int i = 0; i < ids.size(); ++i) {
            const QString path = dir_->filePath(QStringLiteral("visit%1_detect.jpg").arg(i + 1));
            QVERIFY(writeResultFile(path.toStdString(), cv::Mat(8, 8, CV_8UC3),
                                    resultMetadata(dates[i].toStdString(), 3),
                                    Json{{"Patient ID", ids[i].toStdString()}})
                        .ok());
            files << path;
        }
        TWindow window(std::make_shared<Json>(Json::parse(R"({"data": {"email": "a@b.test"}})")));
        FileDialog::setNextFileNames(files);
        window.findChild<QPushButton*>("Browse_files")->click();
        // Queued for all rows, though it is meant for the one with two patients, whose results are
        // sent together only on Yes. It must be in place before the click on TAnalyze.
        QuestionBox::setNextAnswers({QuestionBox::Answer::Yes});
        window.findChild<QPushButton*>("TAnalyze")->click();
        QCOMPARE(window.findChild<QTextEdit*>("trajectory_box")->toPlainText(), shown);
        // The trend itself is shown and can still be reported.
        QVERIFY(exportAction(window)->isEnabled());
    }
};

// The windows are widgets and need a QApplication, which this macro creates before it runs the
// tests.
QTEST_MAIN(TestReportExport)
#include "test_report_export.moc"
