#include "service/ImageCodec.h"

#include <QByteArray>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
        const auto decoded = decodeReplyImage(text);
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
        QTest::newRow("line breaks") << base64File(cv::Mat(2, 2, CV_8UC3), ".png").insert(8, "\n");
        QTest::newRow("text, not an image")
            << QByteArray("hello, this is no picture").toBase64().toStdString();
        QTest::newRow("truncated PNG")
            << base64File(cv::Mat(64, 64, CV_8UC3, cv::Scalar(1)), ".png").substr(0, 40);
        QTest::newRow("other image format")
            << base64File(cv::Mat(4, 4, CV_8UC3, cv::Scalar(5)), ".bmp");
    }
    void refusesWhatIsNoImage() {
        QFETCH(std::string, text);
        const auto decoded = decodeReplyImage(text);
        QVERIFY(!decoded.ok());
        QVERIFY(!decoded.error.empty());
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
