#pragma once

#include "service/ResultDate.h"

#include <optional>
#include <string>

namespace vardeen {

// The forms a typed Visit Date is read in (parseVisitDate), as the field's hint names them.
constexpr const char* kVisitDateForms = "yyyy-mm-dd, m/d/yyyy (month first) or d.m.yyyy";

// How a typed Visit Date will be read when its result is dated: not at all, or as one
// day, or as one of two days, since m/d/yyyy and the day-first d/m/yyyy that many
// clinics write look alike while both numbers are 12 or less.
struct VisitDateReading {
    enum class Kind { Empty, Read, TwoWays, NotRead };
    Kind kind = Kind::Empty;
    // The day it is read as (Read, TwoWays).
    std::optional<CivilDate> date;
    // The day it would be read day first (TwoWays).
    std::optional<CivilDate> dayFirst;
};

VisitDateReading readVisitDate(const std::string& text);

} // namespace vardeen
