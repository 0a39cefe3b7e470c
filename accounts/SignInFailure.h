#pragma once

#include "accounts/IdentityResult.h"
#include "service/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace vardeen {

// The sign-in screen's text for a failed identity call: a refusal keeps the screen's
// "Wrong email Id or password"; every other cause says what went wrong instead, since
// calling a good password wrong sends the user off to reset it. `secrets` are masked in
// whatever the service said, since the text is shown on screen.
std::string signInMessage(const IdentityResult& result, const std::vector<std::string>& secrets);

// Why a fetch reply cannot open the workspace, in our own words and, apart, the text the
// service gave (printable and bounded; may be empty).
struct RecordProblem {
    std::string ownWords;
    std::string fromService;
};

// A fetch reply opens the workspace only when its "data" is an object: without it every
// later analysis would fail for want of the user's e-mail address.
std::optional<RecordProblem> userRecordProblem(const Json& fetchReply);

} // namespace vardeen
