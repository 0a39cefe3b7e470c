#pragma once

#include "core/Navigator.h"
#include "core/UserDetails.h"
#include "service/ResultRead.h"

#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>
#include <utility>
#include <vector>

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
    // Removes the selected entries of the file list (the Remove button, the Delete key).
    void remove_files();
    void analyze();
    void save();
    void reset();
    void goto_home_analysis();
    // The latest visit of the trend shown as a visit report (PDF) with the healing
    // trajectory and the plot; enabled while Save is.
    void export_report();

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
    // The chosen files as read for the trend shown (path and content), for the healing
    // trajectory and the report; empty when no trend is shown.
    std::vector<std::pair<QString, ResultFileContent>> trend_results;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Navigator& navigator;

    // Fills the healing trajectory box from trend_results.
    void show_trajectory();
    // Empties the three views and forgets the plot; Reset uses it.
    void clear_view();
    // Forgets the plot and the change, which no longer match a changed list.
    void clear_plot();
    // Puts the plot on the label, fitted into the view as the workspace fits a photo.
    void show_plot();
    // Analyze is offered while the list holds a file, Remove while one is selected.
    void update_buttons();
};

// The Patient IDs that results name, in their order, each once.
QStringList patientIdsOf(const std::vector<std::pair<QString, ResultFileContent>>& results);

} // namespace vardeen
