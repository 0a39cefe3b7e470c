// The workspace's information-menu handlers: the same actions as the trend window's, so
// both hand over to the one shared implementation.
#include "workspace/MWindow.h"

#include "dialogs/InfoMenu.h"

namespace vardeen {

void MWindow::user_info() {
    InfoMenu::user_info(this, user_details);
}

void MWindow::doc_info() {
    InfoMenu::doc_info(this);
}

void MWindow::help_info() {
    InfoMenu::help_info(this);
}

void MWindow::legal_info() {
    InfoMenu::legal_info(this);
}

void MWindow::contact_info() {
    InfoMenu::contact_info(this);
}

void MWindow::log_out() {
    if (!unsaved.mayDrop(*this)) {
        return;
    }
    navigator.showSignIn();
}

} // namespace vardeen
