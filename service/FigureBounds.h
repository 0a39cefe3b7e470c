#pragma once

#include "service/Json.h"

#include <optional>
#include <string>

namespace vardeen {

// Bounds on the figures of a measurement. A value beyond them is no measurement of a
// wound but a fault or a forgery, and it is refused where it comes in (replies, result
// files, requests), never carried into a report, a sum or a percentage.

// A photograph taken beside a 5 cm ruler shows a limb or a back at most. 10,000 sq cm
// (1 m²) is half the skin of an adult, so no wound, and no total of one result's
// wounds, is larger.
constexpr double kMaxAreaSqCm = 10000.0;
// No wound is longer or wider than a patient is tall.
constexpr double kMaxSideCm = 300.0;
// The ruler's direction in degrees: the client sends an angle of one turn at most.
constexpr double kMaxOrientationDegrees = 360.0;
// The ruler's two marks, 5 cm apart, in display pixels (the photograph scaled to 1002
// pixels on its longer side): fewer than 10 would make the display span 5 m, far more
// than any wound photograph; more than the display's diagonal cannot be pressed on it.
constexpr double kMinRulerPixels = 10.0;
// The years a result's date may lie in: no photograph measured here was taken before
// 1900, and a year after 2100 is a typing or clock fault, not a visit.
constexpr int kFirstResultYear = 1900;
constexpr int kLastResultYear = 2100;
// The change of the total area that a trend can give, in per cent: a wound cannot lose
// more than all of its area, and the largest area over the smallest one the service
// writes (0.01 sq cm) is a change of a million-fold.
constexpr double kMinChangePct = -100.0;
constexpr double kMaxChangePct = kMaxAreaSqCm / 0.01 * 100.0;

// Why a wound list's figures are beyond sense: a width, length, surface area or
// subcutaneous tissue share that is a number and not finite, negative or beyond its
// bound, or areas that add up beyond kMaxAreaSqCm. Nothing when they are sound; members
// that are missing, texts or of other kinds are for the list's reader to judge.
std::optional<std::string> implausibleWounds(const Json& wounds);

// Why a number is beyond [low, high] or not finite, naming it as `what` and giving its
// unit; nothing when it lies within.
std::optional<std::string> outOfBounds(double value, double low, double high,
                                       const std::string& what, const std::string& unit);

} // namespace vardeen
