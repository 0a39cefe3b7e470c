#include "report/ReportGlyphs.h"

#include <QGlyphRun>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <optional>

namespace vardeen {
namespace {

bool isDirectionCode(char32_t code) {
    return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

// Blanks and format characters (joiners, variation selectors, soft hyphens) show no
// ink of their own, so a missing outline of theirs loses nothing.
bool needsInk(char32_t code) {
    return !QChar::isSpace(code) && QChar::category(code) != QChar::Other_Format;
}

QString codeName(char32_t code) {
    QString name = QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
    // Controls, private-use and unassigned code points have no form to quote.
    if (QChar::isPrint(code)) {
        name += QStringLiteral(" '%1'").arg(QString::fromUcs4(&code, 1));
    }
    return name;
}

// The first character of `text` that would leave no ink on the page.
std::optional<char32_t> missingGlyph(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (int at = 0; at < text.size();) {
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size() &&
                          text.at(at + 1).isLowSurrogate();
        const int length = pair ? 2 : 1;
        const char32_t code =
            pair ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1)) : text.at(at).unicode();
        if (needsInk(code)) {
            // The glyphs of the character's cluster: a mark or a conjunct's part is drawn
            // within the glyphs of the letters around it.
            bool inked = false;
            for (const QGlyphRun& run : layout.glyphRuns(at, length)) {
                const QRawFont runFont = run.rawFont();
                for (const quint32 glyph : run.glyphIndexes()) {
                    // Glyph 0 is the font's box for a character it lacks.
                    if (glyph == 0) {
                        return code;
                    }
                    inked = inked || !runFont.pathForGlyph(glyph).isEmpty();
                }
            }
            // A colour font's bitmap glyphs have no outline either: the PDF writer embeds
            // them as empty shapes.
            if (!inked) {
                return code;
            }
        }
        at += length;
    }
    return std::nullopt;
}

} // namespace

QString withVisibleDirectionCodes(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar character : text) {
        if (isDirectionCode(character.unicode())) {
            shown +=
                QStringLiteral("<U+%1>").arg(QString::number(character.unicode(), 16).toUpper());
        } else {
            shown += character;
        }
    }
    return shown;
}

Outcome<bool> reportPrintable(const VisitReport& report, const QFont& font) {
    std::vector<std::pair<QString, QString>> shown;
    for (const auto& [key, value] : report.patient) {
        shown.emplace_back(QStringLiteral("the name of a patient field"), key);
        shown.emplace_back(key, value);
    }
    shown.emplace_back(QStringLiteral("the signed-in account"), report.account);
    shown.emplace_back(QStringLiteral("the result date"), report.dateText);
    if (report.wounds.is_array()) {
        for (std::size_t i = 0; i < report.wounds.size(); ++i) {
            const Json& entry = report.wounds[i];
            if (!entry.is_object()) {
                continue;
            }
            for (const auto& [key, value] : entry.items()) {
                if (value.is_string()) {
                    shown.emplace_back(QStringLiteral("wound %1's \"%2\"")
                                           .arg(i + 1)
                                           .arg(QString::fromStdString(key)),
                                       QString::fromStdString(value.get<std::string>()));
                }
            }
        }
    }
    if (report.trajectory) {
        for (const TrajectoryPoint& point : report.trajectory->points) {
            shown.emplace_back(QStringLiteral("the healing trajectory"),
                               QString::fromStdString(point.dateText));
        }
    }
    shown.emplace_back(QStringLiteral("the healing trajectory"), report.noTrajectory);
    for (const QString& line : report.change) {
        shown.emplace_back(QStringLiteral("the trend of the analysis service"), line);
    }
    for (const auto& [label, text] : shown) {
        if (const auto missing = missingGlyph(withVisibleDirectionCodes(text), font)) {
            return Outcome<bool>::failure(
                QStringLiteral("it cannot print %1 in %2: no installed font has it")
                    .arg(codeName(*missing), label)
                    .toStdString());
        }
    }
    return Outcome<bool>::success(true);
}

} // namespace vardeen
