#include "accounts/FirebaseConfig.h"
#include "accounts/IdentityClient.h"
#include "core/Settings.h"
#include "service/Json.h"
#include "service/SignInToken.h"

#include "support/FakeHttpServer.h"
#include "support/OutputCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using vardeen::IdentityClient;
using vardeen::IdentityFailure;
using vardeen::IdentityResult;
using vardeen::Json;
using vardeen::Settings;

namespace {

// 39 characters, the shape of a platform web API key.
const std::string kApiKey = "AIzaTestKey_0123456789-abcdefghijklmnop";
const std::string kPassword = "s3cret pass";
const std::string kAuthPath = "/identitytoolkit.googleapis.com/v1/";

const char* const kConfigKeys[] = {"apiKey",    "authDomain",    "databaseURL",
                                   "projectId", "storageBucket", "messagingSenderId",
                                   "appId",     "measurementId"};

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
    return path;
}

QByteArray consoleConfig(const std::string& apiKey) {
    Json config = Json::object();
    for (const char* key : kConfigKeys) {
        config[key] = std::string(key) + "-value";
    }
    config["apiKey"] = apiKey;
    config["databaseURL"] = "";
    return QByteArray::fromStdString(config.dump());
}

std::string header(const FakeHttpServer::Request& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (QByteArray::fromStdString(key).toLower() == QByteArray::fromStdString(name).toLower()) {
            return value;
        }
    }
    return {};
}

std::string emulatorHost(const FakeHttpServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

FakeHttpServer::Reply refusal(const std::string& message) {
    FakeHttpServer::Reply reply;
    reply.status = 400;
    reply.body =
        Json{{"error",
              {{"code", 400},
               {"message", message},
               {"errors",
                Json::array(
                    {{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}}
            .dump();
    return reply;
}

using Operation = std::function<IdentityResult(const IdentityClient&)>;

} // namespace

Q_DECLARE_METATYPE(Operation)

class TestIdentityClient : public QObject {
    Q_OBJECT
private slots:
    void init() {
        for (const char* name : {"VARDEEN_SERVICE_URL", "VARDEEN_IDENTITY_CONFIG",
                                 "VARDEEN_IDENTITY_LOCAL_KEY", "FIREBASE_AUTH_EMULATOR_HOST"}) {
            qunsetenv(name);
        }
    }

    void readsConsoleConfiguration() {
        QTemporaryDir dir;
        const auto read =
            vardeen::readFirebaseConfig(writeFile(dir, "config.json", consoleConfig(kApiKey)));
        QVERIFY2(read.ok(), read.error.c_str());
        QCOMPARE(read.value->apiKey, kApiKey);
        QCOMPARE(read.value->databaseURL, std::string());
        QCOMPARE(read.value->projectId, std::string("projectId-value"));
        QCOMPARE(read.value->measurementId, std::string("measurementId-value"));
    }

    void refusesBadConfiguration_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON, cut off after the key")
            << QByteArray::fromStdString("{\"apiKey\": \"" + kApiKey + "\", \"authDomain\": ");
        QTest::newRow("array") << QByteArray("[\"" + QByteArray::fromStdString(kApiKey) + "\"]");
        QTest::newRow("no apiKey") << QByteArray("{\"projectId\": \"p\"}");
        QTest::newRow("empty apiKey") << QByteArray("{\"apiKey\": \"\"}");
        QTest::newRow("apiKey a number") << QByteArray("{\"apiKey\": 12}");
        QTest::newRow("other member not text")
            << QByteArray::fromStdString("{\"apiKey\": \"" + kApiKey + "\", \"appId\": [1]}");
        QTest::newRow("line break in apiKey would split the header")
            << QByteArray::fromStdString("{\"apiKey\": \"" + kApiKey + "\\r\\nX-Other: 1\"}");
        QTest::newRow("empty file") << QByteArray();
    }
    void refusesBadConfiguration() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const auto read = vardeen::readFirebaseConfig(writeFile(dir, "config.json", content));
        QVERIFY(!read.ok());
        QVERIFY(!read.error.empty());
        QVERIFY2(read.error.find(kApiKey) == std::string::npos, read.error.c_str());
    }

    void missingConfigurationFileFails() {
        const auto read = vardeen::readFirebaseConfig("/nonexistent/identity.json");
        QVERIFY(!read.ok());
        QVERIFY(read.error.find("cannot be read") != std::string::npos);
    }

    void sendsEachOperation_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("sign-in")
            << Operation([](const IdentityClient& client) {
                   return client.signInWithEmailAndPassword(" Nurse@Example.org ", kPassword);
               })
            << "accounts:signInWithPassword"
            << QByteArray(R"({"email": " Nurse@Example.org ", "password": "s3cret pass", )"
                          R"("returnSecureToken": true})");
        QTest::newRow("sign-up")
            << Operation([](const IdentityClient& client) {
                   return client.createUserWithEmailAndPassword("n\u00e9e@example.org", kPassword);
               })
            << "accounts:signUp"
            << QByteArray(R"({"email": "n\u00e9e@example.org", "password": "s3cret pass", )"
                          R"("returnSecureToken": true})");
        QTest::newRow("password reset")
            << Operation([](const IdentityClient& client) {
                   return client.sendPasswordResetEmail("nurse@example.org");
               })
            << "accounts:sendOobCode"
            << QByteArray(R"({"requestType": "PASSWORD_RESET", "email": "nurse@example.org"})");
    }
    void sendsEachOperation() {
        QFETCH(Operation, operation);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        FakeHttpServer server;
        const std::string fullPath = kAuthPath + path.toStdString();
        server.setReply(fullPath, {200, R"({"idToken": "tok", "refreshToken": "r"})"});
        QTemporaryDir dir;
        Settings settings{QString()};
        settings.set(Settings::kIdentityConfig,
                     writeFile(dir, "config.json", consoleConfig(kApiKey)));
        const IdentityClient client(settings, QString::fromStdString(emulatorHost(server)));

        // The analysis requests' token of an earlier sign-in never goes to the identity
        // service; the token its reply gives is handed over.
        vardeen::holdSignInToken("token-of-an-earlier-sign-in");
        const IdentityResult result = operation(client);
        vardeen::dropSignInToken();
        QVERIFY2(result.ok, result.description.c_str());
        QCOMPARE(result.idToken, std::string("tok"));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        const auto& request = requests.front();
        QCOMPARE(request.method, std::string("POST"));
        QCOMPARE(request.path, fullPath);
        QCOMPARE(request.query, std::string());
        QCOMPARE(QByteArray::fromStdString(request.body), body);
        QCOMPARE(header(request, "X-Goog-Api-Key"), kApiKey);
        QCOMPARE(header(request, "Content-Type"), std::string("application/json"));
        QCOMPARE(header(request, "Authorization"), std::string());
        QVERIFY(request.body.find(kApiKey) == std::string::npos);
    }

    void platformEndpointWithoutEmulator() {
        QTemporaryDir dir;
        Settings settings{QString()};
        settings.set(Settings::kIdentityConfig,
                     writeFile(dir, "config.json", consoleConfig(kApiKey)));
        const IdentityClient client(settings, QString());
        QCOMPARE(client.endpoint(), QUrl("https://identitytoolkit.googleapis.com/v1/"));
        QCOMPARE(client.config().apiKey, kApiKey);
    }

    // With no configuration named, the local service's address and local key serve.
    void localServiceWithoutConfiguration() {
        FakeHttpServer server;
        server.setReply(kAuthPath + "accounts:signUp", {200, "{}"});
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server.baseUrl()));
        const IdentityClient client(settings, QString());
        QVERIFY(client.createUserWithEmailAndPassword("a@b.org", kPassword).ok);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests.front().path, kAuthPath + "accounts:signUp");
        QCOMPARE(QString::fromStdString(header(requests.front(), "X-Goog-Api-Key")),
                 settings.identityLocalKey());
        QVERIFY(!settings.identityLocalKey().isEmpty());
    }

    void emulatorHostFromEnvironmentForTheHandle() {
        FakeHttpServer server;
        server.setReply(kAuthPath + "accounts:sendOobCode", {200, "{}"});
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", QByteArray::fromStdString(emulatorHost(server)));
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, "http://127.0.0.1:1");
        vardeen::createFirebaseAuth(settings);
        QVERIFY(vardeen::firebase_auth().sendPasswordResetEmail("a@b.org").ok);
        QCOMPARE(server.requests().size(), std::size_t(1));
    }

    void classifiesAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("carriesReply");
        QTest::addColumn<QString>("inLine");
        const QByteArray exists = QByteArray::fromStdString(refusal("EMAIL_EXISTS").body);
        const int none = int(IdentityFailure::None);
        const int refused = int(IdentityFailure::Refused);
        const int fault = int(IdentityFailure::ServiceFault);
        const int misconfigured = int(IdentityFailure::Misconfigured);
        QTest::newRow("accepted") << 200 << QByteArray(R"({"idToken": "t"})") << none << false
                                  << "";
        QTest::newRow("refused with the platform's body")
            << 400 << exists << refused << true << "EMAIL_EXISTS";
        QTest::newRow("server error with JSON body")
            << 500 << QByteArray(R"({"error": {}})") << fault << true << "HTTP status 500";
        QTest::newRow("refused without JSON body")
            << 400 << QByteArray("<html>bad</html>") << fault << false << "HTTP status 400";
        QTest::newRow("accepted but not JSON")
            << 200 << QByteArray("<html>portal</html>") << fault << false << "not a JSON object";
        QTest::newRow("message with control characters")
            << 400 << QByteArray("{\"error\": {\"message\": \"BAD\\u001b[2J\"}}") << refused << true
            << "BAD?[2J";
        QTest::newRow("API key refused")
            << 400
            << QByteArray::fromStdString(
                   refusal("API key not valid. Please pass a valid API key.").body)
            << misconfigured << true << "API key not valid";
        QTest::newRow("caller without identity")
            << 403 << QByteArray(R"({"error": {"code": 403, "message": "PERMISSION_DENIED"}})")
            << misconfigured << true << "PERMISSION_DENIED";
    }
    void classifiesAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, failure);
        QFETCH(bool, carriesReply);
        QFETCH(QString, inLine);
        FakeHttpServer server;
        server.setReply(kAuthPath + "accounts:signUp", {status, body.toStdString()});
        const IdentityClient client(Settings{QString()},
                                    QString::fromStdString(emulatorHost(server)));
        const IdentityResult result = client.createUserWithEmailAndPassword("a@b.org", kPassword);
        QCOMPARE(result.ok, failure == int(IdentityFailure::None));
        QCOMPARE(int(result.failure), failure);
        QCOMPARE(result.replyText.has_value(), carriesReply);
        if (carriesReply) {
            QCOMPARE(QByteArray::fromStdString(*result.replyText), body);
        }
        const std::string line = result.line({kPassword});
        QVERIFY2(QString::fromStdString(line).contains(inLine), line.c_str());
        QVERIFY(line.find(kPassword) == std::string::npos);
    }

    // Without an identity configuration the local service at the analysis service's
    // address takes the credentials only when that address is this computer; otherwise
    // start-up says in one line what is missing and every call fails, sending nothing.
    void localFallbackOnlyOnThisComputer_data() {
        QTest::addColumn<QString>("serviceUrl");
        QTest::addColumn<bool>("local");
        QTest::newRow("IPv4 loopback") << "http://127.0.0.1:8765" << true;
        QTest::newRow("other loopback address") << "http://127.3.4.5:8765" << true;
        QTest::newRow("localhost") << "http://LocalHost:8765" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8765" << true;
        QTest::newRow("remote https host") << "https://analysis.example" << false;
        QTest::newRow("private network address") << "https://10.0.0.7:8443" << false;
        QTest::newRow("loopback as a subdomain") << "https://127.0.0.1.analysis.example" << false;
    }
    void localFallbackOnlyOnThisComputer() {
        QFETCH(QString, serviceUrl);
        QFETCH(bool, local);
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, serviceUrl);
        std::unique_ptr<IdentityClient> client;
        std::string errors;
        {
            OutputCapture capture(stderr);
            client = std::make_unique<IdentityClient>(settings, QString());
            errors = capture.text();
        }
        if (local) {
            QVERIFY2(errors.empty(), errors.c_str());
            QCOMPARE(client->endpoint().host(), QUrl(serviceUrl).host());
            return;
        }
        QCOMPARE(std::count(errors.begin(), errors.end(), '\n'), 1L);
        QVERIFY2(QString::fromStdString(errors).contains("no identity configuration"),
                 errors.c_str());
        QVERIFY(client->endpoint().isEmpty());
        const IdentityResult result = client->signInWithEmailAndPassword("a@b.org", kPassword);
        QCOMPARE(result.failure, IdentityFailure::Misconfigured);
        QVERIFY2(QString::fromStdString(result.description).contains("no identity configuration"),
                 result.description.c_str());
    }

    // The same settings with the local service really on loopback: the request arrives.
    void localFallbackReachesTheLocalService() {
        FakeHttpServer server;
        server.setReply(kAuthPath + "accounts:signInWithPassword", {200, "{}"});
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server.baseUrl()));
        const IdentityClient client(settings, QString());
        QVERIFY(client.signInWithEmailAndPassword("a@b.org", kPassword).ok);
        QCOMPARE(server.requests().size(), std::size_t(1));
    }

    void noConnectionCarriesNoReply() {
        int port = 0;
        {
            FakeHttpServer closed;
            port = closed.port();
        }
        const IdentityClient client(Settings{QString()}, QStringLiteral("127.0.0.1:%1").arg(port));
        const IdentityResult result = client.signInWithEmailAndPassword("a@b.org", kPassword);
        QVERIFY(!result.ok);
        QVERIFY(!result.replyText.has_value());
        QVERIFY(!result.description.empty());
    }

    // Bad settings never stop the client: it reports once on standard error and every
    // call fails with the reason, sending nothing.
    void unusableSettingsFailEveryCall_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("emulator");
        QTest::addColumn<QString>("reason");
        QTest::newRow("malformed configuration file")
            << QByteArray::fromStdString("{\"apiKey\": \"" + kApiKey) << ""
            << "not a JSON object";
        QTest::newRow("emulator host with a path") << QByteArray() << "127.0.0.1:%1/x"
                                                   << "FIREBASE_AUTH_EMULATOR_HOST";
        QTest::newRow("emulator host without port") << QByteArray() << "127.0.0.1"
                                                    << "FIREBASE_AUTH_EMULATOR_HOST";
    }
    void unusableSettingsFailEveryCall() {
        QFETCH(QByteArray, config);
        QFETCH(QString, emulator);
        QFETCH(QString, reason);
        FakeHttpServer server;
        QTemporaryDir dir;
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server.baseUrl()));
        if (!config.isEmpty()) {
            settings.set(Settings::kIdentityConfig, writeFile(dir, "config.json", config));
        }
        const QString host = emulator.contains("%1") ? emulator.arg(server.port()) : emulator;
        std::unique_ptr<IdentityClient> client;
        std::string errors;
        {
            OutputCapture capture(stderr);
            client = std::make_unique<IdentityClient>(settings, host);
            errors = capture.text();
        }
        QCOMPARE(std::count(errors.begin(), errors.end(), '\n'), 1L);
        QVERIFY2(QString::fromStdString(errors).contains(reason), errors.c_str());
        QVERIFY(errors.find(kApiKey) == std::string::npos);

        for (const IdentityResult& result :
             {client->signInWithEmailAndPassword("a@b.org", kPassword),
              client->createUserWithEmailAndPassword("a@b.org", kPassword),
              client->sendPasswordResetEmail("a@b.org")}) {
            QVERIFY(!result.ok);
            QVERIFY(!result.replyText.has_value());
            QVERIFY2(QString::fromStdString(result.description).contains(reason),
                     result.description.c_str());
        }
        QVERIFY(server.requests().empty());
    }
};

QTEST_MAIN(TestIdentityClient)
#include "test_identity_client.moc"
