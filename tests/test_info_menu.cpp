/*
 * Triggers the information actions of the workspace and the trend window and checks what the user
 * would get: a dialog, a warning, opened pages or the sign-in screen. Settings send the windows to
 * a local fake server, whose recorded requests show what was asked. A ModalCloser has to exist
 * before an action is triggered, since it notes and closes the dialog that would otherwise hold up
 * the test. Warnings and opened pages are read back from MessageBox and BrowserLauncher, both in
 * test mode. These records are cleared before each row, and the screen stack is reset after it.
 */
#include "accounts/Login.h"
#include "app/ScreenStack.h"
#include "core/Settings.h"
#include "dialogs/BrowserLauncher.h"
#include "dialogs/MessageBox.h"
#include "support/FakeHttpServer.h"
#include "support/ModalCloser.h"
#include "trend/TWindow.h"
#include "workspace/MWindow.h"

#include <QAction>
#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <memory>

using namespace vardeen;

namespace {

using MakeWindow = std::function<QMainWindow*(UserDetails)>;

// Each call makes a new shared record, so a test that alters it does not affect the next row.
UserDetails signedInUser() {
    return std::make_shared<Json>(Json::parse(R"({"status": "success", "data": {
        "email": "nurse@clinic.test", "registration_date": "01/02/2022",
        "wound_total_requests": 5, "skin_total_requests": 1}})"));
}

// Looks the action up by object name, so the names in the tests must match those set in both
// windows. The slots run inside trigger(), so a modal dialog is already closed again when this
// returns. QVERIFY2 leaves the function with a plain return, which is why the function has to be
// void.
void trigger(QMainWindow* window, const char* name) {
    auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
    QVERIFY2(action, name);
    action->trigger();
}

// The phone is passed as JSON so that an entry can carry it as a text or as a number.
Json doctor(const char* name, const char* address, const char* email, const Json& phone,
            const char* website) {
    Json entry = Json::object();
    entry["doc_name"] = name;
    entry["doc_address"] = address;
    entry["office_email"] = email;
    entry["office_phone"] = phone;
    entry["office_website"] = website;
    return entry;
}

// The two phones differ in kind, "555-0100" and 5550101, and both must show as plain text.
std::string twoDoctors() {
    const Json reply = {
        {"data",
         Json::array(
             {doctor("Ann Lee", "1 Main St", "ann@clinic.test", "555-0100", "https://ann.test"),
              doctor("Bo Diaz", "2 Side Rd", "bo@clinic.test", 5550101, "https://bo.test")})}};
    return reply.dump();
}

} // namespace

// Both types are used as data columns, and QVariant accepts only registered types. The macros need
// global scope, though MakeWindow itself is declared in the unnamed namespace above.
Q_DECLARE_METATYPE(MakeWindow)
Q_DECLARE_METATYPE(ModalCloser::How)

// The six information actions behave the same in the workspace and in the trend window;
// every case runs in both.
class TestInfoMenu : public QObject {
    Q_OBJECT

    FakeHttpServer server;

    // The rows hold functions that build a window and not windows. The table is filled once,
    // before the rows run, so each row gets a fresh window, made after init() has cleared the
    // records.
    void addWindows() {
        QTest::addColumn<MakeWindow>("make");
        QTest::newRow("workspace") << MakeWindow(
            [](UserDetails user) -> QMainWindow* { return new MWindow(std::move(user)); });
        QTest::newRow("trend window") << MakeWindow(
            [](UserDetails user) -> QMainWindow* { return new TWindow(std::move(user)); });
    }

private slots:
    void initTestCase() {
        // Registers the resource collection by hand, because one that comes from a static library
        // can be left out by the linker.
        Q_INIT_RESOURCE(logo);
        MessageBox::setTestMode(true);
        BrowserLauncher::setTestMode(true);
        // With parentheses in place of the braces this line would declare a function and not an
        // object.
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QString::fromStdString(server.baseUrl()));
        settings.set(Settings::kWebsite, QStringLiteral("https://maker.test"));
        settings.set(Settings::kContactEmail, QStringLiteral("help@maker.test"));
        // Has to come before the first window is made, so that the windows find the fake server
        // and the test addresses.
        Settings::setCurrent(settings);
    }
    // Runs before every row, so the counts checked in a test belong to that row alone. Only the
    // recorded requests of the server are cleared here; tests that ask for the doctor list set
    // their own reply first.
    void init() {
        MessageBox::clearShown();
        BrowserLauncher::clearOpened();
        server.clearRequests();
    }
    void cleanup() { ScreenStack::reset(); }

    void userShowsTheSharedRecordNow_data() { addWindows(); }
    void userShowsTheSharedRecordNow() {
        QFETCH(MakeWindow, make);
        const UserDetails user = signedInUser();
        // The window receives the same shared record that `user` still points to, so the changes
        // below reach it without a new window.
        std::unique_ptr<QMainWindow> window(make(user));
        // The workspace raises its counters in place after an analysis.
        (*user)["data"]["wound_total_requests"] = 6;

        ModalCloser closer;
        trigger(window.get(), "actionUser");
        // One closer serves the whole test and its list grows, which is why the counts below go on
        // from this one.
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen().at(0).title, QStringLiteral("User Account"));
        QCOMPARE(closer.seen().at(0).lines.value(),
                 (QStringList{"User Email: nurse@clinic.test", "Registration Date: 01/02/2022",
                              "Wound Requests: 6", "Skin Lesion Requests: 1"}));
        // The dialog is filled from the shared record; the server is not asked.
        QVERIFY(server.requests().empty());

        // One odd field shows as empty and never hides the rest of the record.
        (*user)["data"]["registration_date"] = nullptr;
        (*user)["data"].erase("skin_total_requests");
        trigger(window.get(), "actionUser");
        QCOMPARE(closer.seen().size(), 2);
        QCOMPARE(closer.seen().at(1).lines.value(),
                 (QStringList{"User Email: nurse@clinic.test", "Registration Date: ",
                              "Wound Requests: 6", "Skin Lesion Requests: "}));
        QVERIFY(MessageBox::shown().isEmpty());

        // A reply without a record at all is told, in one warning.
        (*user).erase("data");
        trigger(window.get(), "actionUser");
        // Still two: the third action opens no dialog, and the only thing shown is the warning.
        QCOMPARE(closer.seen().size(), 2);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
    }

    void doctorListIsAskedForEachTime_data() { addWindows(); }
    void doctorListIsAskedForEachTime() {
        QFETCH(MakeWindow, make);
        std::unique_ptr<QMainWindow> window(make(signedInUser()));
        ModalCloser closer;

        server.setReply("/doclist", {200, twoDoctors()});
        trigger(window.get(), "actionConnect_Doctor");
        // The reply changes between the two actions. Two recorded requests and an empty second
        // dialog prove that the first list was not kept and shown again.
        server.setReply("/doclist", {200, R"({"data": []})"});
        trigger(window.get(), "actionConnect_Doctor");

        QCOMPARE(server.requests().size(), std::size_t{2});
        for (const auto& request : server.requests()) {
            QCOMPARE(request.method, std::string("GET"));
            QCOMPARE(request.path, std::string("/doclist"));
            QCOMPARE(request.body, std::string());
        }
        QCOMPARE(closer.seen().size(), 2);
        QCOMPARE(closer.seen().at(0).title, QStringLiteral("Doctor List"));
        QCOMPARE(closer.seen().at(0).lines.value(),
                 (QStringList{"Name : Ann Lee", "Office Address : 1 Main St",
                              "Office Email : ann@clinic.test", "Office Phone : 555-0100",
                              "Website : https://ann.test", QString(28, '-'), "Name : Bo Diaz",
                              "Office Address : 2 Side Rd", "Office Email : bo@clinic.test",
                              "Office Phone : 5550101", "Website : https://bo.test"}));
        QCOMPARE(closer.seen().at(1).title, QStringLiteral("Doctor List"));
        // An empty list still opens the dialog, and no warning goes with it.
        QCOMPARE(closer.seen().at(1).lines.value(), QStringList{});
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void oddDoctorFieldShowsEmpty_data() { addWindows(); }
    void oddDoctorFieldShowsEmpty() {
        QFETCH(MakeWindow, make);
        std::unique_ptr<QMainWindow> window(make(signedInUser()));
        Json reply = Json::parse(twoDoctors());
        // Only the website of the second doctor is emptied. Its label must stay as the last line,
        // and everything before it must be as in the full list.
        reply["data"][1]["office_website"] = nullptr;
        server.setReply("/doclist", {200, reply.dump()});
        ModalCloser closer;

        trigger(window.get(), "actionConnect_Doctor");

        QVERIFY(MessageBox::shown().isEmpty());
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen().at(0).lines.value(),
                 (QStringList{"Name : Ann Lee", "Office Address : 1 Main St",
                              "Office Email : ann@clinic.test", "Office Phone : 555-0100",
                              "Website : https://ann.test", QString(28, '-'), "Name : Bo Diaz",
                              "Office Address : 2 Side Rd", "Office Email : bo@clinic.test",
                              "Office Phone : 5550101", "Website : "}));
    }

    void brokenDoctorListWarnsOnce_data() {
        QTest::addColumn<MakeWindow>("make");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const MakeWindow workspace = [](UserDetails u) -> QMainWindow* {
            return new MWindow(std::move(u));
        };
        const MakeWindow trend = [](UserDetails u) -> QMainWindow* {
            return new TWindow(std::move(u));
        };
        // The status varies together with the body: two of these replies come with 200 and must
        // warn all the same, so a good status does not make up for a bad body. The cases are
        // shared out between the windows and not run in both.
        QTest::newRow("workspace: not JSON") << workspace << 502 << QByteArray("<html>busy");
        QTest::newRow("trend window: not JSON") << trend << 200 << QByteArray("");
        QTest::newRow("trend window: no data") << trend << 500 << QByteArray(R"({"error": "x"})");
        QTest::newRow("workspace: entry is not an object")
            << workspace << 200 << QByteArray(R"({"data": ["Ann Lee"]})");
    }
    void brokenDoctorListWarnsOnce() {
        QFETCH(MakeWindow, make);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        std::unique_ptr<QMainWindow> window(make(signedInUser()));
        server.setReply("/doclist", {status, body.toStdString()});
        ModalCloser closer;

        trigger(window.get(), "actionConnect_Doctor");

        // Exactly one of the two may appear: the warning, with a text, and no half-filled dialog
        // beside it.
        QVERIFY(closer.seen().isEmpty());
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().at(0).kind, MessageBox::Kind::Warning);
        QVERIFY(!MessageBox::shown().at(0).text.isEmpty());
    }

    void helpShowsItsSteps_data() { addWindows(); }
    void helpShowsItsSteps() {
        QFETCH(MakeWindow, make);
        std::unique_ptr<QMainWindow> window(make(signedInUser()));
        ModalCloser closer;
        trigger(window.get(), "actionHow_To");
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen().at(0).title, QStringLiteral("Help?"));
        const QStringList lines = closer.seen().at(0).lines.value();
        QCOMPARE(lines.size(), 13);
        QCOMPARE(lines.at(0),
                 QStringLiteral("1. Press 'Open Files' button to browse for wound image."));
        // Index 8 is the ninth step. The two blanks show that the text reaches the dialog
        // unchanged.
        QVERIFY(lines.at(8).contains(QStringLiteral("wounds,  then")));
    }

    void pagesOpenOnlyAfterTheDialogClosed_data() {
        QTest::addColumn<MakeWindow>("make");
        QTest::addColumn<ModalCloser::How>("how");
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("pages");
        const MakeWindow workspace = [](UserDetails u) -> QMainWindow* {
            return new MWindow(std::move(u));
        };
        const MakeWindow trend = [](UserDetails u) -> QMainWindow* {
            return new TWindow(std::move(u));
        };
        const QStringList legalLines{
            "Kindly visit the below web link for Privacy policy and Terms & Conditions",
            "https://maker.test/privacy", "https://maker.test/terms-conditions"};
        const QStringList legalPages{"https://maker.test/privacy",
                                     "https://maker.test/terms-conditions"};
        const QStringList contactLines{"Orvanta Inc.", "email : help@maker.test",
                                       "web :  https://maker.test"};
        const QStringList contactPages{"https://maker.test/contact"};
        // The rows vary the way the dialog is closed as well as the window. The pages are expected
        // after either way, so opening them must not depend on how the user left the dialog.
        QTest::newRow("trend window: legal, close button")
            << trend << ModalCloser::How::CloseButton << QByteArray("actionLegal") << "Legal"
            << legalLines << legalPages;
        QTest::newRow("workspace: legal, close button")
            << workspace << ModalCloser::How::CloseButton << QByteArray("actionLegal") << "Legal"
            << legalLines << legalPages;
        QTest::newRow("trend window: legal, Result_Cancel")
            << trend << ModalCloser::How::ResultCancel << QByteArray("actionLegal") << "Legal"
            << legalLines << legalPages;
        QTest::newRow("trend window: contact, close button")
            << trend << ModalCloser::How::CloseButton << QByteArray("actionContact_Us")
            << "Contact Us" << contactLines << contactPages;
        QTest::newRow("workspace: contact, Result_Cancel")
            << workspace << ModalCloser::How::ResultCancel << QByteArray("actionContact_Us")
            << "Contact Us" << contactLines << contactPages;
    }
    void pagesOpenOnlyAfterTheDialogClosed() {
        QFETCH(MakeWindow, make);
        QFETCH(ModalCloser::How, how);
        QFETCH(QByteArray, action);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, pages);
        std::unique_ptr<QMainWindow> window(make(signedInUser()));
        // Starts at -1 so that a callback that never ran fails the comparison with 0 below. It is
        // declared before the closer, which keeps a reference to it.
        int openedWhileShown = -1;
        ModalCloser closer(how,
                           [&](QWidget*) { openedWhileShown = BrowserLauncher::opened().size(); });

        trigger(window.get(), action.constData());

        QCOMPARE(openedWhileShown, 0);
        QCOMPARE(closer.seen().size(), 1);
        QCOMPARE(closer.seen().at(0).title, title);
        QCOMPARE(closer.seen().at(0).lines.value(), lines);
        QStringList opened;
        for (const QUrl& url : BrowserLauncher::opened()) {
            opened << url.toString();
        }
        // The order counts as well: the privacy page opens before the terms.
        QCOMPARE(opened, pages);
    }

    void logOutPushesASignInScreen_data() { addWindows(); }
    void logOutPushesASignInScreen() {
        QFETCH(MakeWindow, make);
        const UserDetails user = signedInUser();
        // A copy of the record itself and not of the pointer; otherwise a change made in place
        // would alter both sides of the comparison below.
        const Json before = *user;
        // No unique_ptr here, unlike in the other tests: the window goes to the screen stack and
        // is expected to be destroyed on logging out, so a second owner would delete it again.
        QMainWindow* window = make(user);
        ScreenStack::push(window, ScreenKind::Main);
        // A QPointer turns null when its object is destroyed, so it can be asked about the window
        // after `window` itself has become invalid.
        const QPointer<QMainWindow> left = window;
        ModalCloser closer;

        trigger(window, "actionLog_Out");
        // Objects given to deleteLater() are destroyed only when their deferred delete event is
        // delivered, and no event loop is running here to do that. The null receiver means all
        // objects; the checks on the stack and on `left` rely on this step.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The sign-in screen takes the place of the window and is not stacked above it, so one
        // screen remains.
        QCOMPARE(ScreenStack::widget()->count(), 1);
        QVERIFY(qobject_cast<Login*>(ScreenStack::widget()->currentWidget()));
        QVERIFY(left.isNull());
        // Logging out leaves the shared record unchanged; the lines below add that it asks
        // nothing, warns of nothing and sends no request.
        QVERIFY(*user == before);
        QVERIFY(closer.seen().isEmpty());
        QVERIFY(MessageBox::shown().isEmpty());
        QVERIFY(server.requests().empty());
    }
};

// The windows are widgets, so the test needs the full application object that this macro creates.
QTEST_MAIN(TestInfoMenu)
#include "test_info_menu.moc"
