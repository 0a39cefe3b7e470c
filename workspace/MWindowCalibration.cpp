// The ruler calibration of the workspace: two presses draw the calibration rectangle,
// the rotation slider turns it about its centre.
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "workspace/CalibrationGeometry.h"
#include "workspace/MWindow.h"
#include "workspace/RulerScale.h"

#include "ui_mainWindow.h"

#include <algorithm>
#include <cmath>

namespace vardeen {

namespace {

// The four corners and the first again: an open polyline that closes on the screen.
std::vector<cv::Point> closedOutline(const RectCorners& corners) {
    std::vector<cv::Point> points;
    for (const PixelPoint& corner : corners) {
        points.emplace_back(corner.x, corner.y);
    }
    points.push_back(points.front());
    return points;
}

// A small cross over a single marked point.
OverlayLines pointMark(int x, int y) {
    constexpr int arm = 8;
    return {{cv::Point(x - arm, y), cv::Point(x + arm, y)},
            {cv::Point(x, y - arm), cv::Point(x, y + arm)}};
}

} // namespace

void MWindow::draw_rect() {
    xpoint.clear();
    ypoint.clear();
    cx.reset();
    cy.reset();
    showImage(mod_image);
    calibrating = true;
    ui->Rotate_slider->setValue(0);
    click = false;
    ui->Rotate_slider->setEnabled(true);
    ui->Manual_draw->setEnabled(true);
    ui->Analyze->setEnabled(true);
}

void MWindow::getRectPos(const QPoint& pos, Qt::MouseButton button) {
    if (mod_image.empty()) {
        return;
    }
    if (button == Qt::LeftButton && xpoint.size() < 2) {
        // A second point on the first one measures no length, which the service would
        // divide by; such a press is not recorded and the second point is still awaited.
        const bool onFirstPoint =
            xpoint.size() == 1 && xpoint.front() == pos.x() && ypoint.front() == pos.y();
        if (!onFirstPoint) {
            xpoint.push_back(pos.x());
            ypoint.push_back(pos.y());
        }
        // The first mark is shown at once, so a misplaced one is seen before the second.
        if (xpoint.size() == 1 && !click) {
            showImage(mod_image, pointMark(xpoint.front(), ypoint.front()));
        }
    }
    if (xpoint.size() == 2 && !click) {
        rectPaintEvent();
    }
}

void MWindow::rectPaintEvent() {
    const std::optional<CalibrationRect> rect =
        rectFromPresses({xpoint[0], ypoint[0]}, {xpoint[1], ypoint[1]});
    if (!rect) {
        return;
    }
    showImage(mod_image, {closedOutline(rect->corners)});
    angle = rect->angle;
    length = rect->length;
    cx = rect->cx;
    cy = rect->cy;
}

void MWindow::rotate_rect() {
    click = true;
    const int degrees = ui->Rotate_slider->value();
    if (!cx || !cy || !length) {
        return;
    }
    showImage(mod_image, {closedOutline(turnedRect(*cx, *cy, *length, degrees))});
    angle = degrees;
}

bool MWindow::confirm_ruler_scale() {
    // Without a mark the service is sent none and answers for itself.
    if (!length || !c || !r) {
        return true;
    }
    const RulerScale scale = rulerScale(*length, resize_factor.value_or(1.0), std::max(*c, *r));
    const QString figures = QStringLiteral("5 cm = %1 photo px, which makes the photograph %2 cm "
                                           "across")
                                .arg(std::lround(scale.photoPixelsFor5Cm))
                                .arg(std::lround(scale.photoSpanCm));
    if (scale.verdict == RulerScale::Verdict::Implausible) {
        const QString again =
            ui->Draw_rect->isEnabled()
                ? QStringLiteral("Press Draw Rectangle and click two centimetre marks 5 cm apart")
                : QStringLiteral("Open the photograph again and click two centimetre marks 5 cm "
                                 "apart");
        MessageBox::warning(
            this, QStringLiteral("Analyze"),
            QStringLiteral("The ruler mark is too short to measure with: %1 (at least %2 photo px "
                           "and at most %3 cm are needed). %4; zoom in to place them exactly.")
                .arg(figures)
                .arg(kMinPhotoPixelsFor5Cm)
                .arg(kMaxPhotoSpanCm)
                .arg(again));
        return false;
    }
    if (scale.verdict == RulerScale::Verdict::Coarse) {
        return QuestionBox::yesNo(this, QStringLiteral("Analyze"),
                                  QStringLiteral("The ruler mark is short: %1, so the "
                                                 "measurements will be coarse.\n\nAnalyze "
                                                 "anyway?")
                                      .arg(figures)) == QuestionBox::Answer::Yes;
    }
    return true;
}

} // namespace vardeen
