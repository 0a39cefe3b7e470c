#include "accounts/IdentityClient.h"

#include "accounts/SecretFilter.h"
#include "core/Settings.h"
#include "service/HttpClient.h"
#include "service/ServiceSupervisor.h"

#include <QHostAddress>

#include <cstdio>
#include <memory>

namespace vardeen {
namespace {

constexpr const char* kPlatformEndpoint = "https://identitytoolkit.googleapis.com/v1/";
constexpr const char* kEmulatorPath = "/identitytoolkit.googleapis.com/v1/";
// Refusal messages are a few words; a longer one is cut so standard output stays readable.
constexpr std::size_t kMaxMessageLength = 200;

// The emulator convention names host and port only; anything else is a mistake we report
// rather than guess around.
QUrl emulatorEndpoint(const QString& hostPort) {
    // "localhost:9099" passes. "localhost" has port -1 and "localhost:9099/" has the path "/", so
    // both give the empty URL, which the constructor takes as the sign of a malformed value.
    const QUrl url(QStringLiteral("http://") + hostPort, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() < 0 || !url.path().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return {};
    }
    return QUrl(QStringLiteral("http://") + url.authority() + kEmulatorPath);
}

// The names the transport allows plain http to; only these count as this computer.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The local service serves the identity paths at the analysis service's own address.
QUrl localEndpoint(const QUrl& serviceUrl) {
    QUrl url;
    url.setScheme(serviceUrl.scheme());
    url.setHost(serviceUrl.host());
    // port() is -1 when the service URL names none, and setPort(-1) leaves it unset, so the
    // scheme's default port applies to both.
    url.setPort(serviceUrl.port());
    url.setPath(kEmulatorPath);
    return url;
}

// The platform refuses a call whose project or key is wrong before it looks at the
// credentials: with 403, or with a message about the key or the project's configuration.
bool refusesConfiguration(int status, const std::string& message) {
    // rfind with position 0 is a starts-with test: the words must open the message, and the same
    // words further in do not count.
    return status == 403 || message.rfind("API key", 0) == 0 ||
           message.rfind("CONFIGURATION_NOT_FOUND", 0) == 0;
}

std::unique_ptr<IdentityClient>& handle() {
    static std::unique_ptr<IdentityClient> client;
    return client;
}

} // namespace

IdentityClient::IdentityClient(const Settings& settings, const QString& emulatorHost) {
    const QString configPath = settings.identityConfigPath();
    if (!configPath.isEmpty()) {
        Outcome<FirebaseConfig> read = readFirebaseConfig(configPath);
        if (read.ok()) {
            config_ = std::move(*read.value);
        } else {
            // The reason is kept instead of thrown, so the client still gets built and each later
            // call can return it.
            unusable_ = read.error;
        }
        endpoint_ = QUrl(kPlatformEndpoint);
    } else {
        // isApiKeyText refuses empty text, so a blank local key makes the client unusable as well.
        config_.apiKey = settings.identityLocalKey().toStdString();
        if (!isApiKeyText(config_.apiKey)) {
            unusable_ = "the local identity key setting may hold only letters, digits, '-' "
                        "and '_'";
        }
        // E-mail and password go to the analysis service's host only when that is this
        // computer's own local service; a remote host never receives them by default.
        if (emulatorHost.isEmpty() && !isLoopbackHost(settings.serviceUrl().host())) {
            // This replaces a complaint about the local key set just above, so the missing
            // configuration is the one reason reported.
            unusable_ = "no identity configuration is set (setting identity/config or "
                        "VARDEEN_IDENTITY_CONFIG); the local identity service is used only "
                        "when the analysis service runs on this computer";
        } else {
            // With an emulator host given, this address is provisional, even for a remote service
            // host: the next block overwrites it, with an empty URL if the emulator value is
            // malformed.
            endpoint_ = localEndpoint(settings.serviceUrl());
        }
    }
    if (!emulatorHost.isEmpty()) {
        endpoint_ = emulatorEndpoint(emulatorHost);
        // An earlier reason is kept, and the emulator does not lift it: an unreadable
        // configuration file still blocks every call.
        if (endpoint_.isEmpty() && unusable_.empty()) {
            unusable_ = "FIREBASE_AUTH_EMULATOR_HOST is not of the form host:port";
        }
    }
    if (!unusable_.empty()) {
        std::fprintf(stderr, "%s\n", unusable_.c_str());
    }
}

IdentityResult IdentityClient::signInWithEmailAndPassword(const std::string& email,
                                                          const std::string& password) const {
    Json body = Json::object();
    body["email"] = email;
    body["password"] = password;
    body["returnSecureToken"] = true;
    // The first argument is the wording used in failure texts, the second the operation appended
    // to the endpoint, here giving ".../v1/accounts:signInWithPassword".
    return call("sign-in", "accounts:signInWithPassword", body);
}

IdentityResult IdentityClient::createUserWithEmailAndPassword(const std::string& email,
                                                              const std::string& password) const {
    Json body = Json::object();
    body["email"] = email;
    body["password"] = password;
    body["returnSecureToken"] = true;
    return call("account creation", "accounts:signUp", body);
}

IdentityResult IdentityClient::sendPasswordResetEmail(const std::string& email) const {
    Json body = Json::object();
    body["requestType"] = "PASSWORD_RESET";
    body["email"] = email;
    return call("password-reset request", "accounts:sendOobCode", body);
}

IdentityResult IdentityClient::call(const std::string& what, const char* operation,
                                    const Json& body) const {
    if (!unusable_.empty()) {
        return IdentityResult::failed(IdentityFailure::Misconfigured, unusable_);
    }
    const QUrl url(endpoint_.toString() + QLatin1String(operation));
    const HttpHeaders headers{{"Content-Type", "application/json"},
                              {"X-Goog-Api-Key", QByteArray::fromStdString(config_.apiKey)}};
    const Outcome<HttpReply> sent =
        httpRequest(QString::fromStdString(what), "POST", url,
                    QByteArray::fromStdString(writeWireJson(body)), headers, RequestKind::Short);
    if (!sent.ok()) {
        ServiceSupervisor* local = serviceSupervisor();
        if (local != nullptr && local->serves(url) && local->hasStopped(0)) {
            return IdentityResult::failed(IdentityFailure::LocalServiceStopped, sent.error,
                                          printableText(local->lastLogLine(), kMaxMessageLength));
        }
        return IdentityResult::failed(IdentityFailure::NoAnswer, sent.error);
    }
    const HttpReply& reply = *sent.value;
    const std::string text = reply.body.toStdString();
    // The reply holds the tokens of the session: the identity token goes to the caller,
    // for the analysis requests; the rest is dropped.
    const Outcome<Json> parsed = parseJson(text);
    if (reply.status >= 200 && reply.status < 300) {
        if (!parsed.ok() || !parsed.value->is_object()) {
            return IdentityResult::failed(IdentityFailure::ServiceFault,
                                          "the identity service's answer to the " + what +
                                              " is not a JSON object");
        }
        const auto token = parsed.value->find("idToken");
        const auto outbox = parsed.value->find("vardeenOutbox");
        return IdentityResult::success(
            token != parsed.value->end() && token->is_string() ? token->get<std::string>()
                                                               : std::string(),
            outbox != parsed.value->end() && outbox->is_string()
                ? printableText(outbox->get<std::string>(), kMaxMessageLength)
                : std::string());
    }
    const std::string status = "HTTP status " + std::to_string(reply.status);
    if (reply.status < 400 || !parsed.ok()) {
        return IdentityResult::failed(IdentityFailure::ServiceFault,
                                      "the identity service answered the " + what + " with " +
                                          status);
    }
    std::string message;
    const Json& answer = *parsed.value;
    if (answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
        const Json& error = answer["error"];
        if (error.contains("message") && error["message"].is_string()) {
            message = printableText(error["message"].get<std::string>(), kMaxMessageLength);
        }
    }
    const IdentityFailure kind = reply.status >= 500 ? IdentityFailure::ServiceFault
                                 : refusesConfiguration(reply.status, message)
                                     ? IdentityFailure::Misconfigured
                                     : IdentityFailure::Refused;
    const std::string verb = kind == IdentityFailure::ServiceFault ? "failed at" : "refused";
    if (message.empty()) {
        return IdentityResult::failed(
            kind, "the identity service " + verb + " the " + what + " with " + status, {}, text);
    }
    return IdentityResult::failed(kind, "the identity service " + verb + " the " + what, message,
                                  text);
}

// Destroys the client made before, if there is one, so a reference obtained from firebase_auth()
// must not be kept across this call.
void createFirebaseAuth(const Settings& settings) {
    handle() = std::make_unique<IdentityClient>(
        settings, qEnvironmentVariable("FIREBASE_AUTH_EMULATOR_HOST"));
}

const IdentityClient& firebase_auth() {
    if (!handle()) {
        createFirebaseAuth(Settings::current());
    }
    return *handle();
}

} // namespace vardeen
