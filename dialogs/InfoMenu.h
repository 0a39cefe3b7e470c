#pragma once

#include "core/UserDetails.h"

class QWidget;

namespace vardeen {

// The five information-menu actions that the workspace and the trend window share; each
// window's handler calls the one of the same name with itself and its user record.
class InfoMenu {
public:
    // Reads the shared record at the moment of the action, so counters the workspace
    // raised since sign-in show.
    static void user_info(QWidget* window, const UserDetails& user_details);
    // Asks the service for the list anew on every use.
    static void doc_info(QWidget* window);
    static void help_info(QWidget* window);
    // Open their pages in the browser only once the dialog has closed.
    static void legal_info(QWidget* window);
    static void contact_info(QWidget* window);
};

} // namespace vardeen
