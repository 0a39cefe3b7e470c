#include "accounts/SecretFilter.h"

namespace vardeen {

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    static const std::string kHidden = "***";
    for (const std::string& secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kHidden.size())) {
            text.replace(at, secret.size(), kHidden);
        }
    }
    return text;
}

} // namespace vardeen
