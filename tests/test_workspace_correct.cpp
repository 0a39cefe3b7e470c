// Add Wound and Remove Wound in the workspace, driven as a user drives them: against the
// local service on a sample photograph whose necrotic wound the analysis misses, and
// against a fake service that proposes no outline or refuses one.
#include "WorkspaceFixture.h"

#include "core/Settings.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/AnalysisClient.h"
#include "service/ResultFile.h"
#include "service/SignInToken.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"
#include "support/SignedUp.h"

#include <QAction>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace vardeen;
using namespace workspace_fixture;

// QTest keeps the values of a data table as QVariants, so `addColumn` and `QFETCH` need this type
// registered. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)

namespace {

const std::string kEmail = "nurse@example.org";

// Sends the press straight to the picture label, so (x, y) are the label's own coordinates, which
// the tests treat as display pixels. `sendEvent` returns only after the handlers have run: a test
// can check the outcome on the next line, but answers to a question must be set before the press.
// No release event follows.
void press(MWindow& window, int x, int y, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y), Qt::LeftButton, Qt::LeftButton,
                      modifiers);
    QApplication::sendEvent(child<QLabel>(window, "Image_display"), &event);
}

// The key goes to the window itself, not to whichever child holds the focus.
void key(MWindow& window, Qt::Key pressed) {
    QTest::keyClick(&window, pressed);
}

double distance(const Json& centroid, double x, double y) {
    return std::hypot(centroid[0].get<double>() - x, centroid[1].get<double>() - y);
}

// The wound of `wounds` whose centroid lies within `reach` of (x, y), or -1.
int woundNear(const Json& wounds, double x, double y, double reach) {
    // The first match in list order wins, not the nearest, so `reach` must stay below the spacing
    // of the wounds. The index counts from zero, one less than the wound's number, and comparing
    // it with 0 or 1 checks the order of the list as well.
    for (std::size_t i = 0; i < wounds.size(); ++i) {
        if (distance(wounds[i]["centroid"], x, y) < reach) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Counts the pixels near pure green inside `area`, which must lie within the image or OpenCV
// throws. Both bounds are inclusive: (0, 255, 0) counts, while magenta (255, 0, 255) does not. The
// image must have its channels in red-green-blue order.
int greenPixels(const cv::Mat& rgb, const cv::Rect& area) {
    cv::Mat green;
    cv::inRange(rgb(area), cv::Scalar(0, 200, 0), cv::Scalar(90, 255, 90), green);
    return cv::countNonZero(green);
}

// `imencode` takes blue-green-red, hence the swap first. PNG is lossless, which the
// pixel-for-pixel comparison in `resultOfAnotherDrawingKeepsIt` depends on.
std::string pngBase64(const cv::Mat& rgb) {
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    std::vector<uchar> png;
    cv::imencode(".png", bgr, png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
        .toBase64()
        .toStdString();
}

// One wound as the service reports it, with fixed width and length. The tests give the centroid in
// display pixels for a `/results` reply but in photo pixels for a `/hand_draw` reply.
Json woundEntry(int number, double area, double x, double y) {
    return Json{{"number", number},
                {"width", 2.0},
                {"length", 3.0},
                {"surface_area", area},
                {"subcutaneous tissue", 0},
                {"centroid", Json::array({x, y})}};
}

FakeHttpServer::Reply replyWith(int status, const Json& body) {
    FakeHttpServer::Reply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// The body is a JSON string whose content is itself JSON text, so it is parsed twice. A body that
// fails at either stage gives a null value instead of the request's object.
Json requestObject(const FakeHttpServer::Request& request) {
    const auto text = parseJson(request.body);
    if (!text.ok() || !text.value->is_string()) {
        return {};
    }
    const auto object = parseJson(text.value->get<std::string>());
    return object.ok() ? *object.value : Json();
}

// Copies the matching requests in the order the server lists them, so `back()` is the last one
// listed and later traffic does not alter the result. The path must match exactly.
std::vector<FakeHttpServer::Request> requestsTo(const FakeHttpServer& server,
                                                const std::string& path) {
    std::vector<FakeHttpServer::Request> found;
    for (const auto& request : server.requests()) {
        if (request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

} // namespace

// Every test points the settings at its own service, then makes a window and drives it through its
// buttons, label and keys. Checks read the window's public state, the dialogs recorded by the
// helpers and, with the fake server, the requests received.
class TestWorkspaceCorrect : public QObject {
    Q_OBJECT

private:
    // Holds the photographs of all the tests. A saved result's path is derived from its photo's
    // path, so each test uses a photo name of its own.
    QTemporaryDir dir_;
    // Records the report dialogs; `seen().last()` is the latest, and its lines are what the tests
    // read.
    std::unique_ptr<ModalCloser> closer_;

    // Replaces the current settings for the whole process, not for one window. Each test calls it
    // before making its window.
    void useService(const std::string& url) {
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(url));
        Settings::setCurrent(settings);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        MessageBox::setTestMode(true);
        QuestionBox::setTestMode(true);
    }
    // Qt Test runs this before each test function and before each row of a data table. Without the
    // clearing, the second row of the hand-drawn test would find two messages where it expects
    // one.
    void init() {
        MessageBox::clearShown();
        QuestionBox::clearAsked();
        closer_ = std::make_unique<ModalCloser>();
    }

    // With the necrotic wound of the sample taken off the analysis, one click proposes it,
    // Enter joins it as wound 3, a click on wound 1 with Yes to the question takes that off, and
    // the saved file reads back with every wound and how each was outlined.
    void missedWoundAddedAndFalseOneRemoved() {
        // Declared before the process so that it is destroyed after it: when a check fails and
        // returns early, `QProcess` kills the service first and only then is its data folder
        // deleted.
        QTemporaryDir data;
        QProcess service;
        service.setProgram(QStringLiteral(VARDEEN_SERVICE_PROGRAM));
        // Port 0 lets the system pick a free port; the real one is read from the line the service
        // prints.
        service.setArguments({"--port", "0", "--data", data.path()});
        service.start();
        QVERIFY(service.waitForStarted());
        const QRegularExpression listening("listening on (http://127\\.0\\.0\\.1:\\d+)");
        QByteArray printed;
        QRegularExpressionMatch match;
        // Waits at most 600 times 100 ms, about a minute. The address may arrive in several
        // pieces, so the pattern is matched against everything printed so far, not just the newest
        // piece.
        for (int i = 0; i < 600 && !match.hasMatch(); ++i) {
            service.waitForReadyRead(100);
            printed += service.readAllStandardOutput();
            match = listening.match(QString::fromUtf8(printed));
        }
        QVERIFY2(match.hasMatch(), printed.constData());
        useService(match.captured(1).toStdString());
        // Signed up and in as the sign-up screen does, so the workspace's requests carry
        // the sign-in's token.
        const std::string token =
            signUpWithRecord(QUrl(match.captured(1)).port(), kEmail, "correct-pass-1");
        QVERIFY(!token.empty());
        // Has to come before the window sends its first request, since the token is what those
        // requests carry.
        holdSignInToken(token);
        const QString photo = dir_.filePath("leg_three_wounds_portrait.jpg");
        // `QFile::copy` refuses to overwrite, so a copy already there must go first. Working on a
        // copy keeps the result file away from the samples folder.
        QFile::remove(photo);
        QVERIFY(
            QFile::copy(QStringLiteral(VARDEEN_SAMPLES "/leg_three_wounds_portrait.jpg"), photo));

        auto window = makeWindow();
        openPhoto(*window, photo);
        QVERIFY(window->await_full_image());
        // 5 cm of the ruler is 341 photo pixels, 214 display pixels (factor 1600 / 1002).
        child<QPushButton>(*window, "Draw_rect")->click();
        // The two presses lie 314 - 100 = 214 apart, which is 341 / (1600 / 1002) = 213.6 rounded
        // to whole pixels.
        press(*window, 600, 100);
        press(*window, 600, 314);
        QCOMPARE(*window->length, 214.0);
        child<QPushButton>(*window, "Analyze")->click();
        // Photo pixels per display pixel, here about 1.597. Positions measured on the photo are
        // divided by it: (655, 979) becomes roughly (410, 613) on the display.
        const double factor = *window->resize_factor;
        // The analysis finds all three wounds of the sample; the necrotic one at (655, 979),
        // about 270 photo pixels across, is taken off first, as if the analysis had missed it.
        const Json detected = window->exif["wound"];
        QCOMPARE(detected.size(), std::size_t(3));
        const int necroticIndex = woundNear(detected, 655 / factor, 979 / factor, 20);
        QVERIFY2(necroticIndex >= 0, detected.dump().c_str());
        // In photo pixels the box runs from (500, 830) to (810, 1130), centred on the wound and a
        // little wider than its 270 pixels; on the display that is about 194 by 188.
        const cv::Rect necrotic(cvRound(500 / factor), cvRound(830 / factor), cvRound(310 / factor),
                                cvRound(300 / factor));
        // Shows that the box really holds a drawn outline, so that the count of 0 after the
        // removal means something.
        QVERIFY(greenPixels(window->res_display_image, necrotic) > 100);
        child<QPushButton>(*window, "Remove_wound")->click();
        // Set before the press, because the question is asked and answered while the press is
        // being handled.
        QuestionBox::setNextAnswers({QuestionBox::Answer::Yes});
        press(*window, cvRound(detected[necroticIndex]["centroid"][0].get<double>()),
              cvRound(detected[necroticIndex]["centroid"][1].get<double>()));
        key(*window, Qt::Key_Escape);
        // Drops this first question, so that the later count of 2 covers only the removal of wound
        // 1.
        QuestionBox::clearAsked();
        const Json found = window->exif["wound"];
        QCOMPARE(found.size(), std::size_t(2));
        QVERIFY(woundNear(found, 559 / factor, 538 / factor, 15) == 0);
        QVERIFY(woundNear(found, 275 / factor, 1122 / factor, 15) == 1);
        // `outline_methods` runs parallel to the wound list: taking a wound off must drop its
        // entry too.
        QCOMPARE(window->outline_methods, (std::vector<std::string>{"automatic", "automatic"}));
        QCOMPARE(greenPixels(window->res_display_image, necrotic), 0);

        // One click proposes its outline at once; Escape drops it and changes nothing. The
        // menu's Add Wound, with its shortcut, starts it as the button does.
        const QPoint click(cvRound(655 / factor), cvRound(979 / factor));
        auto* addAction = child<QAction>(*window, "actionAdd_Wound");
        QCOMPARE(addAction->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
        QVERIFY(addAction->isEnabled());
        addAction->trigger();
        press(*window, click.x(), click.y());
        // No message means the service did answer with a proposal; the fallback to drawing by hand
        // would have shown one.
        QVERIFY(MessageBox::shown().isEmpty());
        QVERIFY(window->proposal.size() >= 3);
        key(*window, Qt::Key_Escape);
        QVERIFY(window->flag.isEmpty());
        QVERIFY(window->proposal.empty());
        // Compares the whole list, so a changed number, area or centroid would show as well as a
        // changed count.
        QVERIFY(window->exif["wound"] == found);

        // Again, and Enter measures it and joins it.
        child<QPushButton>(*window, "Add_wound")->click();
        press(*window, click.x(), click.y());
        key(*window, Qt::Key_Return);
        const Json corrected = window->exif["wound"];
        QCOMPARE(corrected.size(), std::size_t(3));
        // Joining appends: the two earlier entries must be equal in every field, not merely still
        // present.
        QVERIFY(corrected[0] == found[0] && corrected[1] == found[1]);
        QCOMPARE(corrected[2]["number"].get<int>(), 3);
        QVERIFY2(distance(corrected[2]["centroid"], click.x(), click.y()) < 15,
                 corrected[2].dump().c_str());
        const double added = corrected[2]["surface_area"].get<double>();
        // Accepts an area from 7.74 to 12.74, as the proposed outline need not match a reference
        // exactly.
        QVERIFY2(std::abs(added - 10.24) < 2.5, std::to_string(added).c_str());
        // The window keeps the wounds in two places, and a correction has to update both.
        QVERIFY(window->result == corrected);
        QCOMPARE(window->outline_methods,
                 (std::vector<std::string>{"automatic", "automatic", "clicks"}));
        QVERIFY(greenPixels(window->res_display_image, necrotic) > 100);
        QVERIFY(window->flag.isEmpty());
        // The report lists all three.
        QCOMPARE(closer_->seen().last().lines->size(), 8);
        QVERIFY(closer_->seen().last().lines->at(6).startsWith(QStringLiteral("3. width(cm)")));

        // A click on wound 1's number, Yes to the question naming it, takes it off.
        const double firstArea = corrected[0]["surface_area"].get<double>();
        const Json first = corrected[0];
        std::vector<cv::Point> firstOutline;
        // Taken before the removal, while entry 0 still belongs to wound 1.
        for (const auto& [x, y] : window->wound_outlines[0]) {
            firstOutline.emplace_back(cvRound(x), cvRound(y));
        }
        // Grows the box by 2 pixels on each side to take in the width of the drawn line: a box at
        // (100, 100) of 50 by 40 becomes one at (98, 98) of 54 by 44.
        const cv::Rect removed = cv::boundingRect(firstOutline) + cv::Size(4, 4) - cv::Point(2, 2);
        QVERIFY(greenPixels(window->res_display_image, removed) > 200);
        auto* removeAction = child<QAction>(*window, "actionRemove_Wound");
        QCOMPARE(removeAction->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
        QVERIFY(removeAction->isEnabled());
        removeAction->trigger();
        // The answers are used in order. The first press gets No and must leave three wounds; the
        // second gets Yes without Remove Wound being chosen again, so a No does not end the
        // removing.
        QuestionBox::setNextAnswers({QuestionBox::Answer::No, QuestionBox::Answer::Yes});
        const QPoint number(cvRound(first["centroid"][0].get<double>()),
                            cvRound(first["centroid"][1].get<double>()));
        press(*window, number.x(), number.y());
        QCOMPARE(window->exif["wound"].size(), std::size_t(3));
        press(*window, number.x(), number.y());
        QCOMPARE(QuestionBox::asked().size(), 2);
        // `arg` writes the area with up to six significant digits, so the question has to format
        // it the same way to match.
        QVERIFY2(QuestionBox::asked().at(1).text.contains(
                     QStringLiteral("wound 1 (%1 sq cm)").arg(firstArea)),
                 qPrintable(QuestionBox::asked().at(1).text));
        const Json kept = window->exif["wound"];
        QCOMPARE(kept.size(), std::size_t(2));
        // The remaining wounds are renumbered from 1 without a gap, while their areas show that
        // they are the former wounds 2 and 3 in the same order.
        QCOMPARE(kept[0]["number"].get<int>(), 1);
        QCOMPARE(kept[1]["number"].get<int>(), 2);
        QVERIFY(kept[0]["surface_area"] == corrected[1]["surface_area"]);
        QVERIFY(kept[1]["surface_area"] == corrected[2]["surface_area"]);
        QCOMPARE(window->outline_methods, (std::vector<std::string>{"automatic", "clicks"}));
        // Exactly 0 also requires that no outline drawn again crosses into the box.
        QCOMPARE(greenPixels(window->res_display_image, removed), 0);
        key(*window, Qt::Key_Escape);

        // Cluster Wounds sums the joined wound like the others.
        child<QPushButton>(*window, "Wound_cluster")->click();
        // The four corners enclose both remaining wounds, centred near (172, 703) and (410, 613)
        // on the display.
        for (const QPoint& corner :
             {QPoint(1, 1), QPoint(740, 1), QPoint(740, 1000), QPoint(1, 1000)}) {
            press(*window, corner.x(), corner.y());
        }
        child<QPushButton>(*window, "Analyze")->click();
        const QString total = closer_->seen().last().lines->at(2);
        // `added` stands for wound 2, whose area was shown above to be unchanged.
        // `QString::number` gives up to six significant digits, and the report line must contain
        // that very text.
        const double sum = kept[0]["surface_area"].get<double>() + added;
        QVERIFY2(total.contains(QString::number(sum)), qPrintable(total));

        // Saved, the file holds the whole corrected result and each wound's outline method.
        child<QPushButton>(*window, "Save")->click();
        const auto saved = readResultFile(resultFilePath(QFile::encodeName(photo).toStdString()));
        QVERIFY2(saved.ok(), saved.error.c_str());
        QVERIFY(saved.value->metadata["wound"] == kept);
        QCOMPARE(saved.value->outlineMethods, (std::vector<std::string>{"automatic", "clicks"}));
        // The service is ended and waited for, up to 20 seconds, before its data folder is deleted
        // on return.
        service.terminate();
        QVERIFY(service.waitForFinished(20000));
    }

    // Each click is sent with every click before it, Shift marking not-wound; the
    // proposal is shown at once and only Enter sends it to be measured.
    void clicksAndShiftClicksAreSentTogether() {
        FakeHttpServer server;
        useService(server.baseUrl());
        // The photo below is 1503 pixels square and this display image 1002, so the factor is
        // exactly 1.5 and the expected coordinates come out without rounding.
        const cv::Mat shown(1002, 1002, CV_8UC3, cv::Scalar(90, 60, 50));
        server.setReply("/results", replyWith(200, Json{{"data",
                                                         {{"orientation", 0},
                                                          {"imgcreate", "03/07/2022"},
                                                          {"wound", Json::array()},
                                                          {"image", pngBase64(shown)}}}}));
        // In display pixels, like the clicks sent with the request, and not closed: the first
        // corner is not repeated.
        const Json square = Json::parse("[[40, 40], [90, 40], [90, 90], [40, 90]]");
        server.setReply("/outline", replyWith(200, Json{{"data", {{"outline", square}}}}));
        auto window = makeWindow();
        openPhoto(*window, writePhoto(dir_, "clicks.png", 1503, 1503, cv::Scalar(50, 60, 90)));
        child<QPushButton>(*window, "Draw_rect")->click();
        press(*window, 100, 700);
        press(*window, 300, 700);
        child<QPushButton>(*window, "Analyze")->click();
        // Adding is possible on a result without wounds; removing needs at least one, and becomes
        // possible once the proposal has been joined.
        QVERIFY(child<QPushButton>(*window, "Add_wound")->isEnabled());
        QVERIFY(!child<QPushButton>(*window, "Remove_wound")->isEnabled());

        child<QPushButton>(*window, "Add_wound")->click();
        // Shift+click before any proposal has nothing to cut.
        press(*window, 20, 20, Qt::ShiftModifier);
        // The click at (20, 20) is not remembered either: the points checked below start with (60,
        // 60).
        QVERIFY(requestsTo(server, "/outline").empty());
        press(*window, 60, 60);
        press(*window, 85, 85, Qt::ShiftModifier);
        // Read without any waiting, so each press must have had its request sent by the time it
        // returns.
        const auto sent = requestsTo(server, "/outline");
        QCOMPARE(sent.size(), std::size_t(2));
        const Json last = requestObject(sent.back());
        QVERIFY2(last["points"] == Json::parse("[[60.0, 60.0], [85.0, 85.0]]"),
                 last["points"].dump().c_str());
        QVERIFY(last["labels"] == Json::parse("[1, 0]"));
        // The width is that of the display image, which tells the service that the points are in
        // display pixels.
        QCOMPARE(last["width"].get<int>(), 1002);
        QVERIFY(last["image"].is_string());
        QCOMPARE(window->proposal.size(), std::size_t(4));
        // The proposal alone must not trigger a measurement.
        QVERIFY(requestsTo(server, "/hand_draw").empty());

        // Enter sends the proposal as Draw by Hand sends an outline: photo pixels, closed.
        server.setReply(
            "/hand_draw",
            replyWith(200, Json{{"data",
                                 {{"orientation", 0},
                                  {"imgcreate", "03/07/2022"},
                                  {"wound", Json::array({woundEntry(1, 2.5, 97.5, 97.5)})},
                                  {"image", pngBase64(shown)}}}}));
        key(*window, Qt::Key_Return);
        const auto measured = requestsTo(server, "/hand_draw");
        QCOMPARE(measured.size(), std::size_t(1));
        // Each corner is multiplied by 1.5, so 40 becomes 60 and 90 becomes 135, and the first
        // corner is repeated at the end: four corners are sent as five points.
        QVERIFY2(requestObject(measured[0])["hpoints"] ==
                     Json::parse("[[60.0, 60.0], [135.0, 60.0], [135.0, 135.0], [60.0, 135.0], "
                                 "[60.0, 60.0]]"),
                 requestObject(measured[0])["hpoints"].dump().c_str());
        QCOMPARE(window->exif["wound"].size(), std::size_t(1));
        // The reply's centroid is in photo pixels and is brought back to the display: 97.5 / 1.5 =
        // 65, the middle of the square from 40 to 90.
        QVERIFY(window->exif["wound"][0]["centroid"] == Json::parse("[65.0, 65.0]"));
        QCOMPARE(window->outline_methods, (std::vector<std::string>{"clicks"}));
        QVERIFY(child<QPushButton>(*window, "Remove_wound")->isEnabled());
    }

    // A service without the request (404), or one that finds no region for the first
    // click, leaves the wound to be outlined point by point; it is measured and joined
    // the same way and kept as drawn by hand.
    void withoutAProposalTheWoundIsDrawnByHand_data() {
        // The column names must equal the variable names in the `QFETCH` lines. Both rows show one
        // message; `warned` tells whether it is a warning, as for the 422, or of another kind, as
        // for the 404.
        QTest::addColumn<FakeHttpServer::Reply>("outlineReply");
        QTest::addColumn<bool>("warned");
        QTest::newRow("service without /outline") << replyWith(404, Json::object()) << false;
        QTest::newRow("no region under the click")
            << replyWith(422, Json{{"error", "No wound region holds the points."}}) << true;
    }
    void withoutAProposalTheWoundIsDrawnByHand() {
        QFETCH(FakeHttpServer::Reply, outlineReply);
        QFETCH(bool, warned);
        FakeHttpServer server;
        useService(server.baseUrl());
        // The automatic result: one wound outlined in green around (500, 500).
        cv::Mat base(1002, 1002, CV_8UC3, cv::Scalar(50, 60, 90));
        cv::Mat annotated = base.clone();
        // The reply carries no outline points, so this green line is all the window has to recover
        // the first wound's outline from.
        cv::rectangle(annotated, {450, 450}, {550, 550}, cv::Scalar(0, 255, 0), 2);
        server.setReply(
            "/results",
            replyWith(200, Json{{"data",
                                 {{"orientation", 0},
                                  {"imgcreate", "03/07/2022"},
                                  {"wound", Json::array({woundEntry(1, 4.0, 500, 500)})},
                                  {"image", pngBase64(annotated)}}}}));
        server.setReply("/outline", outlineReply);
        // This image shows only the first wound, so any green found around the new one must have
        // been drawn by the window. The entry is numbered 1, yet has to join as wound 2.
        server.setReply(
            "/hand_draw",
            replyWith(200, Json{{"data",
                                 {{"orientation", 0},
                                  {"imgcreate", "03/07/2022"},
                                  {"wound", Json::array({woundEntry(1, 1.5, 225, 225)})},
                                  {"image", pngBase64(annotated)}}}}));
        auto window = makeWindow();
        openPhoto(*window, writePhoto(dir_, "hand.png", 1503, 1503, cv::Scalar(90, 60, 50)));
        child<QPushButton>(*window, "Draw_rect")->click();
        press(*window, 100, 700);
        press(*window, 300, 700);
        child<QPushButton>(*window, "Analyze")->click();
        QCOMPARE(window->wound_outlines.size(), std::size_t(1));
        QVERIFY(!window->wound_outlines[0].empty());

        child<QPushButton>(*window, "Add_wound")->click();
        press(*window, 150, 150);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind == MessageBox::Kind::Warning, warned);
        // The refused click only switches to drawing by hand. It does not count as a corner, as
        // the three corners checked further down show.
        QVERIFY(window->add_by_hand);
        for (const QPoint& corner : {QPoint(100, 100), QPoint(200, 100), QPoint(200, 200)}) {
            press(*window, corner.x(), corner.y());
        }
        // A stray corner goes again with Backspace, as in Draw by Hand.
        press(*window, 700, 700);
        key(*window, Qt::Key_Backspace);
        QCOMPARE(window->add_corners.size(), std::size_t(3));
        // Once drawing by hand has begun, further clicks are corners and ask the service for
        // nothing.
        QCOMPARE(requestsTo(server, "/outline").size(), std::size_t(1));
        child<QPushButton>(*window, "Analyze")->click();
        const auto measured = requestsTo(server, "/hand_draw");
        QCOMPARE(measured.size(), std::size_t(1));
        // The corners times 1.5, closed with the first one: (100, 100) becomes (150, 150), and
        // three corners are sent as four points.
        QVERIFY2(requestObject(measured[0])["hpoints"] ==
                     Json::parse("[[150.0, 150.0], [300.0, 150.0], [300.0, 300.0], "
                                 "[150.0, 150.0]]"),
                 requestObject(measured[0])["hpoints"].dump().c_str());
        const Json wounds = window->exif["wound"];
        QCOMPARE(wounds.size(), std::size_t(2));
        QCOMPARE(wounds[1]["number"].get<int>(), 2);
        // 225 / 1.5 = 150, back in display pixels.
        QVERIFY(wounds[1]["centroid"] == Json::parse("[150.0, 150.0]"));
        QCOMPARE(window->outline_methods, (std::vector<std::string>{"automatic", "hand"}));
        // Both outlines are drawn on the display image again: the first where it was.
        QVERIFY(greenPixels(window->res_display_image, cv::Rect(440, 440, 120, 120)) > 200);
        // The box leaves 10 pixels around the corners, which span 100 to 200, so the whole line
        // fits inside it.
        QVERIFY(greenPixels(window->res_display_image, cv::Rect(90, 90, 120, 120)) > 100);

        child<QPushButton>(*window, "Save")->click();
        const auto saved =
            readResultFile(resultFilePath(QFile::encodeName(window->img_path).toStdString()));
        QVERIFY2(saved.ok(), saved.error.c_str());
        QVERIFY(saved.value->metadata["wound"] == wounds);
        QCOMPARE(saved.value->outlineMethods, (std::vector<std::string>{"automatic", "hand"}));
    }

    // A result drawn in another way than the local service draws its outlines: the wound
    // added is drawn over it, the rest of it stays as it came, and no wound can be taken
    // off, as none could be drawn again.
    void resultOfAnotherDrawingKeepsIt() {
        FakeHttpServer server;
        useService(server.baseUrl());
        // Red-green-blue, as the reply's image is read.
        cv::Mat annotated(1002, 1002, CV_8UC3, cv::Scalar(90, 60, 50));
        // Magenta holds no pixel that `greenPixels` would count, so no outline can be recovered
        // for this wound although the result lists it.
        cv::circle(annotated, {700, 700}, 60, cv::Scalar(255, 0, 255), 3);
        const Json found = Json::array({woundEntry(1, 4.0, 700, 700)});
        server.setReply("/results", replyWith(200, Json{{"data",
                                                         {{"orientation", 0},
                                                          {"imgcreate", "03/07/2022"},
                                                          {"wound", found},
                                                          {"image", pngBase64(annotated)}}}}));
        server.setReply(
            "/hand_draw",
            replyWith(200, Json{{"data",
                                 {{"orientation", 0},
                                  {"imgcreate", "03/07/2022"},
                                  {"wound", Json::array({woundEntry(1, 1.5, 225, 225)})},
                                  {"image", pngBase64(annotated)}}}}));
        auto window = makeWindow();
        openPhoto(*window, writePhoto(dir_, "foreign.png", 1503, 1503, cv::Scalar(90, 60, 50)));
        child<QPushButton>(*window, "Draw_rect")->click();
        press(*window, 100, 700);
        press(*window, 300, 700);
        child<QPushButton>(*window, "Analyze")->click();
        QVERIFY(child<QPushButton>(*window, "Add_wound")->isEnabled());
        // Removing a wound means drawing the others again, which needs their outlines; adding only
        // draws on top.
        QVERIFY(!child<QPushButton>(*window, "Remove_wound")->isEnabled());

        child<QPushButton>(*window, "Add_wound")->click();
        // No reply is set for `/outline`, and the test relies on this press bringing no proposal:
        // only then are the next three taken as corners.
        press(*window, 150, 150);
        for (const QPoint& corner : {QPoint(100, 100), QPoint(200, 100), QPoint(200, 200)}) {
            press(*window, corner.x(), corner.y());
        }
        // The keypad's Enter, where the earlier tests press Return; both must finish the outline.
        key(*window, Qt::Key_Enter);
        QCOMPARE(window->exif["wound"].size(), std::size_t(2));
        // Still off, although the added wound has an outline: the first one has none to be drawn
        // again.
        QVERIFY(!child<QPushButton>(*window, "Remove_wound")->isEnabled());
        QVERIFY(greenPixels(window->res_display_image, cv::Rect(90, 90, 120, 120)) > 100);
        const cv::Rect ring(630, 630, 140, 140);
        // `NORM_INF` is the largest difference in any channel, so 0 means that every pixel of the
        // box is unchanged. The box from 630 to 770 holds the whole circle, radius 60 around 700
        // with its line, and lies clear of the added wound.
        QCOMPARE(cv::norm(window->res_display_image(ring), annotated(ring), cv::NORM_INF), 0.0);
    }
};

// Supplies `main` with the application object that widgets need. The slots are found through the
// meta-object, and as the class is declared in a .cpp file, its generated code must be included
// here.
QTEST_MAIN(TestWorkspaceCorrect)
#include "test_workspace_correct.moc"
