// The calibration state machine of the workspace, driven by presses on the image label
// and by the rotation slider.
#include "WorkspaceFixture.h"

#include "workspace/Overlay.h"
#include "workspace/ShowImage.h"

#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <cmath>

using namespace vardeen;
using namespace workspace_fixture;

namespace {

// A black 1000 x 1000 photograph becomes a black 1002 x 1002 display image, so every
// coloured pixel shown is overlay.
struct Calibrating {
    // Declared before the window and therefore destroyed after it, so the photograph's folder
    // outlives the window that opened it.
    QTemporaryDir dir;
    std::unique_ptr<MWindow> window = makeWindow();

    // Brings the window to the state most calibration cases start from: a photograph is open,
    // Draw_rect has been pressed and no point is recorded yet. The click has to come after the
    // opening, because opening a photograph ends the press mode.
    Calibrating() {
        openPhoto(*window, writePhoto(dir, "ruler.png", 1000, 1000));
        child<QPushButton>(*window, "Draw_rect")->click();
    }
    QSlider* slider() const { return child<QSlider>(*window, "Rotate_slider"); }
};

// The match is exact, so a pixel blended with the black background would not count as line.
bool isLine(const QImage& image, int x, int y) {
    return image.pixelColor(x, y) == QColor(121, 254, 12);
}

// Counts pixels that differ from opaque black. The result measures the overlay only while the
// photograph underneath is black.
int overlayPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) != qRgb(0, 0, 0) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// The tests walk one cycle. Draw_rect starts recording, the first press leaves a mark, a second
// press elsewhere measures the ruler and draws the rectangle, and the slider turns that rectangle
// and sets click, after which presses no longer redraw. Draw_rect then starts the cycle again.
class TestWorkspaceCalibration : public QObject {
    Q_OBJECT
private slots:
    void init() { FileDialog::clearTestState(); }

    void pressesDrawRectangle();
    void reversedPressesGiveNegativeZero();
    void sliderTurnsRectangle();
    void sliderOneThenZero();
    void thirdPressRedrawsSameRectangle();
    void pressesChangeNothingAfterSlider();
    void sliderBeforeSecondPressBlocks();
    void drawRectangleStartsOver();
    void onlyLeftPressesRecordPoints_data();
    void onlyLeftPressesRecordPoints();
    void pressOnFirstPointWaitsForAnother();
    void doubleClickPressIsAPress();
    void sliderWithoutRectangleOnlySetsClick();
    void pressesIgnoredWithoutPressModeOrImage();
};

// Two presses 200 pixels apart on one row give length 200 and angle atan(0 / 200) = 0. The
// rectangle reaches 1.5 x 200 = 300 pixels upwards, from y 700 to y 400.
void TestWorkspaceCalibration::pressesDrawRectangle() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    QVERIFY(!c.window->length);
    // The first mark is shown at once, as a small cross and nothing else.
    const QImage marked = shownImage(*c.window);
    QVERIFY(isLine(marked, 106, 700) && isLine(marked, 94, 700));
    QVERIFY(isLine(marked, 100, 706) && isLine(marked, 100, 694));
    // The outline of a 200 x 300 rectangle would take about 1000 pixels even at a width of one, so
    // 400 tells a mark from a rectangle without fixing the exact shape of the cross.
    QVERIFY(overlayPixels(marked) < 400);

    sendPress(*c.window, 300, 700);
    // The JSON number type tells where the angle came from: presses store a float, the slider an
    // integer.
    QVERIFY(c.window->angle.is_number_float());
    QCOMPARE(c.window->angle.get<double>(), 0.0);
    QCOMPARE(c.window->length, std::optional<double>(200.0));
    QCOMPARE(c.window->cx, std::optional<double>(200.0));
    QCOMPARE(c.window->cy, std::optional<double>(550.0));

    const QImage shown = shownImage(*c.window);
    // The middle of each side must have the line colour and the middle of the rectangle must not,
    // so the shape is an outline and not filled.
    QVERIFY(isLine(shown, 200, 700));
    QVERIFY(isLine(shown, 300, 550));
    QVERIFY(isLine(shown, 200, 400));
    QVERIFY(isLine(shown, 100, 550));
    QVERIFY(!isLine(shown, 200, 550));
    // Drawn on a copy: the display image stays clean.
    QCOMPARE(cv::countNonZero(c.window->mod_image.reshape(1)), 0);
}

// Pressed from right to left, the slope is 0 / -200, which is negative zero, and atan keeps the
// sign.
void TestWorkspaceCalibration::reversedPressesGiveNegativeZero() {
    Calibrating c;
    sendPress(*c.window, 300, 700);
    sendPress(*c.window, 100, 700);
    QVERIFY(c.window->angle.is_number_float());
    QCOMPARE(c.window->angle.get<double>(), 0.0);
    // Negative zero compares equal to zero, so the comparison above cannot tell them apart and the
    // sign bit is checked as well.
    QVERIFY(std::signbit(c.window->angle.get<double>()));
    // This is (300 + 99) / 2: the third corner's x lands just below 100 and is truncated to 99.
    QCOMPARE(c.window->cx, std::optional<double>(199.5));
    QCOMPARE(c.window->cy, std::optional<double>(550.0));
}

void TestWorkspaceCalibration::sliderTurnsRectangle() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    sendPress(*c.window, 300, 600);
    // Here dx is 200 and dy is -100. Since y grows downwards, a ruler that rises to the right has
    // a negative angle, about -26.57 degrees.
    QCOMPARE(c.window->angle.get<double>(), std::atan(-0.5) * 180.0 / M_PI);
    QVERIFY(isLine(shownImage(*c.window), 200, 650));

    c.slider()->setValue(90);

    QVERIFY(c.window->click);
    QVERIFY(c.window->angle.is_number_integer());
    QCOMPARE(c.window->angle.get<int>(), 90);
    const QImage shown = shownImage(*c.window);
    // Corners (292, 388), (292, 611), (-43, 611), (-43, 388): the right side at x 292,
    // the left one outside the image.
    QVERIFY(isLine(shown, 292, 500));
    QVERIFY(isLine(shown, 100, 388));
    QVERIFY(isLine(shown, 100, 611));
    // This point halfway between the presses was on the line before the turn, so the new rectangle
    // must be drawn on a fresh copy and not over the old one.
    QVERIFY(!isLine(shown, 200, 650));
    // Turning leaves the values measured from the presses alone, so a series of slider moves does
    // not add up rounding errors.
    QCOMPARE(c.window->cx, std::optional<double>(124.5));
    QCOMPARE(c.window->length, std::optional<double>(std::sqrt(50000.0)));
}

void TestWorkspaceCalibration::sliderOneThenZero() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    sendPress(*c.window, 300, 700);
    const QImage fromPresses = shownImage(*c.window);

    // The slider already stands at 0, and a QSlider reports no change when it is given its present
    // value. It has to pass through 1 for 0 to be drawn.
    c.slider()->setValue(1);
    c.slider()->setValue(0);
    QCOMPARE(c.window->angle.get<int>(), 0);
    const QImage atZero = shownImage(*c.window);
    // Corners (100, 400), (300, 400), (300, 700), (100, 700): the presses' rectangle but
    // for its fourth corner's x of 99.
    QVERIFY(isLine(atZero, 100, 402));
    QVERIFY(atZero != fromPresses);

    // At 180 degrees the corners are (300, 700), (100, 700), (99, 400), (300, 400): the pressed
    // rectangle, listed from its second corner the other way round. The pictures are therefore
    // equal, although the angle is now an integer.
    c.slider()->setValue(180);
    QCOMPARE(shownImage(*c.window), fromPresses);
    QVERIFY(c.window->angle.is_number_integer());
}

void TestWorkspaceCalibration::thirdPressRedrawsSameRectangle() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    sendPress(*c.window, 300, 600);
    const QImage drawn = shownImage(*c.window);
    const Json angle = c.window->angle;

    // Two points are already recorded, so neither this press nor the right one below may replace
    // them or move the rectangle.
    sendPress(*c.window, 500, 100);
    sendPress(*c.window, 600, 200, Qt::RightButton);

    QCOMPARE(c.window->xpoint, (std::vector<int>{100, 300}));
    QCOMPARE(c.window->ypoint, (std::vector<int>{700, 600}));
    QCOMPARE(c.window->angle, angle);
    QCOMPARE(shownImage(*c.window), drawn);
}

void TestWorkspaceCalibration::pressesChangeNothingAfterSlider() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    sendPress(*c.window, 300, 700);
    c.slider()->setValue(20);
    // A pixmap that is replaced gets a new key even if its pixels are the same, so this also
    // catches a redraw that comparing images would miss.
    const qint64 shownKey = c.window->pixmap_img.cacheKey();

    sendPress(*c.window, 400, 400);
    sendPress(*c.window, 500, 500);

    QCOMPARE(c.window->pixmap_img.cacheKey(), shownKey);
    QCOMPARE(c.window->angle.get<int>(), 20);
    QCOMPARE(c.window->xpoint.size(), std::size_t(2));
}

void TestWorkspaceCalibration::sliderBeforeSecondPressBlocks() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    const QImage marked = shownImage(*c.window);
    c.slider()->setValue(15);
    // The slider has already set click, so this press is still recorded but measures nothing. The
    // one after it finds two points and is not added.
    sendPress(*c.window, 300, 700);
    sendPress(*c.window, 310, 700);

    QCOMPARE(c.window->xpoint.size(), std::size_t(2));
    QVERIFY(!c.window->length && !c.window->cx);
    QVERIFY(c.window->angle.is_null());
    // No rectangle: only the first mark stays in view.
    QCOMPARE(shownImage(*c.window), marked);

    // Starting over lifts the block: the same two presses now give a length.
    child<QPushButton>(*c.window, "Draw_rect")->click();
    sendPress(*c.window, 100, 700);
    sendPress(*c.window, 300, 700);
    QCOMPARE(c.window->length, std::optional<double>(200.0));
    QVERIFY(overlayPixels(shownImage(*c.window)) > 0);
}

void TestWorkspaceCalibration::drawRectangleStartsOver() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    sendPress(*c.window, 300, 700);
    c.slider()->setValue(45);

    child<QPushButton>(*c.window, "Draw_rect")->click();

    QCOMPARE(c.slider()->value(), 0);
    // The slider's way back from 45 to 0 is itself a change, and slider changes set click. The
    // flag must be clear afterwards, or the next two presses would give no rectangle.
    QVERIFY(!c.window->click);
    QVERIFY(c.window->xpoint.empty() && c.window->ypoint.empty());
    QVERIFY(!c.window->cx && !c.window->cy);
    // The earlier calibration stays until new presses replace it: an Analyze now sends it.
    QCOMPARE(c.window->angle.get<int>(), 45);
    QCOMPARE(c.window->length, std::optional<double>(200.0));
    QCOMPARE(overlayPixels(shownImage(*c.window)), 0);

    // With equal x the length is 800 - 500 = 300 and the angle -90. The rectangle lies to the left
    // and reaches x 200 - 450 = -250, so part of it falls outside the image.
    sendPress(*c.window, 200, 800);
    sendPress(*c.window, 200, 500);
    QCOMPARE(c.window->length, std::optional<double>(300.0));
    QCOMPARE(c.window->angle.get<double>(), -90.0);
    QVERIFY(overlayPixels(shownImage(*c.window)) > 0);
}

void TestWorkspaceCalibration::onlyLeftPressesRecordPoints_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("right") << int(Qt::RightButton);
    QTest::newRow("middle") << int(Qt::MiddleButton);
}

// Tries the other button both before the first point and between the two, since either state could
// take it by mistake.
void TestWorkspaceCalibration::onlyLeftPressesRecordPoints() {
    QFETCH(int, button);
    Calibrating c;
    sendPress(*c.window, 100, 700, Qt::MouseButton(button));
    QVERIFY(c.window->xpoint.empty());
    sendPress(*c.window, 100, 700);
    sendPress(*c.window, 300, 700, Qt::MouseButton(button));
    QCOMPARE(c.window->xpoint.size(), std::size_t(1));
    QVERIFY(!c.window->length);
}

// Two presses on one spot have no length or direction. The second is dropped and the first point
// kept, so the next press elsewhere completes the pair.
void TestWorkspaceCalibration::pressOnFirstPointWaitsForAnother() {
    Calibrating c;
    sendPress(*c.window, 250, 250);
    const QImage marked = shownImage(*c.window);
    sendPress(*c.window, 250, 250);
    QCOMPARE(c.window->xpoint.size(), std::size_t(1));
    QVERIFY(!c.window->length);
    QCOMPARE(shownImage(*c.window), marked);

    sendPress(*c.window, 250, 450);
    QCOMPARE(c.window->length, std::optional<double>(200.0));
    QCOMPARE(c.window->angle.get<double>(), 90.0);
}

void TestWorkspaceCalibration::doubleClickPressIsAPress() {
    Calibrating c;
    sendPress(*c.window, 100, 700);
    // Qt reports the second press of a quick pair as a double click and not as a press, so two
    // marks set in quick succession would lose the second if this event were ignored.
    sendPress(*c.window, 300, 700, Qt::LeftButton, QEvent::MouseButtonDblClick);
    QCOMPARE(c.window->xpoint, (std::vector<int>{100, 300}));
    QCOMPARE(c.window->length, std::optional<double>(200.0));
}

// Without a rectangle there is nothing to turn, so no angle is stored and no picture redrawn, yet
// the flag is set.
void TestWorkspaceCalibration::sliderWithoutRectangleOnlySetsClick() {
    Calibrating c;
    const qint64 shownKey = c.window->pixmap_img.cacheKey();
    c.slider()->setValue(60);
    QVERIFY(c.window->click);
    QVERIFY(c.window->angle.is_null());
    QCOMPARE(c.window->pixmap_img.cacheKey(), shownKey);
}

void TestWorkspaceCalibration::pressesIgnoredWithoutPressModeOrImage() {
    QTemporaryDir dir;
    auto window = makeWindow();
    openPhoto(*window, writePhoto(dir, "ruler.png", 1000, 1000));
    sendPress(*window, 100, 700);
    sendPress(*window, 300, 700);
    QVERIFY(window->xpoint.empty());

    child<QPushButton>(*window, "Draw_rect")->click();
    child<QPushButton>(*window, "Reset")->click();
    // Reset ends every mode, so no press is taken for a photograph that is gone.
    QCOMPARE(window->press_mode(), MWindow::PressMode::None);
    // Forced off so that the flag cannot be what stops the next press.
    window->click = false;
    sendPress(*window, 100, 700);
    QVERIFY(window->xpoint.empty());
}

// Creates a full QApplication, which the widgets under test need.
QTEST_MAIN(TestWorkspaceCalibration)
#include "test_workspace_calibration.moc"
