#include "localservice/LocalService.h"
#include "localservice/Secrets.h"
#include "service/Json.h"
#include "support/ServiceWithUser.h"

#include <httplib.h>

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <vector>

using vardeen::Json;
using vardeen::LocalService;

// Data-driven tests carry their cells through Qt's meta-type system; this makes std::string and
// Json usable as column types in addColumn and QFETCH.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Json)

namespace {

// Ends in a colon because the operation is appended directly: kIdentity + "signUp" gives the path
// "/identitytoolkit.googleapis.com/v1/accounts:signUp". The host name is only part of the path
// here, as post always connects to 127.0.0.1.
const std::string kIdentity = "/identitytoolkit.googleapis.com/v1/accounts:";
// Signed up in mixed case, so the rows that send the address in capitals or in full-width letters
// differ from it in spelling and still have to count as the same user.
const std::string kNurse = "Nurse.Ada@Clinic.example";
const std::string kOther = "nurse.bo@clinic.example";
const std::string kPassword = "test-pass-1";

Json updateRequest(const std::string& action, const std::string& user) {
    Json request = Json::object();
    request["action"] = action;
    request["user"] = user;
    request["plan_type"] = "";
    return request;
}

// A measuring request whose image is no image: refused with 400 once its caller has
// passed, since the caller is checked before the image is decoded.
Json measureRequest(const std::string& user, bool outline) {
    Json request = Json::object();
    // The user named here is what the token's owner is held against: with kNurse in this field,
    // the token of kOther has to give 403.
    request["user"] = user;
    request["width"] = 100;
    request["height"] = 100;
    request["orientation"] = 0.0;
    request["measurement"] = 50.0;
    if (outline) {
        // A closed outline: the fourth point repeats the first, and all of them lie inside the 100
        // by 100 size given above.
        request["hpoints"] = Json::array(
            {Json::array({1, 1}), Json::array({9, 1}), Json::array({9, 9}), Json::array({1, 1})});
    }
    request["category"] = "wound";
    request["imgcreate"] = "03/07/2022";
    request["patient_data"] = Json::object();
    request["image"] = "aGVsbG8gd29ybGQ=";
    return request;
}

// Names no user, unlike the other requests, so the trend rows can only tell a live sign-in from a
// missing or expired one and have no 403 case.
Json trendRequest() {
    Json wound = Json::object();
    wound["surface_area"] = 2.5;
    Json result = Json::object();
    result["imgcreate"] = "03/07/2022";
    result["wound"] = Json::array({wound});
    Json request = Json::object();
    request["exif_data"] = Json::array({result});
    return request;
}

// Always uses kPassword, so a sign-up and a later sign-in built from the same address carry
// matching credentials.
Json credentials(const std::string& email) {
    Json body = Json::object();
    body["email"] = email;
    body["password"] = kPassword;
    return body;
}

} // namespace

// Whom vardeen-service serves: the analysis requests of a signed-in user only, with the
// token of her own sign-in, and no request that a web page in the browser could send.
class TestServiceCallers : public QObject {
    Q_OBJECT

private:
    // Declared before service_: members are destroyed in reverse order, so the service goes before
    // the folder it writes to is removed.
    QTemporaryDir dataDir_;
    std::unique_ptr<LocalService> service_;
    int port_ = 0;
    // The service's clock stands still at the start of the run, moved on only by the test,
    // so that a boundary of the token's life is met to the second.
    const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
    // Atomic because the service calls the clock, possibly on a thread of its own, while the
    // test's thread sets this value.
    std::atomic<long long> aheadSeconds_{0};
    // Taken once in initTestCase and used by the tests up to the last, so no test may reset the
    // password of kNurse or kOther; the reset test works on an account of its own for that reason.
    std::string nurseToken_;
    std::string otherToken_;
    // Guards log_, which the service's log callback appends to. Don't send a request while holding
    // it: the callback would wait for the lock while the test waits for the reply.
    std::mutex logMutex_;
    std::vector<std::string> log_;

    // The Result is empty when no HTTP reply came back, for instance on a refused connection, so
    // callers test it before reading the status or body.
    httplib::Result post(const std::string& path, const std::string& body,
                         const httplib::Headers& headers, const std::string& contentType) {
        httplib::Client client("127.0.0.1", port_);
        // A service that stalls for more than 30 seconds gives an empty Result, so the test fails
        // instead of hanging.
        client.set_read_timeout(30, 0);
        return client.Post(path.c_str(), headers, body, contentType.c_str());
    }

    // Gives 0 when no reply came; as that is no HTTP status, a comparison with 200 or 401 fails
    // and shows the cause.
    int fetchStatus(const std::string& user, const std::string& token) {
        const auto reply = post("/update", vardeen::wrapBody(updateRequest("fetch", user)),
                                bearer(token), "application/json");
        return reply ? reply->status : 0;
    }

    // The code of the newest reset link the log shows.
    std::string latestResetCode() {
        static constexpr std::string_view kCode = "oobCode=";
        std::lock_guard<std::mutex> lock(logMutex_);
        // Searched from the newest line back, so a code from an earlier reset mail is not picked
        // up in place of the latest one.
        for (auto line = log_.rbegin(); line != log_.rend(); ++line) {
            if (const auto at = line->find(kCode); at != std::string::npos) {
                // Takes all that follows the marker up to the end of the line, so the code has to
                // be the last thing logged there: "...oobCode=abc" gives "abc", while
                // "...oobCode=abc&x=1" would give "abc&x=1".
                return line->substr(at + kCode.size());
            }
        }
        // Empty when no line holds a link; the caller checks for this before using the code.
        return {};
    }

private slots:
    void initTestCase() {
        QVERIFY(dataDir_.isValid());
        LocalService::Options options;
        options.woundModel = VARDEEN_WOUND_MODEL;
        options.modelChecker = VARDEEN_SERVICE_PROGRAM;
        options.dataDir = dataDir_.path().toStdString();
        // Port 0 lets the system choose a free port, so runs side by side don't collide. The real
        // number is known only from the value start() returns.
        options.port = 0;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        };
        // With aheadSeconds_ at 3599 the service reads start_ plus 3599 seconds, however long the
        // run has really taken.
        options.clock = [this] {
            return start_ + std::chrono::seconds(aheadSeconds_.load());
        };
        service_ = std::make_unique<LocalService>(options);
        const auto started = service_->start();
        // A failed QVERIFY2 returns from the method, so the value below is dereferenced only after
        // a successful start.
        QVERIFY2(started.ok(), started.error.c_str());
        port_ = *started.value;
        // Both sign-ups happen while aheadSeconds_ is 0, so these tokens date from exactly start_,
        // and the offset in a row is their age.
        nurseToken_ = signUpWithRecord(port_, kNurse, kPassword);
        otherToken_ = signUpWithRecord(port_, kOther, kPassword);
        QVERIFY(!nurseToken_.empty() && !otherToken_.empty());
    }
    // Ends the service while the log, its mutex and the clock values that its callbacks reach
    // through this object still exist.
    void cleanupTestCase() { service_.reset(); }
    // Qt Test calls this after each data row as well as after each test, even when a check failed,
    // so a row that moved the clock by 7200 seconds doesn't leave the next one with expired
    // tokens.
    void cleanup() { aheadSeconds_ = 0; }

    // In the authorization column "own" and "other" stand for the tokens of kNurse and kOther, an
    // empty string for no header, and other text is sent as the header's value unchanged. The
    // statuses separate a caller who isn't recognised (401) from one who is, but asks for another
    // user (403).
    void analysisNeedsTheSignInOfItsUser_data() {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<Json>("request");
        QTest::addColumn<std::string>("authorization");
        QTest::addColumn<int>("aheadSeconds");
        QTest::addColumn<int>("status");
        const Json fetch = updateRequest("fetch", kNurse);
        const std::string own = "own";
        QTest::newRow("fetch, own sign-in") << std::string("/update") << fetch << own << 0 << 200;
        QTest::newRow("fetch, own sign-in, address in capitals")
            << std::string("/update") << updateRequest("fetch", "NURSE.ADA@CLINIC.EXAMPLE") << own
            << 0 << 200;
        // The escapes spell "Nurse" in lower-case full-width letters, which Unicode compatibility
        // normalization maps to the plain ones. The literal is a narrow string, so it holds UTF-8
        // only if the compiler's execution character set is UTF-8.
        QTest::newRow("fetch, own sign-in, full-width address")
            << std::string("/update")
            << updateRequest("fetch", "\uff4e\uff55\uff52\uff53\uff45.ada@clinic.example") << own
            << 0 << 200;
        QTest::newRow("fetch, no sign-in")
            << std::string("/update") << fetch << std::string() << 0 << 401;
        QTest::newRow("fetch, a token the service never gave")
            << std::string("/update") << fetch << std::string("Bearer made-up-token") << 0 << 401;
        QTest::newRow("fetch, token without the Bearer scheme")
            << std::string("/update") << fetch << std::string("token") << 0 << 401;
        QTest::newRow("fetch, another user's sign-in")
            << std::string("/update") << fetch << std::string("other") << 0 << 403;
        // This row and the next fix the boundary: at an age of 3599 seconds the token still
        // counts, at 3600 it no longer does.
        QTest::newRow("fetch, sign-in a second short of an hour old")
            << std::string("/update") << fetch << own << 3599 << 200;
        QTest::newRow("fetch, sign-in an hour old")
            << std::string("/update") << fetch << own << 3600 << 401;
        // The record asked for belongs to an account that exists, yet holding some valid token is
        // not enough to create it.
        QTest::newRow("new record, another user's sign-in")
            << std::string("/update") << updateRequest("new_user", kNurse) << std::string("other")
            << 0 << 403;
        QTest::newRow("results, own sign-in")
            << std::string("/results") << measureRequest(kNurse, false) << own << 0 << 400;
        QTest::newRow("results, no sign-in")
            << std::string("/results") << measureRequest(kNurse, false) << std::string() << 0
            << 401;
        QTest::newRow("results, another user's sign-in")
            << std::string("/results") << measureRequest(kNurse, false) << std::string("other") << 0
            << 403;
        // The image is unusable here too, so 401 rather than 400 shows that the age of the token
        // is checked before the image.
        QTest::newRow("results, sign-in expired")
            << std::string("/results") << measureRequest(kNurse, false) << own << 7200 << 401;
        QTest::newRow("hand-drawn, own sign-in")
            << std::string("/hand_draw") << measureRequest(kNurse, true) << own << 0 << 400;
        QTest::newRow("hand-drawn, no sign-in")
            << std::string("/hand_draw") << measureRequest(kNurse, true) << std::string() << 0
            << 401;
        QTest::newRow("hand-drawn, another user's sign-in")
            << std::string("/hand_draw") << measureRequest(kNurse, true) << std::string("other")
            << 0 << 403;
        QTest::newRow("outline, own sign-in")
            << std::string("/outline") << measureRequest(kNurse, false) << own << 0 << 400;
        QTest::newRow("outline, no sign-in")
            << std::string("/outline") << measureRequest(kNurse, false) << std::string() << 0
            << 401;
        QTest::newRow("outline, another user's sign-in")
            << std::string("/outline") << measureRequest(kNurse, false) << std::string("other") << 0
            << 403;
        QTest::newRow("trend, own sign-in")
            << std::string("/trend") << trendRequest() << own << 0 << 200;
        QTest::newRow("trend, no sign-in")
            << std::string("/trend") << trendRequest() << std::string() << 0 << 401;
        QTest::newRow("trend, sign-in expired")
            << std::string("/trend") << trendRequest() << own << 3600 << 401;
    }
    void analysisNeedsTheSignInOfItsUser() {
        QFETCH(std::string, path);
        QFETCH(Json, request);
        QFETCH(std::string, authorization);
        QFETCH(int, aheadSeconds);
        QFETCH(int, status);
        // Must be set before the request goes out, since the service reads the clock while it
        // handles it.
        aheadSeconds_ = aheadSeconds;
        httplib::Headers headers;
        if (authorization == "own" || authorization == "other") {
            headers = bearer(authorization == "own" ? nurseToken_ : otherToken_);
        } else if (!authorization.empty()) {
            // Sent as it stands, without a scheme added, which is how the row with the bare word
            // "token" reaches the service.
            headers.emplace("Authorization", authorization);
        }
        const auto reply = post(path, vardeen::wrapBody(request), headers, "application/json");
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        const auto body = vardeen::parseJson(reply->body);
        QVERIFY(body.ok());
        // Holds in both directions: a 200 must carry "data", and a refusal must not.
        QCOMPARE((*body.value).contains("data"), status == 200);
        // HTTP asks a 401 reply to name the scheme the client should use; a 403 has no such duty
        // and isn't checked for it.
        if (status == 401) {
            QCOMPARE(reply->get_header_value("WWW-Authenticate"), std::string("Bearer"));
        }
        if (status >= 400) {
            QVERIFY((*body.value)["error"].is_string());
        }
    }

    // The record of a new user is made only by the client of her own sign-up.
    void newRecordOnlyForItsOwnSignedUpAccount() {
        const std::string stranger = "stranger@clinic.example";
        const auto made = [&](const httplib::Headers& headers) {
            const auto reply =
                post("/update", vardeen::wrapBody(updateRequest("new_user", stranger)), headers,
                     "application/json");
            return reply ? reply->status : 0;
        };
        // Both refusals are tried before the address has an account. The sign-up further down
        // would change that, so the order matters.
        QCOMPARE(made({}), 401);
        QCOMPARE(made(bearer(nurseToken_)), 403);
        const std::string token = signUpWithRecord(port_, stranger, kPassword);
        QVERIFY(!token.empty());
        const auto fetched = post("/update", vardeen::wrapBody(updateRequest("fetch", stranger)),
                                  bearer(token), "application/json");
        QVERIFY(fetched);
        QCOMPARE(fetched->status, 200);
    }

    // A page in the browser can post to this computer, but only with its own site as the
    // Origin and, unless the service allows it first, only text, a form or no type.
    void requestsAPageCouldSendAreRefused_data() {
        // PORT in an origin is filled in by the test itself, with the port the service is
        // listening on.
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("contentType");
        QTest::addColumn<std::string>("origin");
        QTest::addColumn<int>("status");
        const std::string json = "application/json";
        const std::string signIn = kIdentity + "signInWithPassword";
        QTest::newRow("fetch as JSON") << std::string("/update") << json << std::string() << 200;
        // Media types compare without regard to case and may carry parameters, so this must count
        // as JSON just like the plain form.
        QTest::newRow("fetch as JSON with a character set")
            << std::string("/update") << std::string("Application/JSON; charset=utf-8")
            << std::string() << 200;
        QTest::newRow("fetch as text")
            << std::string("/update") << std::string("text/plain") << std::string() << 415;
        QTest::newRow("fetch as a form")
            << std::string("/update") << std::string("application/x-www-form-urlencoded")
            << std::string() << 415;
        QTest::newRow("fetch without a type")
            << std::string("/update") << std::string() << std::string() << 415;
        QTest::newRow("fetch from another site")
            << std::string("/update") << json << std::string("http://attacker.example") << 403;
        // An origin is scheme, host and port together, so the same host on port 1 is still a
        // different site.
        QTest::newRow("fetch from another port of this computer")
            << std::string("/update") << json << std::string("http://127.0.0.1:1") << 403;
        // Browsers send the literal word "null" as the Origin of pages without one of their own,
        // such as sandboxed frames; it must not be treated like a missing header.
        QTest::newRow("fetch from an opaque origin")
            << std::string("/update") << json << std::string("null") << 403;
        QTest::newRow("fetch from the service's own pages")
            << std::string("/update") << json << std::string("http://127.0.0.1:PORT") << 200;
        QTest::newRow("fetch from the service's own pages by name")
            << std::string("/update") << json << std::string("http://localhost:PORT") << 200;
        QTest::newRow("trend as text")
            << std::string("/trend") << std::string("text/plain") << std::string() << 415;
        QTest::newRow("sign-in as JSON") << signIn << json << std::string() << 200;
        QTest::newRow("sign-in as text")
            << signIn << std::string("text/plain") << std::string() << 415;
        QTest::newRow("sign-in from another site")
            << signIn << json << std::string("http://attacker.example") << 403;
        QTest::newRow("sign-up as text")
            << kIdentity + "signUp" << std::string("text/plain") << std::string() << 415;
        QTest::newRow("reset mail from another site")
            << kIdentity + "sendOobCode" << json << std::string("https://attacker.example") << 403;
        // 400 is the sign of acceptance here: the request got past the origin and type checks and
        // failed only on its made-up code.
        QTest::newRow("reset form from the service's own page")
            << std::string("/reset") << std::string("application/x-www-form-urlencoded")
            << std::string("http://127.0.0.1:PORT") << 400;
        QTest::newRow("reset form from another site")
            << std::string("/reset") << std::string("application/x-www-form-urlencoded")
            << std::string("http://attacker.example") << 403;
        QTest::newRow("reset as text")
            << std::string("/reset") << std::string("text/plain") << std::string() << 415;
    }
    void requestsAPageCouldSendAreRefused() {
        QFETCH(std::string, path);
        QFETCH(std::string, contentType);
        QFETCH(std::string, origin);
        QFETCH(int, status);
        // Each row carries a valid token and a key, needed or not, so a 403 or 415 can't be put
        // down to missing credentials.
        httplib::Headers headers = bearer(nurseToken_);
        headers.emplace("X-Goog-Api-Key", "local-test-key");
        const std::string port = std::to_string(port_);
        if (const auto at = origin.find("PORT"); at != std::string::npos) {
            origin.replace(at, 4, port);
        }
        // An empty cell leaves the header out altogether, as a client that is not a browser would.
        if (!origin.empty()) {
            headers.emplace("Origin", origin);
        }
        // The identity paths all get the credentials of kNurse. That suffices for the sign-up and
        // reset-mail rows as well, since they expect a refusal.
        std::string body = vardeen::writeWireJson(path == "/update" ? updateRequest("fetch", kNurse)
                                                  : path == "/trend" ? trendRequest()
                                                                     : credentials(kNurse));
        if (path == "/reset") {
            // The code matches no reset mail, so even the row that passes the checks leaves the
            // password of kNurse, on which later sign-ins depend, unchanged.
            body = "oobCode=no-such-code&newPassword=new-password-1";
        }
        const auto reply = post(path, body, headers, contentType);
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
    }

    // A sign-up that a page sent as text makes no account.
    void refusedSignUpMakesNoAccount() {
        // No other test uses this address, so an account found under it could only come from the
        // refused request.
        const std::string email = "page.made@clinic.example";
        const auto refused = post(kIdentity + "signUp", vardeen::writeWireJson(credentials(email)),
                                  {{"X-Goog-Api-Key", "local-test-key"}}, "text/plain");
        QVERIFY(refused);
        QCOMPARE(refused->status, 415);
        // The same credentials sent properly: had the refused sign-up still made the account, this
        // would succeed. The error text is checked as well, because 400 alone could have another
        // cause.
        const auto signIn =
            post(kIdentity + "signInWithPassword", vardeen::writeWireJson(credentials(email)),
                 {{"X-Goog-Api-Key", "local-test-key"}}, "application/json");
        QVERIFY(signIn);
        QCOMPARE(signIn->status, 400);
        QVERIFY(signIn->body.find("EMAIL_NOT_FOUND") != std::string::npos);
    }

    // A new password set on the reset page ends every sign-in its account had; other
    // accounts stay signed in, and the new password signs in again.
    void resetEndsTheSignInsOfItsAccount() {
        const std::string email = "reset.nurse@clinic.example";
        const std::string newPassword = "another-pass-2";
        // The second call, with the same address and password, must give a token too, so the
        // account has two sign-ins for the reset to end.
        const std::string signedUp = signUpWithRecord(port_, email, kPassword);
        const std::string signedIn = signUpWithRecord(port_, email, kPassword);
        QVERIFY(!signedUp.empty() && !signedIn.empty());
        // Both tokens are shown to work first, so the 401 replies after the reset can be put down
        // to the reset.
        QCOMPARE(fetchStatus(email, signedUp), 200);
        QCOMPARE(fetchStatus(email, signedIn), 200);

        Json mail = Json::object();
        mail["requestType"] = "PASSWORD_RESET";
        mail["email"] = email;
        const auto sent = post(kIdentity + "sendOobCode", vardeen::writeWireJson(mail),
                               {{"X-Goog-Api-Key", "local-test-key"}}, "application/json");
        QVERIFY(sent);
        QCOMPARE(sent->status, 200);
        // The log stands in for the mailbox: the code is read from the link the service logged for
        // the request just sent.
        const std::string code = latestResetCode();
        QVERIFY(!code.empty());
        // The values go into the form body without percent-encoding, so a password chosen here
        // must not contain characters such as "&", "+" or "%". No token is sent; the code alone
        // entitles the caller to the change.
        const auto reset = post("/reset", "oobCode=" + code + "&newPassword=" + newPassword, {},
                                "application/x-www-form-urlencoded");
        QVERIFY(reset);
        QCOMPARE(reset->status, 200);

        // Expects 401, not 403: the tokens are no longer recognised at all, although they name the
        // right user.
        QCOMPARE(fetchStatus(email, signedUp), 401);
        QCOMPARE(fetchStatus(email, signedIn), 401);
        QCOMPARE(fetchStatus(kOther, otherToken_), 200);
        const std::string renewed = signUpWithRecord(port_, email, newPassword);
        QVERIFY(!renewed.empty());
        QCOMPARE(fetchStatus(email, renewed), 200);
    }

    // Declared last: no token the service gave out in this run is in its log or in any
    // file of its data folder, where the digest of each is.
    void tokensAreKeptNowhere() {
        // Two tokens from the start of the run and one given just now, so both old and fresh
        // sign-ins are looked for.
        const std::vector<std::string> tokens{nurseToken_, otherToken_,
                                              signUpWithRecord(port_, kNurse, kPassword)};
        QVERIFY(!tokens.back().empty());
        {
            std::lock_guard<std::mutex> lock(logMutex_);
            // An empty log would pass the search below without proving anything.
            QVERIFY(!log_.empty());
            for (const std::string& line : log_) {
                for (const std::string& token : tokens) {
                    QVERIFY2(line.find(token) == std::string::npos, line.c_str());
                }
            }
        }
        // Hidden files and subfolders are included, as a token left in a dot file or a nested
        // folder would count as kept.
        QDirIterator files(dataDir_.path(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        int read = 0;
        std::vector<bool> digestFound(tokens.size(), false);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            ++read;
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                // Compares raw bytes, so a token inside a binary file is found as well; the
                // message names the file.
                QVERIFY2(!bytes.contains(QByteArray::fromStdString(tokens[i])),
                         qPrintable(file.fileName()));
                // Looks for the digest in the exact text form digestHex gives; a store that kept
                // it as raw bytes would not match. It may turn up in whichever file, so hits are
                // gathered per token over the whole walk.
                if (bytes.contains(QByteArray::fromStdString(vardeen::digestHex(tokens[i])))) {
                    digestFound[i] = true;
                }
            }
        }
        QVERIFY(read >= 2);
        // So the files read are the ones that keep the sign-ins.
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            QVERIFY2(digestFound[i], std::to_string(i).c_str());
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceCallers)
#include "test_service_callers.moc"
