// SPDX-License-Identifier: GPL-3.0-or-later
// Settings validation and saving: the unsaved-changes flag and its title mark, the save feedback
// beside both save buttons, the guard against changes during a run, and taking the typed values
// over into the configuration.

#include "settings_saver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <service/loan_extension.h>
#include <service/log_format.h>

#include <app/app_context.h>
#include <app/email_tab.h>
#include <app/library_tab.h>
#include <app/library_tab_rules.h>
#include <app/other_tab.h>
#include <app/run_coordinator.h>
#include <foundation/errors.h>
#include <foundation/text.h>
#include <platform/platform.h>
#include <site/scraper.h>

namespace shelfwise::app {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The trimmed text of a mail-tab entry; absent when the tab has no such entry.
std::optional<std::string> entry_text(const QObject& window, const char* name) {
    // An absent entry and an empty one are different answers: take_over_form() leaves the stored
    // value alone for the first, while the second is text the user has cleared.
    if (auto* e = window.findChild<QLineEdit*>(name))
        return text::strip(e->text().toStdString());
    return std::nullopt;
}

} // namespace

// --- the flag and the title ---------------------------------------------------------------------

void SettingsSaver::set_window_title_unsaved(bool unsaved) {
    // The title is put together anew on each call instead of adding to the present one, so the "
    // *" cannot pile up.
    const std::string title =
        "図書館データ連携ツール (Shelfwise " + read_app_version(platform::resource_folder()) + ")";
    host_.window->setWindowTitle(q(unsaved ? title + " *" : title));
}

void SettingsSaver::clear_unsaved_mark() {
    dirty_ = false;
    set_window_title_unsaved(false);
}

// The saver keeps references to the context, the run coordinator and both tabs, so they must
// outlive it. The body uses host_, not host, which has been moved from by then. The window is the
// context object of the timer's connection, so Qt drops the connection with the window; the lambda
// also holds this, so the saver has to exist for as long as the timer can fire.
SettingsSaver::SettingsSaver(
    AppContext& context, RunCoordinator& runs, LibraryTab& library_tab, EmailTab& email_tab, SettingsSaverHost host)
    : context_(context), runs_(runs), library_tab_(library_tab), email_tab_(email_tab), host_(std::move(host)) {
    // The pending return of the save feedback to "idle".
    feedback_reset_timer_ = new QTimer(host_.window);
    feedback_reset_timer_->setObjectName(FEEDBACK_RESET_TIMER_NAME);
    feedback_reset_timer_->setSingleShot(true);
    QObject::connect(
        feedback_reset_timer_, &QTimer::timeout, host_.window, [this] { show_feedback("idle", IDLE_FEEDBACK_TEXT); });
}

void SettingsSaver::log(const std::string& line, bool error, const std::string& tag) {
    host_.log(line, error, tag);
}

void SettingsSaver::mark_dirty() {
    // Filling the fields by code can raise the same change signals as typing does; such changes at
    // start-up, and those during a run, must not count as the user's.
    if (host_.initializing() || runs_.is_running())
        return;
    // Only the first change after a save touches the title and the labels; further keystrokes end
    // here.
    if (dirty_)
        return;
    dirty_ = true;
    set_window_title_unsaved(true);
    show_feedback("unsaved", "未保存の変更があります");
}

// Called by save() and also by the set-up wizard, which writes the configuration itself and needs
// only the flag, the title and the feedback brought into line.
void SettingsSaver::mark_saved(const std::string& message) {
    dirty_ = false;
    set_window_title_unsaved(false);
    show_feedback("saved", message);
    reset_feedback_later();
}

// --- feedback -----------------------------------------------------------------------------------

void SettingsSaver::show_feedback(const std::string& state, const std::string& message) {
    // The state decides the look of buttons and labels together. The buttons are set first,
    // because an empty message ends the method before the labels are reached.
    const SaveFeedbackStyle style = save_feedback_style(state, context_.ui_colors);
    configure_save_buttons(
        style.button_text, style.button_enabled ? "normal" : "disabled", style.button_color, style.button_hover);
    // During a run the buttons stay disabled whatever the state's style says, except in "saving".
    // Only the enabled state is overridden; the text and colours set just above remain.
    if (runs_.is_running() && style.state != "saving")
        configure_save_buttons(std::nullopt, "disabled");
    if (message.empty())
        return;
    // The labels sit on different tabs and are looked up by name on each call. A missing one is
    // skipped, so the other still gets the message.
    for (const char* name : {"save_feedback_label", "email_save_feedback_label"}) {
        auto* label = host_.window->findChild<QLabel*>(name);
        if (!label)
            continue;
        label->setProperty("feedback_state", q(style.state));
        label->setProperty("fg", q(style.label_fg));
        label->setProperty("bg", q(style.label_bg));
        // The look first, so that the pill's width is measured with its bold font and padding.
        label->setStyleSheet("QLabel { color: " + q(style.label_fg) + "; background: " + q(style.label_bg) +
                             "; border-radius: 15px; padding: 0px 14px; font-size: 12px; font-weight: bold; }");
        label->ensurePolished();
        label->setText(q(message));
        // The fixed width is measured again for each message; otherwise a short text would keep
        // the pill of a longer one, or a long text would be cut off.
        label->setFixedWidth(label->sizeHint().width());
        label->updateGeometry();
    }
}

void SettingsSaver::configure_save_buttons(const std::optional<std::string>& text,
                                           const std::optional<std::string>& state,
                                           const std::optional<std::string>& color,
                                           const std::optional<std::string>& hover) {
    // An argument without a value means "leave as it is", so a caller can disable the buttons
    // without knowing their present text or colours.
    for (QPushButton* button : {library_tab_.save_user_button, email_tab_.save_email_button}) {
        if (!button)
            continue;
        if (text)
            button->setText(q(*text));
        // Only the word "disabled" disables a button; any other state, such as "normal", enables
        // it.
        if (state)
            button->setEnabled(*state != "disabled");
        if (color)
            button->setProperty("save_color", q(*color));
        if (hover)
            button->setProperty("save_hover", q(*hover));
        // A style sheet is replaced as a whole, so both colours are remembered as properties on
        // the button and read back here. With a new hover colour alone, the rule for the normal
        // colour is rebuilt from "save_color" and not lost. A colour never set leaves its rule
        // out.
        if (color || hover) {
            const QString c = button->property("save_color").toString();
            const QString h = button->property("save_hover").toString();
            QString sheet;
            if (!c.isEmpty())
                sheet += "QPushButton { background: " + c + "; }";
            if (!h.isEmpty())
                sheet += " QPushButton:hover { background: " + h + "; }";
            button->setStyleSheet(sheet);
        }
    }
}

void SettingsSaver::reset_feedback_later() {
    // Only the latest reset fires: starting the timer again replaces a pending one.
    feedback_reset_timer_->stop();
    feedback_reset_timer_->start(SAVE_FEEDBACK_RESET_MS);
}

// --- guard --------------------------------------------------------------------------------------

bool SettingsSaver::setting_change_blocked() {
    // Each refused call writes a log line, so ask once at the start of an action, as save() and
    // SetupWizard::start() do, and not as a silent test.
    if (!runs_.is_running())
        return false;
    log(SETTING_CHANGE_BLOCKED_LINE);
    return true;
}

// --- validation ---------------------------------------------------------------------------------

bool SettingsSaver::take_over_form() {
    // Reads and corrects the form first and changes context_.config only from
    // replace_library_profile() on, so a refusal over the extension days leaves the configuration
    // untouched. Nothing is written to disk here; that is the work of save().
    try {
        // Name (the field already cuts typed text; this guards what reached it otherwise).
        std::string name = text::strip(library_tab_.combo_text());
        // A name that is too long does not stop the saving. After the warning it is cut, and the
        // cut name goes back into the drop-down so that the form and the stored profile agree.
        if (text::length(name) > LIBRARY_NAME_MAX_CHARS) {
            context_.dialogs->show_warning(
                host_.window, "文字数制限", "図書館名は24文字以内で入力してください。\n自動的に切り詰めて保存します。");
            name = cut_library_name(name);
            library_tab_.set_combo_text(name);
        }

        // URL.
        const auto [url, corrected] = normalize_library_url(library_tab_.target_url_entry->text().toStdString());
        // The corrected address is shown in the field and logged, so the user can see that what is
        // stored differs from what was typed.
        if (corrected) {
            library_tab_.target_url_entry->setText(q(url));
            log("[INFO] 図書館URLの入力ミスを補正しました: " + url);
        }

        // The mail entries, corrected first, and the other typed values.
        email_tab_.normalize_entries();
        const auto gmail_id = entry_text(*host_.window, "gmail_id_entry");
        const auto gmail_password = entry_text(*host_.window, "gmail_password_entry");
        const std::string subject_keyword = text::strip(library_tab_.subject_keyword_entry->text().toStdString());
        const long long wait_time = parse_wait_time_minutes(library_tab_.wait_time_entry->text().toStdString());
        const std::optional<int> extension_days =
            parse_extension_days(library_tab_.auto_extend_days_entry->text().toStdString(),
                                 loan_extension::DEFAULT_DUE_WITHIN_DAYS,
                                 loan_extension::MAX_DUE_WITHIN_DAYS);
        // Unlike the name and the address, a refused number of days is not corrected: the user is
        // told the range and has to enter it again.
        if (!extension_days) {
            context_.dialogs->show_warning(host_.window,
                                           "入力エラー",
                                           "自動延長の日数は 0 から " +
                                               std::to_string(loan_extension::MAX_DUE_WITHIN_DAYS) +
                                               " までの数字で入力してください。");
            return false;
        }
        // Puts the parsed number back, so the field shows exactly what goes into the profile.
        library_tab_.auto_extend_days_entry->setText(q(std::to_string(*extension_days)));
        const auto result_email = entry_text(*host_.window, "result_email_entry");
        auto* send_switch = host_.window->findChild<QAbstractButton*>("send_result_email_switch");

        // The active profile, renamed when the name changed.
        const std::optional<std::string> edited = host_.edited_profile();
        // The name under which the profile is to be found before this save. If the form was opened
        // on "A" and now says "B", previous is "A" and name is "B", which makes it a rename.
        // Without an edited profile the configuration's own name serves, and without that an empty
        // string.
        const std::string previous =
            edited ? *edited
            : context_.config.contains("library_name") && context_.config["library_name"].is_string()
                ? context_.config["library_name"].get<std::string>()
                : std::string();
        // The cards are taken from the configuration, not from the form; a missing or wrongly
        // typed list becomes an empty array, so the profile's "users" is an array in any case.
        const Config users = context_.config.contains("users") && context_.config["users"].is_array()
                                 ? context_.config["users"]
                                 : Config::array();
        const Config profile{
            {"name", name},
            {"target_url", url},
            {"users", users},
            {"monitor_enabled", library_tab_.library_monitor_switch->isChecked()},
            {"subject_keyword", subject_keyword},
            {"wait_time_minutes", wait_time},
            {loan_extension::AUTO_ENABLED_KEY, library_tab_.auto_extend_switch->isChecked()},
            {loan_extension::AUTO_DAYS_KEY, *extension_days},
        };
        try {
            context_.config_manager->replace_library_profile(context_.config, previous, profile);
        } catch (const ValueError& e) {
            // A ValueError is about the input, so its message goes to the user in a dialog. Other
            // exceptions go to the outer handler, which logs them.
            context_.dialogs->show_warning(host_.window, "入力エラー", e.what());
            return false;
        }
        // The drop-down follows the profiles.
        host_.profile_taken_over(name);
        // The profile is already in the configuration at this point, so a failure to refill the
        // drop-down is ignored and the take-over goes on. The name is set again after the refill
        // to keep the saved profile selected.
        try {
            library_tab_.set_combo_values();
            library_tab_.set_combo_text(name);
        } catch (const std::exception&) {
        }

        // Mail section; an empty app-password entry keeps the stored password.
        Config& email = context_.config["email"];
        // Indexing a missing key creates a null value, and a damaged section may hold another
        // type; both become an empty object before fields are set. As email is a reference, the
        // lines below write straight into context_.config.
        if (!email.is_object())
            email = Config::object();
        // A cleared Gmail ID is stored as empty, and so is the result address below; only the
        // password treats empty as "no change".
        if (gmail_id)
            email["gmail_id"] = *gmail_id;
        if (gmail_password && !gmail_password->empty())
            email["gmail_password"] = context_.config_manager->get_encrypted_password(*gmail_password);
        if (result_email)
            email["result_email"] = *result_email;
        if (send_switch)
            email["send_result_email"] = send_switch->isChecked();

        // The scraper works with the settings just saved.
        context_.scraper->set_config(context_.config);
        return true;
    } catch (const std::exception& e) {
        // Callers need to check only the result: unexpected errors end as a log line and false,
        // not as an exception.
        log(std::string("設定反映エラー: ") + e.what(), true);
        return false;
    }
}

// --- saving -------------------------------------------------------------------------------------

bool SettingsSaver::save() {
    if (setting_change_blocked())
        return false;
    // Each way out from here must replace the "saving" feedback, or the labels would go on saying
    // that a save is under way. Success does it through mark_saved(), and the failures show
    // "error" and start the return to "idle".
    try {
        show_feedback("saving", "設定を保存しています...");
        // Drawn now, before the work starts.
        for (QWidget* w : std::initializer_list<QWidget*>{library_tab_.save_feedback_label,
                                                          host_.window->findChild<QLabel*>("email_save_feedback_label"),
                                                          library_tab_.save_user_button,
                                                          email_tab_.save_email_button})
            if (w && w->isVisible())
                w->repaint();

        // take_over_form() has already given the reason in a dialog or the log, so the label only
        // points to the input. The dirty flag stays as it was, and so does the title.
        if (!take_over_form()) {
            show_feedback("error", "入力内容を確認してください");
            reset_feedback_later();
            return false;
        }
        // The configuration in memory holds the typed values by now even if the file cannot be
        // written. The flag is not cleared in that case, so an unsaved mark stays in the title.
        if (!context_.config_manager->save_config(context_.config)) {
            log("❌ 設定ファイルの書き込みに失敗しました", true);
            show_feedback("error", "設定ファイルの保存に失敗しました");
            reset_feedback_later();
            return false;
        }
        mark_saved("設定を保存しました");
        // While the window is being filled the log line is left out, though the feedback is still
        // shown.
        if (!host_.initializing())
            log("✅ 設定を保存しました", false, std::string(LOG_SUCCESS));
        // Runs last, when the file is written and the flag is cleared, so whatever the window
        // refreshes here sees the saved state.
        host_.after_save();
        return true;
    } catch (const std::exception& e) {
        log(std::string("❌ 保存処理中にエラーが発生しました: ") + e.what(), true);
        show_feedback("error", "保存処理でエラーが発生しました");
        reset_feedback_later();
        return false;
    }
}

} // namespace shelfwise::app
