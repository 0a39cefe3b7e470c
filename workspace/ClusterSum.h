#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <utility>
#include <vector>

namespace vardeen {

using PolygonPoint = std::pair<double, double>;

// Even-odd (crossing-number) test of a point against a closed polygon (its first point
// repeated at the end, as the cluster mode closes it). Fewer than three vertices enclose
// nothing. A point exactly on an edge follows the half-open rule of the crossing test:
// on a left or upper edge (smaller x, smaller y on screen) it is inside, on a right or
// lower edge outside, so two polygons that share an edge never both count it.
bool pointInPolygon(const std::vector<PolygonPoint>& closedPolygon, double x, double y);

// The summed "surface_area" of the wound entries whose "centroid" lies inside the
// polygon. An automatic analysis is sent the display image, so its centroids are already
// display coordinates, the frame the polygon is drawn in; scaling them again would test
// a different spot of the photograph.
// The total starts as the integer 0 and stays an integer while only integers are added;
// the first fraction makes it a double. An entry without a two-number centroid or a
// numeric surface area is a failure that names it.
Outcome<Json> clusterSum(const Json& wounds, const std::vector<PolygonPoint>& closedPolygon);

} // namespace vardeen
