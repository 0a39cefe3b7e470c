#pragma once

#include "service/Json.h"
#include "workspace/LabelPicture.h"

#include <QString>
#include <QStringList>

#include <array>
#include <string>
#include <vector>

class QPlainTextEdit;

namespace vardeen {

class MWindow;
struct AnalysisReply;

// Steps of Analyze shared by the files of the workspace's analysis modes.
// The patient record as the eleven fields read at one Analyze press, keys in the
// service's order; taken into the window only with the reply it was sent with.
Json readPatientRecord(const MWindow& window);
// The eleven patient fields in the same order.
std::array<QPlainTextEdit*, 11> patientEdits(const MWindow& window);
// The common step of every successful press: Draw Rectangle disabled.
void applyCommonSteps(MWindow& window);
// The user record's e-mail address, or an empty text when the record holds none.
std::string userEmail(const MWindow& window);
// One warning for a failed Analyze; the window is left as it was before the press.
void warnAnalyzeFailed(MWindow& window, const std::string& why);

// Takes a checked reply's metadata and image and shows the whole image at the display
// size; the patient record sent with the analysis becomes `patient_data`, the one its
// result is saved with.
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

// After an automatic analysis: the result's outlines read back from its image, every
// wound's outline method automatic, Add Wound and Remove Wound enabled.
void startCorrections(MWindow& window);
// After a hand-drawn analysis: every wound drawn by hand, no corrections.
void takeHandDrawnResult(MWindow& window);

void runHandDrawnAnalysis(MWindow& window, const Json& record);
void runClusterAnalysis(MWindow& window);

} // namespace vardeen
