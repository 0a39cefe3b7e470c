/*
 * Checks how a result image with its JSON metadata is written to a JPEG and read back, and how
 * both sides fail. Files come from two sources: writeResultFile itself, or jpegWithExif, which
 * builds them through Exiv2 so that the reader meets layouts and broken comments its own writer
 * would not give. What comes back is compared as wire text, while the small segment and TIFF
 * readers here look at the raw bytes without relying on the code being tested. Tests that touch
 * the disk work in their own QTemporaryDir, so rows share no files and can run in any order.
 */
#include "service/DurableFile.h"
#include "service/NumberText.h"
#include "service/ResultFile.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using vardeen::Json;

// QTest columns travel as QVariant, so these two types must be declared before addColumn and
// QFETCH can carry them.
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Differs from the wire form below in two places on purpose: 12.50 has a trailing zero and é is
// raw UTF-8. Tests that compare with the wire form therefore also check that the number is
// shortened and the letter escaped.
const char* const kMetadataText =
    R"({"orientation": 12.50, "imgcreate": "03/07/2022", "wound": [{"number": 1,)"
    R"( "width": 2.5, "surface_area": 5.12, "note": "café", "centroid": [600, 300]}]})";
const char* const kMetadataWire =
    R"({"orientation": 12.5, "imgcreate": "03/07/2022", "wound": [{"number": 1,)"
    R"( "width": 2.5, "surface_area": 5.12, "note": "caf\u00e9", "centroid": [600, 300]}]})";

// Dereferences the parse result unchecked, which holds only while the constant above stays valid
// JSON.
Json metadata() {
    return *vardeen::parseJson(kMetadataText).value;
}

// A file that cannot be opened gives a null array, so comparing the result with expected bytes
// fails instead of passing unnoticed.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Opening with WriteOnly alone truncates, so an existing file is replaced, not overwritten in
// part.
bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A small image with four coloured quarters, red-green-blue order.
cv::Mat quarters(int channels) {
    // The fourth quarter, bottom right, is never painted and stays opaque white. With three
    // channels OpenCV ignores the fourth value of the scalars below, so the same calls serve both
    // formats.
    cv::Mat image(32, 48, channels == 4 ? CV_8UC4 : CV_8UC3, cv::Scalar::all(255));
    image(cv::Rect(0, 0, 24, 16)).setTo(cv::Scalar(255, 0, 0, 255));  // red
    // The alpha values differ by quarter (255, 0, 128) so that blending with alpha, instead of
    // dropping it, would change the green and the blue.
    image(cv::Rect(24, 0, 24, 16)).setTo(cv::Scalar(0, 255, 0, 0));   // green, transparent
    image(cv::Rect(0, 16, 24, 16)).setTo(cv::Scalar(0, 0, 255, 128)); // blue
    return image;
}

// Puts a zero byte before each character: "{}" becomes 00 7B 00 7D. This is right only for ASCII;
// a UTF-8 byte of 0x80 or more would turn into a wrong code unit.
QByteArray utf16Be(const QByteArray& ascii) {
    QByteArray out;
    for (const char ch : ascii) {
        out.append('\0').append(ch);
    }
    return out;
}

// The comment bytes an Exif block should hold for a text.
QByteArray unicodeComment(const QByteArray& ascii) {
    // The length 8 takes in the literal's closing zero: seven letters and one zero make up the
    // eight-byte character code that precedes the text.
    return QByteArray("UNICODE", 8) + utf16Be(ascii);
}

// A JPEG (from OpenCV) given an Exif block by Exiv2 with the given byte order, comment
// bytes and, optionally, more tags; the layout other writers produce.
QByteArray jpegWithExif(Exiv2::ByteOrder order, const QByteArray& comment, bool extraTags) {
    // The order applies to the TIFF structure only. The comment bytes go in as given, so a
    // little-endian file can carry big-endian UTF-16, which is what the reader is expected to
    // accept.
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30)), jpeg);
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    Exiv2::ExifData exif;
    // The extra tags make the IFDs longer and move the comment, so a reader relying on fixed
    // offsets would miss it. They also allow an Exif block that has tags but no comment.
    if (extraTags) {
        exif["Exif.Image.Make"] = "Maker";
        exif["Exif.Image.DateTime"] = "2022:03:07 10:00:00";
        exif["Exif.Photo.PixelXDimension"] = uint32_t(8);
    }
    // Null and empty differ here: only a null array leaves the tag out.
    if (!comment.isNull()) {
        // A raw value of type undefined keeps Exiv2 from interpreting the text or its character
        // code, so broken comments reach the file byte for byte.
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(reinterpret_cast<const Exiv2::byte*>(comment.constData()),
                   static_cast<long>(comment.size()));
        exif.add(Exiv2::ExifKey("Exif.Photo.UserComment"), &value);
    }
    image->setExifData(exif);
    // Has to come before writeMetadata, which encodes the block.
    image->setByteOrder(order);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // The image was opened from memory, so the finished file is in its io object. Going back to
    // the start makes the read below return the whole of it.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
    return QByteArray(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
}

// One marker segment of a JPEG, given by its position in the array it was found in. Inserting or
// removing bytes there makes the offsets stale.
struct Segment {
    // The second byte of the marker, without the leading 0xff: 0xe1 for APP1, 0xda for the start
    // of scan.
    int marker = 0;
    int offset = 0; // of the marker
    int length = 0; // of the whole segment, marker included
};

// The JPEG's segments up to the start of the scan.
QList<Segment> segments(const QByteArray& jpeg) {
    // Hops from segment to segment by the stored lengths. It starts at 2, behind the two-byte
    // start-of-image marker, and stops where four bytes no longer fit or no 0xff stands.
    QList<Segment> list;
    int at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const int marker = uchar(jpeg[at + 1]);
        // The big-endian length field counts itself but not the marker, hence the 2 added: a field
        // of 00 10 means 16, so the segment takes 18 bytes and the next begins there.
        const int length = (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3])) + 2;
        list.append({marker, at, length});
        // Compressed pixel data follows the scan header and has no segment structure, so the walk
        // ends here with the scan header as the last entry.
        if (marker == 0xda) {
            break;
        }
        at += length;
    }
    return list;
}

// A reader of the TIFF structure inside an Exif segment, independent of Exiv2.
struct Tiff {
    // Must begin at the TIFF header, because the offsets stored inside the structure count from
    // there.
    QByteArray data;
    // Has to be set from the "II" or "MM" mark before the first number is read; nothing here
    // detects it.
    bool little = false;
    int u16(int at) const {
        // Going through uchar avoids sign extension: as a plain signed char, a byte such as 0x87
        // would be negative and spoil the result.
        const int a = uchar(data[at]), b = uchar(data[at + 1]);
        return little ? (b << 8 | a) : (a << 8 | b);
    }
    quint32 u32(int at) const {
        // hi is simply the half that comes first in the file. In little-endian order that is the
        // low half, so the return swaps them: 08 00 00 00 gives halves 8 and 0, and 0 << 16 | 8 is
        // 8.
        const quint32 hi = u16(at), lo = u16(at + 2);
        return little ? (lo << 16 | hi) : (hi << 16 | lo);
    }
    // One directory entry. value holds the raw last four bytes, which are the data itself if it
    // fits in them and otherwise an offset from the TIFF header.
    struct Entry {
        int tag, type;
        quint32 count, value;
    };
    // Reads a directory at an offset from the TIFF header and stores the offset of the following
    // one in next, which must not be null; 0 means there is none.
    QList<Entry> ifd(int at, quint32* next) const {
        QList<Entry> entries;
        const int n = u16(at);
        for (int i = 0; i < n; ++i) {
            // A directory is a two-byte count, entries of 12 bytes and a four-byte link. With one
            // entry at offset 8, the entry is at 10, the link at 22 and the end at 26.
            const int e = at + 2 + 12 * i;
            entries.append({u16(e), u16(e + 2), u32(e + 4), u32(e + 8)});
        }
        *next = u32(at + 2 + 12 * n);
        return entries;
    }
};

} // namespace

// Qt Test calls each private slot as a test and pairs it with the slot of the same name ending in
// _data, whose rows it runs one by one. A new test needs its declaration here, or it is never run.
class TestResultFile : public QObject {
    Q_OBJECT

private slots:
    void resultPath_data();
    void resultPath();
    void fileHoldsOnlyTheComment();
    void trueColours_data();
    void trueColours();
    void roundTrip();
    void captureDateRoundTrip();
    void savingAgainReplacesTheFile();
    void readsOtherLayouts_data();
    void readsOtherLayouts();
    void readsWithoutDecodingPixels();
    void failedSaveKeepsExistingFile_data();
    void failedSaveKeepsExistingFile();
    void saveUnderAFileSizeLimitFailsAndTheProgramLives();
    void metadataMustFitTheExifBlock_data();
    void metadataMustFitTheExifBlock();
    void staleTemporaryFilesAreRemoved_data();
    void staleTemporaryFilesAreRemoved();
    void largeFilesAreReadByTheirHeader_data();
    void largeFilesAreReadByTheirHeader();
    void patientFieldsRoundTrip_data();
    void patientFieldsRoundTrip();
    void readerFailures_data();
    void readerFailures();
    void figuresBeyondSenseAreRefused_data();
    void figuresBeyondSenseAreRefused();
    void calibrationRoundTrip_data();
    void calibrationRoundTrip();
    void malformedCalibrationIsAFailure_data();
    void malformedCalibrationIsAFailure();
};

// The name is cut at its last dot and the ending becomes "_detect.jpg" whatever it was before,
// since the result is written as JPEG.
void TestResultFile::resultPath_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("jpg") << "/photos/arm.jpg"
                         << "/photos/arm_detect.jpg";
    QTest::newRow("png gives jpg") << "/photos/arm.png"
                                   << "/photos/arm_detect.jpg";
    QTest::newRow("last dot") << "/photos/left.arm.png"
                              << "/photos/left.arm_detect.jpg";
    // A result used as input gets the suffix once more. That keeps saving from overwriting the
    // file it started from.
    QTest::newRow("second suffix") << "/photos/x_detect.jpg"
                                   << "/photos/x_detect_detect.jpg";
    QTest::newRow("no dot") << "/photos/scan"
                            << "/photos/scan_detect.jpg";
    // A dot in a folder name must not count as the start of a suffix; cutting at it would give
    // "/visit_detect.jpg", in another folder.
    QTest::newRow("dot only in folder") << "/visit.2/scan"
                                        << "/visit.2/scan_detect.jpg";
    QTest::newRow("bare name") << "leg.jpeg"
                               << "leg_detect.jpg";
}

void TestResultFile::resultPath() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(vardeen::resultFilePath(input.toStdString())), expected);
}

// Takes the saved file apart byte by byte: one Exif segment, one entry in the first directory, one
// in the Exif directory. A tag added by the writer, for instance by a library default, makes a
// count here fail.
void TestResultFile::fileHoldsOnlyTheComment() {
    QTemporaryDir dir;
    const QString path = dir.filePath("arm_detect.jpg");
    const auto saved = vardeen::writeResultFile(path.toStdString(), quarters(3), metadata());
    QVERIFY2(saved.ok(), saved.error.c_str());
    const QByteArray jpeg = readAll(path);
    QCOMPARE(jpeg.left(2), QByteArray("\xff\xd8"));

    QList<Segment> exifSegments;
    for (const Segment& segment : segments(jpeg)) {
        if (segment.marker == 0xe1) {
            // The identifier starts four bytes in, after the marker and the length field. XMP uses
            // APP1 as well, so the marker alone would not tell the two apart.
            QVERIFY2(jpeg.mid(segment.offset + 4, 6) == QByteArray("Exif\0\0", 6),
                     "an APP1 segment other than Exif (such as XMP) was written");
            exifSegments.append(segment);
        }
    }
    QCOMPARE(exifSegments.size(), 1);
    const Segment exif = exifSegments.first();
    // Skips 10 bytes: marker 2, length 2, "Exif" with two zeros 6. Index 0 of the data is then the
    // TIFF header, as the offsets require.
    Tiff tiff{jpeg.mid(exif.offset + 10, exif.length - 10)};
    QVERIFY(tiff.data.startsWith("MM") || tiff.data.startsWith("II"));
    tiff.little = tiff.data.startsWith("II");
    // TIFF's fixed check number, which reads as 42 only if the byte order was taken correctly.
    QCOMPARE(tiff.u16(2), 42);

    quint32 next = 0;
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    const auto ifd0 = tiff.ifd(int(tiff.u32(4)), &next);
    QCOMPARE(ifd0.size(), 1);
    // 0x8769 is the pointer to the Exif directory, so its value is an offset and not data.
    QCOMPARE(ifd0[0].tag, 0x8769);
    // No second directory follows, so no thumbnail was written.
    QCOMPARE(next, quint32(0));
    const auto exifIfd = tiff.ifd(int(ifd0[0].value), &next);
    QCOMPARE(exifIfd.size(), 1);
    // 0x9286 is UserComment.
    QCOMPARE(exifIfd[0].tag, 0x9286);
    QCOMPARE(exifIfd[0].type, 7); // UNDEFINED
    // The comment is longer than four bytes, so value is its offset and count its length in bytes.
    const QByteArray comment = tiff.data.mid(int(exifIfd[0].value), int(exifIfd[0].count));
    QCOMPARE(comment, unicodeComment(kMetadataWire));
}

// The writer takes red-green-blue, with or without alpha, while OpenCV writes blue-green-red; a
// missing or doubled swap shows as red and blue trading places.
void TestResultFile::trueColours_data() {
    QTest::addColumn<int>("channels");
    QTest::newRow("red-green-blue") << 3;
    QTest::newRow("alpha dropped") << 4;
}

void TestResultFile::trueColours() {
    QFETCH(int, channels);
    QTemporaryDir dir;
    const QString path = dir.filePath("c_detect.jpg");
    QVERIFY(vardeen::writeResultFile(path.toStdString(), quarters(channels), metadata()).ok());
    // IMREAD_UNCHANGED matters for the channel check below: the default mode would give three
    // channels whatever the file held.
    const cv::Mat bgr = cv::imread(path.toStdString(), cv::IMREAD_UNCHANGED);
    QCOMPARE(bgr.channels(), 3);
    QCOMPARE(bgr.size(), cv::Size(48, 32));
    // JPEG is lossy, so each channel may be off by up to 23. The arguments are in OpenCV's order:
    // blue, green, red.
    const auto near = [](cv::Vec3b pixel, int b, int g, int r) {
        return std::abs(pixel[0] - b) < 24 && std::abs(pixel[1] - g) < 24 &&
               std::abs(pixel[2] - r) < 24;
    };
    // Indices are row then column. The sampled points are the centres of the quarters, 8 rows and
    // 12 columns away from the nearest edge, where colours do not bleed into each other.
    QVERIFY(near(bgr.at<cv::Vec3b>(8, 12), 0, 0, 255));  // red stays red
    QVERIFY(near(bgr.at<cv::Vec3b>(8, 36), 0, 255, 0));  // transparent green is green
    QVERIFY(near(bgr.at<cv::Vec3b>(24, 12), 255, 0, 0)); // blue stays blue
    QVERIFY(near(bgr.at<cv::Vec3b>(24, 36), 255, 255, 255));
}

void TestResultFile::roundTrip() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("r_detect.jpg").toStdString();
    // Gathers what is easily lost on the way: a negative number, an escaped quote and backslash, a
    // character that needs a surrogate pair in UTF-16, an accent, a line break and a member the
    // other sample lacks.
    const Json astral =
        *vardeen::parseJson(R"({"orientation": -33.75, "imgcreate": "a\"b\\c", "wound": [],)"
                            R"( "extra": "\ud83d\ude00 \u00e9 \n"})")
             .value;
    // Both values go to the same path, so the second pass also shows that nothing of the first is
    // left over.
    for (const Json& value : {metadata(), astral}) {
        QVERIFY(vardeen::writeResultFile(path, quarters(3), value).ok());
        const auto read = vardeen::readResultMetadata(path);
        QVERIFY2(read.ok(), read.error.c_str());
        // Comparing the written text, not the parsed values, also catches a change in member order
        // or number form.
        QCOMPARE(QString::fromStdString(vardeen::writeWireJson(*read.value)),
                 QString::fromStdString(vardeen::writeWireJson(value)));
    }
}

void TestResultFile::captureDateRoundTrip() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("r_detect.jpg").toStdString();
    // The null Json is the patient record, passed only to reach the date, which comes after it.
    QVERIFY(vardeen::writeResultFile(path, quarters(3), metadata(), vardeen::Json(),
                                     "2024:03:07 10:11:12")
                .ok());
    const auto read = vardeen::readResultFile(path);
    QVERIFY2(read.ok(), read.error.c_str());
    QCOMPARE(read.value->captureDate, std::string("2024:03:07 10:11:12"));
    // The date can also be had through a separate call that needs only the path; both must agree.
    QCOMPARE(vardeen::readCaptureDate(path), std::string("2024:03:07 10:11:12"));
    QCOMPARE(QString::fromStdString(vardeen::writeWireJson(read.value->metadata)),
             QString::fromStdString(vardeen::writeWireJson(metadata())));

    // Without one, nothing but the comment is written, as before.
    QVERIFY(vardeen::writeResultFile(path, quarters(3), metadata()).ok());
    QVERIFY(vardeen::readResultFile(path).value->captureDate.empty());
    QVERIFY(vardeen::readCaptureDate(path).empty());
    // A missing file gives an empty date, the same answer as a file without one, so a caller
    // cannot tell the two apart here.
    QVERIFY(vardeen::readCaptureDate(dir.filePath("missing.jpg").toStdString()).empty());
}

void TestResultFile::savingAgainReplacesTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("twice_detect.jpg");
    // The file in the way is not a JPEG, so the save must not depend on being able to read what it
    // replaces.
    QVERIFY(writeAll(path, "an older file of the same name"));
    QVERIFY(vardeen::writeResultFile(path.toStdString(), quarters(3), metadata()).ok());
    const QByteArray first = readAll(path);
    QVERIFY(vardeen::writeResultFile(path.toStdString(), quarters(3), metadata()).ok());
    // Equal input gives equal bytes: no time of writing, random value or remainder of the previous
    // file may get into the result.
    QCOMPARE(readAll(path), first);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"twice_detect.jpg"});
}

void TestResultFile::readsOtherLayouts_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("order");
    const QByteArray comment = unicodeComment(kMetadataWire);
    // Only the TIFF structure changes order in these rows; the comment text stays big-endian.
    QTest::newRow("little-endian TIFF")
        << jpegWithExif(Exiv2::littleEndian, comment, false) << QByteArray("II");
    QTest::newRow("big-endian TIFF, more tags")
        << jpegWithExif(Exiv2::bigEndian, comment, true) << QByteArray("MM");
    QTest::newRow("little-endian TIFF, more tags")
        << jpegWithExif(Exiv2::littleEndian, comment, true) << QByteArray("II");

    // The Exif segment moved behind the quantisation tables.
    QByteArray moved = jpegWithExif(Exiv2::littleEndian, comment, false);
    const QList<Segment> list = segments(moved);
    const auto exif =
        std::find_if(list.begin(), list.end(), [](const Segment& s) { return s.marker == 0xe1; });
    const auto dqt =
        std::find_if(list.begin(), list.end(), [](const Segment& s) { return s.marker == 0xdb; });
    // The shift below relies on this order. If the Exif segment already came later, the row would
    // no longer test what its name says.
    QVERIFY(exif != list.end() && dqt != list.end() && exif->offset < dqt->offset);
    // Copied out first, because the two edits that follow change the array it comes from.
    const QByteArray block = moved.mid(exif->offset, exif->length);
    // Inserting before removing keeps both offsets valid, as the new copy lies behind the old one.
    // Removing first would move the tables forward by exif->length and the insertion would land in
    // the wrong place.
    moved.insert(dqt->offset + dqt->length, block);
    moved.remove(exif->offset, exif->length);
    QTest::newRow("Exif after the tables") << moved << QByteArray("II");
}

void TestResultFile::readsOtherLayouts() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, order);
    // Checks the fixture, not the reader: the byte order mark follows the six-byte identifier, and
    // if Exiv2 had ignored the order asked for, the rows would all test the same layout.
    const auto exifAt = file.indexOf(QByteArray("Exif\0\0", 6));
    QVERIFY(exifAt > 0);
    QCOMPARE(file.mid(exifAt + 6, 2), order);
    QTemporaryDir dir;
    // Any name: the reader does not depend on it.
    const QString path = dir.filePath("visit three.jpeg");
    QVERIFY(writeAll(path, file));
    const auto read = vardeen::readResultMetadata(path.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    QCOMPARE(QString::fromStdString(vardeen::writeWireJson(*read.value)), QString(kMetadataWire));
}

void TestResultFile::readsWithoutDecodingPixels() {
    QTemporaryDir dir;
    const QString path = dir.filePath("cut_detect.jpg");
    QVERIFY(vardeen::writeResultFile(path.toStdString(), quarters(3), metadata()).ok());
    QByteArray bytes = readAll(path);
    const QList<Segment> list = segments(bytes);
    // The cut below needs the scan header to be the last segment found; this stops the test if the
    // walk broke off earlier.
    QCOMPARE(list.last().marker, 0xda);
    // Cut the file just after the scan header: no pixel is left to decode.
    bytes.truncate(list.last().offset + list.last().length);
    QVERIFY(writeAll(path, bytes));
    const auto read = vardeen::readResultMetadata(path.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    QCOMPARE(QString::fromStdString(vardeen::writeWireJson(*read.value)), QString(kMetadataWire));
}

void TestResultFile::failedSaveKeepsExistingFile_data() {
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<cv::Mat>("image");
    cv::Mat large(600, 800, CV_8UC3);
    // Noise compresses badly, so the JPEG becomes large and the write fails midway instead of at
    // the final flush.
    cv::randu(large, 0, 255);
    QTest::newRow("read-only folder") << true << large;
    QTest::newRow("disk full, large file") << false << large;
    // A file this small fits the write buffer whole: only the final flush can fail.
    QTest::newRow("disk full, small file") << false << quarters(3);
}

void TestResultFile::failedSaveKeepsExistingFile() {
    QFETCH(bool, readOnlyFolder);
    QFETCH(cv::Mat, image);
    // Root may create files in a read-only folder, so the save would succeed and the row would
    // prove nothing.
    if (readOnlyFolder && geteuid() == 0) {
        QSKIP("folder permissions do not bind the superuser");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("keep_detect.jpg");
    const QByteArray old = "the result of an earlier visit";

    // The size of the whole file, written where nothing stops it.
    QTemporaryDir free;
    // A separate folder keeps this trial file out of the listing at the end, which expects a
    // single name.
    const QString sized = free.filePath("sized_detect.jpg");
    QVERIFY(vardeen::writeResultFile(sized.toStdString(), image, metadata()).ok());
    const qint64 wholeSize = QFileInfo(sized).size();
    QVERIFY(wholeSize > old.size());
    QVERIFY(writeAll(path, old));

    vardeen::Outcome<bool> saved;
    if (readOnlyFolder) {
        // Read and execute still let the folder be entered and listed, but no file can be created
        // or renamed in it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        saved = vardeen::writeResultFile(path.toStdString(), image, metadata());
        // Restored before the checks, since a failing QVERIFY leaves the function at once and
        // QTemporaryDir could not empty a read-only folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        // A file size limit of half the file stands in for a full disk.
        const FileSizeLimit limit(wholeSize / 2);
        // The limit object ends with this block, so the checks below run after its scope.
        saved = vardeen::writeResultFile(path.toStdString(), image, metadata());
    }
    QVERIFY(!saved.ok());
    QVERIFY(!saved.error.empty());
    QCOMPARE(readAll(path), old);
    // Hidden files are listed as well, so a temporary file left behind by the failed save, whose
    // name starts with a dot, would show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"keep_detect.jpg"});
}

// The client ignores SIGXFSZ at start; without that, a save past the file-size limit
// would end it instead of failing. The child starts with the signal's default action, as
// a program does, and only what the client calls at start may change it.
void TestResultFile::saveUnderAFileSizeLimitFailsAndTheProgramLives() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("limit_detect.jpg").toStdString();
    cv::Mat image(300, 400, CV_8UC3);
    cv::randu(image, 0, 255);
    // The limit and the signal's action belong to the whole process, so they are changed in a
    // child; ending by the signal then shows as a status here and does not stop the test run.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        // Must come after the reset above, which would otherwise undo it, and before the save that
        // runs into the limit.
        vardeen::ignoreFileSizeLimitSignal();
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered, to 4096 bytes. A 300 by 400 image of noise takes far
        // more than that as a JPEG.
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        const auto saved = vardeen::writeResultFile(path, image, metadata());
        // Status 0 means the save failed and gave a reason; 3 means it succeeded or failed without
        // a message. _exit skips destructors and exit handlers, so the child does not delete the
        // folder the parent still uses. A QVERIFY here would return into a second copy of the test
        // runner.
        _exit(saved.ok() || saved.error.empty() ? 3 : 0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // Checked before the exit status, which has a meaning only for a process that ended by itself.
    QVERIFY2(!WIFSIGNALED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
}

void TestResultFile::metadataMustFitTheExifBlock_data() {
    QTest::addColumn<int>("textLength");
    QTest::addColumn<bool>("fits");
    // One Exif segment holds at most 65,535 bytes: its length field, "Exif" and two zero
    // bytes, the TIFF header, two one-entry IFDs and the comment's character code leave
    // room for 32,737 characters of UTF-16 text.
    QTest::newRow("largest that fits") << 32737 << true;
    // In numbers: 65,535 - 2 - 6 - 8 - 18 - 18 - 8 leaves 65,475 bytes. At two bytes a character,
    // 32,737 take 65,474, and one more would need 65,476.
    QTest::newRow("one character more") << 32738 << false;
    QTest::newRow("far too large") << 40000 << false;
}

void TestResultFile::metadataMustFitTheExifBlock() {
    QFETCH(int, textLength);
    QFETCH(bool, fits);
    const std::string head = R"({"orientation": 1, "imgcreate": ")";
    const std::string tail = R"(", "wound": []})";
    // Pads the date so that the whole text has the wanted length. head has 33 characters and tail
    // 15, so 32,737 takes 32,689 times x. A textLength below 48 would wrap around in the unsigned
    // subtraction.
    const std::string wire =
        head + std::string(std::size_t(textLength) - head.size() - tail.size(), 'x') + tail;
    const Json value = *vardeen::parseJson(wire).value;
    // Guards the arithmetic: if the writer spaced its output differently, the stored text would
    // have another length and the limit would be tested at the wrong place.
    QCOMPARE(vardeen::writeWireJson(value).size(), std::size_t(textLength));

    QTemporaryDir dir;
    const QString path = dir.filePath("long_detect.jpg");
    const QByteArray old = "the result of an earlier visit";
    QVERIFY(writeAll(path, old));
    const auto saved = vardeen::writeResultFile(path.toStdString(), quarters(3), value);
    QCOMPARE(saved.ok(), fits);
    if (!fits) {
        // The refusal must leave the earlier file as it was, so the size has to be found too large
        // before that file is replaced.
        QVERIFY2(QString::fromStdString(saved.error).contains("too large"), saved.error.c_str());
        QCOMPARE(readAll(path), old);
        return;
    }
    const auto read = vardeen::readResultMetadata(path.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    QCOMPARE(vardeen::writeWireJson(*read.value), wire);
}

void TestResultFile::staleTemporaryFilesAreRemoved_data() {
    QTest::addColumn<QString>("neighbour");
    QTest::addColumn<bool>("removed");
    // The name to be removed is a dot, the result's own name, a dot, six letters or digits and
    // ".saving". The rows after it each break that pattern in some way and must survive, as they
    // may belong to someone else.
    QTest::newRow("left by a crash") << ".arm_detect.jpg.Ab12yZ.saving" << true;
    QTest::newRow("another result's") << ".leg_detect.jpg.Ab12yZ.saving" << false;
    QTest::newRow("five characters") << ".arm_detect.jpg.Ab12y.saving" << false;
    QTest::newRow("seven characters") << ".arm_detect.jpg.Ab12yZq.saving" << false;
    QTest::newRow("not letters or digits") << ".arm_detect.jpg.Ab-2yZ.saving" << false;
    QTest::newRow("not hidden") << "arm_detect.jpg.Ab12yZ.saving" << false;
    QTest::newRow("the user's backup") << "arm_detect.jpg.backup" << false;
}

void TestResultFile::staleTemporaryFilesAreRemoved() {
    QFETCH(QString, neighbour);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString stale = dir.filePath(neighbour);
    QVERIFY(writeAll(stale, "half a JPEG"));
    // The clean-up happens as part of an ordinary save to the result the stale file belongs to;
    // nothing else is called for it.
    QVERIFY(vardeen::writeResultFile(dir.filePath("arm_detect.jpg").toStdString(), quarters(3),
                                     metadata())
                .ok());
    QCOMPARE(QFile::exists(stale), !removed);
    QVERIFY(QFile::exists(dir.filePath("arm_detect.jpg")));
}

void TestResultFile::largeFilesAreReadByTheirHeader_data() {
    QTest::addColumn<bool>("resultHeader");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QString>("reason");
    // An empty reason means that the read must succeed.
    QTest::newRow("result, then gigabytes of scan") << true << QByteArray() << QString();
    // The zeros added by the test stand where the next marker's 0xff should be.
    QTest::newRow("JPEG start, then no markers")
        << false << QByteArray("\xff\xd8", 2) << "break off";
    // The length field counts its own two bytes, so 1 is impossible; a reader that trusted it
    // could step backwards or stand still.
    QTest::newRow("JPEG start, broken segment length")
        << false << QByteArray("\xff\xd8\xff\xe1\x00\x01", 6) << "malformed";
    // Without a JPEG start there is no header to stop at, so the size of the file itself is the
    // ground for refusal.
    QTest::newRow("not a JPEG") << false << QByteArray("\x89PNG\r\n\x1a\n", 8) << "too large";
    // Markers without a length and fill bytes add no segment, but as many as a file
    // holds would be gathered and walked through; beyond the header cap they are refused.
    const QByteArray start("\xff\xd8", 2);
    // 5 << 20 pairs of two bytes make 10 MiB.
    QTest::newRow("JPEG start, then 10 MiB of FF 01 markers")
        << false << start + QByteArray("\xff\x01", 2).repeated(5 << 20) << "malformed";
    QTest::newRow("JPEG start, then 10 MiB of restart markers")
        << false << start + QByteArray("\xff\xd3", 2).repeated(5 << 20) << "malformed";
    QTest::newRow("JPEG start, then 10 MiB of fill bytes")
        << false << start + QByteArray(10 << 20, '\xff') << "malformed";
}

void TestResultFile::largeFilesAreReadByTheirHeader() {
    QFETCH(bool, resultHeader);
    QFETCH(QByteArray, start);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("huge_detect.jpg");
    if (resultHeader) {
        QVERIFY(vardeen::writeResultFile(path.toStdString(), quarters(3), metadata()).ok());
    } else {
        QVERIFY(writeAll(path, start));
    }
    // Two gibibytes of zeros, sparse on disk: the reader must never walk through them.
    QFile file(path);
    // The cast comes before the shift because 2 << 30 does not fit in an int.
    QVERIFY(file.resize(qint64(2) << 30));
    const auto read = vardeen::readResultMetadata(path.toStdString());
    if (reason.isEmpty()) {
        QVERIFY2(read.ok(), read.error.c_str());
        QCOMPARE(QString::fromStdString(vardeen::writeWireJson(*read.value)),
                 QString(kMetadataWire));
    } else {
        QVERIFY(!read.ok());
        QVERIFY2(QString::fromStdString(read.error).contains(reason), read.error.c_str());
    }
}

void TestResultFile::patientFieldsRoundTrip_data() {
    QTest::addColumn<QByteArray>("patient");
    QTest::addColumn<QByteArray>("stored"); // as our reader gives it back
    QTest::newRow("all eleven, markup and accents")
        << QByteArray(
               R"j({"Patient ID": "P<17> & 'B'", "Visit Date": "03/07/2022",)j"
               R"j( "Wound Type": "venous", "Graft Name": "skin", "Graft Size(sq cm)": "4",)j"
               R"j( "Wound Depth(cm)": "0.5", "Patient Height(cm)": "170",)j"
               R"j( "Patient Age": "71", "Patient Weight(kg)": "80",)j"
               R"j( "Patient Gender": "f", "Patient Ethnicity": "Fran\u00e7aise"})j")
        << QByteArray(
               R"j({"Patient ID": "P<17> & 'B'", "Visit Date": "03/07/2022",)j"
               R"j( "Wound Type": "venous", "Graft Name": "skin", "Graft Size(sq cm)": "4",)j"
               R"j( "Wound Depth(cm)": "0.5", "Patient Height(cm)": "170",)j"
               R"j( "Patient Age": "71", "Patient Weight(kg)": "80",)j"
               R"j( "Patient Gender": "f", "Patient Ethnicity": "Fran\u00e7aise"})j");
    // Two different reasons to drop a field: "Patient ID" is empty, and "plan_type" is not one of
    // the patient fields.
    QTest::newRow("empty fields are not stored")
        << QByteArray(R"({"Patient ID": "", "Visit Date": "03/07/2022", "plan_type": "x"})")
        << QByteArray(R"({"Visit Date": "03/07/2022"})");
    // A null record is accepted on writing and comes back as an empty object, not as null.
    QTest::newRow("no record") << QByteArray("null") << QByteArray("{}");
}

void TestResultFile::patientFieldsRoundTrip() {
    QFETCH(QByteArray, patient);
    QFETCH(QByteArray, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath("who_detect.jpg");
    const auto saved = vardeen::writeResultFile(path.toStdString(), quarters(3), metadata(),
                                                *vardeen::parseJson(patient.toStdString()).value);
    QVERIFY2(saved.ok(), saved.error.c_str());
    const auto read = vardeen::readResultFile(path.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    // The comment stays exactly as before.
    QCOMPARE(QString::fromStdString(vardeen::writeWireJson(read.value->metadata)),
             QString(kMetadataWire));
    QCOMPARE(QString::fromStdString(vardeen::writeWireJson(read.value->patient)),
             QString::fromUtf8(stored));

    // Another reader of XMP finds the same fields under our namespace.
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    // A missing tool fails the test instead of skipping it, so the check by a second reader cannot
    // drop out unnoticed.
    QVERIFY2(!exiftool.isEmpty(), "exiftool is installed by scripts/install-deps");
    QProcess process;
    process.start(exiftool, {"-j", "-xmp:all", "-charset", "utf8", path});
    QVERIFY(process.waitForFinished(60000));
    const auto listed = vardeen::parseJson(process.readAllStandardOutput().toStdString());
    // exiftool prints an array with one object for each file given, here one.
    QVERIFY(listed.ok() && listed.value->is_array() && listed.value->size() == 1);
    const Json& tags = listed.value->at(0);
    const Json expected = *vardeen::parseJson(stored.toStdString()).value;
    // Goes through the table of known fields and not through the stored record, so a tag that
    // should be absent is noticed as well as one that is missing.
    for (const vardeen::PatientField& field : vardeen::kPatientXmpFields) {
        const auto tag = tags.find(field.xmpName);
        const auto want = expected.find(field.key);
        QVERIFY2((tag != tags.end()) == (want != expected.end()), field.xmpName);
        if (want != expected.end()) {
            // exiftool prints values that look like numbers without quotes, so "170" arrives as
            // the number 170; numberText brings it back to text for the comparison.
            QCOMPARE(vardeen::numberText(*tag), want->get<std::string>());
        }
    }
}

void TestResultFile::readerFailures_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    std::vector<uchar> plain;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)), plain);
    const QByteArray plainJpeg(reinterpret_cast<const char*>(plain.data()), int(plain.size()));
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)), png);

    // A null array means that no file is written at all, unlike the "empty file" row, whose
    // QByteArray("") is empty but not null.
    QTest::newRow("missing file") << QByteArray() << "does not exist";
    QTest::newRow("folder") << QByteArray() << "not a file";
    QTest::newRow("not an image") << QByteArray("{\"orientation\": 1}") << "not a readable image";
    QTest::newRow("empty file") << QByteArray("") << "not a readable image";
    QTest::newRow("JPEG without Exif") << plainJpeg << "no Exif";
    QTest::newRow("PNG without Exif")
        << QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size())) << "no Exif";
    // The null comment leaves the tag out, while the extra tags ensure that there is an Exif block
    // to look in.
    QTest::newRow("Exif without UserComment")
        << jpegWithExif(Exiv2::bigEndian, QByteArray(), true) << "no UserComment";
    // The text after the code is valid JSON, so only the character code can be the ground for
    // refusal.
    QTest::newRow("ASCII character code")
        << jpegWithExif(Exiv2::bigEndian, QByteArray("ASCII\0\0\0{}", 10), false)
        << "Unicode character code";
    // Four bytes, fewer than the eight of the code, so comparing the code must not read past the
    // end.
    QTest::newRow("comment shorter than its code")
        << jpegWithExif(Exiv2::bigEndian, QByteArray("UNIC"), false) << "Unicode character code";
    // Two characters make four bytes and the added zero makes five, which cannot be split into
    // 16-bit units.
    QTest::newRow("odd length") << jpegWithExif(Exiv2::bigEndian,
                                                unicodeComment("{}") + QByteArray(1, '\0'), false)
                                << "odd number";
    // DC00 may only follow a high surrogate, and here it comes first.
    QTest::newRow("lone low surrogate")
        << jpegWithExif(Exiv2::bigEndian,
                        QByteArray("UNICODE", 8) + QByteArray("\xdc\x00\x00\x31", 4), false)
        << "not valid UTF-16";
    // D83D opens a pair, but the text ends before its second half.
    QTest::newRow("high surrogate at the end")
        << jpegWithExif(Exiv2::bigEndian,
                        QByteArray("UNICODE", 8) + QByteArray("\x00\x31\xd8\x3d", 4), false)
        << "not valid UTF-16";
    QTest::newRow("not JSON") << jpegWithExif(Exiv2::bigEndian, unicodeComment("wound 1: 2.5 cm"),
                                              false)
                              << "not JSON";
    // Read as big-endian, the bytes 7B 00 7D 00 are U+7B00 and U+7D00: valid UTF-16, but not JSON.
    // The file's little-endian TIFF order must not lead the reader to swap the text.
    QTest::newRow("little-endian UTF-16")
        << jpegWithExif(Exiv2::littleEndian, QByteArray("UNICODE", 8) + QByteArray("{\0}\0", 4),
                        false)
        << "not JSON";
}

void TestResultFile::readerFailures() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath("case_detect.jpg");
    // The row is recognised by its name, since content cannot describe a folder; renaming the row
    // would turn it into a second missing file.
    if (QByteArray(QTest::currentDataTag()) == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("case_detect.jpg"));
    } else if (!content.isNull()) {
        QVERIFY(writeAll(path, content));
    }
    const auto read = vardeen::readResultMetadata(path.toStdString());
    QVERIFY(!read.ok());
    QVERIFY2(QString::fromStdString(read.error).contains(reason), read.error.c_str());
}

// The trend, the trajectory and the command-line reader take a file's figures as they
// are, so the reader refuses those beyond sense; the comment is written as any writer may.
void TestResultFile::figuresBeyondSenseAreRefused_data() {
    QTest::addColumn<QByteArray>("wounds");
    QTest::addColumn<QString>("reason"); // empty: the file is read
    QTest::newRow("area 1e300") << QByteArray(R"([{"number": 1, "surface_area": 1e300}])")
                                << "\"surface_area\" is 1e+300 sq cm, beyond 10000 sq cm";
    QTest::newRow("area negative")
        << QByteArray(R"([{"number": 1, "surface_area": -3.5}])") << "is -3.5 sq cm, below 0 sq cm";
    // 1e308 twice is more than a double can hold and gives infinity, so the check has to cope with
    // a sum that is not finite.
    QTest::newRow("areas whose sum overflows")
        << QByteArray(R"([{"surface_area": 1e308}, {"surface_area": 1e308}])")
        << "beyond 10000 sq cm";
    // Each area is below the limit by itself; only the sum, 10000.5, is beyond it.
    QTest::newRow("areas adding up past 10000 sq cm")
        << QByteArray(R"([{"surface_area": 5000.5}, {"surface_area": 5000}])")
        << "the wounds' total area is 10000.5 sq cm";
    QTest::newRow("tissue share past 100 %")
        << QByteArray(R"([{"surface_area": 2, "subcutaneous tissue": 101}])") << "beyond 100 %";
    QTest::newRow("good result") << QByteArray(R"([{"number": 1, "width": 2.5, "length": 3,)"
                                               R"( "surface_area": 5.12}])")
                                 << QString();
    // The limit itself is still accepted: 5000 + 5000 is exactly 10000.
    QTest::newRow("areas adding up to 10000 sq cm")
        << QByteArray(R"([{"surface_area": 5000}, {"surface_area": 5000}])") << QString();
}

void TestResultFile::figuresBeyondSenseAreRefused() {
    QFETCH(QByteArray, wounds);
    QFETCH(QString, reason);
    const QByteArray comment =
        R"({"orientation": 1, "imgcreate": "03/07/2022", "wound": )" + wounds + "}";
    QTemporaryDir dir;
    const QString path = dir.filePath("figures_detect.jpg");
    // Built by hand and not saved with writeResultFile, so the outcome depends on the reader
    // alone.
    QVERIFY(writeAll(path, jpegWithExif(Exiv2::bigEndian, unicodeComment(comment), false)));
    const auto read = vardeen::readResultFile(path.toStdString());
    if (reason.isEmpty()) {
        QVERIFY2(read.ok(), read.error.c_str());
        QVERIFY(read.value->metadata["wound"] == Json::parse(wounds.toStdString()));
    } else {
        QVERIFY(!read.ok());
        // The message must hold both the general wording and the figure at fault, so a file
        // refused for some other cause does not pass.
        QVERIFY2(QString::fromStdString(read.error).contains("figures beyond sense") &&
                     QString::fromStdString(read.error).contains(reason),
                 read.error.c_str());
    }
}

void TestResultFile::calibrationRoundTrip_data() {
    QTest::addColumn<std::optional<double>>("pixelsPerCm");
    QTest::addColumn<QString>("stored");
    QTest::newRow("a sample's ruler") << std::optional<double>(94.8) << "94.8";
    // Fourteen significant digits; a writer using the usual six would store 63.1235 and the exact
    // comparison would fail.
    QTest::newRow("every digit kept")
        << std::optional<double>(63.123456789012) << "63.123456789012";
    QTest::newRow("none, as before") << std::optional<double>() << QString();
}

void TestResultFile::calibrationRoundTrip() {
    QFETCH(std::optional<double>, pixelsPerCm);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath("r_detect.jpg");
    // The empty string is the capture date, left out here. The patient field is included because
    // both kinds of data share one XMP packet and must not displace each other.
    QVERIFY(vardeen::writeResultFile(path.toStdString(), quarters(3), metadata(),
                                     Json{{"Patient ID", "P-017"}}, std::string(), pixelsPerCm)
                .ok());
    const auto read = vardeen::readResultFile(path.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    // Compares the optionals, so a file without calibration must come back as no value and not as
    // 0.
    QCOMPARE(read.value->pixelsPerCm, pixelsPerCm);
    QCOMPARE(read.value->patient.value("Patient ID", std::string()), std::string("P-017"));

    // Another reader finds it under the result namespace, beside the patient's.
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    QVERIFY2(!exiftool.isEmpty(), "exiftool is installed by scripts/install-deps");
    QProcess process;
    // -G1 puts the namespace group before each tag name, which the lookups below rely on, and -n
    // asks for plain values without conversion for display.
    process.start(exiftool, {"-j", "-G1", "-xmp:all", "-n", path});
    QVERIFY(process.waitForFinished(60000));
    const auto listed = vardeen::parseJson(process.readAllStandardOutput().toStdString());
    QVERIFY(listed.ok() && listed.value->is_array() && listed.value->size() == 1);
    const Json& tags = listed.value->at(0);
    const auto tag = tags.find("XMP-vardeenResult:PixelsPerCm");
    QCOMPARE(tag != tags.end(), !stored.isEmpty());
    if (tag != tags.end()) {
        QCOMPARE(QString::fromStdString(vardeen::numberText(*tag)), stored);
    }
    QVERIFY(tags.contains("XMP-vardeenPatient:PatientID"));
}

void TestResultFile::malformedCalibrationIsAFailure_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("words") << "ninety";
    // A parser that stops at the first unknown character would take this as 94, so the whole text
    // has to be a number.
    QTest::newRow("decimal comma") << "94,8";
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-94.8";
    // Common number parsers accept "inf", so being parsed is not enough.
    QTest::newRow("infinite") << "inf";
    // A property that is present but empty is a failure, whereas an absent one is simply no
    // calibration.
    QTest::newRow("empty") << "";
}

void TestResultFile::malformedCalibrationIsAFailure() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    const std::string path = dir.filePath("r_detect.jpg").toStdString();
    QVERIFY(vardeen::writeResultFile(path, quarters(3), metadata()).ok());
    // Exiv2 rejects an XMP key whose prefix is not registered, so this must come before the key is
    // used below.
    vardeen::registerResultXmpNamespace();
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    // Added with Exiv2 to a good file, since writeResultFile takes the calibration as a number and
    // could not store text such as "ninety".
    image->xmpData()["Xmp.vardeenResult.pixelsPerCm"] = value.toStdString();
    image->writeMetadata();

    const auto read = vardeen::readResultFile(path);
    QVERIFY(!read.ok());
    QVERIFY2(QString::fromStdString(read.error).contains("calibration"), read.error.c_str());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestResultFile)
#include "test_result_file.moc"
