#include "service/ImageCodec.h"

#include <QByteArray>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <string>
#include <vector>

using vardeen::decodeReplyImage;
using vardeen::jpegBase64;
using vardeen::resizedPngBase64;

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(std::string)

namespace {

std::string base64File(const cv::Mat& image, const std::string& extension) {
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
        .toBase64()
        .toStdString();
}

cv::Mat fromBase64(const std::string& text) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
}

// Any reply image passes this bound.
constexpr std::uint64_t kAnyPixels = std::uint64_t(1) << 40;

std::string fileOf(const cv::Mat& image, const std::string& extension,
                   const std::vector<int>& parameters = {}) {
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes, parameters);
    return std::string(bytes.begin(), bytes.end());
}

std::string toBase64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// An image whose base64 text is several lines long, blue-green-red.
cv::Mat bright() {
    cv::Mat image(16, 16, CV_8UC3);
    for (int i = 0; i < int(image.total() * 3); ++i) {
        image.data[i] = uchar(i * 37 % 251);
    }
    return image;
}

std::string urlSafe(std::string text) {
    for (char& ch : text) {
        ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    }
    if (text.find_first_of("-_") == std::string::npos) {
        text.insert(0, "-_-_");
    }
    return text;
}

// Base64 text broken into lines of 76 characters, as MIME writes it.
std::string lines(const std::string& text, const std::string& lineEnd) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 76) {
        out += text.substr(at, 76) + lineEnd;
    }
    return out;
}

// A small PNG or progressive JPEG whose header is rewritten to claim `cols` x `rows`.
std::string claimingSize(const std::string& extension, int cols, int rows) {
    const cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(128));
    std::string file = fileOf(grey, extension, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const auto put = [&file](std::size_t at, int value) {
        file[at] = char(value >> 8 & 0xff);
        file[at + 1] = char(value & 0xff);
    };
    if (extension == ".png") {
        put(18, cols); // IHDR width and height are four bytes, big-endian
        put(22, rows);
    } else {
        const std::size_t frame = file.find("\xff\xc2");
        put(frame + 5, rows);
        put(frame + 7, cols);
    }
    return toBase64(file);
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

class TestImageCodec : public QObject {
    Q_OBJECT
private slots:
    // Replies come back in red-green-blue(-alpha) order whatever the file holds.
    void decodesReplyImages_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<cv::Mat>("expected");

        const cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
        QTest::newRow("colour PNG")
            << base64File(bgr, ".png") << cv::Mat(2, 3, CV_8UC3, cv::Scalar(30, 20, 10));
        const cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 128));
        QTest::newRow("PNG with alpha")
            << base64File(bgra, ".png") << cv::Mat(2, 2, CV_8UC4, cv::Scalar(3, 2, 1, 128));
        const cv::Mat grey(3, 2, CV_8UC1, cv::Scalar(77));
        QTest::newRow("grey PNG") << base64File(grey, ".png")
                                  << cv::Mat(3, 2, CV_8UC3, cv::Scalar(77, 77, 77));
        const cv::Mat deep(2, 2, CV_16UC3, cv::Scalar(0, 257 * 100, 65535));
        QTest::newRow("16-bit PNG")
            << base64File(deep, ".png") << cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 100, 0));
        const cv::Mat flat(8, 8, CV_8UC3, cv::Scalar(0, 0, 255));
        // JPEG is lossy: an empty expectation asks for a red-first check instead.
        QTest::newRow("JPEG") << base64File(flat, ".jpg") << cv::Mat();
    }
    void decodesReplyImages() {
        QFETCH(std::string, text);
        QFETCH(cv::Mat, expected);
        const auto decoded = decodeReplyImage(text, kAnyPixels);
        QVERIFY2(decoded.ok(), decoded.error.c_str());
        if (expected.empty()) {
            // JPEG is lossy: a red square must still come back red first.
            QCOMPARE(decoded.value->type(), CV_8UC3);
            const cv::Vec3b pixel = decoded.value->at<cv::Vec3b>(4, 4);
            QVERIFY(pixel[0] > 240 && pixel[1] < 15 && pixel[2] < 15);
            return;
        }
        QVERIFY(same(*decoded.value, expected));
    }

    void refusesWhatIsNoImage_data() {
        QTest::addColumn<std::string>("text");
        QTest::newRow("empty") << std::string();
        QTest::newRow("not base64") << std::string("iVBOR!!w0KGgo=");
        const std::string png = base64File(cv::Mat(2, 2, CV_8UC3, cv::Scalar(4)), ".png");
        QTest::newRow("URL-safe alphabet") << urlSafe(base64File(bright(), ".png"));
        QTest::newRow("dash inside") << std::string(png).insert(8, "-");
        QTest::newRow("no-break space inside") << std::string(png).insert(8, "\xc2\xa0");
        QTest::newRow("zero byte inside") << std::string(png).insert(8, 1, '\0');
        QTest::newRow("only whitespace") << std::string(" \r\n\t");
        QTest::newRow("text, not an image")
            << QByteArray("hello, this is no picture").toBase64().toStdString();
        QTest::newRow("truncated PNG")
            << base64File(cv::Mat(64, 64, CV_8UC3, cv::Scalar(1)), ".png").substr(0, 40);
        QTest::newRow("other image format")
            << base64File(cv::Mat(4, 4, CV_8UC3, cv::Scalar(5)), ".bmp");
        // The decoder would hand this back whole, its lower part grey.
        cv::Mat detail(240, 320, CV_8UC3);
        cv::randu(detail, 0, 256);
        const std::string jpeg = fileOf(detail, ".jpg");
        QTest::newRow("JPEG cut short") << toBase64(jpeg.substr(0, jpeg.size() / 2));
    }
    void refusesWhatIsNoImage() {
        QFETCH(std::string, text);
        const auto decoded = decodeReplyImage(text, kAnyPixels);
        QVERIFY(!decoded.ok());
        QVERIFY(!decoded.error.empty());
    }

    // Common encoders break base64 text into lines or end it with a line break.
    void acceptsWhitespaceInBase64_data() {
        QTest::addColumn<std::string>("text");
        const std::string plain = base64File(bright(), ".png");
        QVERIFY(plain.size() > 160);
        QTest::newRow("lines of 76, LF") << lines(plain, "\n");
        QTest::newRow("lines of 76, CRLF") << lines(plain, "\r\n");
        QTest::newRow("one trailing newline") << plain + "\n";
        QTest::newRow("blanks and tabs") << std::string(plain).insert(4, " \t ").insert(0, "  ");
        QTest::newRow("form feed, vertical tab") << std::string(plain).insert(12, "\f\v");
    }
    void acceptsWhitespaceInBase64() {
        QFETCH(std::string, text);
        const auto decoded = decodeReplyImage(text, kAnyPixels);
        QVERIFY2(decoded.ok(), decoded.error.c_str());
        cv::Mat expected;
        cv::cvtColor(bright(), expected, cv::COLOR_BGR2RGB);
        QVERIFY(same(*decoded.value, expected));
    }

    // The header's size decides before any decoding; a few hundred bytes can claim
    // gigapixels.
    void boundsReplyImagesByTheirHeader_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<quint64>("maxPixels");
        QTest::addColumn<bool>("accepted");
        const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));
        for (const char* kind : {".png", ".jpg"}) {
            const std::string file = base64File(image, kind);
            QTest::addRow("%s at the bound", kind) << file << quint64(1200) << true;
            QTest::addRow("%s one pixel over", kind) << file << quint64(1199) << false;
        }
        const quint64 automatic = vardeen::replyPixelBound(1002, 668);
        QTest::newRow("PNG claiming 32768 x 32768")
            << claimingSize(".png", 32768, 32768) << automatic << false;
        QTest::newRow("progressive JPEG claiming 32768 x 32768")
            << claimingSize(".jpg", 32768, 32768) << automatic << false;
        QTest::newRow("PNG four times the image sent")
            << base64File(cv::Mat(1336, 2004, CV_8UC1, cv::Scalar(9)), ".png") << automatic << true;
        std::string noFrame = fileOf(image, ".jpg");
        noFrame[noFrame.find("\xff\xc0") + 1] = '\xe5'; // the frame header becomes an APP5
        QTest::newRow("JPEG without a frame header") << toBase64(noFrame) << automatic << false;
    }
    void boundsReplyImagesByTheirHeader() {
        QFETCH(std::string, text);
        QFETCH(quint64, maxPixels);
        QFETCH(bool, accepted);
        const auto decoded = decodeReplyImage(text, maxPixels);
        QCOMPARE(decoded.ok(), accepted);
        if (!accepted) {
            QVERIFY(!decoded.error.empty());
        }
    }

    void encodesRequestImages() {
        cv::Mat bgr(30, 40, CV_8UC3);
        cv::randu(bgr, 0, 256);
        const auto png = resizedPngBase64(bgr, 20, 15);
        QVERIFY2(png.ok(), png.error.c_str());
        cv::Mat resized;
        cv::resize(bgr, resized, cv::Size(20, 15), 0, 0, cv::INTER_LINEAR);
        QVERIFY(same(fromBase64(*png.value), resized));
        QCOMPARE(png.value->size() % 4, std::size_t{0});
        QVERIFY(png.value->find('\n') == std::string::npos);

        const auto jpeg = jpegBase64(bgr);
        QVERIFY2(jpeg.ok(), jpeg.error.c_str());
        std::vector<uchar> expected;
        cv::imencode(".jpg", bgr, expected, {cv::IMWRITE_JPEG_QUALITY, 95});
        QCOMPARE(*jpeg.value, QByteArray(reinterpret_cast<const char*>(expected.data()),
                                         static_cast<int>(expected.size()))
                                  .toBase64()
                                  .toStdString());
    }

    void encodingFailuresAreReported_data() {
        QTest::addColumn<cv::Mat>("image");
        QTest::addColumn<int>("width");
        QTest::newRow("empty image") << cv::Mat() << 10;
        QTest::newRow("zero width") << cv::Mat(4, 4, CV_8UC3) << 0;
        QTest::newRow("two channels") << cv::Mat(4, 4, CV_8UC2) << 4;
    }
    void encodingFailuresAreReported() {
        QFETCH(cv::Mat, image);
        QFETCH(int, width);
        const auto png = resizedPngBase64(image, width, 4);
        QVERIFY(!png.ok());
        QVERIFY(!png.error.empty());
    }
};

QTEST_GUILESS_MAIN(TestImageCodec)
#include "test_image_codec.moc"
