// What the workspace takes from an analysis reply before anything changes: the service's
// own reason when it gives one, reply images bounded by the image that was sent, and
// figures within the bounds of a measurement.
#include "service/ImageCodec.h"
#include "service/ServiceError.h"
#include "workspace/AnalysisReply.h"

#include <QByteArray>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <limits>
#include <optional>
#include <string>

using vardeen::Json;

// QTest tables hold their values by Qt meta type, so a type Qt does not know is declared here
// before addColumn and QFETCH can carry it, as they do with Json below.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Json)

namespace {

// Encodes an image of one flat colour, since only its size matters to the tests. The arguments are
// width first, while cv::Mat takes rows first.
std::string pngBase64(int cols, int rows) {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(rows, cols, CV_8UC3, cv::Scalar(30, 60, 90)), png);
    // The length is passed along because PNG data contains zero bytes, at which a plain C string
    // would end.
    return QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
        .toBase64()
        .toStdString();
}

// Repeats a whole text rather than one char, so that a character of several UTF-8 bytes stays
// intact.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A reply body with every figure inside its bounds. Rows change one thing in it, so a refusal can
// be put down to that change.
Json goodData(const std::string& image) {
    return Json{{"orientation", 2},
                {"imgcreate", "03/07/2022"},
                {"wound", Json::array({Json{{"number", 1},
                                            {"width", 2.5},
                                            {"length", 3},
                                            {"surface_area", 5.1},
                                            {"subcutaneous tissue", 10},
                                            {"centroid", {4, 4}}}})},
                {"image", image}};
}

// goodData() with one member of its wound entry set to `value`.
Json withWound(const char* key, const Json& value) {
    // 4 x 4 pixels is also the size that figuresBeyondSenseAreRefused takes as sent, so the image
    // is never the cause of a refusal there.
    Json data = goodData(pngBase64(4, 4));
    data["wound"][0][key] = value;
    return data;
}

} // namespace

// QTest runs each test slot once for every row of the slot with the same name and the ending
// _data. Refusals are checked by their wording as well as by ok(), so that a reply refused for
// another reason does not pass.
class TestAnalysisReply : public QObject {
    Q_OBJECT
private slots:
    void serviceReason_data() {
        QTest::addColumn<Json>("reply");
        QTest::addColumn<QString>("shown"); // empty: no reason of the service's
        QTest::newRow("plain") << Json{{"error", "mark 5 cm on the ruler before the analysis"}}
                               << "mark 5 cm on the ruler before the analysis";
        // The run of three characters after the comma becomes a single blank, and the line break
        // at the end leaves nothing behind.
        QTest::newRow("line breaks and tabs become blanks")
            << Json{{"error", "busy,\n\n\ttry again\r\n"}} << "busy, try again";
        // Only the two control characters go. The printable rest of the sequence, "[2J", stays in
        // the text.
        QTest::newRow("escape sequence and bell dropped")
            << Json{{"error", "\x1b[2Jbusy\x07"}} << "[2Jbusy";
        // U+202E is invisible and would turn round the display of what follows it. It goes without
        // leaving a blank in its place.
        QTest::newRow("direction override dropped")
            << Json{{"error", "mark \u202e5 cm"}} << "mark 5 cm";
        QTest::newRow("accents kept")
            << Json{{"error", "r\u00e8gle manquante"}} << QString::fromUtf8("r\u00e8gle manquante");
        QTest::newRow("cut after 300 characters")
            << Json{{"error", std::string(400, 'e')}} << QString(300, 'e') + "...";
        QTest::newRow("exactly 300 characters kept")
            << Json{{"error", std::string(300, 'e')}} << QString(300, 'e');
        // The limit counts characters, not bytes: this letter takes two bytes in UTF-8, so 400 of
        // them are 800 bytes and the 300 kept are 600.
        QTest::newRow("a long multibyte text is cut between characters")
            << Json{{"error", repeated("\u00e9", 400)}} << QString(300, QChar(0xe9)) + "...";
        QTest::newRow("only blanks") << Json{{"error", " \n\t "}} << QString();
        QTest::newRow("error not a text") << Json{{"error", Json{{"code", 3}}}} << QString();
        QTest::newRow("no error") << Json{{"status", "busy"}} << QString();
        // An array that contains the text "error" has no member of that name, so the reply's type
        // matters before any lookup.
        QTest::newRow("not an object") << Json::array({"error"}) << QString();
    }
    void serviceReason() {
        QFETCH(Json, reply);
        QFETCH(QString, shown);
        const std::optional<std::string> reason = vardeen::serviceErrorText(reply);
        // A reason with nothing to show has to come back as no value, not as an empty string.
        QCOMPARE(reason.has_value(), !shown.isEmpty());
        if (reason) {
            QCOMPARE(QString::fromStdString(*reason), shown);
        }
        // The analysis warning carries the same reason, or its own when there is none.
        const auto read =
            vardeen::readAnalysisReply(vardeen::Outcome<Json>::success(reply), "wound", 1u << 20);
        // No row has a "data" member, so reading fails for all of them although the Outcome passed
        // in is a success.
        QVERIFY(!read.ok());
        if (!shown.isEmpty()) {
            QCOMPARE(QString::fromStdString(read.error), "the service says: " + shown);
        } else {
            QVERIFY2(!QString::fromStdString(read.error).contains("says"), read.error.c_str());
        }
    }

    void replyImageIsBounded_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("accepted");
        // Sent: 100 x 50 pixels, so 20,000 pixels at most come back.
        QTest::newRow("same size") << 100 << 50 << true;
        QTest::newRow("four times") << 200 << 100 << true;
        // 201 x 100 is 20,100 pixels and is refused, while the 20,000 of the row above are
        // accepted: the bound itself is still allowed.
        QTest::newRow("just over four times") << 201 << 100 << false;
        QTest::newRow("far larger") << 2000 << 1000 << false;
    }
    void replyImageIsBounded() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(bool, accepted);
        const Json reply{{"data", goodData(pngBase64(cols, rows))}};
        const auto read = vardeen::readAnalysisReply(vardeen::Outcome<Json>::success(reply),
                                                     "wound", vardeen::replyPixelBound(100, 50));
        QCOMPARE(read.ok(), accepted);
        if (accepted) {
            QCOMPARE(read.value->image.size(), cv::Size(cols, rows));
        } else {
            // The wording shows that the size was the cause, not a failure to decode.
            QVERIFY2(QString::fromStdString(read.error).contains("larger than expected"),
                     read.error.c_str());
        }
    }

    void figuresBeyondSenseAreRefused_data() {
        QTest::addColumn<Json>("data");
        QTest::addColumn<QString>("reason"); // empty: the reply is read
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // NaN compares false with both ends of a range, so a plain range check would let it
        // through. It has a message of its own.
        QTest::newRow("area NaN") << withWound("surface_area", nan)
                                  << "wound entry 1's \"surface_area\" is not a finite number";
        QTest::newRow("area negative")
            << withWound("surface_area", -5.1) << "\"surface_area\" is -5.1 sq cm, below 0 sq cm";
        QTest::newRow("area 1e300") << withWound("surface_area", 1e300)
                                    << "\"surface_area\" is 1e+300 sq cm, beyond 10000 sq cm";
        QTest::newRow("area just past 10000 sq cm")
            << withWound("surface_area", 10000.01) << "beyond 10000 sq cm";
        QTest::newRow("width longer than a patient") << withWound("width", 301) << "beyond 300 cm";
        QTest::newRow("length negative") << withWound("length", -2) << "\"length\" is -2 cm";
        QTest::newRow("tissue share of 150 %")
            << withWound("subcutaneous tissue", 150) << "beyond 100 %";
        // The orientation stands beside the wound list, not in an entry, so withWound() cannot set
        // it.
        Json turned = goodData(pngBase64(4, 4));
        turned["orientation"] = 1e300;
        QTest::newRow("orientation 1e300") << turned << "\"orientation\" is 1e+300 degrees";
        Json many = goodData(pngBase64(4, 4));
        many["wound"][0]["surface_area"] = 6000;
        // Each area of 6000 is within the bound for one wound; only the total of 12000 breaks it.
        // The copy gets its own number, so the entries are told apart.
        many["wound"].push_back(many["wound"][0]);
        many["wound"][1]["number"] = 2;
        QTest::newRow("areas adding up past 10000 sq cm")
            << many << "the wounds' total area is 12000 sq cm, beyond 10000 sq cm";

        QTest::newRow("good reply") << goodData(pngBase64(4, 4)) << QString();
        // The upper bound is inclusive: 10000 is read, while 10000.01 above is refused.
        QTest::newRow("area of 10000 sq cm") << withWound("surface_area", 10000) << QString();
        QTest::newRow("area 0") << withWound("surface_area", 0) << QString();
        QTest::newRow("area as a text, shown as written")
            << withWound("surface_area", "n/a") << QString();
        Json back = goodData(pngBase64(4, 4));
        back["orientation"] = -360;
        QTest::newRow("orientation of a turn back") << back << QString();
    }
    void figuresBeyondSenseAreRefused() {
        QFETCH(Json, data);
        QFETCH(QString, reason);
        const auto read =
            vardeen::readAnalysisReply(vardeen::Outcome<Json>::success(Json{{"data", data}}),
                                       "wound", vardeen::replyPixelBound(4, 4));
        if (reason.isEmpty()) {
            QVERIFY2(read.ok(), read.error.c_str());
            // The entries come through unaltered, which also covers the area given as text.
            QVERIFY(read.value->wounds == data["wound"]);
        } else {
            QVERIFY(!read.ok());
            QVERIFY2(QString::fromStdString(read.error).startsWith("in the service's reply ") &&
                         QString::fromStdString(read.error).contains(reason),
                     read.error.c_str());
        }
    }

    void mimeBase64ImageIsRead() {
        std::string text = pngBase64(40, 30);
        // MIME breaks base64 after 76 characters. Each insertion adds two characters, so the next
        // break is 78 further on: 76, 154, 232 and so on.
        for (std::size_t at = 76; at < text.size(); at += 78) {
            text.insert(at, "\r\n");
        }
        const Json reply{{"data", goodData(text + "\n")}};
        const auto read = vardeen::readAnalysisReply(vardeen::Outcome<Json>::success(reply),
                                                     "wound", vardeen::replyPixelBound(40, 30));
        QVERIFY2(read.ok(), read.error.c_str());
        QCOMPARE(read.value->image.size(), cv::Size(40, 30));
    }
};

// Nothing here needs a window, so the test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestAnalysisReply)
#include "test_analysis_reply.moc"
