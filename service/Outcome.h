#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vardeen {

// The value of an operation that can fail, or the plain sentence that says why it failed.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::string error;

    static Outcome success(T v) { return Outcome{std::move(v), {}}; }
    static Outcome failure(std::string why) { return Outcome{std::nullopt, std::move(why)}; }
    bool ok() const { return value.has_value(); }
};

} // namespace vardeen
