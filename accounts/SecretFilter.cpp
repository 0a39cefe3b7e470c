/*
 * Masks secrets in service text and reduces such text to printable ASCII; failureLine joins the
 * masked text to the program's own words.
 */
#include "accounts/SecretFilter.h"

namespace vardeen {

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    static const std::string kHidden = "***";
    for (const std::string& secret : secrets) {
        // An empty secret is found at every position, so the loop below would insert stars without
        // end.
        if (secret.empty()) {
            continue;
        }
        // The search resumes behind the inserted stars; otherwise the secret "*" would match its
        // own mask forever.
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kHidden.size())) {
            text.replace(at, secret.size(), kHidden);
        }
    }
    return text;
}

std::string failureLine(const std::string& ownWords, const std::string& fromService,
                        const std::vector<std::string>& secrets) {
    if (fromService.empty()) {
        return ownWords;
    }
    return ownWords + ": " + withoutSecrets(fromService, secrets);
}

std::string printableText(const std::string& text, std::size_t maxLength) {
    std::string shown;
    for (const char c : text.substr(0, maxLength)) {
        shown += (c >= ' ' && c <= '~') ? c : '?';
    }
    return shown;
}

} // namespace vardeen
