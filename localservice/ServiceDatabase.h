#pragma once

#include "service/Outcome.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace vardeen {

// The service's SQLite store of accounts, reset codes, sign-ins and user records. One connection,
// used by one request at a time; every statement binds its values as parameters.
// Failures of the database itself throw std::runtime_error.
class ServiceDatabase {
public:
    struct Account {
        std::string localId;
        std::string email;
        std::string passwordHash;
    };
    // An identity token issued at a sign-in or sign-up, by its digest: the token itself is
    // never stored.
    struct SignIn {
        std::string tokenDigest;
        std::string accountKey;
        std::int64_t expiresAt = 0;
    };
    struct UserRecord {
        std::string email;
        std::string registrationDate;
        std::int64_t woundTotalRequests = 0;
        std::int64_t skinTotalRequests = 0;
    };

    static Outcome<std::unique_ptr<ServiceDatabase>> open(const std::filesystem::path& file);
    ~ServiceDatabase();
    ServiceDatabase(const ServiceDatabase&) = delete;
    ServiceDatabase& operator=(const ServiceDatabase&) = delete;

    // Addresses are told apart without regard to letter case, as the identity platform
    // does; this is the key they are filed under: the address in Unicode's compatibility
    // composition with full case folding (NFKC_Casefold), so "Ünï@exämple.de" and
    // "ünï@exämple.de" are one account, and so are "é" and "e" with a combining accent,
    // and the full-width "ｃａｆｅ" and "cafe".
    static std::string emailKey(const std::string& email);

    // How far a commit is synced before it returns, as SQLite's "PRAGMA synchronous"
    // tells it: 2 (FULL) once the log itself reaches the disk at every commit.
    int synchronousLevel();

    // False when an account with that address exists already.
    bool addAccount(const Account& account);
    std::optional<Account> findAccount(const std::string& email);
    // A new password ends every sign-in of the account.
    void setPasswordHash(const std::string& localId, const std::string& passwordHash);

    void addResetCode(const std::string& codeDigest, const std::string& localId,
                      std::int64_t expiresAt);
    bool resetCodeValid(const std::string& codeDigest, std::int64_t now);
    // Removes the code with every other code of its account, so that a link works once.
    std::optional<std::string> takeResetCode(const std::string& codeDigest, std::int64_t now);

    // Times are seconds since the epoch. Adding a sign-in removes the ones expired by `now`.
    void addSignIn(const SignIn& signIn, std::int64_t now);
    std::optional<SignIn> findSignIn(const std::string& tokenDigest);
    void removeExpiredSignIns(std::int64_t now);

    std::optional<UserRecord> findUser(const std::string& email);
    // The record of that address; made with zero counters when there is none yet.
    UserRecord addUser(const std::string& email, const std::string& registrationDate);
    // False when there is no record for that address.
    bool countRequest(const std::string& email, bool woundCategory);

private:
    explicit ServiceDatabase(sqlite3* db);

    sqlite3* db_;
    std::mutex mutex_;
};

} // namespace vardeen
