#pragma once

#include "report/VisitReport.h"
#include "service/Outcome.h"

#include <QFont>
#include <QString>

namespace vardeen {

// `text` with each direction override and isolate (U+202A to U+202E, U+2066 to U+2069)
// written as a visible code such as "<U+202E>": left in, one would reorder the text
// after it, and the page would show an ID that the record does not hold.
QString withVisibleDirectionCodes(const QString& text);

// Succeeds when every character of the texts from outside that the report shows (the
// patient fields, the account, the dates, the wounds' text values, the trend's lines)
// has a glyph in `font` or in the fonts the toolkit falls back on. Otherwise the failure
// names the first character that would be missing from the page, and the field it is in.
Outcome<bool> reportPrintable(const VisitReport& report, const QFont& font);

} // namespace vardeen
