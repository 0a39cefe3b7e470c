// The workspace's view, driven through the real window offscreen: display-first Open,
// zoom and pan with presses still in display pixels, undo of points, the status bar,
// keys and the patient fields.
#include "WorkspaceFixture.h"

#include "app/MainWindowPlace.h"
#include "app/ScreenStack.h"
#include "dialogs/MessageBox.h"
#include "workspace/ImageIntake.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

#include <opencv2/imgproc.hpp>

using namespace vardeen;
using namespace workspace_fixture;

// Builds a real MWindow in each test that needs one, opens photos written to a temporary folder,
// and drives the window through presses, keys, wheel events and button clicks. What came of it is
// read back in two ways: from the window's own members, such as zoom, xpoint or dpos, and from
// pixels of the label that shows the photo. Most expected numbers follow from the display image,
// whose longer side is 1002 pixels, so photo sizes are chosen to give easy factors such as 1.5 or
// 2. The last two tests leave the photo aside and check where the window goes on a screen.
Q_DECLARE_METATYPE(QMargins)

namespace {

// A photograph-like JPEG: smooth colour with some grain, large enough for a preview.
QString writeLargeJpeg(const QTemporaryDir& dir, const QString& name, int cols, int rows) {
    // Random colours on a grid of 12 by 8 are blown up with cubic interpolation, so the result has
    // smooth blobs, not pixel noise. The colours are not fixed by the caller, so tests must
    // compare against the file and not against known values.
    cv::Mat coarse(8, 12, CV_8UC3);
    cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat photo;
    cv::resize(coarse, photo, cv::Size(cols, rows), 0, 0, cv::INTER_CUBIC);
    const QString path = dir.filePath(name);
    // A failed write gives an empty path, which the tests pass on without checking.
    return cv::imwrite(path.toStdString(), photo) ? path : QString();
}

QByteArray bytesOf(const cv::Mat& image) {
    // The clone has its rows packed without gaps, so total() * elemSize() bytes can be read from
    // data in one run. A view into a larger image would have gaps between rows.
    const cv::Mat whole = image.clone();
    return QByteArray(reinterpret_cast<const char*>(whole.data),
                      int(whole.total() * whole.elemSize()));
}

QString statusText(MWindow& window, const char* name) {
    return child<QLabel>(window, name)->text();
}

// A shown, active window, so key sequences reach its shortcuts.
void showActive(MWindow& window) {
    // The size matters to the zoom tests: a square photo has a display image 1002 pixels high,
    // which cannot fit into 864, so its fitted zoom is below 1.
    window.resize(1438, 864);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

bool isLine(const QImage& image, int x, int y) {
    // The match is exact, so a blended edge pixel does not count as a line. A point outside the
    // image gives an invalid colour and so false, which means a negated check proves something
    // only for points inside.
    return image.pixelColor(x, y) == QColor(121, 254, 12);
}

QImage labelImage(MWindow& window) {
    // Converting to RGB888 drops the alpha channel and gives a common format, so two pictures can
    // be compared whole.
    return child<QLabel>(window, "Image_display")
        ->pixmap(Qt::ReturnByValue)
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
}

// What a wheel turned over the photo sends: the toolkit hands a spontaneous wheel event to
// the widget under the pointer and on to its parents until one accepts it.
void turnWheel(QWidget* under, const QPoint& at, int delta) {
    // The null QPoint is the pixel delta; the turn is carried by the angle delta alone, where 120
    // is one notch of a usual wheel. Ctrl is held, as the zoom needs.
    QWheelEvent wheel(QPointF(at), under->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    // notify() is called directly because sendEvent() would clear the spontaneous flag set above.
    qApp->notify(under, &wheel);
}

} // namespace

// QtTest finds the private slots through the meta-object. A slot whose name ends in _data is not
// run as a test; it fills the table of rows for its namesake, which then runs once per row and
// reads the row with QFETCH.
class TestWorkspaceView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { MessageBox::setTestMode(true); }
    // Runs before each test function and again before each data row, so what one row left in these
    // class-wide records cannot reach the next.
    void init() {
        MessageBox::clearShown();
        FileDialog::clearTestState();
    }

    void largeJpegShowsPreviewThenFullImage();
    void drawByHandWaitsForFullImage();
    void secondOpenDiscardsFirstDecode();
    void pressesFollowZoom_data();
    void pressesFollowZoom();
    void zoomKeysAndWheel();
    void wheelNotchIsOneStep_data();
    void wheelNotchIsOneStep();
    void middleDragPansWithoutPoints();
    void openedImageFitsTheView();
    void clusterPolygonIsDrawnClosed();
    void patientLabelsShowUnits_data();
    void patientLabelsShowUnits();
    void undoLastPoint_data();
    void undoLastPoint();
    void statusFollowsCalibration();
    void enterMovesToNextPatientField();
    void smallScreenKeepsControlsReachable();
    void windowPlace_data();
    void windowPlace();
};

void TestWorkspaceView::largeJpegShowsPreviewThenFullImage() {
    QTemporaryDir dir;
    const QString path = writeLargeJpeg(dir, "large.jpg", 3000, 2000);
    auto window = makeWindow();
    openPhoto(*window, path);

    // The reduced decode is on the label before the full one has been taken.
    QVERIFY(window->orig_image.empty());
    // The scale cannot be known from the preview alone; it is 2000 / 668, about 2.994, once the
    // full image is in.
    QVERIFY(!window->resize_factor);
    QVERIFY(!window->mod_image.empty());
    QVERIFY(!child<QLabel>(*window, "Image_display")->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(child<QPushButton>(*window, "Draw_rect")->isEnabled());

    // The macro keeps the event loop turning while it polls, so the window can take over the
    // finished decode. It stops as soon as the image is there; 30 seconds is just the upper limit.
    QTRY_VERIFY_WITH_TIMEOUT(!window->orig_image.empty(), 30000);
    // Opening the same file directly gives the reference: going through a preview first must end
    // in exactly the same display pixels.
    const Outcome<OpenedImage> expected = openImageFile(path);
    QVERIFY(expected.ok());
    QCOMPARE(window->orig_image.size(), cv::Size(3000, 2000));
    QCOMPARE(bytesOf(window->mod_image), bytesOf(expected.value->display));
    // 3000 wide is brought down to 1002, and 2000 * 1002 / 3000 gives 668 rows.
    QCOMPARE(window->new_c, std::optional<int>(1002));
    QCOMPARE(window->new_r, std::optional<int>(668));
    QCOMPARE(window->resize_factor, std::optional<double>(2000.0 / 668.0));
    // The label now shows the final display image.
    LabelPicture picture;
    // The reference goes through LabelPicture with an empty overlay, so scaling and conversion
    // match and a difference can come only from the image or a stray overlay.
    picture.setImage(expected.value->display, QSize(1002, 668));
    QCOMPARE(labelImage(*window), picture.withOverlay({}).convertToFormat(QImage::Format_RGB888));
}

void TestWorkspaceView::drawByHandWaitsForFullImage() {
    QTemporaryDir dir;
    auto window = makeWindow();
    openPhoto(*window, writeLargeJpeg(dir, "large.jpg", 3000, 2000));
    child<QPushButton>(*window, "Draw_rect")->click();
    // Two presses 200 display pixels apart finish the calibration while just the preview may be
    // there.
    sendPress(*window, 100, 500);
    sendPress(*window, 300, 500);
    child<QPushButton>(*window, "Manual_draw")->click();
    // The test does not wait between the click and this check, so the full image has to be in by
    // the time click() returns.
    QVERIFY(!window->orig_image.empty());
    QCOMPARE(window->flag, QStringLiteral("Draw Manually"));
    sendPress(*window, 334, 167);
    QCOMPARE(window->dpos.size(), std::size_t(1));
    // Outline points are kept in photo pixels: 334 * 2000 / 668 is 1000. With the factor still
    // missing, this point could not be placed.
    QCOMPARE(window->dpos.front().first, 334 * 2000.0 / 668.0);
}

void TestWorkspaceView::secondOpenDiscardsFirstDecode() {
    QTemporaryDir dir;
    auto window = makeWindow();
    openPhoto(*window, writeLargeJpeg(dir, "large.jpg", 3000, 2000));
    const QString second = writePhoto(dir, "second.png", 600, 800, cv::Scalar(10, 20, 30));
    openPhoto(*window, second);
    // Gives the first, slower decode time to finish and deliver its result, so a late arrival
    // would show up in the checks below.
    QTest::qWait(200);
    QCoreApplication::processEvents();
    QCOMPARE(window->img_path, second);
    QCOMPARE(window->orig_image.size(), cv::Size(600, 800));
    // The longer side, 800, becomes 1002, so small photos are enlarged. The width comes to 600 *
    // 1002 / 800 = 751.5, and the half is dropped.
    QCOMPARE(window->mod_image.size(), cv::Size(751, 1002));
    // No decode is still pending that could later replace the second photo.
    QVERIFY(!window->full_image.valid());
}

void TestWorkspaceView::pressesFollowZoom_data() {
    QTest::addColumn<double>("zoom");
    QTest::newRow("100 %") << 1.0;
    QTest::newRow("200 %") << 2.0;
    QTest::newRow("250 %") << 2.5;
    QTest::newRow("60 %") << 0.6;
}

void TestWorkspaceView::pressesFollowZoom() {
    QFETCH(double, zoom);
    QTemporaryDir dir;
    auto window = makeWindow();
    openPhoto(*window, writePhoto(dir, "ruler.png", 1000, 1000));
    window->set_zoom(zoom, QPoint());
    child<QPushButton>(*window, "Draw_rect")->click();
    // Where the label shows display pixels (100, 700) and (300, 700) at this zoom.
    const auto at = [zoom](int x, int y) {
        // Rounding up picks the first label pixel at or past the display pixel. At 250 % (100,
        // 700) becomes (250, 1750), at 60 % it becomes (60, 420).
        return QPoint(int(std::ceil(x * zoom)), int(std::ceil(y * zoom)));
    };
    sendPress(*window, at(100, 700).x(), at(100, 700).y());
    sendPress(*window, at(300, 700).x(), at(300, 700).y());

    // The stored points and the length are the same in every row, since the zoom is taken out
    // before a press is recorded. The length is in display pixels here, not in those of the
    // 1000-pixel photo.
    QCOMPARE(window->xpoint, (std::vector<int>{100, 300}));
    QCOMPARE(window->ypoint, (std::vector<int>{700, 700}));
    QCOMPARE(window->length, std::optional<double>(200.0));
    // The overlay follows the zoom: the rectangle's top side at display y 400.
    const QImage shown = labelImage(*window);
    // At 60 % the side is 1002 * 0.6 = 601.2, shown as 601; at 250 % it is 2505.
    QCOMPARE(shown.size(), QSize(int(std::lround(1002 * zoom)), int(std::lround(1002 * zoom))));
    QVERIFY(isLine(shown, at(200, 400).x(), at(200, 400).y()));
    // The middle of the rectangle, between its top at 400 and the pressed row at 700, must stay
    // clear: an outline is drawn, not a filled area.
    QVERIFY(!isLine(shown, at(200, 550).x(), at(200, 550).y()));
}

void TestWorkspaceView::zoomKeysAndWheel() {
    QTemporaryDir dir;
    auto window = makeWindow();
    showActive(*window);
    openPhoto(*window, writePhoto(dir, "ruler.png", 1000, 1000));
    // Kept so that Ctrl+0 can be checked against it after the other keys have changed the zoom.
    const double fit = window->zoom;
    QVERIFY(fit < 1.0);

    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(window->zoom, 1.0);
    QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(window->zoom, 1.25);
    QTest::keyClick(window.get(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Minus, Qt::ControlModifier);
    // One step is a factor of 1.25, so two steps out from 1.25 give 1.0 and then 0.8.
    QCOMPARE(window->zoom, 0.8);
    QTest::keyClick(window.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(window->zoom, fit);
    QVERIFY(window->zoom_fits);

    // Ctrl + wheel zooms about the pointer: the display pixel under it stays under it.
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    auto* area = child<QScrollArea>(*window, "imageScrollArea");
    auto* label = child<QLabel>(*window, "Image_display");
    const QPoint pointer(300, 200);
    // The pointer is fixed in the viewport while the label moves beneath it, so it is mapped to
    // the label afresh before and after the zoom.
    const QPoint before = window->displayPoint(label->mapFrom(area->viewport(), pointer));
    QWheelEvent wheel(QPointF(pointer), area->viewport()->mapToGlobal(pointer), QPoint(),
                      QPoint(0, 240), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
    // An angle delta of 240 is two notches in one event, so the zoom is 1.25 * 1.25.
    QCOMPARE(window->zoom, 1.5625);
    QVERIFY(!window->zoom_fits);
    const QPoint after = window->displayPoint(label->mapFrom(area->viewport(), pointer));
    // Scroll bars move in whole pixels, so the spot under the pointer may shift by one display
    // pixel.
    QVERIFY2((after - before).manhattanLength() <= 1,
             qPrintable(QStringLiteral("(%1, %2) then (%3, %4)")
                            .arg(before.x())
                            .arg(before.y())
                            .arg(after.x())
                            .arg(after.y())));
}

void TestWorkspaceView::wheelNotchIsOneStep_data() {
    QTest::addColumn<bool>("keyboardZoomFirst");
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<int>("steps");
    QTest::newRow("one notch from the fitted view") << false << QList<int>{120} << 1;
    QTest::newRow("three notches from the fitted view") << false << QList<int>{120, 120, 120} << 3;
    QTest::newRow("one notch after a keyboard zoom") << true << QList<int>{120} << 1;
    QTest::newRow("fine deltas adding up to a notch") << false << QList<int>{30, 30, 30, 30} << 1;
    // Deltas are summed until they reach 120: 40 + 40 is 80 and must not zoom yet, while four
    // times 30 in the row above makes exactly one step.
    QTest::newRow("fine deltas short of a notch") << false << QList<int>{40, 40} << 0;
    QTest::newRow("one notch out after a keyboard zoom") << true << QList<int>{-120} << -1;
}

void TestWorkspaceView::wheelNotchIsOneStep() {
    QFETCH(bool, keyboardZoomFirst);
    QFETCH(QList<int>, deltas);
    QFETCH(int, steps);
    QTemporaryDir dir;
    auto window = makeWindow();
    showActive(*window);
    openPhoto(*window, writePhoto(dir, "ruler.png", 1000, 1000));
    QVERIFY(window->zoom_fits);
    QVERIFY(window->zoom < 1.0);
    if (keyboardZoomFirst) {
        QTest::keyClick(window.get(), Qt::Key_Equal, Qt::ControlModifier);
    }
    const double before = window->zoom;
    auto* label = child<QLabel>(*window, "Image_display");
    for (const int delta : deltas) {
        // The event starts at the label, as under a real pointer, and climbs to its parents. If
        // two widgets on that way both acted on it, one notch would give 1.5625 times the zoom,
        // not 1.25.
        turnWheel(label, QPoint(200, 200), delta);
        QCoreApplication::processEvents();
    }
    QCOMPARE(window->zoom, before * std::pow(1.25, steps));
    // The view counts as fitted only while nothing has zoomed it; deltas that fall short of a
    // notch leave that state alone.
    QCOMPARE(window->zoom_fits, steps == 0 && !keyboardZoomFirst);
}

void TestWorkspaceView::middleDragPansWithoutPoints() {
    QTemporaryDir dir;
    auto window = makeWindow();
    showActive(*window);
    openPhoto(*window, writePhoto(dir, "ruler.png", 1000, 1000));
    // At 200 % the display image is 2004 pixels each way, larger than the window, so both scroll
    // bars have room to move.
    window->set_zoom(2.0, QPoint());
    // Puts the window in the mode where a left press would record a ruler mark, which gives the
    // empty xpoint check at the end its meaning.
    child<QPushButton>(*window, "Draw_rect")->click();
    auto* area = child<QScrollArea>(*window, "imageScrollArea");
    const int h = area->horizontalScrollBar()->value();
    const int v = area->verticalScrollBar()->value();
    auto* label = child<QLabel>(*window, "Image_display");
    QTest::mousePress(label, Qt::MiddleButton, Qt::NoModifier, QPoint(400, 400));
    // Built by hand so that it carries the middle button as held, which marks the move as part of
    // a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(300, 350), label->mapToGlobal(QPoint(300, 350)),
                     Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(label, &move);
    QTest::mouseRelease(label, Qt::MiddleButton, Qt::NoModifier, QPoint(300, 350));
    // The photo follows the pointer: dragging 100 left and 50 up scrolls by +100 and +50.
    QCOMPARE(area->horizontalScrollBar()->value(), h + 100);
    QCOMPARE(area->verticalScrollBar()->value(), v + 50);
    QVERIFY(window->xpoint.empty());
}

void TestWorkspaceView::openedImageFitsTheView() {
    QTemporaryDir dir;
    auto window = makeWindow();
    showActive(*window);
    // A landscape photograph after a portrait one is fitted to its own shape, not to the
    // shape of the one before.
    for (const auto& [cols, rows] :
         {std::pair{1000, 1000}, std::pair{600, 900}, std::pair{1000, 600}}) {
        // The name holds just the width, so the third photo is written to the same p1000.png as
        // the first, with another shape.
        openPhoto(*window, writePhoto(dir, QStringLiteral("p%1.png").arg(cols), cols, rows));
        auto* area = child<QScrollArea>(*window, "imageScrollArea");
        const QSize shown =
            child<QLabel>(*window, "Image_display")->pixmap(Qt::ReturnByValue).size();
        const QSize view = area->viewport()->size();
        const QString sizes = QStringLiteral("%1 x %2 in %3 x %4")
                                  .arg(shown.width())
                                  .arg(shown.height())
                                  .arg(view.width())
                                  .arg(view.height());
        QVERIFY2(shown.width() <= view.width() && shown.height() <= view.height(),
                 qPrintable(sizes));
        // Fitted: it fills the view one way, or is shown at its own size, never enlarged.
        const bool whole = shown == QSize(window->mod_image.cols, window->mod_image.rows);
        // One pixel of slack allows for rounding when the display size is multiplied by the fitted
        // zoom.
        QVERIFY2(whole || shown.width() >= view.width() - 1 || shown.height() >= view.height() - 1,
                 qPrintable(sizes));
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        // The user zooms; the next photograph is fitted again.
        window->zoom_in();
    }
}

// The region whose wounds are summed is shown whole: its closing side is drawn too.
void TestWorkspaceView::clusterPolygonIsDrawnClosed() {
    QTemporaryDir dir;
    auto window = makeWindow();
    showActive(*window);
    openPhoto(*window, writePhoto(dir, "dark.png", 1503, 1503));
    window->set_zoom(1.0, QPoint());
    // The state after an analysis that listed wounds.
    window->res_display_image = window->mod_image.clone();
    window->result = Json::array();
    // click() does nothing on a disabled button, and no analysis has run here to enable it.
    child<QPushButton>(*window, "Wound_cluster")->setEnabled(true);
    child<QPushButton>(*window, "Wound_cluster")->click();
    auto* label = child<QLabel>(*window, "Image_display");
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(400, 100));
    // Two corners: one side, nothing to close.
    QVERIFY(isLine(labelImage(*window), 250, 100));
    // (250, 250) lies on the diagonal from (400, 400) to (100, 100), so it is free now and covered
    // once the third corner closes the polygon.
    QVERIFY(!isLine(labelImage(*window), 250, 250));

    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(400, 400));
    const QImage shown = labelImage(*window);
    QVERIFY(isLine(shown, 400, 250));
    // The side from the last corner back to the first.
    QVERIFY(isLine(shown, 250, 250));
    QVERIFY(!isLine(shown, 150, 300));

    // Taking the third corner back opens the polygon again.
    QTest::keyClick(child<QPushButton>(*window, "Browse_file"), Qt::Key_Backspace);
    QVERIFY(!isLine(labelImage(*window), 250, 250));
    QVERIFY(isLine(labelImage(*window), 250, 100));
}

// A number typed into these fields is saved under a key that names its unit; the form
// names the same unit, so nobody types inches or pounds.
void TestWorkspaceView::patientLabelsShowUnits_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("unit");
    QTest::newRow("Graft Size(sq cm)") << "graft_amount_label"
                                       << "(sq cm)";
    QTest::newRow("Wound Depth(cm)") << "wound_depth_label"
                                     << "(cm)";
    QTest::newRow("Patient Height(cm)") << "patient_ht_label"
                                        << "(cm)";
    QTest::newRow("Patient Weight(kg)") << "patient_wt_label"
                                        << "(kg)";
}

void TestWorkspaceView::patientLabelsShowUnits() {
    QFETCH(QString, label);
    QFETCH(QString, unit);
    auto window = makeWindow();
    auto* shown = window->findChild<QLabel*>(label);
    QVERIFY(shown);
    // The leading space is part of the check: a label ending in "(sq cm)" does not pass for
    // "(cm)".
    QVERIFY2(shown->text().endsWith(QLatin1Char(' ') + unit), qPrintable(shown->text()));
}

void TestWorkspaceView::undoLastPoint_data() {
    QTest::addColumn<bool>("cluster");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Keys and modifiers travel through the table as plain ints and are turned back into Qt types
    // where they are pressed.
    QTest::newRow("outline, Backspace") << false << int(Qt::Key_Backspace) << int(Qt::NoModifier);
    QTest::newRow("outline, Ctrl+Z") << false << int(Qt::Key_Z) << int(Qt::ControlModifier);
    QTest::newRow("cluster, Backspace") << true << int(Qt::Key_Backspace) << int(Qt::NoModifier);
    QTest::newRow("cluster, Ctrl+Z") << true << int(Qt::Key_Z) << int(Qt::ControlModifier);
}

void TestWorkspaceView::undoLastPoint() {
    QFETCH(bool, cluster);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QTemporaryDir dir;
    auto window = makeWindow();
    showActive(*window);
    openPhoto(*window, writePhoto(dir, "dark.png", 1503, 1503));
    window->set_zoom(1.0, QPoint());
    if (cluster) {
        // The state after an analysis that listed wounds.
        window->res_display_image = window->mod_image.clone();
        window->result = Json::array();
        window->cluster_wounds();
    } else {
        window->draw_boundary();
    }
    for (const QPoint& p : {QPoint(100, 100), QPoint(400, 100), QPoint(400, 400)}) {
        sendPress(*window, p.x(), p.y());
    }
    // The middle of the side between the second and third points, which must disappear once the
    // third is taken back.
    QVERIFY(isLine(labelImage(*window), 400, 250));

    // The key goes where the focus is; a button leaves it to the window.
    auto* focused = child<QPushButton>(*window, "Browse_file");
    focused->setFocus();
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (cluster) {
        QCOMPARE(window->coor, (std::vector<QPoint>{QPoint(100, 100), QPoint(400, 100)}));
    } else {
        QCOMPARE(window->pos, (std::vector<QPoint>{QPoint(100, 100), QPoint(400, 100)}));
        QCOMPARE(window->dpos.size(), std::size_t(2));
        // pos holds display pixels and dpos the same points in photo pixels, and undo has to
        // shorten both. The 1503-pixel photo is shown at 1002, a factor of 1.5, so x 400 is stored
        // as 600.
        QCOMPARE(window->dpos.back().first, 600.0);
    }
    const QImage shown = labelImage(*window);
    QVERIFY(!isLine(shown, 400, 250));
    QVERIFY(isLine(shown, 250, 100));

    // Down to no point, and one more press of the key changes nothing.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    // The conditional binds last, so the outline case requires both pos and dpos to be empty.
    QVERIFY(cluster ? window->coor.empty() : window->pos.empty() && window->dpos.empty());
    QVERIFY(!isLine(labelImage(*window), 250, 100));
}

void TestWorkspaceView::statusFollowsCalibration() {
    QTemporaryDir dir;
    auto window = makeWindow();
    QVERIFY(statusText(*window, "mode_status").startsWith(QStringLiteral("Open a photograph")));
    openPhoto(*window, writePhoto(dir, "ruler.png", 1000, 1000));
    QCOMPARE(statusText(*window, "mode_status"),
             QStringLiteral("Press Draw Rectangle to mark 5 cm on the ruler"));
    child<QPushButton>(*window, "Draw_rect")->click();
    QCOMPARE(statusText(*window, "mode_status"),
             QStringLiteral("Click two centimetre marks 5 cm apart on the ruler, e.g. 1 and 6"));

    sendPress(*window, 300, 700);
    QCOMPARE(statusText(*window, "mode_status"),
             QStringLiteral("Click the ruler's mark 5 cm from the first"));
    // The first mark is shown at once.
    QVERIFY(isLine(labelImage(*window), 305, 700));
    QVERIFY(statusText(*window, "calibration_status").isEmpty());

    sendPress(*window, 300, 226);
    // The marks are 474 display pixels apart, here one above the other. In the photo that is 474 *
    // 1000 / 1002 = 473.05, and a fifth of it is 94.6.
    QCOMPARE(statusText(*window, "calibration_status"),
             QStringLiteral("5 cm = 473 photo px \u00b7 94.6 px/cm"));
    // isHidden() looks at the label's own state, so it works although this window is never shown;
    // isVisible() would be false either way.
    QVERIFY(child<QLabel>(*window, "calibration_warning")->isHidden());

    // A short ruler mark still calibrates, with a warning in view: coarse, and below 40
    // photo px one that Analyze will refuse.
    child<QPushButton>(*window, "Draw_rect")->click();
    sendPress(*window, 100, 100);
    sendPress(*window, 145, 100);
    // length stays in display pixels, while the text counts photo pixels: 45 becomes 44.9, shown
    // as 45, and 8.98 per centimetre is shown as 9.0.
    QCOMPARE(window->length, std::optional<double>(45.0));
    QCOMPARE(statusText(*window, "calibration_status"),
             QStringLiteral("5 cm = 45 photo px \u00b7 9.0 px/cm"));
    QVERIFY(!child<QLabel>(*window, "calibration_warning")->isHidden());
    QVERIFY(statusText(*window, "calibration_warning").contains(QStringLiteral("coarse")));
    child<QPushButton>(*window, "Draw_rect")->click();
    sendPress(*window, 100, 100);
    sendPress(*window, 139, 100);
    // 39 display pixels are 38.9 in the photo, just under the limit of 40, so the warning changes
    // from coarse to refused.
    QCOMPARE(statusText(*window, "calibration_status"),
             QStringLiteral("5 cm = 39 photo px \u00b7 7.8 px/cm"));
    QVERIFY(statusText(*window, "calibration_warning").contains(QStringLiteral("refuse")));

    // Counted in the photo's own pixels: a photo twice the display size counts twice.
    openPhoto(*window, writePhoto(dir, "large.png", 2004, 2004));
    child<QPushButton>(*window, "Draw_rect")->click();
    sendPress(*window, 100, 100);
    sendPress(*window, 100, 300);
    // 2004 pixels shown at 1002 is a factor of 2, so 200 display pixels count as 400.
    QCOMPARE(statusText(*window, "calibration_status"),
             QStringLiteral("5 cm = 400 photo px \u00b7 80.0 px/cm"));

    child<QPushButton>(*window, "Reset")->click();
    QVERIFY(statusText(*window, "calibration_status").isEmpty());
    QVERIFY(child<QLabel>(*window, "calibration_warning")->isHidden());
}

void TestWorkspaceView::enterMovesToNextPatientField() {
    auto window = makeWindow();
    showActive(*window);
    auto* first = child<QPlainTextEdit>(*window, "patient_id");
    first->setFocus();
    QTest::keyClicks(first, QStringLiteral("P-17"));
    QTest::keyClick(first, Qt::Key_Return);
    // A plain text edit would normally add a line break on Return; the unchanged text shows that
    // the key moved the focus and nothing else.
    QCOMPARE(first->toPlainText(), QStringLiteral("P-17"));
    QVERIFY(!first->hasFocus());
    // The keypad's Enter too, in another field.
    auto* other = child<QPlainTextEdit>(*window, "wound_depth");
    other->setFocus();
    QTest::keyClicks(other, QStringLiteral("1.5"));
    // Return and the keypad's Enter are different key codes in Qt, so handling one does not cover
    // the other.
    QTest::keyClick(other, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(other->toPlainText(), QStringLiteral("1.5"));
    QVERIFY(!other->hasFocus());
}

void TestWorkspaceView::smallScreenKeepsControlsReachable() {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    if (available.contains(QRect(50, 50, 1438, 864))) {
        QSKIP("this screen holds the whole window; the small-screen case needs a smaller one");
    }
    // As after signing in: the stack window is on the screen when the workspace comes.
    ScreenStack::reset();
    ScreenStack::start(new QWidget);
    QStackedWidget* stack = ScreenStack::widget();
    stack->show();
    QVERIFY(QTest::qWaitForWindowExposed(stack));
    auto* window = new MWindow(
        std::make_shared<Json>(Json::parse(R"({"data": {"email": "nurse@example.org"}})")));
    ScreenStack::push(window, ScreenKind::Main);
    // Polled, because the window may be moved and resized only once events run. frameGeometry()
    // includes the title bar, so that must be on the screen too.
    QTRY_VERIFY2(available.contains(stack->frameGeometry()),
                 qPrintable(QStringLiteral("%1 x %2 at (%3, %4)")
                                .arg(stack->frameGeometry().width())
                                .arg(stack->frameGeometry().height())
                                .arg(stack->frameGeometry().x())
                                .arg(stack->frameGeometry().y())));

    auto* panel = child<QScrollArea>(*window, "controlScrollArea");
    // The panel's content is taller than its view, so the loop below really has to scroll.
    QVERIFY(panel->verticalScrollBar()->maximum() > 0);
    QList<QWidget*> controls;
    for (QAbstractButton* button : panel->widget()->findChildren<QAbstractButton*>()) {
        controls << button;
    }
    for (QPlainTextEdit* field : panel->widget()->findChildren<QPlainTextEdit*>()) {
        controls << field;
    }
    // The slider is neither a button nor a text field, so the two searches above do not find it.
    controls << child<QWidget>(*window, "Rotate_slider");
    // Guards against an empty or nearly empty list, with which the loop would pass without testing
    // much.
    QVERIFY(controls.size() > 20);
    for (QWidget* control : controls) {
        panel->ensureWidgetVisible(control, 0, 0);
        const QRect inView(control->mapTo(panel->viewport(), QPoint(0, 0)), control->size());
        // Some overlap is enough for a control in the panel, unlike the image view and status bar
        // below, which must lie wholly inside.
        QVERIFY2(panel->viewport()->rect().intersects(inView), qPrintable(control->objectName()));
    }
    // The image view and the status bar stay inside the window too.
    for (const char* name : {"imageScrollArea", "mode_status"}) {
        auto* widget = child<QWidget>(*window, name);
        const QRect inWindow(widget->mapTo(stack, QPoint(0, 0)), widget->size());
        QVERIFY2(stack->rect().contains(inWindow), name);
    }
    ScreenStack::reset();
}

void TestWorkspaceView::windowPlace_data() {
    QTest::addColumn<QRect>("available");
    // QMargins can be a column type because of the metatype declaration at the top.
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("place");
    const QRect wanted(50, 50, 1438, 864);
    const QMargins none;
    // Left, top, right and bottom: a 30-pixel title bar and one-pixel borders.
    const QMargins titled(1, 30, 1, 1);
    QTest::newRow("full HD keeps size and place") << QRect(0, 0, 1920, 1040) << none << wanted;
    QTest::newRow("full HD with a title bar") << QRect(0, 0, 1920, 1040) << titled << wanted;
    // 50 + 1438 is 1488 and 50 + 864 is 914, so the right and bottom edges just touch.
    QTest::newRow("exactly enough") << QRect(0, 0, 1488, 914) << none << wanted;
    // A place is the top left corner of the frame with the size of the content inside it. Framed,
    // the window takes 1440 by 895, so it keeps its size and moves to 1488 - 1440 = 48 and 914 -
    // 895 = 19.
    QTest::newRow("a title bar too many")
        << QRect(0, 0, 1488, 914) << titled << QRect(48, 19, 1438, 864);
    QTest::newRow("1366 x 768 laptop") << QRect(0, 0, 1366, 738) << none << QRect(0, 0, 1366, 738);
    // Too small for the wanted size, so the content gets what the frame leaves: 1366 - 2 = 1364
    // and 738 - 31 = 707.
    QTest::newRow("1366 x 768 laptop, framed")
        << QRect(0, 0, 1366, 738) << titled << QRect(0, 0, 1364, 707);
    QTest::newRow("panel on the left")
        << QRect(64, 0, 1216, 800) << none << QRect(64, 0, 1216, 800);
    // The axes are handled separately: the width shrinks to 1280 and starts at 0, while height and
    // y stay as wanted.
    QTest::newRow("tall but narrow") << QRect(0, 0, 1280, 1024) << none << QRect(0, 50, 1280, 864);
}

void TestWorkspaceView::windowPlace() {
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QRect, place);
    const QRect got = mainWindowPlace(available, QRect(50, 50, 1438, 864), frame);
    QCOMPARE(got, place);
    // Growing the size by the frame gives the outer rectangle, which must lie on the screen in
    // every row, whatever place the row expects.
    QVERIFY(available.contains(QRect(got.topLeft(), got.size().grownBy(frame))));
}

// The generated main() creates the QApplication that widgets need before it runs the slots. The
// include after it is required because a Q_OBJECT class defined in a .cpp file needs its generated
// code in the same file.
QTEST_MAIN(TestWorkspaceView)
#include "test_workspace_view.moc"
