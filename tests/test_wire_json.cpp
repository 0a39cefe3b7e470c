/*
 * Checks the exact bytes a JSON value takes on the wire and how numbers are shown and rounded,
 * mostly from tables of input and expected text. The wire tests build on one another: first the
 * text of a value, then the wrapped body that carries this text as one JSON string, then a body
 * with base64 written into it, which must equal the plain wrapping. Display text and rounding
 * follow, with the rounded values compared through their display text. The random tests use fixed
 * seeds, so a failure comes back on the next run of the same build.
 */
#include "service/Json.h"
#include "service/NumberText.h"

#include <QTest>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

using vardeen::Json;
using vardeen::numberText;
using vardeen::roundToTenth;
using vardeen::wrapBody;
using vardeen::writeWireJson;

// Lets Json be a column type for addColumn and QFETCH. The macro must stand outside any namespace
// and before the first use of the type in a table.
Q_DECLARE_METATYPE(Json)

namespace {

// Reading a value from text leaves its kind to the parser: 1 becomes an integer, 1e2 a
// floating-point number. It throws on malformed text, so a mistyped row cannot pass unnoticed.
Json parsed(const char* text) {
    return Json::parse(text);
}

} // namespace

// Expected texts are QByteArray and not QString, so comparisons are made byte by byte, with no
// decoding that could hide a wrong character.
class TestWireJson : public QObject {
    Q_OBJECT
private slots:
    // The rows fall into three groups: structure and spacing, then strings and broken UTF-8, then
    // numbers at the points where their layout changes.
    void writesWireForm_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QByteArray>("expected");

        // The names are out of alphabetical order on purpose: a sorting container would give a, m,
        // z.
        QTest::newRow("member order kept")
            << parsed("{\"z\":1,\"a\":2,\"m\":3}") << QByteArray("{\"z\": 1, \"a\": 2, \"m\": 3}");
        QTest::newRow("nested arrays and objects")
            << parsed("{\"a\":[1,[2,{\"c\":null}],{}],\"d\":[],\"e\":{\"f\":{\"g\":true}}}")
            << QByteArray("{\"a\": [1, [2, {\"c\": null}], {}], \"d\": [], \"e\": {\"f\": {\"g\": "
                          "true}}}");
        QTest::newRow("short escapes, slash plain")
            << Json("\"\\/\b\f\n\r\t") << QByteArray("\"\\\"\\\\/\\b\\f\\n\\r\\t\"");
        // The length 4 is given because the text ends in a NUL, which would otherwise be taken for
        // the terminator and lost.
        QTest::newRow("other controls and DEL") << Json(std::string("\x01\x1f\x7f\0", 4))
                                                << QByteArray("\"\\u0001\\u001f\\u007f\\u0000\"");
        QTest::newRow("printable ASCII stands")
            << Json(" ~azAZ09{}[]:,'") << QByteArray("\" ~azAZ09{}[]:,'\"");
        // The bytes C3 A9 carry the bits of U+00E9: 3 * 64 + 0x29 = 0xE9.
        QTest::newRow("two-byte character") << Json("caf\xc3\xa9") << QByteArray("\"caf\\u00e9\"");
        QTest::newRow("three-byte character, lower-case hex")
            << Json("\xe2\x82\xac") << QByteArray("\"\\u20ac\"");
        // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to D800 and its
        // lower ten, 0x200, to DC00, which gives d83d and de00.
        QTest::newRow("above U+FFFF as surrogate pair")
            << Json("\xf0\x9f\x98\x80") << QByteArray("\"\\ud83d\\ude00\"");
        QTest::newRow("highest code point")
            << Json("\xf4\x8f\xbf\xbf") << QByteArray("\"\\udbff\\udfff\"");
        // The literal is split because b is a hex digit: written in one piece, it would be read as
        // part of the \xff escape.
        QTest::newRow("stray byte replaced, text after kept") << Json("a\xff"
                                                                      "b")
                                                              << QByteArray("\"a\\ufffdb\"");
        // E2 82 is a proper beginning of a three-byte character, so the two bytes together become
        // one replacement character.
        QTest::newRow("truncated sequence at end")
            << Json("a\xe2\x82") << QByteArray("\"a\\ufffd\"");
        QTest::newRow("truncated sequence before ASCII")
            << Json("\xe2\x82x") << QByteArray("\"\\ufffdx\"");
        // C0 can never begin a character and AF cannot stand alone, so each byte is replaced by
        // itself.
        QTest::newRow("overlong form") << Json("\xc0\xaf") << QByteArray("\"\\ufffd\\ufffd\"");
        // After ED the second byte may not exceed 9F, so A0 does not continue it. No byte joins
        // another, and three replacements come out, unlike the single one for a truncated
        // sequence.
        QTest::newRow("encoded surrogate")
            << Json("\xed\xa0\x80") << QByteArray("\"\\ufffd\\ufffd\\ufffd\"");
        // The same holds after F4, whose second byte may not exceed 8F: four bytes, four
        // replacements.
        QTest::newRow("above U+10FFFF")
            << Json("\xf4\x90\x80\x80") << QByteArray("\"\\ufffd\\ufffd\\ufffd\\ufffd\"");
        QTest::newRow("escaped key")
            << parsed("{\"a\\\"b\\u00e9\": 1}") << QByteArray("{\"a\\\"b\\u00e9\": 1}");

        // The .0 keeps a floating-point number from being read back as an integer.
        QTest::newRow("whole fraction keeps .0") << Json(245.0) << QByteArray("245.0");
        QTest::newRow("zero") << Json(0.0) << QByteArray("0.0");
        // Negative zero compares equal to zero, so the sign has to be taken from the number's sign
        // bit and not from a comparison.
        QTest::newRow("negative zero") << Json(-0.0) << QByteArray("-0.0");
        // The sum is not the double nearest 0.3, so all 17 digits are needed to read it back
        // unchanged.
        QTest::newRow("shortest round trip")
            << Json(0.1 + 0.2) << QByteArray("0.30000000000000004");
        QTest::newRow("plain fraction") << parsed("12.34") << QByteArray("12.34");
        QTest::newRow("1e-4 positional") << Json(0.0001) << QByteArray("0.0001");
        // From here down the exponent form is used, with at least two digits in the exponent:
        // 1e-05, not 1e-5.
        QTest::newRow("below 1e-4 exponent") << Json(0.00001) << QByteArray("1e-05");
        QTest::newRow("negative small exponent") << Json(-2.5e-07) << QByteArray("-2.5e-07");
        // Doubles are 2 apart at this size, so this is the last one before 1e16; the next row is
        // its direct neighbour, on the other side of the change of layout.
        QTest::newRow("just below 1e16 positional")
            << Json(9999999999999998.0) << QByteArray("9999999999999998.0");
        QTest::newRow("1e16 exponent") << Json(1e16) << QByteArray("1e+16");
        QTest::newRow("1.5e16") << Json(1.5e16) << QByteArray("1.5e+16");
        QTest::newRow("three exponent digits") << Json(1e100) << QByteArray("1e+100");
        QTest::newRow("largest double")
            << Json(std::numeric_limits<double>::max()) << QByteArray("1.7976931348623157e+308");
        QTest::newRow("smallest subnormal")
            << Json(std::numeric_limits<double>::denorm_min()) << QByteArray("5e-324");
        QTest::newRow("1e2 read as fraction") << parsed("1e2") << QByteArray("100.0");
        QTest::newRow("integer beyond 32 bits")
            << Json(std::int64_t{4294967296}) << QByteArray("4294967296");
        // Its magnitude does not fit a signed 64-bit integer, so a writer that negated it first
        // would overflow.
        QTest::newRow("lowest signed 64-bit")
            << Json(std::numeric_limits<std::int64_t>::min()) << QByteArray("-9223372036854775808");
        // Beyond the signed range, so the value must stay unsigned from parsing to writing.
        QTest::newRow("unsigned 64-bit max")
            << parsed("18446744073709551615") << QByteArray("18446744073709551615");
        QTest::newRow("booleans and null")
            << parsed("[true, false, null]") << QByteArray("[true, false, null]");
    }
    void writesWireForm() {
        QFETCH(Json, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(writeWireJson(value)), expected);
    }

    // The text is escaped twice: once as members of the request, once more when the whole request
    // becomes a string. Quotes around names and values are added by the first pass, so they gain
    // one backslash in the second.
    void wrapsBody_data() {
        QTest::addColumn<Json>("request");
        QTest::addColumn<QByteArray>("expected");
        // Body texts as the service receives them: the typed quote a"b becomes a\\\"b
        // (three backslashes and a quote), the e acute becomes \\u00e9.
        QTest::newRow("double quote in a field")
            << Json{{"Patient ID", "a\"b"}}
            << QByteArray("\"{\\\"Patient ID\\\": \\\"a\\\\\\\"b\\\"}\"");
        QTest::newRow("e acute") << Json{{"Patient ID", "\xc3\xa9"}}
                                 << QByteArray("\"{\\\"Patient ID\\\": \\\"\\\\u00e9\\\"}\"");
        // The typed backslash becomes two, then four. The newline becomes \n, then \\n. Together
        // that makes six backslashes and an n in the body.
        QTest::newRow("backslash and newline")
            << Json{{"a", "\\\n"}} << QByteArray("\"{\\\"a\\\": \\\"\\\\\\\\\\\\n\\\"}\"");
        QTest::newRow("numbers and null")
            << parsed("{\"w\": 1002, \"o\": 12.5, \"m\": null}")
            << QByteArray("\"{\\\"w\\\": 1002, \\\"o\\\": 12.5, \\\"m\\\": null}\"");
    }
    void wrapsBody() {
        QFETCH(Json, request);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(wrapBody(request)), expected);
    }

    // The wrapped body, read as JSON, must be one string holding exactly the wire text.
    void wrappedBodyReadsBackAsWireText() {
        const Json request = parsed(
            "{\"user\": \"n\\u00e9e \\\"x\\\" \\\\ \\/ \\t\\ud83d\\ude00\", \"hpoints\": [[1.5, "
            "2.0], [3, 4e-7]],"
            " \"patient_data\": {\"Patient ID\": \"\\u0001\"}, \"ok\": [true, null, -0.0, 1e300]}");
        const std::string body = wrapBody(request);
        const Json inner = Json::parse(body);
        QVERIFY(inner.is_string());
        QCOMPARE(inner.get<std::string>(), writeWireJson(request));
        // The check above compares the writer with itself; reading the inner text back also holds
        // it against the original request.
        QVERIFY(Json::parse(inner.get<std::string>()) == request);
        // Where char is signed, bytes from 0x80 up are negative and fail the first half of the
        // test; where it is unsigned, they fail the second.
        for (const char c : body) {
            QVERIFY(c >= 0x20 && c < 0x7F);
        }
    }

    // The body with an image written straight in equals the body of the same request
    // holding the image's base64 text, made independently.
    void base64MemberMatchesSeparateText() {
        std::mt19937 random(5);
        // The empty head has nothing before the image and so needs no comma; the other needs one,
        // and has text that must be escaped twice as well.
        const Json heads[] = {Json::object(),
                              parsed("{\"user\": \"n\\u00e9e\", \"h\": [1.5, null]}")};
        for (const Json& head : heads) {
            // Lengths from 0 to 69 cover an empty image and each remainder by 3, so base64 endings
            // with no, one and two padding signs all occur.
            for (int length = 0; length < 70; ++length) {
                std::string bytes(static_cast<std::size_t>(length), '\0');
                for (char& byte : bytes) {
                    byte = static_cast<char>(random());
                }
                Json whole = head;
                // Members keep their order, so the image added here comes last, where
                // wrapBodyWithBase64 must put it too.
                whole["image"] = QByteArray::fromStdString(bytes).toBase64().toStdString();
                QCOMPARE(vardeen::wrapBodyWithBase64(head, "image", bytes), wrapBody(whole));
            }
        }
    }

    // Our digits against the library's own shortest scientific text for many doubles:
    // the text reads back bit for bit, is no longer, and has the right layout.
    void fractionsRoundTripForRandomDoubles() {
        std::mt19937_64 random(20220307);
        std::uniform_real_distribution<double> decimals(-1e6, 1e6);
        for (int i = 0; i < 200000; ++i) {
            // Even turns take 64 random bits as a double, which reaches all sizes from subnormal
            // to the largest. Odd turns give everyday values: 12.3456 is rounded to 12346 and
            // divided by a power of ten from 0 to 6, so by 1000 it becomes 12.346.
            double number = 0;
            if (i % 2 == 0) {
                const std::uint64_t bits = random();
                std::memcpy(&number, &bits, sizeof number);
                // Infinities and NaN have no form in JSON, so bit patterns that yield them are
                // passed over.
                if (!std::isfinite(number)) {
                    continue;
                }
            } else {
                // Values as a service returns them: a few decimals.
                number = std::round(decimals(random) * 1000.0) / std::pow(10.0, i % 7);
            }
            const std::string text = writeWireJson(Json(number));
            const double back = std::strtod(text.c_str(), nullptr);
            // The bytes are compared because == would accept 0.0 for -0.0.
            QVERIFY2(std::memcmp(&back, &number, sizeof number) == 0, text.c_str());

            // The shortest text of a double takes at most 24 characters, so the conversion cannot
            // run out of room.
            char shortest[64];
            const auto end = std::to_chars(shortest, shortest + sizeof shortest, number).ptr;
            std::string digits(shortest, end);
            // Reduces a number's text to its significant digits by dropping sign, point, exponent
            // and outer zeros: 100.0 and 1e+02 both become 1. This makes texts of different layout
            // comparable in length.
            const auto significant = [](const std::string& t) {
                std::string d;
                for (const char c : t.substr(0, t.find('e'))) {
                    if (c >= '0' && c <= '9') {
                        d += c;
                    }
                }
                const auto first = d.find_first_not_of('0');
                d = first == std::string::npos ? "0" : d.substr(first);
                const auto last = d.find_last_not_of('0');
                // For zero no digit is found, and npos + 1 wraps round to 0, so the result is
                // empty for both texts alike.
                return d.substr(0, last + 1);
            };
            QVERIFY2(significant(text).size() <= significant(digits).size(), text.c_str());

            const double magnitude = std::fabs(number);
            // The same limits as in the table above: 1e-4 is still positional, 1e16 no longer.
            // Zero is named apart because it lies below the lower limit.
            const bool positional = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
            if (positional) {
                QVERIFY2(text.find('e') == std::string::npos, text.c_str());
                QVERIFY2(text.find('.') != std::string::npos, text.c_str());
                QVERIFY2(text.back() != '.', text.c_str());
            } else {
                const auto e = text.find('e');
                QVERIFY2(e != std::string::npos, text.c_str());
                QVERIFY2(text[e + 1] == '+' || text[e + 1] == '-', text.c_str());
                // Leaves out everything up to the sign and counts the exponent digits: for 1e-05
                // that is 5 - 1 - 2 = 2.
                QVERIFY2(text.size() - e - 2 >= 2, text.c_str());
            }
        }
    }

    // Numbers look as they do on the wire, but a string by itself is shown bare, without quotes or
    // escapes. Inside an array or object, strings keep their JSON form.
    void numberTexts_data() {
        QTest::addColumn<QByteArray>("replyText");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("integer") << QByteArray("10") << QByteArray("10");
        QTest::newRow("negative integer") << QByteArray("-5") << QByteArray("-5");
        QTest::newRow("unsigned max")
            << QByteArray("18446744073709551615") << QByteArray("18446744073709551615");
        QTest::newRow("whole fraction") << QByteArray("3.0") << QByteArray("3.0");
        // The number passes through a double, which does not remember how many zeros were written.
        QTest::newRow("trailing zero") << QByteArray("2.50") << QByteArray("2.5");
        QTest::newRow("exponent without point") << QByteArray("1e2") << QByteArray("100.0");
        QTest::newRow("small") << QByteArray("0.00001") << QByteArray("1e-05");
        QTest::newRow("large") << QByteArray("1e16") << QByteArray("1e+16");
        QTest::newRow("plain") << QByteArray("5.12") << QByteArray("5.12");
        QTest::newRow("text unchanged") << QByteArray("\"03/07/2022 \\\"x\\\" \\u00e9\"")
                                        << QByteArray("03/07/2022 \"x\" \xc3\xa9");
        QTest::newRow("true") << QByteArray("true") << QByteArray("true");
        QTest::newRow("null") << QByteArray("null") << QByteArray("null");
        QTest::newRow("array as JSON")
            << QByteArray("[1,2.0,\"a\"]") << QByteArray("[1, 2.0, \"a\"]");
        QTest::newRow("object as JSON") << QByteArray("{\"b\":1,\"a\":\"\\u00e9\"}")
                                        << QByteArray("{\"b\": 1, \"a\": \"\\u00e9\"}");
    }
    void numberTexts() {
        QFETCH(QByteArray, replyText);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(numberText(Json::parse(replyText.toStdString()))),
                 expected);
    }

    // Rounding goes by the exact value stored in the double, and a true tie goes to the even
    // digit. Here 2.25 is stored exactly, so it is a tie and gives 2.2.
    void roundsToTenth_data() {
        QTest::addColumn<QByteArray>("replyText");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("integer");
        QTest::newRow("exact half to even, down")
            << QByteArray("2.25") << QByteArray("2.2") << false;
        QTest::newRow("exact half to even, up")
            << QByteArray("-33.75") << QByteArray("-33.8") << false;
        QTest::newRow("exact quarter") << QByteArray("0.25") << QByteArray("0.2") << false;
        // No double equals 45.05; the nearest lies slightly below, so this is no tie and rounds
        // down.
        QTest::newRow("stored below the half")
            << QByteArray("45.05") << QByteArray("45.0") << false;
        QTest::newRow("stored above the half") << QByteArray("2.95") << QByteArray("3.0") << false;
        // Multiplying by ten first would go wrong here: 0.35 * 10 comes out as exactly 3.5, a
        // false tie that would round to 0.4. The next row is the reverse case, where 0.05 would
        // give 0.0.
        QTest::newRow("stored below, small") << QByteArray("0.35") << QByteArray("0.3") << false;
        QTest::newRow("stored above, small") << QByteArray("0.05") << QByteArray("0.1") << false;
        QTest::newRow("whole fraction") << QByteArray("12.0") << QByteArray("12.0") << false;
        QTest::newRow("to negative zero") << QByteArray("-0.04") << QByteArray("-0.0") << false;
        QTest::newRow("ordinary") << QByteArray("12.34") << QByteArray("12.3") << false;
        QTest::newRow("integer unchanged") << QByteArray("90") << QByteArray("90") << true;
        // This is 2^53 + 1, which no double can hold, so an integer must not pass through floating
        // point on its way.
        QTest::newRow("large integer unchanged")
            << QByteArray("9007199254740993") << QByteArray("9007199254740993") << true;
        QTest::newRow("large fraction") << QByteArray("1e20") << QByteArray("1e+20") << false;
        // Scaling this by ten would overflow to infinity, so very large values need another way
        // through.
        QTest::newRow("largest double") << QByteArray("1.7976931348623157e308")
                                        << QByteArray("1.7976931348623157e+308") << false;
        QTest::newRow("text unchanged") << QByteArray("\"n/a\"") << QByteArray("n/a") << false;
    }
    void roundsToTenth() {
        QFETCH(QByteArray, replyText);
        QFETCH(QByteArray, expected);
        QFETCH(bool, integer);
        const Json rounded = roundToTenth(Json::parse(replyText.toStdString()));
        QCOMPARE(QByteArray::fromStdString(numberText(rounded)), expected);
        // The unsigned kind that the parser gives to 90 counts as an integer here too.
        QCOMPARE(rounded.is_number_integer(), integer);
    }
};

// Makes an application object without a GUI, so these tests need no display.
QTEST_GUILESS_MAIN(TestWireJson)
#include "test_wire_json.moc"
