/*
 * Checks the code that turns a trend service reply into a plot image and a line of text, and the
 * code that names plots and writes them as JPEG files. Small BGR images are encoded to base64 and
 * wrapped in a reply, so readTrendReply gets the same shape of data as from the service. The
 * returned outcome is then tested for its value or its error text. The file-writing tests work in
 * temporary folders and also look at what a failed write leaves behind. No state is shared between
 * tests, so they can run in any order.
 */
#include "support/FileSizeLimit.h"
#include "trend/TrendPlotFile.h"
#include "trend/TrendResult.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <limits>
#include <set>

using vardeen::Json;

// Needed by changeBeyondSenseIsRefused, whose table has a Json column: Qt Test keeps table cells
// as QVariant, which takes only registered types.
Q_DECLARE_METATYPE(Json)

namespace {

// A 4 x 3 blue-green-red image: red on the left half, blue on the right.
cv::Mat redBlueBgr() {
    // Mat takes rows before columns, while Rect takes x, y, width, height. The image is filled
    // with blue first, then columns 0 and 1 of its three rows are overwritten with red.
    cv::Mat image(3, 4, CV_8UC3, cv::Scalar(255, 0, 0));
    image(cv::Rect(0, 0, 2, 3)).setTo(cv::Scalar(0, 0, 255));
    return image;
}

// The extension selects the codec. With ".png" the encoding is lossless, so tests can compare
// decoded pixels exactly. imencode takes its input as blue-green-red.
std::string base64Of(const cv::Mat& bgr, const std::string& ext) {
    std::vector<uchar> bytes;
    cv::imencode(ext, bgr, bytes);
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
    return raw.toBase64().toStdString();
}

Json replyWith(const Json& data) {
    return Json{{"status", "ok"}, {"data", data}};
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test itself: it fills
// the table, and the slot of the same name without the ending runs once per row.
class TestTrendResult : public QObject {
    Q_OBJECT
private slots:
    void completeReplyGivesPlotAndLines() {
        const Json reply = replyWith(
            Json{{"change", Json::parse("-12.50")}, {"plot", base64Of(redBlueBgr(), ".png")}});
        const auto outcome = vardeen::readTrendReply(reply);
        // QVERIFY2 leaves the test on failure, so outcome.value is not dereferenced below when
        // there is no value.
        QVERIFY2(outcome.ok(), outcome.error.c_str());
        const cv::Mat& plot = outcome.value->plot;
        QCOMPARE(plot.cols, 4);
        QCOMPARE(plot.rows, 3);
        QCOMPARE(plot.channels(), 3);
        // Reply images are held red-green-blue.
        QCOMPARE(plot.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
        QCOMPARE(plot.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 255));
        QCOMPARE(outcome.value->lines,
                 (vardeen::Lines{"Area change from the first to the last visit: \u221212.5 %, "
                                 "smaller"}));
    }

    // The service's change (last area against the first) in the trend's one convention:
    // signed, to one decimal, with its word; never a bare "-66.07" that reads as a
    // reduction.
    void changeIsSignedWithItsWord_data() {
        // The change is kept as JSON text and parsed in the test, so a row can hold a number or a
        // string alike. Sign and word follow the rounded value: -66.07 becomes 66.1 with a minus
        // sign and "smaller", while -0.04 rounds to 0.0 and so gets no sign and "unchanged".
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<QString>("shown");
        QTest::newRow("smaller") << QByteArray("-66.07") << "\u221266.1 %, smaller";
        QTest::newRow("larger") << QByteArray("78.2") << "+78.2 %, larger";
        QTest::newRow("integer") << QByteArray("-7") << "\u22127.0 %, smaller";
        QTest::newRow("rounds to nothing") << QByteArray("-0.04") << "0.0 %, unchanged";
        QTest::newRow("tiny growth") << QByteArray("0.00001") << "0.0 %, unchanged";
        // The quotes belong to the JSON text, which makes this a string. Strings pass through
        // without sign, percent or word.
        QTest::newRow("text as the service wrote it") << QByteArray(R"("n/a")") << "n/a";
    }
    void changeIsSignedWithItsWord() {
        QFETCH(QByteArray, change);
        QFETCH(QString, shown);
        const auto outcome = vardeen::trendChangeLines(Json::parse(change.constData()));
        QVERIFY2(outcome.ok(), outcome.error.c_str());
        QCOMPARE(*outcome.value, vardeen::Lines{"Area change from the first to the last visit: " +
                                                shown.toStdString()});
    }

    void changeOfAnotherKindFails_data() {
        // Valid JSON that is neither number nor string. The list and the object each hold a usable
        // number inside, which must not be dug out.
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("list") << QByteArray("[12]");
        QTest::newRow("object") << QByteArray(R"({"value": 12})");
        QTest::newRow("boolean") << QByteArray("false");
    }
    void changeOfAnotherKindFails() {
        QFETCH(QByteArray, change);
        QVERIFY(!vardeen::trendChangeLines(Json::parse(change.constData())).ok());
    }

    void incompleteRepliesFail_data() {
        QTest::addColumn<QByteArray>("reply");
        const std::string plot = base64Of(redBlueBgr(), ".png");
        // Rows are stored as dumped text and parsed again in the test, so the reader sees a reply
        // that has been through JSON text.
        const auto row = [](const char* name, const Json& value) {
            QTest::newRow(name) << QByteArray::fromStdString(value.dump());
        };
        row("not an object", Json::array({1}));
        row("no data", Json{{"error", "busy"}});
        row("data is a list", Json{{"data", Json::array()}});
        row("no plot", replyWith(Json{{"change", 3}}));
        row("plot is a number", replyWith(Json{{"plot", 7}, {"change", 3}}));
        row("plot is not base64 of an image", replyWith(Json{{"plot", "aGVsbG8="}, {"change", 3}}));
        row("plot is empty", replyWith(Json{{"plot", ""}, {"change", 3}}));
        // From here on the plot is a good one, so that only the change can be the cause of the
        // refusal.
        row("no change", replyWith(Json{{"plot", plot}}));
        row("change is null", replyWith(Json{{"plot", plot}, {"change", nullptr}}));
        row("change is a list", replyWith(Json{{"plot", plot}, {"change", Json::array({3})}}));
        // 4097 x 4096 pixels of one grey compress to a few kilobytes.
        row("plot larger than any plot needs",
            replyWith(Json{{"plot", base64Of(cv::Mat(4096, 4097, CV_8UC1, cv::Scalar(7)), ".png")},
                           {"change", 3}}));
    }
    void incompleteRepliesFail() {
        QFETCH(QByteArray, reply);
        const auto outcome = vardeen::readTrendReply(Json::parse(reply.toStdString()));
        QVERIFY(!outcome.ok());
        QVERIFY(!outcome.error.empty());
    }

    // A change no two sound areas give: the reply is refused, not shown as the course.
    void changeBeyondSenseIsRefused_data() {
        // The column holds Json values, not text, because JSON text has no form for NaN or
        // infinity; the value is handed to the reader without being dumped and parsed.
        QTest::addColumn<Json>("change");
        QTest::addColumn<QString>("reason"); // empty: the reply is read
        QTest::newRow("NaN") << Json(std::numeric_limits<double>::quiet_NaN())
                             << "percentage change is not a finite number";
        QTest::newRow("infinite") << Json(std::numeric_limits<double>::infinity())
                                  << "percentage change is not a finite number";
        QTest::newRow("1e300") << Json(1e300) << "is 1e+300 %, beyond 100000000 %";
        // An area can lose at most all of itself, so -100 is the lower bound. The bounds
        // themselves are accepted: the rows for -100 and 1e8 expect a reply that is read.
        QTest::newRow("more than all of the area gone") << Json(-150.0) << "-150 %, below -100 %";
        QTest::newRow("all of the area gone") << Json(-100) << QString();
        QTest::newRow("a million-fold growth") << Json(1e8) << QString();
        // The range check concerns numbers only; a string has no size to compare and is passed on.
        QTest::newRow("as a text, shown as written") << Json("n/a") << QString();
    }
    void changeBeyondSenseIsRefused() {
        QFETCH(Json, change);
        QFETCH(QString, reason);
        const auto outcome = vardeen::readTrendReply(
            replyWith(Json{{"plot", base64Of(redBlueBgr(), ".png")}, {"change", change}}));
        if (reason.isEmpty()) {
            QVERIFY2(outcome.ok(), outcome.error.c_str());
            QCOMPARE(outcome.value->lines.size(), std::size_t(1));
        } else {
            QVERIFY(!outcome.ok());
            // The start and the reason are checked apart, so the wording between them may change
            // without breaking the test.
            QVERIFY2(QString::fromStdString(outcome.error).startsWith("The trend reply's ") &&
                         QString::fromStdString(outcome.error).contains(reason),
                     outcome.error.c_str());
        }
    }

    // The service's own text is made fit for one line: the line break becomes a space and U+202E,
    // which would turn the direction of the text after it, is dropped.
    void serviceReasonIsGiven() {
        const auto outcome =
            vardeen::readTrendReply(Json{{"error", "choose results of\none patient\u202e"}});
        QVERIFY(!outcome.ok());
        QCOMPARE(QString::fromStdString(outcome.error),
                 QString("The service says: choose results of one patient"));
    }

    // The accepted side of the size limit: 4096 x 4096 is read, while the row in
    // incompleteRepliesFail with one more column is refused. The image is grey, so single-channel
    // plots are covered too.
    void largestPlotIsShown() {
        const Json reply =
            replyWith(Json{{"plot", base64Of(cv::Mat(4096, 4096, CV_8UC1, cv::Scalar(7)), ".png")},
                           {"change", 3}});
        const auto outcome = vardeen::readTrendReply(reply);
        QVERIFY2(outcome.ok(), outcome.error.c_str());
        QCOMPARE(outcome.value->plot.size(), cv::Size(4096, 4096));
    }

    void plotNamesAreSevenRandomCharacters() {
        const QRegularExpression form("^[a-z0-9]{7}_trend\\.jpg$");
        std::set<std::string> names;
        std::set<char> characters;
        // With 36^7, about 78 billion, possible names, a repeat among 200 is very unlikely, so a
        // repeat points to a poor random source.
        for (int i = 0; i < 200; ++i) {
            const std::string name = vardeen::randomPlotName();
            QVERIFY2(form.match(QString::fromStdString(name)).hasMatch(), name.c_str());
            names.insert(name);
            // Only the seven random characters are collected; the fixed ending would add "_" and
            // "." and spoil the count of 36.
            characters.insert(name.begin(), name.begin() + 7);
        }
        QCOMPARE(names.size(), std::size_t{200});
        // 1400 uniform draws from 36 characters reach every one of them.
        QCOMPARE(characters.size(), std::size_t{36});
    }

    void plotIsWrittenInTrueColours_data() {
        QTest::addColumn<int>("channels");
        QTest::newRow("red-green-blue") << 3;
        QTest::newRow("with alpha") << 4;
    }
    void plotIsWrittenInTrueColours() {
        // The fourth value is the alpha and is ignored for three channels. At 10 it is nearly
        // transparent, so blending it into the colours would fail the brightness checks below.
        QFETCH(int, channels);
        // 32 x 32 halves, so JPEG blocks keep each colour clean.
        cv::Mat rgb(32, 64, CV_8UC(channels), cv::Scalar(255, 0, 0, 10));
        rgb(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar(0, 0, 255, 10));

        QTemporaryDir dir;
        const QString path = dir.filePath("abc1234_trend.jpg");
        {
            // An existing file of that name must be replaced, and the listing at the end shows
            // that no second file stays beside it.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older file of the same name");
        }
        const auto written = vardeen::writePlotJpeg(path, rgb);
        QVERIFY2(written.ok(), written.error.c_str());

        // IMREAD_UNCHANGED keeps the channel count stored in the file; the default mode would give
        // three channels whatever was written.
        const cv::Mat read = cv::imread(path.toStdString(), cv::IMREAD_UNCHANGED);
        QCOMPARE(read.channels(), 3);
        QCOMPARE(read.cols, 64);
        // Both samples lie well away from the colour edge at column 32. JPEG is lossy, hence
        // limits of 230 and 25 instead of exact values.
        const cv::Vec3b left = read.at<cv::Vec3b>(16, 8);
        const cv::Vec3b right = read.at<cv::Vec3b>(16, 56);
        // Files hold blue-green-red: red on the left, blue on the right.
        QVERIFY(left[2] > 230 && left[0] < 25);
        QVERIFY(right[0] > 230 && right[2] < 25);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"abc1234_trend.jpg"});
    }

    void failedWriteLeavesNoFile() {
        QTemporaryDir dir;
        // The folder "missing" is not created, so the file cannot be opened for writing.
        const QString path = dir.filePath("missing/abc1234_trend.jpg");
        const auto written = vardeen::writePlotJpeg(path, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1)));
        QVERIFY(!written.ok());
        QVERIFY(!written.error.empty());
        QVERIFY(!QFile::exists(path));

        // Here the folder exists, so the failure comes from the empty image alone.
        QVERIFY(!vardeen::writePlotJpeg(dir.filePath("x_trend.jpg"), cv::Mat()).ok());
        QVERIFY(!QFile::exists(dir.filePath("x_trend.jpg")));
    }

    // A plot file small enough for one write buffer fails only when it is flushed.
    void fullDiskLeavesNoFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("abc1234_trend.jpg");
        const cv::Mat plot(32, 32, CV_8UC3, cv::Scalar(9, 90, 200));
        QVERIFY(vardeen::writePlotJpeg(path, plot).ok());
        // A first write without a limit gives the full size, from which the limit below is taken.
        // Half of it is sure to cut the second write short.
        const qint64 wholeSize = QFileInfo(path).size();
        QVERIFY(wholeSize > 64 && wholeSize < 16 * 1024);
        // Removed so that the listing at the end shows only what the failed write left.
        QVERIFY(QFile::remove(path));

        // The lambda ends the life of the limit before the checks run, so it covers the write
        // alone.
        const auto written = [&] {
            const FileSizeLimit limit(wholeSize / 2);
            return vardeen::writePlotJpeg(path, plot);
        }();
        QVERIFY(!written.ok());
        QVERIFY(!written.error.empty());
        // Hidden files are listed too, so a leftover temporary file with a dot name would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

// The tests use no windows, so an application object without GUI is enough.
QTEST_GUILESS_MAIN(TestTrendResult)
#include "test_trend_result.moc"
