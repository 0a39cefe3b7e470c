#pragma once

#include "service/Json.h"
#include "workspace/LabelPicture.h"

#include <QString>
#include <QStringList>

#include <array>
#include <string>
#include <vector>

namespace vardeen {

class MWindow;
struct AnalysisReply;

// The eleven patient fields as one Analyze press read them, with the record built from
// them; taken into the window only once the press has succeeded.
struct PatientRecord {
    std::array<QString, 11> values;
    Json data;
};

// Steps of Analyze shared by the files of the workspace's analysis modes.
PatientRecord readPatientRecord(const MWindow& window);
// The common steps of every successful press: the patient members, `patient_data` and
// Draw Rectangle disabled.
void applyCommonSteps(MWindow& window, const PatientRecord& record);
// The user record's e-mail address, or an empty text when the record holds none.
std::string userEmail(const MWindow& window);
// One warning for a failed Analyze; the window is left as it was before the press.
void warnAnalyzeFailed(MWindow& window, const std::string& why);

// Takes a checked reply's metadata and image and shows the whole image at the display
// size; the patient record sent with the analysis is the one its result is saved with.
// On failure it changes nothing and returns why; on success an empty text.
std::string takeAnalysisReply(MWindow& window, AnalysisReply& reply, const Json& patientRecord);
QStringList toLines(const std::vector<std::string>& lines);
// The title of every result dialog that Analyze opens.
inline QString resultTitle() {
    return QStringLiteral("Result");
}

// The cluster polygon as drawn over the returned image: closed once it has three corners,
// so the user sees the region whose wounds are summed.
OverlayLines clusterOverlay(const std::vector<QPoint>& corners);

void runHandDrawnAnalysis(MWindow& window, const PatientRecord& record);
void runClusterAnalysis(MWindow& window, const PatientRecord& record);

} // namespace vardeen
