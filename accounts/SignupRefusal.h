#pragma once

#include <optional>
#include <string>

namespace vardeen {

// What the sign-up screen makes of the identity service's reply text to a refused account
// creation: the "message" member of its "error" member, if the reply has one.
std::optional<std::string> refusalMessage(const std::string& replyText);

// The screen's text for a refusal message, compared as whole text; none for any other.
std::optional<std::string> signupRefusalText(const std::string& message);

} // namespace vardeen
