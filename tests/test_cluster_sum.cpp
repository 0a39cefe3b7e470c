/*
 * Tests which points count as inside a drawn polygon, and the sum of the areas of the wounds whose
 * centroid lies inside one. The wounds are given as JSON text, so that 2, 2.0 and 1e1 arrive as
 * different kinds of number, and the sum is checked for its kind as well as its text. Lists of the
 * wrong shape must give an error and no partial sum. Polygons are closed lists, with the first
 * point repeated at the end.
 */
#include "workspace/ClusterSum.h"

#include "service/NumberText.h"

#include <QtTest>

using vardeen::Json;
using vardeen::PolygonPoint;
using Polygon = std::vector<PolygonPoint>;

Q_DECLARE_METATYPE(Polygon)

namespace {

// Closes pressed points the way the cluster mode does: the first point again at the end.
Polygon closed(Polygon points) {
    // front() needs a non-empty list, so an empty polygon stays empty. A single point becomes two
    // equal ones.
    if (!points.empty()) {
        points.push_back(points.front());
    }
    return points;
}

const Polygon kSquare = closed({{10, 10}, {20, 10}, {20, 20}, {10, 20}});

// A five-pointed star drawn in one stroke: its centre is enclosed twice.
Polygon star() {
    Polygon points;
    for (int i = 0; i < 5; ++i) {
        // Starts at the top, since y grows downwards, and moves on by 144 degrees, two fifths of a
        // turn. Each line thus skips one tip, which makes the star cross itself.
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        points.emplace_back(100 + 50 * std::cos(a), 100 + 50 * std::sin(a));
    }
    return closed(points);
}

// For texts that are valid JSON: the value is taken without a look at the error.
Json json(const char* text) {
    return *vardeen::parseJson(text).value;
}

} // namespace

class TestClusterSum : public QObject {
    Q_OBJECT

private slots:
    void pointInPolygon_data();
    void pointInPolygon();
    void sum_data();
    void sum();
    void malformedEntry_data();
    void malformedEntry();
};

void TestClusterSum::pointInPolygon_data() {
    QTest::addColumn<Polygon>("polygon");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("inside");
    QTest::newRow("square, inside") << kSquare << 15.0 << 15.0 << true;
    QTest::newRow("square, outside") << kSquare << 25.0 << 15.0 << false;
    // A ray to the right from (5, 10) runs through two corners. Counting just one of them would
    // turn outside into inside.
    QTest::newRow("square, beside a corner's row") << kSquare << 5.0 << 10.0 << false;
    // Left and upper edges belong to the square, right and lower ones do not. A point on the
    // border between two adjoining squares is therefore in exactly one of them.
    QTest::newRow("left edge counts") << kSquare << 10.0 << 15.0 << true;
    QTest::newRow("upper edge counts") << kSquare << 15.0 << 10.0 << true;
    QTest::newRow("right edge does not") << kSquare << 20.0 << 15.0 << false;
    QTest::newRow("lower edge does not") << kSquare << 15.0 << 20.0 << false;
    QTest::newRow("empty") << Polygon{} << 0.0 << 0.0 << false;
    // Without an area nothing is inside, not even the point itself.
    QTest::newRow("one point, on it") << closed({{5, 5}}) << 5.0 << 5.0 << false;
    QTest::newRow("two points, on the segment")
        << closed({{0, 0}, {10, 10}}) << 5.0 << 5.0 << false;
    QTest::newRow("two points, beside the segment")
        << closed({{0, 0}, {10, 10}}) << 4.0 << 5.0 << false;
    // The even-odd rule applies: the centre is enclosed twice and counts as outside, a tip is
    // enclosed once and counts as inside.
    QTest::newRow("star, centre enclosed twice") << star() << 100.0 << 100.0 << false;
    QTest::newRow("star, in a tip") << star() << 100.0 << 60.0 << true;
    // The diagonals cross at (10, 10), which leaves one lobe on the left and one on the right;
    // above and below the crossing is outside.
    QTest::newRow("bow tie, left lobe")
        << closed({{0, 0}, {20, 20}, {20, 0}, {0, 20}}) << 3.0 << 10.0 << true;
    QTest::newRow("bow tie, above the crossing")
        << closed({{0, 0}, {20, 20}, {20, 0}, {0, 20}}) << 10.0 << 3.0 << false;
    // At y = 8 the side from (15, 5) to (30, 30) has reached x = 16.8, so x = 25 lies beyond it,
    // in the notch.
    QTest::newRow("triangle, concave side")
        << closed({{0, 0}, {30, 0}, {15, 5}, {30, 30}, {0, 30}}) << 25.0 << 8.0 << false;
}

void TestClusterSum::pointInPolygon() {
    QFETCH(Polygon, polygon);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, inside);
    QCOMPARE(vardeen::pointInPolygon(polygon, x, y), inside);
}

void TestClusterSum::sum_data() {
    QTest::addColumn<QString>("wounds");
    QTest::addColumn<Polygon>("polygon");
    QTest::addColumn<QString>("total");
    QTest::addColumn<bool>("fraction");

    // Large enough to hold every centroid used with it, so in those rows only the areas decide the
    // result.
    const Polygon around = closed({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    const char* areas = R"([{"centroid": [100, 100], "surface_area": 1.1},)"
                        R"( {"centroid": [200, 200], "surface_area": 2.2}])";
    // With nothing to add the total is the integer 0, not 0.0.
    QTest::newRow("none inside") << areas << closed({{500, 500}, {600, 500}, {600, 600}}) << "0"
                                 << false;
    QTest::newRow("one point") << areas << closed({{100, 100}}) << "0" << false;
    // Both centroids lie on this segment, yet it encloses no area and so takes in neither.
    QTest::newRow("two points") << areas << closed({{0, 0}, {300, 300}}) << "0" << false;
    // 1.1 and 2.2 have no exact binary form; their sum as doubles is slightly above 3.3, and the
    // text shows it unrounded.
    QTest::newRow("fractions") << areas << around << "3.3000000000000003" << true;
    // The centroid (100, 100) lies on the slanting side back to (50, 50). That is a left edge of
    // the triangle, so it counts.
    QTest::newRow("only the first")
        << areas << closed({{50, 50}, {150, 50}, {150, 150}}) << "1.1" << true;
    // Only the areas decide the kind of the total; the fraction in the second centroid does not
    // matter.
    QTest::newRow("integers") << R"([{"centroid": [10, 10], "surface_area": 2},)"
                                 R"( {"centroid": [20.5, 20], "surface_area": 3}])"
                              << around << "5" << false;
    // One double among the areas is enough: 2.0 + 3 gives 5.0.
    QTest::newRow("whole fraction makes a double")
        << R"([{"centroid": [10, 10], "surface_area": 2.0}, {"centroid": [20, 20],)"
           R"( "surface_area": 3}])"
        << around << "5.0" << true;
    QTest::newRow("exponent makes a double")
        << R"([{"centroid": [10, 10], "surface_area": 1e1}])" << around << "10.0" << true;
    // Centroids are taken as they stand, in the frame of the image the service measured.
    QTest::newRow("centroid taken as it stands")
        << R"([{"centroid": [600, 300], "surface_area": 7}])"
        << closed({{599, 299}, {601, 299}, {601, 301}, {599, 301}}) << "7" << false;
    QTest::newRow("empty list") << "[]" << around << "0" << false;
}

void TestClusterSum::sum() {
    QFETCH(QString, wounds);
    QFETCH(Polygon, polygon);
    QFETCH(QString, total);
    QFETCH(bool, fraction);
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // while the text is parsed.
    const auto result = vardeen::clusterSum(json(wounds.toUtf8().constData()), polygon);
    QVERIFY2(result.ok(), result.error.c_str());
    QCOMPARE(QString::fromStdString(vardeen::numberText(*result.value)), total);
    QCOMPARE(result.value->is_number_float(), fraction);
}

void TestClusterSum::malformedEntry_data() {
    QTest::addColumn<QString>("wounds");
    QTest::newRow("not a list") << R"({"centroid": [1, 1], "surface_area": 1})";
    QTest::newRow("entry not an object") << R"([{"centroid": [1, 1], "surface_area": 1}, 3])";
    QTest::newRow("no centroid") << R"([{"surface_area": 1}])";
    QTest::newRow("centroid of one number") << R"([{"centroid": [1], "surface_area": 1}])";
    QTest::newRow("centroid of texts") << R"([{"centroid": ["1", "2"], "surface_area": 1}])";
    // It has two members, as a proper centroid has two numbers, so a check of the size alone would
    // let it through.
    QTest::newRow("centroid an object") << R"([{"centroid": {"x": 1, "y": 2}, "surface_area": 1}])";
    QTest::newRow("no area") << R"([{"centroid": [1, 1]}])";
    QTest::newRow("area a text") << R"([{"centroid": [1, 1], "surface_area": "1.5"}])";
    // An entry outside the polygon is checked too: a reply is whole or not at all.
    QTest::newRow("bad entry outside")
        << R"([{"centroid": [1, 1], "surface_area": 1}, {"centroid": [900, 900]}])";
}

void TestClusterSum::malformedEntry() {
    QFETCH(QString, wounds);
    const auto result = vardeen::clusterSum(json(wounds.toUtf8().constData()),
                                            closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    // In the last row the faulty entry lies at (900, 900), far outside this square of side 10, and
    // still makes the whole call fail.
    QVERIFY(!result.ok());
    QVERIFY(!result.error.empty());
}

QTEST_GUILESS_MAIN(TestClusterSum)
#include "test_cluster_sum.moc"
