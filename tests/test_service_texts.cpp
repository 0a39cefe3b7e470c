#include "localservice/LocalService.h"
#include "localservice/ServiceLog.h"
#include "service/Json.h"

#include <httplib.h>

#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using vardeen::Json;
using vardeen::LocalService;

Q_DECLARE_METATYPE(std::string)

// What the service writes to its log: texts that come from requests.
class TestServiceTexts : public QObject {
    Q_OBJECT

private slots:
    void logLinesEscapeControls_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("logged");
        QTest::newRow("plain request line")
            << std::string("GET /doclist 200 3 ms") << std::string("GET /doclist 200 3 ms");
        QTest::newRow("carriage return and line feed")
            << std::string("GET /a\r\nPOST /b 200") << std::string("GET /a\\r\\nPOST /b 200");
        QTest::newRow("terminal escape") << std::string("/\x1b[2J") << std::string("/\\x1b[2J");
        QTest::newRow("tab, NUL and DEL")
            << std::string("a\tb\0c\x7f", 6) << std::string("a\\tb\\x00c\\x7f");
        QTest::newRow("backslash doubled so escapes cannot be faked")
            << std::string("/a\\nb") << std::string("/a\\\\nb");
        QTest::newRow("letters beyond ASCII kept")
            << std::string("ünï@exämple.de ąę 東京") << std::string("ünï@exämple.de ąę 東京");
        QTest::newRow("C1 control in UTF-8") << std::string("/a\xc2\x9b"
                                                            "31m")
                                             << std::string("/a\\xc2\\x9b31m");
        QTest::newRow("lone C1 byte") << std::string("/a\x9b") << std::string("/a\\x9b");
        QTest::newRow("cut UTF-8 sequence")
            << std::string("/\xe6\x9d") << std::string("/\\xe6\\x9d");
        QTest::newRow("line separator")
            << std::string("/a\u2028b") << std::string("/a\\xe2\\x80\\xa8b");
    }

    void logLinesEscapeControls() {
        QFETCH(std::string, text);
        QFETCH(std::string, logged);
        std::vector<std::string> lines;
        vardeen::ServiceLog log([&](const std::string& line) { lines.push_back(line); });
        log.write(text);
        QCOMPARE(lines.size(), std::size_t(1));
        QCOMPARE(lines.front(), logged);
    }

    void forgedPathWritesOneLogLine() {
        QTemporaryDir dataDir;
        std::mutex mutex;
        std::vector<std::string> lines;
        LocalService::Options options;
        options.dataDir = dataDir.path().toStdString();
        options.port = 0;
        options.log = [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        LocalService service(options);
        const auto port = service.start();
        QVERIFY2(port.ok(), port.error.c_str());
        httplib::Client client("127.0.0.1", *port.value);
        client.set_read_timeout(10, 0);
        const auto reply = client.Get("/nothing%0d%0aGET%20/doclist%20200%200%20ms");
        QVERIFY(reply);
        QCOMPARE(reply->status, 404);
        service.stop();
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(lines.size(), std::size_t(1));
        QCOMPARE(lines.front().find_first_of("\r\n"), std::string::npos);
        QVERIFY2(lines.front().rfind("GET /nothing\\r\\nGET /doclist 200 0 ms 404 ", 0) == 0,
                 lines.front().c_str());
    }
};

QTEST_GUILESS_MAIN(TestServiceTexts)
#include "test_service_texts.moc"
