#pragma once

#include "service/Outcome.h"

#include <QString>

#include <string>

namespace vardeen {

// The identity configuration as the identity platform's console hands it out: eight text
// values, of which the client needs only the API key.
struct FirebaseConfig {
    std::string apiKey;
    std::string authDomain;
    std::string databaseURL;
    std::string projectId;
    std::string storageBucket;
    std::string messagingSenderId;
    std::string appId;
    std::string measurementId;
};

// An API key travels in a request header, so it may hold only the characters the
// platform's keys are made of: letters, digits, '-' and '_'.
bool isApiKeyText(const std::string& key);

// Reads the configuration from a JSON object file. Members other than the eight are
// ignored; a missing member is empty text, except `apiKey`, which must be there. The
// failure text never quotes the file's content, since the key is in it.
Outcome<FirebaseConfig> readFirebaseConfig(const QString& path);

} // namespace vardeen
