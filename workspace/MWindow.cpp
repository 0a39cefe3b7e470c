#include "workspace/MWindow.h"

#include "app/ScreenStack.h"
#include "dialogs/ResultDisplay.h"
#include "trend/TWindow.h"

#include "ui_mainWindow.h"

namespace vardeen {

MWindow::MWindow(UserDetails user_details)
    : ui(std::make_unique<Ui::MWindow>())
    , user_details(std::move(user_details)) {
    ui->setupUi(this);

    ui->Draw_rect->setEnabled(false);
    ui->Rotate_slider->setEnabled(false);
    ui->wound_button->setChecked(true);
    ui->Analyze->setEnabled(false);
    ui->Save->setEnabled(false);
    ui->Input_image_toggle->setEnabled(false);
    ui->Output_image_toggle->setEnabled(false);
    ui->Manual_draw->setEnabled(false);
    ui->Wound_cluster->setEnabled(false);

    // Top-left, unscaled: a press at label (x, y) is display-image pixel (x, y).
    ui->Image_display->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    connect(ui->actionUser, &QAction::triggered, this, &MWindow::user_info);
    connect(ui->actionTrend_Analysis, &QAction::triggered, this, &MWindow::goto_trend_analysis);
    connect(ui->actionConnect_Doctor, &QAction::triggered, this, &MWindow::doc_info);
    connect(ui->actionHow_To, &QAction::triggered, this, &MWindow::help_info);
    connect(ui->actionLegal, &QAction::triggered, this, &MWindow::legal_info);
    connect(ui->actionContact_Us, &QAction::triggered, this, &MWindow::contact_info);
    connect(ui->actionLog_Out, &QAction::triggered, this, &MWindow::log_out);

    ui->Rotate_slider->setRange(0, 360);
    ui->Rotate_slider->setValue(0);
}

MWindow::~MWindow() = default;

void MWindow::goto_trend_analysis() {
    ScreenStack::push(new TWindow(user_details), ScreenKind::Main);
}

void MWindow::goto_result_display(const QStringList& lines, const QString& title) {
    vardeen::goto_result_display(this, lines, title);
}

} // namespace vardeen
