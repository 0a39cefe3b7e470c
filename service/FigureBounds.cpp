#include "service/FigureBounds.h"

#include "service/NumberText.h"

#include <cmath>

namespace vardeen {
namespace {

struct MemberBound {
    const char* key;
    double high;
    const char* unit;
};

const MemberBound kWoundMembers[] = {{"width", kMaxSideCm, "cm"},
                                     {"length", kMaxSideCm, "cm"},
                                     {"surface_area", kMaxAreaSqCm, "sq cm"},
                                     {"subcutaneous tissue", 100.0, "%"}};

std::string shown(double value) {
    // A bound such as 10000 reads as the whole number it is.
    if (std::trunc(value) == value && std::abs(value) < 1e15) {
        return numberText(Json(static_cast<long long>(value)));
    }
    return numberText(Json(value));
}

} // namespace

std::optional<std::string> outOfBounds(double value, double low, double high,
                                       const std::string& what, const std::string& unit) {
    if (!std::isfinite(value)) {
        return what + " is not a finite number";
    }
    if (value < low) {
        return what + " is " + shown(value) + " " + unit + ", below " + shown(low) + " " + unit;
    }
    if (value > high) {
        return what + " is " + shown(value) + " " + unit + ", beyond " + shown(high) + " " + unit;
    }
    return std::nullopt;
}

std::optional<std::string> implausibleWounds(const Json& wounds) {
    if (!wounds.is_array()) {
        return std::nullopt;
    }
    double total = 0.0;
    for (std::size_t i = 0; i < wounds.size(); ++i) {
        const Json& entry = wounds[i];
        if (!entry.is_object()) {
            continue;
        }
        for (const MemberBound& member : kWoundMembers) {
            const auto it = entry.find(member.key);
            if (it == entry.end() || !it->is_number()) {
                continue;
            }
            const std::string what =
                "wound entry " + std::to_string(i + 1) + "'s \"" + member.key + "\"";
            if (auto why = outOfBounds(it->get<double>(), 0.0, member.high, what, member.unit)) {
                return why;
            }
        }
        const auto area = entry.find("surface_area");
        if (area != entry.end() && area->is_number()) {
            total += area->get<double>();
        }
    }
    // Each area is bounded, so the sum is finite; it is bounded as one result's too.
    return outOfBounds(total, 0.0, kMaxAreaSqCm, "the wounds' total area", "sq cm");
}

} // namespace vardeen
