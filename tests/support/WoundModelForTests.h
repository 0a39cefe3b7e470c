#pragma once

#include "localservice/measure/WoundModel.h"

// The wound model the package ships, read once per test program.
inline const vardeen::measure::WoundModel& shippedWoundModel() {
    static const vardeen::measure::WoundModel model(VARDEEN_WOUND_MODEL);
    return model;
}
