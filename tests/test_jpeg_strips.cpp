/*
 * Checks that encodeTrueColourJpeg() writes the very bytes OpenCV gives for the whole image, also
 * when the file is joined from pieces, and that it refuses unfit input. Each row makes an image,
 * encodes it, reads the restart interval back from the file and encodes the image once more in one
 * go with that interval as the reference.
 */
#include "service/JpegStrips.h"

#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

using vardeen::encodeTrueColourJpeg;
using vardeen::jpegSegment;

namespace {

// A photograph-like image: smooth shading with grain, so the encoder has real work and a
// misplaced strip or marker shows in the bytes.
cv::Mat photo(int rows, int cols, int channels) {
    cv::Mat coarse(8, 8, CV_8UC(channels));
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat image;
    cv::resize(coarse, image, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(image.size(), image.type());
    // The target is unsigned, so negative grain is cut to 0 and the noise only brightens. The
    // 8-bit sum below stops at 255 instead of wrapping.
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(10));
    image += grain;
    return image;
}

// imencode() expects BGR, while the tested function takes RGB or RGBA. A grey image is returned as
// it is, sharing its pixels.
cv::Mat inEncoderOrder(const cv::Mat& image) {
    cv::Mat bgr;
    switch (image.channels()) {
    case 3:
        cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
        return bgr;
    case 4:
        cv::cvtColor(image, bgr, cv::COLOR_RGBA2BGR);
        return bgr;
    default:
        return image;
    }
}

// The quality must equal the 95 passed to the tested function, or the bytes differ. An interval of
// 0 writes no restart markers.
std::vector<uchar> encodeWhole(const cv::Mat& bgr, int restartInterval) {
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", bgr, jpeg,
                 {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_RST_INTERVAL, restartInterval});
    return jpeg;
}

} // namespace

class TestJpegStrips : public QObject {
    Q_OBJECT

private slots:
    void sameBytesAsTheWholeImage_data();
    void sameBytesAsTheWholeImage();
    void refusals();
};

void TestJpegStrips::sameBytesAsTheWholeImage_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("joined");
    QTest::newRow("small, one piece") << 50 << 40 << 3 << false;
    QTest::newRow("sides off the 16-pixel grid") << 1000 << 1502 << 3 << true;
    // 129 is 8 x 16 + 1, which leaves a single row beyond the 16-pixel grid.
    QTest::newRow("last strip of one row") << 129 << 200 << 3 << true;
    QTest::newRow("alpha dropped") << 300 << 333 << 4 << true;
    QTest::newRow("grey") << 700 << 501 << 1 << true;
    // Restart markers are numbered 0 to 7 and then begin again, so the image must be tall enough
    // for more than eight of them.
    QTest::newRow("restart numbers wrap after eight") << 2565 << 64 << 3 << true;
    QTest::newRow("grey too wide for the usual strip") << 240 << 32768 << 1 << true;
}

// A joined file is byte for byte what the encoder writes for the whole image with the
// same restart interval, and shows the same pixels as a file without restart markers.
void TestJpegStrips::sameBytesAsTheWholeImage() {
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(int, channels);
    QFETCH(bool, joined);
    const cv::Mat image = photo(rows, cols, channels);
    const auto jpeg = encodeTrueColourJpeg(image, 95);
    QVERIFY2(jpeg.ok(), jpeg.error.c_str());
    const std::vector<uchar>& bytes = *jpeg.value;

    const auto dri = jpegSegment(bytes, 0xdd);
    QCOMPARE(dri.has_value(), joined);
    // The marker and the segment length take two bytes each, so the interval is at offsets 4 and
    // 5, high byte first: 0x01 and 0x90 give 256 + 144 = 400.
    const int interval = dri ? bytes[*dri + 4] << 8 | bytes[*dri + 5] : 0;
    const cv::Mat bgr = inEncoderOrder(image);
    QVERIFY(bytes == encodeWhole(bgr, interval));

    const cv::Mat shown = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    const cv::Mat plain = cv::imdecode(encodeWhole(bgr, 0), cv::IMREAD_UNCHANGED);
    QCOMPARE(shown.size(), cv::Size(cols, rows));
    QCOMPARE(shown.channels(), channels == 1 ? 1 : 3);
    // Size and channels are checked first because norm() needs matching images. A largest
    // difference of 0 means that every pixel is equal.
    QCOMPARE(cv::norm(shown, plain, cv::NORM_INF), 0.0);
}

void TestJpegStrips::refusals() {
    QVERIFY(!encodeTrueColourJpeg(cv::Mat(), 95).ok());
    QVERIFY(!encodeTrueColourJpeg(cv::Mat(20, 20, CV_16UC3, cv::Scalar::all(1)), 95).ok());
    QVERIFY(!encodeTrueColourJpeg(cv::Mat(20, 20, CV_8UC2, cv::Scalar::all(1)), 95).ok());
    // One row more than 65500, the longest side libjpeg accepts.
    const auto tall = encodeTrueColourJpeg(cv::Mat(65501, 1, CV_8UC1, cv::Scalar(7)), 95);
    QVERIFY(!tall.ok());
    QCOMPARE(QString::fromStdString(tall.error), QString("the image is too large for a JPEG file"));
}

QTEST_APPLESS_MAIN(TestJpegStrips)
#include "test_jpeg_strips.moc"
