/*
 * Checks what the service answers to sign-up, sign-in, password reset, user record, doctor list
 * and trend requests, and calls the chart drawing directly. initTestCase starts one LocalService
 * and signs up one account, whose token later calls carry by default. identity() and analysis()
 * build on send(), which turns an HTTP answer into a Reply. Accounts, records and the data folder
 * last for the whole run, so tests that sign up use addresses of their own. Qt Test runs the slots
 * in declaration order, and the log test sees what was logged before it.
 */
#include "localservice/LocalService.h"
#include "localservice/TrendChart.h"
#include "service/Json.h"
#include "support/ServiceWithUser.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <fstream>
#include <mutex>

using vardeen::Json;
using vardeen::LocalService;
using vardeen::writeWireJson;

namespace {

// Ends in a colon so that the operation's name can be appended directly, as in "accounts:signUp",
// with a query after it where a test needs one.
const std::string kIdentity = "/identitytoolkit.googleapis.com/v1/accounts:";
// Written in mixed case so that rows sending it in another case can show that addresses are
// matched without regard to case.
const std::string kKnownEmail = "Known.Nurse@Clinic.example";
const std::string kKnownPassword = "known-password-1";

// Json converts to too many types for QCOMPARE; this compares and shows both texts.
#define QCOMPARE_JSON(actual, expected)                                                            \
    QVERIFY2(Json(actual) == Json(expected),                                                       \
             (Json(actual).dump() + " != " + Json(expected).dump()).c_str())

// A status of 0 means that no HTTP answer came. A null body means that the answer was not JSON or
// that there was none.
struct Reply {
    int status = 0;
    Json body;
};

} // namespace

// Runs vardeen-service in-process on an ephemeral port with a temporary data folder
// and talks to it over loopback HTTP as the client does.
class TestLocalService : public QObject {
    Q_OBJECT

private:
    // Declared before service_, so it is destroyed after it and the folder outlives the service
    // that writes to it.
    QTemporaryDir dataDir_;
    std::unique_ptr<LocalService> service_;
    int port_ = 0;
    // Guards log_. The service answers on other threads than the one running the tests, and its
    // log callback appends there.
    std::mutex logMutex_;
    std::vector<std::string> log_;
    // The token of kKnownEmail's sign-up, and every token the service gave out.
    std::string knownToken_;
    // Filled by identity(). A sign-up or sign-in sent straight through send() does not add its
    // token here, and the log test then does not look for it.
    std::vector<std::string> tokens_;

    // Opens a new client for each call, so no connection state passes from one request to the
    // next. Any method other than "GET" is sent as a POST with a JSON content type.
    Reply send(const std::string& method, const std::string& path, const std::string& body = {},
               const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        const auto result = method == "GET"
                                ? client.Get(path.c_str(), headers)
                                : client.Post(path.c_str(), headers, body, "application/json");
        Reply reply;
        // Without an answer there is no response to dereference, so the default Reply goes back
        // and the caller's status check reports the failure.
        if (!result) {
            return reply;
        }
        reply.status = result->status;
        // Uses the default limits. An answer that is not JSON keeps its status and leaves the body
        // null instead of failing here.
        const auto parsed = vardeen::parseJson(result->body);
        if (parsed.ok()) {
            reply.body = *parsed.value;
        }
        return reply;
    }

    Reply identity(const std::string& operation, const Json& body) {
        Reply reply = send("POST", kIdentity + operation, writeWireJson(body),
                           {{"X-Goog-Api-Key", "local-test-key"}});
        // contains() is false on a null body and on one that is no object, so refusals and failed
        // calls pass through without a token being recorded.
        if (reply.body.contains("idToken") && reply.body["idToken"].is_string()) {
            tokens_.push_back(reply.body["idToken"].get<std::string>());
        }
        return reply;
    }

    // Sent with the sign-in of kKnownEmail, or with the one given.
    Reply analysis(const std::string& path, const Json& request) {
        return analysis(path, request, knownToken_);
    }
    Reply analysis(const std::string& path, const Json& request, const std::string& token) {
        // wrapBody gives the wrapped form of the request. Tests that need the plain object or a
        // malformed body call send() themselves with the same bearer header.
        return send("POST", path, vardeen::wrapBody(request), bearer(token));
    }

    static Json account(const std::string& email, const std::string& password) {
        Json body = Json::object();
        body["email"] = email;
        body["password"] = password;
        body["returnSecureToken"] = true;
        return body;
    }

    static Json updateRequest(const std::string& action, const std::string& user) {
        Json request = Json::object();
        request["action"] = action;
        request["user"] = user;
        request["plan_type"] = "";
        return request;
    }

    // Gives an empty string when the reply has no error message, which the reset test uses to tell
    // that a sign-in was not refused. The Reply is taken by value because indexing a mutable Json
    // with a missing key inserts that key.
    static std::string platformMessage(Reply reply) {
        Json error = reply.body["error"];
        return error.is_object() && error["message"].is_string()
                   ? error["message"].get<std::string>()
                   : std::string();
    }

    // The reset code of the newest mail in the outbox.
    QString latestResetCode() {
        QDir outbox(dataDir_.filePath("outbox"));
        // QDir::Time sorts by modification time with the newest first, so first() is the latest
        // mail.
        const auto mails = outbox.entryInfoList({"*.txt"}, QDir::Files, QDir::Time);
        if (mails.isEmpty()) {
            return {};
        }
        QFile mail(mails.first().filePath());
        mail.open(QIODevice::ReadOnly);
        // The code runs up to the first character that is not a letter, digit, hyphen or
        // underscore. A mail without a link gives a null string, which the caller's length check
        // catches.
        const auto match =
            QRegularExpression("/reset\\?oobCode=([A-Za-z0-9_-]+)").match(mail.readAll());
        return match.hasMatch() ? match.captured(1) : QString();
    }

    static std::string today() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // localtime_r fills the caller's own struct, while std::localtime shares one buffer among
        // threads, and the service's threads run in this process.
        localtime_r(&now, &local);
        // The date takes ten characters and a terminator, so 16 bytes hold it.
        char text[16];
        std::strftime(text, sizeof text, "%m/%d/%Y", &local);
        return text;
    }

    // Builds one result as a trend request lists it. No areas give an empty wound list, not a
    // missing one, and the service treats these differently: the first is a total of 0, the second
    // is refused.
    static Json trendResult(const std::string& date, std::vector<double> areas) {
        Json wounds = Json::array();
        for (const double area : areas) {
            Json wound = Json::object();
            // The size is read before the wound is added, so numbering starts at 1: areas {3.0,
            // 1.0} become wounds 1 and 2.
            wound["number"] = static_cast<int>(wounds.size()) + 1;
            wound["surface_area"] = area;
            wounds.push_back(wound);
        }
        Json result = Json::object();
        result["orientation"] = 0.0;
        result["imgcreate"] = date;
        result["wound"] = wounds;
        return result;
    }

private slots:
    // Qt Test runs this once before the other slots and skips them all if it fails, so they can
    // rely on a running service and a valid knownToken_.
    void initTestCase() {
        QVERIFY(dataDir_.isValid());
        LocalService::Options options;
        options.woundModel = VARDEEN_WOUND_MODEL;
        options.modelChecker = VARDEEN_SERVICE_PROGRAM;
        options.dataDir = dataDir_.path().toStdString();
        // Port 0 lets the system pick a free port, so runs side by side do not collide. start()
        // returns the port that was chosen.
        options.port = 0;
        // Captures this and touches logMutex_ and log_, so the service must be gone before those
        // members are.
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        };
        service_ = std::make_unique<LocalService>(options);
        const auto started = service_->start();
        QVERIFY2(started.ok(), started.error.c_str());
        port_ = *started.value;
        Reply signedUp = identity("signUp", account(kKnownEmail, kKnownPassword));
        QCOMPARE(signedUp.status, 200);
        // The QCOMPARE above returns from the function on failure, so the token is read from a
        // successful reply only.
        knownToken_ = signedUp.body["idToken"].get<std::string>();
    }

    // Needed for order: log_ and logMutex_ are declared after service_ and would be destroyed
    // before it, while its callback could still use them. Resetting here stops the service first.
    void cleanupTestCase() { service_.reset(); }

    // One address is sent in three spellings. The service has to match them as one account, yet
    // answer with the spelling used at sign-up.
    void signUpAndSignInKeepTheAddressAsTyped() {
        Reply signUp = identity("signUp", account("Mixed.Case@Ward.example", "s3cret-pass"));
        QCOMPARE(signUp.status, 200);
        QCOMPARE_JSON(signUp.body["kind"], Json("identitytoolkit#SignupNewUserResponse"));
        QCOMPARE_JSON(signUp.body["email"], Json("Mixed.Case@Ward.example"));
        // The lifetime is a string of seconds, not a number. Json("3600") and Json(3600) would not
        // compare equal.
        QCOMPARE_JSON(signUp.body["expiresIn"], Json("3600"));
        QVERIFY(signUp.body["idToken"].get<std::string>().size() >= 32);
        QVERIFY(signUp.body["idToken"] != signUp.body["refreshToken"]);

        Reply signIn =
            identity("signInWithPassword", account("mixed.case@WARD.example", "s3cret-pass"));
        QCOMPARE(signIn.status, 200);
        QCOMPARE_JSON(signIn.body["kind"], Json("identitytoolkit#VerifyPasswordResponse"));
        QCOMPARE_JSON(signIn.body["email"], Json("Mixed.Case@Ward.example"));
        // The same localId shows that the other spelling found the same account and did not make a
        // second one.
        QCOMPARE_JSON(signIn.body["localId"], signUp.body["localId"]);
        QCOMPARE_JSON(signIn.body["registered"], Json(true));
        // Each sign-in hands out a token of its own, so the one from sign-up is not simply
        // repeated.
        QVERIFY(signIn.body["idToken"] != signUp.body["idToken"]);

        Reply again = identity("signUp", account("MIXED.case@ward.example", "other-pass"));
        QCOMPARE(platformMessage(again), std::string("EMAIL_EXISTS"));
    }

    void identityRefusals_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        const QString known = QString::fromStdString(kKnownEmail);
        QTest::newRow("sign-up existing address, other case")
            << "signUp"
            << "{\"email\": \"KNOWN.nurse@clinic.example\", \"password\": \"abcdef\"}"
            << "EMAIL_EXISTS";
        QTest::newRow("sign-up address without @")
            << "signUp"
            << "{\"email\": \"nurse.clinic.example\", \"password\": \"abcdef\"}"
            << "INVALID_EMAIL";
        QTest::newRow("sign-up five-character password")
            << "signUp"
            << "{\"email\": \"short@clinic.example\", \"password\": \"abcde\"}"
            << "WEAK_PASSWORD : Password should be at least 6 characters";
        // Five letters of two UTF-8 bytes each. Counted in bytes the password would be 10 long and
        // pass the minimum of 6, so the service has to count characters.
        QTest::newRow("sign-up five characters in ten bytes")
            << "signUp"
            << "{\"email\": \"umlaut@clinic.example\", \"password\": "
               "\"\\u00e4\\u00f6\\u00fc\\u00df\\u00e9\"}"
            << "WEAK_PASSWORD : Password should be at least 6 characters";
        QTest::newRow("sign-up without password") << "signUp"
                                                  << "{\"email\": \"nopass@clinic.example\"}"
                                                  << "MISSING_PASSWORD";
        QTest::newRow("sign-up without address") << "signUp"
                                                 << "{\"password\": \"abcdef\"}"
                                                 << "MISSING_EMAIL";
        // Invisible and direction characters in an address, written as JSON escapes.
        for (const char* hidden : {"\\u200b", "\\ufeff", "\\u202e", "\\u0085"}) {
            // The doubled backslash keeps the escape as text, so the row name stays readable and
            // the service's own JSON parser is what turns it into the hidden character.
            QTest::newRow(qPrintable(QString("sign-up address with ") + hidden))
                << "signUp"
                << QString("{\"email\": \"nurse%1@clinic.example\", \"password\": \"abcdef\"}")
                       .arg(hidden)
                << "INVALID_EMAIL";
        }
        // The account exists and the password is right, so the hidden character in front of the
        // address is the sole ground for refusal. It must be reported as a malformed address, not
        // an unknown one.
        QTest::newRow("sign-in address with a right-to-left override")
            << "signInWithPassword"
            << QString("{\"email\": \"\\u202e%1\", \"password\": \"%2\"}")
                   .arg(known, QString::fromStdString(kKnownPassword))
            << "INVALID_EMAIL";
        QTest::newRow("sign-in unknown address")
            << "signInWithPassword"
            << "{\"email\": \"nobody@clinic.example\", \"password\": \"abcdef\"}"
            << "EMAIL_NOT_FOUND";
        QTest::newRow("sign-in wrong password")
            << "signInWithPassword"
            << QString("{\"email\": \"%1\", \"password\": \"wrong-password\"}").arg(known)
            << "INVALID_PASSWORD";
        // Case is ignored in addresses but counts in passwords.
        QTest::newRow("sign-in password differing in case")
            << "signInWithPassword"
            << QString("{\"email\": \"%1\", \"password\": \"KNOWN-PASSWORD-1\"}").arg(known)
            << "INVALID_PASSWORD";
        QTest::newRow("sign-in without password")
            << "signInWithPassword" << QString("{\"email\": \"%1\"}").arg(known)
            << "MISSING_PASSWORD";
        QTest::newRow("sign-in malformed address")
            << "signInWithPassword"
            << "{\"email\": \"nurse@\", \"password\": \"abcdef\"}"
            << "INVALID_EMAIL";
        QTest::newRow("reset unknown address")
            << "sendOobCode"
            << "{\"requestType\": \"PASSWORD_RESET\", \"email\": \"nobody@x.example\"}"
            << "EMAIL_NOT_FOUND";
        QTest::newRow("reset without address") << "sendOobCode"
                                               << "{\"requestType\": \"PASSWORD_RESET\"}"
                                               << "MISSING_EMAIL";
        // The space before the @ makes the address malformed, which is reported instead of a
        // failed lookup.
        QTest::newRow("reset malformed address")
            << "sendOobCode"
            << "{\"requestType\": \"PASSWORD_RESET\", \"email\": \"a b@x.example\"}"
            << "INVALID_EMAIL";
    }
    void identityRefusals() {
        QFETCH(QString, operation);
        QFETCH(QString, body);
        QFETCH(QString, message);
        // Sends the row's text as it stands. Going through identity() would need a parsed Json,
        // and the escapes would then be rewritten before they reached the service.
        Reply reply = send("POST", kIdentity + operation.toStdString(), body.toStdString(),
                           {{"X-Goog-Api-Key", "local-test-key"}});
        QCOMPARE(reply.status, 400);
        Json error = reply.body["error"];
        QCOMPARE_JSON(error["code"], Json(400));
        QCOMPARE(QString::fromStdString(error["message"].get<std::string>()), message);
        QCOMPARE(error["errors"].size(), std::size_t(1));
        // The error carries its message twice, at the top and in a list with one entry, and both
        // have to agree.
        QCOMPARE_JSON(error["errors"][0]["message"], error["message"]);
        QCOMPARE_JSON(error["errors"][0]["domain"], Json("global"));
        QCOMPARE_JSON(error["errors"][0]["reason"], Json("invalid"));
    }

    void callsWithoutApiKeyAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("sign-up") << "signUp";
        QTest::newRow("sign-in") << "signInWithPassword";
        QTest::newRow("reset, empty key parameter") << "sendOobCode?key=";
    }
    void callsWithoutApiKeyAreRefused() {
        QFETCH(QString, path);
        // No key header is sent. The known address would make the sign-up row fail with
        // EMAIL_EXISTS and status 400, so 403 shows that the key is checked before the account.
        Reply reply = send("POST", kIdentity + path.toStdString(),
                           writeWireJson(account(kKnownEmail, kKnownPassword)));
        QCOMPARE(reply.status, 403);
        QCOMPARE_JSON(reply.body["error"]["code"], Json(403));
        QCOMPARE_JSON(reply.body["error"]["status"], Json("PERMISSION_DENIED"));
        QVERIFY(!platformMessage(reply).empty());
    }

    void keyInTheQueryIsAccepted() {
        // The key travels in the query and no header is sent, so either place is enough.
        Reply reply = send("POST", kIdentity + "signInWithPassword?key=query-key",
                           writeWireJson(account(kKnownEmail, kKnownPassword)));
        QCOMPARE(reply.status, 200);
    }

    void malformedIdentityBodiesAreInvalidArguments_data() {
        QTest::addColumn<QString>("body");
        QTest::newRow("not JSON") << "email=a@b.example";
        QTest::newRow("a list") << "[\"a@b.example\", \"abcdef\"]";
        // Valid JSON with a field of the wrong type, which has to be answered like a body that is
        // not JSON.
        QTest::newRow("address as number") << "{\"email\": 12, \"password\": \"abcdef\"}";
    }
    void malformedIdentityBodiesAreInvalidArguments() {
        QFETCH(QString, body);
        Reply reply = send("POST", kIdentity + "signUp", body.toStdString(),
                           {{"X-Goog-Api-Key", "local-test-key"}});
        QCOMPARE(reply.status, 400);
        QCOMPARE_JSON(reply.body["error"]["status"], Json("INVALID_ARGUMENT"));
    }

    // Follows one code through its life: mailed, shown on a page, kept after a password that is
    // too short, used, then refused. Each step relies on the one before it.
    void passwordResetLinkWorksOnce() {
        const std::string email = "reset.me@clinic.example";
        QCOMPARE(identity("signUp", account(email, "old-password")).status, 200);
        Json request = Json::object();
        request["requestType"] = "PASSWORD_RESET";
        // Another spelling than at sign-up, so the reset lookup has to ignore case as well.
        request["email"] = "RESET.me@clinic.example";
        Reply sent = identity("sendOobCode", request);
        QCOMPARE(sent.status, 200);
        QCOMPARE_JSON(sent.body["kind"], Json("identitytoolkit#GetOobConfirmationCodeResponse"));
        // The reply names the folder that holds the mail, since none is sent.
        QCOMPARE_JSON(sent.body["vardeenOutbox"], Json(dataDir_.filePath("outbox").toStdString()));
        const QString code = latestResetCode();
        // Also catches the null string that latestResetCode() gives when there is no mail or no
        // link.
        QVERIFY(code.size() >= 40);
        {
            // The lock has a scope of its own because the requests below make the service log. Its
            // callback takes the same mutex, so holding it any longer would block them.
            std::lock_guard<std::mutex> lock(logMutex_);
            QVERIFY(std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
                return line.find(code.toStdString()) != std::string::npos;
            }));
        }

        httplib::Client client("127.0.0.1", port_);
        const auto page = client.Get(("/reset?oobCode=" + code).toStdString().c_str());
        QVERIFY(page);
        QCOMPARE(page->status, 200);
        QVERIFY(page->body.find("<form") != std::string::npos);
        QVERIFY(page->body.find(code.toStdString()) != std::string::npos);

        // "abc" is under the six-character minimum. The refusal must neither change the password
        // nor use up the code, which is sent again below.
        const auto shortOne = client.Post(
            "/reset", httplib::Params{{"oobCode", code.toStdString()}, {"newPassword", "abc"}});
        QCOMPARE(shortOne->status, 400);
        // An empty message means no refusal: the old password still works.
        QCOMPARE(platformMessage(identity("signInWithPassword", account(email, "old-password"))),
                 std::string());

        const auto changed =
            client.Post("/reset", httplib::Params{{"oobCode", code.toStdString()},
                                                  {"newPassword", "new-password"}});
        QCOMPARE(changed->status, 200);
        QCOMPARE(platformMessage(identity("signInWithPassword", account(email, "old-password"))),
                 std::string("INVALID_PASSWORD"));
        QCOMPARE(identity("signInWithPassword", account(email, "new-password")).status, 200);

        // Sends the used code once more. Both the form and its page must answer 400, and the last
        // sign-in shows that "third-password" did not take effect.
        const auto reused =
            client.Post("/reset", httplib::Params{{"oobCode", code.toStdString()},
                                                  {"newPassword", "third-password"}});
        QCOMPARE(reused->status, 400);
        QCOMPARE(client.Get(("/reset?oobCode=" + code).toStdString().c_str())->status, 400);
        QCOMPARE(identity("signInWithPassword", account(email, "new-password")).status, 200);
    }

    void resetPageEscapesAForgedCode() {
        httplib::Client client("127.0.0.1", port_);
        // %3C, %3E and %2F stand for the angle brackets and the slash, so the code arrives as a
        // script element. It was never issued, hence the 400, and the page must not contain the
        // tag unescaped.
        const auto page = client.Get("/reset?oobCode=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
        QCOMPARE(page->status, 400);
        QVERIFY(page->body.find("<script>") == std::string::npos);
    }

    void newUserAndFetchShareOneRecord() {
        Reply signedUp = identity("signUp", account("Ward.Sister@Clinic.example", "s3cret-pass"));
        QCOMPARE(signedUp.status, 200);
        // The call needs the new account's own token, since the known account's token is refused
        // for another address.
        const std::string token = signedUp.body["idToken"].get<std::string>();
        Reply created =
            analysis("/update", updateRequest("new_user", "Ward.Sister@Clinic.example"), token);
        QCOMPARE(created.status, 200);
        Json record = created.body["data"];
        std::vector<std::string> keys;
        for (const auto& member : record.items()) {
            keys.push_back(member.key());
        }
        // Compares the order as well as the names, which works because Json keeps members as they
        // stand in the text.
        QCOMPARE(keys, (std::vector<std::string>{"email", "registration_date",
                                                 "wound_total_requests", "skin_total_requests"}));
        QCOMPARE_JSON(record["email"], Json("Ward.Sister@Clinic.example"));
        QCOMPARE_JSON(record["registration_date"], Json(today()));
        QCOMPARE_JSON(record["wound_total_requests"], Json(0));
        QCOMPARE_JSON(record["skin_total_requests"], Json(0));

        // The plain object body is read like the wrapped one.
        Reply fetched = send("POST", "/update",
                             writeWireJson(updateRequest("fetch", "ward.sister@clinic.example")),
                             bearer(token));
        QCOMPARE(fetched.status, 200);
        QCOMPARE_JSON(fetched.body["data"], record);
    }

    void fetchMakesTheRecordOfAKnownAccount() {
        // No test sends new_user for this address, so fetch itself has to make the record, with
        // its counts at 0.
        Reply fetched = analysis("/update", updateRequest("fetch", kKnownEmail));
        QCOMPARE(fetched.status, 200);
        QCOMPARE_JSON(fetched.body["data"]["email"], Json(kKnownEmail));
        QCOMPARE_JSON(fetched.body["data"]["wound_total_requests"], Json(0));
    }

    void updateRefusals_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("status");
        // The request is well formed but names an address other than the token's, so it gets 403
        // where the other rows get 400.
        QTest::newRow("fetch for another address") << "fetch"
                                                   << "stranger@clinic.example" << 403;
        QTest::newRow("unknown action") << "delete" << kKnownEmail.c_str() << 400;
        QTest::newRow("empty user") << "new_user"
                                    << "" << 400;
    }
    void updateRefusals() {
        QFETCH(QString, action);
        QFETCH(QString, user);
        QFETCH(int, status);
        Reply reply = analysis("/update", updateRequest(action.toStdString(), user.toStdString()));
        QCOMPARE(reply.status, status);
        // Here the error is a plain string, unlike the object with code and message that the
        // identity calls return.
        QVERIFY(reply.body["error"].is_string());
        QVERIFY(!reply.body["error"].get<std::string>().empty());
        QVERIFY(!reply.body.contains("data"));
    }

    void malformedBodiesAreRefusedAndServingGoesOn_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << "/update" << QByteArray("action=fetch");
        QTest::newRow("empty") << "/trend" << QByteArray();
        QTest::newRow("a list") << "/update" << QByteArray("[\"fetch\"]");
        // The outer text is a valid JSON string, and the failure comes when its content is parsed
        // in turn.
        QTest::newRow("wrapped text not JSON") << "/update" << QByteArray("\"{action\"");
        // Parses at both levels, but to the number 42, where a request has to be an object.
        QTest::newRow("wrapped number") << "/trend" << QByteArray("\"42\"");
        QTest::newRow("action missing") << "/update" << QByteArray("{\"user\": \"a@b.example\"}");
        QTest::newRow("action a number")
            << "/update" << QByteArray("{\"action\": 1, \"user\": \"a@b.example\"}");
        QTest::newRow("user a list")
            << "/update" << QByteArray("{\"action\": \"fetch\", \"user\": [\"a@b.example\"]}");
        QTest::newRow("exif_data an object")
            << "/trend" << QByteArray("{\"exif_data\": {\"imgcreate\": \"01/02/2022\"}}");
        QTest::newRow("nested ten thousand deep")
            << "/update" << QByteArray(10000, '[') + QByteArray(10000, ']');
        // The brackets sit inside a string, so the outer parse sees no nesting. The depth bound
        // has to hold for the second parse as well.
        QTest::newRow("wrapped nesting")
            << "/trend"
            << QByteArray("\"") + QByteArray(200, '[') + QByteArray(200, ']') + QByteArray("\"");
    }
    void malformedBodiesAreRefusedAndServingGoesOn() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        Reply reply = send("POST", path.toStdString(), body.toStdString(), bearer(knownToken_));
        QVERIFY2(reply.status == 400, std::to_string(reply.status).c_str());
        QVERIFY(reply.body["error"].is_string());
        // A good request after each bad one shows that the service still answers.
        QCOMPARE(analysis("/update", updateRequest("fetch", kKnownEmail)).status, 200);
    }

    void oversizedBodyIsRefused() {
        // 65 MiB of blanks. The request carries no token either, yet the expected answer is the
        // one about size.
        const std::string huge(65u * 1024u * 1024u, ' ');
        Reply reply = send("POST", "/update", huge);
        QCOMPARE(reply.status, 413);
        QCOMPARE(analysis("/update", updateRequest("fetch", kKnownEmail)).status, 200);
    }

    void doctorListServesTheDataFolderFile() {
        Reply seeded = send("GET", "/doclist");
        QCOMPARE(seeded.status, 200);
        Json doctors = seeded.body["data"];
        // The test has written no file yet, so the entries come from what the service put in place
        // itself.
        QVERIFY(doctors.is_array() && doctors.size() >= 3);
        for (Json doctor : doctors) {
            std::vector<std::string> keys;
            for (const auto& member : doctor.items()) {
                QVERIFY(member.value().is_string());
                keys.push_back(member.key());
            }
            QCOMPARE(keys, (std::vector<std::string>{"doc_name", "doc_address", "office_email",
                                                     "office_phone", "office_website"}));
            const std::string email = doctor["office_email"];
            // ".example" has 8 characters. The size is tested first because size() - 8 would wrap
            // round to a huge value for a shorter address.
            QVERIFY(email.size() > 8 && email.compare(email.size() - 8, 8, ".example") == 0);
        }

        const std::string file = dataDir_.filePath("doctors.json").toStdString();
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next request. That the edit shows without a restart means the service reads
        // the file again.
        std::ofstream(file, std::ios::trunc)
            << "[{\"doc_name\": \"Dr. Edited\", \"doc_address\": \"A\", \"office_email\": \"B\", "
               "\"office_phone\": \"C\", \"office_website\": \"D\"}]";
        Reply edited = send("GET", "/doclist");
        QCOMPARE(edited.body["data"].size(), std::size_t(1));
        QCOMPARE_JSON(edited.body["data"][0]["doc_name"], Json("Dr. Edited"));

        // A file that cannot be parsed has to give an error, not the list served before.
        std::ofstream(file, std::ios::trunc) << "{broken";
        Reply broken = send("GET", "/doclist");
        QCOMPARE(broken.status, 500);
        QVERIFY(broken.body["error"].is_string());

        // An empty list is valid and comes back as an empty array, not as an error.
        std::ofstream(file, std::ios::trunc) << "[]";
        Reply empty = send("GET", "/doclist");
        QCOMPARE_JSON(empty.body["data"], Json::array());
    }

    // The change is the last total minus the first, as a percentage of the first, with the results
    // put in date order. The areas of one result are summed.
    void trendComputesTheChangeInDateOrder_data() {
        QTest::addColumn<QByteArray>("exifData");
        QTest::addColumn<double>("change");
        // Turns the results into text for the QByteArray column. The test parses it back before
        // building the request.
        auto list = [](std::vector<Json> results) {
            return QByteArray::fromStdString(writeWireJson(Json(results)));
        };
        // With one result, first and last are the same and the change is 0.
        QTest::newRow("one result") << list({trendResult("03/07/2022", {2.5})}) << 0.0;
        // The totals are 3 + 1 = 4 and 2, so the change is (2 - 4) / 4 = -50 percent.
        QTest::newRow("halved over two results")
            << list({trendResult("01/10/2022", {3.0, 1.0}), trendResult("02/10/2022", {2.0})})
            << -50.0;
        // In date order the totals are 4, 100 and 6, so the change is (6 - 4) / 4 = 50 percent.
        // The 100 in between has no effect, and the order sent would give another figure.
        QTest::newRow("sent newest first")
            << list({trendResult("12/01/2022", {6.0}), trendResult("01/15/2022", {4.0}),
                     trendResult("06/01/2022", {100.0})})
            << 50.0;
        // December 2022 comes before January 2023, so the change is (3 - 9) / 9 = -66.666...,
        // rounded to two decimals. Sorted as text, the January date would come first.
        QTest::newRow("year decides before month")
            << list({trendResult("01/05/2023", {3.0}), trendResult("12/05/2022", {9.0})}) << -66.67;
        // Months and days may come without a leading zero. A last total of 0 is allowed and means
        // a change of -100 percent.
        QTest::newRow("latest without wounds")
            << list({trendResult("1/2/2022", {1.5}), trendResult("2/2/2022", {})}) << -100.0;
        // 10000 sq cm and the years 1900 and 2100 are themselves still accepted. The total goes
        // from 10000 to 5000.
        QTest::newRow("at the bounds of areas and years")
            << list({trendResult("01/01/1900", {10000.0}), trendResult("12/31/2100", {2500, 2500})})
            << -50.0;
    }
    void trendComputesTheChangeInDateOrder() {
        QFETCH(QByteArray, exifData);
        QFETCH(double, change);
        Json request = Json::object();
        request["exif_data"] = Json::parse(exifData.toStdString());
        Reply reply = analysis("/trend", request);
        QCOMPARE(reply.status, 200);
        Json data = reply.body["data"];
        // The change must be written as a float even when it is whole, as in 0.0 or -50.0, or it
        // would be read back as an integer.
        QVERIFY(data["change"].is_number_float());
        // QCOMPARE allows doubles just a tiny relative difference, so an unrounded -66.6667 would
        // not pass for -66.67.
        QCOMPARE(data["change"].get<double>(), change);
        const std::string plot =
            QByteArray::fromBase64(QByteArray::fromStdString(data["plot"].get<std::string>()))
                .toStdString();
        // imdecode gives an empty Mat for bytes that are no image, so this also checks the base64
        // text.
        const cv::Mat image = cv::imdecode(std::vector<unsigned char>(plot.begin(), plot.end()),
                                           cv::IMREAD_UNCHANGED);
        QVERIFY(!image.empty());
        QVERIFY(image.cols >= 600 && image.rows >= 400);
    }

    void trendRefusals_data() {
        QTest::addColumn<QByteArray>("exifData");
        QTest::newRow("no results") << QByteArray("[]");
        QTest::newRow("month 13") << QByteArray("[{\"imgcreate\": \"13/01/2022\", \"wound\": []}]");
        // The month and the day are each in range, but February 2022 has 28 days, so the date has
        // to be checked as a whole.
        QTest::newRow("30 February")
            << QByteArray("[{\"imgcreate\": \"02/30/2022\", \"wound\": []}]");
        QTest::newRow("date in another form") << QByteArray(
            "[{\"imgcreate\": \"2022-03-07\", \"wound\": [{\"surface_area\": 1.0}]}]");
        QTest::newRow("no date") << QByteArray("[{\"wound\": [{\"surface_area\": 1.0}]}]");
        QTest::newRow("no wound list") << QByteArray("[{\"imgcreate\": \"03/07/2022\"}]");
        QTest::newRow("area as text") << QByteArray(
            "[{\"imgcreate\": \"03/07/2022\", \"wound\": [{\"surface_area\": \"2.0\"}]}]");
        QTest::newRow("element not an object") << QByteArray("[\"03/07/2022\"]");
        // The second entry is the earliest by date and has no wounds. Its total of 0 would be the
        // divisor of the change, so the request is refused, whereas a total of 0 at the end is
        // fine.
        QTest::newRow("earliest total is 0")
            << QByteArray("[{\"imgcreate\": \"03/08/2022\", \"wound\": [{\"surface_area\": 2.0}]},"
                          " {\"imgcreate\": \"03/07/2022\", \"wound\": []}]");
    }
    void trendRefusals() {
        QFETCH(QByteArray, exifData);
        Json request = Json::object();
        request["exif_data"] = Json::parse(exifData.toStdString());
        Reply reply = analysis("/trend", request);
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.body["error"].is_string());
        QVERIFY(!reply.body["error"].get<std::string>().empty());
    }

    // A total of 1e308 + 1e308 was infinite, and the change null with 200.
    void trendFiguresBeyondSenseAreRefused_data() {
        QTest::addColumn<QByteArray>("exifData");
        QTest::addColumn<QString>("reason");
        auto list = [](std::vector<Json> results) {
            return QByteArray::fromStdString(writeWireJson(Json(results)));
        };
        // Results are numbered from 1 in the messages.
        QTest::newRow("area 1e300")
            << list({trendResult("03/07/2022", {1e300}), trendResult("03/08/2022", {1.0})})
            << "Result 1 has a wound whose surface area is 1e+300 sq cm, beyond 10000 sq cm.";
        // Each area is a finite double, but their sum exceeds the largest one, about 1.8e308. The
        // area is named in the message, so it is judged before the sum. The text here is just the
        // start of the message.
        QTest::newRow("total that overflows")
            << list({trendResult("03/07/2022", {2.0}), trendResult("03/08/2022", {1e308, 1e308})})
            << "Result 2 has a wound whose surface area is 1e+308 sq cm";
        // Each area is within the bound and the sum of 12000 is not, so the total needs a check of
        // its own.
        QTest::newRow("areas adding up past 10000 sq cm")
            << list({trendResult("03/07/2022", {6000.0, 6000.0})})
            << "Result 1's total wound area is 12000 sq cm, beyond 10000 sq cm.";
        QTest::newRow("area negative")
            << list({trendResult("03/07/2022", {4.0}), trendResult("03/08/2022", {-6.0})})
            << "Result 2 has a wound whose surface area is -6 sq cm, below 0 sq cm.";
        QTest::newRow("year 1")
            << list({trendResult("01/01/0001", {4.0})})
            << "Result 1's date 01/01/0001 lies outside the years 1900 to 2100.";
        QTest::newRow("year 9999")
            << list({trendResult("03/07/2022", {4.0}), trendResult("12/31/9999", {3.0})})
            << "Result 2's date 12/31/9999 lies outside the years 1900 to 2100.";
    }
    void trendFiguresBeyondSenseAreRefused() {
        QFETCH(QByteArray, exifData);
        QFETCH(QString, reason);
        Json request = Json::object();
        request["exif_data"] = Json::parse(exifData.toStdString());
        Reply reply = analysis("/trend", request);
        QCOMPARE(reply.status, 400);
        // Looks for the reason within the message, so a row may give a part of it. On failure the
        // whole reply is shown.
        QVERIFY2(QString::fromStdString(reply.body["error"].get<std::string>()).contains(reason),
                 reply.body.dump().c_str());
    }

    void unknownPathsGetAJsonError() {
        Reply reply = send("GET", "/no-such-thing");
        QCOMPARE(reply.status, 404);
        QVERIFY(reply.body["error"].is_string());
    }

    // Declared last so that it sees the log of every request above.
    void logHasRequestLinesAndNoSecrets() {
        // Held for the whole test, which is possible because no request is sent while it runs.
        std::lock_guard<std::mutex> lock(logMutex_);
        QVERIFY(std::any_of(log_.begin(), log_.end(), [](const std::string& line) {
            // Anchored at both ends, so the line must consist of method, path, status and duration
            // with nothing added, such as a user's address.
            return QRegularExpression("^POST /update 200 \\d+ ms$")
                .match(QString::fromStdString(line))
                .hasMatch();
        }));
        for (const std::string& line : log_) {
            // "key=" catches a logged query string whatever key it holds. Reset codes are left out
            // of this list, since the reset test expects them in the log.
            for (const char* secret : {"known-password-1", "s3cret-pass", "old-password",
                                       "new-password", "local-test-key", "query-key", "key="}) {
                QVERIFY2(line.find(secret) == std::string::npos, line.c_str());
            }
            for (const std::string& token : tokens_) {
                QVERIFY2(line.find(token) == std::string::npos, line.c_str());
            }
        }
    }

    // The chart stands each point at its date: gaps of 14 and 21 days are 2 to 3 on the
    // axis, where an even spacing by index would draw them alike. The ticks under the axis
    // are found as the one row of short dark marks, one per point.
    void trendChartSpacesPointsByDate() {
        // Each point has its date as text, the same date as a day number, the total area and a
        // patient, here left empty.
        const std::vector<vardeen::TrendPoint> points{
            {"03/01/2024", *vardeen::dayOfDateText("03/01/2024"), 10.0, {}},
            {"03/15/2024", *vardeen::dayOfDateText("03/15/2024"), 8.0, {}},
            {"04/05/2024", *vardeen::dayOfDateText("04/05/2024"), 5.0, {}}};
        const cv::Mat chart = vardeen::drawTrendChart(points);
        std::vector<int> ticks;
        // Searches downwards from the middle and stops at the first row with exactly as many marks
        // as points.
        for (int y = chart.rows / 2; y < chart.rows && ticks.size() != points.size(); ++y) {
            std::vector<int> marks;
            int run = 0;
            // Goes one column past the edge, where dark is false before a pixel is read, so a run
            // that touches the right edge is closed as well.
            for (int x = 0; x <= chart.cols; ++x) {
                const bool dark = x < chart.cols && chart.at<cv::Vec3b>(y, x)[0] < 80 &&
                                  chart.at<cv::Vec3b>(y, x)[1] < 80;
                if (dark) {
                    ++run;
                } else if (run > 0) {
                    // Runs of one or two pixels count as ticks. Longer ones, such as a horizontal
                    // line, are dropped.
                    if (run <= 2) {
                        // Records the last dark column of the run. Taking the same end for each
                        // mark keeps the distances between them right.
                        marks.push_back(x - 1);
                    }
                    run = 0;
                }
            }
            if (marks.size() == points.size()) {
                ticks = marks;
            }
        }
        QCOMPARE(ticks.size(), points.size());
        // Stored as double so that the ratio below is not cut to a whole number.
        const double first = ticks[1] - ticks[0];
        const double second = ticks[2] - ticks[1];
        // 21 / 14 is 1.5. Ticks stand on whole pixels, so a little slack is needed: gaps of 200
        // and 301 px give 1.505 and pass, while even spacing gives 1.0 and fails.
        QVERIFY2(std::abs(second / first - 21.0 / 14.0) < 0.02,
                 qPrintable(QStringLiteral("%1 and %2 px").arg(first).arg(second)));
    }

    // Results that name their patients are told apart: a colour per patient, a legend
    // above the plot; one patient's chart keeps a single colour.
    void trendChartTellsPatientsApart() {
        // Counts the pixels that match each of two colours exactly, so blended edge pixels are
        // left out. cv::Vec3b holds blue, green and red in that order.
        const auto colours = [](const cv::Mat& chart) {
            int first = 0;
            int second = 0;
            for (int y = 0; y < chart.rows; ++y) {
                for (int x = 0; x < chart.cols; ++x) {
                    const cv::Vec3b p = chart.at<cv::Vec3b>(y, x);
                    first += p == cv::Vec3b(180, 110, 30);
                    second += p == cv::Vec3b(40, 100, 220);
                }
            }
            return std::make_pair(first, second);
        };
        // P-017 stands on both sides of P-099, so the three points belong to two patients.
        std::vector<vardeen::TrendPoint> points{
            {"03/01/2024", *vardeen::dayOfDateText("03/01/2024"), 10.0, "P-017"},
            {"03/08/2024", *vardeen::dayOfDateText("03/08/2024"), 4.0, "P-099"},
            {"03/15/2024", *vardeen::dayOfDateText("03/15/2024"), 8.0, "P-017"}};
        const cv::Mat mixed = vardeen::drawTrendChart(points);
        const auto [mixedFirst, mixedSecond] = colours(mixed);
        QVERIFY(mixedFirst > 0);
        QVERIFY(mixedSecond > 0);
        // Clears the names and leaves dates and areas alone, so a difference between the two
        // charts can come from the names only.
        for (auto& point : points) {
            point.patient.clear();
        }
        const cv::Mat single = vardeen::drawTrendChart(points);
        const auto [singleFirst, singleSecond] = colours(single);
        QVERIFY(singleFirst > 0);
        QCOMPARE(singleSecond, 0);
        // The legend's two lines make room above the plot.
        QVERIFY(mixed.rows > single.rows);
    }

    // A trend request whose results name patients is drawn, not refused.
    void trendTakesNamedPatients() {
        // The two results name different patients, yet the change is still taken across both: (4 -
        // 10) / 10 is -60 percent.
        Json first = trendResult("03/01/2024", {10.0});
        first["Patient ID"] = "P-017";
        Json second = trendResult("03/15/2024", {4.0});
        second["Patient ID"] = "P-099";
        Json request = Json::object();
        request["exif_data"] = Json::array({first, second});
        Reply reply = analysis("/trend", request);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body["data"]["change"].get<double>(), -60.0);
    }
};

// No display is needed, since the charts are drawn into cv::Mat images in memory.
QTEST_GUILESS_MAIN(TestLocalService)
#include "test_local_service.moc"
