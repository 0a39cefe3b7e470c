// The image label's picture: scaled once, with overlay lines carried onto it exactly as
// if they had been drawn on the display image before scaling.
#include "workspace/LabelPicture.h"
#include "workspace/Overlay.h"
#include "workspace/ShowImage.h"

#include <QtTest>

#include <opencv2/core.hpp>

using namespace vardeen;

// Lets the lines travel through a test table's columns, which store their values as QVariant. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(vardeen::OverlayLines)

namespace {

// Noise, so a pixel taken from the wrong place shows.
cv::Mat noise(int cols, int rows, int channels) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    // The fixed seed gives the same pixels in every run, so a failure can be repeated. The upper
    // bound of fill is exclusive, so values run from 0 to 255.
    cv::RNG random(7);
    random.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// The slow way: every line drawn on a copy of the display image, then scaled.
QImage drawnThenScaled(const cv::Mat& image, const OverlayLines& lines, QSize size) {
    // Assigning a cv::Mat shares its pixels; the clone keeps the caller's image apart from the
    // drawing.
    cv::Mat drawn = image.clone();
    for (const std::vector<cv::Point>& line : lines) {
        drawn = drawnCopy(drawn, line);
    }
    // The scaling is done by LabelPicture itself with no lines. Both pictures in a comparison are
    // thus scaled alike, and a difference can only come from drawing before or after it.
    LabelPicture picture;
    picture.setImage(drawn, size);
    return picture.withOverlay({});
}

// A closed outline, its first point repeated at the end, with one corner at x = -50 outside the
// image, and a cross of two 16-pixel strokes centred on (500, 500).
OverlayLines rectangleAndCross() {
    return {{{100, 700}, {300, 600}, {149, 300}, {-50, 400}, {100, 700}},
            {{492, 500}, {508, 500}},
            {{500, 492}, {500, 508}}};
}

} // namespace

class TestLabelPicture : public QObject {
    Q_OBJECT
private slots:
    void overlayMatchesDrawingBeforeScaling_data();
    void overlayMatchesDrawingBeforeScaling();
    void unscaledPictureIsTheImage_data();
    void unscaledPictureIsTheImage();
    void overlaysDoNotAccumulate();
    void stepsWhileTheLabelHoldsThePrevious_data();
    void stepsWhileTheLabelHoldsThePrevious();
    void nearestMap_data();
    void nearestMap();
    void refusesWhatItCannotShow();
};

// The rows cover shrinking, enlarging, both channel counts and lines at or beyond the border,
// since each maps image pixels to label pixels differently.
void TestLabelPicture::overlayMatchesDrawingBeforeScaling_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<OverlayLines>("lines");

    const OverlayLines outline = {{{10, 10}, {400, 30}, {700, 500}, {20, 650}}};
    QTest::newRow("fitted down, rectangle off the edge")
        << 1002 << 1002 << 3 << QSize(800, 800) << rectangleAndCross();
    // Almost the same size: only two columns and two rows are dropped, so a line shifted by a
    // single pixel shows.
    QTest::newRow("1002 into 1000") << 1002 << 751 << 3 << QSize(1000, 749) << rectangleAndCross();
    QTest::newRow("zoomed in twice") << 501 << 376 << 3 << QSize(1002, 752) << outline;
    // A factor of 2.5, so an image pixel cannot cover the same number of label pixels everywhere.
    QTest::newRow("zoomed in, not whole") << 1002 << 668 << 3 << QSize(2505, 1670) << outline;
    QTest::newRow("reply with alpha") << 1002 << 668 << 4 << QSize(640, 427) << outline;
    // Row 199 is the last of 200, and the line spans the full width; an index one too far would
    // leave the image here.
    QTest::newRow("line along the last row")
        << 300 << 200 << 3 << QSize(173, 115) << OverlayLines{{{0, 199}, {299, 199}}};
    // One line has a single point and the other none. Both must come out just as drawnCopy leaves
    // them.
    QTest::newRow("nothing to draw")
        << 300 << 200 << 3 << QSize(150, 100) << OverlayLines{{{5, 5}}, {}};
}

void TestLabelPicture::overlayMatchesDrawingBeforeScaling() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, channels);
    QFETCH(QSize, size);
    QFETCH(OverlayLines, lines);

    const cv::Mat image = noise(cols, rows, channels);
    LabelPicture picture;
    picture.setImage(image, size);
    const QImage fast = picture.withOverlay(lines);
    QCOMPARE(fast.size(), size);
    // QImage equality covers size, format and pixels, so one wrong pixel is enough to fail.
    QCOMPARE(fast, drawnThenScaled(image, lines, size));
}

void TestLabelPicture::unscaledPictureIsTheImage_data() {
    QTest::addColumn<int>("channels");
    QTest::newRow("red-green-blue") << 3;
    QTest::newRow("with alpha") << 4;
}

// With the label as large as the image nothing is scaled, so the picture can be held directly
// against toQImage. This does not lean on LabelPicture for the expected result, as drawnThenScaled
// does.
void TestLabelPicture::unscaledPictureIsTheImage() {
    QFETCH(int, channels);
    const cv::Mat image = noise(1002, 668, channels);
    const OverlayLines lines = rectangleAndCross();
    cv::Mat drawn = image.clone();
    for (const auto& line : lines) {
        drawn = drawnCopy(drawn, line);
    }
    LabelPicture picture;
    picture.setImage(image, QSize(1002, 668));
    // QImages of different formats never compare equal, so both sides are brought to one format
    // first; the one for four channels keeps alpha.
    const QImage::Format format = channels == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QCOMPARE(picture.withOverlay({}).convertToFormat(format),
             toQImage(image).convertToFormat(format));
    QCOMPARE(picture.withOverlay(lines).convertToFormat(format),
             toQImage(drawn).convertToFormat(format));
}

void TestLabelPicture::overlaysDoNotAccumulate() {
    // Slider steps one after another: each shows its own rectangle only.
    const cv::Mat image = noise(1002, 1002, 3);
    LabelPicture picture;
    picture.setImage(image, QSize(777, 777));
    const QImage plain = picture.withOverlay({});
    const OverlayLines first = rectangleAndCross();
    const OverlayLines second = {{{900, 900}, {950, 980}, {990, 900}}};
    // Makes sure the first overlay is visible at all; otherwise the comparisons below could pass
    // without anything having been drawn.
    QVERIFY(picture.withOverlay(first) != plain);
    QCOMPARE(picture.withOverlay(second), drawnThenScaled(image, second, QSize(777, 777)));
    QCOMPARE(picture.withOverlay({}), plain);
}

void TestLabelPicture::stepsWhileTheLabelHoldsThePrevious_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<QSize>("size");
    QTest::newRow("1002 into 1000") << 3 << QSize(1000, 1000);
    QTest::newRow("fitted down") << 3 << QSize(613, 613);
    QTest::newRow("zoomed in") << 3 << QSize(2004, 2004);
    QTest::newRow("with alpha") << 4 << QSize(1000, 1000);
}

void TestLabelPicture::stepsWhileTheLabelHoldsThePrevious() {
    // Slider steps as the workspace takes them: the label keeps the last picture while
    // the next is drawn, and the caller sometimes keeps one longer. Each step must show
    // its own lines only, and no kept picture may change afterwards.
    QFETCH(int, channels);
    QFETCH(QSize, size);
    const cv::Mat image = noise(1002, 1002, channels);
    LabelPicture picture;
    picture.setImage(image, size);
    // The steps mix long and short lines, one step without lines, which must bring back the bare
    // picture, and one along the outermost pixels, 0 and 1001.
    const std::vector<OverlayLines> steps = {
        {{{200, 200}, {800, 200}, {800, 800}, {200, 800}, {200, 200}}},
        {{{501, 80}, {922, 501}, {501, 922}, {80, 501}, {501, 80}}},
        {},
        {{{10, 990}, {990, 10}}},
        {{{300, 300}, {700, 320}, {680, 720}, {290, 700}, {300, 300}}},
        {{{0, 0}, {1001, 0}, {1001, 1001}, {0, 1001}, {0, 0}}},
        {{{450, 450}, {560, 450}}},
    };
    QImage shown;
    QImage keptLonger;
    QImage keptCopy;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const QImage next = picture.withOverlay(steps[i]);
        QCOMPARE(next, drawnThenScaled(image, steps[i], size));
        // The second picture is kept through the five later steps. keptLonger shares its pixels
        // with next, while copy() makes its own, so drawing into the shared pixels would make the
        // two differ at the end.
        if (i == 1) {
            keptLonger = next;
            keptCopy = next.copy();
        }
        // Holds the picture past the end of this pass, so it is still in use when withOverlay is
        // called again.
        shown = next;
    }
    QCOMPARE(keptLonger, keptCopy);
    QCOMPARE(shown, drawnThenScaled(image, steps.back(), size));
}

// Each target pixel takes the source pixel under its centre: target i gives (i + 0.5) * from / to,
// rounded down. For 6 into 3 that is 1, 3, 5; for 5 into 2 it is 1.25 and 3.75, so 1 and 3.
void TestLabelPicture::nearestMap_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("same size") << 4 << 4 << QList<int>{0, 1, 2, 3};
    QTest::newRow("doubled") << 3 << 6 << QList<int>{0, 0, 1, 1, 2, 2};
    QTest::newRow("halved, by centres") << 6 << 3 << QList<int>{1, 3, 5};
    QTest::newRow("five into two") << 5 << 2 << QList<int>{1, 3};
    QTest::newRow("one pixel") << 1 << 3 << QList<int>{0, 0, 0};
}

void TestLabelPicture::nearestMap() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, expected);
    // The qualification is needed: inside this slot the plain name would find the slot itself
    // instead of the function.
    const std::vector<int> map = vardeen::nearestMap(from, to);
    QCOMPARE(QList<int>(map.begin(), map.end()), expected);
}

// Refused are 16-bit pixels, a single channel and an invalid size, which QSize() is. A picture
// refused this way is null, and asking it for an overlay yields a null image.
void TestLabelPicture::refusesWhatItCannotShow() {
    LabelPicture picture;
    picture.setImage(cv::Mat(10, 10, CV_16UC3), QSize(10, 10));
    QVERIFY(picture.isNull());
    picture.setImage(cv::Mat(10, 10, CV_8UC1), QSize(10, 10));
    QVERIFY(picture.isNull());
    picture.setImage(noise(10, 10, 3), QSize());
    QVERIFY(picture.isNull());
    QVERIFY(picture.withOverlay(rectangleAndCross()).isNull());
}

// No GUI application is started; QImage works without one, which a QPixmap would not.
QTEST_GUILESS_MAIN(TestLabelPicture)
#include "test_label_picture.moc"
