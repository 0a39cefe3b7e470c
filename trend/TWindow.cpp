#include "trend/TWindow.h"

#include "accounts/Login.h"
#include "app/ScreenStack.h"
#include "dialogs/ResultDisplay.h"
#include "workspace/MWindow.h"

#include "ui_trendWindow.h"

namespace vardeen {

TWindow::TWindow(UserDetails user_details)
    : ui(std::make_unique<Ui::TWindow>())
    , user_details(std::move(user_details)) {
    ui->setupUi(this);

    ui->TAnalyze->setEnabled(false);
    ui->TSave->setEnabled(false);
    ui->TReset->setEnabled(true);
    ui->Image_display->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    connect(ui->actionHome, &QAction::triggered, this, &TWindow::goto_home_analysis);
    connect(ui->actionLog_Out, &QAction::triggered, this, &TWindow::log_out);
}

TWindow::~TWindow() = default;

void TWindow::goto_home_analysis() {
    ScreenStack::push(new MWindow(user_details), ScreenKind::Main);
}

void TWindow::log_out() {
    ScreenStack::push(new Login, ScreenKind::Account);
}

void TWindow::goto_result_display(const QStringList& lines, const QString& title) {
    vardeen::goto_result_display(this, lines, title);
}

} // namespace vardeen
