// Save of the workspace: the latest reply image with its result metadata and the patient
// record sent with its analysis, beside the input image.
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

void MWindow::qsave() {
    if (img_path.isEmpty() || res_image.empty()) {
        MessageBox::warning(this, QStringLiteral("Save"),
                            QStringLiteral("There is no analysis result to save."));
        return;
    }
    const std::string path = resultFilePath(QFile::encodeName(img_path).toStdString());
    const QFileInfo target(QFile::decodeName(QByteArray::fromStdString(path)));
    // A result of an earlier visit may carry the same name; it is replaced only on request.
    if (target.isFile() &&
        QuestionBox::yesNo(this, QStringLiteral("Save"),
                           QStringLiteral("%1 already exists in %2. Replace it?")
                               .arg(target.fileName(), QDir::toNativeSeparators(dir_path))) !=
            QuestionBox::Answer::Yes) {
        return;
    }
    // Encoding a full-resolution image takes a moment.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The photo's own capture date goes with the result, so the trend can place it at
    // the day the photo was taken rather than the day its folder last changed.
    std::string captureDate = readCaptureDate(QFile::encodeName(img_path).toStdString());
    if (!parseExifDateTime(captureDate)) {
        captureDate.clear();
    }
    const auto saved =
        writeResultFile(path, res_image, exif, patient_data, captureDate, outline_methods);
    QGuiApplication::restoreOverrideCursor();
    if (!saved.ok()) {
        MessageBox::warning(this, QStringLiteral("Save"),
                            QStringLiteral("The result could not be saved: %1.")
                                .arg(QString::fromStdString(saved.error)));
        return;
    }
    unsaved.resultSaved();
    // The file itself is named: a folder alone leaves the user to guess which file is new.
    MessageBox::information(
        this,
        QStringLiteral("Saved image to %1.").arg(QDir::toNativeSeparators(target.filePath())));
}

} // namespace vardeen
