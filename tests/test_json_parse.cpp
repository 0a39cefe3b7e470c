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
        QCOMPARE(value.begin().key(), std::string("b"));
        QVERIFY(value["b"].is_number_integer());
        QVERIFY(value["a"].is_number_float());
        QVERIFY(value["c"].is_number_float());
    }

    void refusesWhatIsOutOfBounds_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::newRow("not json") << QByteArray("<html>") << 1000;
        QTest::newRow("truncated") << QByteArray(R"({"a": [1, 2)") << 1000;
        QTest::newRow("too deep") << QByteArray(100, '[') + QByteArray(100, ']') << 1000;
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

    void depthAtTheBoundIsAccepted() {
        JsonLimits limits;
        limits.maxDepth = 3;
        QVERIFY(parseJson("[[[1]]]", limits).ok());
        QVERIFY(!parseJson("[[[[1]]]]", limits).ok());
    }
};

QTEST_GUILESS_MAIN(TestJsonParse)
#include "test_json_parse.moc"
