#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace vardeen {

class ServiceDatabase;

// The identity tokens the service issued at sign-in and sign-up, and the one check by
// which every analysis handler learns whether its caller may be served. A token is random
// and opaque; only its digest is kept, in the database, with the account key it was issued
// for and when it expires, so a service started again on the same data folder honours the
// sign-ins of the one before, and neither the database nor a log ever holds a token that
// would work.
class SessionTokens {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Removes the sign-ins that have expired by the clock's now.
    SessionTokens(ServiceDatabase& database, std::chrono::seconds lifetime, Clock clock);

    // A new token for the account of that address, valid for lifetime() from now.
    std::string issue(const std::string& email);
    std::chrono::seconds lifetime() const { return lifetime_; }

    // Throws RequestError unless the request carries "Authorization: Bearer <token>" with
    // a token issued here that has not expired (401 otherwise) and, when `user` names an
    // address, was issued for that address's account (403 for another's). Without a user,
    // any signed-in caller passes.
    void requireCaller(const httplib::Request& request,
                       const std::optional<std::string>& user) const;

private:
    std::int64_t now() const;

    ServiceDatabase& database_;
    const std::chrono::seconds lifetime_;
    const Clock clock_;
};

} // namespace vardeen
