#pragma once

#include "service/Json.h"
#include "service/Outcome.h"
#include "workspace/ClusterSum.h"

#include <optional>
#include <string>
#include <vector>

namespace vardeen {

// How a wound of a result was outlined, as the saved result keeps it: found by the
// automatic analysis, proposed from the user's clicks and accepted, or drawn by hand.
inline const std::string kOutlineAutomatic = "automatic";
inline const std::string kOutlineClicks = "clicks";
inline const std::string kOutlineHand = "hand";

// A wound's outline in display pixels.
using WoundOutline = std::vector<PolygonPoint>;

// The wound list with the wound `measured` joined at its end: a wound entry of a
// hand-drawn analysis reply, whose centroid is in full-resolution pixels, taken into the
// display frame of an automatic result's entries (divided by `resizeFactor`) so the
// cluster sum places it like the others. It gets the number after the highest so far;
// its other members stay as measured. An entry without a two-number centroid is refused.
Outcome<Json> joinWound(const Json& wounds, const Json& measured, double resizeFactor);

// The centroid of a wound entry, when it has one of two numbers.
std::optional<PolygonPoint> centroidOf(const Json& entry);

// The wound list without its entry at `index`, the others numbered 1, 2, ... in order.
Json removeWound(const Json& wounds, std::size_t index);

// The wound a press at (x, y) in display pixels points at: the first whose outline holds
// the point, else the one whose number (drawn at its centroid) lies within `reach`;
// nothing when the press is on neither.
std::optional<std::size_t> woundAt(const Json& wounds, const std::vector<WoundOutline>& outlines,
                                   double x, double y, double reach);

} // namespace vardeen
