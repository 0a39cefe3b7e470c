// No lost work: a result that exists only in memory is not dropped by Open, Reset, Trend
// Analysis, Log Out or closing the window without Save / Discard / Cancel, and Save asks
// before it replaces an earlier result file of the same photograph.
#include "WorkspaceFixture.h"

#include "accounts/Login.h"
#include "app/ScreenStack.h"
#include "core/Settings.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/ResultFile.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"
#include "trend/TWindow.h"

#include <QAction>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QtTest>

using namespace vardeen;
using namespace workspace_fixture;
using Answer = QuestionBox::Answer;

// Qt Test keeps column values in QVariant, so the enum must be known to the meta-type system
// before addColumn<Answer> and QFETCH can use it. The macro specialises a template and has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QuestionBox::Answer)

namespace {

// Encodes a plain image of 300 by 300 pixels, the size of the photograph that init writes, as
// Base64 text, because the reply carries it inside a JSON string.
std::string replyImage() {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(300, 300, CV_8UC3, cv::Scalar(20, 200, 20)), png);
    return QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
        .toBase64()
        .toStdString();
}

FakeHttpServer::Reply analysisReply() {
    const Json wound = {{"number", 1},
                        {"width", 2.5},
                        {"length", 3.0},
                        {"surface_area", 5.12},
                        {"subcutaneous tissue", 10},
                        {"centroid", {10, 10}}};
    FakeHttpServer::Reply reply;
    reply.body = Json{{"data",
                       {{"orientation", 1.5},
                        {"imgcreate", "03/07/2022"},
                        {"wound", Json::array({wound})},
                        {"image", replyImage()}}}}
                     .dump();
    return reply;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestUnsavedGuard : public QObject {
    Q_OBJECT

    // A workspace on the screen stack with an unsaved result of `photo_`.
    MWindow* analysedWindow();
    void act(MWindow& window, const QString& action);

    std::unique_ptr<FakeHttpServer> server_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString photo_;
    // Where Save is expected to put the result: heel.jpg gives heel_detect.jpg in the same folder.
    // After init no file stands there, so unless the test writes one itself, its existence shows
    // that a save took place.
    QString result_;
    std::unique_ptr<ModalCloser> closer_;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void prompts_data();
    void prompts();
    void noQuestionWithoutUnsavedResult();
    void replaceAsksFirst_data();
    void replaceAsksFirst();
    void patientRecordOfTheAnalysisIsSaved();
};

// The server has to exist before the settings, since its base URL goes into them. The /results
// reply set here serves all analyses of the run.
void TestUnsavedGuard::initTestCase() {
    Q_INIT_RESOURCE(logo);
    server_ = std::make_unique<FakeHttpServer>();
    Settings settings{QString()};
    settings.set(Settings::kServiceUrl, QString::fromStdString(server_->baseUrl()));
    Settings::setCurrent(settings);
    MessageBox::setTestMode(true);
    QuestionBox::setTestMode(true);
    server_->setReply("/results", analysisReply());
}

// Runs before each row. In a new folder Save finds no earlier result, which would add a replace
// question to the count, and with the recorded boxes cleared the tests can count from zero. The
// login screen goes on the stack first, so the workspace is pushed above it.
void TestUnsavedGuard::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    photo_ = writePhoto(*dir_, "heel.jpg", 300, 300, cv::Scalar(40, 40, 40));
    result_ = dir_->filePath("heel_detect.jpg");
    FileDialog::clearTestState();
    MessageBox::clearShown();
    QuestionBox::clearAsked();
    closer_ = std::make_unique<ModalCloser>();
    ScreenStack::reset();
    ScreenStack::start(new Login);
}

void TestUnsavedGuard::cleanup() {
    closer_.reset();
    ScreenStack::reset();
}

// Ownership leaves the unique_ptr here and the stack gets the raw pointer, so callers must not
// delete it. P-17 is typed before Analyze because the saved patient record is the one of the
// analysis. No ruler marks are made: the analysis runs without them.
MWindow* TestUnsavedGuard::analysedWindow() {
    auto* window = makeWindow().release();
    ScreenStack::push(window, ScreenKind::Main);
    openPhoto(*window, photo_);
    child<QPushButton>(*window, "Draw_rect")->click();
    child<QPlainTextEdit>(*window, "patient_id")->setPlainText("P-17");
    child<QPushButton>(*window, "Analyze")->click();
    return window;
}

void TestUnsavedGuard::act(MWindow& window, const QString& action) {
    if (action == "Open") {
        // A cancelled Open changes nothing; choosing a photograph is what drops the result.
        FileDialog::setNextFileName(writePhoto(*dir_, "toe.png", 200, 100));
        child<QPushButton>(window, "Browse_file")->click();
    } else if (action == "Reset") {
        child<QPushButton>(window, "Reset")->click();
    } else if (action == "Trend Analysis") {
        window.findChild<QAction*>("actionTrend_Analysis")->trigger();
    } else if (action == "Log Out") {
        window.findChild<QAction*>("actionLog_Out")->trigger();
    } else if (action == "Close") {
        // Shown first because the test reads isVisible afterwards: a stack that was hidden from
        // the start would look closed even after Cancel.
        ScreenStack::widget()->show();
        ScreenStack::widget()->close();
    }
}

void TestUnsavedGuard::prompts_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<Answer>("answer");
    for (const char* action : {"Open", "Reset", "Trend Analysis", "Log Out", "Close"}) {
        QTest::addRow("%s, Save", action) << action << Answer::Save;
        QTest::addRow("%s, Discard", action) << action << Answer::Discard;
        QTest::addRow("%s, Cancel", action) << action << Answer::Cancel;
    }
}

void TestUnsavedGuard::prompts() {
    QFETCH(QString, action);
    QFETCH(Answer, answer);
    MWindow* window = analysedWindow();
    QVERIFY(child<QPushButton>(*window, "Save")->isEnabled());
    const std::string exif = window->exif.dump();

    // The answer is queued before the action because the question is asked and answered inside
    // that call.
    QuestionBox::setNextAnswers({answer});
    act(*window, action);

    QCOMPARE(QuestionBox::asked().size(), 1);
    QCOMPARE(QuestionBox::asked().at(0).title, QString("Unsaved result"));
    // Only Save writes the file: both sides are true for Save and false for Discard and Cancel.
    QCOMPARE(QFileInfo::exists(result_), answer == Answer::Save);
    const bool wentOn = answer != Answer::Cancel;
    // What each action does when it goes on.
    if (action == "Open" || action == "Reset") {
        QCOMPARE(window->exif.is_null(), wentOn);
        QCOMPARE(child<QPushButton>(*window, "Save")->isEnabled(), !wentOn);
    } else if (action == "Close") {
        QCOMPARE(ScreenStack::widget()->isVisible(), !wentOn);
    } else {
        // Trend Analysis must show a TWindow and Log Out a Login. The stack is asked what is shown
        // and `window` is not dereferenced, so the check does not need the workspace to outlive
        // the action.
        QWidget* shown = ScreenStack::widget()->currentWidget();
        const bool moved = action == "Trend Analysis" ? qobject_cast<TWindow*>(shown) != nullptr
                                                      : qobject_cast<Login*>(shown) != nullptr;
        QCOMPARE(moved, wentOn);
    }
    if (!wentOn) {
        QCOMPARE(window->exif.dump(), exif);
        QCOMPARE(ScreenStack::widget()->currentWidget(), window);
        QVERIFY(!window->res_image.empty());
    }
}

// The steps build on one another. asked() keeps counting, so the zero covers both the Reset after
// a save and the Open with no result, and the single question later belongs to the second window
// alone.
void TestUnsavedGuard::noQuestionWithoutUnsavedResult() {
    MWindow* window = analysedWindow();
    child<QPushButton>(*window, "Save")->click();
    QVERIFY(QFileInfo::exists(result_));
    // Saved: Reset goes on without a question.
    child<QPushButton>(*window, "Reset")->click();
    QVERIFY(window->exif.is_null());
    // No result at all: Open goes on without a question.
    openPhoto(*window, photo_);
    QCOMPARE(QuestionBox::asked().size(), 0);

    // A save that fails leaves the result unsaved, and the action does not go on.
    MWindow* second = analysedWindow();
    QVERIFY(QFile::remove(result_));
    // A folder with the name of the result file makes the write fail. The file from the first save
    // has to be removed before, or mkdir itself would fail.
    QVERIFY(QDir(dir_->path()).mkdir("heel_detect.jpg"));
    QuestionBox::setNextAnswers({Answer::Save});
    child<QPushButton>(*second, "Reset")->click();
    QCOMPARE(QuestionBox::asked().size(), 1);
    QVERIFY(!second->exif.is_null());
    QVERIFY(MessageBox::shown().last().text.startsWith("The result could not be saved"));
}

void TestUnsavedGuard::replaceAsksFirst_data() {
    QTest::addColumn<Answer>("answer");
    QTest::newRow("Yes replaces") << Answer::Yes;
    QTest::newRow("No keeps the earlier file") << Answer::No;
}

void TestUnsavedGuard::replaceAsksFirst() {
    QFETCH(Answer, answer);
    QFile earlier(result_);
    // This text is no image, so metadata that reads back after Yes can only come from the new
    // file. Closing flushes the text to disk before Save looks for it.
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("an earlier visit") > 0);
    earlier.close();
    MWindow* window = analysedWindow();

    QuestionBox::setNextAnswers({answer});
    child<QPushButton>(*window, "Save")->click();
    QCOMPARE(QuestionBox::asked().size(), 1);
    QVERIFY(QuestionBox::asked().at(0).text.startsWith("heel_detect.jpg already exists in "));
    if (answer == Answer::Yes) {
        QVERIFY(vardeen::readResultMetadata(result_.toStdString()).ok());
        QCOMPARE(MessageBox::shown().last().text, QString("Saved image to %1.").arg(result_));
        return;
    }
    QCOMPARE(contentOf(result_), QByteArray("an earlier visit"));
    QVERIFY(MessageBox::shown().isEmpty());
    // Not saved: the result is still guarded.
    child<QPushButton>(*window, "Reset")->click();
    // Questions add up in order: entry 0 is about replacing the file, entry 1 about the unsaved
    // result. Only the title of the second is checked, not what Reset does after it.
    QCOMPARE(QuestionBox::asked().size(), 2);
    QCOMPARE(QuestionBox::asked().at(1).title, QString("Unsaved result"));
}

void TestUnsavedGuard::patientRecordOfTheAnalysisIsSaved() {
    MWindow* window = analysedWindow();
    // Typed after the analysis: not what was sent with it.
    child<QPlainTextEdit>(*window, "patient_id")->setPlainText("someone else");
    child<QPushButton>(*window, "Save")->click();
    const auto read = vardeen::readResultFile(result_.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    // The record holds P-17, the text at the time of Analyze. Comparing the whole dump also rules
    // out further fields.
    QCOMPARE(QString::fromStdString(read.value->patient.dump()),
             QString(R"({"Patient ID":"P-17"})"));
}

QTEST_MAIN(TestUnsavedGuard)
#include "test_unsaved_guard.moc"
