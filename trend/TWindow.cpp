#include "trend/TWindow.h"

#include "dialogs/BusyFeedback.h"
#include "dialogs/FileDialog.h"
#include "dialogs/InfoMenu.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "dialogs/ResultDisplay.h"
#include "dialogs/StartFolder.h"
#include "service/AnalysisClient.h"
#include "service/ResultFile.h"
#include "trend/TrendPlotFile.h"
#include "trend/TrendResult.h"
#include "workspace/ShowImage.h"

#include "ui_trendWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QTextCursor>

#include <utility>
#include <vector>

namespace vardeen {
namespace {

const char* const kWindowTitle = "Trend Analysis";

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

} // namespace

TWindow::TWindow(UserDetails user_details, Navigator& navigator)
    : ui(std::make_unique<Ui::TWindow>())
    , user_details(std::move(user_details))
    , navigator(navigator) {
    ui->setupUi(this);

    ui->TAnalyze->setEnabled(false);
    ui->TSave->setEnabled(false);
    ui->TReset->setEnabled(true);
    ui->Image_display->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    connect(ui->actionHome, &QAction::triggered, this, &TWindow::goto_home_analysis);
    connect(ui->actionUser, &QAction::triggered, this, &TWindow::user_info);
    connect(ui->actionConnect_Doctor, &QAction::triggered, this, &TWindow::doc_info);
    connect(ui->actionHow_To, &QAction::triggered, this, &TWindow::help_info);
    connect(ui->actionLegal, &QAction::triggered, this, &TWindow::legal_info);
    connect(ui->actionContact_Us, &QAction::triggered, this, &TWindow::contact_info);
    connect(ui->actionLog_Out, &QAction::triggered, this, &TWindow::log_out);
    connect(ui->Browse_files, &QPushButton::clicked, this, &TWindow::browse_files);
    connect(ui->TAnalyze, &QPushButton::clicked, this, &TWindow::analyze);
    connect(ui->TSave, &QPushButton::clicked, this, &TWindow::save);
    connect(ui->TReset, &QPushButton::clicked, this, &TWindow::reset);
}

TWindow::~TWindow() = default;

void TWindow::browse_files() {
    clear_view();
    img_paths.clear();
    ui->TAnalyze->setEnabled(false);
    ui->TSave->setEnabled(false);

    const QString start = dir_paths.isEmpty() ? startFolder() : dir_paths;
    const QStringList chosen = FileDialog::getOpenFileNames(
        QStringLiteral("Open file"), start, QStringLiteral("Image files (*.jpg *.jpeg *.png)"));
    if (chosen.isEmpty()) {
        return;
    }
    img_paths = chosen;
    dir_paths = QFileInfo(chosen.first()).absolutePath();
    QString paragraph;
    for (const QString& path : chosen) {
        paragraph += path + QStringLiteral(", ");
    }
    appendParagraph(ui->File_browsers, paragraph);
    ui->TAnalyze->setEnabled(true);
}

void TWindow::analyze() {
    std::vector<Json> exifdata;
    QStringList patientIds;
    for (const QString& path : img_paths) {
        Outcome<ResultFileContent> content = readResultFile(path.toStdString());
        if (!content.ok()) {
            MessageBox::warning(
                this, kWindowTitle,
                QStringLiteral("No trend was requested: %1 holds no readable result (%2).")
                    .arg(QDir::toNativeSeparators(path), QString::fromStdString(content.error)));
            return;
        }
        exifdata.push_back(std::move(content.value->metadata));
        const QString id = patientIdOf(content.value->patient);
        if (!id.isEmpty() && !patientIds.contains(id)) {
            patientIds.append(id);
        }
    }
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
    ui->Image_display->setPixmap(fitForLabel(pixmap_img));
    ui->result_box->clear();
    for (const std::string& line : result.value->lines) {
        appendParagraph(ui->result_box, QString::fromStdString(line));
    }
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
    goto_result_display({QStringLiteral("Saved image to %1.").arg(dir_paths)},
                        QStringLiteral("Save"));
}

void TWindow::reset() {
    clear_view();
    img_paths.clear();
    dir_paths.clear();
    ui->TAnalyze->setEnabled(false);
    ui->TSave->setEnabled(false);
}

void TWindow::clear_view() {
    ui->result_box->clear();
    ui->File_browsers->clear();
    ui->Image_display->clear();
    res_plot_image.release();
    pixmap_img = QPixmap();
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
