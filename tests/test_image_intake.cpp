// Decoding photographs, deriving the display image and handing images to Qt.
#include "service/DecoderPixelLimit.h"
#include "support/ImageFixtures.h"
#include "support/StartedProcess.h"
#include "workspace/ImageIntake.h"
#include "workspace/Overlay.h"
#include "workspace/ShowImage.h"

#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <vector>

using namespace vardeen;

// Qt Test keeps the values of a data column in QVariant, so the cv::Scalar column of
// drawnCopyLeavesImageClean needs this registration. The macro specialises a Qt template and has
// to stand at global scope.
Q_DECLARE_METATYPE(cv::Scalar)

namespace {

// The CRC-32 that PNG chunks carry, worked out bit by bit from the lowest bit. `0u - (crc & 1u)`
// is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in without a
// branch. Empty input gives 0.
std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xFF would widen to -1 and flip the upper 24 bits
        // as well; the cast keeps it to eight bits.
        crc ^= static_cast<std::uint8_t>(ch);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Overwrites four bytes from `at`, the most significant first: 30000 is 0x7530 and becomes 00 00
// 75 30. The array must already reach at least to `at + 4`.
void putBigEndian(QByteArray& bytes, int at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

// A valid small PNG whose header claims another size: the header alone decides
// whether decoding is attempted.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
    std::vector<uchar> encoded;
    cv::imencode(".png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), encoded);
    QByteArray bytes(reinterpret_cast<const char*>(encoded.data()),
                     static_cast<int>(encoded.size()));
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, CRC.
    putBigEndian(bytes, 16, width);
    putBigEndian(bytes, 20, height);
    // The checksum covers the chunk type and its 13 data bytes, 4 + 13 = 17 from offset 12, and is
    // stored right behind them at 12 + 17 = 29. It has to be computed after both sizes are
    // written; a stale one could get the header refused for its checksum and not for its size.
    putBigEndian(bytes, 29, crc32(bytes.mid(12, 17)));
    return bytes;
}

QByteArray bytesOf(const fixtures::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// A photograph of fine detail (so its file is large) as encoded, blue-green-red.
QByteArray encodedPhoto(const char* extension, const std::vector<int>& parameters = {}) {
    cv::Mat image(480, 640, CV_8UC3);
    // The upper end is exclusive, so every byte value from 0 to 255 can occur. Such noise hardly
    // compresses, which leaves the middle of the file well inside the image data, where the damage
    // tests cut and overwrite.
    cv::randu(image, 0, 256);
    std::vector<uchar> encoded;
    cv::imencode(extension, image, encoded, parameters);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
}

// The same bytes with `run` written over the middle of the image data.
QByteArray overwrittenInTheMiddle(QByteArray bytes, const QByteArray& run) {
    // As many bytes are replaced as are written, so the length stays the same and only the content
    // is damaged. The array came in by value, so the caller's copy stays whole for the next row.
    return bytes.replace(bytes.size() / 2, run.size(), run);
}

// Returns a null string when the file can't be opened or is written short, so callers check
// isEmpty() before they go on. QFile flushes and closes at the end of the scope, before the caller
// hands the path to the reader.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return {};
    }
    return path;
}

} // namespace

// Qt Test runs every private slot as a test. A slot named like another with `_data` added fills
// the table for it, and the test then runs once per row, fetching the columns by name.
class TestImageIntake : public QObject {
    Q_OBJECT
private slots:
    void opensPhotographInDisplaySize_data();
    void opensPhotographInDisplaySize();
    void displayImageIsRedGreenBlue();
    void readsPathWithNonAsciiCharacters();
    void refusesWhatCannotBeOpened_data();
    void refusesWhatCannotBeOpened();
    void refusesTooNarrowPhotograph();
    void toQImageCopiesEveryKind_data();
    void toQImageCopiesEveryKind();
    void toQImageFollowsRowStrideOfCrop();
    void fitForLabelKeepsAspectWithin1000();
    void folderDateTextIsLocalStatusChangeDate();
    void drawnCopyLeavesImageClean_data();
    void drawnCopyLeavesImageClean();
    void clientDecodesUnderTheBound_data();
    void clientDecodesUnderTheBound();
};

void TestImageIntake::opensPhotographInDisplaySize_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("newCols");
    QTest::addColumn<int>("newRows");

    // The longer side becomes 1002 and the other follows with its fraction dropped: 600 * 1002 /
    // 800 = 751.5 gives 751. Small pictures are enlarged by the same rule, 48 * 1002 / 64 = 751.5,
    // and 1400 * 1002 / 2100 is exactly 668.
    QTest::newRow("landscape jpg") << ".jpg" << 800 << 600 << 1002 << 751;
    QTest::newRow("portrait png") << ".png" << 600 << 800 << 751 << 1002;
    QTest::newRow("small jpeg enlarged") << ".jpeg" << 64 << 48 << 1002 << 751;
    QTest::newRow("larger than display") << ".png" << 2100 << 1400 << 1002 << 668;
}

void TestImageIntake::opensPhotographInDisplaySize() {
    QFETCH(QString, suffix);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, newCols);
    QFETCH(int, newRows);

    QTemporaryDir dir;
    const QString path = dir.filePath("photo" + suffix);
    QVERIFY(cv::imwrite(path.toStdString(), cv::Mat(rows, cols, CV_8UC3, cv::Scalar(10, 20, 30))));

    const Outcome<OpenedImage> opened = openImageFile(path);
    QVERIFY2(opened.ok(), opened.error.c_str());
    QCOMPARE(opened.value->original.cols, cols);
    QCOMPARE(opened.value->original.rows, rows);
    QCOMPARE(opened.value->original.type(), CV_8UC3);
    QCOMPARE(opened.value->display.cols, newCols);
    QCOMPARE(opened.value->display.rows, newRows);
    QCOMPARE(opened.value->display.type(), CV_8UC3);
    // The factor comes from the rows after the fraction was dropped: 600 / 751 is about 0.7989,
    // while the columns would give 800 / 1002, about 0.7984. QCOMPARE on doubles is strict enough
    // to tell the two apart.
    QCOMPARE(opened.value->geometry.resizeFactor, double(rows) / double(newRows));
}

void TestImageIntake::displayImageIsRedGreenBlue() {
    // Blue-green-red (200, 100, 50) on disk is red 50, green 100, blue 200.
    QTemporaryDir dir;
    // PNG is lossless, so the exact colours below can be expected; JPEG could shift them by a few
    // steps.
    const QString path = dir.filePath("colour.png");
    QVERIFY(cv::imwrite(path.toStdString(), cv::Mat(30, 40, CV_8UC3, cv::Scalar(200, 100, 50))));

    const Outcome<OpenedImage> opened = openImageFile(path);
    QVERIFY2(opened.ok(), opened.error.c_str());
    QCOMPARE(opened.value->original.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
    // at() takes the row first. The 40 x 30 picture is displayed at 1002 x 751, so row 500, column
    // 500 lies inside it. The original keeps blue-green-red and only the display image has its
    // channels swapped.
    QCOMPARE(opened.value->display.at<cv::Vec3b>(500, 500), cv::Vec3b(50, 100, 200));
}

void TestImageIntake::readsPathWithNonAsciiCharacters() {
    QTemporaryDir dir;
    std::vector<uchar> encoded;
    // The picture is encoded in memory and written through QFile, so preparing the file does not
    // depend on OpenCV accepting such a path as a narrow string.
    QVERIFY(cv::imencode(".png", cv::Mat(10, 20, CV_8UC3, cv::Scalar::all(7)), encoded));
    const QString path =
        writeFile(dir, QStringLiteral("Wunde_Fu\u00DF_\u5149.png"),
                  QByteArray(reinterpret_cast<const char*>(encoded.data()), int(encoded.size())));
    QVERIFY(!path.isEmpty());

    const Outcome<cv::Mat> decoded = readImageFile(path);
    QVERIFY2(decoded.ok(), decoded.error.c_str());
    QCOMPARE(decoded.value->cols, 20);
    QCOMPARE(decoded.value->rows, 10);
}

// The test writes every row under the name bad.jpg whatever its real format, so the content has to
// decide and not the suffix. `needle` is the part of the error text that names the reason.
void TestImageIntake::refusesWhatCannotBeOpened_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("needle");

    QTest::newRow("text named jpg") << QByteArray("this is not a picture") << "not a JPEG or PNG";
    QTest::newRow("empty file") << QByteArray() << "empty";
    // The header claims 30000 * 30000 = 900 million pixels while the file holds a 2 x 2 picture,
    // so the refusal has to come from the header.
    QTest::newRow("header beyond pixel limit") << pngClaiming(30000, 30000) << "million pixels";
    QTest::newRow("JPEG hiding 15000 x 15000 behind a 1002 x 1002 frame in a comment")
        << bytesOf(fixtures::disguisedJpeg(15000, 15000)) << "225 million pixels";
    // Only the decoders whose size is read before decoding are given a file.
    QTest::newRow("BMP named jpg")
        << bytesOf(fixtures::encoded(cv::Mat(4, 4, CV_8UC3), ".bmp")) << "not a JPEG or PNG";
    // The decoder hands these back whole, the missing or corrupt part grey; measured, a
    // wound on them would come out of the wrong size.
    const QByteArray jpeg = encodedPhoto(".jpg");
    // The first three fifths are kept, so the header is whole and only image data is missing from
    // the end.
    QTest::newRow("JPEG cut short") << jpeg.left(jpeg.size() * 3 / 5) << "damaged image";
    // A marker where the entropy-coded data should go on.
    QTest::newRow("JPEG with corrupt data")
        << overwrittenInTheMiddle(jpeg, QByteArray("\xff\xd3", 2)) << "Corrupt JPEG data";
    // A progressive file stores the picture in successive passes. Half of it can already cover the
    // whole area coarsely, so the loss need not show as a missing lower part as in the row above.
    const QByteArray progressive = encodedPhoto(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    QTest::newRow("progressive JPEG cut short")
        << progressive.left(progressive.size() / 2) << "damaged image";
    const QByteArray png = encodedPhoto(".png");
    QTest::newRow("PNG cut short") << png.left(png.size() / 2) << "damaged image";
    // Signature, length, type and data take 8 + 4 + 4 + 13 = 29 bytes, so 30 leaves a single byte
    // of the four-byte checksum. The claimed size is the true 2 x 2, which rules out the pixel
    // limit as the reason.
    QTest::newRow("PNG header cut short") << pngClaiming(2, 2).left(30) << "not a JPEG or PNG";
    // The length is unchanged here, so the damage can't be noticed from a missing end; the
    // compressed data itself has to be found wrong.
    QTest::newRow("PNG with corrupt data")
        << overwrittenInTheMiddle(png, QByteArray(40, '\x55')) << "damaged image";
}

void TestImageIntake::refusesWhatCannotBeOpened() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, needle);

    QTemporaryDir dir;
    const QString path = writeFile(dir, "bad.jpg", bytes);
    QVERIFY(!path.isEmpty());
    const Outcome<OpenedImage> opened = openImageFile(path);
    QVERIFY(!opened.ok());
    QVERIFY2(QString::fromStdString(opened.error).contains(needle), opened.error.c_str());
    // The message must name the file as well as the reason.
    QVERIFY(QString::fromStdString(opened.error).contains("bad.jpg"));
}

void TestImageIntake::refusesTooNarrowPhotograph() {
    QTemporaryDir dir;
    const QString path = dir.filePath("strip.png");
    // Scaling 2004 columns to 1002 halves the single row to 0.5, which drops to 0 rows, so no
    // display image can be made. The message gives the size as columns x rows.
    QVERIFY(cv::imwrite(path.toStdString(), cv::Mat(1, 2004, CV_8UC3, cv::Scalar::all(1))));
    const Outcome<OpenedImage> opened = openImageFile(path);
    QVERIFY(!opened.ok());
    QVERIFY2(QString::fromStdString(opened.error).contains("2004 x 1"), opened.error.c_str());
}

void TestImageIntake::toQImageCopiesEveryKind_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("format");
    QTest::addColumn<QRgb>("pixel");

    // The first channel is taken as red, so cv::Scalar(10, 20, 30, 40) reads back in the same
    // order. Matrices with fewer channels ignore the surplus values, and the grey row uses only
    // the 10, which Qt reports as equal red, green and blue.
    QTest::newRow("rgb") << CV_8UC3 << int(QImage::Format_RGB32) << qRgb(10, 20, 30);
    QTest::newRow("rgba") << CV_8UC4 << int(QImage::Format_RGBA8888) << qRgba(10, 20, 30, 40);
    QTest::newRow("grey") << CV_8UC1 << int(QImage::Format_Grayscale8) << qRgb(10, 10, 10);
}

void TestImageIntake::toQImageCopiesEveryKind() {
    QFETCH(int, type);
    QFETCH(int, format);
    QFETCH(QRgb, pixel);

    cv::Mat image(3, 5, type, cv::Scalar(10, 20, 30, 40));
    const QImage converted = toQImage(image);
    QCOMPARE(int(converted.format()), format);
    QCOMPARE(converted.size(), QSize(5, 3));
    // Column 4, row 2 is the last pixel of the 5 x 3 image, so a wrong row length or a copy that
    // ends early would show here.
    QCOMPARE(converted.pixel(4, 2), pixel);
    // A deep copy: later drawing on the matrix does not reach the Qt image.
    image.setTo(cv::Scalar::all(0));
    QCOMPARE(converted.pixel(4, 2), pixel);
}

void TestImageIntake::toQImageFollowsRowStrideOfCrop() {
    cv::Mat whole(4, 7, CV_8UC3, cv::Scalar(0, 0, 0));
    whole.row(1).setTo(cv::Scalar(255, 0, 0));
    // The crop shares the memory of `whole`: its rows hold 3 * 3 = 9 bytes of pixels but start 7 *
    // 3 = 21 bytes apart. Code that took the rows as packed would read the second one from bytes 9
    // to 17, still in the black first row, and miss the red.
    const cv::Mat crop = whole(cv::Rect(0, 0, 3, 2));
    const QImage converted = toQImage(crop);
    QCOMPARE(converted.size(), QSize(3, 2));
    QCOMPARE(converted.pixel(2, 0), qRgb(0, 0, 0));
    QCOMPARE(converted.pixel(2, 1), qRgb(255, 0, 0));
    // A matrix type without a matching Qt format gives a null image, which callers can test for.
    QVERIFY(toQImage(cv::Mat(2, 2, CV_16UC3)).isNull());
}

void TestImageIntake::fitForLabelKeepsAspectWithin1000() {
    // The longer side becomes 1000 and the fraction of the other is dropped: 751 * 1000 / 1002 is
    // about 749.5 and gives 749. The last case shows that smaller pictures are enlarged too.
    QCOMPARE(fitForLabel(QPixmap(1002, 751)).size(), QSize(1000, 749));
    QCOMPARE(fitForLabel(QPixmap(751, 1002)).size(), QSize(749, 1000));
    QCOMPARE(fitForLabel(QPixmap(1002, 1002)).size(), QSize(1000, 1000));
    QCOMPARE(fitForLabel(QPixmap(500, 250)).size(), QSize(1000, 500));
}

void TestImageIntake::folderDateTextIsLocalStatusChangeDate() {
    QTemporaryDir dir;
    const QString expected =
        QFileInfo(dir.path()).metadataChangeTime().toLocalTime().toString("MM/dd/yyyy");
    const QString text = folderDateText(dir.path());
    QCOMPARE(text, expected);
    // The pattern is checked apart from the expected text and demands leading zeros and a
    // four-digit year.
    QVERIFY(QRegularExpression("^\\d\\d/\\d\\d/\\d{4}$").match(text).hasMatch());
    // A folder that does not exist gives an empty text and not a made-up date.
    QVERIFY(folderDateText(dir.filePath("missing")).isEmpty());
}

void TestImageIntake::drawnCopyLeavesImageClean_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<cv::Scalar>("expected");

    QTest::newRow("red-green-blue") << CV_8UC3 << cv::Scalar(121, 254, 12);
    // The image starts with every channel at 0, alpha included, so 255 on the line can only come
    // from the drawing. Without it the line would be fully transparent.
    QTest::newRow("with alpha, drawn opaque") << CV_8UC4 << cv::Scalar(121, 254, 12, 255);
}

void TestImageIntake::drawnCopyLeavesImageClean() {
    QFETCH(int, type);
    QFETCH(cv::Scalar, expected);

    const cv::Mat image(50, 60, type, cv::Scalar::all(0));
    const cv::Mat drawn = drawnCopy(image, {{10, 10}, {40, 10}, {40, 30}});
    // countNonZero takes only one channel; reshape(1) views the same pixels as a single, wider
    // channel without copying them.
    QCOMPARE(cv::countNonZero(image.reshape(1)), 0);
    QCOMPARE(drawn.size(), image.size());
    QCOMPARE(drawn.type(), type);
    for (int channel = 0; channel < drawn.channels(); ++channel) {
        // Points are (x, y) while ptr() takes the row. The first segment runs along row 10 from x
        // = 10 to 40, so x = 25 lies on it; the second runs down x = 40 and is tested at row 20.
        // With 3 channels, pixel 25 starts at byte 75, with 4 at byte 100.
        QCOMPARE(double(drawn.ptr<uchar>(10)[25 * drawn.channels() + channel]), expected[channel]);
        QCOMPARE(double(drawn.ptr<uchar>(20)[40 * drawn.channels() + channel]), expected[channel]);
    }
    // The polyline is open: the last point is not joined to the first.
    QCOMPARE(int(drawn.ptr<uchar>(20)[25 * drawn.channels()]), 0);
    // Three pixels wide: one off the line is drawn, three off is not.
    QCOMPARE(double(drawn.ptr<uchar>(11)[25 * drawn.channels()]), expected[0]);
    QCOMPARE(int(drawn.ptr<uchar>(13)[25 * drawn.channels()]), 0);
}

// The client as built decodes under OpenCV's limit at its own bound, or at a stricter one
// the user set: the one its library loaded with, in the process its starter tracks.
void TestImageIntake::clientDecodesUnderTheBound_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray bound = QByteArray::number(qint64(kMaxImagePixels));
    // A null value leaves the variable unset.
    QTest::newRow("unset") << QByteArray() << bound;
    // A limit above the bound is lowered to it, an equal one stays and a smaller one is kept, so
    // the client ends up with the lesser of the two.
    QTest::newRow("OpenCV's default") << QByteArray("1073741824") << bound;
    QTest::newRow("the bound") << bound << bound;
    QTest::newRow("the service's stricter bound")
        << QByteArray("50000000") << QByteArray("50000000");
}

void TestImageIntake::clientDecodesUnderTheBound() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Nothing of this test's own environment; an address other than the default, so the
    // client starts no service, and a settings file that is not there, which the client
    // names on standard error as it reads its settings, after its first step.
    const QString missing = home.filePath(QStringLiteral("missing.ini"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VARDEEN_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("VARDEEN_SETTINGS"), missing);
    // isNull() and not isEmpty(): only a null array stands for an unset variable, so an empty
    // value could still be given as a row of its own.
    if (!given.isNull()) {
        environment.insert(kDecoderPixelLimitVariable, QString::fromLatin1(given));
    }
    QProcess client;
    client.setProcessEnvironment(environment);
    // Reading from the process now takes standard error, where the line awaited below is printed.
    client.setReadChannel(QProcess::StandardError);
    client.start(QStringLiteral(VARDEEN_CLIENT_PROGRAM), QStringList());
    QVERIFY(client.waitForStarted());
    // Seeing the path is the sign that the first step is over; the checks below would be too early
    // before that. If one of them fails, the function returns and the QProcess destructor ends the
    // client.
    const QByteArray printed = fixtures::readUntilLine(client, missing.toLocal8Bit(), 60000);
    QVERIFY2(printed.contains(missing.toLocal8Bit()), printed.constData());

    const qint64 pid = client.processId();
    // The list must hold exactly one value, so a second entry for the same variable would fail as
    // well. The process number has to be taken while the client runs, since it is 0 afterwards.
    QCOMPARE(fixtures::startedEnvironmentValues(pid, kDecoderPixelLimitVariable),
             QByteArrayList{expected});
    QCOMPARE(fixtures::startedArguments(pid), QByteArrayList{VARDEEN_CLIENT_PROGRAM});
    QCOMPARE(client.state(), QProcess::Running);
    client.kill();
    // Waiting collects the ended process before its temporary home folder is removed.
    QVERIFY(client.waitForFinished(30000));
}

// fitForLabel works on QPixmap, which needs a GUI application object, so the variant of this macro
// without one would not do.
QTEST_MAIN(TestImageIntake)
#include "test_image_intake.moc"
