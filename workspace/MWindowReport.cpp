// Export Report of the workspace: the latest analysis result as one visit's PDF, beside
// the result image that Save writes.
#include "report/ReportExport.h"
#include "report/ReportFields.h"
#include "report/ReportPath.h"
#include "service/ResultDate.h"
#include "service/ResultFile.h"
#include "workspace/MWindow.h"
#include "workspace/ShowImage.h"

#include <QDateTime>
#include <QFile>

namespace vardeen {
namespace {

VisitReport workspaceReport(const MWindow& window) {
    VisitReport report;
    report.patient = sentPatientFields(window.patient_data);
    // The date the saved result will be plotted at: Save carries the photo's capture date.
    const ResultDate date = resultDateOf(
        window.patient_data, readCaptureDate(QFile::encodeName(window.img_path).toStdString()),
        window.exif);
    report.dateText = QString::fromStdString(date.text);
    report.dateSource = QString::fromStdString(dateSourceDescription(date.source));
    report.photo = toQImage(window.res_image);
    const auto wounds = window.exif.find("wound");
    if (wounds != window.exif.end() && wounds->is_array()) {
        report.wounds = *wounds;
    }
    // The report of the analysis dialog shows the tissue for wounds only.
    report.subcutaneous = window.category == QLatin1String("wound");
    report.outlineMethods = window.outline_methods;
    report.skinLesions = window.category == QLatin1String("skin");
    report.rulerPixels = window.length;
    report.resizeFactor = window.resize_factor;
    report.account = reportAccount(window.user_details);
    report.program = reportProgram();
    report.exportedAt = QDateTime::currentDateTime();
    return report;
}

} // namespace

void MWindow::export_report() {
    if (img_path.isEmpty() || res_image.empty() || !exif.is_object()) {
        return;
    }
    const std::string result = resultFilePath(QFile::encodeName(img_path).toStdString());
    const QString path = QFile::decodeName(QByteArray::fromStdString(reportFilePath(result)));
    exportReport(this, path,
                 [this] { return Outcome<VisitReport>::success(workspaceReport(*this)); });
}

} // namespace vardeen
