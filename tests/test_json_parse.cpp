/*
 * Feeds JSON texts to parseJson and checks both the value that comes back and the reason given
 * when a text is refused. The table-driven tests take their rows from the _data slot of the same
 * name, set the bounds in question on a fresh JsonLimits and leave the others at their defaults.
 * The tests of the default bounds pass no limits and write their accepted texts with
 * writeWireJson. No test leaves state behind for another.
 */
#include "service/Json.h"

#include <QTest>

using vardeen::Json;
using vardeen::JsonLimits;
using vardeen::parseJson;

class TestJsonParse : public QObject {
    Q_OBJECT
private slots:
    void keepsOrderAndNumberKinds() {
        const auto parsed = parseJson(R"({"b": 10, "a": 10.0, "c": 1e1})");
        QVERIFY(parsed.ok());
        const Json& value = *parsed.value;
        // "b" stands first in the text but would sort after "a", so this fails if Json stops
        // keeping members in text order.
        QCOMPARE(value.begin().key(), std::string("b"));
        QVERIFY(value["b"].is_number_integer());
        QVERIFY(value["a"].is_number_float());
        // 1e1 equals ten, yet its exponent makes it a float, just as ".0" does for "a".
        QVERIFY(value["c"].is_number_float());
    }

    void refusesWhatIsOutOfBounds_data() {
        QTest::addColumn<QByteArray>("text");
        // QFETCH must name the column's exact type, so the bound stays an int here and is cast to
        // std::size_t in the test.
        QTest::addColumn<int>("maxBytes");
        QTest::newRow("not json") << QByteArray("<html>") << 1000;
        QTest::newRow("truncated") << QByteArray(R"({"a": [1, 2)") << 1000;
        // Valid JSON of 200 bytes, well within the 1000 allowed, so the default depth bound has to
        // refuse it.
        QTest::newRow("too deep") << QByteArray(100, '[') + QByteArray(100, ']') << 1000;
        // Also valid JSON, 19 bytes long against a bound of 10.
        QTest::newRow("too large") << QByteArray(R"({"a": "0123456789"})") << 10;
    }
    void refusesWhatIsOutOfBounds() {
        QFETCH(QByteArray, text);
        QFETCH(int, maxBytes);
        JsonLimits limits;
        limits.maxBytes = static_cast<std::size_t>(maxBytes);
        const auto parsed = parseJson(text.toStdString(), limits);
        QVERIFY(!parsed.ok());
        QVERIFY(!parsed.error.empty());
    }

    void membersAreBounded_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxMembers");
        QTest::addColumn<int>("maxTotalMembers");
        QTest::addColumn<bool>("accepted");
        // The outer object has 2 members and "b" has 2, which meets both bounds exactly: 2 in one
        // object, 4 in all.
        QTest::newRow("members at the bound")
            << QByteArray(R"({"a": 1, "b": {"c": 2, "d": 3}})") << 2 << 4 << true;
        QTest::newRow("one member more in one object")
            << QByteArray(R"({"a": 1, "b": {"c": 2, "d": 3, "e": 4}})") << 2 << 100 << false;
        // No object holds more than 3 members. The total decides: a, b, c and d make 4, and "e" is
        // the fifth.
        QTest::newRow("one member more in all")
            << QByteArray(R"({"a": 1, "b": {"c": 2, "d": 3}, "e": [{"f": 4}]})") << 3 << 4 << false;
        QTest::newRow("list elements are not members")
            << QByteArray(R"({"a": [1, 2, 3, 4, 5, 6]})") << 1 << 1 << true;
        // The finished object would hold a single "a", so the count has to be taken while reading,
        // not from the result.
        QTest::newRow("repeated keys count each time")
            << QByteArray(R"({"a": 1, "a": 2, "a": 3})") << 2 << 100 << false;
    }
    void membersAreBounded() {
        QFETCH(QByteArray, text);
        QFETCH(int, maxMembers);
        QFETCH(int, maxTotalMembers);
        QFETCH(bool, accepted);
        JsonLimits limits;
        limits.maxMembers = static_cast<std::size_t>(maxMembers);
        limits.maxTotalMembers = static_cast<std::size_t>(maxTotalMembers);
        const auto parsed = parseJson(text.toStdString(), limits);
        QCOMPARE(parsed.ok(), accepted);
        // The message must name members exactly when the row is refused, so a refusal for another
        // reason fails the test.
        QCOMPARE(parsed.error.find("members") != std::string::npos, !accepted);
    }

    void elementsAreBounded_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxElements");
        QTest::addColumn<int>("maxTotalElements");
        QTest::addColumn<bool>("accepted");
        // The outer list has 3 elements and the inner ones 2, 1 and 2, which makes 8. The same
        // text is refused below with a total bound of 7.
        QTest::newRow("elements at the bound")
            << QByteArray(R"([[1, 2], [3], {"a": [4, 5]}])") << 3 << 8 << true;
        QTest::newRow("one element more in one list")
            << QByteArray(R"({"a": [1, 2, 3, 4]})") << 3 << 100 << false;
        QTest::newRow("one element more in all")
            << QByteArray(R"([[1, 2], [3], {"a": [4, 5]}])") << 3 << 7 << false;
        QTest::newRow("lists and objects in a list count as elements")
            << QByteArray(R"([[], {}, [], {}])") << 3 << 100 << false;
        QTest::newRow("members are not elements")
            << QByteArray(R"({"a": 1, "b": 2, "c": 3, "d": 4})") << 1 << 1 << true;
        // The value stands in no list, so bounds of 0 still let it through.
        QTest::newRow("a text that is one value") << QByteArray("0") << 0 << 0 << true;
    }
    void elementsAreBounded() {
        QFETCH(QByteArray, text);
        QFETCH(int, maxElements);
        QFETCH(int, maxTotalElements);
        QFETCH(bool, accepted);
        JsonLimits limits;
        limits.maxElements = static_cast<std::size_t>(maxElements);
        limits.maxTotalElements = static_cast<std::size_t>(maxTotalElements);
        const auto parsed = parseJson(text.toStdString(), limits);
        QCOMPARE(parsed.ok(), accepted);
        QCOMPARE(parsed.error.find("elements") != std::string::npos, !accepted);
    }

    // A long list of small values (two bytes of text each, many times that in memory) is
    // refused by the default bound as soon as it passes it; the longest list the protocol
    // sends, an outline of 100,000 points, is read.
    void defaultBoundsRefuseLongListsAndKeepTheOutline() {
        // One zero here and 199,999 from the loop make 200,000 elements, twice the default bound.
        // The closing bracket is added in the call.
        std::string zeros = "[0";
        for (int i = 1; i < 200000; ++i) {
            zeros += ", 0";
        }
        const auto refused = parseJson(zeros + "]");
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error.find("more than 100000 elements") != std::string::npos,
                 refused.error.c_str());

        Json outline = Json::array();
        for (int i = 0; i < 100000; ++i) {
            // Each point is itself a list of two, so the outline has 100,000 elements in its
            // longest list but 300,000 in all. The default total must leave room for that.
            outline.push_back(Json::array({i * 0.5, 1.25}));
        }
        const Json request{{"user", "nurse@clinic.example"}, {"hpoints", outline}};
        const auto accepted = parseJson(vardeen::writeWireJson(request));
        QVERIFY2(accepted.ok(), accepted.error.c_str());
        QCOMPARE((*accepted.value)["hpoints"].size(), std::size_t(100000));
    }

    // An object of many distinct keys costs time quadratic in its keys; the default bound
    // refuses it, and the largest texts the protocol sends, a trend request of many
    // results with many wounds each, stay far inside.
    void defaultBoundsRefuseManyKeysAndKeepTheProtocol() {
        std::string many = "{";
        for (int i = 0; i < 5000; ++i) {
            many += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": 0";
        }
        many += "}";
        const auto refused = parseJson(many);
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error.find("more than 1000 members") != std::string::npos,
                 refused.error.c_str());

        // Each wound has 6 members, so a result has 3 + 50 * 6 = 303 and the request 2 + 50 * 303
        // = 15,152. No single object has more than 6.
        Json wounds = Json::array();
        for (int number = 1; number <= 50; ++number) {
            wounds.push_back(Json{{"number", number},
                                  {"width", 1.5},
                                  {"length", 2.5},
                                  {"surface_area", 3.25},
                                  {"subcutaneous tissue", 12.5},
                                  {"centroid", Json::array({10.5, 20.5})}});
        }
        Json results = Json::array();
        for (int file = 0; file < 50; ++file) {
            results.push_back(
                Json{{"orientation", 0.0}, {"imgcreate", "03/07/2022"}, {"wound", wounds}});
        }
        const Json trend{{"user", "nurse@clinic.example"}, {"exif_data", results}};
        const auto accepted = parseJson(vardeen::writeWireJson(trend));
        QVERIFY2(accepted.ok(), accepted.error.c_str());
        // Compares the whole tree, so a number or key changed on the way through text would show.
        QVERIFY(*accepted.value == trend);
    }

    // Lists count as levels and the number inside does not: three brackets fit a depth of 3, four
    // do not.
    void depthAtTheBoundIsAccepted() {
        JsonLimits limits;
        limits.maxDepth = 3;
        QVERIFY(parseJson("[[[1]]]", limits).ok());
        QVERIFY(!parseJson("[[[[1]]]]", limits).ok());
    }
};

// Runs on a QCoreApplication, without a display. The .moc include is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestJsonParse)
#include "test_json_parse.moc"
