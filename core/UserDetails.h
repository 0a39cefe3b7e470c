#pragma once

#include "service/Json.h"

#include <memory>

namespace vardeen {

// The fetch reply, whose "data" object is the user record. Every main window of a run
// holds the same object, so counters raised in one are seen by the others.
using UserDetails = std::shared_ptr<Json>;

} // namespace vardeen
