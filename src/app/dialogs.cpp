// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs.h"

#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>

namespace shelfwise::app {
namespace {

// The windows' style sheets take the frame off plain buttons, and a box sizes itself to its text
// alone, so a title longer than the text was cut in the title bar: framed buttons, and room for
// the whole title.
void fit_box(QMessageBox& box) {
    const int title_width = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle());
    box.setStyleSheet(QString("QPushButton { color: #24364b; background: white; border: 1px solid #64748b;"
                              " border-radius: 4px; padding: 4px 16px; min-width: 64px; }"
                              "QPushButton:hover { background: #cbdff6; }"
                              "QPushButton:default { border: 2px solid #1756a9; }"
                              "QLabel#qt_msgbox_label { min-width: %1px; }")
                          .arg(title_width + 80));
}

class MessageBoxDialogs final : public Dialogs {
public:
    void show_info(QWidget* parent, const std::string& title, const std::string& text) override {
        show(parent, QMessageBox::Information, title, text);
    }
    void show_warning(QWidget* parent, const std::string& title, const std::string& text) override {
        show(parent, QMessageBox::Warning, title, text);
    }
    void show_error(QWidget* parent, const std::string& title, const std::string& text) override {
        show(parent, QMessageBox::Critical, title, text);
    }
    bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox box(QMessageBox::Question,
                        QString::fromStdString(title),
                        QString::fromStdString(text),
                        QMessageBox::NoButton,
                        parent);
        auto* yes = box.addButton("はい", QMessageBox::YesRole);
        box.addButton("いいえ", QMessageBox::NoRole);
        fit_box(box);
        box.exec();
        return box.clickedButton() == yes;
    }
    Answer ask_yes_no_cancel(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox box(QMessageBox::Question,
                        QString::fromStdString(title),
                        QString::fromStdString(text),
                        QMessageBox::NoButton,
                        parent);
        auto* yes = box.addButton("はい", QMessageBox::YesRole);
        auto* no = box.addButton("いいえ", QMessageBox::NoRole);
        auto* cancel = box.addButton("キャンセル", QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        fit_box(box);
        box.exec();
        if (box.clickedButton() == yes)
            return Answer::YES;
        if (box.clickedButton() == no)
            return Answer::NO;
        return Answer::CANCEL;
    }

private:
    static void show(QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text) {
        QMessageBox box(
            icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::NoButton, parent);
        box.addButton("OK", QMessageBox::AcceptRole);
        fit_box(box);
        box.exec();
    }
};

} // namespace

std::unique_ptr<Dialogs> make_message_box_dialogs() {
    return std::make_unique<MessageBoxDialogs>();
}

} // namespace shelfwise::app
