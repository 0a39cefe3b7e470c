// The workspace's analysis modes against a fake analysis service: the automatic
// analysis and its report, the hand-drawn outline, the cluster sum and Save.
#include "WorkspaceFixture.h"

#include "core/Settings.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/ResultFile.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"

#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>

using namespace vardeen;
using namespace workspace_fixture;

namespace {

// The order is a contract: Snapshot::enabled is filled in this order, and automaticReport pairs
// its expected list with it by index, so a new or moved name needs the same change there. The last
// entry is looked up elsewhere as a QSlider, which is why the loops fetch each one as a plain
// QWidget.
const char* const kButtons[] = {
    "Draw_rect",           "Analyze",     "Save",          "Input_image_toggle",
    "Output_image_toggle", "Manual_draw", "Wound_cluster", "Rotate_slider"};

// Base64 of a PNG holding a `cols` x `rows` image of one colour (red-green-blue).
std::string replyImage(int cols, int rows, const cv::Scalar& rgb) {
    // OpenCV stores pixels blue first, so the red-green-blue argument is turned round here. The
    // default {200, 30, 30} becomes (30, 30, 200) in memory and encodes as a red PNG.
    cv::Mat bgr(rows, cols, CV_8UC3, cv::Scalar(rgb[2], rgb[1], rgb[0]));
    std::vector<uchar> png;
    cv::imencode(".png", bgr, png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
        .toBase64()
        .toStdString();
}

// The area and centroid come in as Json so that the caller picks the exact number type. An integer
// 1 stays an integer and is reported as "1", while 5.12 stays a double; clusterSum and
// automaticReport compare such text literally.
Json wound(int number, const Json& area, const Json& centroid) {
    return Json{
        {"number", number},          {"width", 2.5},        {"length", 3.0}, {"surface_area", area},
        {"subcutaneous tissue", 10}, {"centroid", centroid}};
}

// Builds the object that belongs under the reply's "data" key, complete and valid by default. The
// failure rows start from it and spoil one thing at a time. The default 1200 x 1200 image differs
// on purpose from both the 1503 photograph and its 1002 display size, so a mix-up of sizes shows.
Json data(const Json& wounds, const cv::Scalar& rgb = {200, 30, 30}, int cols = 1200,
          int rows = 1200) {
    return Json{{"orientation", 12.34},
                {"imgcreate", "03/07/2022"},
                {"wound", wounds},
                {"image", replyImage(cols, rows, rgb)}};
}

FakeHttpServer::Reply replyWith(const Json& body) {
    FakeHttpServer::Reply reply;
    reply.body = body.dump();
    return reply;
}

// The request object inside a wrapped body.
Json requestObject(const FakeHttpServer::Request& request) {
    // The body is JSON twice over: the outer layer is a single string whose text is the request
    // object. If either layer fails to parse, or the outer one is not a string, a null Json comes
    // back and the caller's at() then throws instead of comparing wrong data.
    const auto text = parseJson(request.body);
    if (!text.ok() || !text.value->is_string()) {
        return {};
    }
    const auto object = parseJson(text.value->get<std::string>());
    return object.ok() ? *object.value : Json();
}

// Everything an Analyze press may change, to compare before and after a failed one.
struct Snapshot {
    // Structured values are kept as dumped text and images as raw bytes, so the snapshot is a deep
    // copy that later changes in the window cannot reach.
    QString flag;
    std::string exif, result, patient_data, user, angle;
    QStringList patient;
    QByteArray res_image, res_display_image, shown;
    QList<bool> enabled;
    // done is set once a hand-drawn outline has been analysed, and finish once a cluster polygon
    // has been summed.
    bool done, finish;
    // Holds the closed outline of the hand-drawn mode as JSON text, while coor holds the points of
    // the cluster polygon.
    std::string dpos;
    std::vector<QPoint> coor;

    static QByteArray bytes(const cv::Mat& image) {
        // clone() gives a matrix without row padding, so total() * elemSize() bytes can be read in
        // one run. The temporary clone lives until the end of the expression, and QByteArray has
        // copied the bytes by then. An empty image gives an empty array.
        return image.empty() ? QByteArray()
                             : QByteArray(reinterpret_cast<const char*>(image.clone().data),
                                          int(image.total() * image.elemSize()));
    }
    static Snapshot of(MWindow& w) {
        Snapshot s;
        s.flag = w.flag;
        s.exif = w.exif.dump();
        s.result = w.result.dump();
        s.patient_data = w.patient_data.dump();
        s.user = w.user_details->dump();
        s.angle = w.angle.dump();
        s.patient = QStringList{w.patientId(),   w.visitDate(),  w.woundType(), w.graftName(),
                                w.graftAmount(), w.woundDepth(), w.Gender(),    w.patientHt(),
                                w.patientWt(),   w.Age(),        w.Ethnicity()};
        s.res_image = bytes(w.res_image);
        s.res_display_image = bytes(w.res_display_image);
        // The image is held in a local so that the pointer from constBits() stays valid while
        // QByteArray copies the pixels.
        const QImage shown = w.pixmap_img.toImage();
        s.shown =
            QByteArray(reinterpret_cast<const char*>(shown.constBits()), int(shown.sizeInBytes()));
        for (const char* name : kButtons) {
            s.enabled << child<QWidget>(w, name)->isEnabled();
        }
        s.done = w.done;
        s.finish = w.finish;
        s.dpos = Json(w.dpos).dump();
        s.coor = w.coor;
        return s;
    }
    // Compares every field above. A field added to the struct must be added here too, or a change
    // in it would go unnoticed by the tests that expect nothing to change.
    bool operator==(const Snapshot& o) const {
        return flag == o.flag && exif == o.exif && result == o.result &&
               patient_data == o.patient_data && user == o.user && angle == o.angle &&
               patient == o.patient && res_image == o.res_image &&
               res_display_image == o.res_display_image && shown == o.shown &&
               enabled == o.enabled && done == o.done && finish == o.finish && dpos == o.dpos &&
               coor == o.coor;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before each test and
// each data row. That order matters here: tests share one photograph and therefore one result file
// beside it, and some rely on an earlier test having saved it or remove it first.
class TestWorkspaceAnalysis : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void automaticReport_data();
    void automaticReport();
    void emptyReplyAfterWounds();
    void failedAnalyzeChangesNothing_data();
    void failedAnalyzeChangesNothing();
    void outlineSentInFullResolution();
    void handDrawnReplyShownWhole();
    void analyzeWaitsForFullDecode();
    void keysAndSummary();
    void outlineFailures();
    void emptyOutlineReply();
    void clusterSum();
    void clusterFailures();
    void saveFailure();
    void saveCarriesTheCaptureDate_data();
    void saveCarriesTheCaptureDate();

private:
    std::unique_ptr<MWindow> makeAnalysisWindow();
    // Opens a 1503 x 1503 photograph (resize factor 1.5) and presses Draw Rectangle.
    void openAndCalibrate(MWindow& window, bool markRuler = true);
    void analyze(MWindow& window);

    // One server serves the whole run, because its address is put into the settings once.
    std::unique_ptr<FakeHttpServer> server_;
    QTemporaryDir dir_;
    QString photo_;
    // Replaced before each test, so its seen() list holds the dialogs of the current test alone.
    std::unique_ptr<ModalCloser> closer_;
};

void TestWorkspaceAnalysis::initTestCase() {
    // The server has to exist before the settings are written, since its base URL is only known
    // then, and the settings must be current before a test makes a window.
    server_ = std::make_unique<FakeHttpServer>();
    Settings settings{QString()};
    settings.set(Settings::kServiceUrl, QString::fromStdString(server_->baseUrl()));
    Settings::setCurrent(settings);
    MessageBox::setTestMode(true);
    QuestionBox::setTestMode(true);
    // 1503 pixels shown at 1002 give the resize factor of exactly 1.5 that the coordinate checks
    // count on. The even grey of 40 makes drawn lines and reply colours easy to tell from the
    // photograph. The extra dot in the name checks that only the last suffix is cut off: the
    // result is called left.arm_detect.jpg.
    photo_ = writePhoto(dir_, "left.arm.png", 1503, 1503, cv::Scalar(40, 40, 40));
    // A failed check in initTestCase makes Qt Test skip the tests, so none of them runs without
    // its photograph.
    QVERIFY(!photo_.isEmpty());
}

// The file dialog and message box keep their records in static state, which would otherwise carry
// over from the test before and upset the exact counts of shown messages.
void TestWorkspaceAnalysis::init() {
    FileDialog::clearTestState();
    MessageBox::clearShown();
    server_->clearRequests();
    closer_ = std::make_unique<ModalCloser>();
}

// The counters start at 3 for wounds and 7 for skin, two different non-zero values, so a test can
// tell which of them moved and that it was raised rather than set. The window holds the record
// through a shared pointer, and the tests read it back through user_details.
std::unique_ptr<MWindow> TestWorkspaceAnalysis::makeAnalysisWindow() {
    return std::make_unique<MWindow>(std::make_shared<Json>(
        Json::parse(R"({"data": {"email": "nurse@example.org", "registration_date": "x",)"
                    R"( "wound_total_requests": 3, "skin_total_requests": 7}})")));
}

// The two presses lie 200 display pixels apart on a level line, and that distance is the
// "measurement" sent to the service. Without markRuler the window can still analyse, but it has no
// angle, which clusterFailures needs.
void TestWorkspaceAnalysis::openAndCalibrate(MWindow& window, bool markRuler) {
    openPhoto(window, photo_);
    child<QPushButton>(window, "Draw_rect")->click();
    if (markRuler) {
        sendPress(window, 100, 700);
        sendPress(window, 300, 700);
    }
}

// What the press does depends on the window's flag: automatic analysis, hand-drawn outline or
// cluster sum. The tests read the outcome straight after this call, so they rely on the request
// and the report dialog being over when click() returns.
void TestWorkspaceAnalysis::analyze(MWindow& window) {
    child<QPushButton>(window, "Analyze")->click();
}

void TestWorkspaceAnalysis::automaticReport_data() {
    QTest::addColumn<bool>("skin");
    QTest::addColumn<QStringList>("entryLines");
    QTest::newRow("wound") << false
                           << QStringList{"1. width(cm) = 2.5, length(cm) = 3.0, surface area(sq "
                                          "cm) = 5.12, subcutaneous tissue(%) = 10",
                                          "2. width(cm) = 2.5, length(cm) = 3.0, surface area(sq "
                                          "cm) = 1, subcutaneous tissue(%) = 10"};
    // The skin category leaves the tissue percentage out of each line, although the reply contains
    // it in both rows.
    QTest::newRow("skin") << true
                          << QStringList{"1. width(cm) = 2.5, length(cm) = 3.0, surface area(sq "
                                         "cm) = 5.12",
                                         "2. width(cm) = 2.5, length(cm) = 3.0, surface area(sq "
                                         "cm) = 1"};
}

void TestWorkspaceAnalysis::automaticReport() {
    QFETCH(bool, skin);
    QFETCH(QStringList, entryLines);
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    if (skin) {
        child<QRadioButton>(*window, "skin_button")->setChecked(true);
    }
    child<QPlainTextEdit>(*window, "patient_id")->setPlainText("P-7");
    // The line break must survive both in the request and in Ethnicity().
    child<QPlainTextEdit>(*window, "ethnicity")->setPlainText("two\nlines");
    const Json wounds = Json::array({wound(1, 5.12, {10, 10}), wound(2, 1, {20, 20})});
    server_->setReply("/results", replyWith(Json{{"data", data(wounds)}}));

    // Pressed twice with the same reply, so the counter checks below see one step for each
    // analysis, even when the result does not change.
    analyze(*window);
    analyze(*window);

    const QString sep(28, '-');
    // The orientation is rounded to one decimal: 12.34 in the reply becomes 12.3 in the report. A
    // line of 28 dashes follows it and each wound entry.
    QStringList report{" orientation(degrees) = 12.3", sep};
    for (const QString& line : entryLines) {
        report << line << sep;
    }
    QCOMPARE(closer_->seen().size(), 2);
    QCOMPARE(closer_->seen().at(1).title, QStringLiteral("Result"));
    QCOMPARE(closer_->seen().at(1).lines.value(), report);

    // Two non-empty analyses count twice, in the shared record, for the category only.
    const Json& record = window->user_details->at("data");
    // The wound row goes from 3 to 5 and leaves skin at 7; the skin row goes from 7 to 9 and
    // leaves wounds at 3.
    QCOMPARE(record.at("wound_total_requests").get<int>(), skin ? 3 : 5);
    QCOMPARE(record.at("skin_total_requests").get<int>(), skin ? 9 : 7);

    const auto requests = server_->requests();
    QCOMPARE(int(requests.size()), 2);
    const Json sent = requestObject(requests.at(0));
    QCOMPARE(sent.at("category").get<std::string>(), std::string(skin ? "skin" : "wound"));
    QCOMPARE(sent.at("user").get<std::string>(), std::string("nurse@example.org"));
    // The automatic analysis sends the display image, so the width is 1503 / 1.5 = 1002, and the
    // ruler length is in the same display pixels: 300 - 100 = 200.
    QCOMPARE(sent.at("width").get<int>(), 1002);
    QCOMPARE(sent.at("measurement").get<double>(), 200.0);
    // "Patient Ethnicity" sorts before "Patient ID", so finding the ID first shows that the keys
    // keep the order of the form instead of the alphabet.
    QCOMPARE(sent.at("patient_data").begin().key(), std::string("Patient ID"));
    QCOMPARE(sent.at("patient_data").at("Patient ID").get<std::string>(), std::string("P-7"));
    QCOMPARE(sent.at("patient_data").at("Patient Ethnicity").get<std::string>(),
             std::string("two\nlines"));
    QCOMPARE(window->Ethnicity(), QStringLiteral("two\nlines"));

    // Buttons after a non-empty reply.
    const QList<bool> expected{false, true, true, true, true, true, true, true};
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(child<QWidget>(*window, kButtons[i])->isEnabled() == expected[i], kButtons[i]);
    }
    // res_image keeps the reply's own size for saving, while the display copy is scaled to the
    // size of the shown photograph.
    QCOMPARE(window->res_image.size(), cv::Size(1200, 1200));
    QCOMPARE(window->res_display_image.size(), cv::Size(1002, 1002));
    QCOMPARE(window->result, wounds);
    QVERIFY(MessageBox::shown().isEmpty());
}

// After a reply without wounds the window holds two different things: exif describes the newest
// reply, while result still holds the last non-empty list, which keeps the cluster mode usable.
void TestWorkspaceAnalysis::emptyReplyAfterWounds() {
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    const Json wounds = Json::array({wound(1, 5.12, {10, 10})});
    server_->setReply("/results", replyWith(Json{{"data", data(wounds)}}));
    analyze(*window);
    server_->setReply("/results",
                      replyWith(Json{{"data", data(Json::array(), {10, 220, 10}, 800, 600)}}));
    analyze(*window);

    QCOMPARE(closer_->seen().at(1).lines.value(),
             QStringList{"No wound detected. Please try another image"});
    // Only the first analysis counted, 3 + 1 = 4; a reply without wounds does not raise the
    // counter.
    QCOMPARE(window->user_details->at("data").at("wound_total_requests").get<int>(), 4);
    QCOMPARE(window->result, wounds);
    QVERIFY(window->exif.at("wound").empty());
    QVERIFY(child<QPushButton>(*window, "Save")->isEnabled());
    QVERIFY(child<QPushButton>(*window, "Wound_cluster")->isEnabled());
    // A reply image of another size is shown whole, at the display size.
    QCOMPARE(window->res_display_image.size(), cv::Size(1002, 1002));
    QCOMPARE(window->res_image.size(), cv::Size(800, 600));

    // Save writes the newest reply: its whole image and its empty list.
    child<QPushButton>(*window, "Save")->click();
    const QString saved = QFileInfo(photo_).absolutePath() + "/left.arm_detect.jpg";
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Information);
    QCOMPARE(MessageBox::shown().at(0).title, QString());
    QCOMPARE(MessageBox::shown().at(0).text, QStringLiteral("Saved image to %1.").arg(saved));
    const auto read = readResultMetadata(saved.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    QCOMPARE(*read.value, window->exif);
    const cv::Mat written = cv::imread(saved.toStdString());
    QCOMPARE(written.size(), cv::Size(800, 600));
    // at() takes the row first, so (300, 400) is the centre of the 800 x 600 image. Channels are
    // blue, green, red, and the check uses limits instead of exact values because JPEG is lossy.
    const cv::Vec3b pixel = written.at<cv::Vec3b>(300, 400);
    QVERIFY(pixel[1] > 180 && pixel[0] < 60 && pixel[2] < 60);
}

// Every bad body gives two rows. With status 200 on a fresh window, the body alone must cause the
// failure; with status 500 after a good analysis, the earlier result must also survive.
void TestWorkspaceAnalysis::failedAnalyzeChangesNothing_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("afterSuccess");

    const Json good = data(Json::array({wound(1, 5.12, {10, 10})}));
    std::vector<std::pair<const char*, QByteArray>> bodies;
    bodies.emplace_back("not JSON", "<html>Bad gateway</html>");
    bodies.emplace_back("array", "[1, 2]");
    bodies.emplace_back("no data", R"({"error": "busy"})");
    bodies.emplace_back("data a text", R"({"data": "busy"})");
    // Each of the four keys is required: the row removes one and leaves the rest valid, so only
    // that gap can cause the failure.
    for (const char* key : {"orientation", "imgcreate", "wound", "image"}) {
        Json missing = good;
        missing.erase(key);
        bodies.emplace_back(key, QByteArray::fromStdString(Json{{"data", missing}}.dump()));
    }
    // Returns the good reply with one key replaced, for values that are present but of the wrong
    // kind.
    const auto with = [&good](const char* key, const Json& value) {
        Json changed = good;
        changed[key] = value;
        return QByteArray::fromStdString(Json{{"data", changed}}.dump());
    };
    bodies.emplace_back("orientation a text", with("orientation", "12"));
    bodies.emplace_back("imgcreate a number", with("imgcreate", 3));
    bodies.emplace_back("wound an object", with("wound", Json::object()));
    bodies.emplace_back("image not base64 of an image", with("image", "bm90IGFuIGltYWdl"));
    bodies.emplace_back("image a number", with("image", 5));
    // The centroid is not in this list because Analyze accepts an entry without one; only the
    // cluster sum needs it, as clusterFailures shows.
    for (const char* key : {"number", "width", "length", "surface_area", "subcutaneous tissue"}) {
        Json entry = wound(1, 5.12, {10, 10});
        entry.erase(key);
        // The incomplete entry comes second, after a complete one. A check of the first entry only
        // would miss it, and so would code that stores entries while still checking the list.
        bodies.emplace_back(key, with("wound", Json::array({wound(2, 1, {1, 1}), entry})));
    }
    const Json objectWidth = {{"number", 1},
                              {"width", Json::object()},
                              {"length", 1},
                              {"surface_area", 1},
                              {"subcutaneous tissue", 1}};
    bodies.emplace_back("width an object", with("wound", Json::array({objectWidth})));
    for (const auto& [name, body] : bodies) {
        QTest::addRow("%s, first analysis", name) << 200 << body << false;
        QTest::addRow("%s, after a result", name) << 500 << body << true;
    }
}

void TestWorkspaceAnalysis::failedAnalyzeChangesNothing() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, afterSuccess);
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    if (afterSuccess) {
        server_->setReply("/results",
                          replyWith(Json{{"data", data(Json::array({wound(1, 1, {1, 1})}))}}));
        analyze(*window);
    }
    // Typed after the earlier analysis and before the snapshot, so a failed press that stored the
    // form's new text in patient_data would show up as a difference.
    child<QPlainTextEdit>(*window, "patient_id")->setPlainText("typed after");
    const Snapshot before = Snapshot::of(*window);
    // The count is 0 on a fresh window and 1 after a result; the failed press must not add a
    // report dialog to it.
    const int dialogs = closer_->seen().size();

    FakeHttpServer::Reply reply;
    reply.status = status;
    reply.body = body.toStdString();
    server_->setReply("/results", reply);
    analyze(*window);

    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
    // One sentence of the workspace's, then the request's own, each ended once.
    const QString text = MessageBox::shown().at(0).text;
    QVERIFY2(text.startsWith("The analysis could not be completed") && text.endsWith('.') &&
                 !text.contains(".."),
             qPrintable(text));
    QCOMPARE(closer_->seen().size(), dialogs);
    QVERIFY(Snapshot::of(*window) == before);
}

void TestWorkspaceAnalysis::outlineSentInFullResolution() {
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    QCOMPARE(*window->resize_factor, 1.5);
    child<QPushButton>(*window, "Manual_draw")->click();
    QCOMPARE(window->flag, QStringLiteral("Draw Manually"));
    sendPress(*window, 100, 50);
    // A right-button press adds no point, so the four presses leave three points in pos.
    sendPress(*window, 400, 50, Qt::RightButton);
    sendPress(*window, 200, 50);
    sendPress(*window, 200, 150);
    QCOMPARE(window->pos.size(), std::size_t(3));
    // From the second point on the open outline is drawn on a copy of the display image.
    const QImage shown = shownImage(*window);
    // (150, 50) is the middle of the first edge and carries the line colour. (150, 100) is the
    // middle of the edge that would join the last point to the first; it is still the photograph's
    // grey, so the outline is not closed while drawing.
    QCOMPARE(shown.pixelColor(150, 50), QColor(121, 254, 12));
    QCOMPARE(shown.pixelColor(150, 100), QColor(40, 40, 40));

    server_->setReply("/hand_draw",
                      replyWith(Json{{"data", data(Json::array({wound(1, 2, {1, 1})}))}}));
    analyze(*window);

    const auto requests = server_->requests();
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(requests.at(0).path, std::string("/hand_draw"));
    const Json sent = requestObject(requests.at(0));
    // Each point is multiplied by the resize factor, so (100, 50) becomes (150, 75), and the first
    // point is repeated at the end to close the outline. Unlike the automatic analysis, this
    // request works in pixels of the full photograph.
    QCOMPARE(writeWireJson(sent.at("hpoints")),
             std::string("[[150.0, 75.0], [300.0, 75.0], [300.0, 225.0], [150.0, 75.0]]"));
    const QByteArray jpeg =
        QByteArray::fromBase64(QByteArray::fromStdString(sent.at("image").get<std::string>()));
    // The matrix is only a header over the bytes of jpeg, which must therefore outlive the call.
    // The const_cast is needed because the constructor takes a non-const pointer; imdecode only
    // reads.
    const cv::Mat sentImage = cv::imdecode(
        cv::Mat(1, jpeg.size(), CV_8U, const_cast<char*>(jpeg.constData())), cv::IMREAD_COLOR);
    QCOMPARE(sentImage.size(), cv::Size(1503, 1503));

    QCOMPARE(window->flag, QString());
    QVERIFY(window->done);
    // Three drawn points plus the repeated first one.
    QCOMPARE(window->dpos.size(), std::size_t(4));
    QVERIFY(child<QPushButton>(*window, "Save")->isEnabled());
    QVERIFY(!child<QPushButton>(*window, "Wound_cluster")->isEnabled());
    // The hand-drawn analysis is not counted.
    QCOMPARE(window->user_details->at("data").at("wound_total_requests").get<int>(), 3);
    // The mode has ended, so a further press must not extend the outline.
    sendPress(*window, 300, 300);
    QCOMPARE(window->pos.size(), std::size_t(3));

    // Save writes the hand-drawn reply, over the file an earlier test saved.
    QuestionBox::setNextAnswers({QuestionBox::Answer::Yes});
    child<QPushButton>(*window, "Save")->click();
    const auto read = readResultMetadata(
        (QFileInfo(photo_).absolutePath() + "/left.arm_detect.jpg").toStdString());
    QVERIFY(read.ok());
    // The file saved before held an empty wound list, so an entry with area 2 can only come from
    // this reply.
    QCOMPARE(read.value->at("wound").at(0).at("surface_area").get<int>(), 2);
}

void TestWorkspaceAnalysis::handDrawnReplyShownWhole() {
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    child<QPushButton>(*window, "Manual_draw")->click();
    sendPress(*window, 900, 900);
    sendPress(*window, 990, 900);
    sendPress(*window, 990, 990);

    // The reply is the full-resolution photograph with the outlined wound in its
    // lower-right corner, outside the display-sized block at its top left.
    cv::Mat reply(1503, 1503, CV_8UC3, cv::Scalar(40, 40, 40));
    // The red block covers 1350 to 1500 in the photograph, which is 900 to 1000 on the display.
    // The matrix is blue first, so (30, 30, 200) is the QColor(200, 30, 30) checked below.
    reply(cv::Rect(1350, 1350, 150, 150)).setTo(cv::Scalar(30, 30, 200));
    std::vector<uchar> png;
    cv::imencode(".png", reply, png);
    Json body = data(Json::array({wound(1, 2, {1, 1})}));
    body["image"] = QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
                        .toBase64()
                        .toStdString();
    server_->setReply("/hand_draw", replyWith(Json{{"data", body}}));
    analyze(*window);
    QVERIFY(MessageBox::shown().isEmpty());

    QCOMPARE(window->res_image.size(), cv::Size(1503, 1503));
    QCOMPARE(window->res_display_image.size(), cv::Size(1002, 1002));
    const QImage shown = shownImage(*window);
    QCOMPARE(shown.size(), QSize(1002, 1002));
    // Display point 950 is 1425 in the reply, inside the block, and 850 is 1275, outside it. Had
    // the reply been cropped to its top-left 1002 pixels instead of scaled, the first point would
    // be grey.
    QCOMPARE(shown.pixelColor(950, 950), QColor(200, 30, 30));
    QCOMPARE(shown.pixelColor(850, 850), QColor(40, 40, 40));

    // Save writes the reply at full resolution (no earlier result left to ask about).
    const QString resultPath = QFileInfo(photo_).absolutePath() + "/left.arm_detect.jpg";
    QFile::remove(resultPath);
    child<QPushButton>(*window, "Save")->click();
    const cv::Mat saved = cv::imread(resultPath.toStdString());
    QCOMPARE(saved.size(), cv::Size(1503, 1503));
}

void TestWorkspaceAnalysis::analyzeWaitsForFullDecode() {
    // A photograph large enough to be shown from a reduced decode first.
    cv::Mat coarse(8, 12, CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat large;
    cv::resize(coarse, large, cv::Size(3000, 2000), 0, 0, cv::INTER_CUBIC);
    const QString path = dir_.filePath("large.jpg");
    QVERIFY(cv::imwrite(path.toStdString(), large));

    auto window = makeAnalysisWindow();
    openPhoto(*window, path);
    // Right after opening, the full image is not there yet. Without this check the test could pass
    // without Analyze ever having to wait.
    QVERIFY(window->orig_image.empty());
    child<QPushButton>(*window, "Draw_rect")->click();
    // The photograph is shown at 1002 x 668, so the ruler is pressed at height 500; the 700 used
    // by openAndCalibrate would fall below the image.
    sendPress(*window, 100, 500);
    sendPress(*window, 300, 500);
    server_->setReply("/results", replyWith(Json{{"data", data(Json::array({wound(1, 2, {1, 1})}),
                                                               {200, 30, 30}, 1002, 668)}}));
    analyze(*window);

    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
    // The press itself had to wait for the full decode, as nothing else in between does.
    QCOMPARE(window->orig_image.size(), cv::Size(3000, 2000));
    const auto requests = server_->requests();
    QCOMPARE(int(requests.size()), 1);
    const Json sent = requestObject(requests.at(0));
    QCOMPARE(sent.at("width").get<int>(), 1002);
    QCOMPARE(sent.at("height").get<int>(), 668);
}

void TestWorkspaceAnalysis::keysAndSummary() {
    auto window = makeAnalysisWindow();
    window->show();
    // Keyboard shortcuts reach only the active window, so it must be shown and active before a key
    // is sent; otherwise the key press would be lost.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    openAndCalibrate(*window);
    const Json wounds = Json::array({wound(1, 5.12, {10, 10}), wound(2, 1, {20, 20})});
    server_->setReply("/results", replyWith(Json{{"data", data(wounds)}}));

    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(int(server_->requests().size()), 1);
    QCOMPARE(closer_->seen().size(), 1);
    // The report dialog has closed; the summary stays in the status bar.
    QCOMPARE(child<QLabel>(*window, "analysis_status")->text(),
             QStringLiteral("Last analysis: 2 wounds, 6.12 sq cm in all"));

    const QString saved = QFileInfo(photo_).absolutePath() + "/left.arm_detect.jpg";
    // With the old file gone, its existence after the key press proves that the shortcut saved it,
    // and Save has no earlier result to ask about.
    QFile::remove(saved);
    // The closed dialog hands activation back to the window.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QFileInfo::exists(saved));
    QVERIFY(child<QPushButton>(*window, "Save")
                ->toolTip()
                .contains(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
}

void TestWorkspaceAnalysis::outlineFailures() {
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    child<QPushButton>(*window, "Manual_draw")->click();

    // Analyze before any point: no request, nothing changes.
    Snapshot before = Snapshot::of(*window);
    analyze(*window);
    // Messages add up over the whole test, so each later step expects one more than the step
    // before.
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY(server_->requests().empty());
    QVERIFY(Snapshot::of(*window) == before);

    // A failed request leaves the outline open and the mode pending, ready to send again.
    sendPress(*window, 10, 10);
    FakeHttpServer::Reply broken;
    broken.body = "not json";
    server_->setReply("/hand_draw", broken);
    // The snapshot is taken again because the press has changed the window since the first one.
    before = Snapshot::of(*window);
    analyze(*window);
    QCOMPARE(MessageBox::shown().size(), 2);
    QVERIFY(Snapshot::of(*window) == before);
    QCOMPARE(window->flag, QStringLiteral("Draw Manually"));

    // Sent again without a new press: the point at (10, 10) kept from the failed try becomes (15,
    // 15), and closing the outline repeats it.
    server_->setReply("/hand_draw",
                      replyWith(Json{{"data", data(Json::array({wound(1, 2, {1, 1})}))}}));
    analyze(*window);
    // The failed try was recorded by the server too, so the newest request is the last one.
    const Json sent = requestObject(server_->requests().back());
    // A single press is sent as two equal points.
    QCOMPARE(writeWireJson(sent.at("hpoints")), std::string("[[15.0, 15.0], [15.0, 15.0]]"));
}

// An empty reply to an outline is a completed analysis, not a failure: it clears the flag, has its
// own message, and leaves the automatic result and the cluster button as they were.
void TestWorkspaceAnalysis::emptyOutlineReply() {
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    server_->setReply("/results",
                      replyWith(Json{{"data", data(Json::array({wound(1, 2, {1, 1})}))}}));
    analyze(*window);
    child<QPushButton>(*window, "Manual_draw")->click();
    sendPress(*window, 10, 10);
    server_->setReply("/hand_draw", replyWith(Json{{"data", data(Json::array())}}));
    analyze(*window);
    QCOMPARE(closer_->seen().back().lines.value(),
             QStringList{"No wound marked by user. Please try another image"});
    QVERIFY(child<QPushButton>(*window, "Wound_cluster")->isEnabled());
    QCOMPARE(window->result.size(), std::size_t(1));
    QCOMPARE(window->flag, QString());
}

void TestWorkspaceAnalysis::clusterSum() {
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window);
    // The slider is moved after the ruler was marked, so the reported orientation must be 45 and
    // not the 12.34 that the service replies with.
    child<QSlider>(*window, "Rotate_slider")->setValue(45);
    // Centroids in the pixels of the display image the service was sent; the resize
    // factor of 1.5 must not shrink them again (that would bring the third one inside).
    const Json wounds = Json::array(
        {wound(1, 1.1, {300, 300}), wound(2, 2.2, {450, 450}), wound(3, 5, {700, 700})});
    server_->setReply("/results", replyWith(Json{{"data", data(wounds)}}));
    analyze(*window);
    const std::string exifBefore = window->exif.dump();

    child<QPushButton>(*window, "Wound_cluster")->click();
    QCOMPARE(window->flag, QStringLiteral("Cluster Wounds"));
    for (const QPoint& corner : {QPoint(100, 100), QPoint(500, 100), QPoint(500, 500)}) {
        sendPress(*window, corner.x(), corner.y());
    }
    sendPress(*window, 100, 500);
    QCOMPARE(shownImage(*window).pixelColor(300, 100), QColor(121, 254, 12));
    // Cleared so that an empty list afterwards proves the sum is made in the window, without
    // asking the service.
    server_->clearRequests();
    analyze(*window);

    QVERIFY(server_->requests().empty());
    // 1.1 + 2.2 in double arithmetic gives 3.3000000000000003, and the report prints the sum
    // unrounded.
    QCOMPARE(closer_->seen().back().lines.value(),
             (QStringList{" orientation(degrees) = 45", QString(28, '-'),
                          "{ surface area(sq cm) = 3.3000000000000003 }"}));
    QCOMPARE(window->flag, QString());
    QVERIFY(window->finish);
    // Four corners plus the first one repeated to close the polygon.
    QCOMPARE(window->coor.size(), std::size_t(5));
    QCOMPARE(window->coor.back(), QPoint(100, 100));
    // The sum is only reported; the metadata that Save writes stays that of the last analysis.
    QCOMPARE(window->exif.dump(), exifBefore);
    sendPress(*window, 700, 700);
    QCOMPARE(window->coor.size(), std::size_t(5));

    // A fresh polygon around no centroid sums to the integer 0.
    child<QPushButton>(*window, "Wound_cluster")->click();
    // Had the old square been kept, its two centroids would still count. Two points enclose
    // nothing, and the sum prints as 0, not 0.0.
    sendPress(*window, 900, 10);
    sendPress(*window, 990, 10);
    analyze(*window);
    QCOMPARE(closer_->seen().back().lines.value().back(),
             QStringLiteral("{ surface area(sq cm) = 0 }"));
}

void TestWorkspaceAnalysis::clusterFailures() {
    // The analysis ran before the ruler was marked: there is no angle to report.
    auto window = makeAnalysisWindow();
    openAndCalibrate(*window, false);
    server_->setReply("/results",
                      replyWith(Json{{"data", data(Json::array({wound(1, 2, {1, 1})}))}}));
    analyze(*window);
    child<QPushButton>(*window, "Wound_cluster")->click();
    // No polygon has been drawn yet, so this first failure is about missing points; the second
    // one, after three presses, is about the missing angle.
    Snapshot before = Snapshot::of(*window);
    analyze(*window);
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY(Snapshot::of(*window) == before);

    sendPress(*window, 0, 0);
    sendPress(*window, 500, 0);
    sendPress(*window, 500, 500);
    before = Snapshot::of(*window);
    analyze(*window);
    QCOMPARE(MessageBox::shown().size(), 2);
    QVERIFY(Snapshot::of(*window) == before);

    // A result whose entries lack a centroid cannot be summed.
    auto second = makeAnalysisWindow();
    openAndCalibrate(*second);
    Json entry = wound(1, 2, {1, 1});
    entry.erase("centroid");
    server_->setReply("/results", replyWith(Json{{"data", data(Json::array({entry}))}}));
    analyze(*second);
    child<QPushButton>(*second, "Wound_cluster")->click();
    sendPress(*second, 0, 0);
    before = Snapshot::of(*second);
    analyze(*second);
    QCOMPARE(MessageBox::shown().size(), 3);
    QVERIFY(Snapshot::of(*second) == before);
}

void TestWorkspaceAnalysis::saveFailure() {
    // A folder of its own keeps the blocked result path away from the photograph that the other
    // tests share.
    QTemporaryDir dir;
    const QString photo = writePhoto(dir, "leg.jpg", 300, 300);
    auto window = makeAnalysisWindow();
    openPhoto(*window, photo);
    child<QPushButton>(*window, "Draw_rect")->click();
    server_->setReply("/results",
                      replyWith(Json{{"data", data(Json::array({wound(1, 2, {1, 1})}))}}));
    analyze(*window);
    // A folder where the result file should go: the file cannot replace it.
    QVERIFY(QDir(dir.path()).mkdir("leg_detect.jpg"));
    child<QPushButton>(*window, "Save")->click();
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
    QVERIFY(MessageBox::shown().at(0).text.startsWith("The result could not be saved: "));
    // The folder must still be there: a failed save may not remove what stands at the target path.
    QVERIFY(QFileInfo(dir.filePath("leg_detect.jpg")).isDir());
}

// The day a photo was taken goes with its result, so the trend can place the result there.
void TestWorkspaceAnalysis::saveCarriesTheCaptureDate_data() {
    QTest::addColumn<QString>("taken"); // empty: the photo has no capture date
    QTest::addColumn<QString>("kept");
    QTest::newRow("photo with a capture date") << "2024:03:07 10:11:12"
                                               << "2024:03:07 10:11:12";
    QTest::newRow("photo without one") << ""
                                       << "";
    // A date made of blanks and colons counts as no date at all, so nothing is carried over.
    QTest::newRow("blank date of a camera without a clock") << "    :  :     :  :  "
                                                            << "";
}

void TestWorkspaceAnalysis::saveCarriesTheCaptureDate() {
    QFETCH(QString, taken);
    QFETCH(QString, kept);
    QTemporaryDir dir;
    const QString photo = writePhoto(dir, "heel.jpg", 300, 300);
    // For the row without a date the tag is left out altogether, instead of being written as an
    // empty text.
    if (!taken.isEmpty()) {
        // The date is written before the window opens the photograph. The existing metadata is
        // read first so that writing changes this one tag and keeps the rest.
        auto image = Exiv2::ImageFactory::open(photo.toStdString());
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Photo.DateTimeOriginal"] = taken.toStdString();
        image->setExifData(exif);
        image->writeMetadata();
    }
    auto window = makeAnalysisWindow();
    openPhoto(*window, photo);
    child<QPushButton>(*window, "Draw_rect")->click();
    server_->setReply("/results",
                      replyWith(Json{{"data", data(Json::array({wound(1, 2, {1, 1})}))}}));
    analyze(*window);
    child<QPushButton>(*window, "Save")->click();

    const auto read = readResultFile(dir.filePath("heel_detect.jpg").toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    // The date travels beside the metadata in the result file, so it is checked on its own, and
    // the metadata must still equal the window's exif exactly.
    QCOMPARE(QString::fromStdString(read.value->captureDate), kept);
    QCOMPARE(read.value->metadata, window->exif);
}

// The macro creates the QApplication that the widgets need. The .moc include has to follow because
// a Q_OBJECT class defined in a .cpp file gets its generated code only that way.
QTEST_MAIN(TestWorkspaceAnalysis)
#include "test_workspace_analysis.moc"
