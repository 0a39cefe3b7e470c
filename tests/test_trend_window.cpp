/*
 * Drives the trend window as a user would, by clicking its buttons, against a fake HTTP server and
 * with file dialogs and message boxes answered by the test. Real result files are written to a
 * temporary folder, chosen through the file dialog, and sent on Analyze; the tests then compare
 * the requests the server recorded with what the window shows and stores. The server lives as long
 * as the test object, while folder, window, settings and recorded dialogs are renewed before each
 * test. Answers for dialogs and replies of the server have to be set before the click that needs
 * them, because the click does all its work before it returns.
 */
#include "core/Settings.h"
#include "dialogs/FileDialog.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "dialogs/StartFolder.h"
#include "service/Json.h"
#include "service/ResultFile.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"
#include "trend/TWindow.h"

#include <QAction>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace vardeen;

// Lets mixedPatientsAskFirst keep the answer to give in a table column, which Qt Test stores as a
// QVariant.
Q_DECLARE_METATYPE(vardeen::QuestionBox::Answer)

namespace {

UserDetails signedInUser() {
    return std::make_shared<Json>(Json::parse(R"({"data": {"email": "nurse@clinic.test",
        "registration_date": "01/02/2022", "wound_total_requests": 5,
        "skin_total_requests": 1}})"));
}

// Result metadata as the workspace saves it, with a wound member the trend window does not
// know about, which must travel on untouched.
Json metadata(const std::string& imgcreate, double area) {
    // Integers, fractions, a list, a name with a space and a non-ASCII note are mixed on purpose:
    // the tests compare the written JSON of the sent result with this one, so each kind has to
    // survive the image file and the request.
    Json wound = Json::object();
    wound["number"] = 1;
    wound["width"] = 2.5;
    wound["length"] = 4;
    wound["surface_area"] = area;
    wound["subcutaneous tissue"] = 12.0;
    wound["centroid"] = Json::array({310, 207.5});
    wound["note"] = "caf\u00e9";
    Json result = Json::object();
    result["orientation"] = 12.5;
    result["imgcreate"] = imgcreate;
    result["wound"] = Json::array({wound});
    return result;
}

// A null patientId and an empty one differ: null saves no patient record, while "" saves a record
// whose Patient ID is blank. mixedPatientsAskFirst uses both to show that neither counts as a
// patient.
QString writeResult(const QString& folder, const QString& name, const Json& value,
                    const QString& patientId = QString()) {
    const QString path = QDir(folder).filePath(name);
    const cv::Mat image(16, 16, CV_8UC3, cv::Scalar(40, 90, 200));
    const Json patient =
        patientId.isNull() ? Json() : Json{{"Patient ID", patientId.toStdString()}};
    const auto written = writeResultFile(path.toStdString(), image, value, patient);
    // A failed write only prints a warning and the path is returned all the same, so the test
    // fails later, where the file is used. Look for this warning first.
    if (!written.ok()) {
        qWarning("%s", written.error.c_str());
    }
    return path;
}

// A result as saved with a typed patient record and the photo's capture date.
QString writeDatedResult(const QString& folder, const QString& name, const Json& value,
                         const Json& patient, const std::string& captureDate) {
    const QString path = QDir(folder).filePath(name);
    const cv::Mat image(16, 16, CV_8UC3, cv::Scalar(40, 90, 200));
    // Unlike writeResult, this takes the whole patient record, so a test can set the Visit Date,
    // and an empty captureDate stands for a photo without one.
    const auto written = writeResultFile(path.toStdString(), image, value, patient, captureDate);
    if (!written.ok()) {
        qWarning("%s", written.error.c_str());
    }
    return path;
}

// A plot of `width` x `height`: red in red-green-blue, as the service draws it.
std::string plotBase64(int width, int height) {
    // imencode takes blue-green-red, so 255 in the third place is red. After the window has
    // decoded the plot to red-green-blue, its pixels read (255, 0, 0). Mat takes the height first.
    const cv::Mat bgr(height, width, CV_8UC3, cv::Scalar(0, 0, 255));
    std::vector<uchar> png;
    cv::imencode(".png", bgr, png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<int>(png.size()))
        .toBase64()
        .toStdString();
}

FakeHttpServer::Reply trendReply(const std::string& change, int width = 40, int height = 20) {
    // `change` is JSON text, so the test decides whether the service sent 12.0 or 12.
    Json data = Json::object();
    // The size of the plot matters to the tests that look at scaling: 40 x 20 is wide and 30 x 60
    // is tall, so both directions of fitting are covered.
    data["plot"] = plotBase64(width, height);
    data["change"] = Json::parse(change);
    return {200, Json{{"status", "ok"}, {"data", data}}.dump()};
}

QStringList paragraphs(const QTextEdit* box) {
    // Splitting an empty text gives a list with one empty string, not an empty list. Without this
    // case the isEmpty() checks after a reset or a new choice would fail.
    if (box->document()->isEmpty()) {
        return {};
    }
    return box->toPlainText().split(QLatin1Char('\n'));
}

} // namespace

// The trend window: choosing result files, one trend request, the plot and its change,
// saving the plot, and keeping its state whenever something fails.
class TestTrendWindow : public QObject {
    Q_OBJECT

    FakeHttpServer server;
    // Made new in init() and released in cleanup(). Some tests reset it early to make the folder
    // vanish while the window still remembers it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TWindow> window;

    // A form object of the window under test.
    template <typename T> T* child(const char* name) const {
        // The names are those of the form objects, so renaming one in the form breaks the tests
        // here. qFatal ends the whole run, which means that callers can use the result without a
        // null check.
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found) {
            qFatal("no form object %s", name);
        }
        return found;
    }

    // The paths the file list shows, in its order (each entry's first line).
    QStringList listedPaths() const {
        QStringList paths;
        const auto* list = child<QListWidget>("File_browsers");
        for (int row = 0; row < list->count(); ++row) {
            // An entry has further lines below the path, naming patient and date; these are cut
            // off here and checked in resultsArePlottedAtTheirChosenDates.
            paths << list->item(row)->text().section(QLatin1Char('\n'), 0, 0);
        }
        return paths;
    }

    // The exif_data of every trend request so far, body unwrapped twice.
    QList<Json> sentExifData() const {
        QList<Json> sent;
        for (const auto& request : server.requests()) {
            if (request.path == "/trend") {
                // The request body is a JSON string whose content is itself JSON. The first parse
                // gives that string, the second the object that holds exif_data.
                const Json text = Json::parse(request.body);
                sent << Json::parse(text.get<std::string>())["exif_data"];
            }
        }
        return sent;
    }

    // An empty list stands for a cancelled dialog. The answer is set before the click, since the
    // dialog is asked for during it. Tests also use choose({}) merely to make the window open a
    // dialog and then read its start folder from lastCall().
    void choose(const QStringList& paths) {
        if (paths.isEmpty()) {
            FileDialog::setNextCancel();
        } else {
            FileDialog::setNextFileNames(paths);
        }
        child<QPushButton>("Browse_files")->click();
    }

    // Leaves the window with two listed files, a plot and its text, the usual starting point for
    // tests of what a later step keeps or clears. It relies on the reply set by init() unless the
    // test has set another.
    void analyzeTwoFiles() {
        choose({writeResult(dir->path(), "a.jpg", metadata("03/01/2022", 9.5)),
                writeResult(dir->path(), "b.jpg", metadata("04/01/2022", 7.25))});
        child<QPushButton>("TAnalyze")->click();
    }

private slots:
    void initTestCase() {
        // Test mode is switched on once, before the first window exists, so that message and
        // question boxes are recorded for the tests to read.
        MessageBox::setTestMode(true);
        QuestionBox::setTestMode(true);
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server.baseUrl()));
        Settings::setCurrent(settings);
    }
    void init() {
        // Each test starts with no folder remembered from an earlier one.
        Settings settings{QString()};
        // The fresh settings replace the current ones as a whole, so the service address has to be
        // set again for each test.
        settings.set(Settings::kServiceUrl, QString::fromStdString(server.baseUrl()));
        Settings::setCurrent(settings);
        MessageBox::clearShown();
        QuestionBox::clearAsked();
        FileDialog::clearTestState();
        server.clearRequests();
        // The default reply is a growth of 12.0; tests that need another replace it before or
        // between clicks.
        server.setReply("/trend", trendReply("12.0"));
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Built last, when settings, folder and server are ready.
        window = std::make_unique<TWindow>(signedInUser());
    }
    void cleanup() {
        // The window is destroyed before the folder with its files is deleted.
        window.reset();
        dir.reset();
    }

    void oneFileSendsOneElementUntouched() {
        const Json value = metadata("03/07/2022", 7.9);
        const QString path = writeResult(dir->path(), "left.arm_detect.jpg", value);
        choose({path});
        QCOMPARE(listedPaths(), QStringList{path});
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());

        child<QPushButton>("TAnalyze")->click();

        // Counts requests to any path, so it also shows that nothing but the trend request was
        // made.
        QCOMPARE(server.requests().size(), std::size_t{1});
        QCOMPARE(server.requests().at(0).method, std::string("POST"));
        const QList<Json> sent = sentExifData();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).size(), std::size_t{1});
        // The whole element is compared as written JSON, not member by member, so members the
        // window does not use count as well.
        QCOMPARE(writeWireJson(sent.at(0).at(0)), writeWireJson(value));
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void filesAreSentInDialogOrder() {
        const QString later = writeResult(dir->path(), "a.jpg", metadata("05/01/2022", 3));
        const QString first = writeResult(dir->path(), "c.jpg", metadata("01/01/2022", 9));
        const QString middle = writeResult(dir->path(), "b.jpg", metadata("03/01/2022", 6));
        // The order c, a, b follows neither the file names nor the dates, so sorting by either
        // would be noticed. Dates have the month first: January, May, March.
        choose({first, later, middle});
        QCOMPARE(listedPaths(), (QStringList{first, later, middle}));

        child<QPushButton>("TAnalyze")->click();

        const QList<Json> sent = sentExifData();
        QCOMPARE(sent.size(), 1);
        QStringList dates;
        for (const Json& value : sent.at(0)) {
            dates << QString::fromStdString(value["imgcreate"].get<std::string>());
        }
        QCOMPARE(dates, (QStringList{"01/01/2022", "05/01/2022", "03/01/2022"}));
    }

    void firstFileNamesTheRememberedFolder() {
        QTemporaryDir other;
        const QString first = writeResult(other.path(), "x.jpg", metadata("01/01/2022", 1));
        const QString second = writeResult(dir->path(), "y.jpg", metadata("02/01/2022", 2));
        // The files lie in two folders on purpose. The folder of the first one is remembered, and
        // Save writes the plot there as well.
        choose({first, second});
        QCOMPARE(window->dir_paths, other.path());

        child<QPushButton>("TAnalyze")->click();
        // Has to exist before the click on Save, because a successful save opens a dialog with the
        // saved line.
        ModalCloser closer;
        child<QPushButton>("TSave")->click();
        QCOMPARE(QDir(other.path()).entryList({"*_trend.jpg"}, QDir::Files).size(), 1);
        QCOMPARE(QDir(dir->path()).entryList({"*_trend.jpg"}, QDir::Files).size(), 0);

        // Cancelled at once; the call serves only to see where the dialog would start.
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, other.path());
    }

    void startFolderFollowsTheRememberedFolder() {
        // Without files there is nothing to analyze, and without a plot nothing to save, but Reset
        // is available from the start.
        QVERIFY(!child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TReset")->isEnabled());

        choose({});
        QCOMPARE(FileDialog::lastCall()->caption, QStringLiteral("Open file"));
        QCOMPARE(FileDialog::lastCall()->filter,
                 QStringLiteral("Image files (*.jpg *.jpeg *.png)"));
        // With no folder remembered, the dialog starts at the general start folder.
        QCOMPARE(FileDialog::lastCall()->dir, startFolder());

        const QString chosen = writeResult(dir->path(), "a.jpg", metadata("01/01/2022", 1));
        choose({chosen});
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, dir->path());
        // A cancelled dialog changes nothing: the list stays, and so does the folder.
        QCOMPARE(window->img_paths, QStringList{chosen});
        QCOMPARE(listedPaths(), QStringList{chosen});
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());
        // A second cancel shows that the first one did not lose the remembered folder.
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, dir->path());

        // Reset empties the list; the next dialog, and that of the next trend window, still
        // start where results were last chosen.
        child<QPushButton>("TReset")->click();
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, dir->path());
        // The assignment builds the new window before it destroys the old one, so the folder must
        // already be remembered outside the window by then, not stored on closing.
        window = std::make_unique<TWindow>(signedInUser());
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, dir->path());
        // A folder that is gone since leaves the home folder.
        const QString folder = dir->path();
        // Deletes the folder from disk while it is still the remembered one.
        dir.reset();
        window = std::make_unique<TWindow>(signedInUser());
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, startFolder());
        // Makes sure the folder was really gone, as otherwise the check before it would prove
        // little.
        QVERIFY(!QDir(folder).exists());
    }

    void analyzeShowsPlotAndTheChange() {
        analyzeTwoFiles();

        QCOMPARE(paragraphs(child<QTextEdit>("result_box")),
                 QStringList{"Area change from the first to the last visit: +12.0 %, larger"});
        QCOMPARE(window->res_plot_image.cols, 40);
        QCOMPARE(window->res_plot_image.rows, 20);
        QCOMPARE(window->res_plot_image.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
        // The window is not shown in this test. The plot is scaled with its shape kept until the
        // longer side is 1000: 40 x 20 grows by 25 to 1000 x 500, and the 30 x 60 plot below
        // becomes 500 x 1000. The stored image keeps its own size, which is the one Save writes.
        QCOMPARE(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).size(),
                 QSize(1000, 500));
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());

        // Analyze again sends the same files and replaces plot and text.
        server.setReply("/trend", trendReply("-7", 30, 60));
        child<QPushButton>("TAnalyze")->click();
        // Requests add up since init(), so element 0 is the first Analyze and element 1 the
        // second. Equal texts show that showing a result does not alter what is sent.
        QCOMPARE(sentExifData().size(), 2);
        QCOMPARE(writeWireJson(sentExifData().at(1)), writeWireJson(sentExifData().at(0)));
        QCOMPARE(paragraphs(child<QTextEdit>("result_box")),
                 QStringList{"Area change from the first to the last visit: \u22127.0 %, smaller"});
        QCOMPARE(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).size(),
                 QSize(500, 1000));
    }

    void twoSavesWriteTwoFiles() {
        analyzeTwoFiles();
        ModalCloser closer;
        // Nothing is changed between the two clicks, so the second file owes its existence to a
        // new random name alone.
        child<QPushButton>("TSave")->click();
        child<QPushButton>("TSave")->click();

        const QStringList files = QDir(dir->path()).entryList({"*_trend.jpg"}, QDir::Files);
        QCOMPARE(files.size(), 2);
        const QRegularExpression form("^[a-z0-9]{7}_trend\\.jpg$");
        for (const QString& name : files) {
            QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
            // Read back from disk to show that the saved plot has its own 40 x 20 pixels and not
            // the enlarged size on screen.
            const cv::Mat saved = cv::imread(dir->filePath(name).toStdString());
            QCOMPARE(saved.cols, 40);
            QCOMPARE(saved.rows, 20);
            // True colours: the red plot is red in the file's blue-green-red order.
            const cv::Vec3b pixel = saved.at<cv::Vec3b>(10, 20);
            QVERIFY(pixel[2] > 230 && pixel[0] < 25);
        }
        QCOMPARE(closer.seen().size(), 2);
        // Each line names the file just written.
        QStringList saidSaved;
        for (const auto& seen : closer.seen()) {
            saidSaved << seen.lines.value();
        }
        // The lines come in the order of saving, while entryList sorts by name. As the names are
        // random, the two orders can differ, so the lines are sorted before they are compared.
        std::sort(saidSaved.begin(), saidSaved.end());
        QCOMPARE(
            saidSaved,
            (QStringList{QStringLiteral("Saved image to %1.").arg(dir->filePath(files.at(0))),
                         QStringLiteral("Saved image to %1.").arg(dir->filePath(files.at(1)))}));
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
    }

    void failedSaveWarnsWithoutSavedLine() {
        analyzeTwoFiles();
        // The remembered folder vanished since the files were chosen.
        const QString folder = dir->path();
        // Deletes the folder together with both result files; the plot is still in memory, so Save
        // stays possible and fails only on writing.
        dir.reset();
        ModalCloser closer;
        child<QPushButton>("TSave")->click();
        QVERIFY(closer.seen().isEmpty());
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        // The failed save must not bring the folder back by creating it.
        QVERIFY(!QDir(folder).exists());
    }

    void choosingAgainClearsPlotAndText() {
        analyzeTwoFiles();
        QVERIFY(child<QPushButton>("TSave")->isEnabled());

        // A file not yet listed changes what a trend would cover, so the plot of the first two
        // files no longer matches the list. When only duplicates are chosen, the plot stays; see
        // openFilesAddsWithoutDuplicates.
        choose({writeResult(dir->path(), "c.jpg", metadata("05/01/2022", 2))});

        QVERIFY(window->res_plot_image.empty());
        // Three places hold the plot: the image for saving, the pixmap of the window and the one
        // in the label. Each is checked, as one left behind would show or save an outdated plot.
        QVERIFY(window->pixmap_img.isNull());
        QVERIFY(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(paragraphs(child<QTextEdit>("result_box")).isEmpty());
        // The file is added to the two already listed.
        QCOMPARE(window->img_paths.size(), 3);
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());
    }

    // Files that name different Patient IDs are sent together only when the user says so;
    // files that name no patient never block.
    void mixedPatientsAskFirst_data() {
        QTest::addColumn<QStringList>("patients"); // a null entry names no patient
        QTest::addColumn<QuestionBox::Answer>("answer");
        QTest::addColumn<QString>("asked"); // empty: no question
        // Spaces around an ID do not make another patient: " P-17 " counts as P-17, so nothing is
        // asked.
        QTest::newRow("one patient")
            << QStringList{"P-17", "P-17", " P-17 "} << QuestionBox::Answer::No << QString();
        QTest::newRow("one patient and files without")
            << QStringList{"P-17", QString(), ""} << QuestionBox::Answer::No << QString();
        QTest::newRow("no patient named")
            << QStringList{QString(), QString()} << QuestionBox::Answer::No << QString();
        // The ID with markup is expected in the question just as it was saved. Each patient is
        // named once, in the order first met: P-17, none, <b>P-18</b>, P-17 gives "P-17,
        // <b>P-18</b>".
        const QString both = "The chosen files name different patients: P-17, <b>P-18</b>. "
                             "Send them together for one trend?";
        QTest::newRow("two patients, Yes sends")
            << QStringList{"P-17", QString(), "<b>P-18</b>", "P-17"} << QuestionBox::Answer::Yes
            << both;
        QTest::newRow("two patients, No sends nothing")
            << QStringList{"P-17", QString(), "<b>P-18</b>", "P-17"} << QuestionBox::Answer::No
            << both;
    }
    void mixedPatientsAskFirst() {
        QFETCH(QStringList, patients);
        QFETCH(QuestionBox::Answer, answer);
        QFETCH(QString, asked);
        QStringList paths;
        for (int i = 0; i < patients.size(); ++i) {
            paths << writeResult(dir->path(), QString("visit%1.jpg").arg(i),
                                 metadata("03/01/2022", 9.5), patients.at(i));
        }
        choose(paths);
        // The answer is set for rows without a question too. It is No there, so a question asked
        // by mistake would also stop the request and fail the test.
        QuestionBox::setNextAnswers({answer});
        child<QPushButton>("TAnalyze")->click();

        // A request goes out if nothing was asked or the answer was Yes. The same value decides
        // whether Save is enabled, because a plot arrives only with a reply.
        const bool sent = asked.isEmpty() || answer == QuestionBox::Answer::Yes;
        QCOMPARE(QuestionBox::asked().size(), asked.isEmpty() ? 0 : 1);
        if (!asked.isEmpty()) {
            QCOMPARE(QuestionBox::asked().at(0).text, asked);
        }
        QCOMPARE(server.requests().size(), std::size_t(sent ? 1 : 0));
        QCOMPARE(child<QPushButton>("TSave")->isEnabled(), sent);
        // The answer No sends nothing but leaves the list as it was, so the user can remove the
        // files that do not belong.
        QCOMPARE(window->img_paths, paths);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    // Sent together after Yes, each result names its patient so the plot can tell them
    // apart; the list names them too; and no visit report is made of them.
    void mixedPatientsAreToldApartAndGetNoReport() {
        // Two named patients and one file without a patient. The leading zeros show that IDs are
        // handled as text: P-017 must not turn into P-17.
        const QStringList paths{
            writeResult(dir->path(), "a.jpg", metadata("03/01/2022", 9.5), "P-017"),
            writeResult(dir->path(), "b.jpg", metadata("03/15/2022", 8), "P-099"),
            writeResult(dir->path(), "c.jpg", metadata("03/29/2022", 7))};
        choose(paths);
        QuestionBox::setNextAnswers({QuestionBox::Answer::Yes});
        child<QPushButton>("TAnalyze")->click();

        const QList<Json> sent = sentExifData();
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.at(0).at(0)["Patient ID"] == "P-017");
        QVERIFY(sent.at(0).at(1)["Patient ID"] == "P-099");
        // A file that names no patient gets no member at all, not an empty one.
        QVERIFY(!sent.at(0).at(2).contains("Patient ID"));
        // The first paragraph is the change itself. value(1) gives an empty string if there is no
        // second paragraph, so the comparison fails without an out-of-range access.
        QCOMPARE(paragraphs(child<QTextEdit>("result_box")).value(1),
                 QStringLiteral("The results are of different patients (P-017, P-099): this "
                                "compares the earliest result with the latest, not one wound."));
        const auto* list = child<QListWidget>("File_browsers");
        QVERIFY(list->item(0)->text().contains("Patient P-017"));
        QVERIFY(list->item(1)->text().contains("Patient P-099"));
        QVERIFY(list->item(2)->text().contains("no Patient ID"));

        QVERIFY(child<QPushButton>("TSave")->isEnabled());
        // Forgets the dialog that choose() opened, so that lastCall() is null below only if the
        // export opened none.
        FileDialog::clearTestState();
        window->findChild<QAction*>("actionExport_Report")->trigger();
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QVERIFY2(MessageBox::shown().at(0).text.contains("different patients (P-017, P-099)"),
                 qPrintable(MessageBox::shown().at(0).text));
        // Refused before anything is asked or written.
        QVERIFY(!FileDialog::lastCall());
        QCOMPARE(QDir(dir->path()).entryList({"*.pdf"}, QDir::Files).size(), 0);
    }

    // A file chosen again is listed once, and the window says so.
    void duplicateFileIsNamed() {
        const QString a = writeResult(dir->path(), "a.jpg", metadata("03/01/2022", 9.5));
        const QString b = writeResult(dir->path(), "b.jpg", metadata("04/01/2022", 7.25));
        choose({a});
        QVERIFY(MessageBox::shown().isEmpty());
        // Mixes a new file with a listed one: b is added, a is skipped and named in the single
        // message, and the list keeps its order.
        choose({b, a});
        QCOMPARE(window->img_paths, (QStringList{a, b}));
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).text,
                 QStringLiteral("%1 is listed already; a file is listed once.").arg(a));
    }

    void fileWithoutResultSendsNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("PNG file") << "png";
        QTest::newRow("JPEG without the comment") << "jpeg";
        QTest::newRow("not an image") << "text";
        QTest::newRow("file removed") << "removed";
    }
    void fileWithoutResultSendsNothing() {
        QFETCH(QString, kind);
        // A successful Analyze comes first, so there is a plot, a text and an enabled Save that
        // the failure has to leave alone.
        analyzeTwoFiles();
        // The second file is the broken one. The first can still be read, yet no request may go
        // out with only part of the list.
        const QString broken = window->img_paths.at(1);
        const QStringList paths = window->img_paths;
        const QStringList shownText = paragraphs(child<QTextEdit>("result_box"));
        // The cache key changes when a pixmap's content is replaced or altered, so an equal key
        // later shows that it was left untouched.
        const qint64 pixmapKey = window->pixmap_img.cacheKey();

        // The second file changes on disk after the first Analyze.
        QFile::remove(broken);
        const cv::Mat photo(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
        // The kind "removed" matches no branch, so the file just stays deleted.
        if (kind == "png") {
            // imwrite picks the format by the extension. The picture is therefore written with a
            // .png name and then renamed, which gives PNG content under a .jpg name.
            QVERIFY(cv::imwrite((broken + ".png").toStdString(), photo));
            QVERIFY(QFile::rename(broken + ".png", broken));
        } else if (kind == "jpeg") {
            QVERIFY(cv::imwrite(broken.toStdString(), photo));
        } else if (kind == "text") {
            QFile file(broken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an image");
        }
        // Drops the request of the first Analyze, so that an empty list below speaks for the
        // second click alone.
        server.clearRequests();

        child<QPushButton>("TAnalyze")->click();

        QVERIFY(server.requests().empty());
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QVERIFY(MessageBox::shown().at(0).text.contains(QDir::toNativeSeparators(broken)));
        QCOMPARE(window->img_paths, paths);
        QCOMPARE(paragraphs(child<QTextEdit>("result_box")), shownText);
        QCOMPARE(window->pixmap_img.cacheKey(), pixmapKey);
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());
    }

    void failedTrendReplyKeepsTheWindow_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // A good plot for the rows on the change, so that these replies fail for the change and
        // not for the image.
        const std::string plot = plotBase64(8, 8);
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>");
        // The body is proper JSON here, so it is the status that has to be noticed. The rows with
        // status 200 fail by their content instead.
        QTest::newRow("error status with JSON") << 500 << QByteArray(R"({"error": "busy"})");
        QTest::newRow("data is null") << 200 << QByteArray(R"({"data": null})");
        QTest::newRow("no plot") << 200 << QByteArray(R"({"data": {"change": 3}})");
        QTest::newRow("plot not an image")
            << 200 << QByteArray(R"({"data": {"plot": "aGVsbG8=", "change": 3}})");
        QTest::newRow("no change")
            << 200 << QByteArray::fromStdString(Json{{"data", {{"plot", plot}}}}.dump());
        QTest::newRow("change is a list")
            << 200
            << QByteArray::fromStdString(
                   Json{{"data", {{"plot", plot}, {"change", Json::array({3})}}}}.dump());
    }
    void failedTrendReplyKeepsTheWindow() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        analyzeTwoFiles();
        const QStringList paths = window->img_paths;
        const QStringList files = listedPaths();
        const QStringList shownText = paragraphs(child<QTextEdit>("result_box"));
        const qint64 pixmapKey = window->pixmap_img.cacheKey();
        // The label holds a pixmap of its own, so its key is checked apart from that of the
        // window.
        const qint64 labelKey =
            child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).cacheKey();
        // Copying a Mat shares its pixels and keeps them alive. The buffer therefore cannot be
        // freed and its address reused, and equal data pointers below mean that the plot was not
        // replaced.
        const cv::Mat plot = window->res_plot_image;

        server.setReply("/trend", {status, body.toStdString()});
        child<QPushButton>("TAnalyze")->click();

        // The second request did go out, so the failure comes from the reply and not from
        // something that stopped the click earlier.
        QCOMPARE(sentExifData().size(), 2);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QCOMPARE(window->img_paths, paths);
        QCOMPARE(listedPaths(), files);
        QCOMPARE(paragraphs(child<QTextEdit>("result_box")), shownText);
        QCOMPARE(window->pixmap_img.cacheKey(), pixmapKey);
        QCOMPARE(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).cacheKey(), labelKey);
        QCOMPARE(window->res_plot_image.data, plot.data);
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
    }

    // Two visits analysed on one day are plotted at their Visit Dates, not at the day their
    // folders were made; without a Visit Date the photo's capture date serves, and a
    // result saved with neither is sent as it always was.
    void resultsArePlottedAtTheirChosenDates() {
        const std::string today = "12/16/2026";
        // The capture date given is the day of the analysis, and the Visit Date has to win over
        // it.
        const QString visit1 = writeDatedResult(
            dir->path(), "visit1.jpg", metadata(today, 9.5),
            Json{{"Patient ID", "P-17"}, {"Visit Date", "2024-03-07"}}, "2026:12:16 08:00:00");
        // The day comes first when dots are used: 7.5.2024 is the 7th of May, listed as 2024-05-07
        // and sent as 05/07/2024.
        const QString visit3 =
            writeDatedResult(dir->path(), "visit3.jpg", metadata(today, 7.25),
                             Json{{"Patient ID", "P-17"}, {"Visit Date", "7.5.2024"}}, "");
        // "after lunch" cannot be read as a date, so the Visit Date counts as absent and the
        // capture date is taken: 2023:11:02 is sent as 11/02/2023.
        const QString photoOnly =
            writeDatedResult(dir->path(), "photo.jpg", metadata(today, 5),
                             Json{{"Visit Date", "after lunch"}}, "2023:11:02 09:30:00");
        // With neither date, imgcreate stays as saved. It has the month first, so 01/02/2022 is
        // listed as 2022-01-02.
        const QString folderOnly =
            writeResult(dir->path(), "old.jpg", metadata("01/02/2022", 4), "P-17");
        choose({visit1, visit3, photoOnly, folderOnly});

        auto* list = child<QListWidget>("File_browsers");
        QStringList shown;
        for (int row = 0; row < list->count(); ++row) {
            shown << list->item(row)->text();
        }
        // Each entry names its patient and its date in the one form the trend uses.
        QCOMPARE(shown,
                 (QStringList{visit1 + "\nPatient P-17 \u00b7 2024-03-07 (visit date)",
                              visit3 + "\nPatient P-17 \u00b7 2024-05-07 (visit date)",
                              photoOnly + "\nno Patient ID \u00b7 2023-11-02 (photo date)",
                              folderOnly + "\nPatient P-17 \u00b7 2022-01-02 (folder date)"}));

        child<QPushButton>("TAnalyze")->click();
        const QList<Json> sent = sentExifData();
        QCOMPARE(sent.size(), 1);
        QStringList dates;
        for (const Json& value : sent.at(0)) {
            dates << QString::fromStdString(value["imgcreate"].get<std::string>());
        }
        QCOMPARE(dates, (QStringList{"03/07/2024", "05/07/2024", "11/02/2023", "01/02/2022"}));
        // Only the date changes; the rest of each result travels as saved, in its order.
        Json expected = metadata("03/07/2024", 9.5);
        QCOMPARE(writeWireJson(sent.at(0).at(0)), writeWireJson(expected));
        QCOMPARE(writeWireJson(sent.at(0).at(3)), writeWireJson(metadata("01/02/2022", 4)));
    }

    // Results kept one folder per visit are gathered by opening each folder in turn.
    void openFilesAddsWithoutDuplicates() {
        QTemporaryDir visit2;
        const QString a = writeResult(dir->path(), "a.jpg", metadata("03/01/2022", 9.5));
        const QString b = writeResult(dir->path(), "b.jpg", metadata("04/01/2022", 7.25));
        const QString c = writeResult(visit2.path(), "c.jpg", metadata("05/01/2022", 5));
        choose({a, b});
        // Only c is new. The remembered folder still moves to that of the first file in this
        // latest choice, which is visit2.
        choose({c, b});
        QCOMPARE(window->img_paths, (QStringList{a, b, c}));
        QCOMPARE(listedPaths(), (QStringList{a, b, c}));
        QCOMPARE(window->dir_paths, visit2.path());
        // The same file written another way, or through a link, is the same file.
        const QString link = visit2.filePath("link.jpg");
        QVERIFY(QFile::link(a, link));
        // Two more spellings of a.jpg: a path that goes up to the parent folder and back down, and
        // a symbolic link in another folder. Comparing the path texts alone would list the file
        // three times.
        choose({dir->path() + "/../" + QDir(dir->path()).dirName() + "/a.jpg", link});
        QCOMPARE(window->img_paths, (QStringList{a, b, c}));

        child<QPushButton>("TAnalyze")->click();
        QCOMPARE(sentExifData().size(), 1);
        QCOMPARE(sentExifData().at(0).size(), std::size_t{3});
        // Only duplicates chosen: the plot still matches the list and stays.
        choose({c});
        // The list did not change, so there is no reason to drop the plot or to disable Save.
        QVERIFY(!window->res_plot_image.empty());
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
    }

    void singleEntriesAreRemoved_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Remove button") << "button";
        QTest::newRow("Delete key") << "delete";
        QTest::newRow("Backspace key") << "backspace";
    }
    void singleEntriesAreRemoved() {
        QFETCH(QString, how);
        const QString a = writeResult(dir->path(), "a.jpg", metadata("03/01/2022", 9.5));
        const QString b = writeResult(dir->path(), "b.jpg", metadata("04/01/2022", 7.25));
        const QString c = writeResult(dir->path(), "c.jpg", metadata("05/01/2022", 5));
        choose({a, b, c});
        child<QPushButton>("TAnalyze")->click();
        auto* list = child<QListWidget>("File_browsers");
        auto* remove = child<QPushButton>("Remove_file");
        // Nothing is selected after choosing files, so the button has nothing to act on yet.
        QVERIFY(!remove->isEnabled());

        // The QVERIFY inside leaves only the lambda, not the test. The test is then marked as
        // failed but runs on, so further failures below may merely follow from this one.
        const auto removeSelected = [&] {
            if (how == "button") {
                QVERIFY(remove->isEnabled());
                remove->click();
            } else {
                QTest::keyClick(list, how == "delete" ? Qt::Key_Delete : Qt::Key_Backspace);
            }
        };
        // Row 1 is b, the middle entry, so both neighbours have to stay in their order.
        list->setCurrentRow(1);
        removeSelected();
        QCOMPARE(window->img_paths, (QStringList{a, c}));
        QCOMPARE(listedPaths(), (QStringList{a, c}));
        // The plot showed the removed file too: it goes, and Save with it.
        QVERIFY(window->res_plot_image.empty());
        QVERIFY(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());

        child<QPushButton>("TAnalyze")->click();
        // The second request holds the two files left, and its element 1 is now c, dated
        // 05/01/2022. The list on screen and the files sent are thus shortened together.
        QCOMPARE(sentExifData().at(1).size(), std::size_t{2});
        QCOMPARE(sentExifData().at(1).at(1)["imgcreate"].get<std::string>(),
                 std::string("05/01/2022"));

        // Removing several entries in one go must not skip any as the rows move up; with the list
        // empty, Analyze and Remove are disabled again.
        list->selectAll();
        removeSelected();
        QVERIFY(window->img_paths.isEmpty());
        QCOMPARE(list->count(), 0);
        QVERIFY(!child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!remove->isEnabled());
    }

    // The plot is fitted into its area, as a photo is in the workspace: on a small screen
    // nothing of it lies beyond the view or behind a scroll bar.
    void plotFitsItsArea_data() {
        QTest::addColumn<QSize>("windowSize");
        QTest::newRow("1366 x 768 screen") << QSize(1366, 768);
        QTest::newRow("1024 x 768 screen") << QSize(1024, 768);
        QTest::newRow("the usual window") << QSize(1438, 864);
    }
    void plotFitsItsArea() {
        QFETCH(QSize, windowSize);
        // Replaces the default 40 x 20 reply, because a plot that size would not test the fit. It
        // is set before analyzeTwoFiles() sends its request.
        server.setReply("/trend", trendReply("12.0", 1000, 600));
        window->resize(windowSize);
        window->show();
        // The layout has its real sizes only once the window is on screen, and the size of the
        // plot area is read from it below.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        analyzeTwoFiles();

        auto* area = child<QScrollArea>("imageScrollArea");
        // The size the view has when no scroll bar takes room. The current viewport could be
        // smaller if a bar were showing.
        const QSize view = area->maximumViewportSize();
        const QSize shown = child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).size();
        QVERIFY2(shown.width() <= view.width() && shown.height() <= view.height(),
                 qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(view.width())
                                .arg(view.height())));
        // As large as fits, up to the plot's own size, with its shape kept.
        QVERIFY(shown.width() == std::min(1000, view.width()) ||
                shown.height() == std::min(600, view.height()));
        // The cross products are equal for the exact shape 1000 : 600. The tolerance of 1000
        // allows for one pixel of rounding in height: 777 x 466 gives 466200 - 466000 = 200 and
        // passes.
        QVERIFY(std::abs(shown.width() * 600 - shown.height() * 1000) <= 1000);
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        QVERIFY(!area->verticalScrollBar()->isVisible());
    }

    void resetEmptiesTheWindow() {
        analyzeTwoFiles();
        child<QPushButton>("TReset")->click();
        QVERIFY(window->img_paths.isEmpty());
        // Clears only the window's own folder. The one for the next file dialog outlives a reset,
        // as startFolderFollowsTheRememberedFolder shows.
        QVERIFY(window->dir_paths.isEmpty());
        QVERIFY(window->res_plot_image.empty());
        QVERIFY(window->pixmap_img.isNull());
        QVERIFY(listedPaths().isEmpty());
        QVERIFY(paragraphs(child<QTextEdit>("result_box")).isEmpty());
        // The window is back to the button states it opens with: only Reset is enabled of the
        // three.
        QVERIFY(!child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TReset")->isEnabled());
    }
};

// The tests create real widgets, so they need the full application object and not the one without
// GUI used for the reply tests.
QTEST_MAIN(TestTrendWindow)
#include "test_trend_window.moc"
