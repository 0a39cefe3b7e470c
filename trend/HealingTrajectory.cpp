/*
 * Turns saved wound results into the figures and sentences of one patient's healing course. Each
 * result first becomes a visit with a day number and a summed area; the visits are then ordered by
 * day and measured against the earliest, and from those points come the weekly rate and the change
 * at day 28. Bad input stops the chain with a failure carrying its reason, which later steps pass
 * on unchanged. The text functions at the end only word finished figures. Reductions count
 * shrinkage as positive, while changes count it as negative, so the sign flips wherever one
 * becomes the other.
 */
#include "trend/HealingTrajectory.h"

#include "service/FigureBounds.h"
#include "service/ResultDate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vardeen {
namespace {

constexpr int kFourWeeks = 28;
// The minus sign of a signed change: a hyphen reads as a dash beside a figure.
const char* const kMinus = "\u2212";

// Text of nothing but blanks comes back empty, so a blank patient ID counts as no ID at all.
std::string trimmed(const std::string& text) {
    const char* const blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string result = text;
    // A value that rounds to zero from below is zero, not "-0.0".
    if (result.front() == '-' && result.find_first_not_of("-0.") == std::string::npos) {
        // With one decimal, -0.04 prints as "-0.0" and loses its sign here; "-0.5" holds another
        // digit and keeps it.
        result.erase(0, 1);
    }
    return result;
}

// The day of the calendar a count of days since 1 January 1970 falls on (H. Hinnant's
// civil_from_days).
CivilDate civilOfDay(int days) {
    // The count is moved to start at 1 March of year 0, which puts the leap day at the end of a
    // year. Day 0 becomes 719468: era 4, year 369 of it, day 306 of that year, hence month 1, day
    // 1 and year 1970.
    days += 719468;
    // Integer division rounds towards zero, so a negative count is lowered first to land in the
    // era before.
    const int era = (days >= 0 ? days : days - 146096) / 146097;
    const int dayOfEra = days - era * 146097;
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int shifted = (5 * dayOfYear + 2) / 153;
    const int day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const int month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    return CivilDate{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// From 20 to 5 gives 75, from 20 to 30 gives -50. A first area of 0 would divide by zero and gives
// none.
std::optional<double> reduction(double first, double now) {
    if (first == 0.0) {
        return std::nullopt;
    }
    return (first - now) / first * 100.0;
}

} // namespace

Outcome<TrajectoryVisit> trajectoryVisit(const Json& metadata, const Json& patient,
                                         const std::string& captureDate) {
    TrajectoryVisit visit;
    if (patient.is_object()) {
        const auto id = patient.find("Patient ID");
        if (id != patient.end() && id->is_string()) {
            visit.patientId = trimmed(id->get<std::string>());
        }
    }
    const ResultDate date = resultDateOf(patient, captureDate, metadata);
    const auto day = dayOfDateText(date.text);
    if (!day) {
        return Outcome<TrajectoryVisit>::failure("its date \"" + date.text +
                                                 "\" is no date of the form month/day/year");
    }
    visit.dateText = date.text;
    visit.day = *day;
    const auto wounds = metadata.find("wound");
    // Metadata without a wound list is accepted and leaves the area at 0; a list of another type
    // is refused.
    if (wounds != metadata.end()) {
        if (!wounds->is_array()) {
            return Outcome<TrajectoryVisit>::failure("its wound list is not a list");
        }
        if (const auto why = implausibleWounds(*wounds)) {
            return Outcome<TrajectoryVisit>::failure(*why);
        }
        for (const Json& entry : *wounds) {
            const auto area = entry.is_object() ? entry.find("surface_area") : entry.end();
            // The order of these tests matters: the iterator is compared and read only once the
            // entry is known to be an object.
            if (!entry.is_object() || area == entry.end() || !area->is_number()) {
                return Outcome<TrajectoryVisit>::failure("a wound's area is not a number");
            }
            visit.area += area->get<double>();
        }
    }
    return Outcome<TrajectoryVisit>::success(visit);
}

Outcome<std::vector<TrajectoryPoint>> areaReductions(const std::vector<TrajectoryVisit>& visits) {
    using Points = std::vector<TrajectoryPoint>;
    std::vector<std::string> patients;
    for (const TrajectoryVisit& visit : visits) {
        // An area beyond sense would print as "inf", "nan" or a number of 300 digits.
        if (const auto why = outOfBounds(visit.area, 0.0, kMaxAreaSqCm,
                                         "the wound area on " + visit.dateText, "sq cm")) {
            return Outcome<Points>::failure(*why);
        }
        // Visits without an ID are passed over, so they can stand beside those of one named
        // patient without a refusal.
        if (!visit.patientId.empty() &&
            std::find(patients.begin(), patients.end(), visit.patientId) == patients.end()) {
            patients.push_back(visit.patientId);
        }
    }
    if (patients.size() > 1) {
        std::string names;
        for (const std::string& id : patients) {
            names += (names.empty() ? "" : ", ") + id;
        }
        return Outcome<Points>::failure("the results name different patients (" + names +
                                        "); a healing trajectory follows one patient");
    }
    // Positions are sorted instead of visits, so that each point can still tell which input it
    // came from.
    std::vector<std::size_t> order(visits.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&visits](std::size_t a, std::size_t b) {
        return visits[a].day < visits[b].day;
    });
    Points points;
    for (const std::size_t i : order) {
        const TrajectoryVisit& visit = visits[i];
        // Read inside the loop, because an empty list has no front; it simply yields no points.
        const TrajectoryVisit& first = visits[order.front()];
        points.push_back(TrajectoryPoint{i, visit.dateText, visit.day - first.day, visit.area,
                                         reduction(first.area, visit.area)});
    }
    return Outcome<Points>::success(std::move(points));
}

Outcome<HealingTrajectory> healingTrajectory(const std::vector<TrajectoryVisit>& visits) {
    auto points = areaReductions(visits);
    if (!points.ok()) {
        return Outcome<HealingTrajectory>::failure(points.error);
    }
    HealingTrajectory trajectory;
    trajectory.points = std::move(*points.value);
    // The points are in date order, so a last day of 0 means that all visits share one date.
    // Stopping here also keeps the divisions by weeks below from dividing by zero.
    if (trajectory.points.empty() || trajectory.points.back().daysSinceFirst == 0) {
        return Outcome<HealingTrajectory>::failure(
            "a healing trajectory needs results of two or more dates");
    }
    const TrajectoryPoint& first = trajectory.points.front();
    const TrajectoryPoint& last = trajectory.points.back();
    trajectory.spanDays = last.daysSinceFirst;
    const double weeks = trajectory.spanDays / 7.0;
    // An area going from 20 to 5 over 42 days changes by -2.5 sq cm a week, and by -12.5 % of the
    // first area.
    trajectory.weeklyAreaChange = (last.area - first.area) / weeks;
    if (last.reductionPct) {
        trajectory.weeklyChangePct = -*last.reductionPct / weeks;
    }
    trajectory.fourWeeksReached = trajectory.spanDays >= kFourWeeks;
    if (trajectory.fourWeeksReached && first.area != 0.0) {
        // The first visit on or after day 28; the one before it lies before day 28.
        const auto after =
            std::find_if(trajectory.points.begin(), trajectory.points.end(),
                         [](const TrajectoryPoint& p) { return p.daysSinceFirst >= kFourWeeks; });
        // The search always finds a visit, since the last one lies at day 28 or later.
        double area = after->area;
        trajectory.fourWeekFromDay = after->daysSinceFirst;
        trajectory.fourWeekToDay = after->daysSinceFirst;
        if (after->daysSinceFirst > kFourWeeks) {
            // There is always a visit before this one, because the first lies at day 0.
            const TrajectoryPoint& before = *(after - 1);
            // With 12 sq cm at day 21 and 8 at day 35, day 28 gets 12 - 4 * 7 / 14 = 10. The area
            // factor is a double and comes first, so no step is cut to whole numbers.
            area = before.area + (after->area - before.area) *
                                     (kFourWeeks - before.daysSinceFirst) /
                                     double(after->daysSinceFirst - before.daysSinceFirst);
            trajectory.fourWeekFromDay = before.daysSinceFirst;
        }
        // The reduction has a value here because a first area of 0 was ruled out above.
        trajectory.fourWeekChangePct = -*reduction(first.area, area);
    }
    return Outcome<HealingTrajectory>::success(std::move(trajectory));
}

std::string oneDecimal(double value) {
    return fixed(value, 1);
}

std::string twoDecimals(double value) {
    return fixed(value, 2);
}

std::string signedChangeText(double changePct) {
    const std::string magnitude = oneDecimal(std::abs(changePct));
    // The rounded text decides, not the value: -0.04 reads as unchanged, so a sign never stands
    // before "0.0".
    if (magnitude == oneDecimal(0.0)) {
        return magnitude + " %, unchanged";
    }
    return (changePct < 0 ? kMinus : "+") + magnitude +
           (changePct < 0 ? " %, smaller" : " %, larger");
}

std::string shownDate(const std::string& dateText) {
    const auto day = dayOfDateText(dateText);
    if (!day) {
        return dateText;
    }
    const CivilDate date = civilOfDay(*day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string fourWeekText(const HealingTrajectory& trajectory) {
    if (!trajectory.fourWeeksReached) {
        return "not yet (the visits span " + std::to_string(trajectory.spanDays) +
               (trajectory.spanDays == 1 ? " day)" : " days)");
    }
    // Once day 28 is reached, only a first area of 0 leaves this figure out.
    if (!trajectory.fourWeekChangePct) {
        return "cannot be given: the first area is 0 sq cm";
    }
    const std::string from = "day " + std::to_string(trajectory.fourWeekFromDay);
    return signedChangeText(*trajectory.fourWeekChangePct) +
           (trajectory.fourWeekFromDay == trajectory.fourWeekToDay
                ? " (measured at " + from + ")"
                : " (interpolated between " + from + " and day " +
                      std::to_string(trajectory.fourWeekToDay) + ")");
}

std::string weeklyChangeText(const HealingTrajectory& trajectory) {
    const double change = trajectory.weeklyAreaChange;
    const std::string magnitude = twoDecimals(std::abs(change));
    const bool none = magnitude == twoDecimals(0.0);
    std::string text = (none ? "" : change < 0 ? kMinus : "+") + magnitude + " sq cm";
    if (trajectory.weeklyChangePct) {
        const std::string pct = oneDecimal(std::abs(*trajectory.weeklyChangePct));
        // The sign is taken from the area change, which the percentage shares because the first
        // area is positive.
        text += " (" + (pct == oneDecimal(0.0) ? "" : std::string(change < 0 ? kMinus : "+")) +
                pct + " % of the first area)";
    }
    return text + " per week, " + (none ? "unchanged" : change < 0 ? "smaller" : "larger");
}

std::vector<std::string> trajectoryLines(const HealingTrajectory& trajectory) {
    std::vector<std::string> lines;
    for (const TrajectoryPoint& point : trajectory.points) {
        std::string line = shownDate(point.dateText) + " (day " +
                           std::to_string(point.daysSinceFirst) + "): " + twoDecimals(point.area) +
                           " sq cm";
        // The first visit is recognised by its address, so the loop must run over references. It
        // has nothing earlier to be compared with and gets no change.
        if (&point != &trajectory.points.front()) {
            line += point.reductionPct ? ", " + signedChangeText(-*point.reductionPct)
                                       : ", change cannot be given";
        }
        lines.push_back(std::move(line));
    }
    lines.push_back("Change per week: " + weeklyChangeText(trajectory));
    lines.push_back("Area change at 4 weeks: " + fourWeekText(trajectory));
    return lines;
}

} // namespace vardeen
