// What the workspace files a result under, driven as a nurse would: the patient the next
// result is for, New Patient, entering a field, the Visit Date's calendar and the
// question about a date that reads wrongly, the ruler mark's scale, and Save As with the
// calibration kept in the file.
#include "WorkspaceFixture.h"

#include "core/Settings.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/ResultFile.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"

#include <QAction>
#include <QCalendarWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

using namespace vardeen;
using namespace workspace_fixture;

namespace {

const char* const kPatientEdits[] = {"patient_id",   "visit_date",  "wound_type", "graft_name",
                                     "graft_amount", "wound_depth", "patient_ht", "age",
                                     "patient_wt",   "gender",      "ethnicity"};

// The reply of an analysis that found one wound, its image `cols` x `rows`.
FakeHttpServer::Reply oneWound(int cols = 1002, int rows = 1002) {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(rows, cols, CV_8UC3, cv::Scalar(30, 30, 200)), png);
    const std::string image = QByteArray(reinterpret_cast<const char*>(png.data()), int(png.size()))
                                  .toBase64()
                                  .toStdString();
    const Json wound{{"number", 1},
                     {"width", 2.5},
                     {"length", 3.0},
                     {"surface_area", 5.12},
                     {"subcutaneous tissue", 10},
                     {"centroid", {10, 10}}};
    FakeHttpServer::Reply reply;
    reply.body = Json{{"data",
                       {{"orientation", 0},
                        {"imgcreate", "03/07/2022"},
                        {"wound", Json::array({wound})},
                        {"image", image}}}}
                     .dump();
    return reply;
}

// A shown, active window, so that focus, shortcuts and popups behave as on a desktop.
void showActive(MWindow& window) {
    window.resize(1366, 740);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

QPlainTextEdit* edit(MWindow& window, const char* name) {
    return child<QPlainTextEdit>(window, name);
}

QString nextPatient(MWindow& window) {
    return child<QLabel>(window, "next_patient")->text();
}

} // namespace

class TestWorkspaceRecords : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void nextResultNamesThePatient();
    void newPatientClearsTheElevenFields();
    void enteringAFieldSelectsItsText_data();
    void enteringAFieldSelectsItsText();
    void calendarWritesTheDayInIsoForm_data();
    void calendarWritesTheDayInIsoForm();
    void visitDateIsQuestionedAtAnalyze_data();
    void visitDateIsQuestionedAtAnalyze();
    void rulerScaleIsCheckedAtAnalyze_data();
    void rulerScaleIsCheckedAtAnalyze();
    void refusedConnectionIsOneSentence();
    void saveAsWritesWhereTheUserChooses();
    void saveAsKeepsTheCalibration_data();
    void saveAsKeepsTheCalibration();

private:
    // Opens a `cols` x `rows` photograph and marks the ruler from (x, 700) to (x + mark, 700).
    void openAndMark(MWindow& window, int cols, int rows, int mark);
    void analyze(MWindow& window) { child<QPushButton>(window, "Analyze")->click(); }

    std::unique_ptr<FakeHttpServer> server_;
    QTemporaryDir dir_;
    std::unique_ptr<ModalCloser> closer_;
};

void TestWorkspaceRecords::initTestCase() {
    server_ = std::make_unique<FakeHttpServer>();
    Settings settings{QString()};
    settings.set(Settings::kServiceUrl, QString::fromStdString(server_->baseUrl()));
    Settings::setCurrent(settings);
    MessageBox::setTestMode(true);
    QuestionBox::setTestMode(true);
}

void TestWorkspaceRecords::init() {
    FileDialog::clearTestState();
    MessageBox::clearShown();
    QuestionBox::clearAsked();
    QuestionBox::setNextAnswers({});
    server_->clearRequests();
    server_->setReply("/results", oneWound());
    closer_ = std::make_unique<ModalCloser>();
}

void TestWorkspaceRecords::openAndMark(MWindow& window, int cols, int rows, int mark) {
    openPhoto(window, writePhoto(dir_, QStringLiteral("photo%1x%2.png").arg(cols).arg(rows), cols,
                                 rows, cv::Scalar(60, 60, 60)));
    child<QPushButton>(window, "Draw_rect")->click();
    sendPress(window, 100, 700);
    sendPress(window, 100 + mark, 700);
}

void TestWorkspaceRecords::nextResultNamesThePatient() {
    auto window = makeWindow();
    showActive(*window);
    QCOMPARE(nextPatient(*window),
             QStringLiteral("No Patient ID: the next result is filed without one"));
    auto* id = edit(*window, "patient_id");
    QTest::mouseClick(id->viewport(), Qt::LeftButton);
    QTest::keyClicks(id, QStringLiteral("P-017"));
    QCOMPARE(nextPatient(*window), QStringLiteral("Next result for: P-017"));

    // The fields are kept across Open and Reset: several photos of one patient in a visit.
    QTemporaryDir dir;
    openPhoto(*window, writePhoto(dir, "heel.png", 300, 200));
    child<QPushButton>(*window, "Reset")->click();
    openPhoto(*window, writePhoto(dir, "toe.png", 300, 200));
    QCOMPARE(id->toPlainText(), QStringLiteral("P-017"));
    QCOMPARE(nextPatient(*window), QStringLiteral("Next result for: P-017"));
}

void TestWorkspaceRecords::newPatientClearsTheElevenFields() {
    auto window = makeWindow();
    showActive(*window);
    for (const char* name : kPatientEdits) {
        edit(*window, name)->setPlainText(QStringLiteral("kept"));
    }
    // The menu's entry, by its shortcut.
    auto* action = window->findChild<QAction*>(QStringLiteral("actionNew_Patient"));
    QVERIFY(action);
    QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);

    for (const char* name : kPatientEdits) {
        QVERIFY2(edit(*window, name)->toPlainText().isEmpty(), name);
    }
    QCOMPARE(nextPatient(*window),
             QStringLiteral("No Patient ID: the next result is filed without one"));
    // The next patient's ID can be typed at once.
    QVERIFY(edit(*window, "patient_id")->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("P-099"));
    QCOMPARE(edit(*window, "patient_id")->toPlainText(), QStringLiteral("P-099"));
}

void TestWorkspaceRecords::enteringAFieldSelectsItsText_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    // Tab runs from field to field; the calendar button beside the date takes no focus.
    QTest::newRow("tab from the Visit Date") << "tab"
                                             << "wound_type"
                                             << "venous ulcer";
    QTest::newRow("back-tab from the Wound Type") << "backtab"
                                                  << "visit_date"
                                                  << "2024-06-01";
    QTest::newRow("click into the Patient ID") << "click"
                                               << "patient_id"
                                               << "P-RO";
    QTest::newRow("click into the Visit Date") << "click"
                                               << "visit_date"
                                               << "2024-06-01";
    // The field had the focus when a dialog (the Open dialog, a message) took it; the
    // window gives it back, and the click into it is an entry all the same.
    QTest::newRow("click back into the field after a dialog") << "after a dialog"
                                                              << "visit_date"
                                                              << "2024-06-01";
}

void TestWorkspaceRecords::enteringAFieldSelectsItsText() {
    QFETCH(QString, how);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    auto window = makeWindow();
    showActive(*window);
    edit(*window, "patient_id")->setPlainText(QStringLiteral("M\u00fcller-\u00df 7"));
    edit(*window, "visit_date")->setPlainText(QStringLiteral("2024-05-02"));
    edit(*window, "wound_type")->setPlainText(QStringLiteral("pressure ulcer"));
    auto* target = edit(*window, field.toLatin1().constData());

    if (how == QLatin1String("tab")) {
        edit(*window, "visit_date")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } else if (how == QLatin1String("backtab")) {
        edit(*window, "wound_type")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
        if (how == QLatin1String("after a dialog")) {
            target->setFocus();
            target->moveCursor(QTextCursor::End);
            QWidget dialog;
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            dialog.close();
            showActive(*window);
            QVERIFY(target->hasFocus());
            QVERIFY(!target->textCursor().hasSelection());
        }
        QTest::mouseClick(target->viewport(), Qt::LeftButton, Qt::NoModifier,
                          target->viewport()->rect().center());
    }
    QVERIFY(target->hasFocus());
    QTest::keyClicks(target, typed);
    QCOMPARE(target->toPlainText(), typed);
}

void TestWorkspaceRecords::calendarWritesTheDayInIsoForm_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("the button beside the field") << false;
    QTest::newRow("Alt+Down in the field") << true;
}

void TestWorkspaceRecords::calendarWritesTheDayInIsoForm() {
    QFETCH(bool, byKey);
    auto window = makeWindow();
    showActive(*window);
    auto* date = edit(*window, "visit_date");
    // The calendar opens on the day typed, read as the trend reads it.
    date->setPlainText(QStringLiteral("3/7/2024"));
    if (byKey) {
        date->setFocus();
        QTest::keyClick(date, Qt::Key_Down, Qt::AltModifier);
    } else {
        QTest::mouseClick(child<QToolButton>(*window, "visit_date_calendar"), Qt::LeftButton);
    }
    auto* calendar = window->findChild<QCalendarWidget*>(QStringLiteral("visit_calendar"));
    QVERIFY(calendar);
    QVERIFY(QTest::qWaitForWindowExposed(calendar));
    QCOMPARE(calendar->selectedDate(), QDate(2024, 3, 7));

    // Two weeks on, chosen with the keys and Enter.
    auto* days = calendar->findChild<QTableView*>();
    QVERIFY(days);
    QTest::keyClick(days, Qt::Key_Down);
    QTest::keyClick(days, Qt::Key_Down);
    QTest::keyClick(days, Qt::Key_Return);
    QVERIFY(!calendar->isVisible());
    QCOMPARE(date->toPlainText(), QStringLiteral("2024-03-21"));
    QVERIFY(date->placeholderText().contains(QStringLiteral("yyyy-mm-dd")));
    QVERIFY(date->toolTip().contains(QStringLiteral("m/d/yyyy")));
    QVERIFY(date->toolTip().contains(QStringLiteral("d.m.yyyy")));
}

void TestWorkspaceRecords::visitDateIsQuestionedAtAnalyze_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer"); // "" when no question is due
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<bool>("sent");

    QTest::newRow("day-first date, back to fix it")
        << "07/03/2024"
        << "no" << QStringList{"07/03/2024", "3 July 2024", "7 March 2024"} << false;
    QTest::newRow("day-first date, on as month first")
        << "07/03/2024"
        << "yes" << QStringList{"3 July 2024"} << true;
    QTest::newRow("a date not read, back to fix it")
        << "21/03/2024"
        << "no" << QStringList{"21/03/2024", "not a date", "yyyy-mm-dd", "folder date"} << false;
    QTest::newRow("a date not read, on without it") << "next Tuesday"
                                                    << "yes" << QStringList{"folder date"} << true;
    QTest::newRow("ISO date") << "2024-03-07"
                              << "" << QStringList() << true;
    QTest::newRow("the same day either way") << "07/07/2024"
                                             << "" << QStringList() << true;
    QTest::newRow("day above 12") << "3/21/2024"
                                  << "" << QStringList() << true;
    QTest::newRow("dotted, day first") << "7.3.2024"
                                       << "" << QStringList() << true;
    QTest::newRow("no visit date") << ""
                                   << "" << QStringList() << true;
}

void TestWorkspaceRecords::visitDateIsQuestionedAtAnalyze() {
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(QStringList, named);
    QFETCH(bool, sent);
    auto window = makeWindow();
    showActive(*window);
    openAndMark(*window, 1503, 1503, 200);
    auto* date = edit(*window, "visit_date");
    date->setFocus();
    QTest::keyClicks(date, typed);
    if (!answer.isEmpty()) {
        QuestionBox::setNextAnswers(
            {answer == QLatin1String("yes") ? QuestionBox::Answer::Yes : QuestionBox::Answer::No});
    }

    analyze(*window);

    QCOMPARE(QuestionBox::asked().size(), answer.isEmpty() ? 0 : 1);
    for (const QString& words : named) {
        QVERIFY2(QuestionBox::asked().front().text.contains(words),
                 qPrintable(QuestionBox::asked().front().text));
    }
    QCOMPARE(int(server_->requests().size()), sent ? 1 : 0);
    if (!sent) {
        // Back at the field, its text selected, so typing replaces it.
        QVERIFY(date->hasFocus());
        QCOMPARE(date->textCursor().selectedText(), typed);
        QVERIFY(window->res_image.empty());
        QVERIFY(child<QPushButton>(*window, "Draw_rect")->isEnabled());
    }
}

void TestWorkspaceRecords::rulerScaleIsCheckedAtAnalyze_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("mark"); // display pixels
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("said"); // "": neither refused nor asked
    QTest::addColumn<bool>("sent");

    // 1503 x 1503 is shown at 1002: 1.5 photo pixels a display pixel.
    QTest::newRow("presses 10 px apart") << 1503 << 10 << ""
                                         << "5 cm = 15 photo px" << false;
    QTest::newRow("5 cm under 40 photo px") << 1503 << 26 << ""
                                            << "5 cm = 39 photo px" << false;
    // 4008 wide is shown at 1002: 120 photo px for 5 cm, but the photo would be 167 cm wide.
    QTest::newRow("a photo wider than 150 cm") << 4008 << 30 << ""
                                               << "167 cm across" << false;
    QTest::newRow("coarse, not gone on") << 1503 << 45 << "no"
                                         << "coarse" << false;
    QTest::newRow("coarse, gone on") << 1503 << 45 << "yes"
                                     << "coarse" << true;
    QTest::newRow("a ruler as photographed") << 1503 << 200 << ""
                                             << "" << true;
}

void TestWorkspaceRecords::rulerScaleIsCheckedAtAnalyze() {
    QFETCH(int, cols);
    QFETCH(int, mark);
    QFETCH(QString, answer);
    QFETCH(QString, said);
    QFETCH(bool, sent);
    auto window = makeWindow();
    openAndMark(*window, cols, cols * 3 / 4, mark);
    if (!answer.isEmpty()) {
        QuestionBox::setNextAnswers(
            {answer == QLatin1String("yes") ? QuestionBox::Answer::Yes : QuestionBox::Answer::No});
    }

    analyze(*window);

    const bool refused = !said.isEmpty() && answer.isEmpty();
    QCOMPARE(MessageBox::shown().size(), refused ? 1 : 0);
    QCOMPARE(QuestionBox::asked().size(), answer.isEmpty() ? 0 : 1);
    if (refused) {
        QCOMPARE(MessageBox::shown().front().kind, MessageBox::Kind::Warning);
        QVERIFY2(MessageBox::shown().front().text.contains(said),
                 qPrintable(MessageBox::shown().front().text));
        QVERIFY(MessageBox::shown().front().text.contains(QStringLiteral("Draw Rectangle")));
        // The status bar said so before the press.
        QVERIFY(child<QLabel>(*window, "calibration_warning")
                    ->text()
                    .contains(QStringLiteral("refuse")));
    } else if (!answer.isEmpty()) {
        QVERIFY2(QuestionBox::asked().front().text.contains(said),
                 qPrintable(QuestionBox::asked().front().text));
    }
    QCOMPARE(int(server_->requests().size()), sent ? 1 : 0);
    // Refused or held back, the ruler can be marked again at once.
    QCOMPARE(child<QPushButton>(*window, "Draw_rect")->isEnabled(), !sent);
}

void TestWorkspaceRecords::refusedConnectionIsOneSentence() {
    // A port nothing listens on, as after the service has stopped.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const Settings kept = Settings::current();
    Settings stopped = kept;
    stopped.set(Settings::kServiceUrl, QStringLiteral("http://127.0.0.1:%1").arg(port));
    Settings::setCurrent(stopped);
    auto window = makeWindow();
    openAndMark(*window, 1503, 1503, 200);

    analyze(*window);
    Settings::setCurrent(kept);

    QCOMPARE(MessageBox::shown().size(), 1);
    const QString text = MessageBox::shown().front().text;
    QVERIFY2(text.contains(QStringLiteral("refused the connection")), qPrintable(text));
    QVERIFY2(text.endsWith(QLatin1Char('.')) && !text.contains(QStringLiteral("..")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral(": The")), qPrintable(text));
}

void TestWorkspaceRecords::saveAsWritesWhereTheUserChooses() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("visit"));
    QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
    const QString photo = writePhoto(dir, "visit/heel.png", 1503, 1503);
    auto window = makeWindow();
    showActive(*window);
    auto* action = window->findChild<QAction*>(QStringLiteral("actionSave_As"));
    QVERIFY(action);
    QVERIFY(!action->isEnabled());
    openPhoto(*window, photo);
    child<QPushButton>(*window, "Draw_rect")->click();
    sendPress(*window, 100, 700);
    sendPress(*window, 300, 700);
    analyze(*window);
    QVERIFY(action->isEnabled());
    // The result dialog has come and gone; the window is the active one again.
    showActive(*window);

    // Its shortcut; the dialog offers the name Save would write, beside the photo. A name
    // without a suffix gets .jpg.
    FileDialog::setNextFileName(dir.filePath("elsewhere/heel visit 2"));
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(FileDialog::lastCall());
    QCOMPARE(FileDialog::lastCall()->dir, dir.filePath("visit/heel_detect.jpg"));
    const QString written = dir.filePath("elsewhere/heel visit 2.jpg");
    QVERIFY(QFileInfo(written).isFile());
    QVERIFY(!QFileInfo(dir.filePath("visit/heel_detect.jpg")).exists());
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().front().text, QStringLiteral("Saved image to %1.").arg(written));
    const auto read = readResultFile(written.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    QCOMPARE(read.value->metadata, window->exif);

    // An existing file is replaced only on request.
    const QDateTime before = QFileInfo(written).lastModified();
    FileDialog::setNextFileName(written);
    QuestionBox::setNextAnswers({QuestionBox::Answer::No});
    action->trigger();
    QCOMPARE(QuestionBox::asked().size(), 1);
    QVERIFY(QuestionBox::asked().front().text.contains(QStringLiteral("already exists")));
    QCOMPARE(QFileInfo(written).lastModified(), before);

    // A cancelled dialog writes nothing.
    FileDialog::setNextCancel();
    action->trigger();
    QCOMPARE(QDir(dir.filePath("elsewhere")).entryList(QDir::Files).size(), 1);
    QCOMPARE(MessageBox::shown().size(), 1);
}

void TestWorkspaceRecords::saveAsKeepsTheCalibration_data() {
    QTest::addColumn<int>("replyCols");
    QTest::addColumn<double>("pixelsPerCm");
    // 200 display px for 5 cm: 40 per cm of a reply at the display size, 60 of one at the
    // photograph's own size (1.5 photo pixels a display pixel).
    QTest::newRow("reply at the display size") << 1002 << 40.0;
    QTest::newRow("reply at the photograph's size") << 1503 << 60.0;
}

void TestWorkspaceRecords::saveAsKeepsTheCalibration() {
    QFETCH(int, replyCols);
    QFETCH(double, pixelsPerCm);
    server_->setReply("/results", oneWound(replyCols, replyCols));
    auto window = makeWindow();
    openAndMark(*window, 1503, 1503, 200);
    analyze(*window);
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.jpg");
    FileDialog::setNextFileName(path);
    window->save_as();

    const auto read = readResultFile(path.toStdString());
    QVERIFY2(read.ok(), read.error.c_str());
    QVERIFY(read.value->pixelsPerCm);
    QCOMPARE(*read.value->pixelsPerCm, pixelsPerCm);
}

QTEST_MAIN(TestWorkspaceRecords)
#include "test_workspace_records.moc"
