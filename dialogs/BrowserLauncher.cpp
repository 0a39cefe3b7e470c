/*
 * Opens addresses through the desktop's handler or, in test mode, records them in one process-wide
 * list instead, so tests can check them without launching anything.
 */
#include "dialogs/BrowserLauncher.h"

#include <QDesktopServices>

namespace vardeen {
namespace {

struct TestState {
    bool on = false;
    QList<QUrl> opened;
};

TestState& testState() {
    static TestState state;
    return state;
}

} // namespace

void BrowserLauncher::open(const QUrl& url) {
    if (testState().on) {
        testState().opened.append(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void BrowserLauncher::setTestMode(bool on) {
    // Switching modes keeps the recorded list; clearOpened() empties it.
    testState().on = on;
}

QList<QUrl> BrowserLauncher::opened() {
    return testState().opened;
}

void BrowserLauncher::clearOpened() {
    testState().opened.clear();
}

} // namespace vardeen
