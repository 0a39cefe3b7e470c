// The workspace's corrections of an automatic result: Add Wound proposes a missed wound's
// outline from clicks (or takes it point by point from a service that proposes none),
// measures it as Draw by Hand does and joins it to the result; Remove Wound takes a wound
// off. The result image is drawn again from the display image each time.
#include "dialogs/BusyFeedback.h"
#include "dialogs/MessageBox.h"
#include "dialogs/QuestionBox.h"
#include "service/AnalysisClient.h"
#include "service/ImageCodec.h"
#include "service/NumberText.h"
#include "service/ServiceError.h"
#include "workspace/AnalysisReply.h"
#include "workspace/MWindow.h"
#include "workspace/MWindowModes.h"
#include "workspace/ReportLines.h"
#include "workspace/ResultDrawing.h"

#include "ui_mainWindow.h"

#include <algorithm>
#include <cmath>

namespace vardeen {

namespace {

const QString kAddWound = QStringLiteral("Add Wound");
const QString kRemoveWound = QStringLiteral("Remove Wound");
const QString kTitle = QStringLiteral("Add Wound");
// How near to a wound's number, in display pixels, a press takes that wound.
constexpr double kNumberReach = 20.0;

OverlayLines closedLine(const WoundOutline& outline) {
    std::vector<cv::Point> points;
    for (const auto& [x, y] : outline) {
        points.emplace_back(cvRound(x), cvRound(y));
    }
    if (!points.empty()) {
        points.push_back(points.front());
    }
    return {points};
}

Json woundsOf(const MWindow& window) {
    const auto wounds = window.exif.is_object() ? window.exif.find("wound") : window.exif.end();
    return window.exif.is_object() && wounds != window.exif.end() && wounds->is_array()
               ? *wounds
               : Json::array();
}

// The outline of the service's reply, in display pixels; nothing for a reply without one.
std::optional<WoundOutline> outlineOf(const Json& body) {
    const auto data = body.is_object() ? body.find("data") : body.end();
    if (!body.is_object() || data == body.end() || !data->is_object()) {
        return std::nullopt;
    }
    const auto outline = data->find("outline");
    if (outline == data->end() || !outline->is_array() || outline->size() < 3) {
        return std::nullopt;
    }
    WoundOutline points;
    for (const Json& point : *outline) {
        if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
            !point[1].is_number()) {
            return std::nullopt;
        }
        points.emplace_back(point[0].get<double>(), point[1].get<double>());
    }
    return points;
}

// Whether every wound's outline is known, so the result image can be drawn again whole.
bool outlinesKnown(const MWindow& window) {
    return window.wound_outlines.size() == woundsOf(window).size() &&
           std::none_of(window.wound_outlines.begin(), window.wound_outlines.end(),
                        [](const WoundOutline& outline) { return outline.empty(); });
}

// The result's wounds changed: the window takes the list. A wound can be taken off only
// while every outline is known: one that is not could not be drawn again.
void takeCorrectedWounds(MWindow& window, Json wounds) {
    window.exif["wound"] = wounds;
    window.result = std::move(wounds);
    window.unsaved.resultTaken();
    window.ui->Save->setEnabled(true);
    window.ui->Remove_wound->setEnabled(!window.result.empty() && outlinesKnown(window));
    window.ui->Wound_cluster->setEnabled(!window.result.empty());
}

void endAdding(MWindow& window) {
    window.add_points.clear();
    window.add_labels.clear();
    window.proposal.clear();
    window.add_corners.clear();
    window.add_by_hand = false;
}

} // namespace

void startCorrections(MWindow& window) {
    window.proposal.clear();
    const Json wounds = woundsOf(window);
    std::vector<PolygonPoint> centroids;
    for (const Json& entry : wounds) {
        // Far off the image, a wound without a centroid is given no stroke of another.
        centroids.push_back(centroidOf(entry).value_or(PolygonPoint(-1e9, -1e9)));
    }
    window.wound_outlines =
        outlinesFromResult(window.res_display_image, window.mod_image, centroids);
    window.outline_methods.assign(wounds.size(), kOutlineAutomatic);
    window.ui->Add_wound->setEnabled(true);
    // A service that draws its outlines in another way leaves them unknown.
    window.ui->Remove_wound->setEnabled(!wounds.empty() && outlinesKnown(window));
}

void takeHandDrawnResult(MWindow& window) {
    window.outline_methods.assign(woundsOf(window).size(), kOutlineHand);
    window.wound_outlines.clear();
    // Its image is the photograph at full resolution, on which no other wound is drawn.
    window.ui->Add_wound->setEnabled(false);
    window.ui->Remove_wound->setEnabled(false);
}

void MWindow::clear_corrections() {
    outline_methods.clear();
    wound_outlines.clear();
    endAdding(*this);
}

void MWindow::redraw_result() {
    const Json wounds = woundsOf(*this);
    // With an outline unknown, the wound just added is drawn over the result image as it
    // is, which keeps every other wound as the service drew it.
    const bool whole = outlinesKnown(*this);
    std::vector<DrawnWound> drawn;
    for (std::size_t i = whole || wounds.empty() ? 0 : wounds.size() - 1; i < wounds.size(); ++i) {
        const Json& entry = wounds[i];
        DrawnWound wound;
        if (i < wound_outlines.size()) {
            wound.outline = wound_outlines[i];
        }
        wound.centroid = centroidOf(entry);
        const auto number = entry.is_object() ? entry.find("number") : entry.end();
        if (entry.is_object() && number != entry.end()) {
            wound.number = numberText(*number);
        }
        drawn.push_back(std::move(wound));
    }
    res_image = drawResult(whole ? mod_image : res_display_image, drawn);
    res_display_image = res_image;
    showImage(res_display_image);
}

void MWindow::add_wound() {
    // The joined outline is measured at full resolution, which needs the full decode.
    if (res_display_image.empty() || !await_full_image()) {
        return;
    }
    flag = kAddWound;
    calibrating = false;
    endAdding(*this);
    showImage(res_display_image);
}

void MWindow::getAddPos(const QPoint& at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    if (button != Qt::LeftButton || flag != kAddWound) {
        return;
    }
    if (add_by_hand) {
        add_corners.push_back(at);
        addPaintEvent();
        return;
    }
    const bool wound = !(modifiers & Qt::ShiftModifier);
    // A click off the wound means nothing before there is a wound to cut.
    if (!wound && proposal.empty()) {
        return;
    }
    const std::string email = userEmail(*this);
    if (email.empty()) {
        warnAnalyzeFailed(*this, "the signed-in user's record holds no e-mail address");
        return;
    }
    if (orig_image.empty() || !new_c || !new_r) {
        warnAnalyzeFailed(*this, "no image is open");
        return;
    }
    PointList points = add_points;
    std::vector<int> labels = add_labels;
    points.emplace_back(at.x(), at.y());
    labels.push_back(wound ? 1 : 0);
    BusyFeedback busy(this, BusyFeedback::analysing());
    const auto reply =
        send_outline_req(email, orig_image, *new_c, *new_r, category.toStdString(), points, labels);
    busy.done();
    if (!reply.ok()) {
        MessageBox::warning(this, kTitle,
                            QStringLiteral("No outline could be proposed: %1; the click was not "
                                           "taken.")
                                .arg(QString::fromStdString(reply.error)));
        return;
    }
    if (reply.value->status == 404) {
        add_by_hand = true;
        MessageBox::information(
            this, QStringLiteral("This analysis service proposes no outlines. Click around the "
                                 "wound point by point, then press Enter or Analyze."));
        return;
    }
    const auto outline = outlineOf(reply.value->body);
    if (!outline) {
        const auto reason = serviceErrorText(reply.value->body);
        const QString why = reason ? QString::fromStdString(*reason)
                                   : QStringLiteral("the service's reply holds no outline.");
        // A first click that finds nothing leaves the wound to be drawn by hand; a later
        // one is dropped and the proposal so far stays.
        if (proposal.empty()) {
            add_by_hand = true;
            MessageBox::warning(this, kTitle,
                                QStringLiteral("No outline was proposed: %1 Click around the "
                                               "wound point by point, then press Enter or "
                                               "Analyze.")
                                    .arg(why));
        } else {
            MessageBox::warning(
                this, kTitle,
                QStringLiteral("The click was not taken: %1 The outline proposed before stays.")
                    .arg(why));
        }
        return;
    }
    add_points = std::move(points);
    add_labels = std::move(labels);
    proposal = *outline;
    addPaintEvent();
}

void MWindow::addPaintEvent() {
    if (add_by_hand) {
        std::vector<cv::Point> corners;
        for (const QPoint& point : add_corners) {
            corners.emplace_back(point.x(), point.y());
        }
        showImage(res_display_image, {corners});
    } else {
        showImage(res_display_image, closedLine(proposal));
    }
    update();
}

void MWindow::drop_wound() {
    if (flag != kAddWound && flag != kRemoveWound) {
        return;
    }
    flag.clear();
    endAdding(*this);
    showImage(res_display_image);
    update_status();
}

void MWindow::accept_wound() {
    if (flag != kAddWound) {
        return;
    }
    WoundOutline outline = proposal;
    if (add_by_hand) {
        outline.clear();
        for (const QPoint& point : add_corners) {
            outline.emplace_back(point.x(), point.y());
        }
    }
    if (outline.size() < 3) {
        warnAnalyzeFailed(*this, add_by_hand ? "an outline needs at least three points"
                                             : "no outline has been proposed yet: click inside "
                                               "the wound first");
        return;
    }
    const std::string email = userEmail(*this);
    if (email.empty()) {
        warnAnalyzeFailed(*this, "the signed-in user's record holds no e-mail address");
        return;
    }
    if (orig_image.empty() || !new_c || !new_r || !resize_factor) {
        warnAnalyzeFailed(*this, "no image is open");
        return;
    }
    // Sent as Draw by Hand sends its outline: full-resolution pixels, the first repeated.
    PointList closed;
    for (const auto& [x, y] : outline) {
        closed.emplace_back(x * *resize_factor, y * *resize_factor);
    }
    closed.push_back(closed.front());
    const std::string wordedCategory = category.toStdString();
    const Json measurement = length ? Json(*length) : Json(nullptr);
    BusyFeedback busy(this, BusyFeedback::analysing());
    // The wound joins the result of the record it was analysed with.
    const auto reply =
        send_hand_draw_req(email, orig_image, *new_c, *new_r, angle, measurement, closed,
                           wordedCategory, imgcreate.toStdString(), patient_data);
    const auto checked =
        readAnalysisReply(reply, wordedCategory, replyPixelBound(orig_image.cols, orig_image.rows));
    busy.done();
    if (!checked.ok()) {
        warnAnalyzeFailed(*this, checked.error);
        return;
    }
    if (checked.value->wounds.empty()) {
        warnAnalyzeFailed(*this, "the service measured no wound inside the outline");
        return;
    }
    auto joined = joinWound(woundsOf(*this), checked.value->wounds[0], *resize_factor);
    if (!joined.ok()) {
        warnAnalyzeFailed(*this, joined.error);
        return;
    }
    const auto report = analysisReportLines(exif["orientation"], *joined.value, wordedCategory);
    if (!report.ok()) {
        warnAnalyzeFailed(*this, "in the corrected result " + report.error);
        return;
    }
    applyCommonSteps(*this);
    wound_outlines.push_back(std::move(outline));
    outline_methods.push_back(add_by_hand ? kOutlineHand : kOutlineClicks);
    takeCorrectedWounds(*this, std::move(*joined.value));
    flag.clear();
    endAdding(*this);
    redraw_result();
    goto_result_display(toLines(*report.value), resultTitle());
}

void MWindow::remove_wound() {
    if (res_display_image.empty() || woundsOf(*this).empty()) {
        return;
    }
    flag = kRemoveWound;
    calibrating = false;
    endAdding(*this);
    showImage(res_display_image);
}

void MWindow::getRemovePos(const QPoint& at, Qt::MouseButton button) {
    if (button != Qt::LeftButton || flag != kRemoveWound) {
        return;
    }
    const Json wounds = woundsOf(*this);
    const auto index = woundAt(wounds, wound_outlines, at.x(), at.y(), kNumberReach);
    if (!index) {
        return;
    }
    const Json& entry = wounds[*index];
    const auto text = [&entry](const char* key) {
        const auto value = entry.is_object() ? entry.find(key) : entry.end();
        return entry.is_object() && value != entry.end()
                   ? QString::fromStdString(numberText(*value))
                   : QStringLiteral("?");
    };
    const QString question =
        QStringLiteral("Remove wound %1 (%2 sq cm) from the result? The wounds after it are "
                       "numbered again.")
            .arg(text("number"), text("surface_area"));
    if (QuestionBox::yesNo(this, kRemoveWound, question) != QuestionBox::Answer::Yes) {
        return;
    }
    if (*index < wound_outlines.size()) {
        wound_outlines.erase(wound_outlines.begin() + static_cast<std::ptrdiff_t>(*index));
    }
    if (*index < outline_methods.size()) {
        outline_methods.erase(outline_methods.begin() + static_cast<std::ptrdiff_t>(*index));
    }
    takeCorrectedWounds(*this, removeWound(wounds, *index));
    if (result.empty()) {
        flag.clear();
    }
    redraw_result();
}

} // namespace vardeen
