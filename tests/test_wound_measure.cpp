/*
 * Runs the wound measuring code on pictures whose right answer is known beforehand and fails where
 * the result strays too far from it. Most pictures are painted by the scene generator from a fixed
 * seed, which also hands back the true mask, sizes and centres; the rest are plain matrices built
 * in place. A function ending in _data fills a table, and the test of the same name runs once per
 * row, fetching its columns by name. The tests share no state, so a row can be run alone. Sizes
 * are checked through measure and measureOutline, masks through segment, and the correction of
 * coloured light through castGains.
 */
#include "localservice/measure/Measure.h"
#include "localservice/measure/SkinLesions.h"
#include "scenes/SceneGenerator.h"
#include "support/WoundModelForTests.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <cmath>

using vardeen::measure::Category;
using vardeen::measure::Measurement;
using vardeen::scenes::SceneGenerator;
using vardeen::scenes::SceneOptions;
using vardeen::scenes::WoundShape;

// The test tables keep their cells as QVariant, so the column types Qt does not know itself are
// registered here. The macro has to stand at global scope, outside any namespace, and ahead of the
// first use of the type in a table.
Q_DECLARE_METATYPE(Category)
Q_DECLARE_METATYPE(std::vector<cv::Point2d>)
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(cv::Point2d)
Q_DECLARE_METATYPE(cv::Size)
Q_DECLARE_METATYPE(cv::Scalar)

namespace {

// Twice the common area divided by the sum of both areas: 1 for equal masks, 0 for disjoint ones.
// A mask of 100 pixels and a truth of 120 that share 99 give 198 / 220 = 0.9. Both must have the
// same size and type and mark their pixels with the same value, since the overlap is a bitwise
// and.
double dice(const cv::Mat& mask, const cv::Mat& truth) {
    const double overlap = cv::countNonZero(mask & truth);
    const double total = cv::countNonZero(mask) + cv::countNonZero(truth);
    // Two empty masks agree completely, so they count as 1 instead of dividing zero by zero.
    return total > 0 ? 2.0 * overlap / total : 1.0;
}

// Lab hue angle in degrees of one blue-green-red colour.
double hueOf(const cv::Scalar& bgr) {
    // For float input OpenCV expects channels in 0..1, hence the division by 255. Float also keeps
    // a and b signed around zero; in 8-bit Lab they are shifted by 128 and the angle below would
    // be meaningless.
    cv::Mat one(1, 1, CV_32FC3, bgr / 255.0);
    cv::Mat lab;
    cv::cvtColor(one, lab, cv::COLOR_BGR2Lab);
    const auto v = lab.at<cv::Vec3f>(0, 0);
    // Takes b over a and leaves out lightness v[0], so a brighter or darker shade of a colour
    // keeps roughly its angle. Equal positive a and b give 45 degrees; the range is -180 to 180.
    return std::atan2(v[2], v[1]) * 180.0 / CV_PI;
}

// The truth must be positive: 5.3 measured against 5.0 gives 0.06. With a truth of zero the result
// is infinite or not a number, and a "less than" check on it fails.
double relativeError(double measured, double truth) {
    return std::abs(measured - truth) / truth;
}

// Sets the geometry alone; irregular, necrotic and slough keep the defaults of WoundShape until
// the caller changes them.
WoundShape shape(cv::Point2d centre, double lengthPx, double widthPx, double angleDeg) {
    WoundShape w;
    w.centre = centre;
    w.lengthPx = lengthPx;
    w.widthPx = widthPx;
    w.angleDeg = angleDeg;
    return w;
}

} // namespace

// Measurement of generated limb photographs with wounds of known size, hand outlines on
// a known scale, and inputs that must never produce a wound.
class TestWoundMeasure : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds tests by listing the private slots, so a new test must be declared here to run
    // at all. The _data twin is matched by its exact name.
    void oneWound_data();
    void oneWound();
    void twoWoundsLargestFirst();
    void noWoundNoReport_data();
    void noWoundNoReport();
    void outline_data();
    void outline();
    void degenerateImages_data();
    void degenerateImages();
    void degenerateOutlines_data();
    void degenerateOutlines();
    void clinicalScenes_data();
    void clinicalScenes();
    void clinicalConditionsFound_data();
    void clinicalConditionsFound();
    void largeWoundUnderColouredLight_data();
    void largeWoundUnderColouredLight();
    void clinicalWoundFreeStayEmpty_data();
    void clinicalWoundFreeStayEmpty();
    void castUndone_data();
    void castUndone();
};

void TestWoundMeasure::oneWound_data() {
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("skin");
    QTest::addColumn<Category>("category");
    QTest::addColumn<bool>("irregular");
    QTest::addColumn<bool>("necrotic");
    QTest::addColumn<double>("slough");

    QTest::newRow("red ellipse, light skin")
        << 1u << 1002 << 752 << 75.0 << Category::Wound << false << false << 0.0;
    QTest::newRow("blob with slough, dark skin")
        << 2u << 1002 << 752 << 35.0 << Category::Wound << true << false << 0.3;
    QTest::newRow("necrotic, portrait")
        << 3u << 752 << 1002 << 60.0 << Category::Wound << false << true << 0.0;
    QTest::newRow("brown lesion, skin category")
        << 4u << 1002 << 752 << 70.0 << Category::Skin << true << false << 0.0;
}

// The category of the row goes both to the generator, which paints the lesion, and to measure,
// which looks for it, so the two cannot disagree.
void TestWoundMeasure::oneWound() {
    QFETCH(unsigned, seed);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, skin);
    QFETCH(Category, category);
    QFETCH(bool, irregular);
    QFETCH(bool, necrotic);
    QFETCH(double, slough);

    SceneGenerator generator(seed);
    SceneOptions options;
    options.size = cv::Size(width, height);
    options.category = category;
    // 250 pixels for 5 cm are 50 pixels per cm, so the 150 x 100 pixel shape below is 3 x 2 cm. A
    // plain ellipse of those axes has pi / 4 * 3 * 2 = 4.71 cm2, and the 6 % allowed for the area
    // is then about 0.28 cm2.
    options.pixelsPer5cm = 250.0;
    options.skinLightness = skin;
    WoundShape w = shape(cv::Point2d(width * 0.5, height * 0.5), 150.0, 100.0, 30.0);
    w.irregular = irregular;
    w.necrotic = necrotic;
    w.slough = slough;
    options.wounds = {w};
    const auto scene = generator.make(options);
    // A failed QCOMPARE returns from the test function, so front() is not reached on an empty
    // list. The same guard stands before the measured wounds.
    QCOMPARE(scene.wounds.size(), std::size_t(1));
    const auto& truth = scene.wounds.front();

    const Measurement m =
        vardeen::measure::measure(scene.image, scene.pixelsPer5cm, category, shippedWoundModel());
    QCOMPARE(m.wounds.size(), std::size_t(1));
    const auto& found = m.wounds.front();
    QCOMPARE(found.number, 1);
    QVERIFY2(relativeError(found.areaCm2, truth.areaCm2) < 0.06,
             qPrintable(QString("area %1 vs %2").arg(found.areaCm2).arg(truth.areaCm2)));
    QVERIFY2(relativeError(found.lengthCm, truth.lengthCm) < 0.06,
             qPrintable(QString("length %1 vs %2").arg(found.lengthCm).arg(truth.lengthCm)));
    QVERIFY2(relativeError(found.widthCm, truth.widthCm) < 0.06,
             qPrintable(QString("width %1 vs %2").arg(found.widthCm).arg(truth.widthCm)));
    // Centroids are in image pixels, not centimetres; 3 pixels are 0.06 cm at this scale.
    QVERIFY(cv::norm(found.centroid - truth.centroid) < 3.0);
    // The size is compared first because cv::norm needs two images of the same size and type. A
    // norm above zero then shows that something was drawn on the copy.
    QCOMPARE(m.annotated.size(), scene.image.size());
    QVERIFY(cv::norm(m.annotated, scene.image, cv::NORM_L1) > 0.0);
    // Where slough was painted, a wide band is accepted; where none was, less than 1 % may be
    // reported. The row of the skin category skips both checks. Comparing with 0.0 exactly works
    // because the value comes unchanged from the table.
    if (category == Category::Wound && slough > 0.0)
        QVERIFY(found.sloughPercent > 1.0 && found.sloughPercent < 60.0);
    if (category == Category::Wound && slough == 0.0)
        QVERIFY(found.sloughPercent < 1.0);
}

void TestWoundMeasure::twoWoundsLargestFirst() {
    SceneGenerator generator(7);
    SceneOptions options;
    options.size = cv::Size(1002, 752);
    options.pixelsPer5cm = 220.0;
    options.skinLightness = 65.0;
    // The smaller wound is listed first on purpose, so keeping the painting order would fail.
    // Length times width is 6300 against 18700 square pixels, about three times as much, which
    // leaves no doubt about the right order.
    options.wounds = {shape({380, 380}, 90, 70, 0), shape({640, 380}, 170, 110, 80)};
    const auto scene = generator.make(options);

    const Measurement m = vardeen::measure::measure(scene.image, scene.pixelsPer5cm,
                                                    Category::Wound, shippedWoundModel());
    QCOMPARE(m.wounds.size(), std::size_t(2));
    QCOMPARE(m.wounds[0].number, 1);
    QCOMPARE(m.wounds[1].number, 2);
    // Number 1 is the larger wound, painted second.
    QVERIFY(cv::norm(m.wounds[0].centroid - scene.wounds[1].centroid) < 3.0);
    QVERIFY(cv::norm(m.wounds[1].centroid - scene.wounds[0].centroid) < 3.0);
    QVERIFY(relativeError(m.wounds[0].areaCm2, scene.wounds[1].areaCm2) < 0.06);
    QVERIFY(relativeError(m.wounds[1].areaCm2, scene.wounds[0].areaCm2) < 0.06);
}

void TestWoundMeasure::noWoundNoReport_data() {
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<Category>("category");
    // Both categories get the same four seeds, which makes eight rows; the seed in the name tells
    // which scene to generate again after a failure.
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        QTest::addRow("wound category, seed %u", seed) << seed << Category::Wound;
        QTest::addRow("skin category, seed %u", seed) << seed << Category::Skin;
    }
}

// Intact skin, floors, sheets and the ruler (white or yellow, with its ticks and
// numbers) are never reported.
void TestWoundMeasure::noWoundNoReport() {
    QFETCH(unsigned, seed);
    QFETCH(Category, category);
    SceneGenerator generator(seed);
    SceneOptions options;
    options.size = cv::Size(1002, 752);
    options.category = category;
    // With no explicit shapes in options.wounds and no random ones either, the scene has nothing
    // to find.
    options.randomWounds = 0;
    const auto scene = generator.make(options);
    // Makes sure a ruler is really in the picture; without it the test could pass and prove
    // nothing about rulers.
    QVERIFY(scene.ruler.size.area() > 0);

    const Measurement m =
        vardeen::measure::measure(scene.image, scene.pixelsPer5cm, category, shippedWoundModel());
    // Printed before the check, because the failing QVERIFY tells only that the list was not
    // empty, not where the false wound lies or how large it is.
    for (const auto& w : m.wounds)
        qWarning("reported %.2f cm2 at %.0f,%.0f", w.areaCm2, w.centroid.x, w.centroid.y);
    QVERIFY(m.wounds.empty());
}

void TestWoundMeasure::outline_data() {
    QTest::addColumn<std::vector<cv::Point2d>>("points");
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("width");
    QTest::addColumn<cv::Point2d>("centroid");

    // 100 pixels are 5 cm, so one pixel is 0.05 cm and one square pixel 0.0025 cm2.
    QTest::newRow("rectangle") << std::vector<cv::Point2d>{{100, 100},
                                                           {300, 100},
                                                           {300, 200},
                                                           {100, 200}}
                               << 50.0 << 10.0 << 5.0 << cv::Point2d(200, 150);
    // The repeated corner must change nothing: the figures are those of the rectangle above, 200 x
    // 100 pixels or 10 x 5 cm.
    QTest::newRow("closed by repeating the first point")
        << std::vector<cv::Point2d>{{100, 100}, {300, 100}, {300, 200}, {100, 200}, {100, 100}}
        << 50.0 << 10.0 << 5.0 << cv::Point2d(200, 150);
    // Length and width are expected along the legs, 200 and 100 pixels, not as the greatest
    // distance between corners: the hypotenuse would be 223.6 pixels or 11.18 cm. The centroid is
    // the mean of the corners, (50 + 250 + 50) / 3 and (50 + 50 + 150) / 3.
    QTest::newRow("right triangle") << std::vector<cv::Point2d>{{50, 50}, {250, 50}, {50, 150}}
                                    << 25.0 << 10.0 << 5.0 << cv::Point2d(350.0 / 3, 250.0 / 3);
    QTest::newRow("fractional clicks")
        << std::vector<cv::Point2d>{{10.5, 20.25}, {110.5, 20.25}, {110.5, 60.25}, {10.5, 60.25}}
        << 10.0 << 5.0 << 2.0 << cv::Point2d(60.5, 40.25);
    // The image is 400 x 300 pixels, centres 0..399 and 0..299: only the part inside it
    // is measured, 100 x 99 pixels.
    QTest::newRow("partly outside the image")
        << std::vector<cv::Point2d>{{299, -100}, {499, -100}, {499, 99}, {299, 99}} << 24.75 << 5.0
        << 4.95 << cv::Point2d(349, 49.5);
}

void TestWoundMeasure::outline() {
    QFETCH(std::vector<cv::Point2d>, points);
    QFETCH(double, area);
    QFETCH(double, length);
    QFETCH(double, width);
    QFETCH(cv::Point2d, centroid);

    // cv::Mat takes rows before columns, so this is 400 wide and 300 high, the size that the
    // clipped row of the table counts on. One flat colour leaves the points as the sole source of
    // the shape.
    const cv::Mat image(300, 400, CV_8UC3, cv::Scalar(120, 140, 200));
    const Measurement m = vardeen::measure::measureOutline(image, 100.0, Category::Wound, points);
    QCOMPARE(m.wounds.size(), std::size_t(1));
    const auto& w = m.wounds.front();
    QCOMPARE(w.number, 1);
    // Half a pixel around the outline is 0.025 cm of slack.
    QVERIFY2(std::abs(w.areaCm2 - area) < 0.03 * length,
             qPrintable(QString("area %1 vs %2").arg(w.areaCm2).arg(area)));
    // 0.03 cm is 0.6 pixel at 0.05 cm per pixel, the same slack that the centroid gets below in
    // pixels.
    QVERIFY(std::abs(w.lengthCm - length) < 0.03);
    QVERIFY(std::abs(w.widthCm - width) < 0.03);
    QVERIFY(cv::norm(w.centroid - centroid) < 0.6);
    QCOMPARE(w.sloughPercent, 0.0);
    QCOMPARE(m.annotated.size(), image.size());
}

void TestWoundMeasure::degenerateImages_data() {
    QTest::addColumn<cv::Mat>("image");
    QTest::addColumn<double>("pixelsPer5cm");
    QTest::addColumn<Category>("category");

    QTest::newRow("1 x 1") << cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 40, 200)) << 100.0
                           << Category::Wound;
    // Named width by height, while the constructor takes rows first: two rows of three pixels.
    QTest::newRow("3 x 2") << cv::Mat(2, 3, CV_8UC3, cv::Scalar(40, 40, 200)) << 100.0
                           << Category::Skin;
    QTest::newRow("all black") << cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)) << 100.0
                               << Category::Wound;
    QTest::newRow("all white") << cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(255)) << 100.0
                               << Category::Skin;
    QTest::newRow("grey, one channel")
        << cv::Mat(200, 300, CV_8UC1, cv::Scalar(128)) << 100.0 << Category::Wound;
    QTest::newRow("1 x 1000 strip")
        << cv::Mat(1, 1000, CV_8UC3, cv::Scalar(90, 120, 200)) << 100.0 << Category::Wound;
    // A plainly visible red disc on a skin-like ground, used with three unusable scales. Copies of
    // a cv::Mat share their pixels, so the three rows refer to one buffer, and code under test
    // that wrote into its input would change the other rows too.
    cv::Mat wound(400, 400, CV_8UC3, cv::Scalar(120, 150, 210));
    cv::circle(wound, {200, 200}, 60, cv::Scalar(40, 40, 170), cv::FILLED);
    QTest::newRow("zero scale") << wound << 0.0 << Category::Wound;
    QTest::newRow("negative scale") << wound << -100.0 << Category::Wound;
    QTest::newRow("scale not a number") << wound << std::nan("") << Category::Wound;
}

// No input here may yield a wound, yet the mask and the annotated picture must still have the size
// of the input, so callers can use them without a special case.
void TestWoundMeasure::degenerateImages() {
    QFETCH(cv::Mat, image);
    QFETCH(double, pixelsPer5cm);
    QFETCH(Category, category);

    const cv::Mat mask = vardeen::measure::segment(image, category, shippedWoundModel());
    QCOMPARE(mask.size(), image.size());
    const Measurement m =
        vardeen::measure::measure(image, pixelsPer5cm, category, shippedWoundModel());
    QVERIFY(m.wounds.empty());
    QCOMPARE(m.annotated.size(), image.size());
    // segment is not given the scale and may well find the disc in the rows with a bad one. An
    // empty mask is therefore demanded just where the scale is usable; NaN and infinity are ruled
    // out by isfinite.
    if (std::isfinite(pixelsPer5cm) && pixelsPer5cm > 0.0)
        QCOMPARE(cv::countNonZero(mask), 0);
}

void TestWoundMeasure::degenerateOutlines_data() {
    QTest::addColumn<std::vector<cv::Point2d>>("points");
    QTest::newRow("empty") << std::vector<cv::Point2d>{};
    QTest::newRow("one point") << std::vector<cv::Point2d>{{10, 10}};
    // Without the closing repeat two points remain, which enclose no area. The rows with one
    // repeated point and with collinear points come to zero area in other ways.
    QTest::newRow("two points, closed") << std::vector<cv::Point2d>{{10, 10}, {50, 50}, {10, 10}};
    QTest::newRow("the same point thrice")
        << std::vector<cv::Point2d>{{10, 10}, {10, 10}, {10, 10}, {10, 10}};
    QTest::newRow("collinear") << std::vector<cv::Point2d>{{10, 10}, {50, 50}, {90, 90}};
    QTest::newRow("entirely outside")
        << std::vector<cv::Point2d>{{-50, -50}, {-10, -50}, {-10, -10}};
    QTest::newRow("not finite") << std::vector<cv::Point2d>{
        {std::nan(""), 5}, {10, std::nan("")}, {20, 20}};
}

void TestWoundMeasure::degenerateOutlines() {
    QFETCH(std::vector<cv::Point2d>, points);
    const cv::Mat image(100, 120, CV_8UC3, cv::Scalar(60, 60, 190));
    const Measurement m = vardeen::measure::measureOutline(image, 100.0, Category::Wound, points);
    QVERIFY(m.wounds.empty());
    QCOMPARE(m.annotated.size(), image.size());
}

void TestWoundMeasure::clinicalScenes_data() {
    using namespace vardeen::scenes;
    // The conditions are bit flags joined with "or". The casts give the cells the exact type of
    // the column, which Qt Test checks when a row is filled.
    QTest::addColumn<unsigned>("conditions");
    QTest::newRow("close-up") << unsigned(CloseUp);
    QTest::newRow("close-up foot with toes") << unsigned(CloseUp | Toes);
    QTest::newRow("black padding") << unsigned(BlackPadding);
    QTest::newRow("everything") << unsigned(CloseUp | Drape | BlackPadding | ColourCast | Glare |
                                            MixedTissue | Surroundings | DrySkin | Toes);
}

// The generator's promises that the benchmark's figures rest on: the truth mask is the
// painted wound, close-ups have no ruler and a wound of 1 % to 30 % of the frame, and
// black padding never covers a wound.
void TestWoundMeasure::clinicalScenes() {
    QFETCH(unsigned, conditions);
    // Four scenes are tried per row; the first one that breaks a promise ends the row, and the
    // remaining seeds are not run.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SceneGenerator generator(seed);
        SceneOptions options;
        options.size = cv::Size(800, 600);
        options.conditions = conditions;
        const auto scene = generator.make(options);
        QCOMPARE(scene.image.size(), options.size);
        QCOMPARE(scene.wounds.size(), std::size_t(1));
        const double share =
            static_cast<double>(cv::countNonZero(scene.truth)) / scene.truth.total();
        QVERIFY2(share > 0.0, "the wound lies inside the photo");
        if (conditions & vardeen::scenes::CloseUp) {
            QVERIFY(scene.ruler.size.area() == 0.0f);
            // The bounds are a little wider than the promised 1 % to 30 %. Of the 480000 pixels of
            // an 800 x 600 scene, the wound has to cover between 3840 and 148800.
            QVERIFY2(share >= 0.008 && share <= 0.31, qPrintable(QString::number(share)));
        }
        if (conditions & vardeen::scenes::BlackPadding) {
            cv::Mat grey;
            cv::cvtColor(scene.image, grey, cv::COLOR_BGR2GRAY);
            // Nearly black counts as padding too, not just pure zero. The comparison gives a mask
            // of 0 and 255, of which more than 5 %, or 24000 pixels here, must be set.
            const cv::Mat black = grey < 8;
            QVERIFY2(cv::countNonZero(black) > 0.05 * grey.total(), "padding is there");
            QCOMPARE(cv::countNonZero(black & scene.truth), 0);
        }
        // The wound's painted colour differs from the skin right around it.
        cv::Mat ring;
        // An empty kernel means a 3 x 3 square, so six rounds grow the mask by 6 pixels on each
        // side. Taking the truth away again leaves a band around the wound; otherwise the wound's
        // own colour would blend into the mean of its surroundings.
        cv::dilate(scene.truth, ring, cv::Mat(), cv::Point(-1, -1), 6);
        ring &= ~scene.truth;
        QVERIFY(cv::norm(cv::mean(scene.image, scene.truth), cv::mean(scene.image, ring)) > 10.0);
    }
}

void TestWoundMeasure::clinicalConditionsFound_data() {
    using namespace vardeen::scenes;
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<unsigned>("conditions");
    QTest::addColumn<cv::Size>("size");
    for (unsigned seed : {21u, 22u, 23u}) {
        QTest::addRow("yellow or blue light, seed %u", seed)
            << seed << unsigned(ColourCast) << cv::Size(900, 700);
        QTest::addRow("close-up foot without ruler, seed %u", seed)
            << seed << unsigned(CloseUp | Toes | MixedTissue) << cv::Size(800, 800);
        QTest::addRow("glare on a padded close-up, seed %u", seed)
            << seed << unsigned(CloseUp | Glare | BlackPadding) << cv::Size(900, 700);
        QTest::addRow("dry skin, gauze and blood, seed %u", seed)
            << seed << unsigned(DrySkin | Surroundings | MixedTissue) << cv::Size(900, 700);
    }
    // A tiled floor that the light's cast left as skin-coloured as the limb, and larger
    // than it, was taken for the limb: the wound was not found at all.
    QTest::addRow("floor of skin's colour under coloured light, seed 41")
        << 41u << unsigned(ColourCast) << cv::Size(900, 700);
}

// Clinical photos without a ruler, under coloured light, with glare and mixed tissue:
// the mask covers the painted wound.
void TestWoundMeasure::clinicalConditionsFound() {
    QFETCH(unsigned, seed);
    QFETCH(unsigned, conditions);
    QFETCH(cv::Size, size);
    SceneGenerator generator(seed);
    SceneOptions options;
    options.size = size;
    options.conditions = conditions;
    const auto scene = generator.make(options);
    const cv::Mat mask =
        vardeen::measure::segment(scene.image, Category::Wound, shippedWoundModel());
    // Checked before dice, which combines the two masks pixel by pixel and needs equal sizes.
    QCOMPARE(mask.size(), scene.image.size());
    const double overlap = dice(mask, scene.truth);
    // For a mask lying wholly inside the truth, covering 80 % of it gives 1.6 / 1.8 = 0.89 and
    // passes, while 70 % gives 1.4 / 1.7 = 0.82 and fails. Pixels outside the wound lower the
    // figure as well.
    QVERIFY2(overlap > 0.85, qPrintable(QString("Dice %1").arg(overlap)));
}

void TestWoundMeasure::largeWoundUnderColouredLight_data() {
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed : {5u, 7u, 8u, 13u, 14u})
        QTest::addRow("seed %u", seed) << seed;
}

// A wound filling a quarter of a close-up, in the middle of the frame, under yellow or
// blue light: it was taken for the skin whose colour the light had changed, and the
// whole mask came out empty.
void TestWoundMeasure::largeWoundUnderColouredLight() {
    using namespace vardeen::scenes;
    QFETCH(unsigned, seed);
    SceneGenerator generator(seed);
    SceneOptions options;
    options.size = cv::Size(900, 700);
    options.conditions = CloseUp | ColourCast;
    // The shape is given explicitly and centred in the 900 x 700 frame, so its place and nominal
    // size do not depend on the seed.
    WoundShape w = shape(cv::Point2d(450, 350), 460.0, 360.0, 20.0);
    w.irregular = true;
    options.wounds = {w};
    const auto scene = generator.make(options);
    const cv::Mat mask =
        vardeen::measure::segment(scene.image, Category::Wound, shippedWoundModel());
    const double overlap = dice(mask, scene.truth);
    // An empty mask scores 0 here because the truth is not empty, so the failure described above
    // cannot slip through.
    QVERIFY2(overlap > 0.9, qPrintable(QString("Dice %1").arg(overlap)));
}

void TestWoundMeasure::clinicalWoundFreeStayEmpty_data() {
    using namespace vardeen::scenes;
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<unsigned>("conditions");
    for (unsigned seed : {31u, 32u, 33u}) {
        QTest::addRow("close-up foot with toes, seed %u", seed) << seed << unsigned(CloseUp | Toes);
        QTest::addRow("dry skin under coloured light, seed %u", seed)
            << seed << unsigned(CloseUp | DrySkin | ColourCast);
        QTest::addRow("drape, glare and padding, seed %u", seed)
            << seed << unsigned(Drape | Glare | BlackPadding);
        QTest::addRow("blood drops and gauze, seed %u", seed) << seed << unsigned(Surroundings);
    }
    // Shadows in the clefts between toes, and floor that a candidate at the limb's outline
    // spread over, were taken for wounds on these.
    for (unsigned seed : {34u, 41u})
        QTest::addRow("toe clefts, seed %u", seed) << seed << unsigned(CloseUp | Toes);
    // Being unsigned already, the joined flags go into the rows below without a cast.
    const unsigned every = CloseUp | Drape | BlackPadding | ColourCast | Glare | MixedTissue |
                           Surroundings | DrySkin | Toes;
    for (unsigned seed : {31u, 39u})
        QTest::addRow("every condition at once, seed %u", seed) << seed << every;
    // A ruler lying across a gauze pad (61, 82), a drop of blood too small to show its
    // surface (42), a drape at the frame's edge (83) and a drop under uneven light with
    // flakes of dry skin across it (89) were taken for wounds.
    for (unsigned seed : {42u, 61u, 82u})
        QTest::addRow("blood drops and gauze, seed %u", seed) << seed << unsigned(Surroundings);
    for (unsigned seed : {83u, 89u})
        QTest::addRow("every condition at once, seed %u", seed) << seed << every;
}

// Healthy feet and legs under the same conditions get no mask at all.
void TestWoundMeasure::clinicalWoundFreeStayEmpty() {
    QFETCH(unsigned, seed);
    QFETCH(unsigned, conditions);
    SceneGenerator generator(seed);
    SceneOptions options;
    options.size = cv::Size(900, 700);
    options.conditions = conditions;
    options.randomWounds = 0;
    const auto scene = generator.make(options);
    // Confirms that the scene holds no wound under these conditions, so whatever pixel segment
    // marks is a false one.
    QCOMPARE(cv::countNonZero(scene.truth), 0);
    const cv::Mat mask =
        vardeen::measure::segment(scene.image, Category::Wound, shippedWoundModel());
    // There is no tolerance: a single marked pixel fails the row.
    QCOMPARE(cv::countNonZero(mask), 0);
}

void TestWoundMeasure::castUndone_data() {
    QTest::addColumn<cv::Scalar>("skin");
    QTest::addColumn<cv::Scalar>("light");
    QTest::addColumn<bool>("corrected");
    // Colours are in blue, green, red order.
    const cv::Scalar pale(170, 185, 225), dark(60, 80, 120);
    QTest::newRow("pale skin, neutral light") << pale << cv::Scalar(1, 1, 1) << false;
    QTest::newRow("dark skin, neutral light") << dark << cv::Scalar(1, 1, 1) << false;
    // The light is a factor per channel. Less blue makes it yellow: 170 * 0.7 = 119, 185 * 0.95 =
    // 176, red unchanged. The rows for blue light lower red instead. No factor exceeds 1, so the
    // light itself cannot push a channel past 255.
    QTest::newRow("pale skin, yellow light") << pale << cv::Scalar(0.7, 0.95, 1.0) << true;
    // Yellow light mostly deepens dark skin's colour without turning its hue out of
    // skin's range; such a photo is left as it is.
    QTest::newRow("dark skin, yellow light") << dark << cv::Scalar(0.6, 0.9, 1.0) << false;
    QTest::newRow("dark skin, blue light") << dark << cv::Scalar(1.0, 1.0, 0.78) << true;
    QTest::newRow("pale skin, blue light") << pale << cv::Scalar(1.0, 1.0, 0.78) << true;
    // A blue drape filling the middle is no skin under a cast: left as it is.
    QTest::newRow("blue drape") << cv::Scalar(150, 90, 40) << cv::Scalar(1, 1, 1) << false;
}

// Gains found for a photo of skin under coloured light bring the skin back to the hue
// skin has under neutral light; neutral photos and other colours are left alone.
void TestWoundMeasure::castUndone() {
    QFETCH(cv::Scalar, skin);
    QFETCH(cv::Scalar, light);
    QFETCH(bool, corrected);
    cv::Mat photo(300, 400, CV_8UC3);
    // A little noise around the skin colour keeps the photo from being one flat value. The red
    // disc drawn next, about 4 % of the area, puts a wound in the middle that must not mislead the
    // gains.
    cv::randn(photo, skin, cv::Scalar::all(4));
    cv::circle(photo, {200, 150}, 40, cv::Scalar(40, 40, 170), cv::FILLED);
    cv::Mat lit;
    cv::multiply(photo, light, lit);

    const cv::Scalar gains = vardeen::measure::castGains(lit);
    if (!corrected) {
        // The comparison is exact and covers all four elements of the Scalar, the last being 0.
        // "Left alone" thus means gains of precisely one, not nearly one.
        QCOMPARE(gains, cv::Scalar(1.0, 1.0, 1.0));
        return;
    }
    QVERIFY(gains != cv::Scalar(1.0, 1.0, 1.0));
    cv::Scalar seen;
    // Works on the nominal skin colour instead of averaging the photo, so neither noise nor the
    // red disc enters the hue. A blue of 170 under a factor of 0.7 is 119, and a gain near 1.43
    // would bring it back.
    for (int c = 0; c < 3; ++c)
        seen[c] = skin[c] * light[c] * gains[c];
    const double before = hueOf(skin);
    const double after = hueOf(seen);
    QVERIFY2(
        std::abs(after - 52.0) < 3.0 && std::abs(before - 52.0) < 10.0,
        qPrintable(QString("hue %1 under neutral light, %2 corrected").arg(before).arg(after)));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWoundMeasure)
#include "test_wound_measure.moc"
