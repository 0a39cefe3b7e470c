// The workspace's wound clusters: presses mark a polygon over the returned image, Analyze
// sums the surface areas of the wounds whose centres lie inside it.
#include "workspace/ClusterSum.h"
#include "workspace/MWindow.h"
#include "workspace/MWindowModes.h"
#include "workspace/ReportLines.h"

#include "ui_mainWindow.h"

namespace vardeen {

namespace {

const QString kClusterWounds = QStringLiteral("Cluster Wounds");

} // namespace

// Starts the mode over whenever it is pressed: earlier corners are dropped, and without a returned
// image to draw on nothing changes.
void MWindow::cluster_wounds() {
    if (res_display_image.empty()) {
        return;
    }
    flag = kClusterWounds;
    coor.clear();
    finish = false;
    showImage(res_display_image);
    calibrating = false;
}

void MWindow::getAreaPos(const QPoint& at, Qt::MouseButton button) {
    if (button != Qt::LeftButton || flag != kClusterWounds || finish) {
        return;
    }
    // Corners are kept as pressed, in pixels of the displayed image. Unlike the outline's points
    // they are not scaled by resize_factor.
    coor.push_back(at);
    areaPaintEvent();
    update();
}

// Two corners give a plain line. Corners A, B, C give A, B, C, A, and a list that already ends in
// A is left as it is.
OverlayLines clusterOverlay(const std::vector<QPoint>& corners) {
    std::vector<cv::Point> points;
    points.reserve(corners.size() + 1);
    for (const QPoint& point : corners) {
        points.emplace_back(point.x(), point.y());
    }
    // Analyze closes the polygon by repeating its first corner; it is not drawn twice.
    if (points.size() >= 3 && points.back() != points.front()) {
        points.push_back(points.front());
    }
    return {points};
}

void MWindow::areaPaintEvent() {
    if (coor.size() < 2 || res_display_image.empty()) {
        return;
    }
    showImage(res_display_image, clusterOverlay(coor));
}

// Every check comes before the first change to the window, so after a warning the user can add
// corners and press Analyze again.
void runClusterAnalysis(MWindow& window) {
    if (window.coor.empty()) {
        warnAnalyzeFailed(window, "no corner of the cluster polygon has been marked yet");
        return;
    }
    std::vector<PolygonPoint> polygon;
    polygon.reserve(window.coor.size() + 1);
    for (const QPoint& point : window.coor) {
        polygon.emplace_back(point.x(), point.y());
    }
    // The closing corner goes into this copy first; in `coor` it would get in the way of further
    // presses if the sum failed.
    polygon.push_back(polygon.front());
    const auto total = clusterSum(window.result, polygon);
    if (!total.ok()) {
        warnAnalyzeFailed(window, "in the latest result " + total.error);
        return;
    }
    const auto lines = clusterReportLines(window.angle, *total.value);
    if (!lines.ok()) {
        warnAnalyzeFailed(window, lines.error);
        return;
    }
    applyCommonSteps(window);
    // Stops getAreaPos and undo_point from altering the polygon that has just been summed.
    window.finish = true;
    window.coor.push_back(window.coor.front());
    window.goto_result_display(toLines(*lines.value), resultTitle());
    window.flag.clear();
}

} // namespace vardeen
