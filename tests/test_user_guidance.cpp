// What the windows tell a user on the way through them, driven by mouse clicks on the
// real windows: a cancelled Open changes nothing, no mode is offered that cannot be
// finished, the status bar never asks for a disabled control, and an analysis shows
// that it is running until its reply is handled.
#include "WorkspaceFixture.h"

#include "core/Settings.h"
#include "dialogs/BusyFeedback.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/ResultFile.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"
#include "trend/TWindow.h"

#include <QDir>
#include <QSlider>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <optional>

using namespace vardeen;
using namespace workspace_fixture;

namespace {

// The order fixes the position of each digit in enabledControls: the first stands for Draw_rect,
// the last for Reset. The names are the object names by which child finds the widgets.
const char* const kControls[] = {
    "Draw_rect",           "Rotate_slider", "Analyze",       "Save",        "Input_image_toggle",
    "Output_image_toggle", "Manual_draw",   "Wound_cluster", "Browse_file", "Reset"};

// Takes columns before rows, while cv::Mat wants rows first, so the two change places in the call:
// 1002 by 751 becomes Mat(751, 1002).
std::string replyImage(int cols, int rows) {
    const cv::Mat bgr(rows, cols, CV_8UC3, cv::Scalar(30, 30, 200));
    std::vector<uchar> png;
    cv::imencode(".png", bgr, png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
        .toBase64()
        .toStdString();
}

// Without a wound the reply still carries the key, with an empty array, as for an analysis that
// found nothing. delayMs holds the reply back, so that the busy tests can look at the window
// meanwhile.
FakeHttpServer::Reply analysisReply(bool withWound, int delayMs = 0) {
    Json wounds = Json::array();
    if (withWound) {
        wounds.push_back(Json{{"number", 1},
                              {"width", 2.5},
                              {"length", 3.0},
                              {"surface_area", 5.5},
                              {"subcutaneous tissue", 10},
                              {"centroid", {300, 300}}});
    }
    const Json data{{"orientation", 12.5},
                    {"imgcreate", "03/07/2022"},
                    {"wound", wounds},
                    {"image", replyImage(1002, 751)}};
    FakeHttpServer::Reply reply;
    reply.body = Json{{"data", data}}.dump();
    reply.delayMs = delayMs;
    return reply;
}

// One digit for each control, 1 for enabled, so a single string comparison covers all ten; with
// only Browse_file enabled it reads 0000000010.
QString enabledControls(MWindow& window) {
    QString enabled;
    for (const char* name : kControls) {
        enabled += child<QWidget>(window, name)->isEnabled() ? '1' : '0';
    }
    return enabled;
}

QString modeStatus(MWindow& window) {
    return child<QLabel>(window, "mode_status")->text();
}

// A left click, as the user makes it, on a control of the window.
void clickOn(MWindow& window, const char* name) {
    QTest::mouseClick(child<QWidget>(window, name), Qt::LeftButton);
}

// A click on the image, at display-image pixel (x, y) whatever the zoom.
void clickImage(MWindow& window, int x, int y) {
    // Rounded up so that dividing by the zoom again lands on or just after the pixel, not before
    // it: at a zoom of 0.6, x = 101 gives 60.6, the click goes to 61, and 61 / 0.6 is about 101.7.
    const QPoint at(int(std::ceil(x * window.zoom)), int(std::ceil(y * window.zoom)));
    QTest::mouseClick(child<QLabel>(window, "Image_display"), Qt::LeftButton, Qt::NoModifier, at);
}

// The answer is set before the click because the dialog runs inside it. An empty path stands for
// Cancel, so a photograph that could not be written must be caught earlier, as initTestCase does.
void openWithMouse(MWindow& window, const QString& path) {
    if (path.isEmpty()) {
        FileDialog::setNextCancel();
    } else {
        FileDialog::setNextFileName(path);
    }
    clickOn(window, "Browse_file");
}

// Everything a cancelled Open could have changed.
struct WorkspaceState {
    QString enabled, status, path, shownPath, flag;
    int slider = 0;
    MWindow::PressMode pressMode = MWindow::PressMode::None;
    // Addresses of the pixel buffers, compared and never read through. A copy in another buffer
    // therefore counts as a change even when its pixels are equal.
    const uchar* photo = nullptr;
    const uchar* display = nullptr;
    const uchar* reply = nullptr;
    qint64 shown = 0;
    std::string calibration, points, outcome;

    static WorkspaceState of(MWindow& w) {
        WorkspaceState s;
        s.enabled = enabledControls(w);
        s.status = modeStatus(w);
        s.path = w.img_path;
        s.shownPath = child<QTextEdit>(w, "File_browser")->toPlainText();
        s.flag = w.flag;
        s.slider = child<QSlider>(w, "Rotate_slider")->value();
        s.pressMode = w.press_mode();
        s.photo = w.orig_image.data;
        s.display = w.mod_image.data;
        s.reply = w.res_image.data;
        // The key identifies the pixmap, so setting another one shows up without comparing pixels.
        // Returning by value also works for a label that has no pixmap; the key is then 0.
        s.shown = child<QLabel>(w, "Image_display")->pixmap(Qt::ReturnByValue).cacheKey();
        // Written as JSON so that an unset length or cx becomes null and differs from 0. Within
        // size, unset and 0 count as the same.
        s.calibration = Json{{"angle", w.angle},
                             {"length", w.length ? Json(*w.length) : Json()},
                             {"cx", w.cx ? Json(*w.cx) : Json()},
                             {"x", w.xpoint},
                             {"click", w.click},
                             {"size", {w.new_c.value_or(0), w.new_r.value_or(0)}}}
                            .dump();
        s.points = Json{{"pos", w.pos.size()}, {"dpos", w.dpos}, {"coor", w.coor.size()}}.dump();
        s.outcome = Json{{"result", w.result},
                         {"exif", w.exif},
                         {"patient", w.patient_data},
                         {"imgcreate", w.imgcreate.toStdString()}}
                        .dump();
        return s;
    }
    // A field added to the struct has to be filled in of() and compared here as well, or a change
    // to it goes unnoticed.
    bool operator==(const WorkspaceState& o) const {
        return enabled == o.enabled && status == o.status && path == o.path &&
               shownPath == o.shownPath && flag == o.flag && slider == o.slider &&
               pressMode == o.pressMode && photo == o.photo && display == o.display &&
               reply == o.reply && shown == o.shown && calibration == o.calibration &&
               points == o.points && outcome == o.outcome;
    }
};

using Steps = std::function<void(MWindow&)>;

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestUserGuidance : public QObject {
    Q_OBJECT

    FakeHttpServer server_;
    QTemporaryDir dir_;
    QString photo_;
    QString secondPhoto_;
    std::unique_ptr<ModalCloser> closer_;

    // The size is fixed before showing, so that the layout under the mouse clicks does not depend
    // on a default size. The caller owns the window, which goes away at the end of the row.
    std::unique_ptr<MWindow> shownWindow() {
        auto window = makeWindow();
        window->resize(1366, 768);
        window->show();
        return window;
    }

    // The steps of a user up to a state of the workspace, each by mouse.
    Steps open() {
        // The closure reads photo_ when it runs, not when the row is built, and holds `this`,
        // which outlives the rows.
        return [this](MWindow& w) {
            openWithMouse(w, photo_);
        };
    }
    Steps openAndDrawRectangle() {
        return [this](MWindow& w) {
            openWithMouse(w, photo_);
            clickOn(w, "Draw_rect");
        };
    }
    // Both marks lie on display row 600 and are 200 pixels apart, which gives a level ruler.
    // Longer states are built from shorter ones: openAndDrawRectangle() makes the steps and (w)
    // runs them at once.
    Steps calibrated() {
        return [this](MWindow& w) {
            openAndDrawRectangle()(w);
            clickImage(w, 100, 600);
            clickImage(w, 300, 600);
        };
    }
    // The reply must be set before Analyze is clicked. withWound is captured by value because the
    // steps run after this call has returned.
    Steps analysed(bool withWound) {
        return [this, withWound](MWindow& w) {
            server_.setReply("/results", analysisReply(withWound));
            calibrated()(w);
            clickOn(w, "Analyze");
        };
    }

private slots:
    void initTestCase() {
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server_.baseUrl()));
        Settings::setCurrent(settings);
        MessageBox::setTestMode(true);
        QuestionBox::setTestMode(true);
        // One photograph is landscape and the other portrait, so opening the second changes the
        // shape of the image too. An empty path means that the write failed, and the check then
        // stops the run before the first test.
        photo_ = writePhoto(dir_, "visit.png", 1002, 751, cv::Scalar(90, 120, 160));
        secondPhoto_ = writePhoto(dir_, "second.png", 751, 1002, cv::Scalar(60, 90, 140));
        QVERIFY(!photo_.isEmpty() && !secondPhoto_.isEmpty());
    }
    void init() {
        MessageBox::clearShown();
        QuestionBox::clearAsked();
        FileDialog::clearTestState();
        server_.clearRequests();
        // The unsaved-result question is answered Discard, as a user going on would.
        const auto discard = QuestionBox::Answer::Discard;
        // Steps that open another photograph or reset after an analysis bring up the question.
        // With the answers queued here, the rows need not set their own.
        QuestionBox::setNextAnswers({discard, discard, discard, discard});
        closer_ = std::make_unique<ModalCloser>();
    }

    // Open, then Cancel in the file dialog: the photo, its calibration, its result, the
    // mode and every control stay as they were, and the work can go on.
    void cancelledOpenChangesNothing_data() {
        QTest::addColumn<Steps>("steps");
        // The lambda is wrapped in Steps because a row value must have the type of its column; a
        // bare closure has a type of its own.
        QTest::newRow("nothing open") << Steps([](MWindow&) {});
        QTest::newRow("photo open") << open();
        QTest::newRow("one ruler mark") << Steps([this](MWindow& w) {
            openAndDrawRectangle()(w);
            clickImage(w, 100, 600);
        });
        QTest::newRow("ruler marked and turned") << Steps([this](MWindow& w) {
            calibrated()(w);
            child<QSlider>(w, "Rotate_slider")->setValue(30);
        });
        QTest::newRow("analysed") << analysed(true);
        // Only two points of the outline are set, so here the cancelled Open must also keep an
        // unfinished drawing and its press mode.
        QTest::newRow("outline begun after the analysis") << Steps([this](MWindow& w) {
            analysed(true)(w);
            clickOn(w, "Manual_draw");
            clickImage(w, 200, 200);
            clickImage(w, 400, 200);
        });
    }
    void cancelledOpenChangesNothing() {
        QFETCH(Steps, steps);
        auto window = shownWindow();
        steps(*window);
        const WorkspaceState before = WorkspaceState::of(*window);

        openWithMouse(*window, QString());

        QVERIFY(FileDialog::lastCall());
        QVERIFY(WorkspaceState::of(*window) == before);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    // After a cancelled Open the ruler is marked and analysed as if nothing happened.
    void workGoesOnAfterCancelledOpen() {
        auto window = shownWindow();
        openAndDrawRectangle()(*window);
        clickImage(*window, 100, 600);
        openWithMouse(*window, QString());
        clickImage(*window, 300, 600);
        // The two marks 200 display pixels apart, up to the rounding of the zoomed view.
        QCOMPARE(window->xpoint.size(), std::size_t(2));
        // clickImage shifts a mark by less than one view pixel, which is 1 / zoom display pixels,
        // so at a zoom of 0.5 the distance is off by less than 2. length is optional and has to be
        // tested before it is read.
        QVERIFY(window->length && std::abs(*window->length - 200.0) < 3.0);
        server_.setReply("/results", analysisReply(true));
        clickOn(*window, "Analyze");
        QCOMPARE(server_.requests().size(), std::size_t(1));
        QVERIFY(child<QPushButton>(*window, "Save")->isEnabled());
    }

    // In every state a user can reach, the status bar names only enabled controls, and
    // a mode that is offered can be finished: Draw by Hand and Cluster Wounds end with
    // Analyze, and marks on the ruler are used by Analyze too.
    void noDeadEnds_data() {
        QTest::addColumn<Steps>("steps");
        QTest::newRow("new window") << Steps([](MWindow&) {});
        QTest::newRow("photo open") << open();
        QTest::newRow("ruler asked for") << openAndDrawRectangle();
        QTest::newRow("ruler marked") << calibrated();
        QTest::newRow("slider moved before the second mark") << Steps([this](MWindow& w) {
            openAndDrawRectangle()(w);
            clickImage(w, 100, 600);
            child<QSlider>(w, "Rotate_slider")->setValue(20);
        });
        QTest::newRow("analysed with a wound") << analysed(true);
        QTest::newRow("analysed, no wound") << analysed(false);
        // An outline goes to another path of the server than the first analysis, so /hand_draw
        // needs its own reply, set before the second Analyze. The three points form a triangle.
        QTest::newRow("outline analysed") << Steps([this](MWindow& w) {
            analysed(true)(w);
            clickOn(w, "Manual_draw");
            clickImage(w, 200, 200);
            clickImage(w, 400, 200);
            clickImage(w, 300, 400);
            server_.setReply("/hand_draw", analysisReply(true));
            clickOn(w, "Analyze");
        });
        QTest::newRow("next photo after an analysis") << Steps([this](MWindow& w) {
            analysed(true)(w);
            openWithMouse(w, secondPhoto_);
        });
        QTest::newRow("draw by hand on the next photo") << Steps([this](MWindow& w) {
            analysed(true)(w);
            openWithMouse(w, secondPhoto_);
            clickOn(w, "Manual_draw");
        });
        QTest::newRow("next photo while the ruler was asked for") << Steps([this](MWindow& w) {
            openAndDrawRectangle()(w);
            openWithMouse(w, secondPhoto_);
        });
        QTest::newRow("clicks on the next photo before Draw Rectangle")
            << Steps([this](MWindow& w) {
                   openAndDrawRectangle()(w);
                   openWithMouse(w, secondPhoto_);
                   clickImage(w, 100, 600);
                   clickImage(w, 300, 600);
               });
        // Analyze is clicked without ruler marks, so the slider moves while a result exists but no
        // mark does. calibrated() would set the marks and is therefore not used.
        QTest::newRow("slider moved after an analysis, before the marks")
            << Steps([this](MWindow& w) {
                   server_.setReply("/results", analysisReply(true));
                   openAndDrawRectangle()(w);
                   clickOn(w, "Analyze");
                   child<QSlider>(w, "Rotate_slider")->setValue(20);
               });
        QTest::newRow("reset after an analysis") << Steps([this](MWindow& w) {
            analysed(true)(w);
            clickOn(w, "Reset");
        });
    }
    void noDeadEnds() {
        QFETCH(Steps, steps);
        auto window = shownWindow();
        steps(*window);

        const QString status = modeStatus(*window);
        const auto enabled = [&](const char* name) {
            return child<QWidget>(*window, name)->isEnabled();
        };
        // Each row ties a phrase to the control it asks the user for: if the status contains the
        // phrase, the control must be enabled. "marks on the ruler" does not contain "mark on the
        // ruler", so both forms are listed. A new wording that asks for a control needs a row
        // here, otherwise it goes unchecked.
        const struct {
            const char* words;
            const char* control;
        } asks[] = {{"Draw Rectangle", "Draw_rect"},
                    {"Analyze", "Analyze"},
                    {"Save", "Save"},
                    {"by hand", "Manual_draw"},
                    {"cluster", "Wound_cluster"},
                    {"slider", "Rotate_slider"},
                    {"marks on the ruler", "Analyze"},
                    {"mark on the ruler", "Analyze"}};
        for (const auto& ask : asks) {
            if (status.contains(QLatin1String(ask.words), Qt::CaseInsensitive)) {
                QVERIFY2(enabled(ask.control), qPrintable(status + " / " + ask.control));
            }
        }
        // Reads as an implication: if the mode is offered, Analyze must be enabled. A disabled
        // mode passes whatever the state of Analyze.
        QVERIFY2(!enabled("Manual_draw") || enabled("Analyze"), qPrintable(status));
        QVERIFY2(!enabled("Wound_cluster") || enabled("Analyze"), qPrintable(status));
        // Presses are taken only by a mode whose end is in reach.
        if (window->press_mode() != MWindow::PressMode::None) {
            QVERIFY2(enabled("Analyze"), qPrintable(status));
        }
    }

    // Analyze shows a wait cursor and "Analysing…" while the request runs and until its
    // reply is handled; neither is left over when the result dialog opens.
    void analyzeShowsItIsBusy_data() {
        QTest::addColumn<bool>("byHand");
        QTest::newRow("automatic") << false;
        QTest::newRow("outline") << true;
    }
    void analyzeShowsItIsBusy() {
        QFETCH(bool, byHand);
        auto window = shownWindow();
        calibrated()(*window);
        if (byHand) {
            clickOn(*window, "Manual_draw");
            clickImage(*window, 200, 200);
            clickImage(*window, 400, 200);
            clickImage(*window, 300, 400);
        }
        server_.setReply(byHand ? "/hand_draw" : "/results", analysisReply(true, 300));
        std::optional<QString> whileWaiting;
        std::optional<Qt::CursorShape> cursorWhileWaiting;
        // The click on Analyze returns only when the reply has been handled, so the test cannot
        // look in between. A timer armed beforehand fires in the event loop that runs during the
        // 300 ms of the request. If it did not fire, the optionals would stay empty and the
        // comparisons below would fail.
        QTimer::singleShot(0, [&] {
            whileWaiting = window->statusBar()->currentMessage();
            const QCursor* cursor = QGuiApplication::overrideCursor();
            cursorWhileWaiting = cursor ? cursor->shape() : Qt::ArrowCursor;
        });
        std::optional<bool> cursorAtDialog;
        // Replaces the closer from init by one that also looks at the cursor when a dialog
        // appears. Only the first dialog is recorded, so a later one cannot overwrite what was
        // seen.
        closer_ = std::make_unique<ModalCloser>(ModalCloser::How::CloseButton, [&](QWidget*) {
            if (!cursorAtDialog) {
                cursorAtDialog = QGuiApplication::overrideCursor() != nullptr;
            }
        });

        clickOn(*window, "Analyze");

        QCOMPARE(server_.requests().size(), std::size_t(1));
        QCOMPARE(whileWaiting, std::optional<QString>(BusyFeedback::analysing()));
        // The expected text above comes from analysing() itself, so its wording is checked on its
        // own.
        QCOMPARE(BusyFeedback::analysing(), QStringLiteral("Analysing\u2026"));
        QCOMPARE(cursorWhileWaiting, std::optional<Qt::CursorShape>(Qt::WaitCursor));
        // False means that a dialog opened with no override cursor; an empty optional would mean
        // that none opened.
        QCOMPARE(cursorAtDialog, std::optional<bool>(false));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(window->statusBar()->currentMessage().isEmpty());
        QVERIFY(modeStatus(*window).startsWith(QStringLiteral("Save the result")));
    }

    // A failed analysis takes its feedback away before the warning too.
    void failedAnalyzeLeavesNoBusySign() {
        auto window = shownWindow();
        calibrated()(*window);
        // The server answers with status 500. The warning has been dealt with when the click
        // returns, so a cursor or message left behind would still be there to see.
        server_.setReply("/results", {500, "{}"});
        clickOn(*window, "Analyze");
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(window->statusBar()->currentMessage().isEmpty());
    }

    // The trend window's Analyze shows the same until the plot is shown.
    void trendAnalyzeShowsItIsBusy() {
        // Writes a small result file with a date and one surface area, the values that differ or
        // matter over time in a trend, and returns its path, or an empty string if the write
        // failed.
        const auto result = [this](const char* name, const char* date) {
            const QString path = dir_.filePath(QString::fromLatin1(name));
            const Json metadata{{"orientation", 10},
                                {"imgcreate", date},
                                {"wound", Json::array({Json{{"surface_area", 5}}})}};
            const auto written =
                writeResultFile(path.toStdString(), cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)),
                                metadata, Json());
            return written.ok() ? path : QString();
        };
        const QStringList files{result("a_detect.jpg", "03/01/2022"),
                                result("b_detect.jpg", "04/01/2022")};
        // Stops here after a failed write, before an empty name is handed to the file dialog.
        QVERIFY(!files.contains(QString()));
        const cv::Mat plot(20, 40, CV_8UC3, cv::Scalar(0, 0, 255));
        std::vector<uchar> png;
        cv::imencode(".png", plot, png);
        const Json data{
            {"plot", QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
                         .toBase64()
                         .toStdString()},
            {"change", 12.0}};
        FakeHttpServer::Reply reply{200, Json{{"status", "ok"}, {"data", data}}.dump()};
        reply.delayMs = 300;
        server_.setReply("/trend", reply);

        TWindow trend(
            std::make_shared<Json>(Json::parse(R"({"data": {"email": "nurse@example.org"}})")));
        trend.show();
        // Both names are set at once because this dialog takes several files, and before the click
        // because the dialog runs inside it.
        FileDialog::setNextFileNames(files);
        QTest::mouseClick(trend.findChild<QPushButton*>(QStringLiteral("Browse_files")),
                          Qt::LeftButton);
        std::optional<QString> whileWaiting;
        std::optional<Qt::CursorShape> cursorWhileWaiting;
        // Samples the window from inside the blocking click, as in analyzeShowsItIsBusy.
        QTimer::singleShot(0, [&] {
            whileWaiting = trend.statusBar()->currentMessage();
            const QCursor* cursor = QGuiApplication::overrideCursor();
            cursorWhileWaiting = cursor ? cursor->shape() : Qt::ArrowCursor;
        });

        QTest::mouseClick(trend.findChild<QPushButton*>(QStringLiteral("TAnalyze")),
                          Qt::LeftButton);

        QCOMPARE(server_.requests().size(), std::size_t(1));
        QCOMPARE(whileWaiting, std::optional<QString>(BusyFeedback::analysing()));
        QCOMPARE(cursorWhileWaiting, std::optional<Qt::CursorShape>(Qt::WaitCursor));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(trend.statusBar()->currentMessage().isEmpty());
        // A plot that can be saved shows that the run succeeded, so the busy signs are gone after
        // a handled reply and not after an error.
        QVERIFY(trend.findChild<QPushButton*>(QStringLiteral("TSave"))->isEnabled());
    }
};

// Supplies main with a QApplication, which widgets need. The .moc include has to follow the class,
// because a Q_OBJECT class defined in a .cpp file gets its meta-object code that way.
QTEST_MAIN(TestUserGuidance)
#include "test_user_guidance.moc"
