// Display size, resize factor and calibration rectangle, checked to the pixel.
#include "workspace/CalibrationGeometry.h"
#include "workspace/DisplayGeometry.h"

#include <QtTest>

#include <cmath>
#include <random>

using namespace vardeen;

// Lets the corners be a column of a data table and be read back with QFETCH. The macro has to
// stand outside every namespace and before the first use of the type, hence the qualified name.
Q_DECLARE_METATYPE(vardeen::RectCorners)

namespace {

// Comparing the corners as text makes a failed QCOMPARE print both sets of coordinates, in the
// form "(100, 700), (300, 700), ...". The coordinates are integers, so nothing is lost in the
// text.
QString cornersText(const RectCorners& corners) {
    QStringList parts;
    for (const PixelPoint& p : corners) {
        parts << QStringLiteral("(%1, %2)").arg(p.x).arg(p.y);
    }
    return parts.join(QStringLiteral(", "));
}

// Fills the corners in the order given. Pass exactly four points, as the loop does not check the
// count.
RectCorners corners(std::initializer_list<std::pair<int, int>> points) {
    RectCorners out;
    int i = 0;
    for (const auto& [x, y] : points) {
        out[i++] = PixelPoint{x, y};
    }
    return out;
}

} // namespace

class TestWorkspaceGeometry : public QObject {
    Q_OBJECT
private slots:
    void displaySize_data();
    void displaySize();
    void tooNarrowIsRefused_data();
    void tooNarrowIsRefused();
    void pressRect_data();
    void pressRect();
    void pressRectMatchesStatedArithmetic();
    void reversedPressesGiveNegativeZero();
    void equalXGivesRightAngle_data();
    void equalXGivesRightAngle();
    void pressesOnOneSpotAreRefused();
    void sliderRect_data();
    void sliderRect();
    void sliderAtPressAngleCoversPressRect();
};

// The longer side becomes 1002 and the other is scaled and truncated: 800 x 600 gives 1002 x 600 /
// 800 = 751.5, so 751. The factor is taken from the rows in both orientations. After truncation
// the columns would give a slightly different one, 800 / 1002 = 0.7984 against 600 / 751 = 0.7989.
void TestWorkspaceGeometry::displaySize_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("newCols");
    QTest::addColumn<int>("newRows");
    QTest::addColumn<double>("factor");

    QTest::newRow("landscape 800x600") << 800 << 600 << 1002 << 751 << 600.0 / 751.0;
    QTest::newRow("portrait 600x800") << 600 << 800 << 751 << 1002 << 800.0 / 1002.0;
    QTest::newRow("square 1000x1000") << 1000 << 1000 << 1002 << 1002 << 1000.0 / 1002.0;
    // Small photographs are enlarged, which puts the factor below 1, here about 0.64.
    QTest::newRow("small 640x480 enlarged") << 640 << 480 << 1002 << 751 << 480.0 / 751.0;
    QTest::newRow("wide 960x540 truncated") << 960 << 540 << 1002 << 563 << 540.0 / 563.0;
    QTest::newRow("photo 6000x4000") << 6000 << 4000 << 1002 << 668 << 4000.0 / 668.0;
    QTest::newRow("upright photo 4000x6000") << 4000 << 6000 << 668 << 1002 << 6000.0 / 1002.0;
    // The shorter side comes to exactly 1 and is accepted, while the upright 1 x 1002 is refused
    // further down. The two orientations round differently.
    QTest::newRow("one row 1002x1") << 1002 << 1 << 1002 << 1 << 1.0;
    QTest::newRow("single pixel") << 1 << 1 << 1002 << 1002 << 1.0 / 1002.0;
    // Scaling gives 1002 x 1000 / 1001 = 1000.999, which truncation brings down to 1000.
    QTest::newRow("just square-ish 1001x1000") << 1001 << 1000 << 1002 << 1000 << 1.0;
}

void TestWorkspaceGeometry::displaySize() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, newCols);
    QFETCH(int, newRows);
    QFETCH(double, factor);

    const Outcome<DisplayGeometry> geometry = displayGeometry(cols, rows);
    // Stops here with the error text on failure, before the value is read.
    QVERIFY2(geometry.ok(), geometry.error.c_str());
    QCOMPARE(geometry.value->cols, newCols);
    QCOMPARE(geometry.value->rows, newRows);
    // Exactly rows over rows, computed the same way, so equality is exact.
    QCOMPARE(geometry.value->resizeFactor, factor);
}

void TestWorkspaceGeometry::tooNarrowIsRefused_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");

    // The shorter side would be 1002 / 1003 = 0.999, truncated to 0, and an image without rows
    // cannot be shown.
    QTest::newRow("1003x1") << 1003 << 1;
    QTest::newRow("2004x1") << 2004 << 1;
    QTest::newRow("1x1003") << 1 << 1003;
    // 1002 x (1 / 1002) comes to just below 1 in double precision and truncates to 0.
    QTest::newRow("1x1002") << 1 << 1002;
    // Two rows are not enough either: 1002 x 2 / 5000 = 0.4.
    QTest::newRow("5000x2") << 5000 << 2;
    QTest::newRow("no rows") << 100 << 0;
    QTest::newRow("no columns") << 0 << 100;
}

void TestWorkspaceGeometry::tooNarrowIsRefused() {
    QFETCH(int, cols);
    QFETCH(int, rows);

    const Outcome<DisplayGeometry> geometry = displayGeometry(cols, rows);
    QVERIFY(!geometry.ok());
    // A refusal has to carry a text.
    QVERIFY(!geometry.error.empty());
}

// The first two corners are the presses. The third and fourth are the second and first press moved
// by 1.5 x length at right angles to the ruler, each coordinate truncated toward zero. The last
// two columns are the midpoint of the first and third corners.
void TestWorkspaceGeometry::pressRect_data() {
    QTest::addColumn<int>("x1");
    QTest::addColumn<int>("y1");
    QTest::addColumn<int>("x2");
    QTest::addColumn<int>("y2");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("angle");
    QTest::addColumn<RectCorners>("expected");
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");

    // cos 90 degrees is slightly above zero in double precision, which truncates the
    // fourth corner's x to 99.
    QTest::newRow("horizontal ruler")
        << 100 << 700 << 300 << 700 << 200.0 << 0.0
        << corners({{100, 700}, {300, 700}, {300, 400}, {99, 400}}) << 200.0 << 550.0;
    // The offset is 150 across and 300 up. The third x, 300 - 150, lands just below 150 and
    // becomes 149, while the fourth, 100 - 150, stays at -50 because truncation goes toward zero.
    // The midpoint's x is then (100 + 149) / 2 = 124.5.
    QTest::newRow("rising ruler") << 100 << 700 << 300 << 600 << std::sqrt(50000.0)
                                  << std::atan(-0.5) * 180.0 / M_PI
                                  << corners({{100, 700}, {300, 600}, {149, 300}, {-50, 400}})
                                  << 124.5 << 500.0;
    // Degrees times pi/180 divided afterwards would put these corners one pixel off.
    QTest::newRow("ruler falling to the right")
        << 394 << 162 << 903 << 108 << std::sqrt(509.0 * 509.0 + 54.0 * 54.0) << -6.055878453030899
        << corners({{394, 162}, {903, 108}, {822, -655}, {313, -601}}) << 608.0 << -246.5;
    // Both differences are negative, -513 and -4, so the slope and the angle are positive. The
    // rectangle still lies above the ruler, as for presses from left to right.
    QTest::newRow("ruler pressed right to left")
        << 747 << 847 << 234 << 843 << std::sqrt(513.0 * 513.0 + 4.0 * 4.0) << 0.4467416640153826
        << corners({{747, 847}, {234, 843}, {239, 73}, {752, 77}}) << 493.0 << 460.0;
}

void TestWorkspaceGeometry::pressRect() {
    QFETCH(int, x1);
    QFETCH(int, y1);
    QFETCH(int, x2);
    QFETCH(int, y2);
    QFETCH(double, length);
    QFETCH(double, angle);
    QFETCH(RectCorners, expected);
    QFETCH(double, cx);
    QFETCH(double, cy);

    const std::optional<CalibrationRect> rect = vardeen::rectFromPresses({x1, y1}, {x2, y2});
    // The result is empty when no rectangle can be formed, so it is checked before it is read.
    QVERIFY(rect);
    QCOMPARE(rect->length, length);
    QCOMPARE(rect->angle, angle);
    QCOMPARE(cornersText(rect->corners), cornersText(expected));
    QCOMPARE(rect->cx, cx);
    QCOMPARE(rect->cy, cy);
}

void TestWorkspaceGeometry::pressRectMatchesStatedArithmetic() {
    // The rectangle worked out afresh, step by step, with the conversion constants written
    // out as decimals, over press pairs spread across the display image.
    constexpr double radiansPerDegree = 0.017453292519943295;
    constexpr double degreesPerRadian = 57.29577951308232;
    // The fixed seed repeats the same sequence of numbers, so a failing pair comes up again on the
    // next run.
    std::mt19937 random(20261216);
    // Both bounds are included, so the largest coordinate is one below the long side.
    std::uniform_int_distribution<int> coordinate(0, kDisplayLongSide - 1);
    int compared = 0;
    // Counts compared pairs, not attempts, so skipped pairs do not lower the number of checks.
    while (compared < 20000) {
        const int x1 = coordinate(random);
        const int y1 = coordinate(random);
        const int x2 = coordinate(random);
        const int y2 = coordinate(random);
        // Equal x would divide by zero below; such pairs have their own test.
        if (x1 == x2) {
            continue;
        }
        const double dx = static_cast<double>(x2) - x1;
        const double dy = static_cast<double>(y2) - y1;
        const double length = std::sqrt(dx * dx + dy * dy);
        const double angle = std::atan(dy / dx) * degreesPerRadian;
        // The 90 degrees are added before the conversion to radians. Another order can change the
        // last bit, and truncation can turn that into a whole pixel.
        const double v = (angle + 90.0) * radiansPerDegree;
        const RectCorners expected{PixelPoint{x1, y1}, PixelPoint{x2, y2},
                                   PixelPoint{static_cast<int>(x2 - std::cos(v) * 1.5 * length),
                                              static_cast<int>(y2 - std::sin(v) * 1.5 * length)},
                                   PixelPoint{static_cast<int>(x1 - std::cos(v) * 1.5 * length),
                                              static_cast<int>(y1 - std::sin(v) * 1.5 * length)}};

        const std::optional<CalibrationRect> rect = rectFromPresses({x1, y1}, {x2, y2});
        const QString pair =
            QStringLiteral("presses (%1, %2) (%3, %4)").arg(x1).arg(y1).arg(x2).arg(y2);
        QVERIFY2(rect, qPrintable(pair));
        // Plain equality is used because QCOMPARE allows doubles a small tolerance, which would
        // hide a difference in the last bits.
        QVERIFY2(rect->angle == angle, qPrintable(pair));
        QVERIFY2(rect->corners == expected, qPrintable(pair + ": " + cornersText(rect->corners) +
                                                       " vs " + cornersText(expected)));
        // The midpoint is taken from the truncated third corner, not from its exact position.
        QVERIFY2(rect->cx == (x1 + expected[2].x) / 2.0 && rect->cy == (y1 + expected[2].y) / 2.0,
                 qPrintable(pair));
        ++compared;
    }
}

// Swapping the presses of the horizontal ruler swaps which corner loses a pixel: now the third one
// has x 99, and the midpoint moves from 200 to (300 + 99) / 2 = 199.5.
void TestWorkspaceGeometry::reversedPressesGiveNegativeZero() {
    const std::optional<CalibrationRect> rect = rectFromPresses({300, 700}, {100, 700});
    QVERIFY(rect);
    QCOMPARE(rect->angle, 0.0);
    QVERIFY(std::signbit(rect->angle));
    QCOMPARE(rect->length, 200.0);
    QCOMPARE(cornersText(rect->corners),
             cornersText(corners({{300, 700}, {100, 700}, {99, 400}, {300, 400}})));
    QCOMPARE(rect->cx, 199.5);
    QCOMPARE(rect->cy, 550.0);
}

// For the downward press the direction is 90 + 90 = 180 degrees, so x becomes 100 + 300 = 400. The
// sine of 180 degrees comes out slightly above zero, which truncates y to 299 and 99. For the
// upward press the direction is 0 and its sine exactly zero, so no pixel is lost.
void TestWorkspaceGeometry::equalXGivesRightAngle_data() {
    QTest::addColumn<int>("y2");
    QTest::addColumn<double>("angle");
    QTest::addColumn<RectCorners>("expected");

    // The rectangle stands beside a vertical ruler, 1.5 x length to the right
    // (downwards press) or to the left (upwards press).
    QTest::newRow("second press below")
        << 300 << 90.0 << corners({{100, 100}, {100, 300}, {400, 299}, {400, 99}});
    QTest::newRow("second press above")
        << -100 << -90.0 << corners({{100, 100}, {100, -100}, {-200, -100}, {-200, 100}});
}

void TestWorkspaceGeometry::equalXGivesRightAngle() {
    QFETCH(int, y2);
    QFETCH(double, angle);
    QFETCH(RectCorners, expected);

    const std::optional<CalibrationRect> rect = rectFromPresses({100, 100}, {100, y2});
    QVERIFY(rect);
    QCOMPARE(rect->angle, angle);
    QCOMPARE(rect->length, std::abs(y2 - 100.0));
    QCOMPARE(cornersText(rect->corners), cornersText(expected));
    // The slope has a zero divisor here, and no infinity or NaN from it may reach the midpoint.
    QVERIFY(std::isfinite(rect->cx) && std::isfinite(rect->cy));
}

void TestWorkspaceGeometry::pressesOnOneSpotAreRefused() {
    QVERIFY(!rectFromPresses({250, 250}, {250, 250}));
    // One pixel of distance is enough for a rectangle.
    QVERIFY(rectFromPresses({250, 250}, {251, 250}));
}

// The rectangle is rebuilt around its midpoint, length wide and 1.5 x length high before the turn.
// At 0 degrees the list starts at the top left, unlike the pressed rectangle, which starts at the
// first press.
void TestWorkspaceGeometry::sliderRect_data() {
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<double>("length");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<RectCorners>("expected");

    const double rising = std::sqrt(50000.0);
    // Half the sides are 111.8 and 167.7. A quarter turn swaps them, so x runs from 124.5 - 167.7
    // = -43.2 to 292.2 and y from 388.2 to 611.8, all truncated toward zero.
    QTest::newRow("rising ruler at 90")
        << 124.5 << 500.0 << rising << 90
        << corners({{292, 388}, {292, 611}, {-43, 611}, {-43, 388}});
    QTest::newRow("horizontal ruler at 0")
        << 200.0 << 550.0 << 200.0 << 0
        << corners({{100, 400}, {300, 400}, {300, 700}, {100, 700}});
    QTest::newRow("horizontal ruler at 180")
        << 200.0 << 550.0 << 200.0 << 180
        << corners({{300, 700}, {100, 700}, {99, 400}, {300, 400}});
}

void TestWorkspaceGeometry::sliderRect() {
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(double, length);
    QFETCH(int, degrees);
    QFETCH(RectCorners, expected);

    QCOMPARE(cornersText(vardeen::turnedRect(cx, cy, length, degrees)), cornersText(expected));
}

void TestWorkspaceGeometry::sliderAtPressAngleCoversPressRect() {
    // A ruler at 45 degrees: the slider at 45 gives the same rectangle up to a pixel of
    // truncation, corner order aside.
    const std::optional<CalibrationRect> rect = rectFromPresses({100, 100}, {400, 400});
    QVERIFY(rect);
    QCOMPARE(rect->angle, 45.0);
    const RectCorners turned = vardeen::turnedRect(rect->cx, rect->cy, rect->length, 45);
    // Looks for a turned corner within one pixel in both x and y, in whatever position it stands,
    // because the two functions start their lists at different corners.
    for (const PixelPoint& corner : rect->corners) {
        bool near = false;
        for (const PixelPoint& other : turned) {
            near = near || (std::abs(corner.x - other.x) <= 1 && std::abs(corner.y - other.y) <= 1);
        }
        QVERIFY2(near, qPrintable(cornersText(rect->corners) + " vs " + cornersText(turned)));
    }
}

// The geometry needs no widgets or screen, so a core application is enough.
QTEST_GUILESS_MAIN(TestWorkspaceGeometry)
#include "test_workspace_geometry.moc"
