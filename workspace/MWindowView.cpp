// The workspace's view of the image: how it is drawn on the label, zoom and pan, the
// keyboard, undoing points and the status bar.
#include "workspace/ImageNavigator.h"
#include "workspace/MWindow.h"
#include "workspace/MWindowModes.h"
#include "workspace/RulerScale.h"

#include "ui_mainWindow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace vardeen {

namespace {

// Limits and step of the zoom, where 1.0 draws one pixel of the shown image on one pixel of the
// label. One step in and one step out cancel each other unless a limit cuts one of them short.
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;
constexpr double kZoomStep = 1.25;

// Shortcuts go through the button, so a disabled button also disables its key, and the click runs
// every handler connected to it, update_status last.
void clickIfEnabled(QAbstractButton* button) {
    if (button->isEnabled()) {
        button->click();
    }
}

QString keyText(const QKeySequence& keys) {
    return keys.toString(QKeySequence::NativeText);
}

// What can follow an analysis, naming only the controls that are enabled, in few enough
// words that the status bar of a 1024-pixel screen shows them whole.
QString stepAfterResult(const Ui::MWindow& ui) {
    // The names are collected in a fixed order and joined below into one phrase, to which Save is
    // put in front when it is enabled.
    QStringList modes;
    if (ui.Manual_draw->isEnabled()) {
        modes << QStringLiteral("outline by hand");
    }
    if (ui.Wound_cluster->isEnabled()) {
        modes << QStringLiteral("cluster");
    }
    if (ui.Add_wound->isEnabled()) {
        modes << (ui.Remove_wound->isEnabled() ? QStringLiteral("add or remove a wound")
                                               : QStringLiteral("add a wound"));
    }
    // "a, b or c"; "add or remove a wound" brings its own "or".
    QString more = modes.join(QStringLiteral(", "));
    // "outline by hand", "cluster" and "add a wound" become "outline by hand, cluster or add a
    // wound". If the last is "add or remove a wound", the plain comma list stays.
    if (modes.size() > 1 && !modes.last().contains(QStringLiteral(" or "))) {
        more = modes.mid(0, modes.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
               modes.last();
    }
    if (ui.Save->isEnabled()) {
        return more.isEmpty() ? QStringLiteral("Save the result")
                              : QStringLiteral("Save the result, or ") + more;
    }
    if (!more.isEmpty()) {
        // Without Save the phrase opens the sentence, so its first letter is raised: "cluster"
        // becomes "Cluster".
        return more.left(1).toUpper() + more.mid(1);
    }
    return QStringLiteral("No wound to save: press Analyze again or open another photograph");
}

std::vector<cv::Point> toPoints(const std::vector<QPoint>& points) {
    std::vector<cv::Point> out;
    out.reserve(points.size());
    for (const QPoint& point : points) {
        out.emplace_back(point.x(), point.y());
    }
    return out;
}

} // namespace

// Sets up zooming, shortcuts, tooltips and the status bar. It needs the widgets of `ui`, and it
// must create the status labels before the first update_status, which looks them up by name and
// uses them unchecked.
void MWindow::installViewControls() {
    // The picture's size is set here at every zoom; the holder's layout must not hold
    // on to the size of an earlier picture.
    ui->imageHolderLayout->setSizeConstraint(QLayout::SetNoConstraint);
    // The first callback zooms about the given point: two steps multiply the zoom by 1.5625, minus
    // one step by 0.8. The second refits the picture to the view, but only while the zoom is the
    // fitting one.
    new ImageNavigator(
        ui->imageScrollArea, ui->Image_display,
        [this](int steps, QPoint at) {
            // A zoom the user chose stays when the view changes size, as after a key.
            zoom_fits = false;
            set_zoom(zoom * std::pow(kZoomStep, steps), at);
        },
        [this] {
            if (zoom_fits) {
                zoom_to_fit();
            }
        });

    const auto shortcut = [this](const QKeySequence& keys, auto action) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::Open, [this] { clickIfEnabled(ui->Browse_file); });
    shortcut(QKeySequence::Save, [this] { clickIfEnabled(ui->Save); });
    // Return on the main block and Enter on the number pad are different keys to Qt, so each gets
    // its own shortcut.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { clickIfEnabled(ui->Analyze); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { clickIfEnabled(ui->Analyze); });
    shortcut(QKeySequence::ZoomIn, [this] { zoom_in(); });
    // Ctrl + "+" needs Shift on many layouts; the key under it zooms too.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { zoom_in(); });
    shortcut(QKeySequence::ZoomOut, [this] { zoom_out(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { zoom_to_fit(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_1), [this] { zoom_actual_size(); });

    ui->Browse_file->setToolTip(
        QStringLiteral("Open a photograph (%1)").arg(keyText(QKeySequence::Open)));
    ui->Save->setToolTip(QStringLiteral("Save the result beside the photograph (%1)")
                             .arg(keyText(QKeySequence::Save)));
    ui->Analyze->setToolTip(QStringLiteral("Analyze (%1)").arg(keyText(Qt::CTRL | Qt::Key_Return)));
    ui->Manual_draw->setToolTip(QStringLiteral("Outline one wound by hand; %1 or Backspace removes "
                                               "the last point")
                                    .arg(keyText(QKeySequence::Undo)));
    ui->Wound_cluster->setToolTip(QStringLiteral("Sum the wounds inside a polygon; %1 or Backspace "
                                                 "removes the last point")
                                      .arg(keyText(QKeySequence::Undo)));
    ui->imageScrollArea->setToolTip(
        QStringLiteral("Zoom: Ctrl + wheel, %1 / %2, %3 fits, %4 is 100 %. Pan: scroll bars or "
                       "drag with the middle button")
            .arg(keyText(QKeySequence::ZoomIn), keyText(QKeySequence::ZoomOut),
                 keyText(Qt::CTRL | Qt::Key_0), keyText(Qt::CTRL | Qt::Key_1)));

    // Routes the keys of the patient fields through eventFilter before the fields see them.
    for (QPlainTextEdit* edit : patientEdits(*this)) {
        edit->installEventFilter(this);
    }

    auto* mode = new QLabel(this);
    // update_status finds the four labels by these object names; a name changed here must be
    // changed there too.
    mode->setObjectName(QStringLiteral("mode_status"));
    // A long step text is cut rather than widening the window beyond a small screen.
    mode->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* calibration = new QLabel(this);
    calibration->setObjectName(QStringLiteral("calibration_status"));
    auto* warning = new QLabel(this);
    warning->setObjectName(QStringLiteral("calibration_warning"));
    warning->setStyleSheet(QStringLiteral("QLabel { color: #b00020; font-weight: bold; }"));
    auto* analysis = new QLabel(this);
    analysis->setObjectName(QStringLiteral("analysis_status"));
    // The step text takes all the spare width on the left. The permanent widgets sit on the right,
    // where temporary messages do not cover them.
    statusBar()->addWidget(mode, 1);
    statusBar()->addPermanentWidget(warning);
    statusBar()->addPermanentWidget(calibration);
    statusBar()->addPermanentWidget(analysis);

    // After each handler has run (connections run in order), the status follows it.
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(ui->Browse_file),
          static_cast<QAbstractButton*>(ui->Draw_rect), static_cast<QAbstractButton*>(ui->Analyze),
          static_cast<QAbstractButton*>(ui->Save), static_cast<QAbstractButton*>(ui->Reset),
          static_cast<QAbstractButton*>(ui->Manual_draw),
          static_cast<QAbstractButton*>(ui->Wound_cluster),
          static_cast<QAbstractButton*>(ui->Add_wound),
          static_cast<QAbstractButton*>(ui->Remove_wound)}) {
        // This must come after the buttons' own handlers have been connected, or the status would
        // describe the state before the press.
        connect(button, &QAbstractButton::clicked, this, &MWindow::update_status);
    }
    // Moving the slider can change the step text too, for instance when it moves before the second
    // ruler mark.
    connect(ui->Rotate_slider, &QSlider::valueChanged, this, &MWindow::update_status);
    update_status();
}

// Shows an image with lines over it, at the current zoom. The lines belong to this call alone:
// calling without them removes those drawn before.
void MWindow::showImage(const cv::Mat& rgb, const OverlayLines& lines) {
    if (rgb.empty()) {
        // Everything held for the old picture is dropped together. With `shown_image` empty,
        // refreshLabel returns at once, so a later zoom changes only the factor.
        shown_image.release();
        shown_lines.clear();
        label_picture.clear();
        pixmap_img = QPixmap();
        ui->Image_display->clear();
        return;
    }
    // The held image keeps its pixels alive, so the same address and size mean the same
    // picture: nothing draws on a shown image in place.
    const bool sameImage = rgb.data == shown_image.data && rgb.size() == shown_image.size() &&
                           rgb.step == shown_image.step && rgb.type() == shown_image.type();
    // The lines are replaced even for the same picture. A new corner thus redraws only the
    // overlay, and the scaled picture is kept.
    shown_lines = lines;
    if (!sameImage) {
        shown_image = rgb;
        label_picture.clear();
    }
    refreshLabel();
}

// Brings the label in line with `shown_image`, `shown_lines` and `zoom`; showImage and set_zoom
// both end up here after changing one of them.
void MWindow::refreshLabel() {
    if (shown_image.empty()) {
        return;
    }
    // An image of 1000 x 750 at zoom 0.5 gives 500 x 375. A side of 3 pixels at 0.1 would round to
    // 0, so each side is kept at 1 or more.
    const QSize size(std::max(1, static_cast<int>(std::lround(shown_image.cols * zoom))),
                     std::max(1, static_cast<int>(std::lround(shown_image.rows * zoom))));
    // Scaling is the costly part and is repeated only for a new image or a new size.
    if (label_picture.isNull() || label_picture.size() != size ||
        label_picture.sourceSize() != shown_image.size()) {
        label_picture.setImage(shown_image, size);
    }
    pixmap_img = QPixmap::fromImage(label_picture.withOverlay(shown_lines));
    if (pixmap_img.isNull()) {
        ui->Image_display->clear();
        return;
    }
    ui->Image_display->setPixmap(pixmap_img);
    // The layout no longer sets any size, so label and holder are both resized here. The scroll
    // area takes its scroll ranges from the holder.
    ui->Image_display->resize(pixmap_img.size());
    ui->imageHolder->resize(pixmap_img.size());
}

// The zoom at which the whole image is visible, within the limits. It only computes; zoom_to_fit
// applies it.
double MWindow::fittingZoom() const {
    // The display image decides: while a new photograph is being put up, the picture
    // still shown is that of the one before, of another shape.
    const cv::Size image = mod_image.empty() ? shown_image.size() : mod_image.size();
    // Before the window is first shown the view has no size of its own; the resize that
    // showing brings fits the image then.
    if (image.empty() || !isVisible()) {
        return 1.0;
    }
    // This is the size the viewport has with its scroll bars hidden, so bars that happen to be
    // showing do not make the fit smaller.
    const QSize view = ui->imageScrollArea->maximumViewportSize();
    const double fit = std::min(static_cast<double>(view.width()) / image.width,
                                static_cast<double>(view.height()) / image.height);
    // A 1600 x 900 image in an 800 x 600 view gives the smaller of 0.5 and 0.67, so 0.5. A 400 x
    // 300 image would give 2.0 and stays at 1.0: fitting does not enlarge.
    return std::clamp(fit, kMinZoom, 1.0);
}

// Changes the zoom while the image point under `anchor`, given in viewport coordinates, stays
// where it is as far as the scroll ranges allow.
void MWindow::set_zoom(double new_zoom, const QPoint& anchor) {
    new_zoom = std::clamp(new_zoom, kMinZoom, kMaxZoom);
    QScrollBar* horizontal = ui->imageScrollArea->horizontalScrollBar();
    QScrollBar* vertical = ui->imageScrollArea->verticalScrollBar();
    // The image point under the anchor, taken with the old zoom. Scrolled to 200 with the anchor
    // at 100 and zoom 1, x is 300; at zoom 2 the bar goes to 600 - 100 = 500.
    const double x = (horizontal->value() + anchor.x()) / zoom;
    const double y = (vertical->value() + anchor.y()) / zoom;
    zoom = new_zoom;
    // The picture gets its new size before the bars are moved, because a scroll bar cuts a value
    // to its current range, which would still be that of the old size.
    refreshLabel();
    horizontal->setValue(static_cast<int>(std::lround(x * zoom)) - anchor.x());
    vertical->setValue(static_cast<int>(std::lround(y * zoom)) - anchor.y());
}

void MWindow::zoom_in() {
    // A zoom chosen by key is kept when the view is resized, and the middle of the view stays in
    // place.
    zoom_fits = false;
    set_zoom(zoom * kZoomStep, ui->imageScrollArea->viewport()->rect().center());
}

void MWindow::zoom_out() {
    zoom_fits = false;
    set_zoom(zoom / kZoomStep, ui->imageScrollArea->viewport()->rect().center());
}

void MWindow::zoom_to_fit() {
    // Set so that later resizes of the view fit the image again, until another zoom is chosen.
    zoom_fits = true;
    set_zoom(fittingZoom(), QPoint());
}

// Full size refers to the image shown, which may be a reduced copy of the photograph.
void MWindow::zoom_actual_size() {
    zoom_fits = false;
    set_zoom(1.0, ui->imageScrollArea->viewport()->rect().center());
}

// Turns a point on the label into a pixel of the shown image. At zoom 4 the label columns 4 to 7
// all give column 1. Rounding down also keeps a point just left of the picture outside it: -1
// gives -1, where a plain cast would give 0.
QPoint MWindow::displayPoint(const QPoint& labelPoint) const {
    return QPoint(static_cast<int>(std::floor(labelPoint.x() / zoom)),
                  static_cast<int>(std::floor(labelPoint.y() / zoom)));
}

bool MWindow::eventFilter(QObject* watched, QEvent* event) {
    // A patient field holds one line: Enter moves on instead of adding a line nobody sees.
    if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit*>(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Ctrl + Enter is let through, as it is the shortcut for Analyze. A plain Enter is
        // consumed by returning true, so the field never inserts a line break.
        if (enter && !(key->modifiers() & Qt::ControlModifier)) {
            focusNextChild();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MWindow::keyPressEvent(QKeyEvent* event) {
    // Text fields take these keys for their own editing first; only what they leave
    // reaches the window.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter means something here only while a wound is being added; in other modes it goes on
        // to the base class. No button is clicked, so the status has to be updated by hand.
        if (press_mode() == PressMode::AddWound) {
            accept_wound();
            update_status();
            event->accept();
            return;
        }
    }
    if (event->key() == Qt::Key_Escape &&
        (press_mode() == PressMode::AddWound || press_mode() == PressMode::RemoveWound)) {
        drop_wound();
        event->accept();
        return;
    }
    // The key is accepted even when there is no point to take back.
    if (event->key() == Qt::Key_Backspace || event->matches(QKeySequence::Undo)) {
        undo_point();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Takes back the last corner of the outline being drawn. Each branch asks for its mode, an outline
// still open and at least one corner, so an analysed outline is left alone.
void MWindow::undo_point() {
    if (press_mode() == PressMode::AddWound && add_by_hand && !add_corners.empty()) {
        add_corners.pop_back();
        addPaintEvent();
    } else if (press_mode() == PressMode::HandOutline && !done && !pos.empty()) {
        pos.pop_back();
        // Both lists lose their last corner, or display and full-resolution outline would no
        // longer match.
        dpos.pop_back();
        // Drawn directly rather than through boundaryPaintEvent, which does nothing below two
        // corners and would leave the removed line on the screen.
        showImage(mod_image, {toPoints(pos)});
    } else if (press_mode() == PressMode::ClusterPolygon && !finish && !coor.empty()) {
        coor.pop_back();
        // The cluster's corners are drawn over the image returned by the analysis, so that image
        // is the one shown again.
        showImage(res_display_image, clusterOverlay(coor));
    }
    update_status();
}

// Rebuilds all status texts from the window's current state and changes none of that state, so it
// may be called after any action. It relies on the labels made by installViewControls.
void MWindow::update_status() {
    QString step;
    // The first condition that holds decides the text. A mode in progress therefore comes before
    // the ruler marks, those before a finished result, and the result before the advice for a
    // photograph not yet analysed.
    if (mod_image.empty()) {
        step = QStringLiteral("Open a photograph that shows the wound beside a ruler");
    } else if (press_mode() == PressMode::HandOutline && !done) {
        step = QStringLiteral("Click around the wound; press Analyze to close and measure the "
                              "outline");
    } else if (press_mode() == PressMode::AddWound) {
        // Three stages share this mode: drawing by hand, waiting for a first click, and refining a
        // proposed outline.
        step = add_by_hand ? QStringLiteral("Click around the wound point by point; Enter measures "
                                            "it and adds it, Escape drops it")
               : proposal.empty()
                   ? QStringLiteral("Click inside the wound the analysis missed")
                   : QStringLiteral("Click to add to the outline, Shift+click to cut; Enter adds "
                                    "the wound, Escape drops it");
    } else if (press_mode() == PressMode::RemoveWound) {
        step = QStringLiteral("Click the outline or number of the wound to remove; Escape ends");
    } else if (press_mode() == PressMode::ClusterPolygon && !finish) {
        step = QStringLiteral("Click around the wounds to sum; press Analyze to close the "
                              "polygon");
    } else if (calibrating && click && !cx) {
        // After an analysis Draw Rectangle stays disabled until the next Open.
        step = ui->Draw_rect->isEnabled()
                   ? QStringLiteral("The slider moved before the second mark: press Draw "
                                    "Rectangle to mark the ruler again")
                   : QStringLiteral("The slider moved before the second mark: open the "
                                    "photograph again to mark the ruler anew");
    } else if (calibrating && xpoint.empty()) {
        step = QStringLiteral("Click two centimetre marks 5 cm apart on the ruler, e.g. 1 and 6");
    } else if (calibrating && xpoint.size() == 1) {
        step = QStringLiteral("Click the ruler's mark 5 cm from the first");
    } else if (!res_image.empty()) {
        // Reached only when no mode or calibration is waiting for a press, so the user is told
        // what can follow the result.
        step = stepAfterResult(*ui);
    } else if (length) {
        step = QStringLiteral("Turn the rectangle with the slider if needed, then press Analyze");
    } else {
        step = QStringLiteral("Press Draw Rectangle to mark 5 cm on the ruler");
    }
    findChild<QLabel*>(QStringLiteral("mode_status"))->setText(step);

    auto* calibration = findChild<QLabel*>(QStringLiteral("calibration_status"));
    auto* warning = findChild<QLabel*>(QStringLiteral("calibration_warning"));
    if (length) {
        // Counted in pixels of the photograph, as the ruler's marks are read off the photo;
        // the marks themselves are pressed on the display image.
        const double photoPixels = *length * resize_factor.value_or(1.0);
        // With `length` 400 and a resize_factor of 2.5 this reads 1000 photo px and 200.0 px/cm.
        // Without a factor, 1.0 is used and the display length is shown as it is.
        calibration->setText(QStringLiteral("5 cm = %1 photo px \u00b7 %2 px/cm")
                                 .arg(std::lround(photoPixels))
                                 .arg(photoPixels / 5.0, 0, 'f', 1));
        const RulerScale scale = rulerScale(*length, resize_factor.value_or(1.0),
                                            std::max(c.value_or(0), r.value_or(0)));
        warning->setText(scale.verdict == RulerScale::Verdict::Implausible
                             ? QStringLiteral("Ruler mark too short: Analyze will refuse it")
                         : scale.verdict == RulerScale::Verdict::Coarse
                             ? QStringLiteral("Short ruler mark: measurements will be coarse")
                             : QString());
    } else {
        calibration->clear();
        warning->clear();
    }
    // An empty warning is hidden so that it takes no room from the step text.
    warning->setVisible(!warning->text().isEmpty());

    QString summary;
    // Entries without a numeric surface_area are counted but add nothing: areas of 2.5, 1.25 and
    // null read as 3 wounds, 3.75 sq cm in all.
    if (result.is_array() && !result.empty()) {
        double total = 0.0;
        for (const Json& entry : result) {
            const auto area = entry.find("surface_area");
            if (area != entry.end() && area->is_number()) {
                total += area->get<double>();
            }
        }
        summary = QStringLiteral("Last analysis: %1 %2, %3 sq cm in all")
                      .arg(result.size())
                      .arg(result.size() == 1 ? QStringLiteral("wound") : QStringLiteral("wounds"))
                      .arg(total, 0, 'f', 2);
    }
    // Without wounds the summary is empty, which also removes the text of an earlier analysis.
    findChild<QLabel*>(QStringLiteral("analysis_status"))->setText(summary);
}

} // namespace vardeen
