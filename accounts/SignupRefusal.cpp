/*
 * Turns the identity service's refusal reply into screen text in two steps: one function takes the
 * message out of the JSON, the other looks it up in a fixed table, and both answer nullopt when
 * they find nothing they know.
 */
#include "accounts/SignupRefusal.h"

#include "service/Json.h"

namespace vardeen {

std::optional<std::string> refusalMessage(const std::string& replyText) {
    const Outcome<Json> parsed = parseJson(replyText);
    if (!parsed.ok() || !parsed.value->is_object()) {
        return std::nullopt;
    }
    const Json& reply = *parsed.value;
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) {
        return std::nullopt;
    }
    const auto message = error->find("message");
    if (message == error->end() || !message->is_string()) {
        return std::nullopt;
    }
    return message->get<std::string>();
}

std::optional<std::string> signupRefusalText(const std::string& message) {
    static const std::pair<const char*, const char*> kTexts[] = {
        {"WEAK_PASSWORD : Password should be at least 6 characters",
         "Password should be of at least 6 characters"},
        {"EMAIL_EXISTS", "Email already exists"},
        {"INVALID_EMAIL", "Invalid Email id"},
    };
    for (const auto& [refusal, text] : kTexts) {
        // Compares characters, not pointers, since the left side is a std::string. Case and
        // spacing count, so "email_exists" finds no text.
        if (message == refusal) {
            return std::string(text);
        }
    }
    return std::nullopt;
}

} // namespace vardeen
