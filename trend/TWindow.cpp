#include "trend/TWindow.h"

#include "core/Settings.h"
#include "dialogs/BusyFeedback.h"
#include "dialogs/FileDialog.h"
#include "dialogs/InfoMenu.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "dialogs/ResultDisplay.h"
#include "dialogs/StartFolder.h"
#include "report/EnabledFollower.h"
#include "service/AnalysisClient.h"
#include "service/ResultDate.h"
#include "service/ResultFile.h"
#include "trend/HealingTrajectory.h"
#include "trend/TrendPlotFile.h"
#include "trend/TrendResult.h"
#include "workspace/ShowImage.h"

#include "ui_trendWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QScrollArea>
#include <QTextCursor>

#include <algorithm>

#include <utility>
#include <vector>

namespace vardeen {
namespace {

const char* const kWindowTitle = "Trend Analysis";
// The member under which a result of a mixed trend names its patient: the key of the
// patient record, which the local service reads to tell the patients apart in its plot.
const char* const kTrendPatientKey = "Patient ID";

// Paragraphs go in as plain text: a path or a reply text holding "<" must show as written.
void appendParagraph(QTextEdit* box, const QString& text) {
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    if (!box->document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(text);
}

// The Patient ID a result file names, or empty.
QString patientIdOf(const Json& patient) {
    const auto id = patient.find("Patient ID");
    return id != patient.end() && id->is_string()
               ? QString::fromStdString(id->get<std::string>()).trimmed()
               : QString();
}

// One file however its path is written (a "." or ".." in it, a link to it).
QString sameFileKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// The second line of a file's entry: the patient it names, the date the trend places it
// at and where that date comes from; or why the file holds no result.
QString dateLine(const Outcome<ResultFileContent>& content) {
    if (!content.ok()) {
        return QStringLiteral("no readable result: %1").arg(QString::fromStdString(content.error));
    }
    const QString id = patientIdOf(content.value->patient);
    const ResultDate date =
        resultDateOf(content.value->patient, content.value->captureDate, content.value->metadata);
    return QStringLiteral("%1 \u00b7 %2 (%3)")
        .arg(id.isEmpty() ? QStringLiteral("no Patient ID") : QStringLiteral("Patient ") + id,
             date.text.empty() ? QStringLiteral("no date")
                               : QString::fromStdString(shownDate(date.text)),
             QString::fromStdString(dateSourceText(date.source)));
}

// The last folder results were chosen from, in this window or an earlier one; none when it
// is gone since.
QString lastTrendFolder() {
    const QString folder = Settings::current().lastTrendFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

QString entryText(const QString& path, const QString& dateLine) {
    return QDir::toNativeSeparators(path) + QLatin1Char('\n') + dateLine;
}

} // namespace

TWindow::TWindow(UserDetails user_details, Navigator& navigator)
    : ui(std::make_unique<Ui::TWindow>())
    , user_details(std::move(user_details))
    , navigator(navigator) {
    ui->setupUi(this);

    ui->TAnalyze->setEnabled(false);
    ui->TSave->setEnabled(false);
    ui->TReset->setEnabled(true);
    ui->Remove_file->setEnabled(false);
    ui->Image_display->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui->File_browsers->installEventFilter(this);
    ui->imageScrollArea->viewport()->installEventFilter(this);

    connect(ui->actionHome, &QAction::triggered, this, &TWindow::goto_home_analysis);
    connect(ui->actionUser, &QAction::triggered, this, &TWindow::user_info);
    connect(ui->actionConnect_Doctor, &QAction::triggered, this, &TWindow::doc_info);
    connect(ui->actionHow_To, &QAction::triggered, this, &TWindow::help_info);
    connect(ui->actionLegal, &QAction::triggered, this, &TWindow::legal_info);
    connect(ui->actionContact_Us, &QAction::triggered, this, &TWindow::contact_info);
    connect(ui->actionLog_Out, &QAction::triggered, this, &TWindow::log_out);
    connect(ui->Browse_files, &QPushButton::clicked, this, &TWindow::browse_files);
    connect(ui->Remove_file, &QPushButton::clicked, this, &TWindow::remove_files);
    connect(ui->File_browsers, &QListWidget::itemSelectionChanged, this, &TWindow::update_buttons);
    connect(ui->TAnalyze, &QPushButton::clicked, this, &TWindow::analyze);
    connect(ui->TSave, &QPushButton::clicked, this, &TWindow::save);
    connect(ui->TReset, &QPushButton::clicked, this, &TWindow::reset);
    connect(ui->actionExport_Report, &QAction::triggered, this, &TWindow::export_report);
    EnabledFollower::follow(ui->TSave, ui->actionExport_Report);
}

TWindow::~TWindow() = default;

QStringList patientIdsOf(const std::vector<std::pair<QString, ResultFileContent>>& results) {
    QStringList ids;
    for (const auto& result : results) {
        const QString id = patientIdOf(result.second.patient);
        if (!id.isEmpty() && !ids.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}

void TWindow::browse_files() {
    const QString last = lastTrendFolder();
    const QString start = !dir_paths.isEmpty() ? dir_paths : !last.isEmpty() ? last : startFolder();
    const QStringList chosen = FileDialog::getOpenFileNames(
        QStringLiteral("Open file"), start, QStringLiteral("Image files (*.jpg *.jpeg *.png)"));
    // A cancelled dialog changes nothing: the list, the plot and the folder stay.
    if (chosen.isEmpty()) {
        return;
    }
    dir_paths = QFileInfo(chosen.first()).absolutePath();
    Settings::remember(Settings::kLastTrendFolder, dir_paths);
    // Results kept one folder per visit are gathered by opening each folder in turn, so
    // files are added to the list; a file already listed is not listed twice.
    QStringList listed;
    for (const QString& path : img_paths) {
        listed << sameFileKey(path);
    }
    bool added = false;
    QStringList again;
    for (const QString& path : chosen) {
        const QString key = sameFileKey(path);
        if (listed.contains(key)) {
            again << QDir::toNativeSeparators(path);
            continue;
        }
        listed << key;
        img_paths << path;
        auto* item = new QListWidgetItem(
            entryText(path, dateLine(readResultFile(path.toStdString()))), ui->File_browsers);
        item->setToolTip(QDir::toNativeSeparators(path));
        added = true;
    }
    if (added) {
        clear_plot();
    }
    update_buttons();
    // Said, so that a file chosen twice is not taken for two visits that went missing.
    if (!again.isEmpty()) {
        MessageBox::information(
            this, again.size() == 1
                      ? QStringLiteral("%1 is listed already; a file is listed once.").arg(again[0])
                      : QStringLiteral("These files are listed already; a file is listed once: "
                                       "%1.")
                            .arg(again.join(QStringLiteral(", "))));
    }
}

void TWindow::remove_files() {
    const QList<QListWidgetItem*> selected = ui->File_browsers->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    std::vector<int> rows;
    for (QListWidgetItem* item : selected) {
        rows.push_back(ui->File_browsers->row(item));
    }
    // From the last row up, so the rows still to go keep their numbers.
    std::sort(rows.rbegin(), rows.rend());
    for (const int row : rows) {
        delete ui->File_browsers->takeItem(row);
        img_paths.removeAt(row);
    }
    clear_plot();
    update_buttons();
}

void TWindow::update_buttons() {
    ui->TAnalyze->setEnabled(!img_paths.isEmpty());
    ui->TSave->setEnabled(!res_plot_image.empty());
    ui->Remove_file->setEnabled(!ui->File_browsers->selectedItems().isEmpty());
}

bool TWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->File_browsers && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            remove_files();
            return true;
        }
    }
    if (watched == ui->imageScrollArea->viewport() && event->type() == QEvent::Resize &&
        !pixmap_img.isNull()) {
        show_plot();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TWindow::analyze() {
    std::vector<Json> exifdata;
    std::vector<std::pair<QString, ResultFileContent>> read;
    for (int row = 0; row < img_paths.size(); ++row) {
        const QString& path = img_paths.at(row);
        Outcome<ResultFileContent> content = readResultFile(path.toStdString());
        // The entry shows what is read now: the file may have changed since it was added.
        if (QListWidgetItem* item = ui->File_browsers->item(row)) {
            item->setText(entryText(path, dateLine(content)));
        }
        if (!content.ok()) {
            MessageBox::warning(
                this, kWindowTitle,
                QStringLiteral("No trend was requested: %1 holds no readable result (%2).")
                    .arg(QDir::toNativeSeparators(path), QString::fromStdString(content.error)));
            return;
        }
        // The service plots each result at its "imgcreate": it gets the chosen date, in
        // the same text form. A result with only its folder date is sent as it was saved.
        Json metadata = content.value->metadata;
        const ResultDate date =
            resultDateOf(content.value->patient, content.value->captureDate, metadata);
        if (date.source != DateSource::FolderDate && metadata.is_object()) {
            metadata["imgcreate"] = date.text;
        }
        exifdata.push_back(std::move(metadata));
        read.emplace_back(path, std::move(*content.value));
    }
    const QStringList patientIds = patientIdsOf(read);
    // A trend over two patients' wounds means nothing; files that name no patient are
    // taken as the user chose them.
    if (patientIds.size() > 1 &&
        QuestionBox::yesNo(this, kWindowTitle,
                           QStringLiteral("The chosen files name different patients: %1. Send "
                                          "them together for one trend?")
                               .arg(patientIds.join(QStringLiteral(", ")))) !=
            QuestionBox::Answer::Yes) {
        return;
    }
    // Sent together, each result names its patient, so that the plot can tell whose each
    // point is; a trend of one patient goes as it always has.
    if (patientIds.size() > 1) {
        for (std::size_t i = 0; i < exifdata.size(); ++i) {
            const QString id = patientIdOf(read[i].second.patient);
            if (!id.isEmpty() && exifdata[i].is_object()) {
                exifdata[i][kTrendPatientKey] = id.toStdString();
            }
        }
    }

    BusyFeedback busy(this, BusyFeedback::analysing());
    const Outcome<Json> reply = send_trend_req(exifdata);
    if (!reply.ok()) {
        busy.done();
        MessageBox::warning(this, kWindowTitle, QString::fromStdString(reply.error));
        return;
    }
    Outcome<TrendResult> result = readTrendReply(*reply.value);
    if (!result.ok()) {
        busy.done();
        MessageBox::warning(this, kWindowTitle,
                            QStringLiteral("The trend reply cannot be shown: %1")
                                .arg(QString::fromStdString(result.error)));
        return;
    }

    res_plot_image = std::move(result.value->plot);
    pixmap_img = QPixmap::fromImage(toQImage(res_plot_image));
    show_plot();
    ui->result_box->clear();
    for (const std::string& line : result.value->lines) {
        appendParagraph(ui->result_box, QString::fromStdString(line));
    }
    // The service compares the earliest result with the latest, whoever's they are.
    if (patientIds.size() > 1) {
        appendParagraph(ui->result_box,
                        QStringLiteral("The results are of different patients (%1): this compares "
                                       "the earliest result with the latest, not one wound.")
                            .arg(patientIds.join(QStringLiteral(", "))));
    }
    trend_results = std::move(read);
    show_trajectory();
    ui->TSave->setEnabled(true);
}

void TWindow::save() {
    const QString path = QDir(dir_paths).filePath(QString::fromStdString(randomPlotName()));
    const Outcome<bool> written = writePlotJpeg(path, res_plot_image);
    if (!written.ok()) {
        MessageBox::warning(
            this, QStringLiteral("Save"),
            QStringLiteral("The plot could not be saved to %1 (%2).")
                .arg(QDir::toNativeSeparators(path), QString::fromStdString(written.error)));
        return;
    }
    goto_result_display({QStringLiteral("Saved image to %1.").arg(QDir::toNativeSeparators(path))},
                        QStringLiteral("Save"));
}

void TWindow::reset() {
    clear_view();
    img_paths.clear();
    dir_paths.clear();
    update_buttons();
}

void TWindow::clear_view() {
    ui->File_browsers->clear();
    clear_plot();
}

void TWindow::clear_plot() {
    ui->result_box->clear();
    ui->Image_display->clear();
    res_plot_image.release();
    pixmap_img = QPixmap();
    trend_results.clear();
    ui->trajectory_box->clear();
    ui->TSave->setEnabled(false);
}

void TWindow::show_plot() {
    QSize box = pixmap_img.size().scaled(kLabelFitSide, kLabelFitSide, Qt::KeepAspectRatio);
    // Before the window is first shown the view has no size of its own; the resize that
    // showing brings fits the plot then.
    if (isVisible()) {
        box = box.boundedTo(ui->imageScrollArea->maximumViewportSize());
    }
    // Smooth scaling keeps the plot's small date and value labels readable.
    ui->Image_display->setPixmap(
        pixmap_img.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TWindow::goto_home_analysis() {
    navigator.showWorkspace(user_details);
}

void TWindow::user_info() {
    InfoMenu::user_info(this, user_details);
}

void TWindow::doc_info() {
    InfoMenu::doc_info(this);
}

void TWindow::help_info() {
    InfoMenu::help_info(this);
}

void TWindow::legal_info() {
    InfoMenu::legal_info(this);
}

void TWindow::contact_info() {
    InfoMenu::contact_info(this);
}

void TWindow::log_out() {
    navigator.showSignIn();
}

void TWindow::goto_result_display(const QStringList& lines, const QString& title) {
    vardeen::goto_result_display(this, lines, title);
}

} // namespace vardeen
