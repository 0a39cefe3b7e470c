#pragma once

#include <QString>

namespace vardeen {

// Where a window's first file dialog starts: the drive root on Windows, the user's home
// folder elsewhere, where there is no drive root.
QString startFolder();

} // namespace vardeen
