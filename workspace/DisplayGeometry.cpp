/*
 * Fits a photograph's size to the display's fixed longer side and derives the factor back to full
 * resolution. For 4000 x 3000 the aspect is 1.333, giving 1002 x 751 (751.5 truncated) and a
 * factor of 3000 / 751, about 3.995.
 */
#include "workspace/DisplayGeometry.h"

#include <string>

namespace vardeen {

Outcome<DisplayGeometry> displayGeometry(int cols, int rows) {
    if (cols <= 0 || rows <= 0) {
        return Outcome<DisplayGeometry>::failure("it has no pixels");
    }
    const double aspect = static_cast<double>(cols) / static_cast<double>(rows);
    DisplayGeometry geometry;
    // A square photograph takes the second branch and becomes 1002 x 1002.
    if (aspect > 1.0) {
        geometry.cols = kDisplayLongSide;
        geometry.rows = static_cast<int>(kDisplayLongSide / aspect);
    } else {
        geometry.rows = kDisplayLongSide;
        geometry.cols = static_cast<int>(kDisplayLongSide * aspect);
    }
    // 5000 x 4 has aspect 1250, and 1002 / 1250 truncates to 0 rows. Stopping here also keeps the
    // division below from dividing by zero.
    if (geometry.cols == 0 || geometry.rows == 0) {
        return Outcome<DisplayGeometry>::failure(
            "it is " + std::to_string(cols) + " x " + std::to_string(rows) +
            " pixels, too narrow to show, as its shorter side would be less than one pixel");
    }
    geometry.resizeFactor = static_cast<double>(rows) / static_cast<double>(geometry.rows);
    return Outcome<DisplayGeometry>::success(geometry);
}

} // namespace vardeen
