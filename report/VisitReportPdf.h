#pragma once

#include "report/VisitReport.h"
#include "service/Outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace vardeen {

// The report as a PDF document of A4 pages, made by the toolkit's own PDF writer. Needs
// a running GUI application for its fonts.
Outcome<QByteArray> visitReportPdf(const VisitReport& report);

// Writes the report's PDF to `path` through the durable writer: an existing file stays
// whole if anything fails. Returns the error text on failure.
Outcome<bool> writeVisitReport(const VisitReport& report, const QString& path);

// The calibration as the report words it, saying which pixels it counts.
QString calibrationText(const VisitReport& report);

// When the report was exported: the local time of this computer with its offset from UTC,
// so a page read in another place or season still names one moment.
QString exportTimeText(const QDateTime& at);

} // namespace vardeen
