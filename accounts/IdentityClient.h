#pragma once

#include "accounts/FirebaseConfig.h"
#include "accounts/IdentityResult.h"
#include "service/Json.h"

#include <QString>
#include <QUrl>

#include <string>

namespace vardeen {

class Settings;

// Client of the identity service's REST API (sign-in, account creation, password-reset
// e-mail). Each call is synchronous; of the tokens the service returns only the identity
// token is kept, in the result for the caller, and the API key travels only in the
// X-Goog-Api-Key header.
class IdentityClient {
public:
    // Takes the configuration file the settings name, or, with none named, the local
    // service at the service URL's address with the local key, but only when that address
    // is this computer: credentials never go to a remote host no one named for them.
    // `emulatorHost` (host:port, the FIREBASE_AUTH_EMULATOR_HOST convention) sends every
    // request over plain http to that emulator instead. A configuration that cannot be used
    // is reported on standard error in one line; the client is still made and every call
    // fails with that reason, sending nothing.
    IdentityClient(const Settings& settings, const QString& emulatorHost);

    const FirebaseConfig& config() const { return config_; }
    // The address the operation paths are appended to, ending in "/v1/".
    QUrl endpoint() const { return endpoint_; }

    IdentityResult signInWithEmailAndPassword(const std::string& email,
                                              const std::string& password) const;
    IdentityResult createUserWithEmailAndPassword(const std::string& email,
                                                  const std::string& password) const;
    IdentityResult sendPasswordResetEmail(const std::string& email) const;

private:
    IdentityResult call(const std::string& what, const char* operation, const Json& body) const;

    FirebaseConfig config_;
    QUrl endpoint_;
    std::string unusable_;
};

// The authentication handle of the run, made once at start-up before any screen from the
// current settings and FIREBASE_AUTH_EMULATOR_HOST; both account screens use it.
void createFirebaseAuth(const Settings& settings);
const IdentityClient& firebase_auth();

} // namespace vardeen
