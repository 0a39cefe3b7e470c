// The workspace window: its starting state, Open, Reset, the image toggles and the
// refusal of files that cannot be shown.
#include "WorkspaceFixture.h"

#include "core/Settings.h"
#include "dialogs/FileDialog.h"
#include "dialogs/MessageBox.h"
#include "dialogs/StartFolder.h"
#include "workspace/ImageIntake.h"
#include "workspace/ShowImage.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>
#include <QtTest>

#include <functional>

using namespace vardeen;
using namespace workspace_fixture;

namespace {

using Scenario = std::function<void(MWindow&, const QTemporaryDir&)>;
using FileMaker = std::function<QString(const QTemporaryDir&)>;

// The state after an analysis that listed wounds: every control enabled, the slider
// turned, calibration and reply members set.
void afterAnalysis(MWindow& window, const QTemporaryDir& dir) {
    // Opening has to come first, since it clears the calibration and reply members set below.
    openPhoto(window, writePhoto(dir, "first.jpg", 800, 600));
    window.draw_rect();
    sendPress(window, 100, 500);
    sendPress(window, 300, 500);
    // Moving the slider after both presses replaces the measured angle with the integer 30 and
    // sets click.
    child<QSlider>(window, "Rotate_slider")->setValue(30);
    // No analysis runs here, so the controls it would enable are switched on by hand.
    for (const char* name : {"Analyze", "Save", "Input_image_toggle", "Output_image_toggle",
                             "Manual_draw", "Wound_cluster"}) {
        child<QPushButton>(window, name)->setEnabled(true);
    }
    window.res_image = cv::Mat(700, 1100, CV_8UC3, cv::Scalar(1, 2, 3));
    // A view into the larger result, 1002 of its 1100 columns wide. It shares the pixels and does
    // not copy them.
    window.res_display_image = window.res_image(cv::Rect(0, 0, 1002, 700));
    window.flag = QStringLiteral("Cluster Wounds");
    window.pos = {QPoint(1, 2)};
    window.coor = {QPoint(3, 4)};
    window.result = Json::array({{{"number", 1}}});
    window.exif = Json{{"orientation", 30}};
}

} // namespace

// Lets the functions be columns of a data table. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(FileMaker)

class TestWorkspaceIntake : public QObject {
    Q_OBJECT
private slots:
    // Runs once before all tests. A real modal box would wait for a user and stall the run; in
    // test mode the boxes are read back through shown().
    void initTestCase() { MessageBox::setTestMode(true); }
    // Runs before each test function and each data row, so a message counted in a row was raised
    // in that row.
    void init() {
        MessageBox::clearShown();
        FileDialog::clearTestState();
    }

    void enabledStates_data();
    void enabledStates();
    void openSetsDisplayImage_data();
    void openSetsDisplayImage();
    void openClearsPreviousWork();
    void cancelledOpenKeepsEverything_data();
    void cancelledOpenKeepsEverything();
    void dialogStartsInLastFolder();
    void imgcreateFollowsFolder();
    void badFileIsRefusedWithOneMessage_data();
    void badFileIsRefusedWithOneMessage();
    void resetKeepsFormAndFolder();
    void togglesShowDisplayAndResult();
};

void TestWorkspaceIntake::enabledStates_data() {
    QTest::addColumn<Scenario>("scenario");
    // Draw_rect, Rotate_slider, Analyze, Save, Input_image_toggle, Output_image_toggle,
    // Manual_draw, Wound_cluster, Browse_file, Reset.
    QTest::addColumn<QString>("enabled");

    QTest::newRow("construction") << Scenario([](MWindow&, const QTemporaryDir&) {})
                                  << "0000000011";
    // Draw by Hand needs the ruler of the new photograph, so Open disables it.
    QTest::newRow("open decoded after analysis")
        << Scenario([](MWindow& w, const QTemporaryDir& d) {
               afterAnalysis(w, d);
               openPhoto(w, writePhoto(d, "second.png", 640, 480));
           })
        << "1000000011";
    QTest::newRow("reset after analysis") << Scenario([](MWindow& w, const QTemporaryDir& d) {
        afterAnalysis(w, d);
        child<QPushButton>(w, "Reset")->click();
    }) << "0000000011";
    QTest::newRow("draw rectangle after open") << Scenario([](MWindow& w, const QTemporaryDir& d) {
        openPhoto(w, writePhoto(d, "first.jpg", 800, 600));
        child<QPushButton>(w, "Draw_rect")->click();
    }) << "1110001011";
}

void TestWorkspaceIntake::enabledStates() {
    QFETCH(Scenario, scenario);
    QFETCH(QString, enabled);

    QTemporaryDir dir;
    auto window = makeWindow();
    scenario(*window, dir);

    QString actual;
    for (const char* name :
         {"Draw_rect", "Rotate_slider", "Analyze", "Save", "Input_image_toggle",
          "Output_image_toggle", "Manual_draw", "Wound_cluster", "Browse_file", "Reset"}) {
        // The controls are of different classes, so they are looked up as plain widgets. The names
        // have to keep the order of the digits in the data table.
        actual += window->findChild<QWidget*>(name)->isEnabled() ? '1' : '0';
    }
    QCOMPARE(actual, enabled);

    // These checks hold after every scenario, including those that began with the slider at 30.
    const auto* slider = child<QSlider>(*window, "Rotate_slider");
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 360);
    QCOMPARE(slider->value(), 0);
    QVERIFY(child<QRadioButton>(*window, "wound_button")->isChecked());
    QCOMPARE(window->category, QStringLiteral("wound"));
}

void TestWorkspaceIntake::openSetsDisplayImage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("newCols");
    QTest::addColumn<int>("newRows");

    QTest::newRow("landscape jpg") << "wound.jpg" << 800 << 600 << 1002 << 751;
    QTest::newRow("upright png") << "wound.png" << 600 << 800 << 751 << 1002;
    QTest::newRow("small square jpeg enlarged") << "wound.jpeg" << 100 << 100 << 1002 << 1002;
}

void TestWorkspaceIntake::openSetsDisplayImage() {
    QFETCH(QString, name);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, newCols);
    QFETCH(int, newRows);

    QTemporaryDir dir;
    // OpenCV orders the channels blue, green, red, so this photograph has blue 200 and red 50.
    const QString path = writePhoto(dir, name, cols, rows, cv::Scalar(200, 100, 50));
    auto window = makeWindow();
    openPhoto(*window, path);

    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(window->img_path, path);
    QCOMPARE(window->dir_path, QFileInfo(path).absolutePath());
    QCOMPARE(child<QTextEdit>(*window, "File_browser")->toPlainText(), path);
    QCOMPARE(window->c, std::optional<int>(cols));
    QCOMPARE(window->r, std::optional<int>(rows));
    QCOMPARE(window->new_c, std::optional<int>(newCols));
    QCOMPARE(window->new_r, std::optional<int>(newRows));
    // Original rows over displayed rows, for example 600 / 751 for the landscape photograph.
    QCOMPARE(window->resize_factor, std::optional<double>(double(rows) / double(newRows)));
    // The original is kept at full size beside the scaled display image.
    QCOMPARE(window->orig_image.size(), cv::Size(cols, rows));
    QCOMPARE(window->orig_image.type(), CV_8UC3);
    QCOMPARE(window->mod_image.size(), cv::Size(newCols, newRows));

    // Blue-green-red on disk, red-green-blue on screen (JPEG may shift a colour slightly).
    const QColor shown = shownImage(*window).pixelColor(newCols / 2, newRows / 2);
    // Swapped channels would give red 200 and blue 50, far outside the tolerance of 3.
    QVERIFY2(qAbs(shown.red() - 50) <= 3 && qAbs(shown.blue() - 200) <= 3,
             qPrintable(shown.name()));
    // A window not yet on the screen shows the display image at 100 %: one label pixel
    // per display pixel.
    QCOMPARE(window->pixmap_img.size(), QSize(newCols, newRows));
    QCOMPARE(child<QLabel>(*window, "Image_display")->pixmap(Qt::ReturnByValue).size(),
             QSize(newCols, newRows));
}

void TestWorkspaceIntake::openClearsPreviousWork() {
    QTemporaryDir dir;
    auto window = makeWindow();
    afterAnalysis(*window, dir);
    // Makes sure that there is a calibration to clear; otherwise the checks below would pass
    // without showing anything.
    QVERIFY(window->length && window->cx);

    openPhoto(*window, writePhoto(dir, "second.png", 640, 480));

    QVERIFY(window->flag.isEmpty());
    QVERIFY(window->res_image.empty());
    QVERIFY(window->res_display_image.empty());
    QVERIFY(window->angle.is_null());
    QVERIFY(!window->length && !window->cx && !window->cy);
    QVERIFY(window->xpoint.empty() && window->ypoint.empty());
    // Open clears these two lists, while Reset keeps them.
    QVERIFY(window->pos.empty() && window->coor.empty());
    QVERIFY(window->result.is_null() && window->exif.is_null());
    // The slider's return to 0 is a slider change.
    QVERIFY(window->click);
    // Every mode ends with the photograph: presses calibrate the new one only once Draw
    // Rectangle is pressed for it.
    QCOMPARE(window->press_mode(), MWindow::PressMode::None);
}

void TestWorkspaceIntake::cancelledOpenKeepsEverything_data() {
    QTest::addColumn<bool>("drawByHand");
    // Draw_rect, Rotate_slider, Analyze, Save, Input_image_toggle, Output_image_toggle,
    // Manual_draw, Wound_cluster, Browse_file, Reset: as the analysis left them.
    QTest::addColumn<QString>("enabled");
    // The dialog's answer: nothing (cancelled) or a file that is refused.
    QTest::addColumn<FileMaker>("answer");
    const FileMaker cancel = [](const QTemporaryDir&) {
        return QString();
    };
    QTest::newRow("after analysis") << true << "1111111111" << cancel;
    QTest::newRow("draw by hand was disabled") << false << "1111110111" << cancel;
    // A refused file changes nothing either.
    QTest::newRow("file refused after analysis")
        << true << "1111111111"
        << FileMaker([](const QTemporaryDir& d) { return writePhoto(d, "strip.png", 3000, 2); });
}

void TestWorkspaceIntake::cancelledOpenKeepsEverything() {
    QFETCH(bool, drawByHand);
    QFETCH(QString, enabled);
    QFETCH(FileMaker, answer);
    QTemporaryDir dir;
    auto window = makeWindow();
    afterAnalysis(*window, dir);
    child<QPushButton>(*window, "Manual_draw")->setEnabled(drawByHand);
    const auto* label = child<QLabel>(*window, "Image_display");
    const qint64 shownKey = label->pixmap(Qt::ReturnByValue).cacheKey();
    const QString shownPath = child<QTextEdit>(*window, "File_browser")->toPlainText();
    const QString path = window->img_path;
    const uchar* display = window->mod_image.data;
    const Json angle = window->angle;
    const std::string result = window->result.dump();

    const QString answered = answer(dir);
    openPhoto(*window, answered);

    QCOMPARE(label->pixmap(Qt::ReturnByValue).cacheKey(), shownKey);
    QCOMPARE(child<QTextEdit>(*window, "File_browser")->toPlainText(), shownPath);
    QCOMPARE(window->img_path, path);
    QVERIFY(window->mod_image.data == display);
    QCOMPARE(window->new_r, std::optional<int>(751));
    QCOMPARE(window->angle, angle);
    QCOMPARE(window->result.dump(), result);
    QCOMPARE(window->flag, QStringLiteral("Cluster Wounds"));
    QCOMPARE(child<QSlider>(*window, "Rotate_slider")->value(), 30);
    QString actual;
    for (const char* name :
         {"Draw_rect", "Rotate_slider", "Analyze", "Save", "Input_image_toggle",
          "Output_image_toggle", "Manual_draw", "Wound_cluster", "Browse_file", "Reset"}) {
        actual += window->findChild<QWidget*>(name)->isEnabled() ? '1' : '0';
    }
    QCOMPARE(actual, enabled);
    QCOMPARE(MessageBox::shown().size(), answered.isEmpty() ? 0 : 1);
}

void TestWorkspaceIntake::dialogStartsInLastFolder() {
    QTemporaryDir dir;
    Settings::remember(Settings::kLastImageFolder, QString());
    auto window = makeWindow();

    openPhoto(*window, QString());
    QVERIFY(FileDialog::lastCall());
    QCOMPARE(FileDialog::lastCall()->caption, QStringLiteral("Open file"));
    QCOMPARE(FileDialog::lastCall()->dir, startFolder());
    QCOMPARE(FileDialog::lastCall()->filter, QStringLiteral("Image files (*.jpg *.jpeg *.png)"));

    QVERIFY(QDir(dir.path()).mkdir("visit"));
    openPhoto(*window, writePhoto(dir, "visit/wound.png", 40, 30));
    openPhoto(*window, QString());
    QCOMPARE(FileDialog::lastCall()->dir, dir.filePath("visit"));

    child<QPushButton>(*window, "Reset")->click();
    openPhoto(*window, QString());
    QCOMPARE(FileDialog::lastCall()->dir, dir.filePath("visit"));

    // A new workspace (after Log Out, or Home from the trend) starts there too.
    auto next = makeWindow();
    openPhoto(*next, QString());
    QCOMPARE(FileDialog::lastCall()->dir, dir.filePath("visit"));

    // A folder that is gone by then is no start.
    QVERIFY(QDir(dir.filePath("visit")).removeRecursively());
    auto later = makeWindow();
    openPhoto(*later, QString());
    QCOMPARE(FileDialog::lastCall()->dir, startFolder());
}

void TestWorkspaceIntake::imgcreateFollowsFolder() {
    QTemporaryDir dir;
    // Both photographs are written before the folder's date is read, so the folder is not changed
    // between that reading and the opens.
    const QString first = writePhoto(dir, "monday.jpg", 40, 30);
    const QString second = writePhoto(dir, "friday.png", 30, 40);
    {
        // Qt sets a file time only on an open file. The block closes the file again before the
        // window reads it.
        QFile old(first);
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(12, 0)),
                                QFileDevice::FileModificationTime));
    }
    const QString folderDate = folderDateText(dir.path());
    // Two empty texts would compare equal and prove nothing.
    QVERIFY(!folderDate.isEmpty());

    auto window = makeWindow();
    openPhoto(*window, first);
    QCOMPARE(window->imgcreate, folderDate);
    // The date of the file itself, set above, must not be used.
    QVERIFY(window->imgcreate != QStringLiteral("02/03/2001"));
    openPhoto(*window, second);
    QCOMPARE(window->imgcreate, folderDate);
}

void TestWorkspaceIntake::badFileIsRefusedWithOneMessage_data() {
    QTest::addColumn<FileMaker>("makeFile");

    QTest::newRow("not an image") << FileMaker([](const QTemporaryDir& d) {
        QFile file(d.filePath("notes.jpg"));
        file.open(QIODevice::WriteOnly);
        file.write("wound notes, not a picture");
        return file.fileName();
    });
    QTest::newRow("shorter display side of 0")
        << FileMaker([](const QTemporaryDir& d) { return writePhoto(d, "strip.png", 2004, 1); });
    QTest::newRow("vanished after the dialog") << FileMaker([](const QTemporaryDir& d) {
        const QString path = writePhoto(d, "gone.jpg", 40, 30);
        QFile::remove(path);
        return path;
    });
    // The decoder would show it with its lower part grey, and Analyze measure that.
    QTest::newRow("JPEG cut short") << FileMaker([](const QTemporaryDir& d) {
        cv::Mat detail(600, 800, CV_8UC3);
        cv::randu(detail, 0, 256);
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", detail, jpeg);
        QFile file(d.filePath("cut.jpg"));
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size() / 2));
        return file.fileName();
    });
}

void TestWorkspaceIntake::badFileIsRefusedWithOneMessage() {
    QFETCH(FileMaker, makeFile);

    QTemporaryDir dir;
    auto window = makeWindow();
    openPhoto(*window, writePhoto(dir, "good.jpg", 80, 60));
    const QString bad = makeFile(dir);

    window->draw_rect();
    sendPress(*window, 100, 500);
    sendPress(*window, 300, 500);
    const uchar* display = window->mod_image.data;
    const qint64 shownKey =
        child<QLabel>(*window, "Image_display")->pixmap(Qt::ReturnByValue).cacheKey();

    openPhoto(*window, bad);

    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().front().kind, MessageBox::Kind::Warning);
    QVERIFY(MessageBox::shown().front().text.contains(QFileInfo(bad).fileName()));
    // Like a cancelled Open, a refused one leaves the photograph and its calibration.
    QVERIFY(window->mod_image.data == display);
    QCOMPARE(child<QLabel>(*window, "Image_display")->pixmap(Qt::ReturnByValue).cacheKey(),
             shownKey);
    QCOMPARE(window->img_path, dir.filePath("good.jpg"));
    QCOMPARE(child<QTextEdit>(*window, "File_browser")->toPlainText(), dir.filePath("good.jpg"));
    QCOMPARE(window->new_r, std::optional<int>(751));
    QCOMPARE(window->length, std::optional<double>(200.0));
    QVERIFY(child<QPushButton>(*window, "Draw_rect")->isEnabled());
    QVERIFY(child<QPushButton>(*window, "Analyze")->isEnabled());
    // The next Open starts beside the refused file, where its sound copy likely lies.
    QCOMPARE(window->dir_path, dir.path());

    // The window stays usable.
    openPhoto(*window, dir.filePath("good.jpg"));
    QCOMPARE(window->new_r, std::optional<int>(751));
    QVERIFY(child<QPushButton>(*window, "Draw_rect")->isEnabled());
}

void TestWorkspaceIntake::resetKeepsFormAndFolder() {
    QTemporaryDir dir;
    auto window = makeWindow();
    afterAnalysis(*window, dir);
    // Two lines of text show that the line break survives as well.
    child<QPlainTextEdit>(*window, "patient_id")->setPlainText("P-17\nsecond line");
    child<QRadioButton>(*window, "skin_button")->setChecked(true);
    const QString created = window->imgcreate;

    child<QPushButton>(*window, "Reset")->click();

    QCOMPARE(child<QPlainTextEdit>(*window, "patient_id")->toPlainText(),
             QStringLiteral("P-17\nsecond line"));
    QVERIFY(child<QRadioButton>(*window, "skin_button")->isChecked());
    // The original image stays while the display and result images are emptied.
    QVERIFY(!window->orig_image.empty());
    QCOMPARE(window->imgcreate, created);
    QCOMPARE(window->dir_path, dir.path());
    // Unlike Open, Reset keeps both lists.
    QCOMPARE(window->pos.size(), std::size_t(1));
    QCOMPARE(window->coor.size(), std::size_t(1));
    QVERIFY(window->mod_image.empty() && window->res_image.empty());
    QVERIFY(window->img_path.isEmpty() && window->flag.isEmpty());
    QVERIFY(!window->resize_factor && !window->new_c && !window->length && !window->cx);
    QVERIFY(window->angle.is_null() && window->result.is_null() && window->exif.is_null());
    QVERIFY(child<QTextEdit>(*window, "File_browser")->toPlainText().isEmpty());
    QVERIFY(child<QLabel>(*window, "Image_display")->pixmap(Qt::ReturnByValue).isNull());
}

void TestWorkspaceIntake::togglesShowDisplayAndResult() {
    QTemporaryDir dir;
    auto window = makeWindow();
    afterAnalysis(*window, dir);
    // Differs from the display image in size and has four channels, so the toggles cannot be
    // confused. The matrix takes rows first, hence 900 x 600 on screen.
    window->res_display_image = cv::Mat(600, 900, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    const Json angle = window->angle;
    const auto length = window->length;
    const auto cx = window->cx;

    // A click on a disabled button does nothing; this works because afterAnalysis enabled both
    // toggles.
    child<QPushButton>(*window, "Output_image_toggle")->click();
    QCOMPARE(window->pixmap_img.size(), QSize(900, 600));
    // The channels appear in stored order, 10 as red, whereas the three-channel photograph is
    // stored blue first.
    QCOMPARE(window->pixmap_img.toImage().pixelColor(5, 5), QColor(10, 20, 30));

    // The input view is the plain display image without the rectangle, yet the calibration members
    // checked below are untouched: the toggles change only what is shown.
    child<QPushButton>(*window, "Input_image_toggle")->click();
    QCOMPARE(shownImage(*window),
             toQImage(window->mod_image).convertToFormat(QImage::Format_RGB888));
    QCOMPARE(window->angle, angle);
    QCOMPARE(window->length, length);
    QCOMPARE(window->cx, cx);
}

QTEST_MAIN(TestWorkspaceIntake)
#include "test_workspace_intake.moc"
