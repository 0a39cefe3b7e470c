#pragma once

#include <QList>
#include <QUrl>

namespace vardeen {

// Opens web pages in the system's browser. In test mode the addresses are only recorded.
class BrowserLauncher {
public:
    // Whether the browser could be started is not reported; nobody acts on it.
    static void open(const QUrl& url);

    static void setTestMode(bool on);
    static QList<QUrl> opened();
    static void clearOpened();
};

} // namespace vardeen
