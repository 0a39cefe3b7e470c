#include "localservice/LocalService.h"
#include "localservice/Secrets.h"
#include "localservice/measure/Measure.h"
#include "localservice/measure/ModelManifest.h"
#include "localservice/measure/WoundModel.h"
#include "service/Json.h"
#include "support/SignedUp.h"
#include "support/WoundModelForTests.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <thread>

using vardeen::Json;
using vardeen::measure::Category;
using vardeen::measure::WoundModel;
using vardeen::measure::WoundModelError;

Q_DECLARE_METATYPE(cv::Size)

// The manifest a test writes beside a model.
enum class Manifest {
    None,
    // The model file's own checksum, the service's side and the shipped model's reference.
    Matching,
    // The shipped model's manifest as committed.
    Shipped,
    NotJson,
    OtherSide,
    // The shipped model's reference with one cell's probability turned round.
    OtherOutput,
    // The model file's own checksum and side, 0.5 in every cell.
    EvenHalf,
};
Q_DECLARE_METATYPE(Manifest)

namespace {

const QString kData = QStringLiteral(VARDEEN_TEST_DATA);

double dice(const cv::Mat& a, const cv::Mat& b) {
    const double total = cv::countNonZero(a) + cv::countNonZero(b);
    return total > 0 ? 2.0 * cv::countNonZero(a & b) / total : 1.0;
}

QByteArray fileBytes(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QByteArray shippedModel() {
    return fileBytes(QStringLiteral(VARDEEN_WOUND_MODEL));
}

QString manifestOf(const QString& model) {
    return QString::fromStdString(vardeen::measure::manifestPath(model.toStdString()));
}

// The shipped model's manifest as committed, read with the project's JSON reader.
Json shippedManifest() {
    return *vardeen::parseJson(fileBytes(manifestOf(VARDEEN_WOUND_MODEL)).toStdString()).value;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// Writes `bytes` as the model at `path` (nothing for a null array) and the manifest
// `kind` beside it.
bool writeModel(const QString& path, const QByteArray& bytes, Manifest kind) {
    if (!bytes.isNull() && !writeFile(path, bytes))
        return false;
    Json manifest = shippedManifest();
    manifest["sha256"] =
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    manifest["side"] = vardeen::measure::kNetworkSide;
    switch (kind) {
    case Manifest::None:
        return true;
    case Manifest::NotJson:
        return writeFile(manifestOf(path), "sha256 = 513c2ef4\n");
    case Manifest::Shipped:
        manifest = shippedManifest();
        break;
    case Manifest::OtherSide:
        manifest["side"] = vardeen::measure::kNetworkSide - 64;
        break;
    case Manifest::OtherOutput: {
        // The cell with the most doubtful probability, turned round: a wound where there
        // was none, or none where there was one.
        Json& cells = manifest["reference"];
        std::size_t sure = 0;
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (std::abs(cells[i].get<double>() - 0.5) > std::abs(cells[sure].get<double>() - 0.5))
                sure = i;
        cells[sure] = 1.0 - cells[sure].get<double>();
        break;
    }
    case Manifest::EvenHalf:
        manifest["reference"] = Json::array();
        for (int i = 0; i < vardeen::measure::kReferenceGrid * vardeen::measure::kReferenceGrid;
             ++i)
            manifest["reference"].push_back(0.5);
        break;
    case Manifest::Matching:
        break;
    }
    return writeFile(manifestOf(path), QByteArray::fromStdString(manifest.dump()));
}

// The shipped model with one bit of its weights flipped, in the middle of the file.
QByteArray flippedBit() {
    QByteArray bytes = shippedModel();
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    return bytes;
}

vardeen::LocalService::Options serviceWith(const QTemporaryDir& dir, const QString& model) {
    vardeen::LocalService::Options options;
    options.dataDir = dir.filePath("data").toStdString();
    options.port = 0;
    options.woundModel = model.toStdString();
    options.modelChecker = VARDEEN_SERVICE_PROGRAM;
    options.log = [](const std::string&) {
    };
    return options;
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
    void modelsAreCheckedAgainstTheirManifest_data();
    void modelsAreCheckedAgainstTheirManifest();
    void serviceStartsOnlyWithAModelThatPassed_data();
    void serviceStartsOnlyWithAModelThatPassed();
    void serviceDoesNotStartWithoutAModel();
    void programNamesTheModelItCannotUse_data();
    void programNamesTheModelItCannotUse();
    void noProbabilitiesNoMeasurement();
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

    QByteArray head = shippedModel().left(4096);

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
    QTest::newRow("not a number") << kData + "/nan_output.onnx" << QByteArray() << "not a number";
}

// Each with a manifest that matches it, so that what is wrong is the model itself.
void TestWoundModel::unusableModelsAreRefused() {
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString path = dir.filePath("absent.onnx");
    if (file.startsWith('/')) {
        path = dir.filePath(QFileInfo(file).fileName());
        QVERIFY(writeModel(path, fileBytes(file), Manifest::Matching));
    } else if (!file.isEmpty()) {
        path = dir.filePath(file);
        QVERIFY(writeModel(path, contents, Manifest::Matching));
    }
    const QString error = loadError(path.toStdString());
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

void TestWoundModel::modelsAreCheckedAgainstTheirManifest_data() {
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<Manifest>("manifest");
    QTest::addColumn<QString>("says");
    QTest::newRow("as shipped") << shippedModel() << Manifest::Shipped << QString();
    QTest::newRow("no manifest") << shippedModel() << Manifest::None << "has no manifest";
    QTest::newRow("manifest not JSON")
        << shippedModel() << Manifest::NotJson << "is not a wound model's manifest";
    QTest::newRow("one flipped bit") << flippedBit() << Manifest::Shipped << "SHA-256 differs";
    QTest::newRow("made for another side")
        << shippedModel() << Manifest::OtherSide << "made for a canvas of 256 pixels";
    QTest::newRow("another output on the reference canvas")
        << shippedModel() << Manifest::OtherOutput << "another output on the reference canvas";
}

// The manifest the training program wrote beside the model: the shipped model matches its
// own, which Python's OpenCV computed; a damaged file, a manifest for another canvas or
// another output is refused, naming the model.
void TestWoundModel::modelsAreCheckedAgainstTheirManifest() {
    QFETCH(QByteArray, model);
    QFETCH(Manifest, manifest);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath("wound-segmenter.onnx");
    QVERIFY(writeModel(path, model, manifest));
    const QString error = loadError(path.toStdString());
    if (says.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        return;
    }
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

void TestWoundModel::serviceStartsOnlyWithAModelThatPassed_data() {
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<Manifest>("manifest");
    QTest::addColumn<int>("checkMs");
    QTest::addColumn<QString>("says");
    const int enough = vardeen::ModelCheckLimits{}.time.count();
    QTest::newRow("as shipped") << shippedModel() << Manifest::Shipped << enough << QString();
    QTest::newRow("importer divides by zero")
        << fileBytes(kData + "/divide_by_zero.onnx") << Manifest::Matching << enough
        << "ended its check with signal";
    QTest::newRow("not a number") << fileBytes(kData + "/nan_output.onnx") << Manifest::Matching
                                  << enough << "not a number";
    QTest::newRow("one flipped bit")
        << flippedBit() << Manifest::Shipped << enough << "SHA-256 differs";
    QTest::newRow("made for another side")
        << shippedModel() << Manifest::OtherSide << enough << "made for a canvas of 256 pixels";
    // No check can end within a millisecond: the bound ends it.
    QTest::newRow("check out of time")
        << shippedModel() << Manifest::Shipped << 1 << "took longer than 1 ms";
}

// The model is checked in a process of its own before the service reads it: a file that
// crashes OpenCV's importer ends only that process, and the start fails naming the file.
void TestWoundModel::serviceStartsOnlyWithAModelThatPassed() {
    QFETCH(QByteArray, model);
    QFETCH(Manifest, manifest);
    QFETCH(int, checkMs);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath("clinic model.onnx");
    QVERIFY(writeModel(path, model, manifest));
    auto options = serviceWith(dir, path);
    options.modelCheckLimits.time = std::chrono::milliseconds(checkMs);
    vardeen::LocalService service(options);
    const auto started = service.start();
    const QString error = QString::fromStdString(started.error);
    if (says.isEmpty()) {
        QVERIFY2(started.ok(), qPrintable(error));
        QVERIFY(httplib::Client("127.0.0.1", *started.value).Get("/doclist"));
        return;
    }
    QVERIFY(!started.ok());
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
}
void TestWoundModel::serviceDoesNotStartWithoutAModel() {
    QTemporaryDir dir;
    vardeen::LocalService service(serviceWith(dir, dir.filePath("nowhere.onnx")));
    const auto started = service.start();
    QVERIFY(!started.ok());
    QVERIFY2(QString::fromStdString(started.error).contains(dir.filePath("nowhere.onnx")),
             started.error.c_str());
}

void TestWoundModel::programNamesTheModelItCannotUse_data() {
    QTest::addColumn<QByteArray>("model");
    QTest::newRow("not a network") << QByteArray("not a network");
    QTest::newRow("importer divides by zero") << fileBytes(kData + "/divide_by_zero.onnx");
}

// The program ends with its failure status and a message, never by a signal, whether it
// serves or segments.
void TestWoundModel::programNamesTheModelItCannotUse() {
    QFETCH(QByteArray, model);
    QTemporaryDir dir;
    const QString path = dir.filePath("clinic.onnx");
    QVERIFY(writeModel(path, model, Manifest::Matching));
    const QStringList runs[] = {{"--port", "0", "--data", dir.filePath("data"), "--model", path},
                                {"segment",
                                 QStringLiteral(VARDEEN_SAMPLES_DIR) + "/leg_two_wounds.jpg",
                                 dir.filePath("mask.png"), "--model", path}};
    for (const QStringList& arguments : runs) {
        QProcess service;
        service.start(VARDEEN_SERVICE_PROGRAM, arguments);
        QVERIFY(service.waitForFinished(60000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), EXIT_FAILURE);
        const QString said = QString::fromLocal8Bit(service.readAllStandardError());
        QVERIFY2(said.contains(path), qPrintable(said));
    }
    QVERIFY(!QFile::exists(dir.filePath("mask.png")));
}

// A model that passed its check but gives NaN for a photo: that photo gets an error
// reply, no measurement, and the service goes on.
void TestWoundModel::noProbabilitiesNoMeasurement() {
    QTemporaryDir dir;
    const QString path = dir.filePath("nan_on_black.onnx");
    QVERIFY(writeModel(path, fileBytes(kData + "/nan_on_black.onnx"), Manifest::EvenHalf));
    vardeen::LocalService service(serviceWith(dir, path));
    const auto started = service.start();
    QVERIFY2(started.ok(), started.error.c_str());
    httplib::Client client("127.0.0.1", *started.value);
    const std::string user = "nurse@clinic.example";
    const std::string token = signUpWithRecord(*started.value, user);
    QVERIFY(!token.empty());

    // Wider than tall: black bands above and below it on the network's canvas.
    cv::Mat photo(150, 200, CV_8UC3, cv::Scalar(120, 150, 200));
    std::vector<uchar> png;
    QVERIFY(cv::imencode(".png", photo, png));
    Json request = Json::object();
    request["user"] = user;
    request["width"] = photo.cols;
    request["height"] = photo.rows;
    request["orientation"] = 0.0;
    request["measurement"] = 100.0;
    request["category"] = "wound";
    request["imgcreate"] = "03/07/2022";
    request["patient_data"] = Json::object();
    request["image"] = vardeen::toBase64(png);
    for (int i = 0; i < 2; ++i) {
        const auto reply =
            client.Post("/results", bearer(token), vardeen::wrapBody(request), "application/json");
        QVERIFY(reply);
        QCOMPARE(reply->status, 500);
        const auto body = vardeen::parseJson(reply->body);
        QVERIFY(body.ok());
        QVERIFY(!body.value->contains("data"));
        QVERIFY2(QString::fromStdString((*body.value)["error"].get<std::string>())
                     .contains("not measured"),
                 reply->body.c_str());
    }
    QVERIFY_EXCEPTION_THROWN(WoundModel(path.toStdString()).probabilities(photo),
                             vardeen::measure::WoundModelOutputError);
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
    QTest::newRow("two wounds, landscape") << "leg_two_wounds" << 2;
    QTest::newRow("slough, portrait") << "leg_slough_portrait" << 1;
    // Wound 2 is uniform dark grey eschar, the kind of wound networks miss most.
    QTest::newRow("three wounds, one necrotic") << "leg_three_wounds_portrait" << 3;
}

// The sample photographs are outlined as a whole, and each of their wounds is found; the
// masks kept with the tests agree with the sizes and centres the samples' README lists.
void TestWoundModel::samplePhotographsFound() {
    QFETCH(QString, name);
    QFETCH(int, wounds);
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
    // More measurements at once than there may be networks: they wait for one, each gets
    // the same probabilities, and no more networks are made than the bound.
    std::vector<cv::Mat> got(2 * WoundModel::kMaxNetworks);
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
    QVERIFY2(model.networks() <= WoundModel::kMaxNetworks,
             std::to_string(model.networks()).c_str());
}

QTEST_GUILESS_MAIN(TestWoundModel)
#include "test_wound_model.moc"
