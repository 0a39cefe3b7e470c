#pragma once

#include "report/VisitReport.h"
#include "service/Outcome.h"

#include <QString>

#include <functional>

class QWidget;

namespace vardeen {

// Export Report of both main windows: offers the default path in a save dialog, asks
// before replacing a file, builds the report (only then: a cancelled dialog costs
// nothing), writes it durably and says how it went. Returns the path written, or an
// empty text when nothing was written.
QString exportReport(QWidget* parent, const QString& defaultPath,
                     const std::function<Outcome<VisitReport>()>& build);

// The title of every box that Export Report shows.
inline QString exportReportTitle() {
    return QStringLiteral("Export Report");
}

} // namespace vardeen
