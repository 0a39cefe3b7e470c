#pragma once

#include "app/UserDetails.h"
#include "service/AnalysisClient.h"
#include "service/Json.h"
#include "workspace/UnsavedGuard.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class MWindow;
}

namespace vardeen {

// The measurement workspace: one photograph is opened, calibrated, analysed, outlined or
// clustered and saved. State is plain public members so each mode's handlers, kept in
// their own files, and the tests work on the same values.
class MWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MWindow(UserDetails user_details);
    ~MWindow() override;

    // Which handler receives presses on the image label.
    enum class PressMode { None, Calibration, HandOutline, ClusterPolygon };

    // Image intake
    void browse_file();
    void reset();
    void display_input();
    void display_output();
    // The one way of showing an image: `rgb` is 8-bit, three channels, red-green-blue.
    void showImage(const cv::Mat& rgb);

    // Ruler calibration
    void draw_rect();
    void rotate_rect();
    void rectPaintEvent();
    void getRectPos(const QPoint& pos, Qt::MouseButton button);

    // Analysis and saving
    void onClicked();
    void analyze();
    void qsave();

    // Hand-drawn outline
    void draw_boundary();
    void boundaryPaintEvent();
    void getManualPos(const QPoint& pos, Qt::MouseButton button);

    // Wound clusters
    void cluster_wounds();
    void areaPaintEvent();
    void getAreaPos(const QPoint& pos, Qt::MouseButton button);

    // Information menu and moves to other screens
    void user_info();
    void doc_info();
    void help_info();
    void legal_info();
    void contact_info();
    void log_out();
    void goto_trend_analysis();
    void goto_result_display(const QStringList& lines, const QString& title);

    std::unique_ptr<Ui::MWindow> ui;

    UserDetails user_details;

    QString flag;
    QString category = QStringLiteral("wound");
    QString img_path;
    QString dir_path;
    QString imgcreate;

    cv::Mat orig_image;
    cv::Mat mod_image;
    cv::Mat res_image;
    cv::Mat res_display_image;

    std::optional<double> resize_factor;
    std::optional<int> c;
    std::optional<int> r;
    std::optional<int> new_c;
    std::optional<int> new_r;

    std::vector<int> xpoint;
    std::vector<int> ypoint;
    // Null until calibrated; an integer after a slider change, a fraction from the presses.
    Json angle;
    std::optional<double> length;
    std::optional<double> cx;
    std::optional<double> cy;
    bool click = false;

    std::vector<QPoint> pos;
    std::vector<QPoint> coor;
    PointList dpos;
    bool done = false;
    bool finish = false;

    Json result;
    Json exif;

    QString patientId;
    QString visitDate;
    QString woundType;
    QString graftName;
    QString graftAmount;
    QString woundDepth;
    QString Gender;
    QString patientHt;
    QString patientWt;
    QString Age;
    QString Ethnicity;
    Json patient_data;

    QPixmap pixmap_img;

    PressMode press_mode = PressMode::None;
    UnsavedGuard unsaved;
};

} // namespace vardeen
