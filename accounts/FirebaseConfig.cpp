/*
 * Loads the identity configuration from disk and vets its API key. readFirebaseConfig passes the
 * file through a row of gates (open, size, parse, member types, key), and the first that fails
 * ends the read with a text naming the file, so a caller gets a complete configuration or none.
 * IdentityClient also runs isApiKeyText on the local key from the settings, which holds both key
 * sources to one rule.
 */
#include "accounts/FirebaseConfig.h"

#include "service/Json.h"

#include <QFile>

namespace vardeen {
namespace {

// A console configuration is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxConfigBytes = 64 * 1024;

} // namespace

bool isApiKeyText(const std::string& key) {
    if (key.empty()) {
        return false;
    }
    // The ASCII ranges do not depend on the locale, and the bytes of a non-ASCII UTF-8 letter fall
    // outside all of them.
    for (const char c : key) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

Outcome<FirebaseConfig> readFirebaseConfig(const QString& path) {
    const std::string name = path.toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Outcome<FirebaseConfig>::failure("the identity configuration file " + name +
                                                " cannot be read (" +
                                                file.errorString().toStdString() + ")");
    }
    // The size is tested before readAll, so an oversized file is refused without being loaded:
    // 65536 bytes pass, 65537 do not.
    if (file.size() > kMaxConfigBytes) {
        return Outcome<FirebaseConfig>::failure("the identity configuration file " + name +
                                                " is too large to be a configuration");
    }
    const QByteArray bytes = file.readAll();
    // The view points into `bytes` without copying, so `bytes` has to outlive the parse.
    const Outcome<Json> parsed =
        parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                  JsonLimits{static_cast<std::size_t>(kMaxConfigBytes), 4});
    if (!parsed.ok() || !parsed.value->is_object()) {
        return Outcome<FirebaseConfig>::failure("the identity configuration file " + name +
                                                " is not a JSON object");
    }
    const Json& object = *parsed.value;
    FirebaseConfig config;
    // Each row ties a JSON name to the field it fills. The pointers lead into the local `config`,
    // which therefore must not be moved before the loop is done.
    const std::pair<const char*, std::string*> members[] = {
        {"apiKey", &config.apiKey},
        {"authDomain", &config.authDomain},
        {"databaseURL", &config.databaseURL},
        {"projectId", &config.projectId},
        {"storageBucket", &config.storageBucket},
        {"messagingSenderId", &config.messagingSenderId},
        {"appId", &config.appId},
        {"measurementId", &config.measurementId},
    };
    for (const auto& [key, target] : members) {
        const auto found = object.find(key);
        if (found == object.end()) {
            continue;
        }
        // A member that is present but null is not text either, so it fails the read instead of
        // counting as missing.
        if (!found->is_string()) {
            return Outcome<FirebaseConfig>::failure("the identity configuration file " + name +
                                                    " holds a " + key + " that is not text");
        }
        *target = found->get<std::string>();
    }
    // isApiKeyText would refuse an empty key too, but with a text about wrong characters; testing
    // first gives a missing key its own reason.
    if (config.apiKey.empty()) {
        return Outcome<FirebaseConfig>::failure("the identity configuration file " + name +
                                                " holds no apiKey");
    }
    if (!isApiKeyText(config.apiKey)) {
        return Outcome<FirebaseConfig>::failure(
            "the identity configuration file " + name +
            " holds an apiKey with characters other than letters, digits, '-' and '_'");
    }
    return Outcome<FirebaseConfig>::success(std::move(config));
}

} // namespace vardeen
