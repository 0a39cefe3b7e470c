#include "accounts/IdentityClient.h"
#include "accounts/Login.h"
#include "accounts/Signup.h"
#include "app/ScreenStack.h"
#include "app/Settings.h"
#include "service/AnalysisClient.h"
#include "service/Json.h"
#include "workspace/MWindow.h"

#include "support/OutputCapture.h"

#include <opencv2/imgproc.hpp>

#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace vardeen;

namespace {

template <typename T> T* child(const char* name) {
    auto* screen = ScreenStack::widget()->currentWidget();
    auto* widget = screen ? screen->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!widget) {
        qFatal("no %s on the current screen", name);
    }
    return widget;
}

Json patientRecord() {
    Json record = Json::object();
    for (const char* key :
         {"Patient ID", "Visit Date", "Wound Type", "Graft Name", "Graft Size(sq cm)",
          "Wound Depth(cm)", "Patient Height(cm)", "Patient Age", "Patient Weight(kg)",
          "Patient Gender", "Patient Ethnicity"}) {
        record[key] = "";
    }
    return record;
}

} // namespace

// The client against a real vardeen-service process on an ephemeral port with a
// temporary data folder: the account screens, then the client's requests.
class TestEndToEnd : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir_;
    QProcess service_;
    int port_ = 0;
    const std::string email_ = "E2E.Nurse@Clinic.example";
    const QString password_ = QStringLiteral("pass w0rd!");

    void signUp(const QString& email, const QString& password) {
        ScreenStack::reset();
        ScreenStack::start(new Login);
        child<QPushButton>("Signup")->click();
        child<QLineEdit>("email")->setText(email);
        child<QLineEdit>("password")->setText(password);
        child<QLineEdit>("confirm_password")->setText(password);
        child<QCheckBox>("checkBox")->setChecked(true);
        child<QPushButton>("SignUp")->click();
    }

    // Signs in on a fresh sign-in screen; the workspace that opens, if any.
    MWindow* signIn(const QString& email, const QString& password) {
        ScreenStack::reset();
        ScreenStack::start(new Login);
        child<QLineEdit>("email")->setText(email);
        child<QLineEdit>("password")->setText(password);
        {
            OutputCapture quiet(stdout);
            child<QPushButton>("Login")->click();
        }
        return qobject_cast<MWindow*>(ScreenStack::widget()->currentWidget());
    }

private slots:
    void initTestCase() {
        Q_INIT_RESOURCE(logo);
        QVERIFY(dataDir_.isValid());
        service_.setProgram(QStringLiteral(VARDEEN_SERVICE_PROGRAM));
        service_.setArguments({"--port", "0", "--data", dataDir_.filePath("service")});
        service_.setProcessChannelMode(QProcess::SeparateChannels);
        service_.start();
        QVERIFY(service_.waitForStarted());
        QByteArray printed;
        const QRegularExpression listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
        for (int i = 0; i < 100 && port_ == 0; ++i) {
            service_.waitForReadyRead(100);
            printed += service_.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(printed));
            if (match.hasMatch()) {
                port_ = match.captured(1).toInt();
            }
        }
        QVERIFY2(port_ > 0, printed.constData());

        const QString config = dataDir_.filePath("identity-config.json");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "{\"apiKey\": \"vardeen-local-key\", \"authDomain\": \"127.0.0.1\", "
            "\"databaseURL\": \"\", \"projectId\": \"vardeen-local\", \"storageBucket\": \"\", "
            "\"messagingSenderId\": \"\", \"appId\": \"\", \"measurementId\": \"\"}");
        file.close();
        Settings settings{QString()};
        settings.set(Settings::kServiceUrl, QStringLiteral("http://127.0.0.1:%1").arg(port_));
        settings.set(Settings::kIdentityConfig, config);
        Settings::setCurrent(settings);
        qputenv("FIREBASE_AUTH_EMULATOR_HOST",
                QByteArray("127.0.0.1:") + QByteArray::number(port_));
        createFirebaseAuth(settings);
    }

    void cleanupTestCase() {
        ScreenStack::reset();
        service_.terminate();
        QVERIFY(service_.waitForFinished(20000));
        QCOMPARE(service_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service_.exitCode(), 0);
        const QByteArray log = service_.readAllStandardOutput();
        QVERIFY(log.contains("POST /update 200"));
        QVERIFY(!log.contains(password_.toUtf8()));
        QVERIFY(!log.contains("vardeen-local-key"));
    }

    void signUpThenSignInOpensTheWorkspaceWithTheRecord() {
        const QString email = QString::fromStdString(email_);
        signUp(email, password_);
        QCOMPARE(child<QLabel>("check_confirm_password_txt")->text(),
                 QStringLiteral("Account successfully created. Click 'Back' & login"));
        child<QPushButton>("SignUp")->click();
        QCOMPARE(child<QLabel>("check_confirm_password_txt")->text(),
                 QStringLiteral("Email already exists"));

        MWindow* workspace = signIn(email.toLower(), password_);
        QVERIFY(workspace);
        const Json& record = (*workspace->user_details)["data"];
        QVERIFY2(record["email"] == Json(email_), record.dump().c_str());
        QVERIFY(record["registration_date"] ==
                Json(QDate::currentDate().toString("MM/dd/yyyy").toStdString()));
        QVERIFY(record["wound_total_requests"] == Json(0));
        QVERIFY(record["skin_total_requests"] == Json(0));
    }

    void refusalsShowTheScreensMessages_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short password") << "short@clinic.example"
                                        << "abc"
                                        << "Password should be of at least 6 characters";
        QTest::newRow("malformed address") << "not-an-address"
                                           << "abcdef"
                                           << "Invalid Email id";
    }
    void refusalsShowTheScreensMessages() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, shown);
        signUp(email, password);
        QCOMPARE(child<QLabel>("check_confirm_password_txt")->text(), shown);
    }

    void wrongPasswordKeepsTheSignInScreen() {
        QVERIFY(!signIn(QString::fromStdString(email_), QStringLiteral("wrong password")));
        QCOMPARE(child<QLabel>("check_password_txt")->text(),
                 QStringLiteral("Wrong email Id or password"));
    }

    void analysisOfAGeneratedSampleIsCounted() {
        cv::Mat photo(751, 1002, CV_8UC3, cv::Scalar(150, 180, 225));
        cv::ellipse(photo, {500, 380}, {120, 80}, 0, 0, 360, cv::Scalar(40, 40, 170), cv::FILLED);
        const auto reply = send_process_req(email_, photo, photo.cols, photo.rows, Json(0.0),
                                            Json(200.0), "wound", "03/07/2022", patientRecord());
        QVERIFY2(reply.ok(), reply.error.c_str());
        const Json& data = (*reply.value)["data"];
        QVERIFY2(data.is_object(), reply.value->dump().substr(0, 300).c_str());
        QCOMPARE(data["wound"].size(), std::size_t(1));
        // 200 pixels per 5 cm: the ellipse is 6 by 4 cm, pi * 3 * 2 = 18.85 cm2.
        QVERIFY(std::abs(data["wound"][0]["surface_area"].get<double>() - 18.85) < 2.0);

        const auto fetched = send_update_req(email_, "fetch", "");
        QVERIFY(fetched.ok());
        QVERIFY((*fetched.value)["data"]["wound_total_requests"] == Json(1));
        QVERIFY((*fetched.value)["data"]["skin_total_requests"] == Json(0));

        Json metadata = Json::object();
        metadata["orientation"] = data["orientation"];
        metadata["imgcreate"] = data["imgcreate"];
        metadata["wound"] = data["wound"];
        Json later = metadata;
        later["imgcreate"] = "04/07/2022";
        later["wound"][0]["surface_area"] = data["wound"][0]["surface_area"].get<double>() / 2;
        const auto trend = send_trend_req({later, metadata});
        QVERIFY(trend.ok());
        QVERIFY2((*trend.value)["data"]["change"].is_number_float(), trend.value->dump().c_str());
        QVERIFY(std::abs((*trend.value)["data"]["change"].get<double>() + 50.0) < 0.02);
    }

    void doctorListHasTheExampleClinics() {
        const auto reply = send_doclist_req();
        QVERIFY(reply.ok());
        const Json& doctors = (*reply.value)["data"];
        QVERIFY(doctors.is_array() && !doctors.empty());
        for (const Json& doctor : doctors) {
            for (const char* key :
                 {"doc_name", "doc_address", "office_email", "office_phone", "office_website"}) {
                QVERIFY(doctor.contains(key) && doctor[key].is_string());
            }
        }
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
