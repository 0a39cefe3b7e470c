// The trend window's healing trajectory and its Export Report: the figures come from the
// results read for the trend shown, the report is that of the latest visit among them.
#include "dialogs/MessageBox.h"
#include "report/ReportExport.h"
#include "report/ReportFields.h"
#include "report/ReportPath.h"
#include "service/ResultDate.h"
#include "trend/HealingTrajectory.h"
#include "trend/TWindow.h"
#include "workspace/ImageIntake.h"
#include "workspace/ShowImage.h"

#include "ui_trendWindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace vardeen {
namespace {

using SavedResults = std::vector<std::pair<QString, ResultFileContent>>;

// Turns the results into visits in list order and passes them on together. The first one that
// gives no visit ends the work, with its file name in front of the reason, so a single unusable
// result means no trajectory at all, not one with a gap.
Outcome<HealingTrajectory> trajectoryOf(const SavedResults& results) {
    std::vector<TrajectoryVisit> visits;
    for (const auto& [path, content] : results) {
        const auto visit = trajectoryVisit(content.metadata, content.patient, content.captureDate);
        if (!visit.ok()) {
            return Outcome<HealingTrajectory>::failure(QFileInfo(path).fileName().toStdString() +
                                                       ": " + visit.error);
        }
        visits.push_back(*visit.value);
    }
    return healingTrajectory(visits);
}

// The latest visit: the last by date (the last chosen among results of one date), or the
// last chosen when no date can be read.
std::size_t latestResult(const SavedResults& results) {
    // Needs at least one result, since size() - 1 wraps around on an empty list. This starting
    // value is also the answer when no result has a readable day.
    std::size_t latest = results.size() - 1;
    std::optional<int> latestDay;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ResultFileContent& content = results[i].second;
        const auto day = dayOfDateText(
            resultDateOf(content.patient, content.captureDate, content.metadata).text);
        // The >= lets a later result of the same day win: days 10, 12, 12 give index 2. A result
        // without a day never displaces a dated one, so day 10 followed by an undated result gives
        // index 0.
        if (day && (!latestDay || *day >= *latestDay)) {
            latest = i;
            latestDay = day;
        }
    }
    return latest;
}

Outcome<VisitReport> trendReport(const TWindow& window) {
    const auto& [path, content] = window.trend_results[latestResult(window.trend_results)];
    Outcome<cv::Mat> pixels = readImageFile(path);
    if (!pixels.ok()) {
        return Outcome<VisitReport>::failure(pixels.error);
    }
    VisitReport report;
    report.patient = sentPatientFields(content.patient);
    const ResultDate date = resultDateOf(content.patient, content.captureDate, content.metadata);
    report.dateText = QString::fromStdString(date.text);
    report.dateSource = QString::fromStdString(dateSourceDescription(date.source));
    report.photo = toQImage(*pixels.value).rgbSwapped();
    const auto wounds = content.metadata.find("wound");
    if (wounds != content.metadata.end() && wounds->is_array()) {
        report.wounds = *wounds;
    }
    // A saved result does not record its category; wounds carry their tissue share.
    report.subcutaneous =
        std::any_of(report.wounds.begin(), report.wounds.end(), [](const Json& entry) {
            return entry.is_object() && entry.contains("subcutaneous tissue");
        });
    report.outlineMethods = content.outlineMethods;
    // Skin lesions are measured without it: a result that lists lesions and no tissue is
    // one of skin lesions.
    report.skinLesions = !report.wounds.empty() && !report.subcutaneous;
    report.pixelsPerCm = content.pixelsPerCm;
    report.account = reportAccount(window.user_details);
    report.program = reportProgram();
    report.exportedAt = QDateTime::currentDateTime();
    report.trend = true;
    const auto trajectory = trajectoryOf(window.trend_results);
    if (trajectory.ok()) {
        report.trajectory = *trajectory.value;
    } else {
        report.noTrajectory = QString::fromStdString(trajectory.error);
    }
    report.change = window.ui->result_box->toPlainText().split(QLatin1Char('\n'));
    report.plot = toQImage(window.res_plot_image);
    return Outcome<VisitReport>::success(std::move(report));
}

} // namespace

// Uses the same trajectoryOf as the report, so box and report agree for the same results. A
// failure is shown in the box as a sentence with its reason.
void TWindow::show_trajectory() {
    ui->trajectory_box->clear();
    const auto trajectory = trajectoryOf(trend_results);
    if (!trajectory.ok()) {
        ui->trajectory_box->setPlainText(QStringLiteral("No healing trajectory: %1.")
                                             .arg(QString::fromStdString(trajectory.error)));
        return;
    }
    QStringList lines;
    for (const std::string& line : trajectoryLines(*trajectory.value)) {
        lines << QString::fromStdString(line);
    }
    ui->trajectory_box->setPlainText(lines.join(QLatin1Char('\n')));
}

void TWindow::export_report() {
    if (trend_results.empty() || res_plot_image.empty()) {
        return;
    }
    // A visit report is filed under one patient: a trend over several would put one
    // patient's figures under another's name.
    const QStringList patients = patientIdsOf(trend_results);
    if (patients.size() > 1) {
        MessageBox::warning(this, exportReportTitle(),
                            QStringLiteral("No report was exported: the trend holds results of "
                                           "different patients (%1), and a visit report names "
                                           "one patient. Remove the other patients' files and "
                                           "analyse again.")
                                .arg(patients.join(QStringLiteral(", "))));
        return;
    }
    const QString result = trend_results[latestResult(trend_results)].first;
    const QString path = QFile::decodeName(
        QByteArray::fromStdString(reportFilePath(QFile::encodeName(result).toStdString())));
    exportReport(this, path, [this] { return trendReport(*this); });
}

} // namespace vardeen
