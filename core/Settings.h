#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

namespace vardeen {

// The client's few settings: an INI file (named by VARDEEN_SETTINGS, else the platform's
// standard location) overridden key by key by environment variables. With nothing set,
// both services are the local vardeen-service on loopback.
class Settings {
public:
    static constexpr const char* kServiceUrl = "service/url";
    static constexpr const char* kWebsite = "maker/website";
    static constexpr const char* kContactEmail = "maker/contact_email";
    static constexpr const char* kIdentityConfig = "identity/config";
    static constexpr const char* kIdentityLocalKey = "identity/local_api_key";
    static constexpr const char* kLastEmail = "accounts/last_email";
    static constexpr const char* kLastImageFolder = "workspace/last_folder";
    static constexpr const char* kLastTrendFolder = "trend/last_folder";

    // Reads `iniPath` (an empty path reads no file) and then the environment overrides.
    explicit Settings(const QString& iniPath);

    // The settings of this run: VARDEEN_SETTINGS or the standard location.
    static Settings fromEnvironment();
    static QString standardLocation();

    QUrl serviceUrl() const;
    QString website() const;
    QString contactEmail() const;
    // Path of the identity configuration JSON file; empty means the local service.
    QString identityConfigPath() const;
    // The API key sent to the local service when no identity configuration file is named;
    // the local service issues no real keys, so its default is not a secret.
    QString identityLocalKey() const;

    // The e-mail address of the last successful sign-in, offered on the sign-in screen.
    QString lastEmail() const;
    // The folder of the photograph last opened, where a new workspace's Open starts.
    QString lastImageFolder() const;
    // The folder the trend window last chose results from, where its next one starts.
    QString lastTrendFolder() const;

    void set(const QString& key, const QString& value);

    // The settings every part of the client reads; start-up and tests set them.
    static const Settings& current();
    static void setCurrent(const Settings& settings);

    // Sets `key` in the current settings and writes it to the file they came from (the
    // standard location when no file was named), so the next run finds it. Settings made
    // without a file keep it for this run only. A file that cannot be written is reported
    // on standard error; the value still holds for this run.
    static bool remember(const QString& key, const QString& value);

private:
    QMap<QString, QString> values_;
    // Where remembered values go; empty for settings made without a file.
    QString filePath_;
};

} // namespace vardeen
