#include "localservice/LocalService.h"
#include "localservice/ServiceServer.h"
#include "service/Json.h"
#include "support/RawClient.h"
#include "support/ServiceWithUser.h"

#include <httplib.h>

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>

#include <memory>
#include <vector>

using vardeen::Json;
using vardeen::LocalService;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::size_t)

namespace {

const std::string kUser = "requests@clinic.example";

// The status of the final reply, after any interim 100 Continue (HTTP allows more than
// one).
int statusOf(std::string reply) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    while (reply.rfind(kContinue, 0) == 0) {
        reply.erase(0, kContinue.size());
    }
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// The fetch of kUser's record with that sign-in's token, padded with spaces to `bytes`, as
// the body of a POST whose head states that length.
std::string paddedFetch(std::size_t bytes, const std::string& token, std::string& body) {
    body = "{\"action\": \"fetch\", \"user\": \"" + kUser + "\", \"plan_type\": \"\"}";
    body.resize(bytes, ' ');
    return "POST /update HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Authorization: Bearer " +
           token + "\r\nContent-Length: " + std::to_string(bytes) + "\r\n";
}

// `count` members named k0, k1, ... after the members of `object`.
std::string withManyMembers(const Json& object, int count) {
    std::string text = vardeen::writeWireJson(object);
    text.pop_back();
    for (int i = 0; i < count; ++i) {
        text += ", \"k" + std::to_string(i) + "\": 0";
    }
    return text + "}";
}

} // namespace

// How vardeen-service reads requests from clients that are slow, stop halfway, come in a
// burst or send bodies that cost more than their bytes.
class TestServiceRequests : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir_;
    int port_ = 0;
    std::string token_;

    std::unique_ptr<LocalService> start(LocalService::Options options) {
        return startServiceWithUser(options, dataDir_.path().toStdString(), kUser, port_, token_);
    }

    bool doctorListAnswers(int waitSeconds) {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(waitSeconds, 0);
        client.set_read_timeout(waitSeconds, 0);
        const auto reply = client.Get("/doclist");
        return reply && reply->status == 200;
    }

private slots:
    void initTestCase() { QVERIFY(dataDir_.isValid()); }

    // A body that arrives in parts is gathered whole and answered; one whose sender stops
    // halfway is closed without a reply. The reader once kept a view of the head while the
    // buffer under it grew, which only the sanitizer build shows as it happens. The body is
    // as large as a fetch may be.
    void partialBodiesAreGatheredWhole_data() {
        QTest::addColumn<std::string>("extraHeader");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<int>("status");
        QTest::newRow("rest sent later") << std::string() << true << 200;
        QTest::newRow("rest sent after 100 Continue")
            << std::string("Expect: 100-continue\r\n") << true << 200;
        QTest::newRow("sender stops halfway") << std::string() << false << 0;
    }
    void partialBodiesAreGatheredWhole() {
        QFETCH(std::string, extraHeader);
        QFETCH(bool, finishes);
        QFETCH(int, status);
        const auto service = start({});
        QVERIFY(service);
        RawClient client(port_);
        QVERIFY(client.connected());
        std::string body;
        const std::string head = paddedFetch(64 * 1024, token_, body) + extraHeader + "\r\n";
        QVERIFY(client.send(head + body.substr(0, 1000)));
        if (!extraHeader.empty()) {
            QCOMPARE(client.receive(3000), std::string("HTTP/1.1 100 Continue\r\n\r\n"));
        } else {
            QVERIFY(client.waiting());
        }
        if (finishes) {
            QVERIFY(client.send(body.substr(1000)));
        } else {
            client.finishSending();
        }
        const std::string reply = client.receive(finishes ? 30000 : 5000);
        QCOMPARE(statusOf(reply), status);
        if (finishes) {
            QVERIFY2(reply.find("\"email\": \"" + kUser + "\"") != std::string::npos,
                     reply.c_str());
        }
        QVERIFY(doctorListAnswers(30));
    }

    // Connections that declare 64 MiB bodies (an image's) and send a byte hold only that
    // byte of what the service gathers at once; more of them than it has workers leave a
    // short request answered while they are all still waiting. A starved request would be
    // answered only once the workers had given up on some of them and closed them.
    void slowLargeBodiesLeaveRoomForSmallRequests() {
        LocalService::Options options;
        options.workers = 16;
        options.requestDeadline = std::chrono::milliseconds(120000);
        const auto service = start(options);
        QVERIFY(service);
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < 28; ++i) {
            slow.push_back(std::make_unique<RawClient>(port_));
            QVERIFY(slow.back()->connected());
            QVERIFY(slow.back()->send("POST /results HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Content-Length: 67108864\r\n\r\n{"));
        }
        QVERIFY(doctorListAnswers(60));
        for (const auto& client : slow) {
            QVERIFY(client->waiting());
        }
    }

    // Each path takes a body as large as its requests need: an image's for the measuring
    // ones, many saved results' for a trend, a few lines for the rest. A body stated beyond
    // that is refused before a byte of it is read; one within is waited for.
    void bodiesAreBoundedPerPath_data() {
        QTest::addColumn<std::string>("target");
        QTest::addColumn<std::size_t>("bytes");
        QTest::addColumn<bool>("refused");
        const std::size_t small = 64 * 1024;
        const std::size_t trend = 16u * 1024u * 1024u;
        const std::size_t image = 64u * 1024u * 1024u;
        const std::string signIn = "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword";
        QTest::newRow("update at its bound") << std::string("/update") << small << false;
        QTest::newRow("update a byte over") << std::string("/update") << small + 1 << true;
        QTest::newRow("update with a query, a byte over")
            << std::string("/update?x=1") << small + 1 << true;
        QTest::newRow("sign-in a byte over") << signIn << small + 1 << true;
        QTest::newRow("trend at its bound") << std::string("/trend") << trend << false;
        QTest::newRow("trend a byte over") << std::string("/trend") << trend + 1 << true;
        QTest::newRow("results at its bound") << std::string("/results") << image << false;
        QTest::newRow("hand-drawn a byte over") << std::string("/hand_draw") << image + 1 << true;
        QTest::newRow("unknown path a byte over a short body")
            << std::string("/nothing") << small + 1 << true;
        QTest::newRow("results written with an escape has a short body's bound")
            << std::string("/result%73") << small + 1 << true;
    }
    void bodiesAreBoundedPerPath() {
        QFETCH(std::string, target);
        QFETCH(std::size_t, bytes);
        QFETCH(bool, refused);
        const auto service = start({});
        QVERIFY(service);
        RawClient client(port_);
        QVERIFY(client.send("POST " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                            std::to_string(bytes) + "\r\n\r\n{"));
        // The refused connection stays open to drop what the client still sends, so the
        // reply is read as soon as it is there.
        std::string reply;
        for (int waited = 0; reply.empty() && waited < (refused ? 10000 : 500); waited += 100) {
            reply = client.receive(100);
        }
        QCOMPARE(statusOf(reply), refused ? 413 : 0);
        QVERIFY(doctorListAnswers(30));
    }

    // A burst of connects while nobody accepts: every one is queued, none dropped to wait
    // for its client's retry.
    void burstOfConnectsIsQueued() {
        vardeen::ServiceServer server({});
        const int port = server.bindLoopback(0);
        QVERIFY(port > 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        std::vector<pollfd> connects;
        for (int i = 0; i < 128; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            QVERIFY(result == 0 || errno == EINPROGRESS);
            connects.push_back(pollfd{fd, POLLOUT, 0});
        }
        // A dropped connect stays unanswered until its retry after a second and then
        // finds the queue as full as before; a queued one is answered at once.
        int connected = 0;
        for (int round = 0; round < 30 && connected < 128; ++round) {
            ::poll(connects.data(), connects.size(), 100);
            connected = 0;
            for (const pollfd& entry : connects) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                connected += (entry.revents & POLLOUT) != 0 && error == 0 ? 1 : 0;
            }
        }
        for (const pollfd& entry : connects) {
            ::close(entry.fd);
        }
        QCOMPARE(connected, 128);
    }

    // Members of one object cost a search through the members before them; every request
    // body is bounded before that cost, and refused the usual way.
    void objectsOfManyMembersAreRefused_data() {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("body");
        Json fetch = Json::object();
        fetch["action"] = "fetch";
        fetch["user"] = kUser;
        fetch["plan_type"] = "";
        QTest::newRow("update") << std::string("/update") << withManyMembers(fetch, 1500);
        QTest::newRow("update, wrapped")
            << std::string("/update") << Json(withManyMembers(fetch, 1500)).dump();
        Json trend = Json::object();
        trend["exif_data"] = Json::array();
        QTest::newRow("trend") << std::string("/trend") << withManyMembers(trend, 1500);
        Json account = Json::object();
        account["email"] = "many@clinic.example";
        account["password"] = "abcdef";
        QTest::newRow("sign-up") << std::string(
                                        "/identitytoolkit.googleapis.com/v1/accounts:signUp")
                                 << withManyMembers(account, 1500);
    }
    void objectsOfManyMembersAreRefused() {
        QFETCH(std::string, path);
        QFETCH(std::string, body);
        const auto service = start({});
        QVERIFY(service);
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        httplib::Headers headers = bearer(token_);
        headers.emplace("X-Goog-Api-Key", "local-test-key");
        const auto reply = client.Post(path.c_str(), headers, body, "application/json");
        QVERIFY(reply);
        QCOMPARE(reply->status, 400);
        const auto answer = vardeen::parseJson(reply->body);
        QVERIFY(answer.ok());
        const Json& error = (*answer.value)["error"];
        if (error.is_string()) {
            QVERIFY2(error.get<std::string>().find("more than 1000 members") != std::string::npos,
                     reply->body.c_str());
        } else {
            QCOMPARE(error["status"].get<std::string>(), std::string("INVALID_ARGUMENT"));
        }
    }

    // A list costs memory many times its text, two bytes ("0,") an element: a long one is
    // refused as soon as it passes the bound, however large the body may be.
    void longListsAreRefused_data() {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<std::string>("why");
        std::string zeros = "[0";
        for (int i = 1; i < 3000000; ++i) {
            zeros += ",0";
        }
        zeros += "]";
        const std::string results = "{\"user\": \"" + kUser + "\", \"hpoints\": " + zeros + "}";
        QTest::newRow("three million zeros in a measuring request")
            << std::string("/results") << results << std::string("more than 100000 elements");
        QTest::newRow("three million zeros, wrapped")
            << std::string("/hand_draw") << Json(results).dump()
            << std::string("more than 100000 elements");
        std::string lists = "[[0,0,0,0,0,0,0,0,0,0]";
        for (int i = 1; i < 200000; ++i) {
            lists += ",[0,0,0,0,0,0,0,0,0,0]";
        }
        QTest::newRow("two million zeros in short lists")
            << std::string("/trend") << "{\"exif_data\": [" + lists + "]]}"
            << std::string("elements in all");
    }
    void longListsAreRefused() {
        QFETCH(std::string, path);
        QFETCH(std::string, body);
        QFETCH(std::string, why);
        const auto service = start({});
        QVERIFY(service);
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        const auto reply = client.Post(path.c_str(), bearer(token_), body, "application/json");
        QVERIFY(reply);
        QCOMPARE(reply->status, 400);
        QVERIFY2(reply->body.find(why) != std::string::npos, reply->body.c_str());
    }
};

QTEST_GUILESS_MAIN(TestServiceRequests)
#include "test_service_requests.moc"
