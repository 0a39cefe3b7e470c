#include "workspace/ClusterSum.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vardeen {

bool pointInPolygon(const std::vector<PolygonPoint>& closedPolygon, double x, double y) {
    const std::size_t n = closedPolygon.size();
    if (n < 3) {
        return false;
    }
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const auto [xi, yi] = closedPolygon[i];
        const auto [xj, yj] = closedPolygon[j];
        // An edge counts when it spans the point's row (one end strictly below, the other
        // not) and crosses that row to the right of the point.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) {
            inside = !inside;
        }
    }
    return inside;
}

namespace {

// Adds an area to the total: integers stay exact integers; a fraction, or an integer
// sum that would overflow, turns the total into a double.
std::optional<std::int64_t> exactInteger(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

Json addArea(const Json& total, const Json& area) {
    const auto left = exactInteger(total);
    const auto right = exactInteger(area);
    std::int64_t sum = 0;
    if (left && right && !__builtin_add_overflow(*left, *right, &sum)) {
        return Json(sum);
    }
    return Json(total.get<double>() + area.get<double>());
}

} // namespace

Outcome<Json> clusterSum(const Json& wounds, const std::vector<PolygonPoint>& closedPolygon) {
    if (!wounds.is_array()) {
        return Outcome<Json>::failure("the wound list is not a list");
    }
    Json total = 0;
    for (std::size_t i = 0; i < wounds.size(); ++i) {
        const Json& entry = wounds[i];
        const std::string which = "wound entry " + std::to_string(i + 1);
        if (!entry.is_object()) {
            return Outcome<Json>::failure(which + " is not an object");
        }
        const auto centroid = entry.find("centroid");
        if (centroid == entry.end() || !centroid->is_array() || centroid->size() != 2 ||
            !(*centroid)[0].is_number() || !(*centroid)[1].is_number()) {
            return Outcome<Json>::failure(which + " has no centroid of two numbers");
        }
        const auto area = entry.find("surface_area");
        if (area == entry.end() || !area->is_number()) {
            return Outcome<Json>::failure(which + " has no numeric surface area");
        }
        if (pointInPolygon(closedPolygon, (*centroid)[0].get<double>(),
                           (*centroid)[1].get<double>())) {
            total = addArea(total, *area);
        }
    }
    return Outcome<Json>::success(std::move(total));
}

} // namespace vardeen
