#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vardeen {

// One saved result as the healing trajectory takes it.
struct TrajectoryVisit {
    // Trimmed; empty when the result names no patient.
    std::string patientId;
    // The date as shown, and its day (days since 1 January 1970).
    std::string dateText;
    int day = 0;
    // The wound area of the result: the sum of its wounds' surface areas, sq cm.
    double area = 0.0;
};

// A visit in the trajectory, the earliest first.
struct TrajectoryPoint {
    // Which of the visits handed in it is.
    std::size_t input = 0;
    std::string dateText;
    int daysSinceFirst = 0;
    double area = 0.0;
    // Percentage of the first visit's area that has gone (negative when the wound grew),
    // as the results table reports it; none when the first area is 0, of which no share
    // can be taken.
    std::optional<double> reductionPct;
};

// The healing figures of one patient's visits at two or more dates. Changes are signed
// as the trend words them: negative when the wound got smaller.
struct HealingTrajectory {
    std::vector<TrajectoryPoint> points;
    // Days from the first visit to the last.
    int spanDays = 0;
    // Change of the area per week from the first visit to the last, sq cm; and as a
    // percentage of the first area (none when the first area is 0).
    double weeklyAreaChange = 0.0;
    std::optional<double> weeklyChangePct;
    // The visits reach day 28 after the first one; the change by then, interpolated
    // linearly between the visits around day 28 (none when the first area is 0), and the
    // days of the two visits it comes from (both 28 when a visit fell on day 28).
    bool fourWeeksReached = false;
    std::optional<double> fourWeekChangePct;
    int fourWeekFromDay = 0;
    int fourWeekToDay = 0;
};

// The visit a result's metadata, patient fields and capture date stand for, at the date the
// trend plots it; a failure when that date cannot be read, a wound's area is no number or
// a wound's figures are beyond the bounds of service/FigureBounds.h.
Outcome<TrajectoryVisit> trajectoryVisit(const Json& metadata, const Json& patient,
                                         const std::string& captureDate);

// The visits by date (visits of one date keep the order given) with each one's reduction
// against the first. Refused when an area is not finite, negative or beyond kMaxAreaSqCm,
// and when the visits name two or more patients: results that name no patient are taken
// as chosen, as the trend takes them.
Outcome<std::vector<TrajectoryPoint>> areaReductions(const std::vector<TrajectoryVisit>& visits);

// The reductions with the weekly rate and the four-week reduction; refused as above, and
// when the visits do not fall on two or more dates.
Outcome<HealingTrajectory> healingTrajectory(const std::vector<TrajectoryVisit>& visits);

// Number texts the window, the report and the command-line reader share: a percentage or
// rate to one decimal, an area to two, never "-0.0".
std::string oneDecimal(double value);
std::string twoDecimals(double value);

// A change of the area in percent with its sign and its word, as the trend and the reports
// give every change: "+78.2 %, larger", "0.0 %, unchanged", and for a wound that got
// smaller a true minus sign (U+2212) before "66.1 %, smaller".
std::string signedChangeText(double changePct);

// The one form a result's date takes in the trend and the reports: ISO yyyy-mm-dd, which
// no reader can take for another day. A text that is no result date shows as it is.
std::string shownDate(const std::string& dateText);

// The figures as lines of text: one per visit, then the weekly change and the change at
// four weeks.
std::vector<std::string> trajectoryLines(const HealingTrajectory& trajectory);
// The change at four weeks, with the visits it is interpolated between.
std::string fourWeekText(const HealingTrajectory& trajectory);
std::string weeklyChangeText(const HealingTrajectory& trajectory);

} // namespace vardeen
