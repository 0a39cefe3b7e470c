#include "localservice/LocalService.h"
#include "service/Json.h"
#include "support/ServiceWithUser.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QByteArray>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using vardeen::Json;
using vardeen::LocalService;

namespace {

#define QCOMPARE_JSON(actual, expected)                                                            \
    QVERIFY2(Json(actual) == Json(expected),                                                       \
             (Json(actual).dump() + " != " + Json(expected).dump()).c_str())

struct Reply {
    int status = 0;
    Json body;
};

std::string base64Of(const cv::Mat& image, const char* extension) {
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
        .toBase64()
        .toStdString();
}

// Skin-coloured ground with a dark red wound: an ellipse of 60 by 40 pixels half-axes
// centred at (150, 100).
cv::Mat woundImage(int cols, int rows) {
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(150, 180, 225));
    cv::ellipse(image, {150, 100}, {60, 40}, 0, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
    return image;
}

Json patientRecord() {
    Json record = Json::object();
    for (const char* key :
         {"Patient ID", "Visit Date", "Wound Type", "Graft Name", "Graft Size(sq cm)",
          "Wound Depth(cm)", "Patient Height(cm)", "Patient Age", "Patient Weight(kg)",
          "Patient Gender", "Patient Ethnicity"}) {
        record[key] = "";
    }
    return record;
}

Json resultsRequest(const std::string& user, const cv::Mat& image, const std::string& category) {
    Json request = Json::object();
    request["user"] = user;
    request["width"] = image.cols;
    request["height"] = image.rows;
    request["orientation"] = 1.5;
    // 100 pixels per 5 cm: 20 pixels per centimetre.
    request["measurement"] = 100.0;
    request["category"] = category;
    request["imgcreate"] = "03/07/2022";
    request["patient_data"] = patientRecord();
    request["image"] = base64Of(image, ".png");
    return request;
}

} // namespace

// The measuring requests of vardeen-service, in-process on an ephemeral port, with small
// generated images.
class TestServiceMeasure : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir_;
    std::unique_ptr<LocalService> service_;
    int port_ = 0;
    // The sign-in token of each user made by newUser.
    std::map<std::string, std::string> tokens_;

    // Sent with the sign-in of `caller`, by default the user the request names.
    Reply post(const std::string& path, const Json& request, std::string caller = {}) {
        if (caller.empty()) {
            caller = request["user"].get<std::string>();
        }
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        const auto result = client.Post(path.c_str(), bearer(tokens_[caller]),
                                        vardeen::wrapBody(request), "application/json");
        Reply reply;
        if (result) {
            reply.status = result->status;
            const auto parsed = vardeen::parseJson(result->body);
            if (parsed.ok()) {
                reply.body = *parsed.value;
            }
        }
        return reply;
    }

    Json record(const std::string& user) {
        Json request = Json::object();
        request["action"] = "fetch";
        request["user"] = user;
        request["plan_type"] = "";
        return post("/update", request).body["data"];
    }

    void newUser(const std::string& user) {
        tokens_[user] = signUpWithRecord(port_, user);
        QVERIFY(!tokens_[user].empty());
    }

private slots:
    void initTestCase() {
        QVERIFY(dataDir_.isValid());
        LocalService::Options options;
        options.woundModel = VARDEEN_WOUND_MODEL;
        options.dataDir = dataDir_.path().toStdString();
        options.port = 0;
        options.log = [](const std::string&) {
        };
        service_ = std::make_unique<LocalService>(options);
        const auto started = service_->start();
        QVERIFY2(started.ok(), started.error.c_str());
        port_ = *started.value;
    }

    void cleanupTestCase() { service_.reset(); }

    void resultsMeasureTheDisplayImageAndCount() {
        const std::string user = "Counting.Nurse@Clinic.example";
        newUser(user);
        const cv::Mat image = woundImage(300, 200);
        Reply reply = post("/results", resultsRequest(user, image, "wound"));
        QCOMPARE(reply.status, 200);
        Json data = reply.body["data"];
        std::vector<std::string> keys;
        for (const auto& member : data.items()) {
            keys.push_back(member.key());
        }
        QCOMPARE(keys, (std::vector<std::string>{"image", "orientation", "imgcreate", "wound"}));
        QCOMPARE_JSON(data["orientation"], Json(1.5));
        QCOMPARE_JSON(data["imgcreate"], Json("03/07/2022"));
        QCOMPARE(data["wound"].size(), std::size_t(1));

        Json wound = data["wound"][0];
        keys.clear();
        for (const auto& member : wound.items()) {
            keys.push_back(member.key());
        }
        QCOMPARE(keys, (std::vector<std::string>{"number", "width", "length", "surface_area",
                                                 "subcutaneous tissue", "centroid"}));
        QCOMPARE_JSON(wound["number"], Json(1));
        // The ellipse is 6 by 4 cm: pi * 3 * 2 = 18.85 cm2.
        QVERIFY2(std::abs(wound["surface_area"].get<double>() - 18.85) < 2.0, wound.dump().c_str());
        QVERIFY(std::abs(wound["length"].get<double>() - 6.0) < 0.6);
        QVERIFY(std::abs(wound["width"].get<double>() - 4.0) < 0.6);
        const double area = wound["surface_area"].get<double>();
        QCOMPARE(std::round(area * 100) / 100, area);
        QVERIFY(std::abs(wound["centroid"][0].get<double>() - 150.0) < 3.0);
        QVERIFY(std::abs(wound["centroid"][1].get<double>() - 100.0) < 3.0);

        const std::string png =
            QByteArray::fromBase64(QByteArray::fromStdString(data["image"].get<std::string>()))
                .toStdString();
        const cv::Mat annotated =
            cv::imdecode(std::vector<unsigned char>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
        QCOMPARE(annotated.cols, 300);
        QCOMPARE(annotated.rows, 200);

        Json counted = record(user);
        QCOMPARE_JSON(counted["wound_total_requests"], Json(1));
        QCOMPARE_JSON(counted["skin_total_requests"], Json(0));

        // Nothing found: a valid reply with an empty list, and nothing counted.
        const cv::Mat plain(200, 300, CV_8UC3, cv::Scalar(150, 180, 225));
        reply = post("/results", resultsRequest(user, plain, "wound"));
        QCOMPARE(reply.status, 200);
        QCOMPARE_JSON(reply.body["data"]["wound"], Json::array());
        QCOMPARE_JSON(record(user)["wound_total_requests"], Json(1));
    }

    void skinResultsCountAsSkinAndCarryNoTissueShare() {
        const std::string user = "skin.doctor@clinic.example";
        newUser(user);
        cv::Mat image(200, 300, CV_8UC3, cv::Scalar(150, 180, 225));
        cv::circle(image, {150, 100}, 30, cv::Scalar(30, 50, 90), cv::FILLED);
        Reply reply = post("/results", resultsRequest(user, image, "skin"));
        QCOMPARE(reply.status, 200);
        Json wounds = reply.body["data"]["wound"];
        QVERIFY2(!wounds.empty(), reply.body["data"]["wound"].dump().c_str());
        for (Json wound : wounds) {
            QVERIFY(!wound.contains("subcutaneous tissue"));
        }
        Json counted = record(user);
        QCOMPARE_JSON(counted["skin_total_requests"], Json(1));
        QCOMPARE_JSON(counted["wound_total_requests"], Json(0));
    }

    void resultsRefusals_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("no calibration") << "orientation" << QByteArray("null") << 400;
        QTest::newRow("no measurement") << "measurement" << QByteArray("null") << 400;
        QTest::newRow("measurement 0") << "measurement" << QByteArray("0") << 400;
        QTest::newRow("measurement negative") << "measurement" << QByteArray("-3.5") << 400;
        QTest::newRow("measurement as text") << "measurement" << QByteArray("\"100\"") << 400;
        QTest::newRow("width differs from the image") << "width" << QByteArray("301") << 400;
        QTest::newRow("height a fraction") << "height" << QByteArray("200.0") << 400;
        QTest::newRow("width 0") << "width" << QByteArray("0") << 400;
        QTest::newRow("image not base64") << "image" << QByteArray("\"not base64 !\"") << 400;
        QTest::newRow("image not an image") << "image" << QByteArray("\"aGVsbG8gd29ybGQ=\"") << 400;
        QTest::newRow("image a number") << "image" << QByteArray("7") << 400;
        QTest::newRow("unknown category") << "category" << QByteArray("\"bone\"") << 400;
        QTest::newRow("patient record a list") << "patient_data" << QByteArray("[]") << 400;
        QTest::newRow("another user's address")
            << "user" << QByteArray("\"nobody@clinic.example\"") << 403;
    }
    void resultsRefusals() {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        const std::string user = "refused@clinic.example";
        newUser(user);
        Json request = resultsRequest(user, woundImage(300, 200), "wound");
        request[member.toStdString()] = Json::parse(value.toStdString());
        Reply reply = post("/results", request, user);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.body["error"].is_string());
        QVERIFY(!reply.body["error"].get<std::string>().empty());
        QCOMPARE_JSON(record(user)["wound_total_requests"], Json(0));
    }

    void handDrawMeasuresTheOutlineAtFullResolution() {
        const std::string user = "outline@clinic.example";
        newUser(user);
        // The display image of 600 x 400 is 1002 x 668, so 334 display pixels per 5 cm
        // become 200 full pixels: 40 per centimetre. The 200-pixel square is 5 by 5 cm.
        const cv::Mat full = woundImage(600, 400);
        Json request = resultsRequest(user, full, "wound");
        request["width"] = 1002;
        request["height"] = 668;
        request["measurement"] = 334.0;
        request.erase("image");
        request.erase("category");
        request.erase("imgcreate");
        request.erase("patient_data");
        request["hpoints"] = Json::array({Json::array({100, 100}), Json::array({300.0, 100}),
                                          Json::array({300, 300}), Json::array({100, 300}),
                                          Json::array({100, 100})});
        request["category"] = "wound";
        request["imgcreate"] = "03/07/2022";
        request["patient_data"] = patientRecord();
        request["image"] = base64Of(full, ".jpg");
        Reply reply = post("/hand_draw", request);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body["data"]["wound"].size(), std::size_t(1));
        Json wound = reply.body["data"]["wound"][0];
        QVERIFY2(std::abs(wound["surface_area"].get<double>() - 25.0) < 1.0, wound.dump().c_str());
        QVERIFY(std::abs(wound["centroid"][0].get<double>() - 200.0) < 3.0);
        QVERIFY(std::abs(wound["centroid"][1].get<double>() - 200.0) < 3.0);
        QCOMPARE_JSON(record(user)["wound_total_requests"], Json(0));
    }

    // The declared size is the display size the client derives from the photograph; any
    // other would scale the calibration by its own factor (1 x 1 for a 600 x 400 image:
    // 400 times).
    void handDrawNeedsTheDisplaySize_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("status");
        QTest::newRow("landscape display size") << 600 << 400 << 1002 << 668 << 200;
        QTest::newRow("one pixel short") << 600 << 400 << 1002 << 667 << 200;
        QTest::newRow("portrait display size") << 300 << 700 << 429 << 1002 << 200;
        QTest::newRow("one by one") << 600 << 400 << 1 << 1 << 400;
        QTest::newRow("the photograph's own size") << 600 << 400 << 600 << 400 << 400;
        QTest::newRow("half the display size") << 600 << 400 << 501 << 334 << 400;
        QTest::newRow("two pixels short") << 600 << 400 << 1002 << 666 << 400;
        QTest::newRow("longer side one too many") << 600 << 400 << 1003 << 668 << 400;
    }
    void handDrawNeedsTheDisplaySize() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, status);
        const std::string user = "outline@clinic.example";
        newUser(user);
        Json request = resultsRequest(user, woundImage(cols, rows), "wound");
        request["width"] = width;
        request["height"] = height;
        request["hpoints"] = Json::array({Json::array({10, 10}), Json::array({90, 10}),
                                          Json::array({90, 90}), Json::array({10, 90})});
        Reply reply = post("/hand_draw", request);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            const std::string error = reply.body["error"].get<std::string>();
            QVERIFY2(error.find("display size") != std::string::npos, error.c_str());
        }
    }

    void handDrawRefusals_data() {
        QTest::addColumn<QByteArray>("hpoints");
        QTest::newRow("two points") << QByteArray("[[10, 10], [50, 50]]");
        QTest::newRow("point outside the image")
            << QByteArray("[[10, 10], [900, 10], [50, 50], [10, 10]]");
        QTest::newRow("negative coordinate")
            << QByteArray("[[-1, 10], [90, 10], [50, 50], [-1, 10]]");
        QTest::newRow("point of three numbers")
            << QByteArray("[[10, 10, 1], [90, 10], [50, 50], [10, 10]]");
        QTest::newRow("point as text") << QByteArray("[\"10,10\", [90, 10], [50, 50]]");
        QTest::newRow("not a list") << QByteArray("{\"x\": 1}");
    }
    void handDrawRefusals() {
        QFETCH(QByteArray, hpoints);
        newUser("outline@clinic.example");
        Json request = resultsRequest("outline@clinic.example", woundImage(300, 200), "wound");
        request["width"] = 1002;
        request["height"] = 668;
        request["hpoints"] = Json::parse(hpoints.toStdString());
        Reply reply = post("/hand_draw", request);
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.body["error"].is_string());
    }
};

QTEST_GUILESS_MAIN(TestServiceMeasure)
#include "test_service_measure.moc"
