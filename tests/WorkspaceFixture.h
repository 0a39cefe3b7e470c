#pragma once

// Small helpers for driving a measurement workspace in tests: a window, photographs
// written into a temporary folder and opened through the file-dialog hook, presses
// sent to the image label.
#include "dialogs/FileDialog.h"
#include "workspace/MWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <memory>

namespace workspace_fixture {

inline std::unique_ptr<vardeen::MWindow> makeWindow() {
    return std::make_unique<vardeen::MWindow>(std::make_shared<vardeen::Json>(
        vardeen::Json::parse(R"({"data": {"email": "nurse@example.org"}})")));
}

template <typename T> T* child(vardeen::MWindow& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
}

// Writes a photograph of one colour (blue-green-red) and returns its path.
inline QString writePhoto(const QTemporaryDir& dir, const QString& name, int cols, int rows,
                          const cv::Scalar& bgr = cv::Scalar(0, 0, 0)) {
    const QString path = dir.filePath(name);
    return cv::imwrite(path.toStdString(), cv::Mat(rows, cols, CV_8UC3, bgr)) ? path : QString();
}

// Presses Open and answers the dialog with `path`, or cancels it when `path` is empty.
inline void openPhoto(vardeen::MWindow& window, const QString& path) {
    if (path.isEmpty()) {
        vardeen::FileDialog::setNextCancel();
    } else {
        vardeen::FileDialog::setNextFileName(path);
    }
    child<QPushButton>(window, "Browse_file")->click();
}

inline void sendPress(vardeen::MWindow& window, int x, int y,
                      Qt::MouseButton button = Qt::LeftButton,
                      QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent event(type, QPointF(x, y), button, button, Qt::NoModifier);
    QApplication::sendEvent(child<QLabel>(window, "Image_display"), &event);
}

// What the window keeps as the pixmap last shown, as a comparable image.
inline QImage shownImage(const vardeen::MWindow& window) {
    return window.pixmap_img.toImage().convertToFormat(QImage::Format_RGB888);
}

} // namespace workspace_fixture
