#pragma once

// Reads a PDF back with the poppler tools (pdftotext, pdfinfo, pdftoppm), so tests check
// what a reader of the file sees rather than what the writer was asked to draw.
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace pdf_tools {

inline bool available() {
    for (const char* tool : {"pdftotext", "pdftoppm", "pdfinfo"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return false;
        }
    }
    return true;
}

inline QByteArray run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return process.readAllStandardOutput();
}

// The text of one page (0: all pages) as pdftotext lays it out.
inline QString text(const QString& pdf, int page = 0) {
    QStringList arguments{QStringLiteral("-layout")};
    if (page > 0) {
        arguments << "-f" << QString::number(page) << "-l" << QString::number(page);
    }
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), arguments << pdf << "-"));
}

// A word of a page as pdftotext finds it, with its box in points from the top left.
struct Word {
    QString text;
    QRectF box;
};

inline QList<Word> words(const QString& pdf, int page) {
    const QString pageText = QString::number(page);
    const QString html = QString::fromUtf8(
        run(QStringLiteral("pdftotext"), {"-bbox", "-f", pageText, "-l", pageText, pdf, "-"}));
    const QRegularExpression pattern(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<Word> found;
    for (auto it = pattern.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        const QPointF topLeft(match.captured(1).toDouble(), match.captured(2).toDouble());
        const QPointF bottomRight(match.captured(3).toDouble(), match.captured(4).toDouble());
        found.append({match.captured(5), QRectF(topLeft, bottomRight)});
    }
    return found;
}

// A line of pdfinfo's report, such as "Pages" or "Page size"; empty when missing.
inline QString info(const QString& pdf, const QString& key) {
    const QString report = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdf}));
    const auto match =
        QRegularExpression(
            QStringLiteral("^%1:\\s+([^\\n]+)$").arg(QRegularExpression::escape(key)),
            QRegularExpression::MultilineOption)
            .match(report);
    return match.captured(1).trimmed();
}

inline int pages(const QString& pdf) {
    bool ok = false;
    const int count = info(pdf, QStringLiteral("Pages")).toInt(&ok);
    return ok ? count : -1;
}

// One page rendered at `dpi`, written beside the PDF.
inline QImage render(const QString& pdf, int page, int dpi) {
    const QString prefix = QFileInfo(pdf).absolutePath() + QStringLiteral("/page%1").arg(page);
    run(QStringLiteral("pdftoppm"),
        {"-png", "-r", QString::number(dpi), "-f", QString::number(page), "-l",
         QString::number(page), "-singlefile", pdf, prefix});
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

} // namespace pdf_tools
