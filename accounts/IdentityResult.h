#pragma once

#include "accounts/SecretFilter.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vardeen {

// Why a call on the identity service failed, as far as the user must know it: a good
// password must never be called wrong because the service could not be reached.
enum class IdentityFailure {
    None,
    // The service answered and said no (wrong password, unknown address, address taken).
    Refused,
    // No answer: no connection, a time-out, a secure connection that could not be set up.
    NoAnswer,
    // The local service that the client started has stopped and could not be started
    // again: the network is not to blame, and the reason is the service's own.
    LocalServiceStopped,
    // The service answered, but not as it should (a server error, a reply that is not JSON).
    ServiceFault,
    // The identity configuration is missing, unreadable or refused by the service; nothing
    // the user types can help.
    Misconfigured,
};

// What one call on the identity service came to. `description` is in the program's own
// words; `serviceText` is the message the service gave (printable and bounded), kept apart
// so that only it is masked for secrets. A refusal with a JSON body also carries the whole
// reply text; a sign-in or sign-up the identity token it gave, if it gave one.
struct IdentityResult {
    bool ok = false;
    IdentityFailure failure = IdentityFailure::None;
    std::string description;
    std::string serviceText;
    std::optional<std::string> replyText;
    std::string idToken;
    // Where the service put a password-reset mail instead of sending it: the local
    // service's outbox folder, which its reply names. Empty for a service that mails it.
    std::string outbox;

    static IdentityResult success(std::string token = {}, std::string outbox = {}) {
        return IdentityResult{
            true, IdentityFailure::None, {}, {}, {}, std::move(token), std::move(outbox)};
    }
    static IdentityResult failed(IdentityFailure kind, std::string why,
                                 std::string fromService = {},
                                 std::optional<std::string> reply = {}) {
        return IdentityResult{false, kind, std::move(why), std::move(fromService), std::move(reply),
                              {},    {}};
    }

    // The failure as one line for standard output, with `secrets` masked in the service's
    // part only.
    std::string line(const std::vector<std::string>& secrets) const {
        return failureLine(description, serviceText, secrets);
    }
};

} // namespace vardeen
