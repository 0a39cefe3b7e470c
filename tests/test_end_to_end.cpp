/*
 * Drives the client's screens inside the test process against a service process it starts itself.
 * initTestCase reads the service's port from its output and points the settings and the sign-in at
 * it; the tests then find widgets by object name on the current screen, click them and read what
 * is shown. They depend on their order: the first creates the account that later ones sign in
 * with, and two of them save the results that the trend test opens. cleanupTestCase stops the
 * service and checks that neither its log nor the client's output gave anything away.
 */
#include "accounts/IdentityClient.h"
#include "accounts/Login.h"
#include "accounts/Signup.h"
#include "app/ScreenStack.h"
#include "core/Settings.h"
#include "dialogs/FileDialog.h"
#include "dialogs/MessageBox.h"
#include "scenes/SceneGenerator.h"
#include "service/AnalysisClient.h"
#include "service/Json.h"
#include "service/NumberText.h"
#include "service/ResultFile.h"
#include "service/SignInToken.h"
#include "trend/TWindow.h"
#include "workspace/DisplayGeometry.h"
#include "workspace/MWindow.h"

#include "support/ModalCloser.h"
#include "support/OutputCapture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace vardeen;

namespace {

// Looks the widget up on the screen that is current at the time of the call, so it is called
// afresh after each click that may change screens. A missing name or a wrong type ends the whole
// run through qFatal, which lets callers use the result without a null check.
template <typename T> T* child(const char* name) {
    auto* screen = ScreenStack::widget()->currentWidget();
    auto* widget = screen ? screen->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!widget) {
        qFatal("no %s on the current screen", name);
    }
    return widget;
}

// The line of 28 dashes that reports put after the orientation and after each wound entry.
const QString kSeparator(28, QLatin1Char('-'));

// Runs a menu entry through its QAction, so the menu itself need not be opened. A name that is not
// found ends the run.
void trigger(QMainWindow* window, const char* name) {
    auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
    if (!action) {
        qFatal("no action %s", name);
    }
    action->trigger();
}

// A press on the workspace's image label, in display coordinates.
void sendPress(QMainWindow& window, int x, int y) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and one press is handled before the next is sent.
    QApplication::sendEvent(window.findChild<QLabel*>(QStringLiteral("Image_display")), &event);
}

scenes::WoundShape wound(cv::Point2d centre, double lengthPx, double widthPx, double angleDeg) {
    scenes::WoundShape shape;
    shape.centre = centre;
    shape.lengthPx = lengthPx;
    shape.widthPx = widthPx;
    shape.angleDeg = angleDeg;
    return shape;
}

// A photograph already of display size, so that display coordinates are its pixels.
scenes::Scene makeScene(unsigned seed, std::vector<scenes::WoundShape> wounds) {
    scenes::SceneOptions options;
    options.size = cv::Size(kDisplayLongSide, 752);
    // 220 pixels to 5 cm are 44 pixels to 1 cm, so a wound 210 pixels long is about 4.8 cm.
    options.pixelsPer5cm = 220.0;
    options.skinLightness = 65.0;
    options.wounds = std::move(wounds);
    return scenes::SceneGenerator(seed).make(options);
}

// Returns the path written, or an empty string when the image could not be written; callers check
// for that. The file type follows from the name's extension.
QString writeScene(const QTemporaryDir& dir, const QString& name, const scenes::Scene& scene) {
    const QString path = dir.filePath(name);
    return cv::imwrite(path.toStdString(), scene.image) ? path : QString();
}

// cv::boundingRect takes points of int or float only, and the scene's outlines are in double.
std::vector<cv::Point2f> toFloat(const std::vector<cv::Point2d>& points) {
    return {points.begin(), points.end()};
}

// The surface area of one entry line of a report.
double reportedArea(const QString& line) {
    // The character set takes in exponents, so 1.5e-05 is read whole. A line without an area gives
    // -1, which fails the range checks made on it by the tests.
    static const QRegularExpression area("surface area\\(sq cm\\) = ([0-9.e+-]+)");
    const auto match = area.match(line);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

} // namespace

// The client against a real vardeen-service process on an ephemeral port with a
// temporary data folder: the account screens, then the measuring path through the
// workspace, the trend window and the menu, driven as a user drives them.
class TestEndToEnd : public QObject {
    Q_OBJECT

private:
    // Holds the service's data folder and the identity configuration. It is declared before
    // service_, so it is destroyed after the process object and the folder outlasts it.
    QTemporaryDir dataDir_;
    QProcess service_;
    // 0 until the service has printed its port; the start-up loop uses that as its condition.
    int port_ = 0;
    // Mixed case on purpose: one test signs in with the lower-case form and expects the record to
    // keep this spelling.
    const std::string email_ = "E2E.Nurse@Clinic.example";
    const QString password_ = QStringLiteral("pass w0rd!");
    // Two folders, because both photographs are called "left leg.jpg" and each result is saved
    // beside its photograph. In one folder the second result would take the first one's name.
    QTemporaryDir firstDir_;
    QTemporaryDir secondDir_;
    // Filled by the two tests that save a result, in that order, and read by
    // trendOfTheSavedResults.
    QStringList savedResults_;
    // The tokens of every sign-in, and what the client printed while signing in.
    std::vector<std::string> tokens_;
    std::string clientOutput_;

    // Opens `photo` through the file dialog, then marks two points 5 cm apart along the
    // scene's ruler.
    void openAndCalibrate(MWindow& workspace, const QString& photo, const scenes::Scene& scene) {
        // Set before the click, because the file dialog is asked for a name while the click is
        // being handled.
        FileDialog::setNextFileName(photo);
        child<QPushButton>("Browse_file")->click();
        QVERIFY(child<QPushButton>("Draw_rect")->isEnabled());
        child<QPushButton>("Draw_rect")->click();
        cv::Point2f corners[4];
        // Neighbouring corners span the two sides of the ruler's rectangle. Which of them is the
        // long one depends on how the rectangle is turned, so the longer is picked as the ruler's
        // direction.
        scene.ruler.points(corners);
        cv::Point2f along = corners[1] - corners[0];
        if (cv::norm(corners[2] - corners[1]) > cv::norm(along)) {
            along = corners[2] - corners[1];
        }
        // Scales that direction to half of 5 cm. At 220 pixels per 5 cm the two points lie 110
        // pixels either side of the centre, 220 apart.
        const cv::Point2f half = along * float(scene.pixelsPer5cm / 2.0 / cv::norm(along));
        const cv::Point2f a = scene.ruler.center - half, b = scene.ruler.center + half;
        sendPress(workspace, cvRound(a.x), cvRound(a.y));
        sendPress(workspace, cvRound(b.x), cvRound(b.y));
    }

    // Presses Analyze and returns the lines of the result dialog it opened, if any. The
    // request is waited for inside the click, and the dialog is closed by `closer`.
    QStringList analyze(ModalCloser& closer) {
        // Dialogs from earlier in the same test stay in the closer's list, so the count before the
        // click tells whether this click opened a new one.
        const int before = closer.seen().size();
        MessageBox::clearShown();
        child<QPushButton>("Analyze")->click();
        // A message box here usually explains a missing result, so its text goes to the test
        // output; it does not fail the test by itself.
        if (!MessageBox::shown().isEmpty()) {
            qWarning("%s", qPrintable(MessageBox::shown().at(0).text));
        }
        // An empty list stands for no new dialog or one with another title. Callers check the
        // number of lines, so they fail on it.
        if (closer.seen().size() == before || closer.seen().last().title != "Result") {
            return {};
        }
        return closer.seen().last().lines.value_or(QStringList());
    }

    // Goes from a fresh sign-in screen to the sign-up form and sends it. The outcome is left on
    // the form's message label, where the caller reads it.
    void signUp(const QString& email, const QString& password) {
        ScreenStack::reset();
        ScreenStack::start(new Login);
        child<QPushButton>("Signup")->click();
        child<QLineEdit>("email")->setText(email);
        child<QLineEdit>("password")->setText(password);
        child<QLineEdit>("confirm_password")->setText(password);
        child<QCheckBox>("checkBox")->setChecked(true);
        child<QPushButton>("SignUp")->click();
    }

    // Signs in on a fresh sign-in screen; the workspace that opens, if any.
    MWindow* signIn(const QString& email, const QString& password) {
        ScreenStack::reset();
        ScreenStack::start(new Login);
        child<QLineEdit>("email")->setText(email);
        child<QLineEdit>("password")->setText(password);
        {
            // The capture covers the click alone, and its text is taken before the block ends.
            // cleanupTestCase searches the collected output for tokens.
            OutputCapture quiet(stdout);
            child<QPushButton>("Login")->click();
            clientOutput_ += quiet.text();
        }
        // Tokens are gathered from every sign-in, since the final check has to look for each of
        // them.
        if (!signInToken().empty()) {
            tokens_.push_back(signInToken());
        }
        // A refused sign-in leaves the sign-in screen current, so the cast gives null. Callers
        // test for that before using the workspace.
        return qobject_cast<MWindow*>(ScreenStack::widget()->currentWidget());
    }

private slots:
    void initTestCase() {
        // Resources built into a static library are not registered unless they are named like
        // this.
        Q_INIT_RESOURCE(logo);
        // Comes before any screen is opened: a box waiting for a user would hold up the run, and
        // the tests read the boxes through MessageBox::shown().
        MessageBox::setTestMode(true);
        QVERIFY(dataDir_.isValid());
        QVERIFY(firstDir_.isValid() && secondDir_.isValid());
        service_.setProgram(QStringLiteral(VARDEEN_SERVICE_PROGRAM));
        service_.setArguments({"--port", "0", "--data", dataDir_.filePath("service")});
        service_.setProcessChannelMode(QProcess::SeparateChannels);
        service_.start();
        QVERIFY(service_.waitForStarted());
        QByteArray printed;
        const QRegularExpression listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
        // Waits in up to 100 steps of 100 ms, about ten seconds. The output is gathered in one
        // buffer because the line may arrive in pieces. What is read here no longer appears in the
        // log that cleanupTestCase reads.
        for (int i = 0; i < 100 && port_ == 0; ++i) {
            service_.waitForReadyRead(100);
            printed += service_.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(printed));
            if (match.hasMatch()) {
                port_ = match.captured(1).toInt();
            }
        }
        // Shows what the service did print when no port was found.
        QVERIFY2(port_ > 0, printed.constData());

        const QString config = dataDir_.filePath("identity-config.json");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // cleanupTestCase searches the service's log for this apiKey, so the two have to be
        // changed together.
        file.write(
            "{\"apiKey\": \"vardeen-local-key\", \"authDomain\": \"127.0.0.1\", "
            "\"databaseURL\": \"\", \"projectId\": \"vardeen-local\", \"storageBucket\": \"\", "
            "\"messagingSenderId\": \"\", \"appId\": \"\", \"measurementId\": \"\"}");
        // Closed before its path is handed on, so that the whole text is on disk for whoever opens
        // it.
        file.close();
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QStringLiteral("http://127.0.0.1:%1").arg(port_));
        settings.set(Settings::kIdentityConfig, config);
        Settings::setCurrent(settings);
        // Firebase's variable for sending sign-in to a local host. It takes host and port without
        // a scheme, and it is set before the authentication object is created.
        qputenv("FIREBASE_AUTH_EMULATOR_HOST",
                QByteArray("127.0.0.1:") + QByteArray::number(port_));
        createFirebaseAuth(settings);
    }

    void cleanupTestCase() {
        // The screens go before the service does, so none of them is left talking to a process
        // that has ended.
        ScreenStack::reset();
        service_.terminate();
        // The service has to end by itself on request, within 20 seconds and with code 0. A
        // process that was killed would show as a crash in the exit status.
        QVERIFY(service_.waitForFinished(20000));
        QCOMPARE(service_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service_.exitCode(), 0);
        const QByteArray log = service_.readAllStandardOutput();
        // Proves that the log really records requests. Without it the checks for absent text below
        // would also pass on an empty log.
        QVERIFY(log.contains("POST /update 200"));
        QVERIFY(!log.contains(password_.toUtf8()));
        QVERIFY(!log.contains("vardeen-local-key"));
        // With no token gathered the loop would check nothing and still pass.
        QVERIFY(!tokens_.empty());
        for (const std::string& token : tokens_) {
            QVERIFY(!log.contains(QByteArray::fromStdString(token)));
            QVERIFY(clientOutput_.find(token) == std::string::npos);
        }
    }

    void signUpThenSignInOpensTheWorkspaceWithTheRecord() {
        const QString email = QString::fromStdString(email_);
        signUp(email, password_);
        QCOMPARE(child<QLabel>("check_confirm_password_txt")->text(),
                 QStringLiteral("Account successfully created. Click 'Back' & login"));
        // The form still holds the same entries, so this second click asks for an address that now
        // exists.
        child<QPushButton>("SignUp")->click();
        QCOMPARE(child<QLabel>("check_confirm_password_txt")->text(),
                 QStringLiteral("Email already exists"));

        // The lower-case address must reach the same account, while the record keeps the address
        // as it was typed at sign-up.
        MWindow* workspace = signIn(email.toLower(), password_);
        QVERIFY(workspace);
        const Json& record = (*workspace->user_details)["data"];
        QVERIFY2(record["email"] == Json(email_), record.dump().c_str());
        QVERIFY(record["registration_date"] ==
                Json(QDate::currentDate().toString("MM/dd/yyyy").toStdString()));
        // Both counters start at 0 for a new account. The analysis test compares with a value it
        // reads first, so it does not depend on this one.
        QVERIFY(record["wound_total_requests"] == Json(0));
        QVERIFY(record["skin_total_requests"] == Json(0));
    }

    void refusalsShowTheScreensMessages_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("shown");
        // Each row has a single fault: here a proper address with three characters of password, in
        // the next a password of exactly six with a bad address.
        QTest::newRow("short password") << "short@clinic.example"
                                        << "abc"
                                        << "Password should be of at least 6 characters";
        QTest::newRow("malformed address") << "not-an-address"
                                           << "abcdef"
                                           << "Invalid Email id";
    }
    void refusalsShowTheScreensMessages() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, shown);
        signUp(email, password);
        QCOMPARE(child<QLabel>("check_confirm_password_txt")->text(), shown);
    }

    void wrongPasswordKeepsTheSignInScreen() {
        // The account exists since the first test, so it is the password that is refused. The null
        // result means no workspace was opened.
        QVERIFY(!signIn(QString::fromStdString(email_), QStringLiteral("wrong password")));
        QCOMPARE(child<QLabel>("check_password_txt")->text(),
                 QStringLiteral("Wrong email Id or password"));
    }

    // The measuring path as a user walks it: open, calibrate, Analyze, the menu's User
    // dialog, Save; then an outline drawn by hand on the same photograph.
    void analysisSaveAndHandDrawnOutline() {
        MWindow* workspace = signIn(QString::fromStdString(email_), password_);
        QVERIFY(workspace);
        // Taken before the analysis, because other tests on the same account may already have
        // raised the counter.
        const int countedBefore =
            (*workspace->user_details)["data"]["wound_total_requests"].get<int>();
        // Must exist before the first dialog opens, since dialogs block until they are closed. Its
        // list starts empty, so the result dialog is entry 0 and the user dialog entry 1.
        ModalCloser closer;

        const scenes::Scene scene = makeScene(1, {wound({380, 420}, 210, 140, 20)});
        QCOMPARE(scene.wounds.size(), std::size_t(1));
        const QString photo = writeScene(firstDir_, "left leg.jpg", scene);
        QVERIFY(!photo.isEmpty());
        openAndCalibrate(*workspace, photo, scene);

        const QStringList report = analyze(closer);
        QVERIFY(!report.isEmpty());
        // Orientation, separator, then an entry line and a separator for each wound: four lines
        // for one wound, with its entry at index 2.
        QVERIFY2(report.size() == 4, qPrintable(report.join('\n')));
        QVERIFY(report.at(0).startsWith(QStringLiteral(" orientation(degrees) = ")));
        QCOMPARE(report.at(1), kSeparator);
        QVERIFY(report.at(2).startsWith(QStringLiteral("1. width(cm) = ")));
        QVERIFY(report.at(2).contains(QStringLiteral(", subcutaneous tissue(%) = ")));
        QCOMPARE(report.at(3), kSeparator);
        const double area = reportedArea(report.at(2));
        // The scene knows the true area, and 15 % either way is allowed: for 20 sq cm, between 17
        // and 23.
        QVERIFY2(std::abs(area - scene.wounds[0].areaCm2) < 0.15 * scene.wounds[0].areaCm2,
                 qPrintable(QString("%1 vs %2").arg(area).arg(scene.wounds[0].areaCm2)));

        // The counter grew in the record the whole session shares, and the menu shows it.
        const int counted = (*workspace->user_details)["data"]["wound_total_requests"].get<int>();
        QCOMPARE(counted, countedBefore + 1);
        trigger(workspace, "actionUser");
        // The dialog may be recorded only after the trigger has returned, so the count is polled
        // for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen().size(), 2, 10000);
        QCOMPARE(closer.seen().at(1).title, QStringLiteral("User Account"));
        QVERIFY(closer.seen().at(1).lines.value().contains(
            QStringLiteral("Wound Requests: %1").arg(counted)));

        MessageBox::clearShown();
        child<QPushButton>("Save")->click();
        // The result takes the photograph's folder and base name, with "_detect" added.
        const QString saved = QDir(firstDir_.path()).filePath("left leg_detect.jpg");
        QVERIFY(QFileInfo::exists(saved));
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Information);
        QCOMPARE(MessageBox::shown().at(0).text, QStringLiteral("Saved image to %1.").arg(saved));
        // Reads back what was stored in the saved image: exactly three entries, equal to what the
        // workspace holds.
        const auto read = readResultMetadata(saved.toStdString());
        QVERIFY2(read.ok(), read.error.c_str());
        QCOMPARE(read.value->size(), std::size_t(3));
        QVERIFY(read.value->at("orientation") == workspace->exif.at("orientation"));
        QVERIFY(read.value->at("imgcreate") == workspace->exif.at("imgcreate"));
        QVERIFY(read.value->at("wound") == workspace->result);
        // Compared without a tolerance: the area read from the dialog's text must be the very
        // number in the file, so the text may not be rounded.
        QCOMPARE(read.value->at("wound").at(0).at("surface_area").get<double>(), area);
        savedResults_ << saved;

        // An outline around the wound, drawn by hand, is measured by the service as well.
        child<QPushButton>("Manual_draw")->click();
        cv::Rect2d box = cv::boundingRect(toFloat(scene.wounds[0].outline));
        // Keeps the outline clear of the wound on all sides, by a little over half a centimetre at
        // 44 pixels per cm.
        const double margin = 25;
        const std::vector<cv::Point2d> outline = {
            {box.x - margin, box.y - margin},
            {box.x + box.width + margin, box.y - margin},
            {box.x + box.width + margin, box.y + box.height + margin},
            {box.x - margin, box.y + box.height + margin}};
        // Four presses are enough; the first corner is not pressed again to close the outline
        // before Analyze.
        for (const cv::Point2d& corner : outline) {
            sendPress(*workspace, cvRound(corner.x), cvRound(corner.y));
        }
        const QStringList drawn = analyze(closer);
        QVERIFY2(drawn.size() == 4, qPrintable(drawn.join('\n')));
        QVERIFY(drawn.at(2).startsWith(QStringLiteral("1. width(cm) = ")));
        const double ppcm = scene.pixelsPer5cm / 5.0;
        // Divided by the scale twice, once for each side: 264 x 220 pixels at 44 per cm are 6 x 5
        // cm, so 30 sq cm.
        const double outlineArea =
            (box.width + 2 * margin) * (box.height + 2 * margin) / ppcm / ppcm;
        const double drawnArea = reportedArea(drawn.at(2));
        // The area may lie anywhere between the wound's own and that of the whole outline, with
        // some room at both ends. The -1 for a missing figure fails the lower limit.
        QVERIFY2(drawnArea > 0.8 * scene.wounds[0].areaCm2 && drawnArea < 1.05 * outlineArea,
                 qPrintable(QString("%1 vs %2 .. %3")
                                .arg(drawnArea)
                                .arg(scene.wounds[0].areaCm2)
                                .arg(outlineArea)));
        // An outline drawn by hand is not counted.
        QCOMPARE((*workspace->user_details)["data"]["wound_total_requests"].get<int>(), counted);
    }

    // Two wounds, then one polygon around the whole photograph sums them.
    void clusterOfTwoWoundsIsSummed() {
        MWindow* workspace = signIn(QString::fromStdString(email_), password_);
        QVERIFY(workspace);
        ModalCloser closer;
        // The centres are about 311 pixels apart and half the two lengths come to 180, so the
        // wounds stay separate and give two entries.
        const scenes::Scene scene =
            makeScene(2, {wound({330, 400}, 160, 110, 0), wound({640, 380}, 200, 120, 70)});
        QCOMPARE(scene.wounds.size(), std::size_t(2));
        const QString photo = writeScene(secondDir_, "left leg.jpg", scene);
        QVERIFY(!photo.isEmpty());
        openAndCalibrate(*workspace, photo, scene);

        const QStringList report = analyze(closer);
        // Two lines of heading and two for each wound make six, with the areas at index 2 and 4.
        QVERIFY2(report.size() == 6, qPrintable(report.join('\n')));
        const double sum = reportedArea(report.at(2)) + reportedArea(report.at(4));
        const double truth = scene.wounds[0].areaCm2 + scene.wounds[1].areaCm2;
        // Only the sum is compared, so the order in which the service lists the wounds does not
        // matter.
        QVERIFY2(std::abs(sum - truth) < 0.15 * truth,
                 qPrintable(QString("%1 vs %2").arg(sum).arg(truth)));
        child<QPushButton>("Save")->click();
        const QString saved = QDir(secondDir_.path()).filePath("left leg_detect.jpg");
        QVERIFY(QFileInfo::exists(saved));
        savedResults_ << saved;

        child<QPushButton>("Wound_cluster")->click();
        // One pixel inside the border on every side: for a height of 752 the last row is 751 and
        // the polygon ends at 750.
        const int right = scene.image.cols - 2, bottom = scene.image.rows - 2;
        for (const QPoint& corner :
             {QPoint(1, 1), QPoint(right, 1), QPoint(right, bottom), QPoint(1, bottom)}) {
            sendPress(*workspace, corner.x(), corner.y());
        }
        const QStringList cluster = analyze(closer);
        // A cluster report has no entry lines, only the orientation, a separator and the sum in
        // braces.
        QVERIFY2(cluster.size() == 3, qPrintable(cluster.join('\n')));
        QVERIFY(cluster.at(0).startsWith(QStringLiteral(" orientation(degrees) = ")));
        QCOMPARE(cluster.at(1), kSeparator);
        // Anchored at both ends, so any further text on the line fails the match.
        const QRegularExpression sumLine("^\\{ surface area\\(sq cm\\) = ([0-9.e+-]+) \\}$");
        const auto match = sumLine.match(cluster.at(2));
        QVERIFY2(match.hasMatch(), qPrintable(cluster.at(2)));
        // Adds up the unrounded areas in the workspace's result. The tolerance of 1e-9 only leaves
        // room for floating-point addition and number text.
        double exact = 0;
        for (const Json& entry : workspace->result) {
            exact += entry.at("surface_area").get<double>();
        }
        QVERIFY(std::abs(match.captured(1).toDouble() - exact) < 1e-9);
    }

    // A sample photograph larger than the display image (resize factor 1200 / 751): a
    // polygon drawn tightly around each wound, where the photograph shows it, sums exactly
    // that wound.
    void clusterAroundEachWoundOfALargerPhoto() {
        MWindow* workspace = signIn(QString::fromStdString(email_), password_);
        QVERIFY(workspace);
        ModalCloser closer;
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("leg_two_wounds.jpg"));
        // Works on a copy in a temporary folder, so the samples' folder is left as it is.
        QVERIFY(QFile::copy(QStringLiteral(VARDEEN_SAMPLES_DIR "/leg_two_wounds.jpg"), photo));
        FileDialog::setNextFileName(photo);
        child<QPushButton>("Browse_file")->click();
        QVERIFY(workspace->resize_factor);
        const double factor = *workspace->resize_factor;
        // About 1.598 photo pixels to one display pixel. QCOMPARE on doubles allows a tiny
        // relative difference.
        QCOMPARE(factor, 1200.0 / 751.0);
        child<QPushButton>("Draw_rect")->click();
        // The upright ruler's 1 and 6 cm marks, 474 photo pixels apart about its centre.
        sendPress(*workspace, int(1145 / factor), int((680 - 237) / factor));
        // Presses are in display pixels, so photo coordinates are divided by the factor: the marks
        // land at (716, 277) and (716, 573), making 5 cm 296 pixels.
        sendPress(*workspace, int(1145 / factor), int((680 + 237) / factor));
        const QStringList report = analyze(closer);
        QVERIFY2(report.size() == 6, qPrintable(report.join('\n')));
        QCOMPARE(workspace->result.size(), std::size_t(2));

        // The wounds' centres in the photograph, from the samples' table.
        const QPointF centres[] = {{609, 306}, {740, 776}};
        // At about 59 display pixels per cm, 3.5 cm is some 210 pixels, which fits in a square of
        // 260. The first square ends at y = 321 and the second begins at 355, so neither reaches
        // into the other.
        const double halfSide = 130; // display pixels: the wounds are about 3.5 cm long
        std::set<std::size_t> summed;
        for (const QPointF& centre : centres) {
            const QPointF shown = centre / factor;
            // The entry the service placed nearest this wound (centroids in the pixels of
            // the image it was sent) names the area the polygon must sum.
            std::size_t nearest = 0;
            // Larger than any distance within an image, so the first entry always replaces it.
            double nearestDistance = 1e9;
            for (std::size_t i = 0; i < workspace->result.size(); ++i) {
                const Json& centroid = workspace->result[i].at("centroid");
                const double distance = std::hypot(centroid[0].get<double>() - shown.x(),
                                                   centroid[1].get<double>() - shown.y());
                if (distance < nearestDistance) {
                    nearestDistance = distance;
                    nearest = i;
                }
            }
            // Guards the choice: an entry further off than 25 pixels, about 0.4 cm, would not be
            // this wound.
            QVERIFY2(nearestDistance < 25, qPrintable(QString::number(nearestDistance)));
            // A set, so that both centres matching the same entry would show in the count at the
            // end.
            summed.insert(nearest);

            // Pressed again for each wound, so that every polygon is begun anew.
            child<QPushButton>("Wound_cluster")->click();
            const int left = int(shown.x() - halfSide), right = int(shown.x() + halfSide);
            const int top = int(shown.y() - halfSide), bottom = int(shown.y() + halfSide);
            for (const QPoint& corner : {QPoint(left, top), QPoint(right, top),
                                         QPoint(right, bottom), QPoint(left, bottom)}) {
                sendPress(*workspace, corner.x(), corner.y());
            }
            const QStringList cluster = analyze(closer);
            QVERIFY2(cluster.size() == 3, qPrintable(cluster.join('\n')));
            // The expected text is built from a single entry's area. Any part of the other wound
            // in the sum would change the line.
            const QString expected =
                QString::fromStdString(numberText(workspace->result[nearest].at("surface_area")));
            QCOMPARE(cluster.at(2), QStringLiteral("{ surface area(sq cm) = %1 }").arg(expected));
        }
        // Both entries were matched, each by a different wound.
        QCOMPARE(summed.size(), std::size_t(2));
    }

    // The trend window from the workspace's menu, over the two results saved above.
    void trendOfTheSavedResults() {
        // Needs the files from both saving tests, so it fails here when it is run without them.
        QCOMPARE(savedResults_.size(), 2);
        MWindow* workspace = signIn(QString::fromStdString(email_), password_);
        QVERIFY(workspace);
        trigger(workspace, "actionTrend_Analysis");
        // The trend window is now the current screen, so the lookups by child() below search it
        // and no longer the workspace.
        auto* trend = qobject_cast<TWindow*>(ScreenStack::widget()->currentWidget());
        QVERIFY(trend);

        FileDialog::setNextFileNames(savedResults_);
        child<QPushButton>("Browse_files")->click();
        // Cleared so that the check after the click speaks only of this analysis.
        MessageBox::clearShown();
        child<QPushButton>("TAnalyze")->click();
        QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
        QVERIFY(!child<QLabel>("Image_display")->pixmap(Qt::ReturnByValue).isNull());
        // One line is expected. Its sign is a plus or the true minus U+2212, not a hyphen, and it
        // may be missing, as for a change of zero.
        const QStringList lines = child<QTextEdit>("result_box")->toPlainText().split('\n');
        // The service's change, worded by the client with its sign and word.
        QVERIFY2(lines.size() == 1 &&
                     QRegularExpression(
                         QStringLiteral("^Area change from the first to the last visit: "
                                        "(\\+|\u2212)?\\d+\\.\\d %, (smaller|larger|unchanged)$"))
                         .match(lines.at(0))
                         .hasMatch(),
                 qPrintable(lines.join('\n')));

        // Created only now, so the message about the saved plot is the first entry in its list.
        ModalCloser closer;
        child<QPushButton>("TSave")->click();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen().size(), 1, 10000);
        // The plot's name is not foreseen here but found by its ending. Exactly one match is
        // required, so the message can be compared with its full path.
        const QStringList plots =
            QDir(trend->dir_paths).entryList({QStringLiteral("*_trend.jpg")}, QDir::Files);
        QCOMPARE(plots.size(), 1);
        QCOMPARE(closer.seen().at(0).lines.value(),
                 QStringList{QStringLiteral("Saved image to %1.")
                                 .arg(QDir(trend->dir_paths).filePath(plots.at(0)))});
        // Decodes the file again, which shows that it holds an image and not just that it exists.
        QVERIFY(!cv::imread(QDir(trend->dir_paths).filePath(plots.at(0)).toStdString()).empty());
    }

    void doctorListFromTheMenu() {
        MWindow* workspace = signIn(QString::fromStdString(email_), password_);
        QVERIFY(workspace);
        ModalCloser closer;
        trigger(workspace, "actionConnect_Doctor");
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen().size(), 1, 10000);
        QCOMPARE(closer.seen().at(0).title, QStringLiteral("Doctor List"));
        const QStringList lines = closer.seen().at(0).lines.value();
        // The service's own list, to know how many clinics it was seeded with.
        const auto reply = send_doclist_req();
        QVERIFY(reply.ok());
        const Json& doctors = (*reply.value)["data"];
        QVERIFY(doctors.is_array() && !doctors.empty());
        // Five lines a doctor, a separator line between two.
        QCOMPARE(lines.size(), 6 * int(doctors.size()) - 1);
        for (std::size_t i = 0; i < doctors.size(); ++i) {
            const QString name = QString::fromStdString(doctors[i]["doc_name"].get<std::string>());
            QVERIFY2(lines.at(int(6 * i)).contains(name), qPrintable(lines.at(int(6 * i))));
            if (i > 0) {
                QCOMPARE(lines.at(int(6 * i - 1)), QString(28, '-'));
            }
        }
    }
};

// The screens are widgets, so this main creates a full QApplication.
QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
