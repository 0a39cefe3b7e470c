// The pure steps of correcting a result: joining a measured wound, taking one off, finding
// the wound under a press, and drawing the result image again from the outlines read back
// from the service's own drawing.
#include "localservice/measure/Measure.h"
#include "workspace/ResultCorrection.h"
#include "workspace/ResultDrawing.h"

#include <opencv2/imgproc.hpp>

#include <QTest>

using namespace vardeen;

Q_DECLARE_METATYPE(Json)

namespace {

Json entry(int number, double area, double x, double y) {
    return Json{{"number", number},
                {"width", 2.0},
                {"length", 3.0},
                {"surface_area", area},
                {"subcutaneous tissue", 5},
                {"centroid", Json::array({x, y})}};
}

// Skin with two dark wounds: an ellipse around (300, 200) and a disc at (600, 450).
cv::Mat photo() {
    cv::Mat bgr(600, 800, CV_8UC3, cv::Scalar(150, 180, 225));
    cv::ellipse(bgr, {300, 200}, {90, 60}, 20, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
    cv::circle(bgr, {600, 450}, 50, cv::Scalar(30, 30, 60), cv::FILLED);
    return bgr;
}

std::vector<cv::Point2d> ellipseOutline(cv::Point centre, cv::Size axes, int angle) {
    std::vector<cv::Point> points;
    cv::ellipse2Poly(centre, axes, angle, 0, 360, 10, points);
    return {points.begin(), points.end()};
}

// The share of the union two filled polygons have in common.
double overlap(const WoundOutline& a, const std::vector<cv::Point2d>& b, cv::Size size) {
    const auto filled = [size](const auto& polygon) {
        std::vector<cv::Point> points;
        for (const auto& p : polygon) {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, PolygonPoint>) {
                points.emplace_back(cvRound(p.first), cvRound(p.second));
            } else {
                points.emplace_back(cvRound(p.x), cvRound(p.y));
            }
        }
        cv::Mat mask = cv::Mat::zeros(size, CV_8U);
        if (points.size() >= 3) {
            cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{points}, cv::Scalar(255));
        }
        return mask;
    };
    const cv::Mat left = filled(a);
    const cv::Mat right = filled(b);
    const double both = cv::countNonZero(left & right);
    const double either = cv::countNonZero(left | right);
    return either > 0 ? both / either : 0.0;
}

cv::Mat rgbOf(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

} // namespace

class TestResultCorrection : public QObject {
    Q_OBJECT

private slots:
    // A measured wound takes the number after the highest and its centroid comes from
    // full-resolution pixels into the display frame; its other members stay.
    void joinedWoundIsNumberedAndPlaced_data() {
        QTest::addColumn<Json>("wounds");
        QTest::addColumn<double>("factor");
        QTest::addColumn<long long>("number");
        QTest::addColumn<Json>("centroid");
        QTest::newRow("to two wounds, factor 2")
            << Json::array({entry(1, 4.0, 10, 10), entry(2, 1.5, 50, 50)}) << 2.0 << 3LL
            << Json::array({150.0, 75.0});
        QTest::newRow("to none, factor 1")
            << Json::array() << 1.0 << 1LL << Json::array({300.0, 150.0});
        QTest::newRow("numbers with a gap")
            << Json::array({entry(4, 4.0, 10, 10), entry(2, 1.5, 50, 50)}) << 1.6 << 5LL
            << Json::array({187.5, 93.75});
        QTest::newRow("factor of a 1600-row photo")
            << Json::array({entry(1, 4.0, 10, 10)}) << 1600.0 / 1002.0 << 2LL
            << Json::array({187.88, 93.94});
    }
    void joinedWoundIsNumberedAndPlaced() {
        QFETCH(Json, wounds);
        QFETCH(double, factor);
        QFETCH(long long, number);
        QFETCH(Json, centroid);
        const Json measured = entry(1, 10.64, 300.0, 150.0);
        const auto joined = joinWound(wounds, measured, factor);
        QVERIFY2(joined.ok(), joined.error.c_str());
        QCOMPARE(joined.value->size(), wounds.size() + 1);
        for (std::size_t i = 0; i < wounds.size(); ++i) {
            QVERIFY((*joined.value)[i] == wounds[i]);
        }
        const Json& last = joined.value->back();
        QCOMPARE(last["number"].get<long long>(), number);
        QVERIFY2(last["centroid"] == centroid, last["centroid"].dump().c_str());
        QVERIFY(last["surface_area"] == measured["surface_area"]);
        QVERIFY(last["subcutaneous tissue"] == measured["subcutaneous tissue"]);
    }

    void joinRefusesAWoundItCannotPlace_data() {
        QTest::addColumn<Json>("measured");
        QTest::addColumn<double>("factor");
        QTest::newRow("no centroid") << Json{{"number", 1}, {"surface_area", 2.0}} << 1.0;
        QTest::newRow("centroid of text") << Json{{"centroid", Json::array({"1", "2"})}} << 1.0;
        QTest::newRow("no display size") << entry(1, 2.0, 5, 5) << 0.0;
    }
    void joinRefusesAWoundItCannotPlace() {
        QFETCH(Json, measured);
        QFETCH(double, factor);
        QVERIFY(!joinWound(Json::array({entry(1, 4.0, 10, 10)}), measured, factor).ok());
    }

    void removedWoundLeavesTheOthersNumberedInOrder_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<std::vector<double>>("areas");
        QTest::newRow("first") << 0 << std::vector<double>{2.0, 3.0};
        QTest::newRow("middle") << 1 << std::vector<double>{1.0, 3.0};
        QTest::newRow("last") << 2 << std::vector<double>{1.0, 2.0};
        QTest::newRow("none at that place") << 3 << std::vector<double>{1.0, 2.0, 3.0};
    }
    void removedWoundLeavesTheOthersNumberedInOrder() {
        QFETCH(int, index);
        QFETCH(std::vector<double>, areas);
        const Json wounds =
            Json::array({entry(1, 1.0, 10, 10), entry(2, 2.0, 20, 20), entry(3, 3.0, 30, 30)});
        const Json kept = removeWound(wounds, static_cast<std::size_t>(index));
        QCOMPARE(kept.size(), areas.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept[i]["number"].get<long long>(), static_cast<long long>(i) + 1);
            QCOMPARE(kept[i]["surface_area"].get<double>(), areas[i]);
        }
    }

    // A press inside an outline takes that wound, one near a number (the centroid) the
    // wound of the number; one on neither takes none.
    void pressFindsItsWound_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("found");
        QTest::newRow("inside the first outline") << 15.0 << 15.0 << 0;
        QTest::newRow("inside the second outline") << 105.0 << 30.0 << 1;
        QTest::newRow("beside the number of the wound without outline") << 212.0 << 195.0 << 2;
        QTest::newRow("far from everything") << 300.0 << 40.0 << -1;
    }
    void pressFindsItsWound() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(int, found);
        const Json wounds =
            Json::array({entry(1, 1.0, 20, 20), entry(2, 2.0, 110, 30), entry(3, 3.0, 200, 200)});
        const std::vector<WoundOutline> outlines{
            {{0, 0}, {40, 0}, {40, 40}, {0, 40}}, {{90, 10}, {130, 10}, {130, 50}, {90, 50}}, {}};
        const auto at = woundAt(wounds, outlines, x, y, 20.0);
        QCOMPARE(at ? static_cast<int>(*at) : -1, found);
    }

    // The outlines the local service draws are read back from its result image, each for
    // the wound whose centroid it holds, and drawing them again on the photo reproduces
    // its strokes; without a stroke a wound gets no outline.
    void outlinesAreReadBackFromTheServicesDrawing() {
        const cv::Mat bgr = photo();
        const auto ellipse = ellipseOutline({300, 200}, {90, 60}, 20);
        const auto disc = ellipseOutline({600, 450}, {50, 50}, 0);
        measure::Measurement first =
            measure::measureOutline(bgr, 100.0, measure::Category::Wound, ellipse);
        measure::Measurement second =
            measure::measureOutline(first.annotated, 100.0, measure::Category::Wound, disc);
        const cv::Mat annotated = rgbOf(second.annotated);
        const cv::Mat base = rgbOf(bgr);
        // In the order of the wound list, not of the drawing.
        const std::vector<PolygonPoint> centroids{{600, 450}, {300, 200}, {100, 500}};
        const auto outlines = outlinesFromResult(annotated, base, centroids);
        QCOMPARE(outlines.size(), std::size_t(3));
        QVERIFY2(overlap(outlines[0], disc, bgr.size()) > 0.9,
                 std::to_string(overlap(outlines[0], disc, bgr.size())).c_str());
        QVERIFY2(overlap(outlines[1], ellipse, bgr.size()) > 0.9,
                 std::to_string(overlap(outlines[1], ellipse, bgr.size())).c_str());
        QVERIFY(outlines[2].empty());

        // Drawn again in the service's style, the strokes land where the service put them.
        std::vector<DrawnWound> drawn(2);
        drawn[0].outline = outlines[1];
        drawn[0].centroid = PolygonPoint(300, 200);
        drawn[0].number = "1";
        drawn[1].outline = outlines[0];
        drawn[1].centroid = PolygonPoint(600, 450);
        drawn[1].number = "2";
        const cv::Mat again = drawResult(base, drawn);
        const auto green = [](const cv::Mat& rgb) {
            cv::Mat mask;
            cv::inRange(rgb, cv::Scalar(0, 200, 0), cv::Scalar(90, 255, 90), mask);
            return mask;
        };
        cv::Mat near;
        cv::dilate(green(annotated), near, cv::Mat(), cv::Point(-1, -1), 2);
        const cv::Mat redrawn = green(again);
        QVERIFY(cv::countNonZero(redrawn) > 0);
        QVERIFY2(cv::countNonZero(redrawn & ~near) < cv::countNonZero(redrawn) / 20,
                 "the outlines drawn again stray from the service's strokes");
        // Only the two wounds are drawn: the photo is unchanged far from them.
        QCOMPARE(again.at<cv::Vec3b>(20, 20), base.at<cv::Vec3b>(20, 20));
    }
};

QTEST_GUILESS_MAIN(TestResultCorrection)
#include "test_result_correction.moc"
