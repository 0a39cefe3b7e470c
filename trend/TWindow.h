#pragma once

#include "core/Navigator.h"
#include "core/UserDetails.h"

#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>

namespace Ui {
class TWindow;
}

namespace vardeen {

// The trend window: compares the results saved in several result images.
class TWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TWindow(UserDetails user_details, Navigator& navigator = Navigator::shell());
    ~TWindow() override;

    void browse_files();
    void analyze();
    void save();
    void reset();
    void goto_home_analysis();

    // Information menu
    void user_info();
    void doc_info();
    void help_info();
    void legal_info();
    void contact_info();
    void log_out();

    void goto_result_display(const QStringList& lines, const QString& title);

    std::unique_ptr<Ui::TWindow> ui;

    UserDetails user_details;
    QStringList img_paths;
    QString dir_paths;
    cv::Mat res_plot_image;
    QPixmap pixmap_img;

private:
    Navigator& navigator;

    // Empties the three views and forgets the plot; Open Files and Reset share it.
    void clear_view();
};

} // namespace vardeen
