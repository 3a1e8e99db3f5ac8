// SPDX-License-Identifier: GPL-3.0-or-later
// One step of the set-up wizard as a small modal dialog.

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <app/library_tab_rules.h>
#include <app/setup_wizard.h>
#include <foundation/text.h>

namespace shelfwise::app {
namespace {

// Builds the modal dialog for one wizard step and checks what the user types into it. The
// constructor lays out the rows from a SetupStep and keeps a copy of it, because submit() later
// needs its heading and validator. Enter in the entry and the forward button both lead to
// submit(), which strips the text, refuses an empty one, runs the validator and then either shows
// an error in place or stores the value and closes. Cancelling leaves the accepted value unset,
// which is how a caller tells the two endings apart.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QFont meiryo(int pixel_size, bool bold = false) {
    QFont f("Meiryo");
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

// Looks colours up with at(), so a palette lacking one of the keys used here throws
// std::out_of_range instead of yielding a broken rule.
QString dialog_style(const UiColors& c) {
    const auto col = [&c](const char* key) { return q(c.at(key)); };
    QString s;
    s += "QDialog#setup_dialog { background: " + col("app_bg") + "; }\n";
    s += "QFrame#setup_panel { background: " + col("panel") + "; border: 1px solid " + col("panel_border") +
         "; border-radius: 8px; }\n";
    s += "QFrame#setup_panel QLabel { border: none; background: transparent; }\n";
    s += "QLabel#setup_heading { color: " + col("text") + "; }\n";
    s += "QLabel#setup_message, QLabel#setup_note, QCheckBox#setup_show_password { color: " + col("muted") + "; }\n";
    s += "QCheckBox#setup_show_password::indicator { width: 16px; height: 16px; }\n";
    s += "QLabel#setup_error { color: " + col("danger") + "; }\n";
    // The 36 px content height plus a 1 px border above and below gives the 38 px fixed on the
    // entry in the constructor; change them together. Character 42 draws masked input as "*".
    s += "QLineEdit#setup_entry { min-height: 36px; max-height: 36px; background: white; border: 1px solid " +
         col("panel_border") + "; border-radius: 6px; padding: 0px 8px; color: " + col("text") +
         "; lineedit-password-character: 42; }\n";
    s += "QPushButton#setup_cancel_button { background: white; border: 1px solid #cbd5e1; color: " + col("text") +
         "; border-radius: 6px; }\n";
    s += "QPushButton#setup_cancel_button:hover { background: #f1f5f9; }\n";
    s += "QPushButton#setup_submit_button { background: " + col("primary") +
         "; border: none; color: white; border-radius: 6px; }\n";
    s += "QPushButton#setup_submit_button:hover { background: " + col("primary_hover") + "; }\n";
    return s;
}

} // namespace

// Strips before cutting, so that leading spaces do not use up the permitted length.
SetupValidation validate_setup_library_name(const std::string& value) {
    return {cut_library_name(text::strip(value)), ""};
}

SetupValidation validate_setup_library_url(const std::string& value) {
    const std::string url = normalize_library_url(value).first;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return {url, "URLは http:// または https:// で始まる形式で入力してください。"};
    return {url, ""};
}

SetupInputDialog::SetupInputDialog(const SetupStep& step, const UiColors& colors, QWidget* parent)
    : QDialog(parent), step_(step) {
    setObjectName("setup_dialog");
    setWindowTitle(q(step.title));
    setModal(true);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(dialog_style(colors));
    // A note outranks the password flag: a password step with a note gets 340 px, one without gets
    // 320, and a plain step 280. The size is fixed, so an additional row needs a new height here.
    const int height = !step.note.empty() ? 340 : step.password ? 320 : 280;
    setFixedSize(560, height);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* panel = new QFrame(this);
    panel->setObjectName("setup_panel");
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);

    auto* heading = new QLabel(q(step.heading), panel);
    heading->setObjectName("setup_heading");
    heading->setFont(meiryo(17, true));
    layout->addWidget(heading);

    auto* message = new QLabel(q(step.message), panel);
    message->setObjectName("setup_message");
    message->setFont(meiryo(13));
    message->setWordWrap(true);
    message->setMaximumWidth(500);
    layout->addWidget(message);

    entry_ = new QLineEdit(panel);
    entry_->setObjectName("setup_entry");
    entry_->setFont(meiryo(14));
    entry_->setFixedHeight(38);
    entry_->setText(q(step.initial_value));
    if (step.password)
        entry_->setEchoMode(QLineEdit::Password);
    layout->addWidget(entry_);
    connect(entry_, &QLineEdit::returnPressed, this, [this] { submit(); });

    // For other steps show_password_ stays null, and show_password_box() returns that null.
    if (step.password) {
        show_password_ = new QCheckBox("パスワードを表示", panel);
        show_password_->setObjectName("setup_show_password");
        show_password_->setFont(meiryo(12));
        layout->addWidget(show_password_);
        connect(show_password_, &QCheckBox::toggled, this, [this](bool shown) {
            entry_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        });
    }

    if (!step.note.empty()) {
        auto* note = new QLabel(q(step.note), panel);
        note->setObjectName("setup_note");
        note->setFont(meiryo(12));
        note->setWordWrap(true);
        note->setMaximumWidth(500);
        layout->addWidget(note);
    }

    error_ = new QLabel(panel);
    error_->setObjectName("setup_error");
    error_->setFont(meiryo(12, true));
    error_->setWordWrap(true);
    layout->addWidget(error_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton("キャンセル", panel);
    cancel_->setObjectName("setup_cancel_button");
    submit_ = new QPushButton(q(step.submit_label), panel);
    submit_->setObjectName("setup_submit_button");
    for (QPushButton* b : {cancel_, submit_}) {
        b->setFixedSize(120, 36);
        b->setFont(meiryo(13, true));
        // QDialog clicks its default button on Enter, and auto-default buttons can become that
        // default. Switching this off leaves returnPressed as the only reaction to Enter in the
        // entry, so it neither cancels nor submits twice.
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });

    // With entry_ as the context object, Qt drops the timer if the dialog is destroyed within the
    // 100 ms, so the captured pointer is not used after that.
    QTimer::singleShot(100, entry_, [e = entry_] { e->setFocus(); });
}

void SetupInputDialog::submit() {
    const std::string value = text::strip(entry_->text().toStdString());
    // Input of spaces alone is empty by now and stops here, so a validator is not handed an empty
    // string.
    if (value.empty()) {
        error_->setText(q(step_.heading + "を入力してください。"));
        return;
    }
    // Without a validator this initial result stands, and the stripped input is accepted as it is.
    SetupValidation checked{value, ""};
    if (step_.validator)
        checked = step_.validator(value);
    if (!checked.error.empty()) {
        error_->setText(q(checked.error));
        return;
    }
    // Stored before accept(), which ends the modal loop; the caller can then read the validator's
    // corrected value, not the typed one.
    accepted_ = checked.value;
    accept();
}

} // namespace shelfwise::app
