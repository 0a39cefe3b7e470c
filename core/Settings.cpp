/*
 * Builds the client's settings in layers and keeps one shared copy for the run. The constructor
 * starts from a table of defaults, then takes known keys from the INI file and last the
 * environment overrides, so a later layer wins. File and environment values both pass through
 * set(), which keeps the earlier value when an address does not parse. fromEnvironment() chooses
 * the file, and setCurrent() installs the result in the one object that current() reads and
 * remember() changes.
 */
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

namespace vardeen {
namespace {

// A null `environment` means that no variable overrides the key; the constructor tests for it
// before the lookup. `isUrl` makes set() check a new value with validUrl().
struct Key {
    const char* name;
    const char* environment;
    const char* defaultValue;
    bool isUrl;
};

// Every setting, its environment override and its default, in one place.
const Key kKeys[] = {
    {Settings::kServiceUrl, "VARDEEN_SERVICE_URL", "http://127.0.0.1:8765", true},
    {Settings::kWebsite, "VARDEEN_WEBSITE", "https://www.orvanta.example", true},
    {Settings::kContactEmail, "VARDEEN_CONTACT_EMAIL", "contact@orvanta.example", false},
    {Settings::kIdentityConfig, "VARDEEN_IDENTITY_CONFIG", "", false},
    {Settings::kIdentityLocalKey, "VARDEEN_IDENTITY_LOCAL_KEY", "vardeen-local-key", false},
    // Written by the client itself after a sign-in, so no environment variable sets it.
    {Settings::kLastEmail, nullptr, "", false},
    {Settings::kLastImageFolder, nullptr, "", false},
    // Written by the trend window when results are chosen.
    {Settings::kLastTrendFolder, nullptr, "", false},
};

void warn(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

bool validUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") &&
           !url.host().isEmpty();
}

// Built on first use without a file, so a read before setCurrent() still gets the defaults and the
// environment overrides, and remember() then writes nothing to disk.
Settings& currentSettings() {
    static Settings settings{QString()};
    return settings;
}

} // namespace

Settings::Settings(const QString& iniPath)
    : filePath_(iniPath) {
    // The defaults go in first and unchecked, so every key of the table has a value whatever
    // happens to the file below.
    for (const Key& key : kKeys) {
        values_.insert(key.name, key.defaultValue);
    }
    if (!iniPath.isEmpty()) {
        const QFileInfo info(iniPath);
        if (!info.isFile() || !info.isReadable()) {
            warn(
                QStringLiteral("settings file %1 cannot be read; using the defaults").arg(iniPath));
        } else {
            QSettings file(iniPath, QSettings::IniFormat);
            if (file.status() != QSettings::NoError) {
                warn(QStringLiteral("settings file %1 is malformed; using the defaults")
                         .arg(iniPath));
            } else {
                // Walks the table and not the file, so entries the table does not know are passed
                // over without a warning.
                for (const Key& key : kKeys) {
                    if (file.contains(key.name)) {
                        set(key.name, file.value(key.name).toString());
                    }
                }
            }
        }
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const Key& key : kKeys) {
        // A variable that is set but empty still counts: it blanks a plain text, while an empty
        // address fails the check in set() and leaves the earlier value.
        if (key.environment != nullptr && environment.contains(key.environment)) {
            set(key.name, environment.value(key.environment));
        }
    }
}

// A file named by the variable is used even when it does not exist: the constructor warns, and its
// path is kept as the place for remembered values.
Settings Settings::fromEnvironment() {
    const QString named = qEnvironmentVariable("VARDEEN_SETTINGS");
    if (!named.isEmpty()) {
        return Settings(named);
    }
    const QString standard = standardLocation();
    if (QFileInfo::exists(standard)) {
        return Settings(standard);
    }
    // On a first run there is no file yet. Constructing with an empty path avoids the warning
    // about an unreadable file, and setting the path afterwards lets remember() create it there.
    Settings settings{QString()};
    settings.filePath_ = standard;
    return settings;
}

QString Settings::standardLocation() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vardeen/vardeen.ini");
}

// Changes the value in memory only; remember() is what writes to the file.
void Settings::set(const QString& key, const QString& value) {
    for (const Key& known : kKeys) {
        if (key == known.name) {
            if (known.isUrl && !validUrl(value)) {
                // The two-argument arg() replaces both markers in one pass, so a percent sign
                // inside the key or the value is not taken for a marker.
                warn(QStringLiteral("setting %1 is not a valid http or https address; "
                                    "keeping %2")
                         .arg(key, values_.value(key)));
                return;
            }
            values_.insert(key, value);
            return;
        }
    }
    warn(QStringLiteral("unknown setting %1 ignored").arg(key));
}

// Needs no check of its own: the stored text is either the table's default or a value that passed
// validUrl().
QUrl Settings::serviceUrl() const {
    return QUrl(values_.value(kServiceUrl));
}

QString Settings::website() const {
    return values_.value(kWebsite);
}

QString Settings::contactEmail() const {
    return values_.value(kContactEmail);
}

QString Settings::identityConfigPath() const {
    return values_.value(kIdentityConfig);
}

QString Settings::identityLocalKey() const {
    return values_.value(kIdentityLocalKey);
}

QString Settings::lastEmail() const {
    return values_.value(kLastEmail);
}

QString Settings::lastImageFolder() const {
    return values_.value(kLastImageFolder);
}

QString Settings::lastTrendFolder() const {
    return values_.value(kLastTrendFolder);
}

const Settings& Settings::current() {
    return currentSettings();
}

// Assigns into the existing object, so references handed out earlier by current() stay valid and
// see the new values. The file path is copied along with them.
void Settings::setCurrent(const Settings& settings) {
    currentSettings() = settings;
}

bool Settings::remember(const QString& key, const QString& value) {
    Settings& settings = currentSettings();
    settings.set(key, value);
    // Having no file counts as success; false is returned only when writing failed.
    if (settings.filePath_.isEmpty()) {
        return true;
    }
    // QSettings writes a temporary file and renames it over the old one, keeping the
    // other keys of the file.
    QDir().mkpath(QFileInfo(settings.filePath_).absolutePath());
    QSettings file(settings.filePath_, QSettings::IniFormat);
    file.setValue(key, value);
    // Forces the write now, so that status() below tells its outcome. Otherwise it could happen as
    // late as the destructor, after the result was returned.
    file.sync();
    if (file.status() != QSettings::NoError) {
        warn(QStringLiteral("setting %1 could not be written to %2").arg(key, settings.filePath_));
        return false;
    }
    return true;
}

} // namespace vardeen
