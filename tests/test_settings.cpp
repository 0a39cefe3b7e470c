/*
 * Checks where Settings takes its values from: built-in defaults, an ini file over them, and
 * environment variables over the file. Service addresses that cannot be used leave the default in
 * place, and a remembered value is written back to the file it came from. Each test builds its own
 * Settings from a path, or from an empty one when no file is wanted.
 */
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using vardeen::Settings;

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so neither the caller's environment nor a qputenv
    // in an earlier test changes the results.
    void init() {
        for (const char* name : {"VARDEEN_SERVICE_URL", "VARDEEN_WEBSITE", "VARDEEN_CONTACT_EMAIL",
                                 "VARDEEN_IDENTITY_CONFIG"}) {
            qunsetenv(name);
        }
    }

    void defaultsPointAtLocalService() {
        const Settings settings{QString()};
        QCOMPARE(settings.serviceUrl(), QUrl("http://127.0.0.1:8765"));
        QVERIFY(settings.identityConfigPath().isEmpty());
        QVERIFY(!settings.website().isEmpty());
    }

    void fileThenEnvironment() {
        QTemporaryDir dir;
        const QString path = dir.filePath("v.ini");
        {
            // The inner block closes the file, and so flushes it, before Settings reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[service]\nurl=https://svc.example:9000\n"
                       "[maker]\nwebsite=https://maker.example\ncontact_email=a@b.example\n");
        }
        // The website is in both places and the environment wins; the contact address is only in
        // the file and is taken from there.
        qputenv("VARDEEN_WEBSITE", "https://env.example");
        const Settings settings(path);
        QCOMPARE(settings.serviceUrl(), QUrl("https://svc.example:9000"));
        QCOMPARE(settings.website(), QString("https://env.example"));
        QCOMPARE(settings.contactEmail(), QString("a@b.example"));
    }

    void badValuesKeepDefaults_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("not a url") << "not a url";
        QTest::newRow("ftp scheme") << "ftp://host.example";
        // The scheme is acceptable here, so the missing host alone must rule the value out.
        QTest::newRow("no host") << "https://";
    }
    void badValuesKeepDefaults() {
        QFETCH(QString, url);
        qputenv("VARDEEN_SERVICE_URL", url.toUtf8());
        const Settings settings{QString()};
        QCOMPARE(settings.serviceUrl(), QUrl("http://127.0.0.1:8765"));
    }

    // The last e-mail address goes into the file the settings came from, beside the keys
    // already there, and the next read finds it.
    void rememberedValueIsWrittenBesideTheOthers() {
        QTemporaryDir dir;
        const QString path = dir.filePath("sub/v.ini");
        QVERIFY(QDir().mkpath(dir.filePath("sub")));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[service]\nurl=https://svc.example:9000\n");
        }
        // remember() is static and takes no path, so the current settings have to be the ones read
        // from this file.
        Settings::setCurrent(Settings(path));
        QVERIFY(Settings::current().lastEmail().isEmpty());

        // Both = and ; have a meaning in ini files, so the value shows that writing and reading
        // keep them intact. The separate Settings below reads from disk, not from the current
        // object.
        QVERIFY(Settings::remember(Settings::kLastEmail, QStringLiteral("a=b;c@d.example")));

        QCOMPARE(Settings::current().lastEmail(), QStringLiteral("a=b;c@d.example"));
        const Settings reread(path);
        QCOMPARE(reread.lastEmail(), QStringLiteral("a=b;c@d.example"));
        QCOMPARE(reread.serviceUrl(), QUrl("https://svc.example:9000"));
    }

    void missingFileFallsBack() {
        const Settings settings("/nonexistent/vardeen.ini");
        QCOMPARE(settings.serviceUrl(), QUrl("http://127.0.0.1:8765"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
