/*
 * Sends each request of the analysis client to a fake HTTP server on the loopback address and
 * compares what arrived, often byte for byte, with the text expected on the wire. A test sets the
 * server's reply for a path, calls a send function, then checks both the outcome handed back and
 * the request the server recorded. The server's address, the HTTP limits and the sign-in token are
 * state shared across the process, so init and cleanup set them up and put them back around each
 * test row. The failure tests check that an error names its request and its cause.
 */
#include "service/AnalysisClient.h"

#include "core/Settings.h"
#include "service/HttpClient.h"
#include "service/SignInToken.h"
#include "support/FakeHttpServer.h"

#include <QByteArray>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>
#include <vector>

using namespace vardeen;

// QTest carries column values through QVariant, which needs a declared metatype before addColumn
// and QFETCH can use Json here and Send below.
Q_DECLARE_METATYPE(Json)
using Send = std::function<Outcome<Json>()>;
Q_DECLARE_METATYPE(Send)

namespace {

// The expected text in automaticAnalysisRequest lists these keys in this same order, so moving,
// adding or renaming one here makes that comparison fail.
const char* const kPatientKeys[] = {"Patient ID",         "Visit Date",        "Wound Type",
                                    "Graft Name",         "Graft Size(sq cm)", "Wound Depth(cm)",
                                    "Patient Height(cm)", "Patient Age",       "Patient Weight(kg)",
                                    "Patient Gender",     "Patient Ethnicity"};

Json patientRecord() {
    Json record = Json::object();
    // All keys are put in first, so the two assignments below replace values in place and leave
    // the order of the members alone.
    for (const char* key : kPatientKeys) {
        record[key] = "";
    }
    record["Patient ID"] = "P-7 \"west\"";
    record["Patient Ethnicity"] = "M\xc3\xa9tis";
    return record;
}

// The length is passed explicitly because encoded images contain zero bytes, at which a plain C
// string would end.
std::string base64Of(const std::vector<uchar>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
        .toBase64()
        .toStdString();
}

// A small photograph-like test image: distinct pixels, so a wrong resize or a swapped
// channel order shows.
cv::Mat smallPhoto() {
    // The image is 8 wide and 6 high. The largest channel values are 30 * 7 = 210, 40 * 5 = 200
    // and 200, so none wraps round in a uchar.
    cv::Mat bgr(6, 8, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            bgr.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(30 * x), static_cast<uchar>(40 * y),
                          static_cast<uchar>(200 - 10 * x));
        }
    }
    return bgr;
}

// The wire text inside a wrapped body.
Json innerRequest(const std::string& body) {
    // The body is a JSON string whose content is itself JSON. The first parse takes off the
    // quoting, the second reads the request inside.
    return Json::parse(Json::parse(body).get<std::string>());
}

} // namespace

class TestAnalysisClient : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeHttpServer> server_;

    // Replaces the process's current settings, from which the send functions take the base
    // address. It has to run before the call under test.
    void pointSettingsAt(const std::string& base) {
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(base));
        Settings::setCurrent(settings);
    }

    // Ends the whole program on a wrong count, because QCOMPARE and QVERIFY leave with a bare
    // return and so cannot be used in a function that returns a value. The list is a copy, so the
    // request is returned by value.
    FakeHttpServer::Request onlyRequest() {
        const auto requests = server_->requests();
        if (requests.size() != 1) {
            qFatal("expected one request, got %d", static_cast<int>(requests.size()));
        }
        return requests.front();
    }

private slots:
    // Runs before each data row as well as each plain test. The new server has a port of its own,
    // so the settings must be pointed at it again.
    void init() {
        server_ = std::make_unique<FakeHttpServer>();
        pointSettingsAt(server_->baseUrl());
    }
    // Runs after a failed test too, so a shortened time-out, a small reply limit or a held token
    // does not reach the next row.
    void cleanup() {
        server_.reset();
        setHttpLimits(HttpLimits{});
        dropSignInToken();
    }

    // The sign-in's token goes with each of the five requests while it is held and with
    // none once it is let go; no request names an Origin, and every POST is JSON.
    void everyRequestCarriesTheSignInToken_data() {
        // Each row holds a ready-made call, so one test body can drive functions whose parameters
        // differ.
        QTest::addColumn<Send>("send");
        QTest::addColumn<QString>("path");
        const cv::Mat photo = smallPhoto();
        QTest::newRow("update") << Send([] { return send_update_req("a@b.example", "fetch", ""); })
                                << "/update";
        // The photo is captured by value because the closure runs after this data function has
        // returned. The copied cv::Mat shares the pixels and keeps them alive through its
        // reference count.
        QTest::newRow("automatic analysis") << Send([photo] {
            return send_process_req("a@b.example", photo, 4, 3, Json(), Json(), "wound",
                                    "03/07/2022", patientRecord());
        }) << "/results";
        QTest::newRow("hand-drawn analysis") << Send([photo] {
            return send_hand_draw_req("a@b.example", photo, 4, 3, Json(), Json(),
                                      {{1.0, 1.0}, {2.0, 1.0}, {2.0, 2.0}, {1.0, 1.0}}, "wound",
                                      "03/07/2022", patientRecord());
        }) << "/hand_draw";
        QTest::newRow("doctor list") << Send([] { return send_doclist_req(); }) << "/doclist";
        QTest::newRow("trend") << Send([] { return send_trend_req({Json::object()}); }) << "/trend";
    }
    void everyRequestCarriesTheSignInToken() {
        QFETCH(Send, send);
        QFETCH(QString, path);
        holdSignInToken("token-of-the-sign-in");
        // No reply is set in this test, so the server answers 404 with "{}". The outcome is still
        // ok, since a JSON body counts as an answer whatever its status.
        QVERIFY(send().ok());
        dropSignInToken();
        QVERIFY(send().ok());
        // Each send waits for its answer before the next begins, so the first entry is the request
        // made with the token and the second the one made without.
        const auto requests = server_->requests();
        QCOMPARE(requests.size(), std::size_t(2));
        for (const auto& request : requests) {
            QCOMPARE(QString::fromStdString(request.path), path);
            QCOMPARE(request.headers.count("Origin"), std::size_t(0));
            // The doctor list is fetched with GET and has no body, so it is left out of the
            // content type check.
            if (request.method == "POST") {
                QCOMPARE(request.headers.find("Content-Type")->second,
                         std::string("application/json"));
            }
        }
        // The headers are a multimap, so the count also catches a header that was sent twice.
        QCOMPARE(requests[0].headers.count("Authorization"), std::size_t(1));
        QCOMPARE(requests[0].headers.find("Authorization")->second,
                 std::string("Bearer token-of-the-sign-in"));
        QCOMPARE(requests[1].headers.count("Authorization"), std::size_t(0));
    }

    void updateRequest() {
        server_->setReply("/update",
                          {200, "{\"data\": {\"email\": \"a@b.example\"}}", "application/json", 0});
        const auto reply = send_update_req("a@b.example", "fetch", "");
        QVERIFY2(reply.ok(), reply.error.c_str());
        QCOMPARE((*reply.value)["data"]["email"].get<std::string>(), std::string("a@b.example"));
        const auto request = onlyRequest();
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(request.path, std::string("/update"));
        QCOMPARE(request.headers.find("Content-Type")->second, std::string("application/json"));
        // Checks the raw bytes: the outer quotes, the escaped inner ones, the order of the members
        // and the space after each colon and comma.
        QCOMPARE(request.body,
                 std::string("\"{\\\"action\\\": \\\"fetch\\\", \\\"user\\\": \\\"a@b.example\\\", "
                             "\\\"plan_type\\\": \\\"\\\"}\""));
    }

    void baseUrlWithPathPrefix_data() {
        QTest::addColumn<QString>("suffix");
        // Both rows must arrive at /api/update, so a slash at the end of the base address must not
        // be doubled.
        QTest::newRow("prefix") << "/api";
        QTest::newRow("prefix and slash") << "/api/";
    }
    void baseUrlWithPathPrefix() {
        QFETCH(QString, suffix);
        pointSettingsAt(server_->baseUrl() + suffix.toStdString());
        QVERIFY(send_update_req("a@b.example", "new_user", "").ok());
        QCOMPARE(onlyRequest().path, std::string("/api/update"));
    }

    // Calibration values go out as given: null before any calibration, an integer stays
    // an integer, a fraction keeps its shortest form.
    void automaticAnalysisRequest_data() {
        QTest::addColumn<Json>("orientation");
        QTest::addColumn<Json>("length");
        QTest::addColumn<QByteArray>("calibration");
        QTest::newRow("no calibration")
            << Json() << Json() << QByteArray("\"orientation\": null, \"measurement\": null");
        // The type of the number matters as well as its value: the double 245.0 must keep its
        // ".0", while the integer 90 in the next row must not gain one.
        QTest::newRow("fractions") << Json(-12.5) << Json(245.0)
                                   << QByteArray("\"orientation\": -12.5, \"measurement\": 245.0");
        QTest::newRow("integers") << Json(90) << Json(300)
                                  << QByteArray("\"orientation\": 90, \"measurement\": 300");
    }
    void automaticAnalysisRequest() {
        QFETCH(Json, orientation);
        QFETCH(Json, length);
        QFETCH(QByteArray, calibration);
        server_->setReply("/results", {200, "{\"data\": {\"wound\": []}}", "application/json", 0});
        const cv::Mat photo = smallPhoto();
        const auto reply = send_process_req("a@b.example", photo, 4, 3, orientation, length,
                                            "wound", "03/07/2022", patientRecord());
        QVERIFY2(reply.ok(), reply.error.c_str());
        QVERIFY((*reply.value)["data"]["wound"].empty());

        // Repeats the preparation expected of the client: a bilinear resize to the 4 x 3 that was
        // passed, then PNG with default parameters. The encoded bytes are compared, so another
        // interpolation or encoder setting fails as surely as wrong pixels.
        cv::Mat resized;
        cv::resize(photo, resized, cv::Size(4, 3), 0, 0, cv::INTER_LINEAR);
        std::vector<uchar> png;
        cv::imencode(".png", resized, png);
        const std::string expectedWire =
            "{\"user\": \"a@b.example\", \"width\": 4, \"height\": 3, " +
            calibration.toStdString() +
            ", \"category\": \"wound\", \"imgcreate\": \"03/07/2022\", \"patient_data\": {"
            "\"Patient ID\": \"P-7 \\\"west\\\"\", \"Visit Date\": \"\", \"Wound Type\": \"\", "
            "\"Graft Name\": \"\", \"Graft Size(sq cm)\": \"\", \"Wound Depth(cm)\": \"\", "
            "\"Patient Height(cm)\": \"\", \"Patient Age\": \"\", \"Patient Weight(kg)\": \"\", "
            "\"Patient Gender\": \"\", \"Patient Ethnicity\": \"M\\u00e9tis\"}, \"image\": \"" +
            base64Of(png) + "\"}";
        const auto request = onlyRequest();
        QCOMPARE(request.path, std::string("/results"));
        // Parsing takes off the outer quoting only, so spacing, member order and number forms are
        // still compared as text.
        QCOMPARE(Json::parse(request.body).get<std::string>(), expectedWire);
        QVERIFY(request.body.find("P-7 \\\\\\\"west\\\\\\\"") != std::string::npos);
        QVERIFY(request.body.find("M\\\\u00e9tis") != std::string::npos);
    }

    void handDrawnAnalysisRequest() {
        server_->setReply("/hand_draw",
                          {200, "{\"data\": {\"wound\": []}}", "application/json", 0});
        const cv::Mat photo = smallPhoto();
        // Three clicks, closed by the caller: four pairs.
        const PointList outline{{1.0, 2.0}, {3.5, 4.0}, {5.0, 0.25}, {1.0, 2.0}};
        const auto reply = send_hand_draw_req("a@b.example", photo, 4, 3, Json(), Json(), outline,
                                              "skin", "03/07/2022", patientRecord());
        QVERIFY2(reply.ok(), reply.error.c_str());
        const auto request = onlyRequest();
        QCOMPARE(request.path, std::string("/hand_draw"));
        const std::string wire = Json::parse(request.body).get<std::string>();
        // The points go out unscaled, in the order given: 5.0 stays 5.0 although the width passed
        // is 4. The fragment also fixes the place of hpoints between measurement and category.
        QVERIFY(
            wire.find("\"measurement\": null, \"hpoints\": [[1.0, 2.0], [3.5, 4.0], [5.0, 0.25], "
                      "[1.0, 2.0]], \"category\": \"skin\", ") != std::string::npos);
        const Json sent = innerRequest(request.body);
        // The keys are gathered in the order they were parsed, so the comparison notices a
        // missing, extra or moved member.
        std::vector<std::string> keys;
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            keys.push_back(it.key());
        }
        QCOMPARE(keys, (std::vector<std::string>{"user", "width", "height", "orientation",
                                                 "measurement", "hpoints", "category", "imgcreate",
                                                 "patient_data", "image"}));
        // Four pairs must arrive, which shows that the closing point is neither dropped as a
        // duplicate nor added a second time.
        QCOMPARE(sent["hpoints"].size(), outline.size());
        // Unlike the automatic analysis, this request carries the photo at its full 8 x 6 size, as
        // JPEG of quality 95, although 4 and 3 are sent as width and height.
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", photo, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
        QCOMPARE(sent["image"].get<std::string>(), base64Of(jpeg));
    }

    void doctorListRequest() {
        server_->setReply("/doclist", {200, "{\"data\": []}", "application/json", 0});
        const auto reply = send_doclist_req();
        QVERIFY2(reply.ok(), reply.error.c_str());
        QVERIFY((*reply.value)["data"].is_array() && (*reply.value)["data"].empty());
        const auto request = onlyRequest();
        QCOMPARE(request.method, std::string("GET"));
        QCOMPARE(request.path, std::string("/doclist"));
        QVERIFY(request.body.empty());
        QVERIFY(request.query.empty());
    }

    void trendRequestKeepsEveryMember() {
        server_->setReply("/trend",
                          {200, "{\"data\": {\"change\": -12.5}}", "application/json", 0});
        // The unfamiliar member "extra" must pass through untouched. Its "z" before "a" would show
        // any sorting of keys, 1e-05 any change of number form, and 12.0 beside 3 any mixing of
        // fractions and integers.
        const std::vector<Json> results{
            Json::parse("{\"orientation\": 12.0, \"imgcreate\": \"03/07/2022\", \"wound\": ["
                        "{\"number\": 1, \"width\": 2.5, \"extra\": {\"z\": 1, \"a\": [1e-05]}}]}"),
            Json::parse("{\"orientation\": 3, \"imgcreate\": \"04/07/2022\", \"wound\": []}")};
        const auto reply = send_trend_req(results);
        QVERIFY2(reply.ok(), reply.error.c_str());
        const auto request = onlyRequest();
        QCOMPARE(request.path, std::string("/trend"));
        QCOMPARE(
            Json::parse(request.body).get<std::string>(),
            std::string("{\"exif_data\": [{\"orientation\": 12.0, \"imgcreate\": \"03/07/2022\", "
                        "\"wound\": [{\"number\": 1, \"width\": 2.5, \"extra\": {\"z\": 1, \"a\": "
                        "[1e-05]}}]}, "
                        "{\"orientation\": 3, \"imgcreate\": \"04/07/2022\", \"wound\": []}]}"));
    }

    void errorStatusWithJsonReachesTheCaller() {
        // An error status with a JSON body is not a failed outcome, so the caller has to look in
        // the reply for the service's message.
        server_->setReply("/update",
                          {500, "{\"message\": \"no such user\"}", "application/json", 0});
        const auto reply = send_update_req("a@b.example", "fetch", "");
        QVERIFY2(reply.ok(), reply.error.c_str());
        QCOMPARE((*reply.value)["message"].get<std::string>(), std::string("no such user"));
    }

    void failuresNameTheRequest_data() {
        // The number picks the branch that sets up the failure, and the cause is a piece of text
        // the error must contain. Situation 3 is handled by the final else.
        QTest::addColumn<int>("situation");
        QTest::addColumn<QString>("cause");
        QTest::newRow("not JSON") << 0 << "not JSON";
        QTest::newRow("refused") << 1 << "refused";
        QTest::newRow("time-out") << 2 << "did not answer";
        QTest::newRow("too large") << 3 << "larger than";
        QTest::newRow("an object of 1500 members") << 4 << "too many members";
        QTest::newRow("a list of 200,000 zeros") << 5 << "too long a list";
    }
    void failuresNameTheRequest() {
        QFETCH(int, situation);
        QFETCH(QString, cause);
        const std::string secretBody = "<html>session token abc123</html>";
        if (situation == 0) {
            server_->setReply("/doclist", {502, secretBody, "text/html", 0});
        } else if (situation == 1) {
            // With the server gone nothing listens on the port the settings still name, so the
            // connection is refused.
            server_.reset();
        } else if (situation == 2) {
            // The reply is held back for 600 ms, well past the limits of 150. The reply size keeps
            // its default, so size cannot be what fails.
            setHttpLimits(HttpLimits{150, 150, HttpLimits{}.maxReplyBytes});
            server_->setReply("/doclist", {200, "{}", "application/json", 600});
        } else if (situation == 4) {
            // The first member is written before the loop so that no comma is left over; k0 to
            // k1499 make 1500. The text is valid JSON, so the refusal comes from the number of
            // members.
            std::string many = "{\"k0\": 0";
            for (int i = 1; i < 1500; ++i) {
                many += ", \"k" + std::to_string(i) + "\": 0";
            }
            server_->setReply("/doclist", {200, many + "}", "application/json", 0});
        } else if (situation == 5) {
            // One zero here and 199,999 from the loop make a well-formed list of 200,000.
            std::string zeros = "{\"data\": [0";
            for (int i = 1; i < 200000; ++i) {
                zeros += ", 0";
            }
            server_->setReply("/doclist", {200, zeros + "]}", "application/json", 0});
        } else {
            // The body is 202 bytes, two brackets and 200 digits, against a limit of 100, while
            // the time limits are left long enough not to interfere.
            setHttpLimits(HttpLimits{15000, 15000, 100});
            server_->setReply("/doclist",
                              {200, "[" + std::string(200, '1') + "]", "application/json", 0});
        }
        const auto reply = send_doclist_req();
        QVERIFY(!reply.ok());
        const QString error = QString::fromStdString(reply.error);
        QVERIFY2(error.startsWith("The doctor-list request") && error.contains(cause),
                 reply.error.c_str());
        // The text of a reply may hold private data, so the error may describe the failure but not
        // quote the body. The marker is sent in the "not JSON" row.
        QVERIFY(!error.contains("abc123"));
    }

    void unencodableImageIsNotSent() {
        // An empty image cannot be encoded, so the call must fail before anything is sent. The
        // empty request list below confirms that the server was not contacted.
        const auto reply = send_process_req("a@b.example", cv::Mat(), 4, 3, Json(), Json(), "wound",
                                            "03/07/2022", patientRecord());
        QVERIFY(!reply.ok());
        QVERIFY(QString::fromStdString(reply.error)
                    .startsWith("The automatic analysis request was not sent"));
        QVERIFY(server_->requests().empty());
    }
};

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestAnalysisClient)
#include "test_analysis_client.moc"
