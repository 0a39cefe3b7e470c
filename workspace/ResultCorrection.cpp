/*
 * Works on a result's wound list as JSON values and finds the wound under a press. joinWound and
 * removeWound leave the list they are given unchanged and return an altered copy. Joining and hit
 * testing both read positions through centroidOf, so an entry with a malformed centroid is refused
 * by the first and passed over by the second. woundAt pairs entries with outlines by index, so
 * both must be in the same order.
 */
#include "workspace/ResultCorrection.h"

#include <algorithm>
#include <cmath>

namespace vardeen {
std::optional<PolygonPoint> centroidOf(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto centroid = entry.find("centroid");
    if (centroid == entry.end() || !centroid->is_array() || centroid->size() != 2 ||
        !(*centroid)[0].is_number() || !(*centroid)[1].is_number()) {
        return std::nullopt;
    }
    return PolygonPoint((*centroid)[0].get<double>(), (*centroid)[1].get<double>());
}

namespace {

// Two decimals, as the service rounds its centroids.
double rounded(double value) {
    return std::round(value * 100.0) / 100.0;
}

} // namespace

Outcome<Json> joinWound(const Json& wounds, const Json& measured, double resizeFactor) {
    const auto centroid = centroidOf(measured);
    if (!centroid) {
        return Outcome<Json>::failure("the measured wound has no centroid of two numbers");
    }
    // The centroid is divided by this factor below, so zero, negative, NaN and infinite values are
    // all refused first.
    if (!(resizeFactor > 0.0) || !std::isfinite(resizeFactor)) {
        return Outcome<Json>::failure("the photograph has no display size");
    }
    // Highest number plus one, not the count plus one: 1, 2, 5 gives 6, and an empty list gives 1.
    long long next = 1;
    for (const Json& entry : wounds) {
        const auto number = entry.is_object() ? entry.find("number") : entry.end();
        if (entry.is_object() && number != entry.end() && number->is_number_integer()) {
            next = std::max(next, number->get<long long>() + 1);
        }
    }
    Json joined = wounds.is_array() ? wounds : Json::array();
    Json entry = measured;
    entry["number"] = next;
    // With a factor of 3, a measured centroid (1000, 501) is stored as (333.33, 167).
    entry["centroid"] = Json::array(
        {rounded(centroid->first / resizeFactor), rounded(centroid->second / resizeFactor)});
    joined.push_back(std::move(entry));
    return Outcome<Json>::success(std::move(joined));
}

Json removeWound(const Json& wounds, std::size_t index) {
    Json kept = Json::array();
    for (std::size_t i = 0; i < wounds.size(); ++i) {
        if (i == index) {
            continue;
        }
        Json entry = wounds[i];
        if (entry.is_object()) {
            // The size is read before the push, so removing index 1 of three entries turns number
            // 3 into 2. An index past the end drops nothing.
            entry["number"] = static_cast<long long>(kept.size()) + 1;
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

std::optional<std::size_t> woundAt(const Json& wounds, const std::vector<WoundOutline>& outlines,
                                   double x, double y, double reach) {
    if (!wounds.is_array()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < wounds.size() && i < outlines.size(); ++i) {
        WoundOutline closed = outlines[i];
        if (!closed.empty()) {
            // Repeating the first vertex gives pointInPolygon the edge from the last vertex back
            // to the start.
            closed.push_back(closed.front());
        }
        if (pointInPolygon(closed, x, y)) {
            return i;
        }
    }
    std::optional<std::size_t> nearest;
    // Starting at `reach` lets a distance of exactly `reach` count; of two equally near centroids
    // the later wins.
    double best = reach;
    for (std::size_t i = 0; i < wounds.size(); ++i) {
        if (const auto centroid = centroidOf(wounds[i])) {
            const double distance = std::hypot(centroid->first - x, centroid->second - y);
            if (distance <= best) {
                best = distance;
                nearest = i;
            }
        }
    }
    return nearest;
}

} // namespace vardeen
