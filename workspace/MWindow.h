#pragma once

#include "core/Navigator.h"
#include "core/UserDetails.h"
#include "service/AnalysisClient.h"
#include "service/Json.h"
#include "workspace/ImageIntake.h"
#include "workspace/LabelPicture.h"
#include "workspace/UnsavedGuard.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>

#include <future>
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
    explicit MWindow(UserDetails user_details, Navigator& navigator = Navigator::shell());
    ~MWindow() override;

    // Which handler receives presses on the image label.
    enum class PressMode { None, Calibration, HandOutline, ClusterPolygon };

    // Image intake
    void browse_file();
    void reset();
    void display_input();
    void display_output();
    // The one way of showing an image: `rgb` is 8-bit, three channels, red-green-blue (or
    // four with alpha), with `lines` drawn over it in display coordinates. The label's
    // picture of `rgb` is built once and reused while the same image is shown.
    void showImage(const cv::Mat& rgb, const OverlayLines& lines = {});

    // Zoom and pan of the image view; presses stay display-image pixels at any zoom.
    void zoom_in();
    void zoom_out();
    void zoom_to_fit();
    void zoom_actual_size();
    // Sets the zoom, keeping the display point under `anchor` (viewport pixels) in place.
    void set_zoom(double new_zoom, const QPoint& anchor);
    // The display-image pixel under a point of the image label.
    QPoint displayPoint(const QPoint& labelPoint) const;

    // Removes the last point of the outline or cluster polygon being drawn.
    void undo_point();
    // Names the active mode and its next step, the calibration and the latest analysis.
    void update_status();

    // The full-resolution decode of the photograph last opened, when it runs on a worker
    // thread behind a preview: take_full_image takes its result, await_full_image waits
    // for it with a busy cursor (true when a full-resolution image is then open), and
    // drop_full_image waits for it and discards it.
    void take_full_image();
    bool await_full_image();
    void drop_full_image();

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

    // What the image label shows (at the current zoom).
    QPixmap pixmap_img;
    // The image on the label without its lines, held so its pixels stay put while shown.
    cv::Mat shown_image;
    OverlayLines shown_lines;
    LabelPicture label_picture;
    // Label pixels per display-image pixel; follows the view's size until the user zooms.
    double zoom = 1.0;
    bool zoom_fits = true;

    PressMode press_mode = PressMode::None;
    UnsavedGuard unsaved;

    std::future<Outcome<OpenedImage>> full_image;
    // Counts Opens and Resets, so a decode that finishes late is not taken.
    int open_generation = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Navigator& navigator;

    void installViewControls();
    void takeOpenedImage(OpenedImage opened);
    void refreshLabel();
    double fittingZoom() const;
};

} // namespace vardeen
