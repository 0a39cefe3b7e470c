// Whether the environment a program starts with already bounds OpenCV's decoders at the
// program's pixel bound, read as OpenCV reads the variable.
#include "service/DecoderPixelLimit.h"

#include <QTest>

#include <cstdint>
#include <limits>

namespace {

// The service has the lower bound, so a limit set for the service also holds in the client, but
// not the other way round.
constexpr std::uint64_t kService = 50'000'000;
constexpr std::uint64_t kClient = 200'000'000;

} // namespace

// A value holds when it is text OpenCV accepts and its number is at most the bound. Text that
// OpenCV refuses counts as not holding, however small the number in it looks.
class TestDecoderPixelLimit : public QObject {
    Q_OBJECT

private slots:
    void holds_data() {
        // A null QByteArray and an empty one are different rows here: holds() passes the first on
        // as a null pointer and the second as an empty string.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<quint64>("bound");
        QTest::addColumn<bool>("holds");
        // A null value is the variable unset.
        QTest::newRow("unset") << QByteArray() << quint64(kService) << false;
        QTest::newRow("equal") << QByteArray("50000000") << quint64(kService) << true;
        QTest::newRow("one above") << QByteArray("50000001") << quint64(kService) << false;
        QTest::newRow("lower") << QByteArray("1000") << quint64(kService) << true;
        QTest::newRow("zero refuses every image") << QByteArray("0") << quint64(kService) << true;
        QTest::newRow("higher: the client's bound in the service")
            << QByteArray("200000000") << quint64(kService) << false;
        QTest::newRow("lower: the service's bound in the client")
            << QByteArray("50000000") << quint64(kClient) << true;
        // This is 2^30, more than five times the client's bound.
        QTest::newRow("OpenCV's default") << QByteArray("1073741824") << quint64(kClient) << false;
        // The zeros in front do not make the number octal; it is read as 50,000,000.
        QTest::newRow("leading zeros") << QByteArray("00050000000") << quint64(kService) << true;
        QTest::newRow("garbage") << QByteArray("fifty million") << quint64(kService) << false;
        QTest::newRow("empty") << QByteArray("") << quint64(kService) << false;
        QTest::newRow("sign") << QByteArray("+1000") << quint64(kService) << false;
        QTest::newRow("negative") << QByteArray("-1") << quint64(kService) << false;
        QTest::newRow("space before") << QByteArray(" 1000") << quint64(kService) << false;
        QTest::newRow("space after") << QByteArray("1000 ") << quint64(kService) << false;
        // Read as hexadecimal this would be 4096 and under the bound, so the row shows that the
        // notation is refused, not the size.
        QTest::newRow("hexadecimal") << QByteArray("0x1000") << quint64(kService) << false;
        // 47 MB is 49,283,072 pixels and 48 MB 50,331,648: the suffix multiplies by 1024².
        QTest::newRow("megabytes lower") << QByteArray("47MB") << quint64(kService) << true;
        QTest::newRow("megabytes higher") << QByteArray("48MB") << quint64(kService) << false;
        QTest::newRow("megabytes in lower case") << QByteArray("47mb") << quint64(kService) << true;
        QTest::newRow("megabits spelling") << QByteArray("47Mb") << quint64(kService) << true;
        // 48,828 KB is 49,999,872 pixels and 48,829 KB 50,000,896.
        QTest::newRow("kilobytes lower") << QByteArray("48828KB") << quint64(kService) << true;
        QTest::newRow("kilobytes higher") << QByteArray("48829kb") << quint64(kService) << false;
        // 47 times 1024² would be under the bound, so it is the spelling of the suffix that
        // decides here.
        QTest::newRow("suffix OpenCV refuses") << QByteArray("47M") << quint64(kService) << false;
        QTest::newRow("mixed-case suffix OpenCV refuses")
            << QByteArray("47kB") << quint64(kService) << false;
        QTest::newRow("gigabytes OpenCV refuses") << QByteArray("1GB") << quint64(kClient) << false;
        QTest::newRow("suffix without digits") << QByteArray("MB") << quint64(kService) << false;
        QTest::newRow("largest 64-bit number")
            << QByteArray("18446744073709551615")
            << quint64(std::numeric_limits<std::uint64_t>::max()) << true;
        // This is 2^64. Wrapped to 64 bits it would be 0 and seem to hold under any bound.
        QTest::newRow("past 64 bits")
            << QByteArray("18446744073709551616")
            << quint64(std::numeric_limits<std::uint64_t>::max()) << false;
        // 2^44 MB is 2^64 pixels: OpenCV's product wraps to 0, which bounds nothing sensibly.
        QTest::newRow("product past 64 bits")
            << QByteArray("17592186044416MB") << quint64(std::numeric_limits<std::uint64_t>::max())
            << false;
    }

    void holds() {
        QFETCH(QByteArray, value);
        QFETCH(quint64, bound);
        QFETCH(bool, holds);
        // constData() of a null QByteArray points to an empty string, so without this choice the
        // unset variable would be tested as an empty one.
        QCOMPARE(
            vardeen::decoderPixelLimitHolds(value.isNull() ? nullptr : value.constData(), bound),
            holds);
    }
};

QTEST_GUILESS_MAIN(TestDecoderPixelLimit)
#include "test_decoder_pixel_limit.moc"
