/*
 * Plain rectangle arithmetic that fits a window into a screen's available area, frame included, or
 * centres it there.
 */
#include "app/MainWindowPlace.h"

#include <algorithm>

namespace vardeen {

QPoint centredPlace(const QRect& available, const QSize& size) {
    return QPoint(available.left() + std::max(0, (available.width() - size.width()) / 2),
                  available.top() + std::max(0, (available.height() - size.height()) / 2));
}

QRect mainWindowPlace(const QRect& available, const QRect& wanted, const QMargins& frame) {
    const QRect framed(wanted.topLeft(), wanted.size().grownBy(frame));
    if (available.isEmpty() || available.contains(framed)) {
        return wanted;
    }
    const int width = std::min(framed.width(), available.width());
    const int height = std::min(framed.height(), available.height());
    // The width is capped first, so the upper bound never falls below the lower one, as std::clamp
    // requires. In an area from 0 with width 1280, a framed width of 1000 keeps x = 50 but moves x
    // = 400 to 280.
    const int x =
        std::clamp(framed.x(), available.left(), available.left() + available.width() - width);
    const int y =
        std::clamp(framed.y(), available.top(), available.top() + available.height() - height);
    return QRect(x, y, width - frame.left() - frame.right(), height - frame.top() - frame.bottom());
}

} // namespace vardeen
