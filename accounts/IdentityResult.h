#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vardeen {

// What one call on the identity service came to. A refusal (the service answered with an
// error status and a JSON body) carries the service's reply text beside the description;
// a failure without an answer (no connection, time-out, TLS) carries none.
struct IdentityResult {
    bool ok = false;
    std::string description;
    std::optional<std::string> replyText;

    static IdentityResult success() { return IdentityResult{true, {}, std::nullopt}; }
    static IdentityResult failure(std::string why, std::optional<std::string> reply = {}) {
        return IdentityResult{false, std::move(why), std::move(reply)};
    }
};

} // namespace vardeen
