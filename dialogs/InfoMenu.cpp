/*
 * Carries out the menu actions by reading or requesting the data, having the InfoLines functions
 * word it, and showing the lines in the modal result dialog. Where a step fails, a warning box
 * under the same title takes the place of the dialog and the action ends. Nothing is kept here
 * between calls: the settings are read and the doctor list is requested again each time.
 */
#include "dialogs/InfoMenu.h"

#include "core/Settings.h"
#include "dialogs/BrowserLauncher.h"
#include "dialogs/InfoLines.h"
#include "dialogs/MessageBox.h"
#include "dialogs/ResultDisplay.h"
#include "service/AnalysisClient.h"

#include <QStringList>
#include <QUrl>

namespace vardeen {
namespace {

// fromStdString reads the bytes as UTF-8, so the lines must be in that encoding.
QStringList toQt(const Lines& lines) {
    QStringList list;
    list.reserve(static_cast<int>(lines.size()));
    for (const std::string& line : lines) {
        list << QString::fromStdString(line);
    }
    return list;
}

void openPages(const std::vector<std::string>& pages) {
    for (const std::string& page : pages) {
        BrowserLauncher::open(QUrl(QString::fromStdString(page)));
    }
}

std::string website() {
    return Settings::current().website().toStdString();
}

} // namespace

void InfoMenu::user_info(QWidget* window, const UserDetails& user_details) {
    const QString title = QStringLiteral("User Account");
    // The record can be absent, and it is dereferenced below.
    if (!user_details) {
        MessageBox::warning(window, title, QStringLiteral("No user record is loaded."));
        return;
    }
    const Outcome<Lines> lines = userLines(*user_details);
    if (!lines.ok()) {
        MessageBox::warning(window, title,
                            QStringLiteral("The account details cannot be shown: %1")
                                .arg(QString::fromStdString(lines.error)));
        return;
    }
    goto_result_display(window, toQt(*lines.value), title);
}

void InfoMenu::doc_info(QWidget* window) {
    const QString title = QStringLiteral("Doctor List");
    const Outcome<Json> reply = send_doclist_req();
    if (!reply.ok()) {
        MessageBox::warning(window, title, QString::fromStdString(reply.error));
        return;
    }
    // A reply that arrived may still have the wrong shape, which gets a message of its own.
    const Outcome<Lines> lines = doctorLines(*reply.value);
    if (!lines.ok()) {
        MessageBox::warning(window, title,
                            QStringLiteral("The doctor list could not be read: %1")
                                .arg(QString::fromStdString(lines.error)));
        return;
    }
    goto_result_display(window, toQt(*lines.value), title);
}

void InfoMenu::help_info(QWidget* window) {
    goto_result_display(window, toQt(helpLines()), QStringLiteral("Help?"));
}

void InfoMenu::legal_info(QWidget* window) {
    // Read once, so that the lines shown and the pages opened come from the same value.
    const std::string site = website();
    goto_result_display(window, toQt(legalLines(site)), QStringLiteral("Legal"));
    // goto_result_display returns when the dialog has closed, and the pages open whichever way the
    // user closed it.
    openPages(legalPages(site));
}

void InfoMenu::contact_info(QWidget* window) {
    const std::string site = website();
    const std::string email = Settings::current().contactEmail().toStdString();
    goto_result_display(window, toQt(contactLines(email, site)), QStringLiteral("Contact Us"));
    openPages(contactPages(site));
}

} // namespace vardeen
