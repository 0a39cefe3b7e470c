// The patient fields of the workspace: the patient the next result is filed under, New
// Patient, the Visit Date's calendar and the question about a date that reads wrongly.
#include "dialogs/QuestionBox.h"
#include "service/ResultDate.h"
#include "service/ResultRead.h"
#include "workspace/MWindow.h"
#include "workspace/MWindowModes.h"
#include "workspace/SelectOnEntry.h"
#include "workspace/VisitDateReading.h"

#include "ui_mainWindow.h"

#include <QCalendarWidget>
#include <QFile>
#include <QLocale>
#include <QPlainTextEdit>
#include <QShortcut>

namespace vardeen {

namespace {

// A day in words, which no reader takes for another: "7 March 2024".
QString dayInWords(const CivilDate& date) {
    // The locale is fixed to English so that the month matches the English question, whatever the
    // system's language.
    return QLocale(QLocale::English)
        .toString(QDate(date.year, date.month, date.day), QStringLiteral("d MMMM yyyy"));
}

} // namespace

void MWindow::installPatientControls() {
    for (QPlainTextEdit* edit : patientEdits(*this)) {
        SelectOnEntry::install(edit);
    }

    ui->visit_date->setPlaceholderText(QStringLiteral("yyyy-mm-dd"));
    ui->visit_date->setToolTip(
        QStringLiteral("Type the date as %1, or pick it from the calendar (%2)")
            .arg(QString::fromLatin1(kVisitDateForms),
                 QKeySequence(Qt::ALT | Qt::Key_Down).toString(QKeySequence::NativeText)));
    // One calendar serves every opening: show_visit_calendar sets its date and place,
    // pick_visit_date hides it again. The window owns it as its parent.
    visit_calendar = new QCalendarWidget(this);
    visit_calendar->setObjectName(QStringLiteral("visit_calendar"));
    // As a popup it is a window of its own that closes on a press outside it, which is why it is
    // placed in global coordinates.
    visit_calendar->setWindowFlags(Qt::Popup);
    visit_calendar->setGridVisible(true);
    visit_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    visit_calendar->setFirstDayOfWeek(Qt::Monday);
    // A mouse click sends `clicked`, Enter or a double click sends `activated`. A double click may
    // pick the same day twice, which only writes the same text again.
    connect(visit_calendar, &QCalendarWidget::clicked, this, &MWindow::pick_visit_date);
    connect(visit_calendar, &QCalendarWidget::activated, this, &MWindow::pick_visit_date);
    connect(ui->visit_date_calendar, &QToolButton::clicked, this, &MWindow::show_visit_calendar);
    // The key a date field's drop-down answers to; the button itself takes no focus, so
    // tabbing runs from field to field.
    auto* open = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), ui->visit_date);
    // The shortcut answers only while the Visit Date field itself has the focus.
    open->setContext(Qt::WidgetShortcut);
    connect(open, &QShortcut::activated, this, &MWindow::show_visit_calendar);

    connect(ui->patient_id, &QPlainTextEdit::textChanged, this, &MWindow::update_next_patient);
    connect(ui->actionNew_Patient, &QAction::triggered, this, &MWindow::new_patient);
    // No change of text has been signalled yet, so the label is filled once by hand.
    update_next_patient();
}

// Empties the fields only. `patient_data`, the record sent with the result on screen, is not
// touched, so Save still files that result under its own patient.
void MWindow::new_patient() {
    for (QPlainTextEdit* edit : patientEdits(*this)) {
        edit->clear();
    }
    ui->patient_id->setFocus(Qt::OtherFocusReason);
}

void MWindow::update_next_patient() {
    // An ID of blanks only counts as no ID.
    const QString id = ui->patient_id->toPlainText().trimmed();
    ui->next_patient->setText(id.isEmpty()
                                  ? QStringLiteral("No Patient ID: the next result is filed "
                                                   "without one")
                                  : QStringLiteral("Next result for: %1").arg(id));
}

void MWindow::show_visit_calendar() {
    // An empty or unreadable date opens the calendar at today, a readable one at its own day.
    const auto typed = parseVisitDate(ui->visit_date->toPlainText().toStdString());
    visit_calendar->setSelectedDate(typed ? QDate(typed->year, typed->month, typed->day)
                                          : QDate::currentDate());
    visit_calendar->adjustSize();
    // The calendar's top left corner goes to the field's bottom left corner, translated to the
    // screen.
    visit_calendar->move(ui->visit_date->mapToGlobal(QPoint(0, ui->visit_date->height())));
    visit_calendar->show();
    visit_calendar->setFocus(Qt::PopupFocusReason);
}

void MWindow::pick_visit_date(const QDate& date) {
    visit_calendar->hide();
    // The one form that no reader takes for another day.
    ui->visit_date->setPlainText(date.toString(Qt::ISODate));
    ui->visit_date->setFocus(Qt::OtherFocusReason);
}

// Returns true when the analysis may go on: either the date needs no question or the user answered
// Yes. On false the field is ready for correction.
bool MWindow::confirm_visit_date() {
    const QString typed = ui->visit_date->toPlainText();
    const VisitDateReading reading = readVisitDate(typed.toStdString());
    QString question;
    if (reading.kind == VisitDateReading::Kind::TwoWays) {
        // Read month first, 03/04/2024 is 4 March; read day first, it is 3 April. The texts are
        // filled in by one arg call, so a "%2" typed into the field is shown as typed and not
        // replaced.
        question =
            QStringLiteral("The Visit Date \u201c%1\u201d can be read two ways. It will be "
                           "read month first, as %2. If you meant %3, choose No and type "
                           "it as yyyy-mm-dd or pick it from the calendar.\n\nAnalyze "
                           "with the visit on %2?")
                .arg(typed.trimmed(), dayInWords(*reading.date), dayInWords(*reading.dayFirst));
    } else if (reading.kind == VisitDateReading::Kind::NotRead) {
        // The date is chosen here with an empty visit date, leaving the photo's capture date and
        // `imgcreate` as sources, so the question can name the day the result would get.
        const std::string captureDate = readCaptureDate(QFile::encodeName(img_path).toStdString());
        const ResultDate fallback =
            chooseResultDate(std::string(), captureDate, imgcreate.toStdString());
        const auto day = parseVisitDate(fallback.text);
        const QString dated =
            day ? QStringLiteral("dated %1, the %2")
                      .arg(dayInWords(*day),
                           QString::fromStdString(dateSourceText(fallback.source)))
                : QStringLiteral("undated");
        question = QStringLiteral("The Visit Date \u201c%1\u201d is not a date this program reads "
                                  "(%2), so the result would be %3. Choose No to correct "
                                  "it.\n\nAnalyze without the visit date?")
                       .arg(typed.trimmed(), QString::fromLatin1(kVisitDateForms), dated);
    } else {
        return true;
    }
    if (QuestionBox::yesNo(this, QStringLiteral("Visit Date"), question) ==
        QuestionBox::Answer::Yes) {
        return true;
    }
    // With the whole text selected, the next key typed replaces the rejected date.
    ui->visit_date->setFocus(Qt::OtherFocusReason);
    ui->visit_date->selectAll();
    return false;
}

} // namespace vardeen
