/*
 * Serves sign-up, password sign-in and password reset, with the JSON calls shaped like Google's
 * Identity Toolkit. Those calls check the API key, then the body, the kinds of its members and
 * their values; the first failing step writes the reply and ends the call. A reset spans several
 * requests: sendOobCode stores the digest of a new code and writes a link to the outbox, the
 * linked page shows a form that carries the code, and posting the form spends the code and stores
 * the new hash. Password hashing passes a counting gate shared by the server's threads.
 */
#include "localservice/IdentityApi.h"

#include "localservice/Secrets.h"
#include "localservice/ServiceDatabase.h"
#include "localservice/ServiceLog.h"
#include "localservice/ServiceReply.h"
#include "localservice/SessionTokens.h"
#include "service/DurableFile.h"

#include <httplib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <ctime>
#include <optional>

namespace vardeen {
namespace {

// The reset mail tells the user "for one hour", so this value and that text must change together.
constexpr std::int64_t kResetCodeLifetimeSeconds = 3600;
// Hashing can run out of memory, so no more than this many run at once; further requests wait in
// enterHashing.
constexpr int kMaxConcurrentHashes = 2;
// The number is also written out in the WEAK_PASSWORD message, in the reset form's label and
// minlength, and in the note for a short password. All of them must agree.
constexpr std::size_t kMinPasswordCharacters = 6;

const JsonLimits kBodyLimits{1024u * 1024u, 16};

// Wall-clock seconds. Both the expiry stored with a reset code and the time it is later checked
// against come from here, so they share one scale.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Builds just the inner error object; the caller puts it under "error" and may add a "status"
// first. The message appears twice, at the top and in the one-entry "errors" list.
Json platformError(int code, const std::string& message, const std::string& reason) {
    Json detail = Json::object();
    detail["message"] = message;
    detail["domain"] = "global";
    detail["reason"] = reason;
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    error["errors"] = Json::array({detail});
    return error;
}

// Every refusal made here has status 400, so a client has to tell the cases apart by the message,
// such as EMAIL_EXISTS or INVALID_PASSWORD.
void refuse(httplib::Response& response, const std::string& message) {
    Json body = Json::object();
    body["error"] = platformError(400, message, "invalid");
    replyJson(response, 400, body);
}

// The platform refuses a call without an API key before it looks at anything else.
bool hasApiKey(const httplib::Request& request, httplib::Response& response) {
    // The key may come as the "key" parameter or in the header; one that is present but empty
    // counts as absent.
    if (!request.get_param_value("key").empty() ||
        !request.get_header_value("X-Goog-Api-Key").empty()) {
        return true;
    }
    const std::string message =
        "Method doesn't allow unregistered callers (callers without established identity). "
        "Please use API Key or other form of API consumer identity to call this API.";
    Json error = platformError(403, message, "forbidden");
    error["status"] = "PERMISSION_DENIED";
    Json body = Json::object();
    body["error"] = error;
    replyJson(response, 403, body);
    return false;
}

// The request object of a call, or nothing after the refusal reply: PERMISSION_DENIED
// without an API key, INVALID_ARGUMENT for a body that is no JSON object.
std::optional<Json> readBody(const httplib::Request& request, httplib::Response& response) {
    if (!hasApiKey(request, response)) {
        return std::nullopt;
    }
    // A body such as [] or "text" parses but is no object, so it gets the same refusal as broken
    // JSON.
    auto parsed = parseJson(request.body, kBodyLimits);
    if (parsed.ok() && parsed.value->is_object()) {
        return std::move(*parsed.value);
    }
    const std::string message = "Invalid JSON payload received. The body is not a JSON object.";
    Json error = platformError(400, message, "invalid");
    error["status"] = "INVALID_ARGUMENT";
    Json body = Json::object();
    body["error"] = error;
    replyJson(response, 400, body);
    return std::nullopt;
}

// A text member; an absent or null member reads as empty, any other kind is refused.
std::optional<std::string> textMember(const Json& object, const char* name,
                                      httplib::Response& response) {
    // The two empty-looking results differ: an empty string means go on and let the handler judge
    // it, while nullopt means the refusal is already written and the handler must return at once.
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) {
        return std::string();
    }
    if (!found->is_string()) {
        const std::string message =
            std::string("Invalid JSON payload received. Invalid value at '") + name +
            "' (TYPE_STRING).";
        Json error = platformError(400, message, "invalid");
        error["status"] = "INVALID_ARGUMENT";
        Json body = Json::object();
        body["error"] = error;
        replyJson(response, 400, body);
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Invisible and direction characters (U+200B, U+FEFF, U+202E) would let two addresses
// look alike, and a log line that quotes one be shown reordered. Bytes that are no
// UTF-8 are left to the key, which keeps them apart.
bool hasControlOrFormat(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 code = 0;
        // U8_NEXT moves the index past what it read, also for an ill-formed sequence, where it
        // sets a negative code. The loop therefore always advances.
        U8_NEXT(bytes, at, length, code);
        if (code >= 0) {
            const auto type = u_charType(code);
            if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
                return true;
            }
        }
    }
    return false;
}

bool plausibleEmail(const std::string& email) {
    if (email.size() > 320) {
        return false;
    }
    const auto at = email.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 >= email.size()) {
        return false;
    }
    for (const char c : email) {
        // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed, and
        // every non-ASCII address would be refused. Refusing line breaks here also keeps an
        // address on its single "To:" line in the reset mail.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            return false;
        }
    }
    if (hasControlOrFormat(email)) {
        return false;
    }
    const std::string domain = email.substr(at + 1);
    if (domain.find('@') != std::string::npos || domain.find('.') == std::string::npos ||
        domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) {
        return false;
    }
    return true;
}

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. A password
// of three "é" is six bytes (c3 a9 three times) but counts 3, so it is too short. A combining
// accent counts as a character of its own.
std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// Both kinds of quote are escaped because the result also goes into a quoted attribute value. Each
// source character is handled once, so an ampersand that an escape adds is not escaped again:
// "a<b" becomes "a&lt;b".
std::string htmlEscape(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The body is inserted as it stands, so whoever builds it must already have escaped any text that
// came from a request, as resetForm does.
void replyPage(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    // The reset code is in the address, so the page keeps it from referrers and caches.
    response.set_header("Cache-Control", "no-store");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Frame-Options", "DENY");
    // Nothing may load or run except the inline style block, which needs 'unsafe-inline';
    // form-action 'self' lets the form post only to this service.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                         "<title>Vardeen password reset</title>"
                         "<style>body{font-family:sans-serif;max-width:28em;margin:3em auto}"
                         "input{display:block;margin:.5em 0;padding:.3em}</style></head><body>"
                         "<h1>Password reset</h1>" +
                             body + "</body></html>\n",
                         "text/html; charset=utf-8");
}

// The form posts to plain "/reset" without a query, so the hidden field is what brings the code to
// resetPassword. The browser's minlength is a convenience; the length is checked again there. An
// empty note leaves its paragraph out.
std::string resetForm(const std::string& code, const std::string& note) {
    return (note.empty() ? std::string() : "<p>" + htmlEscape(note) + "</p>") +
           "<form method=\"post\" action=\"/reset\">"
           "<input type=\"hidden\" name=\"oobCode\" value=\"" +
           htmlEscape(code) +
           "\"><label>New password (at least 6 characters)"
           "<input type=\"password\" name=\"newPassword\" minlength=\"6\" required "
           "autocomplete=\"new-password\"></label>"
           "<input type=\"submit\" value=\"Set password\"></form>";
}

// Used for an empty code, one that is not valid and one lost to a racing post, so the page does
// not say which it was.
const char* const kInvalidLinkPage =
    "<p>This reset link is not valid: it has been used already, it has expired or it is "
    "incomplete. Ask for a new one on the sign-in screen.</p>";

} // namespace

IdentityApi::IdentityApi(ServiceDatabase& database, SessionTokens& tokens, ServiceLog& log,
                         std::filesystem::path outbox)
    : database_(database)
    , tokens_(tokens)
    , log_(log)
    , outbox_(std::move(outbox)) {}

void IdentityApi::install(httplib::Server& server) {
    // Binds a member function to this object as a route handler. The handlers hold a bare this, so
    // the object must live as long as the server may call them.
    const auto route =
        [this](void (IdentityApi::*handler)(const httplib::Request&, httplib::Response&)) {
            return [this, handler](const httplib::Request& request, httplib::Response& response) {
                (this->*handler)(request, response);
            };
        };
    // The server matches routes as regular expressions, so the dots of the host name are escaped
    // to match only dots.
    const std::string prefix = "/identitytoolkit\\.googleapis\\.com/v1/accounts:";
    server.Post(prefix + "signUp", route(&IdentityApi::signUp));
    server.Post(prefix + "signInWithPassword", route(&IdentityApi::signIn));
    server.Post(prefix + "sendOobCode", route(&IdentityApi::sendOobCode));
    server.Get("/reset", route(&IdentityApi::resetPage));
    server.Post("/reset", route(&IdentityApi::resetPassword));
}

void IdentityApi::signUp(const httplib::Request& request, httplib::Response& response) {
    const auto body = readBody(request, response);
    if (!body) {
        return;
    }
    const auto email = textMember(*body, "email", response);
    if (!email) {
        return;
    }
    const auto password = textMember(*body, "password", response);
    if (!password) {
        return;
    }
    if (email->empty()) {
        return refuse(response, "MISSING_EMAIL");
    }
    if (!plausibleEmail(*email)) {
        return refuse(response, "INVALID_EMAIL");
    }
    if (password->empty()) {
        return refuse(response, "MISSING_PASSWORD");
    }
    if (characterCount(*password) < kMinPasswordCharacters) {
        return refuse(response, "WEAK_PASSWORD : Password should be at least 6 characters");
    }
    // An early exit that spares a taken address the cost of hashing. It does not settle the
    // matter; addAccount below does.
    if (database_.findAccount(*email)) {
        return refuse(response, "EMAIL_EXISTS");
    }
    // An empty hash means that hashing failed. It is thrown on before addAccount, so no account is
    // stored without a working password.
    ServiceDatabase::Account account{randomToken(21), *email, hashBounded(*password)};
    if (account.passwordHash.empty()) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    // A second sign-up for the same address may have won the race meanwhile.
    if (!database_.addAccount(account)) {
        return refuse(response, "EMAIL_EXISTS");
    }
    Json reply = Json::object();
    reply["kind"] = "identitytoolkit#SignupNewUserResponse";
    // The token of the sign-up lets the new account's client make its user record.
    reply["idToken"] = tokens_.issue(account.email);
    reply["email"] = account.email;
    reply["refreshToken"] = randomToken(48);
    // A number of seconds sent as a decimal string, the way the platform writes this member.
    reply["expiresIn"] = std::to_string(tokens_.lifetime().count());
    reply["localId"] = account.localId;
    replyJson(response, 200, reply);
}

void IdentityApi::signIn(const httplib::Request& request, httplib::Response& response) {
    const auto body = readBody(request, response);
    if (!body) {
        return;
    }
    const auto email = textMember(*body, "email", response);
    if (!email) {
        return;
    }
    const auto password = textMember(*body, "password", response);
    if (!password) {
        return;
    }
    // An empty address is INVALID_EMAIL at sign-in, whereas signUp and sendOobCode answer
    // MISSING_EMAIL.
    if (email->empty() || !plausibleEmail(*email)) {
        return refuse(response, "INVALID_EMAIL");
    }
    if (password->empty()) {
        return refuse(response, "MISSING_PASSWORD");
    }
    const auto account = database_.findAccount(*email);
    if (!account) {
        return refuse(response, "EMAIL_NOT_FOUND");
    }
    if (!matchesBounded(account->passwordHash, *password)) {
        return refuse(response, "INVALID_PASSWORD");
    }
    Json reply = Json::object();
    reply["kind"] = "identitytoolkit#VerifyPasswordResponse";
    reply["localId"] = account->localId;
    // The reply and the token take the address from the stored account rather than from the
    // request, so they agree with each other whatever spelling was typed.
    reply["email"] = account->email;
    reply["displayName"] = "";
    reply["idToken"] = tokens_.issue(account->email);
    reply["registered"] = true;
    reply["refreshToken"] = randomToken(48);
    reply["expiresIn"] = std::to_string(tokens_.lifetime().count());
    replyJson(response, 200, reply);
}

void IdentityApi::sendOobCode(const httplib::Request& request, httplib::Response& response) {
    const auto body = readBody(request, response);
    if (!body) {
        return;
    }
    const auto type = textMember(*body, "requestType", response);
    if (!type) {
        return;
    }
    const auto email = textMember(*body, "email", response);
    if (!email) {
        return;
    }
    if (type->empty()) {
        return refuse(response, "MISSING_REQ_TYPE");
    }
    if (*type != "PASSWORD_RESET") {
        return refuse(response, "INVALID_REQ_TYPE");
    }
    if (email->empty()) {
        return refuse(response, "MISSING_EMAIL");
    }
    if (!plausibleEmail(*email)) {
        return refuse(response, "INVALID_EMAIL");
    }
    const auto account = database_.findAccount(*email);
    if (!account) {
        return refuse(response, "EMAIL_NOT_FOUND");
    }
    const std::string code = randomToken(32);
    // The database gets the digest, and the plain code travels in the link; later requests digest
    // the code they bring and look that up. A code made at second 1000 is stored with expiry 4600.
    // Storing comes before the mail, so a link that can be read is already known to the database.
    database_.addResetCode(digestHex(code), account->localId,
                           nowSeconds() + kResetCodeLifetimeSeconds);
    // The link names the loopback address, so it opens only on the computer that runs the service,
    // and port_ must hold the port the server listens on.
    writeResetMail(account->email,
                   "http://127.0.0.1:" + std::to_string(port_) + "/reset?oobCode=" + code);
    Json reply = Json::object();
    reply["kind"] = "identitytoolkit#GetOobConfirmationCodeResponse";
    reply["email"] = *email;
    // This service mails nothing: the client tells the user where the link went.
    reply["vardeenOutbox"] = outbox_.string();
    replyJson(response, 200, reply);
}

// Only looks the code up and does not take it, so opening or reloading the page leaves the link
// usable.
void IdentityApi::resetPage(const httplib::Request& request, httplib::Response& response) {
    const std::string code = request.get_param_value("oobCode");
    if (code.empty() || !database_.resetCodeValid(digestHex(code), nowSeconds())) {
        return replyPage(response, 400, kInvalidLinkPage);
    }
    replyPage(response, 200, resetForm(code, "Choose a new password for your Vardeen account."));
}

void IdentityApi::resetPassword(const httplib::Request& request, httplib::Response& response) {
    const std::string code = request.get_param_value("oobCode");
    const std::string password = request.get_param_value("newPassword");
    const std::string digest = digestHex(code);
    // Checked before the password, so a request with a dead code costs no hashing and is not shown
    // the form again.
    if (code.empty() || !database_.resetCodeValid(digest, nowSeconds())) {
        return replyPage(response, 400, kInvalidLinkPage);
    }
    // The code is still unspent here, so the form comes back with it and the user can try again
    // with the same link.
    if (characterCount(password) < kMinPasswordCharacters) {
        return replyPage(response, 400,
                         resetForm(code, "The password must have at least 6 characters."));
    }
    // Hashing comes before the code is taken: if it fails, the exception leaves the code unspent
    // and the link can be used again.
    const std::string hash = hashBounded(password);
    if (hash.empty()) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    // Taking the code is the step that counts: of two racing posts only one gets it.
    const auto localId = database_.takeResetCode(digest, nowSeconds());
    // Validity was checked before hashing, which may have waited for its turn; the code can have
    // been spent in between, so it is judged a second time.
    if (!localId) {
        return replyPage(response, 400, kInvalidLinkPage);
    }
    // It ends the account's sign-ins too: a password is reset when another may know the
    // old one, and a token issued with it must not go on being served.
    database_.setPasswordHash(*localId, hash);
    replyPage(response, 200,
              "<p>Your password has been changed. Sign in with the new password.</p>");
}

void IdentityApi::writeResetMail(const std::string& email, const std::string& link) {
    log_.write("password reset mail for " + email + ": " + link);
    std::error_code ignored;
    // create_directories returns true only when it made the folder, so the owner-only mode is set
    // once and an existing folder keeps the permissions it has. The error_code overloads keep a
    // failure from throwing; it then shows when the file is written.
    if (std::filesystem::create_directories(outbox_, ignored)) {
        std::filesystem::permissions(outbox_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ignored);
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    // The UTC stamp makes the names sort by time, as in "20240305-140709-" plus a random part,
    // which keeps apart two mails of the same second.
    const std::string name = std::string(stamp) + "-" + randomToken(6) + ".txt";
    const std::string mail = "To: " + email + "\n" + "Subject: Reset your Vardeen password\n\n" +
                             "Open this link to choose a new password. It works once, for one "
                             "hour:\n" +
                             link + "\n";
    // Only the owner may read the file, since the link in it sets a new password. A failed write
    // ends in a log line, and sendOobCode still sends its normal reply.
    if (!replaceFileDurably((outbox_ / name).string(), {mail}, FileReaders::OwnerOnly).ok()) {
        log_.write("the reset mail could not be written to the outbox folder");
    }
}

std::string IdentityApi::hashBounded(const std::string& password) {
    enterHashing();
    std::string hash = hashPassword(password);
    leaveHashing();
    return hash;
}

// Checking a password goes through the same gate as making a hash, so sign-ins, sign-ups and
// resets together stay within the limit.
bool IdentityApi::matchesBounded(const std::string& hash, const std::string& password) {
    enterHashing();
    const bool matches = passwordMatches(hash, password);
    leaveHashing();
    return matches;
}

// Takes one of the hashing slots, waiting while none is free. Each call needs one leaveHashing
// after it, or the slot stays taken for good. The mutex guards only the count and is released
// before the hashing starts, so two hashes can run side by side.
void IdentityApi::enterHashing() {
    std::unique_lock<std::mutex> lock(hashMutex_);
    // The condition is tested under the lock before sleeping and after each wake-up, so a spurious
    // wake-up lets nobody through. With hashing_ at 2 a third request sleeps; when one leaves, the
    // count drops to 1 and the sleeper raises it to 2 again.
    hashFree_.wait(lock, [this] { return hashing_ < kMaxConcurrentHashes; });
    ++hashing_;
}

void IdentityApi::leaveHashing() {
    {
        std::lock_guard<std::mutex> lock(hashMutex_);
        --hashing_;
    }
    // One slot became free, so waking one waiter is enough. The lock is already released, so the
    // woken thread does not run straight into it.
    hashFree_.notify_one();
}

} // namespace vardeen
