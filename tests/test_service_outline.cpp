/*
 * Posts clicks on a synthetic wound photo to the "/outline" path of a service started in-process,
 * and checks the polygon or the refusal that comes back. One service, port and sign-in token are
 * set up before the first test and shared by all of them, so the tests leave no state for one
 * another beyond that. Each data row supplies points, labels or one altered member; outlineRequest
 * turns them into a request, post sends it and reduces the answer to a status and a JSON body.
 * Accepted outlines are judged by area and by points that must lie in or out, not by exact
 * vertices, which leaves the model room to differ at the edges.
 */
#include "localservice/LocalService.h"
#include "service/Json.h"
#include "support/ServiceWithUser.h"
#include "support/SignedUp.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QByteArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using vardeen::Json;
using vardeen::LocalService;

namespace {

// The account signed up at start and named in every request by default; the token belongs to it,
// so a request naming somebody else is answered 403.
const std::string kUser = "outline.nurse@clinic.example";

// A status of 0 means that no HTTP reply came at all; body stays null when the reply was not valid
// JSON.
struct Reply {
    int status = 0;
    Json body;
};

// Skin-coloured ground with two dark red wounds: an ellipse of 60 by 40 pixels half-axes
// centred at (150, 100) and a disc of radius 40 at (320, 210).
cv::Mat twoWounds() {
    cv::Mat image(300, 420, CV_8UC3, cv::Scalar(150, 180, 225));
    // The mask is drawn first and painted through once, so both wounds get the same colour.
    // Channels are in OpenCV's order of blue, green, red.
    cv::Mat wounds = cv::Mat::zeros(image.size(), CV_8U);
    cv::ellipse(wounds, {150, 100}, {60, 40}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::circle(wounds, {320, 210}, 40, cv::Scalar(255), cv::FILLED);
    image.setTo(cv::Scalar(40, 40, 170), wounds);
    // The grain of wound bed and skin, the same on every run: a flat disc of one colour is
    // no wound to a network that learnt wounds from photographs.
    cv::Mat grain(image.size(), CV_16SC3);
    // The fixed seed makes the area bounds in the rows below repeatable.
    cv::RNG rng(7);
    rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(10));
    cv::Mat textured;
    // Signed 16-bit room is needed because the grain goes below zero: 40 - 45 is kept as -5 here
    // and becomes 0 only when convertTo saturates back to 8 bits.
    image.convertTo(textured, CV_16SC3);
    textured += grain;
    textured.convertTo(image, CV_8UC3);
    return image;
}

// PNG is lossless, so the grain reaches the service unchanged.
std::string pngBase64(const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
        .toBase64()
        .toStdString();
}

// Width and height come from the image itself, so the request agrees with its picture until a row
// overrides one of them.
Json outlineRequest(const cv::Mat& image, const Json& points, const Json& labels) {
    Json request = Json::object();
    request["user"] = kUser;
    request["width"] = image.cols;
    request["height"] = image.rows;
    request["category"] = "wound";
    request["image"] = pngBase64(image);
    request["points"] = points;
    request["labels"] = labels;
    return request;
}

std::vector<cv::Point2f> polygonOf(const Json& outline) {
    std::vector<cv::Point2f> polygon;
    for (const Json& point : outline) {
        polygon.emplace_back(point[0].get<float>(), point[1].get<float>());
    }
    return polygon;
}

// With false as its last argument pointPolygonTest gives 1 inside, 0 on the edge and -1 outside,
// so a point exactly on the edge counts as not inside.
bool inside(const std::vector<cv::Point2f>& polygon, cv::Point2f point) {
    return cv::pointPolygonTest(polygon, point, false) > 0;
}

} // namespace

// Needed so that Json values can be columns of the data tables and be read back by QFETCH.
Q_DECLARE_METATYPE(Json)

// "/outline" of vardeen-service: the outline of one wound proposed from clicks on the
// display image, in-process on an ephemeral port with the shipped model.
class TestServiceOutline : public QObject {
    Q_OBJECT

private:
    // Declared before service_ so that it is destroyed after it: the folder must outlive the
    // service that works in it.
    QTemporaryDir dataDir_;
    std::unique_ptr<LocalService> service_;
    int port_ = 0;
    std::string token_;

    // Reads port_ and token_, so initTestCase must have run. A failed connection or timeout is not
    // reported here but shows as status 0 in the caller's comparison.
    Reply post(const Json& request) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        const auto result =
            client.Post("/outline", bearer(token_), vardeen::wrapBody(request), "application/json");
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

private slots:
    void initTestCase() {
        QVERIFY(dataDir_.isValid());
        service_ = startServiceWithUser({}, dataDir_.path().toStdString(), kUser, port_, token_);
        QVERIFY(service_);
    }
    void cleanupTestCase() { service_.reset(); }

    // The clicks pick out their wound and nothing else; a click off the wound cuts its side
    // away, and clicks on two wounds join them into one outline.
    void clicksPickOutTheirWound_data() {
        QTest::addColumn<Json>("points");
        QTest::addColumn<Json>("labels");
        QTest::addColumn<double>("minArea");
        QTest::addColumn<double>("maxArea");
        QTest::addColumn<Json>("inside");
        QTest::addColumn<Json>("outside");
        // The ellipse covers pi * 60 * 40 = 7540 pixels, the disc 1963.
        QTest::newRow("one click in the ellipse")
            << Json::parse("[[150, 100]]") << Json::parse("[1]") << 6400.0 << 8700.0
            << Json::parse("[[150, 100], [100, 100], [200, 100]]")
            << Json::parse("[[320, 210], [30, 30]]");
        QTest::newRow("one click in the disc")
            << Json::parse("[[320, 210]]") << Json::parse("[1]") << 4000.0 << 6300.0
            << Json::parse("[[320, 210]]") << Json::parse("[[150, 100]]");
        // (200, 100) is 50 pixels right of the centre, within the half-axis of 60, so it is wound
        // until label 0 excludes it. The upper bound of 6400 lies below the full ellipse's 7540,
        // so an outline that ignored the second click fails.
        QTest::newRow("a click off the wound cuts the right end away")
            << Json::parse("[[120, 100], [200, 100]]") << Json::parse("[1, 0]") << 2500.0 << 6400.0
            << Json::parse("[[120, 100]]") << Json::parse("[[200, 100], [205, 100]]");
        // Both clicks must lie in the single polygon returned, so it has to span the skin between
        // the wounds as well.
        QTest::newRow("clicks in both wounds join them")
            << Json::parse("[[150, 100], [320, 210]]") << Json::parse("[1, 1]") << 12000.0
            << 40000.0 << Json::parse("[[150, 100], [320, 210]]") << Json::parse("[[400, 20]]");
    }
    void clicksPickOutTheirWound() {
        QFETCH(Json, points);
        QFETCH(Json, labels);
        QFETCH(double, minArea);
        QFETCH(double, maxArea);
        QFETCH(Json, inside);
        QFETCH(Json, outside);
        const cv::Mat image = twoWounds();
        const Reply reply = post(outlineRequest(image, points, labels));
        QCOMPARE(reply.status, 200);
        const Json& outline = reply.body["data"]["outline"];
        QVERIFY2(outline.is_array() && outline.size() >= 3, reply.body.dump().c_str());
        for (const Json& point : outline) {
            // Coordinates are zero-based pixels: with a width of 420, 419.5 passes and 420 fails.
            QVERIFY(point[0].get<double>() >= 0.0 && point[0].get<double>() < image.cols);
            QVERIFY(point[1].get<double>() >= 0.0 && point[1].get<double>() < image.rows);
        }
        const auto polygon = polygonOf(outline);
        // contourArea gives an absolute value by default, so the direction in which the outline
        // runs does not matter.
        const double area = cv::contourArea(polygon);
        QVERIFY2(area >= minArea && area <= maxArea, std::to_string(area).c_str());
        for (const Json& point : inside) {
            // The local Json named inside hides the helper of the same name; the leading ::
            // reaches the function.
            QVERIFY2(::inside(polygon, {point[0].get<float>(), point[1].get<float>()}),
                     point.dump().c_str());
        }
        for (const Json& point : outside) {
            QVERIFY2(!::inside(polygon, {point[0].get<float>(), point[1].get<float>()}),
                     point.dump().c_str());
        }
    }

    // No region holds the clicks: the usual refusal, a sentence the client shows.
    void noRegionIsRefused_data() {
        QTest::addColumn<Json>("points");
        QTest::addColumn<Json>("labels");
        QTest::newRow("click on plain skin") << Json::parse("[[30, 270]]") << Json::parse("[1]");
        QTest::newRow("the same point on and off the wound")
            << Json::parse("[[150, 100], [150, 100]]") << Json::parse("[1, 0]");
    }
    void noRegionIsRefused() {
        QFETCH(Json, points);
        QFETCH(Json, labels);
        const Reply reply = post(outlineRequest(twoWounds(), points, labels));
        QCOMPARE(reply.status, 422);
        QVERIFY(!reply.body.contains("data"));
        const std::string error = reply.body["error"].get<std::string>();
        QVERIFY2(error.find("No wound region") != std::string::npos, error.c_str());
    }

    // Malformed or out-of-bounds members are refused before the network runs.
    void badRequestsAreRefused_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<Json>("value");
        QTest::addColumn<int>("status");
        // Every point is a valid one on the ellipse, so only their number can be the reason for
        // refusal.
        Json many = Json::array();
        for (int i = 0; i < 65; ++i) {
            many.push_back(Json::array({150, 100}));
        }
        QTest::newRow("no points") << "points" << Json::array() << 400;
        QTest::newRow("65 points") << "points" << many << 400;
        QTest::newRow("points not a list") << "points" << Json::parse("{\"x\": 1}") << 400;
        QTest::newRow("point of three numbers")
            << "points" << Json::parse("[[150, 100, 1]]") << 400;
        QTest::newRow("point as text") << "points" << Json::parse("[\"150,100\"]") << 400;
        // The image is 420 wide, so the last valid x is 419.
        QTest::newRow("x at the width") << "points" << Json::parse("[[420, 100]]") << 400;
        QTest::newRow("negative y") << "points" << Json::parse("[[150, -1]]") << 400;
        // The base request has one point, which makes two labels a mismatch.
        QTest::newRow("more labels than points") << "labels" << Json::parse("[1, 0]") << 400;
        QTest::newRow("label 2") << "labels" << Json::parse("[2]") << 400;
        QTest::newRow("label as text") << "labels" << Json::parse("[\"1\"]") << 400;
        // 1.0 parses as a floating-point number, not an integer, though its value equals a valid
        // label.
        QTest::newRow("label a fraction") << "labels" << Json::parse("[1.0]") << 400;
        QTest::newRow("no click on the wound") << "labels" << Json::parse("[0]") << 400;
        QTest::newRow("width other than the image's") << "width" << Json(421) << 400;
        QTest::newRow("height over the largest side") << "height" << Json(20001) << 400;
        QTest::newRow("image not base64") << "image" << Json("not base64 !") << 400;
        QTest::newRow("unknown category") << "category" << Json("bone") << 400;
        // Answered 422 where the unknown category above gets 400, so the two refusals must stay
        // distinct.
        QTest::newRow("skin lesion") << "category" << Json("skin") << 422;
        QTest::newRow("another user than the sign-in's")
            << "user" << Json("nobody@clinic.example") << 403;
    }
    void badRequestsAreRefused() {
        QFETCH(QString, member);
        QFETCH(Json, value);
        QFETCH(int, status);
        // This request is valid as it stands; each row replaces one member, so the refusal can be
        // traced to that member.
        Json request = outlineRequest(twoWounds(), Json::parse("[[150, 100]]"), Json::parse("[1]"));
        request[member.toStdString()] = value;
        // One label per point, or the 65 points would be refused for the mismatch with a single
        // label and the row would prove nothing about their number.
        if (member == "points" && value.is_array() && value.size() == 65) {
            request["labels"] = Json(std::vector<int>(65, 1));
        }
        const Reply reply = post(request);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.body["error"].is_string());
        QVERIFY(!reply.body["error"].get<std::string>().empty());
    }
};

QTEST_GUILESS_MAIN(TestServiceOutline)
#include "test_service_outline.moc"
