/*
 * Checks how texts that arrive in requests end up in the service's log and in its account
 * database. The log tests feed raw bytes to a log sink, or send a percent-encoded path to a
 * running service, and compare the escaped line that comes out. The address tests compare keys
 * directly, then open database files written in earlier layouts and look accounts up by other
 * spellings. Those files must be complete and closed before the service's database class opens
 * them, and each is opened twice to show that the second start changes nothing. The last test
 * sends the same kind of spellings over HTTP.
 */
#include "localservice/LocalService.h"
#include "localservice/ServiceDatabase.h"
#include "localservice/ServiceLog.h"
#include "service/Json.h"
#include "support/EarlierDatabase.h"

#include <httplib.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <mutex>
#include <string>

using vardeen::Json;
using vardeen::LocalService;
using vardeen::ServiceDatabase;

// QTest keeps table values in QVariant, which needs a metatype for std::string. With it the tables
// can hold raw bytes, including NUL and invalid UTF-8, that a QString column would not carry
// unchanged.
Q_DECLARE_METATYPE(std::string)

namespace {

// A data folder's database as the service filed it before addresses were case-folded in
// full: only the ASCII letters of the key are lower case.
void writeOldDatabase(const std::string& file) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The third account column is the key, the second the address as typed. The two Eva rows have
    // keys that differ only in Ë and ë, so they become one key under full folding, while the Unni
    // key has to change from Ü to ü.
    const std::string sql = std::string(kEarlierServiceTables) + R"sql(
INSERT INTO accounts VALUES ('id-unni', 'Ünï@Exämple.de', 'Ünï@exämple.de', 'hash-unni');
INSERT INTO accounts VALUES ('id-upper-eva', 'Ëva@Ward.example', 'Ëva@ward.example', 'hash-1');
INSERT INTO accounts VALUES ('id-lower-eva', 'ëva@ward.example', 'ëva@ward.example', 'hash-2');
INSERT INTO user_records VALUES ('Ünï@exämple.de', 'Ünï@Exämple.de', '03/07/2022', 4, 2);
)sql";
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // The message is null on success, and its buffer belongs to SQLite, so it is copied before
    // sqlite3_free. The result is checked only after the handle is closed, since a failed check
    // returns at once.
    const std::string why = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(result == SQLITE_OK, why.c_str());
}

// Counts over a connection of its own, so it sees what is stored in the file rather than what the
// service's lookups choose to answer. Gives -1 if the query yields no row, which no expected count
// matches.
int accountRows(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM accounts", -1, &statement, nullptr);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

} // namespace

// What the service writes to its log and how it files e-mail addresses: texts that come
// from requests.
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
        // The explicit length keeps the NUL, which would otherwise end the string after "a\tb".
        // The six bytes are a, tab, b, NUL, c and DEL; tab has a short escape, the other two
        // controls are written as two hex digits.
        QTest::newRow("tab, NUL and DEL")
            << std::string("a\tb\0c\x7f", 6) << std::string("a\\tb\\x00c\\x7f");
        // The input holds a backslash and the letter n, not a line feed. Doubling the backslash
        // keeps it distinct from a real line feed, which is logged with a single one.
        QTest::newRow("backslash doubled so escapes cannot be faked")
            << std::string("/a\\nb") << std::string("/a\\\\nb");
        QTest::newRow("letters beyond ASCII kept")
            << std::string("ünï@exämple.de ąę 東京") << std::string("ünï@exämple.de ąę 東京");
        // The literal is split because a hex escape takes in every hex digit that follows, so
        // "\x9b31" would be read as one escape. The bytes c2 9b encode U+009B, and both are
        // escaped, not just the second.
        QTest::newRow("C1 control in UTF-8") << std::string("/a\xc2\x9b"
                                                            "31m")
                                             << std::string("/a\\xc2\\x9b31m");
        QTest::newRow("lone C1 byte") << std::string("/a\x9b") << std::string("/a\\x9b");
        // These are the first two bytes of a three-byte sequence. With the third missing they form
        // no letter, so each is escaped by itself.
        QTest::newRow("cut UTF-8 sequence")
            << std::string("/\xe6\x9d") << std::string("/\\xe6\\x9d");
        // U+2028 is no control character, but some viewers break a line at it. Its three UTF-8
        // bytes are escaped one by one.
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
        // The client call blocks this thread until the reply is there, so the request is served on
        // another one. The mutex guards the lines between the two.
        std::mutex mutex;
        std::vector<std::string> lines;
        LocalService::Options options;
        options.woundModel = VARDEEN_WOUND_MODEL;
        options.modelChecker = VARDEEN_SERVICE_PROGRAM;
        options.dataDir = dataDir.path().toStdString();
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The client
        // must therefore use the port that start() returns.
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
        // %0d%0a decodes to carriage return and line feed, and the rest imitates a log line for a
        // successful request. Written out unescaped, the path would add a second, invented entry.
        const auto reply = client.Get("/nothing%0d%0aGET%20/doclist%20200%200%20ms");
        QVERIFY(reply);
        QCOMPARE(reply->status, 404);
        // The service is stopped before the lines are read. The lock comes after that, because
        // holding it during stop() could block a handler that still has a line to write.
        service.stop();
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(lines.size(), std::size_t(1));
        QCOMPARE(lines.front().find_first_of("\r\n"), std::string::npos);
        // rfind with position 0 tests for a prefix only. The real status, 404, must follow the
        // imitated "200 0 ms"; what comes after it is left open because it can vary from run to
        // run.
        QVERIFY2(lines.front().rfind("GET /nothing\\r\\nGET /doclist 200 0 ms 404 ", 0) == 0,
                 lines.front().c_str());
    }

    void emailKeysFoldEveryLetter_data() {
        QTest::addColumn<std::string>("first");
        QTest::addColumn<std::string>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("umlauts") << std::string("Ünï@exämple.de") << std::string("ünï@exämple.de")
                                 << true;
        QTest::newRow("all capitals")
            << std::string("ÜNÏ@EXÄMPLE.DE") << std::string("ünï@exämple.de") << true;
        // Capital Σ has two small forms, σ and the word-final ς. Plain lowercasing could leave the
        // keys apart; folding takes all three to σ.
        QTest::newRow("Greek final sigma")
            << std::string("ΟΔΥΣΣΕΑΣ@example.gr") << std::string("οδυσσεας@example.gr") << true;
        QTest::newRow("Cyrillic") << std::string("Юлия@пример.рф") << std::string("юлия@пример.рф")
                                  << true;
        // Full folding turns ß into ss, so the key can be longer than the address. A
        // letter-by-letter mapping would not make these two equal.
        QTest::newRow("sharp s folds in full")
            << std::string("STRASSE@example.de") << std::string("straße@example.de") << true;
        // The same é as one code point and as e followed by a combining accent. Case folding
        // leaves these different, so the key also needs normalization.
        QTest::newRow("composed and decomposed accent")
            << std::string("caf\u00e9@example.fr") << std::string("cafe\u0301@example.fr") << true;
        QTest::newRow("composed capital and decomposed small letter")
            << std::string("CAF\u00c9@example.fr") << std::string("cafe\u0301@example.fr") << true;
        QTest::newRow("full-width letters") << std::string("\uff43\uff41\uff46\uff45@y.example")
                                            << std::string("cafe@y.example") << true;
        QTest::newRow("full-width capitals and domain")
            << std::string("\uff23\uff21\uff26\uff25@\uff39.example")
            << std::string("cafe@y.example") << true;
        QTest::newRow("ligature") << std::string("\ufb01nn@example.fi")
                                  << std::string("Finn@example.fi") << true;
        QTest::newRow("full-width digits")
            << std::string("ward\uff17@example.org") << std::string("ward7@example.org") << true;
        // Folding must not go as far as dropping accents: these can be two people's addresses, and
        // a shared key would give one the other's account.
        QTest::newRow("other letters stay apart")
            << std::string("ünï@exämple.de") << std::string("uni@example.de") << false;
        // Neither byte can occur in UTF-8. If both were swapped for one replacement character, the
        // two addresses would share a key.
        QTest::newRow("bytes that are no UTF-8 stay apart")
            << std::string("\xff@example.de") << std::string("\xfe@example.de") << false;
    }

    void emailKeysFoldEveryLetter() {
        QFETCH(std::string, first);
        QFETCH(std::string, second);
        QFETCH(bool, same);
        const std::string key = ServiceDatabase::emailKey(first);
        QCOMPARE(key == ServiceDatabase::emailKey(second), same);
        // A key filed once is found again under itself, so filing again changes nothing.
        QCOMPARE(ServiceDatabase::emailKey(key), key);
    }

    void accountsFiledBeforeAreStillFound() {
        QTemporaryDir dir;
        const std::string file = dir.filePath("vardeen-service.sqlite3").toStdString();
        writeOldDatabase(file);
        // The first opening has to re-file the old keys, the second finds them already converted.
        // The database goes out of scope at the end of each pass, so the next opening reads from
        // the file.
        for (int opening = 0; opening < 2; ++opening) {
            auto opened = ServiceDatabase::open(file);
            QVERIFY2(opened.ok(), opened.error.c_str());
            ServiceDatabase& database = **opened.value;
            const auto unni = database.findAccount("ünï@exämple.de");
            QVERIFY(unni);
            QCOMPARE(unni->localId, std::string("id-unni"));
            // Only the key is folded; the address keeps the spelling it was signed up with.
            QCOMPARE(unni->email, std::string("Ünï@Exämple.de"));
            const auto record = database.findUser("ÜNÏ@EXÄMPLE.DE");
            QVERIFY(record);
            QCOMPARE(record->woundTotalRequests, std::int64_t(4));
            // Two accounts that differed only in the case of a non-ASCII letter: the one
            // already filed under the folded key answers, and neither row is lost.
            const auto eva = database.findAccount("ËVA@WARD.EXAMPLE");
            QVERIFY(eva);
            QCOMPARE(eva->localId, std::string("id-lower-eva"));
            // This spelling folds to the key that id-unni already holds, so adding must fail. The
            // count after the loop confirms that no row was added or dropped.
            QVERIFY(!database.addAccount({"id-new", "Ünï@exämple.DE", "hash-new"}));
        }
        QCOMPARE(accountRows(file), 3);
    }

    // An address filed under an earlier key had a key of its own; filed again on start, it
    // is found however it is typed.
    void accountsFiledUnderAnEarlierKeyAreStillFound_data() {
        // The version is written to user_version and goes with the form of the old key: in the
        // version 1 row the accent is still a separate code point, in the version 2 row the
        // letters are folded but still full-width.
        QTest::addColumn<int>("version");
        QTest::addColumn<std::string>("email");
        QTest::addColumn<std::string>("oldKey");
        QTest::addColumn<std::string>("typed");
        QTest::addColumn<std::string>("typedAgain");
        QTest::newRow("case folding alone, combining accent")
            << 1 << std::string("Cafe\u0301@Bistro.example")
            << std::string("cafe\u0301@bistro.example") << std::string("caf\u00e9@bistro.example")
            << std::string("CAFE\u0301@BISTRO.EXAMPLE");
        QTest::newRow("canonical composition, full-width letters")
            << 2 << std::string("\uff23\uff41\uff46\uff45@Y.example")
            << std::string("\uff43\uff41\uff46\uff45@y.example") << std::string("cafe@y.example")
            << std::string("\uff23\uff21\uff26\uff25@Y.EXAMPLE");
    }
    void accountsFiledUnderAnEarlierKeyAreStillFound() {
        QFETCH(int, version);
        QFETCH(std::string, email);
        QFETCH(std::string, oldKey);
        QFETCH(std::string, typed);
        QFETCH(std::string, typedAgain);
        QTemporaryDir dir;
        const std::string file = dir.filePath("vardeen-service.sqlite3").toStdString();
        writeOldDatabase(file);
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // The texts are joined into the SQL unescaped, so no address in the table above may
        // contain a single quote. The account and its user record get the same old key and must
        // move to the new one together.
        const std::string sql =
            "INSERT INTO accounts VALUES ('id-cafe', '" + email + "', '" + oldKey +
            "', 'hash-cafe'); INSERT INTO user_records VALUES ('" + oldKey + "', '" + email +
            "', '03/07/2022', 7, 0); PRAGMA user_version = " + std::to_string(version) + ";";
        const int written = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QCOMPARE(written, SQLITE_OK);
        for (int opening = 0; opening < 2; ++opening) {
            auto opened = ServiceDatabase::open(file);
            QVERIFY2(opened.ok(), opened.error.c_str());
            ServiceDatabase& database = **opened.value;
            for (const std::string& address : {typed, typedAgain}) {
                const auto cafe = database.findAccount(address);
                QVERIFY2(cafe, address.c_str());
                QCOMPARE(cafe->localId, std::string("id-cafe"));
                QCOMPARE(cafe->email, email);
                const auto record = database.findUser(address);
                QVERIFY(record);
                QCOMPARE(record->woundTotalRequests, std::int64_t(7));
            }
            QVERIFY(!database.addAccount({"id-new", typed, "hash-new"}));
        }
        // Three accounts from writeOldDatabase plus the one inserted here; the refused additions
        // leave no trace.
        QCOMPARE(accountRows(file), 4);
    }

    void signUpFindsTheAddressInAnyCase() {
        QTemporaryDir dataDir;
        LocalService::Options options;
        options.woundModel = VARDEEN_WOUND_MODEL;
        options.modelChecker = VARDEEN_SERVICE_PROGRAM;
        options.dataDir = dataDir.path().toStdString();
        options.port = 0;
        options.log = [](const std::string&) {
        };
        LocalService service(options);
        const auto port = service.start();
        QVERIFY2(port.ok(), port.error.c_str());
        // Gives the HTTP status, or 0 when no reply came, which matches none of the expected
        // values.
        const auto call = [&](const std::string& operation, const std::string& email) {
            Json body = Json::object();
            body["email"] = email;
            body["password"] = "s3cret-pass";
            body["returnSecureToken"] = true;
            httplib::Client client("127.0.0.1", *port.value);
            client.set_read_timeout(30, 0);
            const auto reply =
                client.Post(("/identitytoolkit.googleapis.com/v1/accounts:" + operation).c_str(),
                            {{"X-Goog-Api-Key", "local-test-key"}}, vardeen::writeWireJson(body),
                            "application/json");
            return reply ? reply->status : 0;
        };
        // The second sign-up differs only in the case of Ü and must be refused as taken. The
        // sign-in then succeeds with a third spelling, so both operations look the address up by
        // its folded key.
        QCOMPARE(call("signUp", "Ünï@exämple.de"), 200);
        QCOMPARE(call("signUp", "ünï@exämple.de"), 400);
        QCOMPARE(call("signInWithPassword", "ÜNÏ@EXÄMPLE.DE"), 200);
    }
};

QTEST_GUILESS_MAIN(TestServiceTexts)
#include "test_service_texts.moc"
