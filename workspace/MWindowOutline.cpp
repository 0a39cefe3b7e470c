// The workspace's hand-drawn outline: presses mark the corners, Analyze sends the closed
// outline in full-resolution pixels.
#include "dialogs/BusyFeedback.h"
#include "service/AnalysisClient.h"
#include "service/ImageCodec.h"
#include "workspace/AnalysisReply.h"
#include "workspace/MWindow.h"
#include "workspace/MWindowModes.h"

#include "ui_mainWindow.h"

namespace vardeen {

namespace {

// `flag` holds this text while the outline is being marked. getManualPos compares against the same
// constant, and a finished analysis clears `flag`, which ends the mode.
const QString kDrawManually = QStringLiteral("Draw Manually");

} // namespace

// Starts an outline from nothing, dropping the corners of an earlier one. Without an image, or
// when the full decode does not succeed, the current mode stays as it is.
void MWindow::draw_boundary() {
    // Outline points are kept in full-resolution pixels, which need the full decode.
    if (mod_image.empty() || !await_full_image()) {
        return;
    }
    flag = kDrawManually;
    // `pos` keeps the corners in display pixels for drawing, `dpos` the same corners in
    // full-resolution pixels for the service. They are cleared, extended and undone together, so
    // an index means the same corner in both.
    pos.clear();
    dpos.clear();
    done = false;
    showImage(mod_image);
    calibrating = false;
}

void MWindow::getManualPos(const QPoint& at, Qt::MouseButton button) {
    if (button != Qt::LeftButton || flag != kDrawManually || done || !resize_factor) {
        return;
    }
    // With a resize_factor of 2, a press at (100, 40) is kept as (200, 80) here and as (100, 40)
    // in `pos`.
    dpos.emplace_back(at.x() * *resize_factor, at.y() * *resize_factor);
    pos.push_back(at);
    boundaryPaintEvent();
    update();
}

void MWindow::boundaryPaintEvent() {
    // A line needs two corners, so the first press is recorded but draws nothing yet.
    if (pos.size() < 2 || mod_image.empty()) {
        return;
    }
    std::vector<cv::Point> points;
    points.reserve(pos.size());
    for (const QPoint& point : pos) {
        points.emplace_back(point.x(), point.y());
    }
    showImage(mod_image, {points});
}

void runHandDrawnAnalysis(MWindow& window, const Json& record) {
    if (window.dpos.empty()) {
        warnAnalyzeFailed(window, "no point of the outline has been marked yet");
        return;
    }
    const std::string email = userEmail(window);
    if (email.empty()) {
        warnAnalyzeFailed(window, "the signed-in user's record holds no e-mail address");
        return;
    }
    if (window.orig_image.empty() || !window.new_c || !window.new_r) {
        warnAnalyzeFailed(window, "no image is open");
        return;
    }
    // The closing corner goes on a copy: A, B, C is sent as A, B, C, A. `window.dpos` stays open
    // until the reply is accepted, so a press after a failure does not close it twice.
    PointList closed = window.dpos;
    closed.push_back(closed.front());
    const std::string category = window.category.toStdString();
    const Json measurement = window.length ? Json(*window.length) : Json(nullptr);
    BusyFeedback busy(&window, BusyFeedback::analysing());
    const auto reply =
        send_hand_draw_req(email, window.orig_image, *window.new_c, *window.new_r, window.angle,
                           measurement, closed, category, window.imgcreate.toStdString(), record);
    auto checked = readAnalysisReply(
        reply, category, replyPixelBound(window.orig_image.cols, window.orig_image.rows));
    // The reply is taken into the window only if it could be read. A failure of either step ends
    // up in `why`, and nothing below the check runs.
    const std::string why =
        checked.ok() ? takeAnalysisReply(window, *checked.value, record) : checked.error;
    // The reply is handled; what follows is a message or the report.
    busy.done();
    if (!why.empty()) {
        warnAnalyzeFailed(window, why);
        return;
    }
    applyCommonSteps(window);
    takeHandDrawnResult(window);
    // `dpos` is now one corner longer than `pos`. `done` keeps getManualPos and undo_point away
    // from the two lists until draw_boundary clears them.
    window.done = true;
    window.dpos = std::move(closed);
    if (checked.value->wounds.empty()) {
        window.goto_result_display(
            {QStringLiteral("No wound marked by user. Please try another image")}, resultTitle());
    } else {
        window.result = checked.value->wounds;
        window.ui->Save->setEnabled(true);
        window.ui->Input_image_toggle->setEnabled(true);
        window.ui->Output_image_toggle->setEnabled(true);
        window.ui->Wound_cluster->setEnabled(false);
        window.goto_result_display(toLines(checked.value->report), resultTitle());
    }
    window.flag.clear();
}

} // namespace vardeen
