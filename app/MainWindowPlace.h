#pragma once

#include <QMargins>
#include <QRect>

namespace vardeen {

// Where a main window goes on a screen whose available area is `available`. `wanted` is
// the window's own area (without the frame) at its usual place, the frame's top-left
// corner at wanted.topLeft(); `frame` is what the window system adds around it. The
// result holds the frame's top-left corner (for a move) and the window's own size: as
// wanted when the framed window fits the area; otherwise as much as fits, moved just far
// enough to lie inside the area, so no control is off the screen.
QRect mainWindowPlace(const QRect& available, const QRect& wanted, const QMargins& frame = {});

// The top-left corner that centres a window of `size` on a screen whose available area is
// `available`; a window larger than the area keeps its top-left corner inside it.
QPoint centredPlace(const QRect& available, const QSize& size);

} // namespace vardeen
