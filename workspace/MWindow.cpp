#include "workspace/MWindow.h"

#include "core/Settings.h"
#include "dialogs/FileDialog.h"
#include "dialogs/MessageBox.h"
#include "dialogs/ResultDisplay.h"
#include "dialogs/StartFolder.h"
#include "report/EnabledFollower.h"
#include "workspace/ImageIntake.h"
#include "workspace/LabelPressFilter.h"

#include "ui_mainWindow.h"

#include <QFileInfo>
#include <QGuiApplication>

namespace vardeen {

MWindow::MWindow(UserDetails user_details, Navigator& navigator)
    : ui(std::make_unique<Ui::MWindow>())
    , user_details(std::move(user_details))
    , navigator(navigator) {
    ui->setupUi(this);
    UnsavedGuard::watchClose();

    ui->Draw_rect->setEnabled(false);
    ui->Rotate_slider->setEnabled(false);
    ui->wound_button->setChecked(true);
    ui->Analyze->setEnabled(false);
    ui->Save->setEnabled(false);
    ui->Input_image_toggle->setEnabled(false);
    ui->Output_image_toggle->setEnabled(false);
    ui->Manual_draw->setEnabled(false);
    ui->Wound_cluster->setEnabled(false);
    ui->Add_wound->setEnabled(false);
    ui->Remove_wound->setEnabled(false);

    // Top-left, unscaled: a press at label (x, y) is display-image pixel (x, y).
    ui->Image_display->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    connect(ui->actionUser, &QAction::triggered, this, &MWindow::user_info);
    connect(ui->actionTrend_Analysis, &QAction::triggered, this, &MWindow::goto_trend_analysis);
    connect(ui->actionConnect_Doctor, &QAction::triggered, this, &MWindow::doc_info);
    connect(ui->actionHow_To, &QAction::triggered, this, &MWindow::help_info);
    connect(ui->actionLegal, &QAction::triggered, this, &MWindow::legal_info);
    connect(ui->actionContact_Us, &QAction::triggered, this, &MWindow::contact_info);
    connect(ui->actionLog_Out, &QAction::triggered, this, &MWindow::log_out);
    connect(ui->Browse_file, &QPushButton::clicked, this, &MWindow::browse_file);
    connect(ui->Draw_rect, &QPushButton::clicked, this, &MWindow::draw_rect);

    // Range and value are set before the connection, so rotate_rect does not run here.
    ui->Rotate_slider->setRange(0, 360);
    ui->Rotate_slider->setValue(0);
    connect(ui->Rotate_slider, &QSlider::valueChanged, this, &MWindow::rotate_rect);

    connect(ui->skin_button, &QRadioButton::toggled, this, &MWindow::onClicked);
    connect(ui->wound_button, &QRadioButton::toggled, this, &MWindow::onClicked);
    connect(ui->Analyze, &QPushButton::clicked, this, &MWindow::analyze);
    connect(ui->Save, &QPushButton::clicked, this, &MWindow::qsave);
    connect(ui->Reset, &QPushButton::clicked, this, &MWindow::reset);
    connect(ui->Input_image_toggle, &QPushButton::clicked, this, &MWindow::display_input);
    connect(ui->Output_image_toggle, &QPushButton::clicked, this, &MWindow::display_output);
    connect(ui->Manual_draw, &QPushButton::clicked, this, &MWindow::draw_boundary);
    connect(ui->Wound_cluster, &QPushButton::clicked, this, &MWindow::cluster_wounds);
    connect(ui->actionExport_Report, &QAction::triggered, this, &MWindow::export_report);
    EnabledFollower::follow(ui->Save, ui->actionExport_Report);
    connect(ui->Add_wound, &QPushButton::clicked, this, &MWindow::add_wound);
    connect(ui->Remove_wound, &QPushButton::clicked, this, &MWindow::remove_wound);
    connect(ui->actionAdd_Wound, &QAction::triggered, ui->Add_wound, &QPushButton::click);
    connect(ui->actionRemove_Wound, &QAction::triggered, ui->Remove_wound, &QPushButton::click);
    EnabledFollower::follow(ui->Add_wound, ui->actionAdd_Wound);
    EnabledFollower::follow(ui->Remove_wound, ui->actionRemove_Wound);

    ui->Image_display->installEventFilter(new LabelPressFilter(
        [this](const QPoint& labelAt, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
            const QPoint at = displayPoint(labelAt);
            switch (press_mode()) {
            case PressMode::None:
                break;
            case PressMode::Calibration:
                getRectPos(at, button);
                break;
            case PressMode::HandOutline:
                getManualPos(at, button);
                break;
            case PressMode::ClusterPolygon:
                getAreaPos(at, button);
                break;
            case PressMode::AddWound:
                getAddPos(at, button, modifiers);
                break;
            case PressMode::RemoveWound:
                getRemovePos(at, button);
                break;
            }
            update_status();
        },
        this));
    installViewControls();
    installPatientControls();
    connect(ui->actionSave_As, &QAction::triggered, this, &MWindow::save_as);
    EnabledFollower::follow(ui->Save, ui->actionSave_As);
}

MWindow::~MWindow() {
    // The worker reports to this window; it must be done before the window goes.
    drop_full_image();
}

void MWindow::browse_file() {
    if (!unsaved.mayDrop(*this)) {
        return;
    }
    // A new workspace starts where the last one opened a photograph, which is where the
    // nurse's next photo most likely lies.
    QString start = dir_path.isEmpty() ? Settings::current().lastImageFolder() : dir_path;
    if (start.isEmpty() || !QFileInfo(start).isDir()) {
        start = startFolder();
    }
    const QString chosen = FileDialog::getOpenFileName(
        QStringLiteral("Open file"), start, QStringLiteral("Image files (*.jpg *.jpeg *.png)"));
    // A cancelled Open changes nothing: the photograph and the work on it stay usable.
    if (chosen.isEmpty()) {
        return;
    }
    start_photo(chosen);
}

void MWindow::start_photo(const QString& path) {
    // The next Open starts beside the chosen file, also when this one is refused.
    dir_path = QFileInfo(path).absolutePath();
    Settings::remember(Settings::kLastImageFolder, dir_path);

    // The file is read and checked before anything of the shown photograph goes: a file
    // that cannot be opened leaves the workspace as it was, as a cancelled Open does.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    Outcome<QByteArray> bytes = readImageBytes(path);
    cv::Mat preview = bytes.ok() ? previewImage(*bytes.value) : cv::Mat();
    Outcome<OpenedImage> opened = !bytes.ok()       ? Outcome<OpenedImage>::failure(bytes.error)
                                  : preview.empty() ? openImageBytes(*bytes.value, path)
                                                    : Outcome<OpenedImage>::success({});
    QGuiApplication::restoreOverrideCursor();
    if (!opened.ok()) {
        MessageBox::warning(this, QStringLiteral("Open file"),
                            QString::fromStdString(opened.error));
        return;
    }

    clear_photo();
    // The photograph itself and the points marked on it go too, which Reset leaves.
    orig_image.release();
    pos.clear();
    coor.clear();
    img_path = path;
    imgcreate = folderDateText(dir_path);
    // Plain text: a path is never read as markup.
    ui->File_browser->setPlainText(img_path);
    // Every photograph is first shown whole, whatever the zoom of the one before.
    zoom_fits = true;

    if (preview.empty()) {
        takeOpenedImage(std::move(*opened.value));
        zoom = fittingZoom();
        showImage(mod_image);
        ui->Draw_rect->setEnabled(true);
        return;
    }
    mod_image = std::move(preview);
    zoom = fittingZoom();
    showImage(mod_image);
    // The reduced decode is shown at once; the full resolution follows from a worker
    // thread started only now, so it takes no core from the preview, and replaces it.
    // Whatever needs it waits for it.
    const int generation = open_generation;
    full_image =
        std::async(std::launch::async, [this, generation, path, data = std::move(*bytes.value)] {
            Outcome<OpenedImage> decoded = openImageBytes(data, path);
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == open_generation) {
                        take_full_image();
                    }
                },
                Qt::QueuedConnection);
            return decoded;
        });
    ui->Draw_rect->setEnabled(true);
}

void MWindow::clear_photo() {
    drop_full_image();
    img_path.clear();
    mod_image.release();
    resize_factor.reset();
    c.reset();
    r.reset();
    new_c.reset();
    new_r.reset();

    xpoint.clear();
    ypoint.clear();
    angle = Json();
    length.reset();
    cx.reset();
    cy.reset();

    res_image.release();
    res_display_image.release();
    result = Json();
    exif = Json();
    result_pixels_per_cm.reset();
    clear_corrections();

    // Every mode ends with the photograph: a new one is calibrated only once Draw
    // Rectangle is pressed for it, so no press is taken that Analyze could not use.
    flag.clear();
    calibrating = false;

    // The slider's return to 0 is a change like any other: the calibration is blocked
    // until Draw Rectangle.
    ui->Rotate_slider->setValue(0);
    ui->Rotate_slider->setEnabled(false);
    for (QWidget* control :
         {ui->Draw_rect, ui->Analyze, ui->Save, ui->Input_image_toggle, ui->Output_image_toggle,
          ui->Manual_draw, ui->Wound_cluster, ui->Add_wound, ui->Remove_wound}) {
        control->setEnabled(false);
    }
}

MWindow::PressMode MWindow::press_mode() const {
    if (calibrating) {
        return PressMode::Calibration;
    }
    if (flag == QLatin1String("Draw Manually")) {
        return PressMode::HandOutline;
    }
    if (flag == QLatin1String("Cluster Wounds")) {
        return PressMode::ClusterPolygon;
    }
    if (flag == QLatin1String("Add Wound")) {
        return PressMode::AddWound;
    }
    if (flag == QLatin1String("Remove Wound")) {
        return PressMode::RemoveWound;
    }
    return PressMode::None;
}

// A missing key or a value that is not a string gives an empty text, just as having no record
// does, so callers cannot tell these cases apart.
QString MWindow::patient_text(const char* key) const {
    if (!patient_data.is_object()) {
        return QString();
    }
    const auto value = patient_data.find(key);
    return value != patient_data.end() && value->is_string()
               ? QString::fromStdString(value->get<std::string>())
               : QString();
}

void MWindow::takeOpenedImage(OpenedImage opened) {
    orig_image = std::move(opened.original);
    c = orig_image.cols;
    r = orig_image.rows;
    new_c = opened.geometry.cols;
    new_r = opened.geometry.rows;
    resize_factor = opened.geometry.resizeFactor;
    mod_image = std::move(opened.display);
}

void MWindow::take_full_image() {
    // The future is already empty when await_full_image took the result first; the worker's queued
    // call then has nothing to do.
    if (!full_image.valid()) {
        return;
    }
    Outcome<OpenedImage> opened = full_image.get();
    if (!opened.ok()) {
        // orig_image is still empty at this point, so the preview is withdrawn too and the
        // controls that work on a photograph are disabled.
        mod_image.release();
        showImage(mod_image);
        ui->Draw_rect->setEnabled(false);
        ui->Rotate_slider->setEnabled(false);
        ui->Analyze->setEnabled(false);
        ui->Manual_draw->setEnabled(false);
        MessageBox::warning(this, QStringLiteral("Open file"),
                            QString::fromStdString(opened.error));
        update_status();
        return;
    }
    // Comparing pixel addresses tells whether the label shows the preview or something else, such
    // as a result, which must then stay on screen. This has to come before takeOpenedImage
    // replaces mod_image.
    const bool previewShown = !shown_image.empty() && shown_image.data == mod_image.data;
    takeOpenedImage(std::move(*opened.value));
    if (previewShown) {
        showImage(mod_image, shown_lines);
    }
}

bool MWindow::await_full_image() {
    if (full_image.valid()) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        full_image.wait();
        QGuiApplication::restoreOverrideCursor();
        take_full_image();
    }
    return !orig_image.empty();
}

void MWindow::drop_full_image() {
    // Counted up even when no decode is pending, since a result already taken by await_full_image
    // may still have its queued call on the way.
    ++open_generation;
    if (full_image.valid()) {
        // A running decode is not interrupted, so this blocks the window until the worker ends.
        // The worker uses this window as the target of its queued call and must not outlive it.
        full_image.wait();
        full_image = {};
    }
}

void MWindow::reset() {
    if (!unsaved.mayDrop(*this)) {
        return;
    }
    clear_photo();
    ui->File_browser->clear();
    showImage(cv::Mat());
}

void MWindow::display_input() {
    showImage(mod_image);
}

void MWindow::display_output() {
    showImage(res_display_image);
}

void MWindow::goto_trend_analysis() {
    if (!unsaved.mayDrop(*this)) {
        return;
    }
    navigator.showTrend(user_details);
}

void MWindow::goto_result_display(const QStringList& lines, const QString& title) {
    // The qualified name reaches the free function; unqualified, the call would find this
    // two-argument method and fail to compile.
    vardeen::goto_result_display(this, lines, title);
}

} // namespace vardeen
