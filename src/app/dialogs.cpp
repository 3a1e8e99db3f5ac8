// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs.h"

#include <QMessageBox>
#include <QPushButton>

namespace shelfwise::app {
namespace {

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
        box.exec();
    }
};

} // namespace

std::unique_ptr<Dialogs> make_message_box_dialogs() {
    return std::make_unique<MessageBoxDialogs>();
}

} // namespace shelfwise::app
