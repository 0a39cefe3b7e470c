#pragma once

#include "core/Navigator.h"
#include "core/UserDetails.h"
#include "service/AnalysisClient.h"
#include "service/Json.h"
#include "workspace/ImageIntake.h"
#include "workspace/LabelPicture.h"
#include "workspace/ResultCorrection.h"
#include "workspace/UnsavedGuard.h"

#include <QDate>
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

class QCalendarWidget;

namespace Ui {
class MWindow;
}

namespace vardeen {

// The measurement workspace: one photograph is opened, calibrated, analysed, outlined or
// clustered and saved. State is plain public members so each mode's handlers, kept in
// their own files, and the tests work on the same values; what belongs to one photograph
// is gathered below and begun and ended in one place each.
class MWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MWindow(UserDetails user_details, Navigator& navigator = Navigator::shell());
    ~MWindow() override;

    // Which handler receives presses on the image label.
    enum class PressMode { None, Calibration, HandOutline, ClusterPolygon, AddWound, RemoveWound };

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

    // Ruler calibration: whether the mark's scale may be measured at, asked at Analyze; a
    // mark too short is refused with the reason, a coarse one asks first.
    bool confirm_ruler_scale();

    // The patient fields
    void new_patient();
    void update_next_patient();
    void show_visit_calendar();
    void pick_visit_date(const QDate& date);
    // Asks before an analysis whose Visit Date would not be read, or could be read as
    // another day; false when the user goes back to correct it.
    bool confirm_visit_date();

    // Analysis and saving
    void onClicked();
    void analyze();
    void qsave();
    // Save under a name and in a folder the user chooses, as Save writes.
    void save_as();
    // The latest result as a visit report (PDF); enabled while Save is.
    void export_report();

    // Hand-drawn outline
    void draw_boundary();
    void boundaryPaintEvent();
    void getManualPos(const QPoint& pos, Qt::MouseButton button);

    // Wound clusters
    void cluster_wounds();
    void areaPaintEvent();
    void getAreaPos(const QPoint& pos, Qt::MouseButton button);

    // Corrections of an automatic result: a wound added from clicks (or drawn point by
    // point where the service proposes no outline) or a wound taken off.
    void add_wound();
    void remove_wound();
    void getAddPos(const QPoint& pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void getRemovePos(const QPoint& pos, Qt::MouseButton button);
    void addPaintEvent();
    // Measures the proposed or drawn outline and joins the wound to the result (Enter or
    // Analyze); drop_wound forgets it (Escape).
    void accept_wound();
    void drop_wound();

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
    QString category = QStringLiteral("wound");
    // The folder of the last chosen file, where the next Open starts; it outlives photos.
    QString dir_path;

    // The photograph being worked on: everything from here to the outline and polygon
    // below belongs to it. start_photo opens one and clear_photo ends the work on it;
    // nothing else sets these back.
    QString img_path;
    QString imgcreate;
    cv::Mat orig_image;
    // The display image, never drawn on.
    cv::Mat mod_image;
    std::optional<double> resize_factor;
    std::optional<int> c;
    std::optional<int> r;
    std::optional<int> new_c;
    std::optional<int> new_r;

    // Its ruler calibration.
    std::vector<int> xpoint;
    std::vector<int> ypoint;
    // Null until calibrated; an integer after a slider change, a fraction from the presses.
    Json angle;
    std::optional<double> length;
    std::optional<double> cx;
    std::optional<double> cy;
    bool click = false;

    // Its latest result.
    cv::Mat res_image;
    cv::Mat res_display_image;
    Json result;
    Json exif;
    // The ruler calibration the result was measured with, in pixels of its image per cm.
    std::optional<double> result_pixels_per_cm;
    // The patient record sent with the analysis of the shown result, keys in the
    // service's order; Save stores it beside the result. Its eleven fields follow.
    Json patient_data;
    QString patientId() const { return patient_text("Patient ID"); }
    QString visitDate() const { return patient_text("Visit Date"); }
    QString woundType() const { return patient_text("Wound Type"); }
    QString graftName() const { return patient_text("Graft Name"); }
    QString graftAmount() const { return patient_text("Graft Size(sq cm)"); }
    QString woundDepth() const { return patient_text("Wound Depth(cm)"); }
    QString patientHt() const { return patient_text("Patient Height(cm)"); }
    QString Age() const { return patient_text("Patient Age"); }
    QString patientWt() const { return patient_text("Patient Weight(kg)"); }
    QString Gender() const { return patient_text("Patient Gender"); }
    QString Ethnicity() const { return patient_text("Patient Ethnicity"); }

    // How each wound of the latest result was outlined and its outline in display pixels,
    // in the order of exif's "wound" list; Save keeps the methods, Remove Wound finds
    // the wound pressed by its outline and the result image is drawn again from them.
    std::vector<std::string> outline_methods;
    std::vector<WoundOutline> wound_outlines;

    // The mode, held once: what Analyze runs next (empty, "Draw Manually", "Cluster
    // Wounds", "Add Wound" or "Remove Wound"), and with it where presses on the image go, unless
    // Draw Rectangle has taken them for the ruler since; a pending outline or polygon waits behind
    // it.
    QString flag;
    bool calibrating = false;
    PressMode press_mode() const;

    // The outline and the polygon of the two pending modes.
    std::vector<QPoint> pos;
    PointList dpos;
    bool done = false;
    std::vector<QPoint> coor;
    bool finish = false;
    // The wound being added: the clicks on it (display pixels, 1 on the wound, 0 off it)
    // and the outline the service proposed from them; or, from a service that proposes
    // none, the corners marked by hand.
    PointList add_points;
    std::vector<int> add_labels;
    WoundOutline proposal;
    bool add_by_hand = false;
    std::vector<QPoint> add_corners;

    // The Visit Date's calendar, a popup under the field.
    QCalendarWidget* visit_calendar = nullptr;

    // What the image label shows (at the current zoom).
    QPixmap pixmap_img;
    // The image on the label without its lines, held so its pixels stay put while shown.
    cv::Mat shown_image;
    OverlayLines shown_lines;
    LabelPicture label_picture;
    // Label pixels per display-image pixel; follows the view's size until the user zooms.
    double zoom = 1.0;
    bool zoom_fits = true;

    UnsavedGuard unsaved;

    std::future<Outcome<OpenedImage>> full_image;
    // Counts Opens and Resets, so a decode that finishes late is not taken.
    int open_generation = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Navigator& navigator;

    // Opens the photograph at `path` in place of the one before; a file that cannot be
    // read, decoded or is damaged is reported and leaves the workspace as it was.
    void start_photo(const QString& path);
    // Ends the work on the photograph: its display image, calibration, result and mode
    // go, the slider returns to 0 and the controls that need them are disabled. Open and
    // Reset both start with it.
    void clear_photo();
    QString patient_text(const char* key) const;
    // Writes the result to `path`, as Save and Save As both do; true once it is written.
    bool write_result(const QString& path);
    // Shows the result image drawn again from the display image and the result's wounds;
    // while an outline is unknown, the wound last added drawn over the result image.
    void redraw_result();
    void clear_corrections();
    void installViewControls();
    void installPatientControls();
    void takeOpenedImage(OpenedImage opened);
    void refreshLabel();
    double fittingZoom() const;
};

} // namespace vardeen
