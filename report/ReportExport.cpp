/*
 * Runs one export as a straight line of steps: path, replace question, build, write, message. A
 * step that is declined or fails ends it with an empty string, so the caller cannot tell a cancel
 * from an error. Build and write failures meet in one Outcome and share one warning.
 */
#include "report/ReportExport.h"

#include "dialogs/FileDialog.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "report/VisitReportPdf.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace vardeen {

QString exportReport(QWidget* parent, const QString& defaultPath,
                     const std::function<Outcome<VisitReport>()>& build) {
    QString path = FileDialog::getSaveFileName(exportReportTitle(), defaultPath,
                                               QStringLiteral("PDF files (*.pdf)"));
    if (path.isEmpty()) {
        return {};
    }
    // A name typed without its ending still becomes a PDF file that opens as one.
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
        // Added before the existence check, so the question concerns the file really written:
        // "visit" is looked up as "visit.pdf".
        path += QStringLiteral(".pdf");
    }
    const QFileInfo target(path);
    if (target.exists() &&
        QuestionBox::yesNo(
            parent, exportReportTitle(),
            QStringLiteral("%1 already exists in %2. Replace it?")
                .arg(target.fileName(), QDir::toNativeSeparators(target.absolutePath()))) !=
            QuestionBox::Answer::Yes) {
        return {};
    }
    // Override cursors stack, so this needs exactly one restore, done before a box opens.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const Outcome<VisitReport> report = build();
    // The value is read only after ok(); a failed build skips the writer and hands on its error.
    const Outcome<bool> written =
        report.ok() ? writeVisitReport(*report.value, path) : Outcome<bool>::failure(report.error);
    QGuiApplication::restoreOverrideCursor();
    if (!written.ok()) {
        MessageBox::warning(parent, exportReportTitle(),
                            QStringLiteral("The report could not be saved: %1.")
                                .arg(QString::fromStdString(written.error)));
        return {};
    }
    MessageBox::information(
        parent, QStringLiteral("Saved report to %1.").arg(QDir::toNativeSeparators(path)));
    return path;
}

} // namespace vardeen
