/*
 * Turns JSON records and the version number into the texts a report shows: patient fields, the
 * account and the program. The functions share no state, and JSON of an unexpected shape is left
 * out or replaced by a fallback text.
 */
#include "report/ReportFields.h"

#include "core/Version.h"
#include "service/ResultDate.h"
#include "trend/HealingTrajectory.h"

namespace vardeen {

std::vector<std::pair<QString, QString>> sentPatientFields(const Json& patientRecord) {
    std::vector<std::pair<QString, QString>> fields;
    if (!patientRecord.is_object()) {
        return fields;
    }
    // Values that are not strings are skipped, and the rest keep the record's own iteration order.
    for (const auto& [key, value] : patientRecord.items()) {
        // A field of blanks alone says nothing either.
        if (value.is_string() &&
            !QString::fromStdString(value.get<std::string>()).trimmed().isEmpty()) {
            QString text = QString::fromStdString(value.get<std::string>());
            // The visit date in the one form the report gives every date, with the text as
            // typed beside it when that reads otherwise.
            if (key == "Visit Date") {
                const auto date = parseVisitDate(value.get<std::string>());
                const QString iso =
                    date ? QString::fromStdString(shownDate(dateText(*date))) : QString();
                // An unreadable date keeps the typed text, with a note, so nothing the user
                // entered is lost.
                if (iso.isEmpty()) {
                    text += QStringLiteral(" (not read as a date)");
                } else if (iso != text.trimmed()) {
                    // Both texts go in through one arg call, so a "%1" within the typed text is
                    // not itself replaced.
                    text = QStringLiteral("%1 (typed as %2)").arg(iso, text.trimmed());
                }
            }
            fields.emplace_back(QString::fromStdString(key), text);
        }
    }
    return fields;
}

// Each level is tested before the next is entered, so a missing or oddly typed one leads to
// "unknown"; an empty e-mail string is returned as it is.
QString reportAccount(const UserDetails& userDetails) {
    if (userDetails && userDetails->is_object()) {
        const auto data = userDetails->find("data");
        if (data != userDetails->end() && data->is_object()) {
            const auto email = data->find("email");
            if (email != data->end() && email->is_string()) {
                return QString::fromStdString(email->get<std::string>());
            }
        }
    }
    return QStringLiteral("unknown");
}

QString reportProgram() {
    return QStringLiteral("Vardeen v%1").arg(QString::fromLatin1(versionNumber()));
}

} // namespace vardeen
