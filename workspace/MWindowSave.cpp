// Save of the workspace: the latest reply image with its result metadata, beside the
// input image.
#include "dialogs/MessageBox.h"
#include "service/ResultFile.h"
#include "workspace/MWindow.h"

#include <QFile>
#include <QGuiApplication>

namespace vardeen {

void MWindow::qsave() {
    if (img_path.isEmpty() || res_image.empty()) {
        MessageBox::warning(this, QStringLiteral("Save"),
                            QStringLiteral("There is no analysis result to save."));
        return;
    }
    const std::string path = resultFilePath(QFile::encodeName(img_path).toStdString());
    // Encoding a full-resolution image takes a moment.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto saved = writeResultFile(path, res_image, exif);
    QGuiApplication::restoreOverrideCursor();
    if (!saved.ok()) {
        MessageBox::warning(this, QStringLiteral("Save"),
                            QStringLiteral("The result could not be saved: %1.")
                                .arg(QString::fromStdString(saved.error)));
        return;
    }
    MessageBox::information(this, QStringLiteral("Saved image to %1.").arg(dir_path));
}

} // namespace vardeen
