// The workspace's category choice, the common steps of Analyze and the automatic
// analysis.
#include "dialogs/BusyFeedback.h"
#include "dialogs/MessageBox.h"
#include "service/ImageCodec.h"
#include "workspace/AnalysisReply.h"
#include "workspace/MWindow.h"
#include "workspace/MWindowModes.h"

#include "ui_mainWindow.h"

#include <QPlainTextEdit>
#include <QRadioButton>

#include <opencv2/imgproc.hpp>

#include <array>
#include <cstdint>
#include <new>
#include <string>

namespace vardeen {

namespace {

struct PatientField {
    const char* key;
    QPlainTextEdit* Ui::MWindow::*edit;
};

// The patient record's keys in the order the service expects them.
const std::array<PatientField, 11> kPatientFields = {{
    {"Patient ID", &Ui::MWindow::patient_id},
    {"Visit Date", &Ui::MWindow::visit_date},
    {"Wound Type", &Ui::MWindow::wound_type},
    {"Graft Name", &Ui::MWindow::graft_name},
    {"Graft Size(sq cm)", &Ui::MWindow::graft_amount},
    {"Wound Depth(cm)", &Ui::MWindow::wound_depth},
    {"Patient Height(cm)", &Ui::MWindow::patient_ht},
    {"Patient Age", &Ui::MWindow::age},
    {"Patient Weight(kg)", &Ui::MWindow::patient_wt},
    {"Patient Gender", &Ui::MWindow::gender},
    {"Patient Ethnicity", &Ui::MWindow::ethnicity},
}};

// The request counter of the category grows in the record every main window shares. A
// record without an integer counter is left as it is: it is the service's to keep.
void countRequest(MWindow& window) {
    if (!window.user_details) {
        return;
    }
    const char* key =
        window.category == QLatin1String("wound") ? "wound_total_requests" : "skin_total_requests";
    const auto data = window.user_details->find("data");
    if (data == window.user_details->end() || !data->is_object()) {
        return;
    }
    const auto counter = data->find(key);
    if (counter != data->end() && counter->is_number_integer()) {
        *counter = counter->get<std::int64_t>() + 1;
    }
}

void runAutomaticAnalysis(MWindow& window, const Json& record) {
    const std::string email = userEmail(window);
    if (email.empty()) {
        warnAnalyzeFailed(window, "the signed-in user's record holds no e-mail address");
        return;
    }
    if (window.orig_image.empty() || !window.new_c || !window.new_r) {
        warnAnalyzeFailed(window, "no image is open");
        return;
    }
    const std::string category = window.category.toStdString();
    const Json measurement = window.length ? Json(*window.length) : Json(nullptr);
    BusyFeedback busy(&window, BusyFeedback::analysing());
    const auto reply =
        send_process_req(email, window.orig_image, *window.new_c, *window.new_r, window.angle,
                         measurement, category, window.imgcreate.toStdString(), record);
    auto checked =
        readAnalysisReply(reply, category, replyPixelBound(*window.new_c, *window.new_r));
    const std::string why =
        checked.ok() ? takeAnalysisReply(window, *checked.value, record) : checked.error;
    // The reply is handled; what follows is a message or the report.
    busy.done();
    if (!why.empty()) {
        warnAnalyzeFailed(window, why);
        return;
    }
    applyCommonSteps(window);
    startCorrections(window);
    if (checked.value->wounds.empty()) {
        window.goto_result_display({QStringLiteral("No wound detected. Please try another image")},
                                   resultTitle());
        return;
    }
    countRequest(window);
    window.result = checked.value->wounds;
    window.ui->Save->setEnabled(true);
    window.ui->Input_image_toggle->setEnabled(true);
    window.ui->Output_image_toggle->setEnabled(true);
    window.ui->Manual_draw->setEnabled(true);
    window.ui->Wound_cluster->setEnabled(true);
    window.goto_result_display(toLines(checked.value->report), resultTitle());
}

} // namespace

Json readPatientRecord(const MWindow& window) {
    Json record = Json::object();
    for (const PatientField& field : kPatientFields) {
        record[field.key] = ((*window.ui).*field.edit)->toPlainText().toStdString();
    }
    return record;
}

std::array<QPlainTextEdit*, 11> patientEdits(const MWindow& window) {
    std::array<QPlainTextEdit*, 11> edits{};
    for (std::size_t i = 0; i < kPatientFields.size(); ++i) {
        edits[i] = (*window.ui).*kPatientFields[i].edit;
    }
    return edits;
}

void applyCommonSteps(MWindow& window) {
    window.ui->Draw_rect->setEnabled(false);
}

std::string userEmail(const MWindow& window) {
    if (!window.user_details || !window.user_details->is_object()) {
        return {};
    }
    const auto data = window.user_details->find("data");
    if (data == window.user_details->end() || !data->is_object()) {
        return {};
    }
    const auto email = data->find("email");
    return email != data->end() && email->is_string() ? email->get<std::string>() : std::string();
}

void warnAnalyzeFailed(MWindow& window, const std::string& why) {
    // A request's failure comes as a sentence of its own; the workspace's own reasons
    // are clauses that finish this one.
    const QString reason = QString::fromStdString(why);
    const QString text =
        reason.endsWith(QLatin1Char('.'))
            ? QStringLiteral("The analysis could not be completed. %1").arg(reason)
            : QStringLiteral("The analysis could not be completed: %1.").arg(reason);
    MessageBox::warning(&window, QStringLiteral("Analyze"), text);
}

std::string takeAnalysisReply(MWindow& window, AnalysisReply& reply, const Json& patientRecord) {
    const cv::Size shown(window.new_c.value_or(reply.image.cols),
                         window.new_r.value_or(reply.image.rows));
    cv::Mat display = reply.image;
    // A hand-drawn analysis answers with the full-resolution photograph: all of it is
    // shown, scaled to the display size, so an outline anywhere on it stays in view.
    if (reply.image.size() != shown) {
        try {
            cv::resize(reply.image, display, shown, 0, 0, cv::INTER_AREA);
        } catch (const cv::Exception& e) {
            return std::string("the returned image could not be scaled: ") + e.what();
        } catch (const std::bad_alloc&) {
            return "there is not enough memory to show the returned image";
        }
    }
    window.exif = std::move(reply.exif);
    window.patient_data = patientRecord;
    // The mark is in display pixels; the reply image may be at the display size or at the
    // photograph's, and the calibration is kept in pixels of the image that is saved.
    window.result_pixels_per_cm.reset();
    if (window.length && *window.length > 0.0 && window.new_c && *window.new_c > 0) {
        window.result_pixels_per_cm =
            *window.length / 5.0 * reply.image.cols / static_cast<double>(*window.new_c);
    }
    window.unsaved.resultTaken();
    window.res_image = reply.image;
    window.res_display_image = std::move(display);
    window.showImage(window.res_display_image);
    return {};
}

QStringList toLines(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list;
}

void MWindow::onClicked() {
    const auto* button = qobject_cast<const QRadioButton*>(sender());
    // Switching sends one notification for the button unchecked and one for the button
    // checked; only the second counts.
    if (!button || !button->isChecked()) {
        return;
    }
    if (button->text() == QLatin1String("Wound")) {
        category = QStringLiteral("wound");
    } else if (button->text() == QLatin1String("Skin Lesion")) {
        category = QStringLiteral("skin");
    }
}

void MWindow::analyze() {
    // Both analyses send the full-resolution photograph; a failed decode has been reported.
    if (full_image.valid() && !await_full_image()) {
        return;
    }
    // Both analyses send the calibration and the record: each is questioned before
    // anything goes, so a slip is put right rather than filed.
    const bool sends = flag.isEmpty() || flag == QLatin1String("Draw Manually");
    if (sends && (!confirm_ruler_scale() || !confirm_visit_date())) {
        return;
    }
    if (flag.isEmpty()) {
        runAutomaticAnalysis(*this, readPatientRecord(*this));
    } else if (flag == QLatin1String("Draw Manually")) {
        runHandDrawnAnalysis(*this, readPatientRecord(*this));
    } else if (flag == QLatin1String("Cluster Wounds")) {
        // Nothing is sent, so the record of the analysis whose wounds are summed stays.
        runClusterAnalysis(*this);
    } else if (flag == QLatin1String("Add Wound")) {
        accept_wound();
    } else if (flag == QLatin1String("Remove Wound")) {
        drop_wound();
    }
}

} // namespace vardeen
