/*
 * Table-driven tests for three text functions: one takes the refusal message out of a service's
 * JSON reply, one replaces secrets with asterisks, and one joins our own words to the service's in
 * a failure line. Each test runs once per row of the _data function beside it, and QFETCH reads a
 * row's columns by name and exact type. The tests share no state, so their order does not matter.
 */
#include "accounts/SecretFilter.h"
#include "accounts/SignupRefusal.h"

#include <QTest>

#include <optional>
#include <string>
#include <vector>

// Makes the standard types known to Qt's meta-type system, so that addColumn can store them and
// QFETCH can read them back.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<std::string>)
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestAccountTexts : public QObject {
    Q_OBJECT
private slots:
    void readsRefusalMessage_data() {
        QTest::addColumn<std::string>("reply");
        QTest::addColumn<std::optional<std::string>>("message");
        // The expected result when no message text is found. It has no value at all, so an empty
        // text would not compare equal to it.
        const std::optional<std::string> none;
        QTest::newRow("platform reply")
            << std::string("{\"error\": {\"code\": 400, \"message\": \"EMAIL_EXISTS\", "
                           "\"errors\": [{\"message\": \"EMAIL_EXISTS\"}]}}")
            << std::optional<std::string>("EMAIL_EXISTS");
        QTest::newRow("message kept whole, blanks included")
            << std::string("{\"error\": {\"message\": \"WEAK_PASSWORD : Password should be at "
                           "least 6 characters\"}}")
            << std::optional<std::string>(
                   "WEAK_PASSWORD : Password should be at least 6 characters");
        QTest::newRow("not JSON") << std::string("<html>") << none;
        QTest::newRow("array") << std::string("[1]") << none;
        // A message at the top level does not count; it has to be inside the error object.
        QTest::newRow("no error") << std::string("{\"message\": \"EMAIL_EXISTS\"}") << none;
        QTest::newRow("error is text") << std::string("{\"error\": \"EMAIL_EXISTS\"}") << none;
        QTest::newRow("message a number") << std::string("{\"error\": {\"message\": 7}}") << none;
    }
    void readsRefusalMessage() {
        QFETCH(std::string, reply);
        QFETCH(std::optional<std::string>, message);
        QCOMPARE(vardeen::refusalMessage(reply), message);
    }

    void filtersSecrets_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::vector<std::string>>("secrets");
        QTest::addColumn<std::string>("shown");
        QTest::newRow("every occurrence of each secret")
            << std::string("pw hunter2 key K-1 again hunter2")
            << std::vector<std::string>{"hunter2", "K-1"}
            << std::string("pw *** key *** again ***");
        // The empty secret must be passed over, because an empty text matches at every position.
        QTest::newRow("nothing to hide")
            << std::string("no connection") << std::vector<std::string>{"hunter2", ""}
            << std::string("no connection");
        // The mask just written holds the secret itself. The search has to go on behind it, or the
        // replacement would never end.
        QTest::newRow("secret made of the mask")
            << std::string("a*b") << std::vector<std::string>{"*"} << std::string("a***b");
        // Matches are taken from the left without overlap: aaaa holds aa twice, and two masks of
        // three give six asterisks.
        QTest::newRow("secrets overlapping")
            << std::string("aaaa") << std::vector<std::string>{"aa"} << std::string("******");
    }
    void filtersSecrets() {
        QFETCH(std::string, text);
        QFETCH(std::vector<std::string>, secrets);
        QFETCH(std::string, shown);
        QCOMPARE(vardeen::withoutSecrets(text, secrets), shown);
    }

    // Only the service's part of a printed line is masked: masking our own words would
    // show which letters the password is made of.
    void failureLineMasksOnlyTheService_data() {
        QTest::addColumn<std::string>("ownWords");
        QTest::addColumn<std::string>("fromService");
        QTest::addColumn<std::string>("line");
        // The secret is "in". It stays readable in "sign-in", which is ours, and INVALID_PASSWORD
        // stays whole because matching is case-sensitive.
        QTest::newRow("password inside our words")
            << std::string("the identity service refused the sign-in")
            << std::string("INVALID_PASSWORD")
            << std::string("the identity service refused the sign-in: INVALID_PASSWORD");
        QTest::newRow("password echoed by the service")
            << std::string("the identity service refused the sign-in")
            << std::string("no user in here")
            << std::string("the identity service refused the sign-in: no user *** here");
        // Without a service text the line ends after our words, with no colon or blank added.
        QTest::newRow("nothing from the service")
            << std::string("the sign-in failed: the connection timed out") << std::string()
            << std::string("the sign-in failed: the connection timed out");
    }
    void failureLineMasksOnlyTheService() {
        QFETCH(std::string, ownWords);
        QFETCH(std::string, fromService);
        QFETCH(std::string, line);
        QCOMPARE(vardeen::failureLine(ownWords, fromService, {"in", ""}), line);
    }
};

// The GUI-less main needs no display. The moc output is included below because the Q_OBJECT class
// is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAccountTexts)
#include "test_account_texts.moc"
