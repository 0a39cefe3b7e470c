// Save of the workspace: the latest reply image with its result metadata and the patient
// record sent with its analysis, beside the input image.
#include "dialogs/FileDialog.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/ResultDate.h"
#include "service/ResultFile.h"
#include "workspace/MWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace vardeen {

namespace {

bool hasResult(MWindow& window) {
    if (window.img_path.isEmpty() || window.res_image.empty()) {
        MessageBox::warning(&window, QStringLiteral("Save"),
                            QStringLiteral("There is no analysis result to save."));
        return false;
    }
    return true;
}

// An existing result of an earlier visit may carry the same name; it is replaced only on
// request.
bool mayReplace(MWindow& window, const QFileInfo& target, const QString& title) {
    return !target.isFile() ||
           QuestionBox::yesNo(
               &window, title,
               QStringLiteral("%1 already exists in %2. Replace it?")
                   .arg(target.fileName(), QDir::toNativeSeparators(target.absolutePath()))) ==
               QuestionBox::Answer::Yes;
}

} // namespace

void MWindow::qsave() {
    if (!hasResult(*this)) {
        return;
    }
    const std::string path = resultFilePath(QFile::encodeName(img_path).toStdString());
    const QFileInfo target(QFile::decodeName(QByteArray::fromStdString(path)));
    if (mayReplace(*this, target, QStringLiteral("Save"))) {
        write_result(target.filePath());
    }
}

void MWindow::save_as() {
    if (!hasResult(*this)) {
        return;
    }
    const QString offered = QFile::decodeName(
        QByteArray::fromStdString(resultFilePath(QFile::encodeName(img_path).toStdString())));
    QString chosen = FileDialog::getSaveFileName(QStringLiteral("Save result as"), offered,
                                                 QStringLiteral("JPEG images (*.jpg *.jpeg)"));
    if (chosen.isEmpty()) {
        return;
    }
    // The file is a JPEG whatever it is called; a name without the suffix gets it, so the
    // trend's file dialog lists it.
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    if (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg")) {
        chosen += QStringLiteral(".jpg");
    }
    const QFileInfo target(chosen);
    if (mayReplace(*this, target, QStringLiteral("Save As"))) {
        write_result(target.filePath());
    }
}

bool MWindow::write_result(const QString& path) {
    // Encoding a full-resolution image takes a moment.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The photo's own capture date goes with the result, so the trend can place it at
    // the day the photo was taken rather than the day its folder last changed.
    std::string captureDate = readCaptureDate(QFile::encodeName(img_path).toStdString());
    if (!parseExifDateTime(captureDate)) {
        captureDate.clear();
    }
    const auto saved =
        writeResultFile(QFile::encodeName(path).toStdString(), res_image, exif, patient_data,
                        captureDate, result_pixels_per_cm, outline_methods);
    QGuiApplication::restoreOverrideCursor();
    if (!saved.ok()) {
        MessageBox::warning(this, QStringLiteral("Save"),
                            QStringLiteral("The result could not be saved: %1.")
                                .arg(QString::fromStdString(saved.error)));
        return false;
    }
    unsaved.resultSaved();
    // The file itself is named: a folder alone leaves the user to guess which file is new.
    MessageBox::information(
        this, QStringLiteral("Saved image to %1.").arg(QDir::toNativeSeparators(path)));
    return true;
}

} // namespace vardeen
