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

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <opencv2/imgcodecs.hpp>

#include <memory>

using namespace vardeen;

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

QString writeResult(const QString& folder, const QString& name, const Json& value,
                    const QString& patientId = QString()) {
    const QString path = QDir(folder).filePath(name);
    const cv::Mat image(16, 16, CV_8UC3, cv::Scalar(40, 90, 200));
    const Json patient =
        patientId.isNull() ? Json() : Json{{"Patient ID", patientId.toStdString()}};
    const auto written = writeResultFile(path.toStdString(), image, value, patient);
    if (!written.ok()) {
        qWarning("%s", written.error.c_str());
    }
    return path;
}

// A plot of `width` x `height`: red in red-green-blue, as the service draws it.
std::string plotBase64(int width, int height) {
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
    data["plot"] = plotBase64(width, height);
    data["change"] = Json::parse(change);
    return {200, Json{{"status", "ok"}, {"data", data}}.dump()};
}

QStringList paragraphs(const QTextEdit* box) {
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
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TWindow> window;

    // A form object of the window under test.
    template <typename T> T* child(const char* name) const {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found) {
            qFatal("no form object %s", name);
        }
        return found;
    }

    // The exif_data of every trend request so far, body unwrapped twice.
    QList<Json> sentExifData() const {
        QList<Json> sent;
        for (const auto& request : server.requests()) {
            if (request.path == "/trend") {
                const Json text = Json::parse(request.body);
                sent << Json::parse(text.get<std::string>())["exif_data"];
            }
        }
        return sent;
    }

    void choose(const QStringList& paths) {
        if (paths.isEmpty()) {
            FileDialog::setNextCancel();
        } else {
            FileDialog::setNextFileNames(paths);
        }
        child<QPushButton>("Browse_files")->click();
    }

    void analyzeTwoFiles() {
        choose({writeResult(dir->path(), "a.jpg", metadata("03/01/2022", 9.5)),
                writeResult(dir->path(), "b.jpg", metadata("04/01/2022", 7.25))});
        child<QPushButton>("TAnalyze")->click();
    }

private slots:
    void initTestCase() {
        MessageBox::setTestMode(true);
        QuestionBox::setTestMode(true);
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server.baseUrl()));
        Settings::setCurrent(settings);
    }
    void init() {
        MessageBox::clearShown();
        QuestionBox::clearAsked();
        FileDialog::clearTestState();
        server.clearRequests();
        server.setReply("/trend", trendReply("12.0"));
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        window = std::make_unique<TWindow>(signedInUser());
    }
    void cleanup() {
        window.reset();
        dir.reset();
    }

    void oneFileSendsOneElementUntouched() {
        const Json value = metadata("03/07/2022", 7.9);
        const QString path = writeResult(dir->path(), "left.arm_detect.jpg", value);
        choose({path});
        QCOMPARE(paragraphs(child<QTextEdit>("File_browsers")), QStringList{path + ", "});
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());

        child<QPushButton>("TAnalyze")->click();

        QCOMPARE(server.requests().size(), std::size_t{1});
        QCOMPARE(server.requests().at(0).method, std::string("POST"));
        const QList<Json> sent = sentExifData();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).size(), std::size_t{1});
        QCOMPARE(writeWireJson(sent.at(0).at(0)), writeWireJson(value));
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void filesAreSentInDialogOrder() {
        const QString later = writeResult(dir->path(), "a.jpg", metadata("05/01/2022", 3));
        const QString first = writeResult(dir->path(), "c.jpg", metadata("01/01/2022", 9));
        const QString middle = writeResult(dir->path(), "b.jpg", metadata("03/01/2022", 6));
        choose({first, later, middle});
        QCOMPARE(paragraphs(child<QTextEdit>("File_browsers")),
                 QStringList{first + ", " + later + ", " + middle + ", "});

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
        choose({first, second});
        QCOMPARE(window->dir_paths, other.path());

        child<QPushButton>("TAnalyze")->click();
        ModalCloser closer;
        child<QPushButton>("TSave")->click();
        QCOMPARE(QDir(other.path()).entryList({"*_trend.jpg"}, QDir::Files).size(), 1);
        QCOMPARE(QDir(dir->path()).entryList({"*_trend.jpg"}, QDir::Files).size(), 0);

        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, other.path());
    }

    void startFolderFollowsTheRememberedFolder() {
        QVERIFY(!child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TReset")->isEnabled());

        choose({});
        QCOMPARE(FileDialog::lastCall()->caption, QStringLiteral("Open file"));
        QCOMPARE(FileDialog::lastCall()->filter,
                 QStringLiteral("Image files (*.jpg *.jpeg *.png)"));
        QCOMPARE(FileDialog::lastCall()->dir, startFolder());

        choose({writeResult(dir->path(), "a.jpg", metadata("01/01/2022", 1))});
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, dir->path());
        // A cancelled dialog leaves the window empty but keeps the folder.
        QVERIFY(window->img_paths.isEmpty());
        QVERIFY(paragraphs(child<QTextEdit>("File_browsers")).isEmpty());
        QVERIFY(!child<QPushButton>("TAnalyze")->isEnabled());
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, dir->path());

        child<QPushButton>("TReset")->click();
        choose({});
        QCOMPARE(FileDialog::lastCall()->dir, startFolder());
    }

    void analyzeShowsPlotAndThreeParagraphs() {
        analyzeTwoFiles();

        QCOMPARE(paragraphs(child<QTextEdit>("result_box")),
                 (QStringList{"===================", " % Change : 12.0", "==================="}));
        QCOMPARE(window->res_plot_image.cols, 40);
        QCOMPARE(window->res_plot_image.rows, 20);
        QCOMPARE(window->res_plot_image.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
        QCOMPARE(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).size(),
                 QSize(1000, 500));
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());

        // Analyze again sends the same files and replaces plot and text.
        server.setReply("/trend", trendReply("-7", 30, 60));
        child<QPushButton>("TAnalyze")->click();
        QCOMPARE(sentExifData().size(), 2);
        QCOMPARE(writeWireJson(sentExifData().at(1)), writeWireJson(sentExifData().at(0)));
        QCOMPARE(paragraphs(child<QTextEdit>("result_box")),
                 (QStringList{"===================", " % Change : -7", "==================="}));
        QCOMPARE(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).size(),
                 QSize(500, 1000));
    }

    void twoSavesWriteTwoFiles() {
        analyzeTwoFiles();
        ModalCloser closer;
        child<QPushButton>("TSave")->click();
        child<QPushButton>("TSave")->click();

        const QStringList files = QDir(dir->path()).entryList({"*_trend.jpg"}, QDir::Files);
        QCOMPARE(files.size(), 2);
        const QRegularExpression form("^[a-z0-9]{7}_trend\\.jpg$");
        for (const QString& name : files) {
            QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
            const cv::Mat saved = cv::imread(dir->filePath(name).toStdString());
            QCOMPARE(saved.cols, 40);
            QCOMPARE(saved.rows, 20);
            // True colours: the red plot is red in the file's blue-green-red order.
            const cv::Vec3b pixel = saved.at<cv::Vec3b>(10, 20);
            QVERIFY(pixel[2] > 230 && pixel[0] < 25);
        }
        QCOMPARE(closer.seen().size(), 2);
        const QStringList saidSaved{QStringLiteral("Saved image to %1.").arg(dir->path())};
        QCOMPARE(closer.seen().at(0).lines.value(), saidSaved);
        QCOMPARE(closer.seen().at(1).lines.value(), saidSaved);
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
    }

    void failedSaveWarnsWithoutSavedLine() {
        analyzeTwoFiles();
        // The remembered folder vanished since the files were chosen.
        const QString folder = dir->path();
        dir.reset();
        ModalCloser closer;
        child<QPushButton>("TSave")->click();
        QVERIFY(closer.seen().isEmpty());
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QVERIFY(!QDir(folder).exists());
    }

    void choosingAgainClearsPlotAndText() {
        analyzeTwoFiles();
        QVERIFY(child<QPushButton>("TSave")->isEnabled());

        choose({writeResult(dir->path(), "c.jpg", metadata("05/01/2022", 2))});

        QVERIFY(window->res_plot_image.empty());
        QVERIFY(window->pixmap_img.isNull());
        QVERIFY(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(paragraphs(child<QTextEdit>("result_box")).isEmpty());
        QCOMPARE(window->img_paths.size(), 1);
        QVERIFY(child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());
    }

    // Files that name different Patient IDs are sent together only when the user says so;
    // files that name no patient never block.
    void mixedPatientsAskFirst_data() {
        QTest::addColumn<QStringList>("patients"); // a null entry names no patient
        QTest::addColumn<QuestionBox::Answer>("answer");
        QTest::addColumn<QString>("asked"); // empty: no question
        QTest::newRow("one patient")
            << QStringList{"P-17", "P-17", " P-17 "} << QuestionBox::Answer::No << QString();
        QTest::newRow("one patient and files without")
            << QStringList{"P-17", QString(), ""} << QuestionBox::Answer::No << QString();
        QTest::newRow("no patient named")
            << QStringList{QString(), QString()} << QuestionBox::Answer::No << QString();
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
        QuestionBox::setNextAnswers({answer});
        child<QPushButton>("TAnalyze")->click();

        const bool sent = asked.isEmpty() || answer == QuestionBox::Answer::Yes;
        QCOMPARE(QuestionBox::asked().size(), asked.isEmpty() ? 0 : 1);
        if (!asked.isEmpty()) {
            QCOMPARE(QuestionBox::asked().at(0).text, asked);
        }
        QCOMPARE(server.requests().size(), std::size_t(sent ? 1 : 0));
        QCOMPARE(child<QPushButton>("TSave")->isEnabled(), sent);
        QCOMPARE(window->img_paths, paths);
        QVERIFY(MessageBox::shown().isEmpty());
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
        analyzeTwoFiles();
        const QString broken = window->img_paths.at(1);
        const QStringList paths = window->img_paths;
        const QStringList shownText = paragraphs(child<QTextEdit>("result_box"));
        const qint64 pixmapKey = window->pixmap_img.cacheKey();

        // The second file changes on disk after the first Analyze.
        QFile::remove(broken);
        const cv::Mat photo(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
        if (kind == "png") {
            QVERIFY(cv::imwrite((broken + ".png").toStdString(), photo));
            QVERIFY(QFile::rename(broken + ".png", broken));
        } else if (kind == "jpeg") {
            QVERIFY(cv::imwrite(broken.toStdString(), photo));
        } else if (kind == "text") {
            QFile file(broken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an image");
        }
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
        const std::string plot = plotBase64(8, 8);
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>");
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
        const QStringList files = paragraphs(child<QTextEdit>("File_browsers"));
        const QStringList shownText = paragraphs(child<QTextEdit>("result_box"));
        const qint64 pixmapKey = window->pixmap_img.cacheKey();
        const qint64 labelKey =
            child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).cacheKey();
        const cv::Mat plot = window->res_plot_image;

        server.setReply("/trend", {status, body.toStdString()});
        child<QPushButton>("TAnalyze")->click();

        QCOMPARE(sentExifData().size(), 2);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QCOMPARE(window->img_paths, paths);
        QCOMPARE(paragraphs(child<QTextEdit>("File_browsers")), files);
        QCOMPARE(paragraphs(child<QTextEdit>("result_box")), shownText);
        QCOMPARE(window->pixmap_img.cacheKey(), pixmapKey);
        QCOMPARE(child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).cacheKey(), labelKey);
        QCOMPARE(window->res_plot_image.data, plot.data);
        QVERIFY(child<QPushButton>("TSave")->isEnabled());
    }

    void resetEmptiesTheWindow() {
        analyzeTwoFiles();
        child<QPushButton>("TReset")->click();
        QVERIFY(window->img_paths.isEmpty());
        QVERIFY(window->dir_paths.isEmpty());
        QVERIFY(window->res_plot_image.empty());
        QVERIFY(window->pixmap_img.isNull());
        QVERIFY(paragraphs(child<QTextEdit>("File_browsers")).isEmpty());
        QVERIFY(paragraphs(child<QTextEdit>("result_box")).isEmpty());
        QVERIFY(!child<QPushButton>("TAnalyze")->isEnabled());
        QVERIFY(!child<QPushButton>("TSave")->isEnabled());
        QVERIFY(child<QPushButton>("TReset")->isEnabled());
    }
};

QTEST_MAIN(TestTrendWindow)
#include "test_trend_window.moc"
