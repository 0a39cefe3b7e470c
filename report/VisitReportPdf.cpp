#include "report/VisitReportPdf.h"

#include "report/ReportGlyphs.h"
#include "service/DurableFile.h"
#include "service/NumberText.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>

#include <cmath>
#include <string_view>

namespace vardeen {
namespace {

// A4 in millimetres, and the margins around the text.
constexpr double kPageWidthMm = 210.0;
constexpr double kPageHeightMm = 297.0;
constexpr double kMarginMm = 15.0;
// The bottom margin holds the footer of every page.
constexpr double kBottomMarginMm = 22.0;
// The photograph takes at most this share of the text's height, so the patient's fields
// and the first wounds fit on the first page beside it.
constexpr double kPhotoHeightShare = 0.45;
// The text is 297 - 15 - 22 = 260 mm high, so the plot gets at most 91 mm of it and the photograph
// 117 mm.
constexpr double kPlotHeightShare = 0.35;
// Pixels kept of a photograph: enough for print at the size the page gives it.
constexpr int kMaxEmbeddedSide = 2400;

// These are keys into the document's resources, not addresses to fetch. They must differ, or the
// plot would replace the photograph under the same key.
const QUrl kPhotoUrl(QStringLiteral("vardeen-report:photo"));
const QUrl kPlotUrl(QStringLiteral("vardeen-report:plot"));

// The text layout counts in pixels at the screen's logical resolution (96 per inch when
// there is no screen), so the page is measured in the same pixels.
double layoutDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The vertical resolution serves for widths as well, so a millimetre is equally long in both
    // directions.
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

double mm(double millimetres) {
    return millimetres / 25.4 * layoutDpi();
}

// The words that differ between a wound's report and a skin lesion's.
struct Words {
    QString title;
    QString section;
    QString one;
    QString many;
};

Words wordsFor(const VisitReport& report) {
    if (report.skinLesions) {
        return {QStringLiteral("Skin lesion visit report"), QStringLiteral("Skin lesions"),
                QStringLiteral("skin lesion"), QStringLiteral("skin lesions")};
    }
    return {QStringLiteral("Wound visit report"), QStringLiteral("Wounds"), QStringLiteral("wound"),
            QStringLiteral("wounds")};
}

QString shown(const std::string& dateText) {
    return QString::fromStdString(shownDate(dateText));
}

QString escaped(const QString& text) {
    return withVisibleDirectionCodes(text).toHtmlEscaped().replace(QLatin1Char('\n'),
                                                                   QStringLiteral("<br>"));
}

// A reply entry that is not an object, lacks the key or holds null there gives a dash, so the
// table keeps its columns.
QString memberText(const Json& entry, const char* key) {
    if (!entry.is_object()) {
        return QStringLiteral("\u2014");
    }
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) {
        return QStringLiteral("\u2014");
    }
    // A text value is shown as the reply wrote it, never read as markup.
    return escaped(QString::fromStdString(numberText(*it)));
}

// An image within a box of `width` by `height` layout pixels, its aspect kept; flattened
// onto white and reduced to what print needs.
QImage fitted(const QImage& image, double width, double height, QSizeF& shown) {
    // The size on the page comes from the original pixels, before any reduction. In a box of 680
    // by 442, a 4000 x 3000 photograph is limited by the height and shown at about 589 x 442. A
    // small image is enlarged to the box in the same way.
    const QSizeF size = QSizeF(image.size()).scaled(QSizeF(width, height), Qt::KeepAspectRatio);
    shown = size;
    // RGB32 has no transparency, so transparent parts of the source come out white rather than as
    // undefined or black pixels.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    // This limits the stored pixels and leaves the shown size alone: 4000 x 3000 is embedded as
    // 2400 x 1800 and still fills the same box.
    if (std::max(flat.width(), flat.height()) > kMaxEmbeddedSide) {
        flat = flat.scaled(kMaxEmbeddedSide, kMaxEmbeddedSide, Qt::KeepAspectRatio,
                           Qt::SmoothTransformation);
    }
    return flat;
}

// The image as one paragraph with its caption beneath it: a page break may fall between
// the lines of a paragraph, and a caption above could stay behind at the foot of a page.
QString imageTag(QTextDocument& document, const QUrl& url, const QImage& image, double width,
                 double height, const QString& caption = QString()) {
    QSizeF shown;
    // The call also fills `shown`, which the tag below needs. The picture is registered while the
    // HTML is still being built, so it can be found when the document lays that HTML out.
    document.addResource(QTextDocument::ImageResource, url, fitted(image, width, height, shown));
    const QString below =
        caption.isEmpty() ? QString() : QStringLiteral("<br><i>%1</i>").arg(escaped(caption));
    // The caption goes in last, because each arg call searches the text built so far: a "%2"
    // inside a caption put in earlier would be taken for a placeholder.
    return QStringLiteral("<p align=\"center\"><img src=\"%1\" width=\"%2\" height=\"%3\">%4</p>")
        .arg(url.toString())
        .arg(shown.width(), 0, 'f', 2)
        .arg(shown.height(), 0, 'f', 2)
        .arg(below);
}

// Cells are inserted as HTML, which lets the totals use bold text. The caller must therefore
// escape any text that comes from the report.
QString row(const QStringList& cells, bool head = false) {
    QString html = QStringLiteral("<tr>");
    for (const QString& cell : cells) {
        html += head ? QStringLiteral("<th align=\"left\" bgcolor=\"#dfe9eb\">%1</th>").arg(cell)
                     : QStringLiteral("<td>%1</td>").arg(cell);
    }
    return html + QStringLiteral("</tr>");
}

// Leaves the table open; each section appends its rows and closes it with </table>.
QString tableStart() {
    return QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                          "style=\"border-collapse: collapse; border-color: #9fb3b7;\">");
}

QString patientSection(const VisitReport& report) {
    QString html = QStringLiteral("<h3>Patient</h3>");
    if (report.patient.empty()) {
        return html + QStringLiteral("<p>No patient fields were sent with this analysis.</p>");
    }
    html += tableStart();
    for (const auto& [key, value] : report.patient) {
        html += row({escaped(key), escaped(value)});
    }
    return html + QStringLiteral("</table>");
}

// How a wound was outlined, in the report's words.
QString outlineText(const std::string& method) {
    if (method == "automatic") {
        return QStringLiteral("automatic analysis");
    }
    if (method == "clicks") {
        return QStringLiteral("proposed from clicks, accepted");
    }
    if (method == "hand") {
        return QStringLiteral("drawn by hand");
    }
    return escaped(QString::fromStdString(method));
}

QString woundSection(const VisitReport& report) {
    const Words words = wordsFor(report);
    QString html = QStringLiteral("<h3>%1</h3>").arg(words.section);
    if (!report.wounds.is_array() || report.wounds.empty()) {
        return html + QStringLiteral("<p>No %1 was detected in this result.</p>").arg(words.one);
    }
    QStringList head{QStringLiteral("No."), QStringLiteral("Length (cm)"),
                     QStringLiteral("Width (cm)"), QStringLiteral("Area (sq cm)")};
    if (report.subcutaneous) {
        head << QStringLiteral("Subcutaneous tissue (%)");
    }
    // Only a record for every wound can be matched to them.
    const bool outlined = report.outlineMethods.size() == report.wounds.size();
    if (outlined) {
        head << QStringLiteral("Outline");
    }
    html += tableStart() + QStringLiteral("<thead>") + row(head, true) + QStringLiteral("</thead>");
    double total = 0.0;
    for (std::size_t i = 0; i < report.wounds.size(); ++i) {
        const Json& entry = report.wounds[i];
        QStringList cells{memberText(entry, "number"), memberText(entry, "length"),
                          memberText(entry, "width"), memberText(entry, "surface_area")};
        if (report.subcutaneous) {
            cells << memberText(entry, "subcutaneous tissue");
        }
        if (outlined) {
            cells << outlineText(report.outlineMethods[i]);
        }
        html += row(cells);
        const auto area = entry.is_object() ? entry.find("surface_area") : entry.end();
        if (entry.is_object() && area != entry.end() && area->is_number()) {
            total += area->get<double>();
        }
    }
    QStringList totals{QStringLiteral("<b>Total</b>"),
                       QStringLiteral("%1 %2")
                           .arg(report.wounds.size())
                           .arg(report.wounds.size() == 1 ? words.one : words.many),
                       QString(),
                       QStringLiteral("<b>%1</b>").arg(QString::fromStdString(twoDecimals(total)))};
    if (report.subcutaneous) {
        totals << QString();
    }
    if (outlined) {
        totals << QString();
    }
    return html + row(totals) + QStringLiteral("</table>");
}

QString trendSection(QTextDocument& document, const VisitReport& report, double textWidth,
                     double textHeight) {
    // The service's own figures close the section's last paragraph: a heading of their
    // own could stay behind alone at the foot of a page.
    QString service;
    for (const QString& line : report.change) {
        if (!line.trimmed().isEmpty()) {
            service +=
                QStringLiteral("<br>From the analysis service: %1").arg(escaped(line.trimmed()));
        }
    }
    QString html = QStringLiteral("<h3>Healing trajectory</h3>");
    if (!report.trajectory) {
        html += QStringLiteral("<p>No healing trajectory: %1.%2</p>")
                    .arg(escaped(report.noTrajectory), service);
    } else {
        const HealingTrajectory& trajectory = *report.trajectory;
        html += tableStart() + QStringLiteral("<thead>") +
                row({QStringLiteral("Date"), QStringLiteral("Day"), QStringLiteral("Area (sq cm)"),
                     QStringLiteral("Change since the first visit")},
                    true) +
                QStringLiteral("</thead>");
        for (const TrajectoryPoint& point : trajectory.points) {
            const bool first = &point == &trajectory.points.front();
            const QString change =
                first ? QStringLiteral("first visit")
                : point.reductionPct
                    ? QString::fromStdString(signedChangeText(-*point.reductionPct))
                    : QStringLiteral("cannot be given: the first area is 0 sq cm");
            html += row({escaped(shown(point.dateText)), QString::number(point.daysSinceFirst),
                         QString::fromStdString(twoDecimals(point.area)), change});
        }
        html += QStringLiteral("</table>");
        html += QStringLiteral("<p>Change per week: %1<br>Area change at 4 weeks: %2%3</p>")
                    .arg(escaped(QString::fromStdString(weeklyChangeText(trajectory))),
                         escaped(QString::fromStdString(fourWeekText(trajectory))), service);
    }
    if (!report.plot.isNull()) {
        html += imageTag(document, kPlotUrl, report.plot, textWidth, textHeight * kPlotHeightShare,
                         QStringLiteral("The trend plot of the analysis service"));
    }
    return html;
}

QString reportHtml(QTextDocument& document, const VisitReport& report, double textWidth,
                   double textHeight) {
    QString html = QStringLiteral("<h2>%1</h2>").arg(wordsFor(report).title);
    html += QStringLiteral("<p><b>Signed-in account:</b> %1<br><b>Program:</b> %2<br>"
                           "<b>Exported:</b> %3</p>")
                .arg(escaped(report.account), escaped(report.program),
                     escaped(exportTimeText(report.exportedAt)));
    html += patientSection(report);
    html += QStringLiteral("<p><b>Result date:</b> %1<br><b>Date source:</b> %2</p>")
                .arg(report.dateText.isEmpty() ? QStringLiteral("not recorded")
                                               : escaped(shown(report.dateText.toStdString())),
                     escaped(report.dateSource));
    if (!report.photo.isNull()) {
        html +=
            imageTag(document, kPhotoUrl, report.photo, textWidth, textHeight * kPhotoHeightShare);
    }
    html += woundSection(report);
    html +=
        QStringLiteral("<p><b>Ruler calibration:</b> %1</p>").arg(escaped(calibrationText(report)));
    if (report.trend) {
        html += trendSection(document, report, textWidth, textHeight);
    }
    return html;
}

} // namespace

QString exportTimeText(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1 local time (UTC%2%3:%4)")
        .arg(local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             offset < 0 ? QStringLiteral("\u2212") : QStringLiteral("+"))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString calibrationText(const VisitReport& report) {
    if (!report.rulerPixels || *report.rulerPixels <= 0.0) {
        // A report made from a saved file has what the file records, in its own terms.
        if (report.pixelsPerCm && *report.pixelsPerCm > 0.0) {
            return QStringLiteral("%1 px per cm, as recorded in the result file")
                .arg(*report.pixelsPerCm, 0, 'f', 1);
        }
        return QStringLiteral("not recorded (the result file was saved before results "
                              "recorded their calibration)");
    }
    QString text = QStringLiteral("%1 px per cm of the display image (the photograph scaled to "
                                  "1002 px on its longer side; the ruler marks 5 cm apart lie "
                                  "%2 px apart)")
                       .arg(*report.rulerPixels / 5.0, 0, 'f', 1)
                       .arg(*report.rulerPixels, 0, 'f', 1);
    if (report.resizeFactor && *report.resizeFactor > 0.0) {
        text += QStringLiteral(" = %1 px per cm of the photograph")
                    .arg(*report.rulerPixels * *report.resizeFactor / 5.0, 0, 'f', 1);
    }
    return text;
}

Outcome<QByteArray> visitReportPdf(const VisitReport& report) {
    const QSizeF page(mm(kPageWidthMm), mm(kPageHeightMm));
    const double textWidth = page.width() - 2 * mm(kMarginMm);
    const double textHeight = page.height() - mm(kMarginMm) - mm(kBottomMarginMm);

    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    // Without ligatures, text copied or searched in the PDF reads "first", not a
    // ligature glyph that a search for "fi" misses.
    font.setStyleStrategy(QFont::PreferNoShaping);
    // A page that silently lacks a character of a patient's name would lie.
    if (const Outcome<bool> printable = reportPrintable(report, font); !printable.ok()) {
        return Outcome<QByteArray>::failure(printable.error);
    }
    document.setDefaultFont(font);
    document.setPageSize(page);
    document.setHtml(reportHtml(document, report, textWidth, textHeight));
    // Setting the text resets the frame, so the margins come after it.
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(mm(kMarginMm));
    frame.setRightMargin(mm(kMarginMm));
    frame.setTopMargin(mm(kMarginMm));
    frame.setBottomMargin(mm(kBottomMarginMm));
    document.rootFrame()->setFrameFormat(frame);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(300);
    writer.setCreator(report.program);
    const Words words = wordsFor(report);
    writer.setTitle(words.title);
    QPainter painter;
    if (!painter.begin(&writer)) {
        return Outcome<QByteArray>::failure("the PDF writer could not start a page");
    }
    const double scale = writer.width() / page.width();
    painter.scale(scale, scale);
    const int pages = document.pageCount();
    // The painter counts in layout pixels, scaled to the writer's; a size in points would
    // be taken at the writer's resolution and scaled again.
    QFont footerFont = document.defaultFont();
    footerFont.setPixelSize(int(std::lround(7.5 / 72.0 * layoutDpi())));
    for (int index = 0; index < pages; ++index) {
        if (index > 0 && !writer.newPage()) {
            return Outcome<QByteArray>::failure("the PDF writer could not start a page");
        }
        const QRectF pageRect(QPointF(0, 0), page);
        painter.save();
        painter.setClipRect(pageRect);
        painter.translate(0, -index * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, index * page.height(), page.width(), page.height());
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        // Each page names the program and its place, so a page filed alone is known.
        painter.setFont(footerFont);
        painter.setPen(Qt::darkGray);
        const QRectF footer(mm(kMarginMm), page.height() - mm(kBottomMarginMm) + mm(6), textWidth,
                            mm(8));
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("%1 \u00b7 %2").arg(report.program, words.title.toLower()));
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("Page %1 of %2").arg(index + 1).arg(pages));
    }
    if (!painter.end()) {
        return Outcome<QByteArray>::failure("the PDF writer could not finish the document");
    }
    buffer.close();
    return Outcome<QByteArray>::success(bytes);
}

Outcome<bool> writeVisitReport(const VisitReport& report, const QString& path) {
    const Outcome<QByteArray> pdf = visitReportPdf(report);
    if (!pdf.ok()) {
        return Outcome<bool>::failure(pdf.error);
    }
    const QByteArray& bytes = *pdf.value;
    // The view points into the PDF bytes without copying them; `pdf` holds them until the call has
    // returned.
    return replaceFileDurably(QFile::encodeName(path).toStdString(),
                              {std::string_view(bytes.constData(), std::size_t(bytes.size()))});
}

} // namespace vardeen
