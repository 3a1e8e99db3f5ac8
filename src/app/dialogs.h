// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The message boxes of the window, behind one small interface so that tests answer them without a
// person (the product shows them as modal message boxes over the window).

#include <memory>
#include <string>

class QWidget;

namespace shelfwise::app {

enum class Answer { YES, NO, CANCEL };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_info(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void show_warning(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void show_error(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual Answer ask_yes_no_cancel(QWidget* parent, const std::string& title, const std::string& text) = 0;
};

// Modal message boxes with Japanese button labels.
std::unique_ptr<Dialogs> make_message_box_dialogs();

} // namespace shelfwise::app
