// The one reader of image sizes that the client and the service check before decoding.
#include "service/ImageHeader.h"
#include "support/ImageFixtures.h"

#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <string_view>

using fixtures::Bytes;

Q_DECLARE_METATYPE(Bytes)

namespace {

std::string_view viewOf(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A JPEG's head by hand: start of image, an Exif segment of exifBytes, a frame header of
// cols x rows and the start of a scan, which is as far as the header goes.
Bytes jpegHead(int cols, int rows, int exifBytes = 16) {
    Bytes bytes = {0xff, 0xd8, 0xff, 0xe1};
    bytes.push_back(static_cast<unsigned char>((exifBytes + 2) >> 8));
    bytes.push_back(static_cast<unsigned char>((exifBytes + 2) & 0xff));
    bytes.insert(bytes.end(), static_cast<std::size_t>(exifBytes), 0x45);
    bytes.insert(bytes.end(), {0xff, 0xc0, 0x00, 0x11, 0x08});
    bytes.push_back(static_cast<unsigned char>(rows >> 8));
    bytes.push_back(static_cast<unsigned char>(rows & 0xff));
    bytes.push_back(static_cast<unsigned char>(cols >> 8));
    bytes.push_back(static_cast<unsigned char>(cols & 0xff));
    bytes.insert(bytes.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    bytes.insert(bytes.end(), {0xff, 0xda, 0x00, 0x0c, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0x3f, 0});
    return bytes;
}

Bytes inserted(Bytes bytes, std::size_t at, const Bytes& more) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
    return bytes;
}

Bytes withByte(Bytes bytes, std::size_t at, unsigned char value) {
    bytes[at] = value;
    return bytes;
}

} // namespace

class TestImageHeader : public QObject {
    Q_OBJECT

private slots:
    void readsTheSizeTheDecoderReads_data();
    void readsTheSizeTheDecoderReads();
    void refusesWhatTheDecoderRefuses_data();
    void refusesWhatTheDecoderRefuses();
};

void TestImageHeader::readsTheSizeTheDecoderReads_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    // Small enough to be decoded here, so the decoder's own size is compared as well.
    QTest::addColumn<bool>("decode");

    const cv::Mat photo = fixtures::woundPhoto(301, 203);
    QTest::newRow("PNG") << fixtures::encoded(photo, ".png") << 301 << 203 << true;
    QTest::newRow("grey PNG") << fixtures::encoded(cv::Mat(40, 30, CV_8UC1, cv::Scalar(9)), ".png")
                              << 30 << 40 << true;
    QTest::newRow("baseline JPEG") << fixtures::encoded(photo, ".jpg") << 301 << 203 << true;
    QTest::newRow("progressive JPEG")
        << fixtures::encoded(photo, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}) << 301 << 203
        << true;
    QTest::newRow("JPEG frame after a long Exif segment")
        << jpegHead(4000, 3000, 60000) << 4000 << 3000 << false;
    QTest::newRow("JPEG with fill bytes before its markers")
        << inserted(jpegHead(640, 480), 2, {0xff, 0xff, 0xff}) << 640 << 480 << false;
    QTest::newRow("JPEG with stray bytes before a marker")
        << inserted(jpegHead(640, 480), 22, {0x12, 0x34}) << 640 << 480 << false;
    QTest::newRow("JPEG whose scan holds less than its frame")
        << fixtures::jpegClaiming(2000, 1500) << 2000 << 1500 << true;
    QTest::newRow("JPEG hiding 3000 x 2000 behind a comment with a 1002 x 1002 frame")
        << fixtures::disguisedJpeg(3000, 2000) << 3000 << 2000 << true;
    QTest::newRow("JPEG hiding 11000 x 11000 behind a comment with a 1002 x 1002 frame")
        << fixtures::disguisedJpeg(11000, 11000) << 11000 << 11000 << false;
    QTest::newRow("progressive JPEG claiming 11000 x 11000")
        << fixtures::jpegClaiming(11000, 11000, true) << 11000 << 11000 << false;
    QTest::newRow("PNG claiming 100000 x 100000")
        << fixtures::pngClaiming(100000, 100000) << 100000 << 100000 << false;
}

void TestImageHeader::readsTheSizeTheDecoderReads() {
    QFETCH(Bytes, bytes);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(bool, decode);
    const auto size = vardeen::imageFileSize(viewOf(bytes));
    QVERIFY(size);
    QCOMPARE(size->width, static_cast<std::uint32_t>(cols));
    QCOMPARE(size->height, static_cast<std::uint32_t>(rows));
    if (decode) {
        const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        QCOMPARE(decoded.cols, cols);
        QCOMPARE(decoded.rows, rows);
    }
}

void TestImageHeader::refusesWhatTheDecoderRefuses_data() {
    QTest::addColumn<Bytes>("bytes");

    const Bytes png = fixtures::pngClaiming(300, 200);
    QTest::newRow("nothing") << Bytes{};
    QTest::newRow("text") << Bytes{'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'};
    QTest::newRow("BMP") << fixtures::encoded(fixtures::woundPhoto(30, 20), ".bmp");
    QTest::newRow("PNG signature alone") << Bytes(png.begin(), png.begin() + 8);
    QTest::newRow("PNG cut inside its IHDR") << Bytes(png.begin(), png.begin() + 22);
    QTest::newRow("PNG whose IHDR checksum is wrong") << withByte(png, 30, png[30] ^ 1);
    QTest::newRow("PNG of no columns") << fixtures::pngClaiming(0, 200);
    QTest::newRow("PNG wider than the format allows") << fixtures::pngClaiming(0x80000000u, 2);
    QTest::newRow("JPEG cut before its frame header")
        << Bytes{0xff, 0xd8, 0xff, 0xe1, 0x10, 0x00, 0x45};
    QTest::newRow("JPEG scan before any frame header")
        << Bytes{0xff, 0xd8, 0xff, 0xda, 0x00, 0x02, 0xff, 0xd9};
    const Bytes head = jpegHead(640, 480);
    QTest::newRow("JPEG frame without a scan") << Bytes(head.begin(), head.end() - 14);
    QTest::newRow("JPEG of no rows (its height after the scan)") << jpegHead(640, 0);
    QTest::newRow("JPEG wider than libjpeg decodes") << jpegHead(65535, 10);
    QTest::newRow("JPEG without its start marker") << withByte(head, 1, 0xd9);
}

void TestImageHeader::refusesWhatTheDecoderRefuses() {
    QFETCH(Bytes, bytes);
    QVERIFY(!vardeen::imageFileSize(viewOf(bytes)));
}

QTEST_GUILESS_MAIN(TestImageHeader)
#include "test_image_header.moc"
