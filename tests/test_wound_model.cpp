#include "localservice/LocalService.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/WoundModel.h"
#include "support/WoundModelForTests.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <thread>

using vardeen::measure::Category;
using vardeen::measure::WoundModel;
using vardeen::measure::WoundModelError;

Q_DECLARE_METATYPE(cv::Size)

namespace {

const QString kData = QStringLiteral(VARDEEN_TEST_DATA);

double dice(const cv::Mat& a, const cv::Mat& b) {
    const double total = cv::countNonZero(a) + cv::countNonZero(b);
    return total > 0 ? 2.0 * cv::countNonZero(a & b) / total : 1.0;
}

// The error that loading `path` gives, or an empty text where it loads.
QString loadError(const std::string& path) {
    try {
        WoundModel model(path);
        return {};
    } catch (const WoundModelError& error) {
        return QString::fromStdString(error.what());
    }
}

} // namespace

// The wound network: a model file that cannot be used is refused when it is read, a photo
// of any shape is mapped onto the network's canvas and back, and the shipped model finds
// the wounds of the sample photographs.
class TestWoundModel : public QObject {
    Q_OBJECT

private slots:
    void unusableModelsAreRefused_data();
    void unusableModelsAreRefused();
    void serviceDoesNotStartWithoutAModel();
    void programNamesTheModelItCannotUse();
    void canvasMapsBackToThePhoto_data();
    void canvasMapsBackToThePhoto();
    void regionsByTheRule_data();
    void regionsByTheRule();
    void samplePhotographsFound_data();
    void samplePhotographsFound();
    void measurementsRunSideBySide();
};

void TestWoundModel::unusableModelsAreRefused_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("says");

    std::ifstream in(VARDEEN_WOUND_MODEL, std::ios::binary);
    QByteArray head(4096, '\0');
    in.read(head.data(), head.size());

    QTest::newRow("missing") << QString() << QByteArray() << "cannot read the wound model";
    QTest::newRow("empty") << "empty.onnx" << QByteArray("") << "is empty";
    QTest::newRow("not a model") << "notes.onnx" << QByteArray("wound model, version 2\n")
                                 << "cannot be used";
    QTest::newRow("cut short") << "short.onnx" << head << "cannot be used";
    QTest::newRow("grey input") << kData + "/grey_input.onnx" << QByteArray() << "cannot be used";
    QTest::newRow("two output channels")
        << kData + "/two_channel_output.onnx" << QByteArray() << "gives an output of 1 x 2 x 320";
    QTest::newRow("no probabilities")
        << kData + "/logits_output.onnx" << QByteArray() << "outside 0..1";
}

void TestWoundModel::unusableModelsAreRefused() {
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString path = dir.filePath("absent.onnx");
    if (file.startsWith('/')) {
        path = file;
    } else if (!file.isEmpty()) {
        path = dir.filePath(file);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(contents);
    }
    const QString error = loadError(path.toStdString());
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

void TestWoundModel::serviceDoesNotStartWithoutAModel() {
    QTemporaryDir dir;
    vardeen::LocalService::Options options;
    options.dataDir = dir.filePath("data").toStdString();
    options.port = 0;
    options.woundModel = dir.filePath("nowhere.onnx").toStdString();
    vardeen::LocalService service(options);
    const auto started = service.start();
    QVERIFY(!started.ok());
    QVERIFY2(QString::fromStdString(started.error).contains(dir.filePath("nowhere.onnx")),
             started.error.c_str());
}

void TestWoundModel::programNamesTheModelItCannotUse() {
    QTemporaryDir dir;
    const QString model = dir.filePath("clinic.onnx");
    QFile out(model);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("not a network");
    out.close();
    const QStringList runs[] = {{"--port", "0", "--data", dir.filePath("data"), "--model", model},
                                {"segment",
                                 QStringLiteral(VARDEEN_SAMPLES_DIR) + "/leg_two_wounds.jpg",
                                 dir.filePath("mask.png"), "--model", model}};
    for (const QStringList& arguments : runs) {
        QProcess service;
        service.start(VARDEEN_SERVICE_PROGRAM, arguments);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), EXIT_FAILURE);
        const QString said = QString::fromLocal8Bit(service.readAllStandardError());
        QVERIFY2(said.contains(model), qPrintable(said));
    }
    QVERIFY(!QFile::exists(dir.filePath("mask.png")));
}

void TestWoundModel::canvasMapsBackToThePhoto_data() {
    QTest::addColumn<cv::Size>("photo");
    QTest::newRow("landscape display image") << cv::Size(1002, 752);
    QTest::newRow("portrait display image") << cv::Size(752, 1002);
    QTest::newRow("square") << cv::Size(512, 512);
    QTest::newRow("large photograph") << cv::Size(4000, 3000);
    QTest::newRow("smaller than the canvas") << cv::Size(200, 90);
    QTest::newRow("odd sides") << cv::Size(641, 479);
    QTest::newRow("thin strip") << cv::Size(3000, 40);
    QTest::newRow("one row") << cv::Size(1000, 1);
}

// The canvas holds the photo centred with its proportions kept; values computed on the
// canvas come back to the photo's own pixels, none from the black padding.
void TestWoundModel::canvasMapsBackToThePhoto() {
    QFETCH(cv::Size, photo);
    const int side = vardeen::measure::kNetworkSide;
    const cv::Rect box = vardeen::measure::letterboxBox(photo, side);
    QCOMPARE(std::max(box.width, box.height), side);
    QVERIFY(cv::Rect(0, 0, side, side).contains(box.tl()));
    QVERIFY(box.br().x <= side && box.br().y <= side);
    QVERIFY(std::abs((side - box.width) - 2 * box.x) <= 1);
    QVERIFY(std::abs((side - box.height) - 2 * box.y) <= 1);
    const double k = static_cast<double>(side) / std::max(photo.width, photo.height);
    QVERIFY(std::abs(box.width - photo.width * k) <= 1.0);
    QVERIFY(std::abs(box.height - photo.height * k) <= 1.0);

    // A photo dark on its left half and light on its right: letterboxed, the padding is
    // black and the photo's halves land in the box's halves.
    cv::Mat bgr(photo, CV_8UC3, cv::Scalar::all(200));
    bgr(cv::Rect(0, 0, photo.width / 2, photo.height)).setTo(cv::Scalar::all(50));
    const cv::Mat canvas = vardeen::measure::letterbox(bgr, side);
    QCOMPARE(canvas.size(), cv::Size(side, side));
    cv::Mat outside(canvas.size(), CV_8U, cv::Scalar(255));
    outside(box).setTo(0);
    QCOMPARE(cv::countNonZero(outside), side * side - box.area());
    cv::Mat grey;
    cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
    QCOMPARE(cv::countNonZero(grey & outside), 0);

    // Mapped back: the box's values cover the photo exactly, halves where they were.
    cv::Mat values;
    grey.convertTo(values, CV_32F, 1.0 / 255.0);
    const cv::Mat back = vardeen::measure::backToPhoto(values, photo);
    QCOMPARE(back.size(), photo);
    QCOMPARE(back.type(), CV_32F);
    double lowest = 0.0;
    cv::minMaxLoc(back, &lowest);
    QVERIFY2(lowest > 50.0 / 255.0 - 0.02, "the padding leaked into the photo");
    if (photo.width >= 8) {
        const int quarter = photo.width / 4;
        QVERIFY(std::abs(back.at<float>(photo.height / 2, quarter) - 50.0f / 255.0f) < 0.02f);
        QVERIFY(std::abs(back.at<float>(photo.height / 2, photo.width - 1 - quarter) -
                         200.0f / 255.0f) < 0.02f);
    }
}

void TestWoundModel::regionsByTheRule_data() {
    QTest::addColumn<float>("peak");
    QTest::addColumn<double>("minShare");
    QTest::addColumn<bool>("faintKept");
    QTest::addColumn<bool>("speckKept");
    QTest::newRow("threshold alone") << 0.5f << 0.0 << true << true;
    QTest::newRow("confident somewhere") << 0.95f << 0.0 << false << true;
    QTest::newRow("large enough") << 0.5f << 0.001 << true << false;
    QTest::newRow("both") << 0.95f << 0.001 << false << false;
}

// A blob that only just crosses the threshold is dropped where the rule asks for a peak,
// a confident speck where it asks for a share of the photo; a region that passes is kept
// whole, its fainter rim included.
void TestWoundModel::regionsByTheRule() {
    QFETCH(float, peak);
    QFETCH(double, minShare);
    QFETCH(bool, faintKept);
    QFETCH(bool, speckKept);
    cv::Mat p(200, 300, CV_32F, cv::Scalar(0.05));
    cv::Mat faint = cv::Mat::zeros(p.size(), CV_8U), kept = faint.clone(), speck = faint.clone();
    cv::circle(faint, {70, 100}, 30, cv::Scalar(255), cv::FILLED);
    cv::circle(kept, {210, 100}, 40, cv::Scalar(255), cv::FILLED);
    cv::circle(speck, {280, 20}, 3, cv::Scalar(255), cv::FILLED);
    p.setTo(0.7, faint | kept);
    cv::circle(p, {210, 100}, 10, cv::Scalar(0.99), cv::FILLED);
    p.setTo(0.99, speck);
    const cv::Mat mask = vardeen::measure::woundMask(p, {0.6f, peak, minShare});
    cv::Mat expected = kept.clone();
    if (faintKept)
        expected |= faint;
    if (speckKept)
        expected |= speck;
    QCOMPARE(cv::countNonZero(mask ^ expected), 0);
}

void TestWoundModel::samplePhotographsFound_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("wounds");
    QTest::addColumn<int>("missed");
    QTest::newRow("two wounds, landscape") << "leg_two_wounds" << 2 << 0;
    QTest::newRow("slough, portrait") << "leg_slough_portrait" << 1 << 0;
    // The dark grey eschar of wound 2 gets middling probabilities at most (0.93 at its
    // peak, 0.30 on average): a known weakness of the shipped model, told in its card.
    QTest::newRow("three wounds, one necrotic") << "leg_three_wounds_portrait" << 3 << 2;
}

// The sample photographs are outlined as a whole, and each of their wounds is found; the
// masks kept with the tests agree with the sizes and centres the samples' README lists.
void TestWoundModel::samplePhotographsFound() {
    QFETCH(QString, name);
    QFETCH(int, wounds);
    QFETCH(int, missed);
    const cv::Mat photo =
        cv::imread((QStringLiteral(VARDEEN_SAMPLES_DIR) + "/" + name + ".jpg").toStdString());
    const cv::Mat truth = cv::imread((kData + "/" + name + "_mask.png").toStdString(), 0) > 127;
    QVERIFY(!photo.empty() && truth.size() == photo.size());
    const cv::Mat mask = vardeen::measure::segment(photo, Category::Wound, shippedWoundModel());
    const double overlap = dice(mask, truth);
    QVERIFY2(overlap >= 0.8, qPrintable(QString("Dice %1").arg(overlap)));
    cv::Mat labels;
    const int n = cv::connectedComponents(truth, labels, 8, CV_32S);
    QCOMPARE(n - 1, wounds);
    for (int i = 1; i < n; ++i) {
        const cv::Mat wound = labels == i;
        const double found = dice(mask & wound, wound);
        if (i == missed)
            QEXPECT_FAIL("", "the shipped model misses this wound of uniform eschar", Continue);
        QVERIFY2(found >= 0.8, qPrintable(QString("wound %1: Dice %2").arg(i).arg(found)));
    }
}

// One model serves every measurement at once, each on a network of its own: the same photo
// gives the same probabilities whatever runs beside it.
void TestWoundModel::measurementsRunSideBySide() {
    const cv::Mat photo =
        cv::imread((QStringLiteral(VARDEEN_SAMPLES_DIR) + "/leg_two_wounds.jpg").toStdString());
    cv::Mat small;
    cv::resize(photo, small, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    const WoundModel& model = shippedWoundModel();
    const cv::Mat expected = model.probabilities(small);
    std::vector<cv::Mat> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&model, &small, &g] {
            for (int i = 0; i < 3; ++i)
                g = model.probabilities(small);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& g : got)
        QCOMPARE(cv::norm(g, expected, cv::NORM_INF), 0.0);
}

QTEST_GUILESS_MAIN(TestWoundModel)
#include "test_wound_model.moc"
