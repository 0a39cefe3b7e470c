#include "localservice/AnalysisRequest.h"
#include "localservice/ImageBounds.h"
#include "localservice/LocalService.h"
#include "localservice/MeasureGate.h"
#include "service/DecoderPixelLimit.h"
#include "service/Json.h"
#include "support/ImageFixtures.h"
#include "support/RawClient.h"
#include "support/ServiceWithUser.h"
#include "support/StartedProcess.h"

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

using vardeen::DeclaredSize;
using vardeen::Json;
using vardeen::LocalService;
using vardeen::MeasureGate;

Q_DECLARE_METATYPE(std::vector<unsigned char>)
Q_DECLARE_METATYPE(DeclaredSize)
Q_DECLARE_METATYPE(std::string)

namespace {

// Names the account for the service's set-up and the user in each measurement request, so the two
// agree.
const std::string kUser = "limits@clinic.example";

// A baseline JPEG head: an Exif segment of exifBytes before the frame header, then the
// start of the scan.
std::vector<unsigned char> jpegHeader(int cols, int rows, int exifBytes = 16) {
    std::vector<unsigned char> bytes = {0xff, 0xd8, 0xff, 0xe1};
    bytes.push_back(static_cast<unsigned char>((exifBytes + 2) >> 8));
    bytes.push_back(static_cast<unsigned char>((exifBytes + 2) & 0xff));
    bytes.insert(bytes.end(), static_cast<std::size_t>(exifBytes), 0x45);
    bytes.insert(bytes.end(), {0xff, 0xc0, 0x00, 0x11, 0x08});
    bytes.push_back(static_cast<unsigned char>(rows >> 8));
    bytes.push_back(static_cast<unsigned char>(rows & 0xff));
    bytes.push_back(static_cast<unsigned char>(cols >> 8));
    bytes.push_back(static_cast<unsigned char>(cols & 0xff));
    bytes.insert(bytes.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    // The start of the scan, as far as libjpeg reads a header.
    bytes.insert(bytes.end(), {0xff, 0xda, 0x00, 0x0c, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0x3f, 0});
    return bytes;
}

std::vector<unsigned char> encoded(const cv::Mat& image, const char* extension,
                                   const std::vector<int>& params = {}) {
    std::vector<unsigned char> bytes;
    cv::imencode(extension, image, bytes, params);
    return bytes;
}

std::string base64Of(const std::vector<unsigned char>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
        .toBase64()
        .toStdString();
}

// Width and height are what the request declares and are not read from the image, so a test can
// make the two disagree. A request for /hand_draw also needs hpoints, which the caller adds.
Json measureRequest(const std::vector<unsigned char>& image, int width, int height) {
    Json request = Json::object();
    request["user"] = kUser;
    request["width"] = width;
    request["height"] = height;
    request["orientation"] = 0.0;
    request["measurement"] = 100.0;
    request["category"] = "wound";
    request["imgcreate"] = "03/07/2022";
    request["patient_data"] = Json::object();
    request["image"] = base64Of(image);
    return request;
}

// Draws a dark red ellipse on a light ground, with colours in OpenCV's blue, green, red order. At
// 200 x 150 the ellipse is centred at (100, 75) with half-axes of 40 and 30.
cv::Mat woundImage(int cols, int rows) {
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(150, 180, 225));
    cv::ellipse(image, {cols / 2, rows / 2}, {cols / 5, rows / 5}, 0, 0, 360,
                cv::Scalar(40, 40, 170), cv::FILLED);
    return image;
}

// Skips the nine characters before the code, and atoi stops at the space after it. An empty or
// foreign reply gives 0, which matches no status the tests expect.
int statusOf(const std::string& reply) {
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

} // namespace

// What keeps vardeen-service answering under slow, huge and many requests: the reading
// of requests, the bounds on images before they are decoded and the cap on measurements.
class TestServiceLimits : public QObject {
    Q_OBJECT

private:
    // Every service of the run is given this same folder; it is removed when the test object is
    // destroyed.
    QTemporaryDir dataDir_;

    std::unique_ptr<LocalService> start(LocalService::Options options) {
        return startServiceWithUser(options, dataDir_.path().toStdString(), kUser, port_, token_);
    }

    httplib::Result post(const std::string& path, const Json& request) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        return client.Post(path.c_str(), bearer(token_), vardeen::wrapBody(request),
                           "application/json");
    }

    // Milliseconds for one short request, or -1 when it was not answered with 200.
    qint64 timedDoctorList() {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        // The client connects inside Get, so the time includes waiting to be accepted as well as
        // waiting for the answer.
        QElapsedTimer timer;
        timer.start();
        const auto reply = client.Get("/doclist");
        return reply && reply->status == 200 ? timer.elapsed() : -1;
    }

    int port_ = 0;
    std::string token_;

private slots:
    // A failure here makes QTest skip all the other tests, which could not run without the folder.
    void initTestCase() { QVERIFY(dataDir_.isValid()); }

    void slowClientsHoldNoWorker_data() {
        QTest::addColumn<std::string>("start");
        QTest::addColumn<std::string>("trickle");
        // No blank line is ever sent, so the headers stay unfinished however many lines follow.
        QTest::newRow("headers a line at a time")
            << std::string("GET /doclist HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            << std::string("X-Slow: 1\r\n");
        // Promises 4000 bytes and sends 2 of them; each trickle adds 4, so after both rounds the
        // body is still far from complete.
        QTest::newRow("body a few bytes at a time")
            << std::string("POST /update HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nContent-Length: 4000\r\n\r\n\"{")
            << std::string("    ");
    }

    // More slow clients than the service has workers; each sends a little every 3 s, so
    // no read time-out between bytes ever ends it. A request stuck behind them would wait
    // at least until their next bytes; answered well before that, nothing held it (the
    // margin keeps a loaded test machine from failing it).
    void slowClientsHoldNoWorker() {
        QFETCH(std::string, start);
        QFETCH(std::string, trickle);
        LocalService::Options options;
        options.workers = 16;
        // The fetched string named start hides the member function, hence the explicit this.
        const auto service = this->start(options);
        QVERIFY(service);
        std::vector<std::unique_ptr<RawClient>> slow;
        // With 16 workers, 24 clients leave none free if an unfinished request occupies one.
        for (int i = 0; i < 24; ++i) {
            slow.push_back(std::make_unique<RawClient>(port_));
            QVERIFY(slow.back()->connected());
            QVERIFY(slow.back()->send(start));
        }
        // The first round measures while the clients have sent just their opening, the second
        // after they have trickled once.
        for (int round = 0; round < 2; ++round) {
            const qint64 elapsed = timedDoctorList();
            // The lower bound catches the -1 of a failed request. The upper one lies below the
            // 3000 ms pause, so an answer that had to wait for the next trickle would be too late.
            QVERIFY2(elapsed >= 0 && elapsed < 2000, std::to_string(elapsed).c_str());
            QTest::qWait(3000);
            for (auto& client : slow) {
                // The result is not checked, so a client that the service has already dropped does
                // not fail the test.
                client->send(trickle);
            }
        }
    }

    void requestsMustArriveWithinTheDeadline() {
        LocalService::Options options;
        // Covers the arrival of the whole request, however regularly its pieces come in.
        options.requestDeadline = std::chrono::milliseconds(1500);
        const auto service = start(options);
        QVERIFY(service);
        RawClient slow(port_);
        QVERIFY(slow.send("GET /doclist HTTP/1.1\r\n"));
        std::string reply;
        QElapsedTimer timer;
        timer.start();
        // A header line every 300 ms would keep a time-out between reads from ever ending.
        while (reply.empty() && timer.elapsed() < 6000) {
            // Each pass waits up to 300 ms for a reply, so about five lines go out before the 1500
            // ms are over. The loop gives up after 6 s, and the empty reply then counts as status
            // 0.
            slow.send("X-Slow: 1\r\n");
            reply = slow.receive(300);
        }
        QCOMPARE(statusOf(reply), 408);
        // Nothing may follow the refusal, although several header lines were sent before it.
        QCOMPARE(slow.receive(1000), std::string());
        QVERIFY(timedDoctorList() >= 0);
    }

    void connectionsAreCappedPerAddress() {
        LocalService::Options options;
        options.connectionsPerAddress = 4;
        const auto service = start(options);
        QVERIFY(service);
        // From an address of their own: the set-up request's connection, which the service
        // may not have seen closed yet on a slow (sanitizer) build, must not count.
        const char* const address = "127.0.0.3";
        // Keeps the four connections open with unfinished requests, so that they still count when
        // the fifth arrives.
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<RawClient>(port_, address));
            QVERIFY(held.back()->send("GET /doclist HTTP/1.1\r\n"));
        }
        const std::string request = "GET /doclist HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        RawClient fifth(port_, address);
        // The result is ignored because the service may already have closed this connection.
        fifth.send(request);
        // Refused at once, with a 503 if the client is still there to read it.
        const std::string refused = fifth.receive(2000);
        // An empty reply is accepted along with the 503, since a closed connection can lose the
        // answer; another status means that the cap did not work.
        QVERIFY2(statusOf(refused) == 503 || refused.empty(), refused.c_str());
        // Served while the four are still held, which shows that the cap is counted for each
        // address and not over all clients.
        RawClient other(port_, "127.0.0.2");
        QVERIFY(other.connected());
        QVERIFY(other.send(request));
        QCOMPARE(statusOf(other.receive(2000)), 200);
        held.clear();
        QTRY_VERIFY_WITH_TIMEOUT(timedDoctorList() >= 0, 5000);
    }

    void oversizedBodyIsRefusedUnread() {
        const auto service = start({});
        QVERIFY(service);
        RawClient client(port_);
        // Sends the headers and no body at all, so a 413 within 2 s can come from the declared
        // length alone. The number needs more than 32 bits, so a length cut to that size would
        // also show here.
        QVERIFY(client.send("POST /update HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Length: 999999999999\r\n\r\n"));
        QCOMPARE(statusOf(client.receive(2000)), 413);
        QVERIFY(timedDoctorList() >= 0);
    }

    void imagesAreCheckedBeforeDecoding_data() {
        QTest::addColumn<std::vector<unsigned char>>("bytes");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<DeclaredSize>("declared");
        QTest::addColumn<int>("status");
        const auto exact = DeclaredSize::Exact;
        const auto proportional = DeclaredSize::Proportional;
        QTest::newRow("display image of the declared size")
            << fixtures::pngClaiming(1002, 751) << 1002 << 751 << exact << 0;
        QTest::newRow("display image one column wider")
            << fixtures::pngClaiming(1003, 751) << 1002 << 751 << exact << 400;
        QTest::newRow("display image turned by its orientation tag")
            << jpegHeader(751, 1002) << 1002 << 751 << exact << 0;
        QTest::newRow("photo 4000 x 3000 shown at 1002 x 751")
            << jpegHeader(4000, 3000) << 1002 << 751 << proportional << 0;
        QTest::newRow("portrait photo shown at 751 x 1002")
            << jpegHeader(3000, 4000) << 751 << 1002 << proportional << 0;
        QTest::newRow("photo 1000 x 333 shown at 1002 x 333")
            << jpegHeader(1000, 333) << 1002 << 333 << proportional << 0;
        QTest::newRow("photo of other proportions")
            << jpegHeader(4000, 3000) << 1002 << 700 << proportional << 400;
        QTest::newRow("photo two rows off")
            << jpegHeader(4000, 3000) << 1002 << 753 << proportional << 400;
        QTest::newRow("11585 x 11585 PNG")
            << fixtures::pngClaiming(11585, 11585) << 1002 << 1002 << proportional << 413;
        QTest::newRow("JPEG just over 50 megapixels")
            << jpegHeader(8000, 6251) << 1002 << 782 << proportional << 413;
        QTest::newRow("JPEG just under 50 megapixels")
            << jpegHeader(8000, 6250) << 1002 << 782 << proportional << 0;
        QTest::newRow("PNG sides beyond the format")
            << fixtures::pngClaiming(0xffffffffUL, 0xffffffffUL) << 1002 << 1002 << proportional
            << 400;
        QTest::newRow("JPEG hiding 11000 x 11000 behind a 1002 x 1002 frame in a comment")
            << fixtures::disguisedJpeg(11000, 11000) << 1002 << 1002 << proportional << 413;
        QTest::newRow("progressive JPEG photo")
            << encoded(woundImage(800, 600), ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}) << 1002
            << 751 << proportional << 0;
        QTest::newRow("PNG of no pixels")
            << fixtures::pngClaiming(0, 10) << 1002 << 1002 << exact << 400;
        QTest::newRow("BMP") << encoded(woundImage(30, 20), ".bmp") << 30 << 20 << exact << 400;
        QTest::newRow("JPEG cut before its frame header")
            << std::vector<unsigned char>{0xff, 0xd8, 0xff, 0xe1, 0x10, 0x00, 0x45} << 30 << 20
            << exact << 400;
        QTest::newRow("JPEG data before any frame header")
            << std::vector<unsigned char>{0xff, 0xd8, 0xff, 0xda, 0x00, 0x02, 0xff, 0xd9} << 30
            << 20 << exact << 400;
    }

    void imagesAreCheckedBeforeDecoding() {
        QFETCH(std::vector<unsigned char>, bytes);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(DeclaredSize, declared);
        QFETCH(int, status);
        // Stays 0 when nothing is thrown. An exception of another type is not caught here and
        // fails the test.
        int refused = 0;
        try {
            vardeen::checkImageHeader(bytes, width, height, declared);
        } catch (const vardeen::RequestError& error) {
            refused = error.status;
        }
        QCOMPARE(refused, status);
    }

    void hugeImagesAreRefusedBeforeDecoding_data() {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<std::vector<unsigned char>>("image");
        QTest::addColumn<int>("status");
        QTest::newRow("results, 11585 x 11585")
            << std::string("/results") << fixtures::pngClaiming(11585, 11585) << 413;
        QTest::newRow("hand-drawn, 11585 x 11585")
            << std::string("/hand_draw") << fixtures::pngClaiming(11585, 11585) << 413;
        QTest::newRow("results, 11000 x 11000 JPEG hiding behind a 1002 x 1002 frame")
            << std::string("/results") << fixtures::disguisedJpeg(11000, 11000) << 413;
        QTest::newRow("hand-drawn, 11000 x 11000 JPEG hiding behind a 1002 x 1002 frame")
            << std::string("/hand_draw") << fixtures::disguisedJpeg(11000, 11000) << 413;
        QTest::newRow("hand-drawn, progressive JPEG claiming 11000 x 11000")
            << std::string("/hand_draw") << fixtures::jpegClaiming(11000, 11000, true) << 413;
        QTest::newRow("outline, 11585 x 11585")
            << std::string("/outline") << fixtures::pngClaiming(11585, 11585) << 413;
        QTest::newRow("hand-drawn, proportions of another photo")
            << std::string("/hand_draw") << encoded(woundImage(600, 300), ".jpg") << 400;
    }

    void hugeImagesAreRefusedBeforeDecoding() {
        QFETCH(std::string, path);
        QFETCH(std::vector<unsigned char>, image);
        QFETCH(int, status);
        const auto service = start({});
        QVERIFY(service);
        Json request = measureRequest(image, 1002, 1002);
        if (path == "/hand_draw") {
            request["hpoints"] =
                Json::array({Json::array({10, 10}), Json::array({90, 10}), Json::array({50, 50})});
        }
        if (path == "/outline") {
            request["points"] = Json::array({Json::array({10, 10})});
            request["labels"] = Json::array({1});
        }
        QElapsedTimer timer;
        timer.start();
        const auto reply = post(path, request);
        const qint64 elapsed = timer.elapsed();
        QVERIFY(reply);
        QCOMPARE(reply->status, status);
        // Decoding such an image takes over a minute; reading its header, milliseconds.
        QVERIFY2(elapsed < 3000, std::to_string(elapsed).c_str());
        const auto body = vardeen::parseJson(reply->body);
        QVERIFY(body.ok() && (*body.value)["error"].is_string());
    }

    // The program as installed decodes under OpenCV's limit at the service's bound, or at a
    // stricter one the user set, whatever limit it is started with: the one its library
    // loaded with, in the process its starter tracks, with the arguments it was given.
    void programDecodesUnderTheBound_data() {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray bound = QByteArray::number(vardeen::kMaxImagePixels);
        // A null value leaves the variable unset.
        QTest::newRow("unset") << QByteArray() << bound;
        QTest::newRow("the client's higher bound") << QByteArray("200000000") << bound;
        QTest::newRow("OpenCV's default") << QByteArray("1073741824") << bound;
        QTest::newRow("the bound") << bound << bound;
        QTest::newRow("a stricter limit") << QByteArray("1000000") << QByteArray("1000000");
        QTest::newRow("a stricter limit in megabytes") << QByteArray("40MB") << QByteArray("40MB");
    }

    void programDecodesUnderTheBound() {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, expected);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        // Nothing of this test's own environment, which CTest gives the bound already.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), data.path());
        if (!given.isNull()) {
            environment.insert(vardeen::kDecoderPixelLimitVariable, QString::fromLatin1(given));
        }
        const QStringList arguments{"--port", "0", "--data", data.filePath("service")};
        QProcess service;
        service.setProcessEnvironment(environment);
        service.start(QStringLiteral(VARDEEN_SERVICE_PROGRAM), arguments);
        QVERIFY(service.waitForStarted());
        // It listens long after main began, so by then it runs as it will serve.
        const QByteArray printed = fixtures::readUntilLine(service, "listening on", 60000);
        QVERIFY2(printed.contains("listening on http://127.0.0.1:"),
                 (printed + service.readAllStandardError()).constData());

        const qint64 pid = service.processId();
        QCOMPARE(fixtures::startedEnvironmentValues(pid, vardeen::kDecoderPixelLimitVariable),
                 QByteArrayList{expected});
        QByteArrayList started{QByteArray(VARDEEN_SERVICE_PROGRAM)};
        for (const QString& argument : arguments) {
            started.append(argument.toLocal8Bit());
        }
        QCOMPARE(fixtures::startedArguments(pid), started);

        service.terminate();
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
    }

    void gateRunsSlotsQueuesAndRefuses() {
        // One slot to run in and one place to wait.
        MeasureGate gate(1, 1);
        auto first = gate.enter();
        QVERIFY(first);
        // enter blocks while the slot is taken, so the second call needs a thread of its own. The
        // task returns just a bool, and its ticket is given back as the lambda ends.
        auto waiting = std::async(std::launch::async, [&] { return gate.enter().has_value(); });
        // Makes sure that the other thread is queued first. Without this wait, the call to enter
        // below could take the waiting place itself and block the test thread, which holds the
        // slot.
        QTRY_COMPARE_WITH_TIMEOUT(gate.waiting(), std::size_t(1), 5000);
        QVERIFY(waiting.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout);
        // One runs, one waits: the next is refused at once.
        QVERIFY(!gate.enter());
        // Destroying the ticket frees the slot, and that lets the waiting thread in.
        first.reset();
        QVERIFY(waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QVERIFY(waiting.get());
        // The waiter's ticket went when its task ended, so the slot is free again.
        QVERIFY(gate.enter());
    }

    void busyMeasurementsQueueThenRefuseWith503() {
        LocalService::Options options;
        options.measureSlots = 1;
        options.measureQueue = 1;
        const auto service = start(options);
        QVERIFY(service);
        const cv::Mat image = woundImage(200, 150);
        const Json request = measureRequest(encoded(image, ".png"), 200, 150);

        // The test holds the only slot, as a long measurement would.
        auto held = service->measureGate().enter();
        QVERIFY(held);
        auto queued = std::async(std::launch::async, [&] {
            const auto reply = post("/results", request);
            return reply ? reply->status : 0;
        });
        QTRY_COMPARE_WITH_TIMEOUT(service->measureGate().waiting(), std::size_t(1), 10000);
        // Refused before its body is read; the connection stays usable.
        httplib::Client kept("127.0.0.1", port_);
        kept.set_keep_alive(true);
        kept.set_bearer_token_auth(token_);
        kept.set_read_timeout(60, 0);
        const auto refused = kept.Post("/results", vardeen::wrapBody(request), "application/json");
        QVERIFY(refused);
        QCOMPARE(refused->status, 503);
        QCOMPARE(refused->get_header_value("Retry-After"), std::string("2"));
        const auto body = vardeen::parseJson(refused->body);
        QVERIFY(body.ok() && (*body.value)["error"].is_string());
        QVERIFY(timedDoctorList() >= 0);

        held.reset();
        QVERIFY(queued.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
        QCOMPARE(queued.get(), 200);
        // Every ticket came back: requests one after another all run, on the connection
        // that was refused too.
        for (int i = 0; i < 3; ++i) {
            const auto reply =
                kept.Post("/results", vardeen::wrapBody(request), "application/json");
            QVERIFY(reply);
            QCOMPARE(reply->status, 200);
        }
    }
};

// Creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestServiceLimits)
#include "test_service_limits.moc"
