#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class ResultDisplay;
}

namespace vardeen {

// The modal dialog through which every list of lines reaches the user: reports, account
// facts, doctor list, help, legal and contact texts, save confirmations.
class ResultDisplay : public QDialog {
    Q_OBJECT
public:
    explicit ResultDisplay(const QStringList& lines);
    ~ResultDisplay() override;

private:
    std::unique_ptr<Ui::ResultDisplay> ui;
};

// Shows `lines` under `title` in a fresh application-modal result dialog and returns
// once the user has closed it, whichever way. `parent` may be null.
void goto_result_display(QWidget* parent, const QStringList& lines, const QString& title);

} // namespace vardeen
