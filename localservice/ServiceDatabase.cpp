#include "localservice/ServiceDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace vardeen {
namespace {

// Runs at every open, so each table is created only if absent. The email column keeps the address
// as given, from which refileEmailKeys can work out email_key again when the folding rule changes.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
    local_id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS reset_codes (
    code_digest TEXT PRIMARY KEY,
    local_id TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS user_records (
    email_key TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    registration_date TEXT NOT NULL,
    wound_total_requests INTEGER NOT NULL DEFAULT 0,
    skin_total_requests INTEGER NOT NULL DEFAULT 0
);
)sql";

// One prepared statement; finalized when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
        : db_(db) {
        // When preparing fails, SQLite leaves the statement null, so throwing from the constructor
        // leaks nothing although the destructor will not run.
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            fail();
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary
    // such as the result of emailKey may be bound; returning the statement allows chained calls.
    Statement& bind(int index, std::string_view text) {
        if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            fail();
        }
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) {
            fail();
        }
        return *this;
    }
    // True while a row is there to read.
    bool step() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result != SQLITE_DONE) {
            fail();
        }
        return false;
    }
    // Runs a statement that changes rows and tells how many changed; a violated
    // constraint changes none.
    int change(bool constraintIsNoChange = false) {
        const int result = sqlite3_step(statement_);
        // Callers that pass true treat a duplicate key as an answer, not an error; for the others
        // it throws like any failure.
        if (result == SQLITE_CONSTRAINT && constraintIsNoChange) {
            return 0;
        }
        if (result != SQLITE_DONE) {
            fail();
        }
        // This count belongs to the connection, not the statement, so it must be read before
        // another change runs on the same connection.
        return sqlite3_changes(db_);
    }
    std::string text(int column) const {
        // The text is fetched before its byte count because fetching may convert the value, and
        // the count then describes the converted form. SQL NULL becomes an empty string.
        const auto* data = sqlite3_column_text(statement_, column);
        return data
                   ? std::string(reinterpret_cast<const char*>(data),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                   : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    [[noreturn]] void fail() const {
        throw std::runtime_error(std::string("database failure: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Asks ICU only for the converted length, with no output buffer. For valid non-empty text that
// ends in a buffer overflow status, which therefore counts as success; malformed bytes give a
// different error.
bool validUtf8(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// Runs one or more statements separated by semicolons and stops at the first that fails. The
// message is SQLite's allocation, so it is copied and freed before the throw.
void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown failure";
        sqlite3_free(message);
        throw std::runtime_error("database failure: " + text);
    }
}

// Statements that stand or fall together: rolled back unless committed, however the
// scope is left.
class Transaction {
public:
    explicit Transaction(sqlite3* db)
        : db_(db) {
        execute(db_, "BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!committed_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        execute(db_, "COMMIT");
        committed_ = true;
    }

private:
    sqlite3* db_;
    bool committed_ = false;
};

// The schema version in SQLite's user_version: 1 once every address was filed under its
// full Unicode case folding (before, only ASCII letters were folded), 2 once it is filed
// under its canonical composition, then case-folded (before, "café" typed with a
// combining accent was another account than "café" with the letter é), 3 once it is
// filed under its compatibility composition with case folding (before, the full-width
// "ｃａｆｅ@y.example" was another account than "cafe@y.example"), 4 once it holds the
// sign-ins (before, they were kept in memory and a restart of the service ended them).
constexpr int kFoldedKeysVersion = 3;
constexpr int kSignInsVersion = 4;

// The digest of each identity token issued, never the token, so that a leaked database
// holds none that would work; by the key of the account it was issued for.
constexpr const char* kSignInsTable = R"sql(
CREATE TABLE IF NOT EXISTS sign_ins (
    token_digest TEXT PRIMARY KEY,
    email_key TEXT NOT NULL,
    expires_at INTEGER NOT NULL
);
)sql";

int userVersion(sqlite3* db) {
    Statement select(db, "PRAGMA user_version");
    return select.step() ? static_cast<int>(select.integer(0)) : 0;
}

// Files every address again under its folded key, so that accounts made before are still
// found. Two rows whose addresses differed only in the case of a non-ASCII letter were two
// accounts then; the one already filed under the folded key keeps it and the other keeps
// its old key, so no row is lost or merged.
void refileEmailKeys(sqlite3* db, const char* selectSql, const char* updateSql) {
    // All rows are collected and the select is finalized before the first update, because changing
    // a table while stepping through it leaves open which rows the select still visits.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
        Statement select(db, selectSql);
        while (select.step()) {
            rows.emplace_back(select.integer(0), select.text(1));
        }
    }
    for (const auto& [rowid, email] : rows) {
        Statement update(db, updateSql);
        // A clash with a key already in use changes 0 rows under OR IGNORE, and that count is
        // deliberately not looked at.
        update.bind(1, ServiceDatabase::emailKey(email)).bind(2, rowid).change();
    }
}

void setUserVersion(sqlite3* db, int version) {
    const std::string pragma = "PRAGMA user_version = " + std::to_string(version);
    execute(db, pragma.c_str());
}

void foldEmailKeys(sqlite3* db) {
    if (userVersion(db) >= kFoldedKeysVersion) {
        return;
    }
    Transaction transaction(db);
    refileEmailKeys(db, "SELECT rowid, email FROM accounts ORDER BY rowid",
                    "UPDATE OR IGNORE accounts SET email_key = ?1 WHERE rowid = ?2");
    refileEmailKeys(db, "SELECT rowid, email FROM user_records ORDER BY rowid",
                    "UPDATE OR IGNORE user_records SET email_key = ?1 WHERE rowid = ?2");
    setUserVersion(db, kFoldedKeysVersion);
    transaction.commit();
}

void addSignIns(sqlite3* db) {
    if (userVersion(db) >= kSignInsVersion) {
        return;
    }
    Transaction transaction(db);
    execute(db, kSignInsTable);
    setUserVersion(db, kSignInsVersion);
    transaction.commit();
}

void removeExpired(sqlite3* db, std::int64_t now) {
    Statement remove(db, "DELETE FROM sign_ins WHERE expires_at <= ?1");
    remove.bind(1, now).change();
}

// The database holds password hashes: only the service's own user may read it, whatever
// the umask. SQLite gives the journal files it makes the database file's permissions;
// ones left from before are set too.
bool keepPrivate(const std::filesystem::path& file) {
    // The mode given to open applies only when the file is created, so fchmod below also sets it
    // on an existing file. Without O_TRUNC the contents stay.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool set = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string journal = file.string() + suffix;
        // A journal file that does not exist is normal, so ENOENT is no failure.
        if (::chmod(journal.c_str(), 0600) != 0 && errno != ENOENT) {
            return false;
        }
    }
    return set;
}

} // namespace

// Takes over the connection, which the destructor closes; the constructor is private, so objects
// come from open.
ServiceDatabase::ServiceDatabase(sqlite3* db)
    : db_(db) {}

ServiceDatabase::~ServiceDatabase() {
    sqlite3_close_v2(db_);
}

Outcome<std::unique_ptr<ServiceDatabase>> ServiceDatabase::open(const std::filesystem::path& file) {
    using Result = Outcome<std::unique_ptr<ServiceDatabase>>;
    if (!keepPrivate(file)) {
        return Result::failure("cannot make the database " + file.string() +
                               " private to the service: " + std::strerror(errno));
    }
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        return Result::failure("cannot open the database " + file.string() + ": " + why);
    }
    std::unique_ptr<ServiceDatabase> database(new ServiceDatabase(db));
    try {
        sqlite3_busy_timeout(db, 5000);
        // FULL syncs the log at every commit: a sign-up that was answered survives a
        // power cut, which NORMAL does not promise.
        execute(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        execute(db, kSchema);
        foldEmailKeys(db);
        addSignIns(db);
    } catch (const std::runtime_error& error) {
        return Result::failure(error.what());
    }
    return Result::success(std::move(database));
}

std::string ServiceDatabase::emailKey(const std::string& email) {
    if (!validUtf8(email)) {
        // Not text at all: the bytes are the key, so that two such addresses never meet.
        return email;
    }
    UErrorCode status = U_ZERO_ERROR;
    // NFKC with full case folding in one step, closed under itself, so that a key filed
    // once is its own key again.
    const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
    icu::UnicodeString key;
    if (U_SUCCESS(status)) {
        key = folding->normalize(icu::UnicodeString::fromUTF8(email), status);
    }
    if (U_FAILURE(status)) {
        throw std::runtime_error("the text normaliser of ICU is not available");
    }
    std::string text;
    key.toUTF8String(text);
    return text;
}

int ServiceDatabase::synchronousLevel() {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement select(db_, "PRAGMA synchronous");
    return select.step() ? static_cast<int>(select.integer(0)) : -1;
}

bool ServiceDatabase::addAccount(const Account& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement insert(db_, "INSERT INTO accounts (local_id, email, email_key, password_hash) "
                          "VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, account.localId)
        .bind(2, account.email)
        .bind(3, emailKey(account.email))
        .bind(4, account.passwordHash);
    // A local_id already in use breaks a constraint as well, so it also gives false, not only a
    // known address.
    return insert.change(true) == 1;
}

std::optional<ServiceDatabase::Account> ServiceDatabase::findAccount(const std::string& email) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement select(db_,
                     "SELECT local_id, email, password_hash FROM accounts WHERE email_key = ?1");
    select.bind(1, emailKey(email));
    if (!select.step()) {
        return std::nullopt;
    }
    return Account{select.text(0), select.text(1), select.text(2)};
}

void ServiceDatabase::setPasswordHash(const std::string& localId, const std::string& passwordHash) {
    std::lock_guard<std::mutex> lock(mutex_);
    // In one commit, so that no sign-in made with the old password outlives the new one.
    Transaction transaction(db_);
    {
        Statement update(db_, "UPDATE accounts SET password_hash = ?1 WHERE local_id = ?2");
        update.bind(1, passwordHash).bind(2, localId).change();
        Statement remove(db_, "DELETE FROM sign_ins WHERE email_key = "
                              "(SELECT email_key FROM accounts WHERE local_id = ?1)");
        remove.bind(1, localId).change();
    }
    transaction.commit();
}

void ServiceDatabase::addSignIn(const SignIn& signIn, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Transaction transaction(db_);
    removeExpired(db_, now);
    {
        Statement insert(
            db_, "INSERT INTO sign_ins (token_digest, email_key, expires_at) VALUES (?1, ?2, ?3)");
        insert.bind(1, signIn.tokenDigest).bind(2, signIn.accountKey).bind(3, signIn.expiresAt);
        insert.change();
    }
    transaction.commit();
}

std::optional<ServiceDatabase::SignIn> ServiceDatabase::findSignIn(const std::string& tokenDigest) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement select(db_, "SELECT email_key, expires_at FROM sign_ins WHERE token_digest = ?1");
    select.bind(1, tokenDigest);
    if (!select.step()) {
        return std::nullopt;
    }
    return SignIn{tokenDigest, select.text(0), select.integer(1)};
}

void ServiceDatabase::removeExpiredSignIns(std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    removeExpired(db_, now);
}

void ServiceDatabase::addResetCode(const std::string& codeDigest, const std::string& localId,
                                   std::int64_t expiresAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement insert(
        db_, "INSERT INTO reset_codes (code_digest, local_id, expires_at) VALUES (?1, ?2, ?3)");
    // A digest that is already stored violates the primary key and throws.
    insert.bind(1, codeDigest).bind(2, localId).bind(3, expiresAt).change();
}

bool ServiceDatabase::resetCodeValid(const std::string& codeDigest, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The comparison is strict: a code with expires_at 1000 is valid at 999 and no longer at 1000.
    // Checking does not use the code up.
    Statement select(db_, "SELECT 1 FROM reset_codes WHERE code_digest = ?1 AND expires_at > ?2");
    select.bind(1, codeDigest).bind(2, now);
    return select.step();
}

std::optional<std::string> ServiceDatabase::takeResetCode(const std::string& codeDigest,
                                                          std::int64_t now) {
    // Held across the lookup and the removal, so two threads cannot both take the same code.
    std::lock_guard<std::mutex> lock(mutex_);
    Statement select(db_,
                     "SELECT local_id FROM reset_codes WHERE code_digest = ?1 AND expires_at > ?2");
    select.bind(1, codeDigest).bind(2, now);
    if (!select.step()) {
        return std::nullopt;
    }
    std::string localId = select.text(0);
    // Expired codes of every account go as well, by the exact opposite of the test above. If the
    // removal fails it throws, so the account is not returned while its code stays usable.
    Statement remove(db_, "DELETE FROM reset_codes WHERE local_id = ?1 OR expires_at <= ?2");
    remove.bind(1, localId).bind(2, now).change();
    return localId;
}

std::optional<ServiceDatabase::UserRecord> ServiceDatabase::findUser(const std::string& email) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement select(db_, "SELECT email, registration_date, wound_total_requests, "
                          "skin_total_requests FROM user_records WHERE email_key = ?1");
    select.bind(1, emailKey(email));
    if (!select.step()) {
        return std::nullopt;
    }
    return UserRecord{select.text(0), select.text(1), select.integer(2), select.integer(3)};
}

ServiceDatabase::UserRecord ServiceDatabase::addUser(const std::string& email,
                                                     const std::string& registrationDate) {
    {
        // The block ends the lock before findUser takes the same mutex; std::mutex is not
        // recursive, so holding it there would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        Statement insert(db_, "INSERT OR IGNORE INTO user_records (email_key, email, "
                              "registration_date) VALUES (?1, ?2, ?3)");
        // For a known address the insert is ignored, and the row read back keeps its first
        // registration date and its counters.
        insert.bind(1, emailKey(email)).bind(2, email).bind(3, registrationDate).change();
    }
    const auto record = findUser(email);
    if (!record) {
        throw std::runtime_error("database failure: a new user record cannot be read back");
    }
    return *record;
}

bool ServiceDatabase::countRequest(const std::string& email, bool woundCategory) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A column name cannot be a bound parameter, so there are two fixed texts. The addition
    // happens inside SQLite, with no separate read whose value could be out of date.
    Statement update(db_, woundCategory ? "UPDATE user_records SET wound_total_requests = "
                                          "wound_total_requests + 1 WHERE email_key = ?1"
                                        : "UPDATE user_records SET skin_total_requests = "
                                          "skin_total_requests + 1 WHERE email_key = ?1");
    update.bind(1, emailKey(email));
    return update.change() == 1;
}

} // namespace vardeen
