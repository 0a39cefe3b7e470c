// Display size, resize factor and calibration rectangle, checked to the pixel.
#include "workspace/CalibrationGeometry.h"
#include "workspace/DisplayGeometry.h"

#include <QtTest>

#include <cmath>

using namespace vardeen;

Q_DECLARE_METATYPE(vardeen::RectCorners)

namespace {

QString cornersText(const RectCorners& corners) {
    QStringList parts;
    for (const PixelPoint& p : corners) {
        parts << QStringLiteral("(%1, %2)").arg(p.x).arg(p.y);
    }
    return parts.join(QStringLiteral(", "));
}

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
    void reversedPressesGiveNegativeZero();
    void equalXGivesRightAngle_data();
    void equalXGivesRightAngle();
    void pressesOnOneSpotAreRefused();
    void sliderRect_data();
    void sliderRect();
    void sliderAtPressAngleCoversPressRect();
};

void TestWorkspaceGeometry::displaySize_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("newCols");
    QTest::addColumn<int>("newRows");
    QTest::addColumn<double>("factor");

    QTest::newRow("landscape 800x600") << 800 << 600 << 1002 << 751 << 600.0 / 751.0;
    QTest::newRow("portrait 600x800") << 600 << 800 << 751 << 1002 << 800.0 / 1002.0;
    QTest::newRow("square 1000x1000") << 1000 << 1000 << 1002 << 1002 << 1000.0 / 1002.0;
    QTest::newRow("small 640x480 enlarged") << 640 << 480 << 1002 << 751 << 480.0 / 751.0;
    QTest::newRow("wide 960x540 truncated") << 960 << 540 << 1002 << 563 << 540.0 / 563.0;
    QTest::newRow("photo 6000x4000") << 6000 << 4000 << 1002 << 668 << 4000.0 / 668.0;
    QTest::newRow("upright photo 4000x6000") << 4000 << 6000 << 668 << 1002 << 6000.0 / 1002.0;
    QTest::newRow("one row 1002x1") << 1002 << 1 << 1002 << 1 << 1.0;
    QTest::newRow("single pixel") << 1 << 1 << 1002 << 1002 << 1.0 / 1002.0;
    QTest::newRow("just square-ish 1001x1000") << 1001 << 1000 << 1002 << 1000 << 1.0;
}

void TestWorkspaceGeometry::displaySize() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, newCols);
    QFETCH(int, newRows);
    QFETCH(double, factor);

    const Outcome<DisplayGeometry> geometry = displayGeometry(cols, rows);
    QVERIFY2(geometry.ok(), geometry.error.c_str());
    QCOMPARE(geometry.value->cols, newCols);
    QCOMPARE(geometry.value->rows, newRows);
    // Exactly rows over rows, computed the same way, so equality is exact.
    QCOMPARE(geometry.value->resizeFactor, factor);
}

void TestWorkspaceGeometry::tooNarrowIsRefused_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");

    QTest::newRow("1003x1") << 1003 << 1;
    QTest::newRow("2004x1") << 2004 << 1;
    QTest::newRow("1x1003") << 1 << 1003;
    // 1002 x (1 / 1002) comes to just below 1 in double precision and truncates to 0.
    QTest::newRow("1x1002") << 1 << 1002;
    QTest::newRow("5000x2") << 5000 << 2;
    QTest::newRow("no rows") << 100 << 0;
    QTest::newRow("no columns") << 0 << 100;
}

void TestWorkspaceGeometry::tooNarrowIsRefused() {
    QFETCH(int, cols);
    QFETCH(int, rows);

    const Outcome<DisplayGeometry> geometry = displayGeometry(cols, rows);
    QVERIFY(!geometry.ok());
    QVERIFY(!geometry.error.empty());
}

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
    QTest::newRow("rising ruler") << 100 << 700 << 300 << 600 << std::sqrt(50000.0)
                                  << std::atan(-0.5) * 180.0 / M_PI
                                  << corners({{100, 700}, {300, 600}, {149, 300}, {-50, 400}})
                                  << 124.5 << 500.0;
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
    QVERIFY(rect);
    QCOMPARE(rect->length, length);
    QCOMPARE(rect->angle, angle);
    QCOMPARE(cornersText(rect->corners), cornersText(expected));
    QCOMPARE(rect->cx, cx);
    QCOMPARE(rect->cy, cy);
}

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
    QVERIFY(std::isfinite(rect->cx) && std::isfinite(rect->cy));
}

void TestWorkspaceGeometry::pressesOnOneSpotAreRefused() {
    QVERIFY(!rectFromPresses({250, 250}, {250, 250}));
    QVERIFY(rectFromPresses({250, 250}, {251, 250}));
}

void TestWorkspaceGeometry::sliderRect_data() {
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<double>("length");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<RectCorners>("expected");

    const double rising = std::sqrt(50000.0);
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
    for (const PixelPoint& corner : rect->corners) {
        bool near = false;
        for (const PixelPoint& other : turned) {
            near = near || (std::abs(corner.x - other.x) <= 1 && std::abs(corner.y - other.y) <= 1);
        }
        QVERIFY2(near, qPrintable(cornersText(rect->corners) + " vs " + cornersText(turned)));
    }
}

QTEST_GUILESS_MAIN(TestWorkspaceGeometry)
#include "test_workspace_geometry.moc"
