/*
 * Issues sign-in tokens and checks the ones that requests bring back. The caller gets the random
 * token itself, while the database gets its digest, the account key and an expiry in whole
 * seconds. A check digests the request's token the same way to find that row, so changing the
 * digest or the key's form would orphan the sign-ins already stored.
 */
#include "localservice/SessionTokens.h"

#include "localservice/AnalysisRequest.h"
#include "localservice/Secrets.h"
#include "localservice/ServiceDatabase.h"

#include <httplib.h>

#include <cctype>
#include <string_view>

namespace vardeen {
namespace {

// 256 random bits: no caller can guess one.
constexpr std::size_t kTokenBytes = 32;

// The token of an "Authorization: Bearer <token>" header; the scheme's name is compared
// without regard to case, as HTTP's are.
std::optional<std::string> bearerToken(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    static constexpr std::string_view kScheme = "bearer ";
    // The scheme with its space is 7 characters, so at least 8 are needed; this also keeps
    // header[i] in range below.
    if (header.size() <= kScheme.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) {
            return std::nullopt;
        }
    }
    // More spaces may follow the scheme: "Bearer   abc" gives "abc", and spaces alone give no
    // token.
    const std::size_t start = header.find_first_not_of(' ', kScheme.size());
    if (start == std::string::npos) {
        return std::nullopt;
    }
    return header.substr(start);
}

} // namespace

SessionTokens::SessionTokens(ServiceDatabase& database, std::chrono::seconds lifetime, Clock clock)
    : database_(database)
    , lifetime_(lifetime)
    , clock_(std::move(clock)) {
    // now() calls clock_, so this has to come after the member is set.
    database_.removeExpiredSignIns(now());
}

std::int64_t SessionTokens::now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

std::string SessionTokens::issue(const std::string& email) {
    std::string token = randomToken(kTokenBytes);
    const std::int64_t at = now();
    // Expired sign-ins are dropped as new ones come, so the table holds only live ones.
    database_.addSignIn(
        {digestHex(token), ServiceDatabase::emailKey(email), at + lifetime_.count()}, at);
    return token;
}

void SessionTokens::requireCaller(const httplib::Request& request,
                                  const std::optional<std::string>& user) const {
    const auto token = bearerToken(request);
    if (!token) {
        throw RequestError{401, "The request carries no sign-in; sign in to use the service."};
    }
    const auto issued = database_.findSignIn(digestHex(*token));
    if (!issued) {
        throw RequestError{401, "The sign-in of the request is not known to the service; "
                                "log out and sign in again."};
    }
    // Expired rows can remain until the next issue, so the time is checked here too. Issued at
    // 1000 for 60 seconds, a token passes at 1059 and fails at 1060.
    if (issued->expiresAt <= now()) {
        throw RequestError{401, "The sign-in has expired; log out and sign in again."};
    }
    // Without a user, a live sign-in of whichever account is enough.
    if (user && ServiceDatabase::emailKey(*user) != issued->accountKey) {
        throw RequestError{403, "The sign-in is for another user than the request names."};
    }
}

} // namespace vardeen
