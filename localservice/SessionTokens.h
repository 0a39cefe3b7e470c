#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace httplib {
struct Request;
}

namespace vardeen {

// The identity tokens the service issued at sign-in and sign-up, and the one check by
// which every analysis handler learns whether its caller may be served. A token is random
// and opaque; only its digest is kept, in memory, with the account key it was issued for
// and when it expires, so neither the database nor a log ever holds one that would work.
class SessionTokens {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    SessionTokens(std::chrono::seconds lifetime, Clock clock);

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
    struct Issued {
        std::string accountKey;
        std::int64_t expiresAt;
    };

    std::int64_t now() const;

    const std::chrono::seconds lifetime_;
    const Clock clock_;
    mutable std::mutex mutex_;
    // By the token's digest.
    std::unordered_map<std::string, Issued> issued_;
};

} // namespace vardeen
