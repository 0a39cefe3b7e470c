#include "dialogs/ResultDisplay.h"

#include "ui_result_display.h"

#include <QTextCursor>

namespace vardeen {

ResultDisplay::ResultDisplay(const QStringList& lines)
    : ui(std::make_unique<Ui::ResultDisplay>()) {
    ui->setupUi(this);
    connect(ui->Result_Cancel, &QPushButton::clicked, this, &QDialog::close);

    // Lines go in as plain text, one block each: e-mail addresses in angle brackets or a
    // double blank must show exactly as written, which rich-text appending would not keep.
    ui->Result_Display->clear();
    QTextCursor cursor(ui->Result_Display->document());
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            cursor.insertBlock();
        }
        cursor.insertText(lines.at(i));
    }
    ui->Result_Display->moveCursor(QTextCursor::Start);
}

ResultDisplay::~ResultDisplay() = default;

void goto_result_display(QWidget* parent, const QStringList& lines, const QString& title) {
    ResultDisplay dialog(lines);
    if (parent) {
        // Centred over the window that asked, yet still a window of its own.
        dialog.setParent(parent, dialog.windowFlags() | Qt::Dialog);
    }
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

} // namespace vardeen
