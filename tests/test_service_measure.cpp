/*
 * Tests the measuring requests "/results" and "/hand_draw" over HTTP against two services that run
 * inside the test process, one of them on a model made for these tests. Helpers draw or load a
 * photo and pack it into a JSON request, and a test changes single members of that request before
 * sending it. The services must be up before a test slot runs, and newUser must have stored a
 * sign-in token for a user before post can send as that user. After the reply is checked, many
 * tests read the user's record back, because a request that measures nothing must leave the
 * counters as they were.
 */
#include "localservice/LocalService.h"
#include "service/Json.h"
#include "support/ServiceWithUser.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <png.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

using vardeen::Json;
using vardeen::LocalService;

// Lets cv::Mat travel through QTest::addColumn and QFETCH, which store values in Qt's metatype
// system. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(cv::Mat)

namespace {

// Compares as Json values and shows both sides as text on failure. The macro text holds each
// argument twice, so a call such as record(user) may run twice: pass only expressions that can be
// repeated without changing the outcome.
#define QCOMPARE_JSON(actual, expected)                                                            \
    QVERIFY2(Json(actual) == Json(expected),                                                       \
             (Json(actual).dump() + " != " + Json(expected).dump()).c_str())

// What post hands back. A status of 0 means no HTTP response arrived at all; a body that could not
// be parsed leaves `body` as constructed while `status` still holds the server's code.
struct Reply {
    int status = 0;
    Json body;
};

// Declared ahead of its definition because the image overload just below calls it.
std::string base64Of(const std::vector<unsigned char>& bytes);

// Encodes in memory; the extension picks the format. ".png" keeps the pixels exactly, while ".jpg"
// is lossy, so a test using it must allow for small colour changes.
std::string base64Of(const cv::Mat& image, const char* extension) {
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes);
    return base64Of(bytes);
}

// Skin-coloured ground with a dark red wound: an ellipse of 60 by 40 pixels half-axes
// centred at (150, 100).
cv::Mat woundImage(int cols, int rows) {
    // OpenCV orders channels blue, green, red, so (150, 180, 225) has red as its strongest
    // channel. cv::Mat takes rows before cols, the reverse of this function's parameters.
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(150, 180, 225));
    cv::ellipse(image, {150, 100}, {60, 40}, 0, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
    return image;
}

// A photo of the samples at the display size the client sends.
cv::Mat sampleAtDisplaySize(const char* name) {
    const cv::Mat photo = cv::imread(std::string(VARDEEN_SAMPLES_DIR) + "/" + name);
    // Brings the longer side to 1002 pixels and keeps the proportions: a photo of 2004 x 1500
    // would become 1002 x 750. A smaller photo is enlarged by the same rule.
    const double scale = 1002.0 / std::max(photo.cols, photo.rows);
    cv::Mat display;
    cv::resize(photo, display, cv::Size(), scale, scale, cv::INTER_LINEAR);
    return display;
}

// Goes to one channel and back to three, so the result has the layout of a colour photo but equal
// blue, green and red in each pixel. What is refused later is then the lack of colour, not the
// number of channels.
cv::Mat greyCopy(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
    return grey;
}

// The photo in the 216 colours of the web palette, dithered by Floyd and Steinberg, as
// common converters make a palette file by default.
cv::Mat webPaletteCopy(const cv::Mat& bgr) {
    // Works in floats because the carried error can push a value below 0 or above 255; 8-bit
    // storage would cut that off and shift the average colour.
    cv::Mat error;
    bgr.convertTo(error, CV_32FC3);
    cv::Mat out(bgr.size(), CV_8UC3);
    // Drops the share that would fall outside the image. Only the lower edge needs a check on y,
    // since the calls below pass the current row or the next one.
    const auto spread = [&](int y, int x, const cv::Vec3f& e, float weight) {
        if (y < error.rows && x >= 0 && x < error.cols) {
            error.at<cv::Vec3f>(y, x) += e * weight;
        }
    };
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3f wanted = error.at<cv::Vec3f>(y, x);
            cv::Vec3f level;
            for (int c = 0; c < 3; ++c) {
                // The six levels 0, 51, ... 255 per channel give 6 * 6 * 6 = 216 colours. A value
                // of 100 is 1.96 steps, rounds to 2 and becomes 102, which leaves an error of -2
                // for the neighbours. The clamp keeps a value such as 270 on level 255.
                level[c] = std::round(std::clamp(wanted[c], 0.0f, 255.0f) / 51.0f) * 51.0f;
                out.at<cv::Vec3b>(y, x)[c] = static_cast<uchar>(level[c]);
            }
            // Taken from the unclamped value, so the excess beyond 0 or 255 is passed on too. The
            // four weights add up to 16/16, and they go only to pixels not yet visited in this
            // left-to-right, top-to-bottom scan.
            const cv::Vec3f e = wanted - level;
            spread(y, x + 1, e, 7 / 16.0f);
            spread(y + 1, x - 1, e, 3 / 16.0f);
            spread(y + 1, x, e, 5 / 16.0f);
            spread(y + 1, x + 1, e, 1 / 16.0f);
        }
    }
    return out;
}

// A palette PNG (colour type 3) of an image of at most 256 colours.
std::vector<unsigned char> palettePng(const cv::Mat& bgr) {
    // Filled in the order colours first appear, so a pixel's index is the position of its colour
    // here. An index is stored in one byte: a 257th colour would get 256, which wraps to 0. The
    // copies from webPaletteCopy have at most 216 colours and fit.
    std::vector<png_color> palette;
    cv::Mat indices(bgr.size(), CV_8U);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            // Swaps the order: OpenCV keeps blue first, png_color starts with red.
            const png_color colour{p[2], p[1], p[0]};
            const auto same = [&](const png_color& c) {
                return c.red == colour.red && c.green == colour.green && c.blue == colour.blue;
            };
            auto found = std::find_if(palette.begin(), palette.end(), same);
            if (found == palette.end()) {
                palette.push_back(colour);
                // push_back may move the vector's storage and invalidate `found`, so it is set
                // again before the index is taken from it.
                found = palette.end() - 1;
            }
            indices.at<uchar>(y, x) = static_cast<uchar>(found - palette.begin());
        }
    }
    std::vector<unsigned char> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Sends libpng's output to the vector instead of a file: the pointer given here comes back
    // through png_get_io_ptr in the callback, which appends each chunk. `file` therefore has to
    // outlive the writing.
    png_set_write_fn(
        png, &file,
        [](png_structp out, png_bytep bytes, png_size_t count) {
            auto* into = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(out));
            into->insert(into->end(), bytes, bytes + count);
        },
        nullptr);
    // A depth of 8 means one byte per index, which matches a CV_8U row, so the rows can go to
    // png_write_row without packing.
    png_set_IHDR(png, info, static_cast<png_uint_32>(bgr.cols), static_cast<png_uint_32>(bgr.rows),
                 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette must be set before png_write_info, which writes the chunks that come before the
    // image data.
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (int y = 0; y < indices.rows; ++y) {
        png_write_row(png, indices.ptr(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

std::string base64Of(const std::vector<unsigned char>& bytes) {
    // The length is passed explicitly because image files contain zero bytes, at which a plain C
    // string would end.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
        .toBase64()
        .toStdString();
}

// Adds up the areas of the reply in square centimetres. An empty wound list gives 0, so a caller
// that needs a real measurement has to check for more than 0.
double totalArea(const Json& data) {
    double total = 0.0;
    for (const Json& wound : data["wound"]) {
        total += wound["surface_area"].get<double>();
    }
    return total;
}

// Must stay a JSON object: resultsRefusals puts a list in its place and expects 400.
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

// Builds a request that "/results" accepts: width and height are those of the image itself.
// "/hand_draw" wants the display size instead, so tests of that path overwrite both unless the
// image already has a longer side of 1002 pixels.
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
    // Declared before the service that uses it. Members are destroyed in reverse order, so the
    // service goes first and its data directory is removed afterwards; the red pair below follows
    // the same order.
    QTemporaryDir dataDir_;
    std::unique_ptr<LocalService> service_;
    // 0 until initTestCase has started the service. The helpers below also take a port of 0 to
    // mean this one.
    int port_ = 0;
    // A service whose model finds a wound wherever red outweighs green and blue, so that
    // a frame of red is one region filling the photo whatever the shipped model makes of it.
    QTemporaryDir redDataDir_;
    std::unique_ptr<LocalService> redService_;
    int redPort_ = 0;
    // The sign-in token of each user made by newUser.
    std::map<std::string, std::string> tokens_;

    // Sent with the sign-in of `caller`, by default the user the request names, to the
    // service on `port`, by default the one with the shipped model.
    Reply post(const std::string& path, const Json& request, std::string caller = {},
               int port = 0) {
        // The default covers requests sent in the user's own name. A test that changes "user" has
        // to pass the caller itself, or the token would be looked up under the changed address.
        if (caller.empty()) {
            caller = request["user"].get<std::string>();
        }
        httplib::Client client("127.0.0.1", port ? port : port_);
        // Allows the service up to 60 seconds without sending data. After that `result` is empty
        // and the reply keeps status 0, which a comparison with an expected code then reports.
        client.set_read_timeout(60, 0);
        // Indexing the map with a user that newUser never saw adds an empty token, so the request
        // goes out without a usable sign-in.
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

    // Reads the user's stored record through "/update" with the action "fetch". Tests use it to
    // see the request counters as the service holds them, so it has to ask the same port that got
    // the measuring request.
    Json record(const std::string& user, int port = 0) {
        Json request = Json::object();
        request["action"] = "fetch";
        request["user"] = user;
        request["plan_type"] = "";
        return post("/update", request, {}, port).body["data"];
    }

    void newUser(const std::string& user, int port = 0) {
        // Rows of a data-driven test call this again with the same address, so a repeated sign-up
        // must give a token too; the new one replaces the old. The map is keyed by address alone,
        // so using one address on both services would leave only the later token.
        tokens_[user] = signUpWithRecord(port ? port : port_, user);
        QVERIFY(!tokens_[user].empty());
    }

private slots:
    // Qt Test runs this before the other slots, and if a check here fails the tests are not run.
    // The directories are checked first because both services are given their paths.
    void initTestCase() {
        QVERIFY(dataDir_.isValid() && redDataDir_.isValid());
        service_ = startLocalService({}, dataDir_.path().toStdString(), port_);
        QVERIFY(service_);
        // The crafted model is committed beside the manifest written for it.
        redService_ = startLocalService({}, redDataDir_.path().toStdString(), redPort_,
                                        VARDEEN_TEST_DATA "/red_is_wound.onnx");
        QVERIFY(redService_);
    }

    // Run by Qt Test after the last test; destroys both services while their data directories
    // still exist.
    void cleanupTestCase() {
        service_.reset();
        redService_.reset();
    }

    // Follows one request from the drawn image to the reply and on to the counter, then repeats it
    // with a photo that holds no wound.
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
        // Compares the sequence as well as the names, so a reply with the same members in another
        // order fails. The extra parentheses keep the commas of the braced list from splitting the
        // macro's arguments.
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
        // Drawn size in centimetres: 120 pixels across at 20 per centimetre is 6.0, and 80 pixels
        // is 4.0. The margin of 0.6 cm is 12 pixels, room for a segmentation edge that does not
        // follow the ellipse exactly.
        QVERIFY(std::abs(wound["length"].get<double>() - 6.0) < 0.6);
        QVERIFY(std::abs(wound["width"].get<double>() - 4.0) < 0.6);
        const double area = wound["surface_area"].get<double>();
        // Holds only if the area came rounded to two decimals: 18.85 becomes 1885 and returns to
        // 18.85, while 18.8496 would come back as 18.85 and differ.
        QCOMPARE(std::round(area * 100) / 100, area);
        // The centroid is in pixels of the sent image, not in centimetres, so it is compared with
        // the ellipse's centre at (150, 100).
        QVERIFY(std::abs(wound["centroid"][0].get<double>() - 150.0) < 3.0);
        QVERIFY(std::abs(wound["centroid"][1].get<double>() - 100.0) < 3.0);

        const std::string png =
            QByteArray::fromBase64(QByteArray::fromStdString(data["image"].get<std::string>()))
                .toStdString();
        const cv::Mat annotated =
            cv::imdecode(std::vector<unsigned char>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
        // The annotated picture keeps the size of the image sent, so centroids in the reply fit it
        // without scaling.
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
        // Still 1 from the first request: the empty result was answered with 200 but did not raise
        // the counter.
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
        // Checked before the loop, which would pass without testing anything on an empty list.
        QVERIFY2(!wounds.empty(), reply.body["data"]["wound"].dump().c_str());
        for (Json wound : wounds) {
            QVERIFY(!wound.contains("subcutaneous tissue"));
        }
        Json counted = record(user);
        QCOMPARE_JSON(counted["skin_total_requests"], Json(1));
        QCOMPARE_JSON(counted["wound_total_requests"], Json(0));
    }

    // Each row replaces one member of an otherwise valid request. The value is JSON text, so null,
    // numbers, strings and lists fit in one column, and quotes inside it make the difference
    // between 100 and "100".
    void resultsRefusals_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::newRow("no calibration") << "orientation" << QByteArray("null") << 400;
        QTest::newRow("no measurement") << "measurement" << QByteArray("null") << 400;
        QTest::newRow("measurement 0") << "measurement" << QByteArray("0") << 400;
        QTest::newRow("measurement negative") << "measurement" << QByteArray("-3.5") << 400;
        QTest::newRow("measurement as text") << "measurement" << QByteArray("\"100\"") << 400;
        // 1e-160 pixels made every area infinite, written as null.
        QTest::newRow("measurement 1e-160") << "measurement" << QByteArray("1e-160") << 400;
        QTest::newRow("measurement below 10 pixels") << "measurement" << QByteArray("9.5") << 400;
        // The diagonal is the root of 300² + 200², about 360.6 pixels, so 361 is the first whole
        // number beyond it.
        QTest::newRow("measurement past the diagonal of 300 x 200")
            << "measurement" << QByteArray("361") << 400;
        QTest::newRow("measurement 1e300") << "measurement" << QByteArray("1e300") << 400;
        QTest::newRow("orientation 1e300") << "orientation" << QByteArray("1e300") << 400;
        QTest::newRow("orientation past a turn back") << "orientation" << QByteArray("-361") << 400;
        QTest::newRow("width differs from the image") << "width" << QByteArray("301") << 400;
        // Equal in value to the image's 200 rows, yet refused: the size has to be written as a
        // whole number.
        QTest::newRow("height a fraction") << "height" << QByteArray("200.0") << 400;
        QTest::newRow("width 0") << "width" << QByteArray("0") << 400;
        QTest::newRow("image not base64") << "image" << QByteArray("\"not base64 !\"") << 400;
        QTest::newRow("image not an image") << "image" << QByteArray("\"aGVsbG8gd29ybGQ=\"") << 400;
        QTest::newRow("image a number") << "image" << QByteArray("7") << 400;
        QTest::newRow("unknown category") << "category" << QByteArray("\"bone\"") << 400;
        QTest::newRow("patient record a list") << "patient_data" << QByteArray("[]") << 400;
        // The only row expecting 403: the request is well formed, but it names a different user
        // from the one whose token is sent.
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
        // The caller is passed explicitly because one row changes "user"; the token must still be
        // that of the signed-in address for the refusal to concern the mismatch.
        Reply reply = post("/results", request, user);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.body["error"].is_string());
        QVERIFY(!reply.body["error"].get<std::string>().empty());
        QCOMPARE_JSON(record(user)["wound_total_requests"], Json(0));
    }

    // Shows that the calibration is in display pixels while the outline and the centroid are in
    // pixels of the full photo. Were the points taken as display pixels, at 66.8 per centimetre,
    // the square would measure about 9 cm² instead of 25.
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
        // Removed here and set again after "hpoints", so these members are added behind the
        // outline. The image also returns in another format, as a JPEG.
        request.erase("image");
        request.erase("category");
        request.erase("imgcreate");
        request.erase("patient_data");
        // The outline repeats its first point at the end; other tests send four points without the
        // repeat and are accepted as well. One coordinate is written 300.0, so fractions are
        // allowed here, unlike in width and height.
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
        // A measured outline leaves this counter at 0, in contrast to a wound found through
        // "/results".
        QCOMPARE_JSON(record(user)["wound_total_requests"], Json(0));
    }

    // The reason column holds a part of the expected message, so a row passes only if the request
    // was refused for the intended cause and not for some other one.
    void handDrawCalibrationBeyondSenseIsRefused_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("1e-160 pixels")
            << "measurement" << 1e-160 << "The ruler calibration length of 1e-160 pixels is below";
        QTest::newRow("9.99 pixels") << "measurement" << 9.99 << "is below 10.0 pixels";
        // The display image of 1002 x 668 has a diagonal of 1204.2 pixels.
        QTest::newRow("past the diagonal")
            << "measurement" << 1204.5
            << "longer than the diagonal of the 1002 x 668 display image";
        QTest::newRow("orientation 1e300")
            << "orientation" << 1e300 << "The orientation is 1e+300 degrees, beyond 360 degrees.";
    }
    void handDrawCalibrationBeyondSenseIsRefused() {
        QFETCH(QString, member);
        QFETCH(double, value);
        QFETCH(QString, reason);
        const std::string user = "outline@clinic.example";
        newUser(user);
        Json request = resultsRequest(user, woundImage(600, 400), "wound");
        request["width"] = 1002;
        request["height"] = 668;
        request["measurement"] = 334.0;
        request["hpoints"] = Json::array({Json::array({10, 10}), Json::array({90, 10}),
                                          Json::array({90, 90}), Json::array({10, 90})});
        // Sends the request unchanged first. Since that gives 200, the 400 below can only come
        // from the one member replaced after it.
        QCOMPARE(post("/hand_draw", request).status, 200);
        request[member.toStdString()] = value;
        Reply reply = post("/hand_draw", request);
        QCOMPARE(reply.status, 400);
        QVERIFY2(QString::fromStdString(reply.body["error"].get<std::string>()).contains(reason),
                 reply.body.dump().c_str());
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
        // For 600 x 400 the longer side becomes 1002 and the shorter 400 * 1002 / 600 = 668. The
        // rows below show the tolerance: the shorter side may be 667 but not 666, and the longer
        // may not be 1003.
        QTest::newRow("landscape display size") << 600 << 400 << 1002 << 668 << 200;
        QTest::newRow("one pixel short") << 600 << 400 << 1002 << 667 << 200;
        // The longer side is now the height: 300 * 1002 / 700 = 429.4, sent as 429.
        QTest::newRow("portrait display size") << 300 << 700 << 429 << 1002 << 200;
        QTest::newRow("one by one") << 600 << 400 << 1 << 1 << 400;
        QTest::newRow("the photograph's own size") << 600 << 400 << 600 << 400 << 400;
        // Has the right proportions and is still refused, so matching the aspect ratio is not
        // enough.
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
        // A small square near the corner that lies inside every photo size in the table, so the
        // outline does not cause a refusal.
        request["hpoints"] = Json::array({Json::array({10, 10}), Json::array({90, 10}),
                                          Json::array({90, 90}), Json::array({10, 90})});
        Reply reply = post("/hand_draw", request);
        QCOMPARE(reply.status, status);
        if (status != 200) {
            const std::string error = reply.body["error"].get<std::string>();
            // Makes sure the 400 is about the declared size and not about another member.
            QVERIFY2(error.find("display size") != std::string::npos, error.c_str());
        }
    }

    void handDrawRefusals_data() {
        QTest::addColumn<QByteArray>("hpoints");
        QTest::newRow("two points") << QByteArray("[[10, 10], [50, 50]]");
        // 900 lies within the declared display width of 1002 but outside the photo's 300 columns:
        // points are checked against the photo's own pixels.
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
        // The proper display size for 300 x 200, as 200 * 3.34 = 668. With a valid size, the
        // outline is the only thing left to refuse.
        request["width"] = 1002;
        request["height"] = 668;
        request["hpoints"] = Json::parse(hpoints.toStdString());
        Reply reply = post("/hand_draw", request);
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.body["error"].is_string());
    }

    // What cannot be a wound gets a reason instead of a measurement, and is not counted.
    void photosThatCannotBeMeasuredAreRefused_data() {
        QTest::addColumn<cv::Mat>("image");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("why");
        // The rows share one image; copying a cv::Mat copies the header and not the pixels. Its
        // longer side is 1002, so its own size also serves as the display size that "/hand_draw"
        // expects.
        const cv::Mat grey = greyCopy(sampleAtDisplaySize("leg_two_wounds.jpg"));
        QTest::newRow("grey photo, wound") << grey << "/results"
                                           << "wound"
                                           << "no colour";
        QTest::newRow("grey photo, skin") << grey << "/results"
                                          << "skin"
                                          << "no colour";
        QTest::newRow("grey photo outlined by hand") << grey << "/hand_draw"
                                                     << "wound"
                                                     << "no colour";
    }
    void photosThatCannotBeMeasuredAreRefused() {
        QFETCH(cv::Mat, image);
        QFETCH(QString, path);
        QFETCH(QString, category);
        QFETCH(QString, why);
        const std::string user = "cannot.measure@clinic.example";
        newUser(user);
        Json request = resultsRequest(user, image, category.toStdString());
        // Added for both paths so that one test body serves the whole table; the "/results" rows
        // expect their 422 with it present.
        request["hpoints"] = Json::array({Json::array({10, 10}), Json::array({900, 10}),
                                          Json::array({500, 700}), Json::array({10, 10})});
        const Reply reply = post(path.toStdString(), request);
        // 422 sets a well-formed request whose photo cannot be measured apart from the 400 given
        // for malformed or out-of-range members.
        QCOMPARE(reply.status, 422);
        const std::string error = reply.body["error"].get<std::string>();
        QVERIFY2(error.find(why.toStdString()) != std::string::npos, error.c_str());
        QCOMPARE_JSON(record(user)["wound_total_requests"], Json(0));
        QCOMPARE_JSON(record(user)["skin_total_requests"], Json(0));
    }

    // A region the network marks over the photo itself is refused, never measured as a
    // wound of the photo's size, and the request is not counted.
    void regionsFillingThePhotoAreRefused_data() {
        QTest::addColumn<cv::Mat>("image");
        const cv::Mat red(751, 1002, CV_8UC3, cv::Scalar(0, 0, 255));
        // Needs clone: a plain copy would share its pixels with `red`, and painting the strip
        // would change the first row's image too.
        cv::Mat redWithStrip = red.clone();
        // Covers 60 of 751 rows, about 8 %, so red still fills about 92 % of the photo. The
        // refusal therefore does not depend on the region touching all four edges.
        redWithStrip(cv::Rect(0, 0, 1002, 60)).setTo(cv::Scalar(150, 180, 225));
        QTest::newRow("all-red frame") << red;
        QTest::newRow("red up to a strip of skin") << redWithStrip;
    }
    void regionsFillingThePhotoAreRefused() {
        QFETCH(cv::Mat, image);
        const std::string user = "filling.region@clinic.example";
        // The sign-up goes to the red service, because each service has a data directory of its
        // own and the token is used there.
        newUser(user, redPort_);
        const Reply reply = post("/results", resultsRequest(user, image, "wound"), {}, redPort_);
        QCOMPARE(reply.status, 422);
        const std::string error = reply.body["error"].get<std::string>();
        QVERIFY2(error.find("fills the photo") != std::string::npos, error.c_str());
        QCOMPARE_JSON(record(user, redPort_)["wound_total_requests"], Json(0));
    }

    // The edge cases beside the refusals: colour in the wound alone is colour enough, and a
    // wound photographed close keeps being measured.
    void photosNearTheBoundsAreMeasured_data() {
        QTest::addColumn<cv::Mat>("image");
        cv::Mat greySkin(200, 300, CV_8UC3, cv::Scalar(170, 170, 170));
        // The only coloured pixels: pi * 30 * 20 is about 1885 of 60000, or 3 % of the photo. This
        // small share must be enough to pass the colour check that refuses fully grey photos.
        cv::ellipse(greySkin, {150, 100}, {30, 20}, 0, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
        QTest::newRow("grey skin, red wound") << greySkin;
        cv::Mat closeUp(200, 300, CV_8UC3, cv::Scalar(150, 180, 225));
        // pi * 120 * 80 is about 30160 of 60000 pixels, half of the photo, and must not count as
        // filling it.
        cv::ellipse(closeUp, {150, 100}, {120, 80}, 0, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
        QTest::newRow("wound of half the photo") << closeUp;
    }
    void photosNearTheBoundsAreMeasured() {
        QFETCH(cv::Mat, image);
        const std::string user = "near.bounds@clinic.example";
        newUser(user);
        const Reply reply = post("/results", resultsRequest(user, image, "wound"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body["data"]["wound"].size(), std::size_t(1));
    }

    // A palette file holds the photo in a few dithered colours; measured as they are, the
    // dither moved the edges outward (16 % more area on this photo).
    void palettePngMeasuresAsTheColourPhoto_data() {
        QTest::addColumn<QString>("category");
        QTest::newRow("wound") << "wound";
        QTest::newRow("skin") << "skin";
    }
    void palettePngMeasuresAsTheColourPhoto() {
        QFETCH(QString, category);
        const std::string user = "palette@clinic.example";
        newUser(user);
        const cv::Mat photo = sampleAtDisplaySize("leg_two_wounds.jpg");
        Json request = resultsRequest(user, photo, category.toStdString());
        const Reply colour = post("/results", request);
        // Only the picture changes. The palette copy has the same size, so width, height and
        // calibration still fit and the two areas can be compared directly.
        request["image"] = base64Of(palettePng(webPaletteCopy(photo)));
        const Reply palette = post("/results", request);
        QCOMPARE(colour.status, 200);
        QCOMPARE(palette.status, 200);
        const double expected = totalArea(colour.body["data"]);
        const double measured = totalArea(palette.body["data"]);
        // Without a measured area there is nothing to compare, and the margin below, a share of
        // this value, would shrink to 0.
        QVERIFY(expected > 0.0);
        // Allows 2 % either way: for 10 cm² the palette copy may differ by less than 0.2 cm².
        QVERIFY2(std::abs(measured - expected) < 0.02 * expected,
                 (std::to_string(measured) + " cm2 against " + std::to_string(expected)).c_str());
    }
};

// Runs the tests without a GUI application, so no display is needed. The .moc include that follows
// is required because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestServiceMeasure)
#include "test_service_measure.moc"
