/*
 * Checks the text lines that the information dialogs build from JSON replies and from fixed texts.
 * The tests parse a literal reply, pass it to one of the line builders and compare the result,
 * with toList turning it into a QStringList. Two kinds of bad input are kept apart: an odd or
 * missing field leaves its label with nothing behind it, while a reply of the wrong shape fails as
 * a whole with an error text. The value of an outcome is read only after ok() was checked. The
 * help, legal and contact texts need no reply.
 */
#include "dialogs/InfoLines.h"

#include <QStringList>
#include <QTest>

using vardeen::Json;
using vardeen::Lines;

namespace {

// Takes a C string, so the text ends at the first zero byte; the constData() of a QByteArray,
// which most callers pass, ends in one.
Json parsed(const char* text) {
    return Json::parse(text);
}

// The lines are decoded as UTF-8, so an accented letter in a reply compares equal to the same
// letter in a Qt string. For two QStringLists, QCOMPARE names the first entry that differs.
QStringList toList(const Lines& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list;
}

// A complete entry whose phone is a number and not a text. It stands first in one list and last in
// another, where it shows that the odd entries before it do no harm.
const char* const kDoctor = R"({"doc_name": "Ann Lee", "doc_address": "1 Main St",
    "office_email": "ann@clinic.test", "office_phone": 5550100,
    "office_website": "https://clinic.test"})";

} // namespace

class TestInfoLines : public QObject {
    Q_OBJECT
private slots:
    void userLinesShowTheRecord_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("integers and texts")
            << QByteArray(R"({"data": {"email": "a@b.test", "registration_date": "03/07/2022",
                 "wound_total_requests": 12, "skin_total_requests": 0}})")
            << QStringList{"User Email: a@b.test", "Registration Date: 03/07/2022",
                           "Wound Requests: 12", "Skin Lesion Requests: 0"};
        QTest::newRow("numbers of other kinds and extra members")
            << QByteArray(R"({"status": 1, "data": {"skin_total_requests": 2.50, "plan": "x",
                 "wound_total_requests": 3.0, "registration_date": 20220307,
                 "email": "caf\u00e9@b.test"}})")
            << QStringList{"User Email: caf\u00e9@b.test", "Registration Date: 20220307",
                           "Wound Requests: 3.0", "Skin Lesion Requests: 2.5"};
    }
    void userLinesShowTheRecord() {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, lines);
        const auto outcome = vardeen::userLines(parsed(reply.constData()));
        QVERIFY2(outcome.ok(), outcome.error.c_str());
        QCOMPARE(toList(*outcome.value), lines);
    }

    // One odd field shows as empty and the other lines stay.
    void oddUserFieldsShowEmpty_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("lines");
        // The label keeps its colon and the blank behind it, so the line is still there and the
        // four lines hold their places.
        QTest::newRow("null registration date")
            << QByteArray(R"({"data": {"email": "e", "registration_date": null,
                "wound_total_requests": 1, "skin_total_requests": 2}})")
            << QStringList{"User Email: e", "Registration Date: ", "Wound Requests: 1",
                           "Skin Lesion Requests: 2"};
        QTest::newRow("no email")
            << QByteArray(R"({"data": {"registration_date": "d", "wound_total_requests": 1,
                "skin_total_requests": 2}})")
            << QStringList{"User Email: ", "Registration Date: d", "Wound Requests: 1",
                           "Skin Lesion Requests: 2"};
        QTest::newRow("no skin counter")
            << QByteArray(R"({"data": {"email": "e", "registration_date": "d",
                "wound_total_requests": 1}})")
            << QStringList{"User Email: e", "Registration Date: d", "Wound Requests: 1",
                           "Skin Lesion Requests: "};
        // Neither a boolean nor an object is written out as JSON text; both count as odd and leave
        // the value empty.
        QTest::newRow("date is an object, email is true")
            << QByteArray(R"({"data": {"email": true, "registration_date": {"d": 1},
                "wound_total_requests": 1, "skin_total_requests": 2}})")
            << QStringList{"User Email: ", "Registration Date: ", "Wound Requests: 1",
                           "Skin Lesion Requests: 2"};
    }
    void oddUserFieldsShowEmpty() {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, lines);
        const auto outcome = vardeen::userLines(parsed(reply.constData()));
        QVERIFY2(outcome.ok(), outcome.error.c_str());
        QCOMPARE(toList(*outcome.value), lines);
    }

    // These replies have no object under "data", so there is no record to show. That is an error,
    // unlike a record in which single fields are missing.
    void brokenUserRecordsFail_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("no data") << QByteArray(R"({"status": "error"})");
        QTest::newRow("reply is a list") << QByteArray(R"([1, 2])");
        QTest::newRow("data is a text") << QByteArray(R"({"data": "none"})");
    }
    void brokenUserRecordsFail() {
        QFETCH(QByteArray, reply);
        const auto outcome = vardeen::userLines(parsed(reply.constData()));
        QVERIFY(!outcome.ok());
        QVERIFY(!outcome.error.empty());
    }

    void doctorLinesFollowTheEntries() {
        // The members stand in reverse and one is unknown, yet the lines must come out in the same
        // order as for the first entry.
        const Json second = parsed(R"({"office_website": "w2", "office_phone": "p2",
            "office_email": "e2", "doc_address": "a2", "doc_name": "n2", "extra": null})");
        Json reply = {{"data", Json::array({parsed(kDoctor), second})}};
        const auto outcome = vardeen::doctorLines(reply);
        QVERIFY2(outcome.ok(), outcome.error.c_str());
        // The dashes stand between entries only, so two doctors give 5 + 1 + 5 = 11 lines. The
        // extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(toList(*outcome.value),
                 (QStringList{"Name : Ann Lee", "Office Address : 1 Main St",
                              "Office Email : ann@clinic.test", "Office Phone : 5550100",
                              "Website : https://clinic.test", QString(28, '-'), "Name : n2",
                              "Office Address : a2", "Office Email : e2", "Office Phone : p2",
                              "Website : w2"}));

        // An empty list is a valid answer and succeeds without lines; only a missing or wrong
        // "data" fails.
        const auto empty = vardeen::doctorLines(parsed(R"({"data": []})"));
        QVERIFY(empty.ok());
        QVERIFY(empty.value->empty());
    }

    void oddDoctorFieldsShowEmpty() {
        // The first entry has values of the wrong kind, the second lacks its website and the third
        // is whole. Two separators are expected, 3 * 5 + 2 = 17 lines, so an odd entry neither
        // drops out nor shifts the next one.
        const QByteArray reply = R"({"data": [{"doc_name": "n", "doc_address": "a",
            "office_email": "e", "office_phone": [1], "office_website": null},
            {"doc_name": "n2", "doc_address": "a2", "office_email": "e2",
            "office_phone": "p2"}, )" +
                                 QByteArray(kDoctor) + "]}";
        const auto outcome = vardeen::doctorLines(parsed(reply.constData()));
        QVERIFY2(outcome.ok(), outcome.error.c_str());
        QCOMPARE(toList(*outcome.value),
                 (QStringList{"Name : n", "Office Address : a", "Office Email : e",
                              "Office Phone : ", "Website : ", QString(28, '-'), "Name : n2",
                              "Office Address : a2", "Office Email : e2", "Office Phone : p2",
                              "Website : ", QString(28, '-'), "Name : Ann Lee",
                              "Office Address : 1 Main St", "Office Email : ann@clinic.test",
                              "Office Phone : 5550100", "Website : https://clinic.test"}));
    }

    void brokenDoctorListsFail_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("no data") << QByteArray(R"({"doctors": []})");
        // An empty object is refused although an empty array is accepted.
        QTest::newRow("data is an object") << QByteArray(R"({"data": {}})");
        QTest::newRow("reply is a list") << QByteArray(R"([])");
        // An entry that is no object fails the entire list, whereas an odd field inside an entry
        // only empties its own line.
        QTest::newRow("entry is a text") << QByteArray(R"({"data": ["doctor"]})");
    }
    void brokenDoctorListsFail() {
        QFETCH(QByteArray, reply);
        const auto outcome = vardeen::doctorLines(parsed(reply.constData()));
        QVERIFY(!outcome.ok());
        QVERIFY(!outcome.error.empty());
    }

    void helpHasNumberedSteps() {
        const Lines lines = vardeen::helpLines();
        QCOMPARE(lines.size(), std::size_t{13});
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the line begins with its own number. `i` counts from 0, hence the + 1.
            QVERIFY(lines[i].rfind(std::to_string(i + 1) + ". ", 0) == 0);
        }
        // The slider turns the ruler rectangle, not the wound.
        QCOMPARE(lines[2],
                 std::string("3. Use 'Rotate Rectangle' slider to turn the ruler rectangle."));
        // Index 8 is step 9. The two blanks before "then" belong to the expected text.
        QCOMPARE(lines[8], std::string("9. If you want to sum area of all or selected wounds, "
                                       "click 'Cluster Wounds' button and draw a polygon "
                                       "encompassing the wounds,  then click 'Analyze' button."));
        // What the workspace offers beyond its buttons is named too.
        const std::string all = [&lines] {
            std::string joined;
            for (const std::string& line : lines) {
                // The line break keeps a name from being found across the end of one step and the
                // start of the next.
                joined += line + '\n';
            }
            return joined;
        }();
        for (const char* named :
             {"Trend Analysis", "Export Report", "yyyy-mm-dd", "m/d/yyyy", "d.m.yyyy", "calendar",
              "Zoom", "Ctrl+0", "New Patient", "Save As"}) {
            QVERIFY2(all.find(named) != std::string::npos, named);
        }
    }

    void legalAndContactNameTheWebSitePages() {
        const std::string site = "https://maker.test";
        QCOMPARE(
            toList(vardeen::legalLines(site)),
            (QStringList{"Kindly visit the below web link for Privacy policy and Terms & "
                         "Conditions",
                         "https://maker.test/privacy", "https://maker.test/terms-conditions"}));
        // The pages to open are the same two addresses, in the same order, as the lines below the
        // heading of the legal text.
        QCOMPARE(
            toList(vardeen::legalPages(site)),
            (QStringList{"https://maker.test/privacy", "https://maker.test/terms-conditions"}));
        QCOMPARE(
            toList(vardeen::contactLines("help@maker.test", site)),
            (QStringList{"Orvanta Inc.", "email : help@maker.test", "web :  https://maker.test"}));
        // The page that opens is /contact, while the line in the dialog shows the bare address of
        // the site.
        QCOMPARE(toList(vardeen::contactPages(site)), QStringList{"https://maker.test/contact"});
    }
};

// No GUI application is created here, so a test that needs a widget or a pixmap can't be added
// without changing this macro.
QTEST_GUILESS_MAIN(TestInfoLines)
#include "test_info_lines.moc"
