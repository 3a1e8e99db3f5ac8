// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>

#include <app/library_tab_rules.h>
#include <app/log_view.h>
#include <app/run_tab.h>
#include <foundation/debug_logger.h>
#include <foundation/text.h>
#include <mail/email_monitor.h>
#include <platform/platform.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {
namespace {

// Builds the main window, joins its tabs and parts through callbacks, and turns the live
// configuration and the run state into a status display and log lines. Construction runs from the
// shared context and the run coordinator through the tabs and the parts over them to the first
// fill, and the watch on the configuration file comes last. A status refresh computes a code,
// publishes a copy under status_mutex_ for other threads, then paints the run tab. Log lines from
// any thread enter one queue under log_mutex_ and reach the log area on the window's thread.
// Closing asks about unsaved settings before it stops the mail monitor.
constexpr const char* LIBRARY_SUFFIX = " ／ 対象：";

// The settings controls locked while a run is active, in the order they are locked.
constexpr const char* LOCKED_SETTINGS_CONTROLS[] = {
    "library_name_combo",       "target_url_entry",       "add_library_button",
    "update_library_button",    "delete_library_button",  "card_number_entry",
    "password_entry",           "show_password_button",   "add_user_button",
    "update_user_button",       "delete_user_button",     "move_user_up_button",
    "move_user_down_button",    "library_monitor_switch", "subject_keyword_entry",
    "wait_time_entry",          "auto_extend_switch",     "auto_extend_days_entry",
    "gmail_id_entry",           "gmail_password_entry",   "show_gmail_password_button",
    "send_result_email_switch", "result_email_entry",
};

// Local time. With a four-digit year the text takes 19 characters and a terminator, well within
// the 32 bytes.
std::string now_timestamp() {
    const std::tm tm = platform::local_time(std::time(nullptr));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// A missing key and a value that is not a string both give an empty string, so callers test for
// empty alone and a malformed configuration does not throw here.
std::string config_text(const Config& config, const char* key) {
    const auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// The parameter is moved into options_ first, so the context must be built from the member. That
// relies on options_ being declared before ctx_ in the class, because members are initialised in
// declaration order.
ShelfwiseApp::ShelfwiseApp(AppOptions options)
    : options_(std::move(options)), ctx_(std::make_unique<AppContext>(options_)) {
    // The coordinator comes before the widgets because the tabs take a reference to it. The
    // callbacks handed over here hold only the window's pointer and look up run_tab_ and the other
    // members when called, so none may be called before _create_widgets has run.
    runs_ = std::make_unique<RunCoordinator>(*ctx_, run_window());

    // Appearance, palette, the window itself.
    prepare_toolkit_appearance();
    setObjectName("main_window");
    setWindowTitle(QString::fromStdString("図書館データ連携ツール (Shelfwise " +
                                          read_app_version(platform::resource_folder()) + ")"));
    resize(1000, 800);
    setStyleSheet(build_style_sheet(ctx_->ui_colors));

    // The icon, once early and once more when the window system has settled.
    QTimer::singleShot(200, this, [this] { _set_app_icon(); });
    QTimer::singleShot(1000, this, [this] { _set_app_icon(); });

    // The widgets, filled from the run status and the configuration, then the watch on the
    // configuration file.
    _create_widgets();
    // Publishes the first status snapshot before _load_config_to_ui applies the mail monitor,
    // whose thread would otherwise read the initial code 0 and an empty library name.
    refresh_ui_by_status();
    _load_config_to_ui();
    ConfigWatchHost watch;
    watch.window = this;
    watch.log = [this](const std::string& line) { _log(line); };
    watch.refresh_status = [this] { refresh_ui_by_status(); };
    config_watch_ = std::make_unique<ConfigFileWatch>(*ctx_, *runs_, *library_tab_, *profiles_, std::move(watch));

    // The first messages, once the window is shown. The window background (#f5f7f9) is part of the
    // style sheet. No splash screen is shown by our launcher, so there is none to close.
    QTimer::singleShot(100, this, [this] { run_tab_->log_text->scroll_to_end(); });
    if (ctx_->config_manager->config_valid)
        QTimer::singleShot(500, this, [this] { _log("設定ファイルを正常に読み込みました。"); });
    // The timers above fire from the event loop, so their functions find this flag already false
    // unless something in construction runs an event loop of its own.
    initializing_ = false;
    if (ctx_->config_missing && options_.first_run_wizard)
        QTimer::singleShot(700, this, [this] { setup_wizard_->run(true); });
}

ShelfwiseApp::~ShelfwiseApp() {
    // Workers post to this window and the mail monitor calls it; both must be gone before it is.
    runs_.reset();
    mail_monitor_->stop();
    // Members are destroyed in reverse order of declaration, so ctx_ would outlive mail_monitor_,
    // the log queue and the mutexes. Releasing the monitor here ends it while everything its
    // callbacks use still exists.
    ctx_->email_monitor.reset();
}

RunWindow ShelfwiseApp::run_window() {
    RunWindow window;
    window.widget = this;
    window.log = [this](const std::string& line, bool error, const std::string& tag) { _log(line, error, tag); };
    window.processing_changed = [this](bool flag) { _on_processing_changed(flag); };
    window.reservation_flow_changed = [this] { _sync_reservation_button_state(); };
    window.show_progress = [this](const RunProgress& progress) { _show_run_progress(progress); };
    window.start_fetch = [this] { _execute_scraping(); };
    return window;
}

int ShelfwiseApp::run() {
    show();
    return QApplication::exec();
}

bool ShelfwiseApp::on_window_thread() const {
    return QThread::currentThread() == thread();
}

// Queued even when called on the window's thread: fn runs later from the event loop, never inside
// this call. Qt drops calls still pending when the window is destroyed, so fn may use the window
// but must not be relied on to run.
void ShelfwiseApp::_post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The tabs come first and the parts last, since the parts take references to the tabs. The tabs'
// callbacks go the other way, to parts not yet made, which works because they capture only the
// window and read the member at the time of the call.
void ShelfwiseApp::_create_widgets() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(14, 8, 14, 14);
    tabview = new QTabWidget(central);
    tabview->setObjectName("tabview");
    tabview->tabBar()->setFixedSize(500, 38);
    tabview->tabBar()->setExpanding(false);
    // Made without a parent; addTab hands the tab to the tab widget, which deletes it. The
    // run_tab_ pointer does not own it, and the same holds for the other three tabs.
    run_tab_ = new RunTab;
    connect(run_tab_->execute_button, &QPushButton::clicked, this, [this] { _execute_scraping(); });
    connect(run_tab_->open_excel_button, &QPushButton::clicked, this, [this] { _open_reservation_candidates(); });
    connect(run_tab_->execute_candidate_button, &QPushButton::clicked, this, [this] { _open_library_manager(); });
    tabview->addTab(run_tab_, "実行");
    // The tabs' controls may report a change while the tabs are being built, before the saver
    // exists; no change is the user's then.
    const auto mark_dirty = [this] {
        if (settings_)
            settings_->mark_dirty();
    };
    LibraryTabHost library;
    library.mark_dirty = mark_dirty;
    library.refresh_status = [this] { refresh_ui_by_status(); };
    // Unlike mark_dirty, this callback and those below use the parts without a null check, so the
    // tab may call them only after _create_parts has run.
    library.setting_change_blocked = [this] { return settings_->setting_change_blocked(); };
    library.select_library = [this](const std::string& name) { profiles_->select(name); };
    library.add_library = [this] { profiles_->add(); };
    library.update_library = [this] { profiles_->update(); };
    library.delete_library = [this] { profiles_->remove(); };
    library.check_connections = [this] { card_check_->start(); };
    library.save_settings = [this] { settings_->save(); };
    library.url_edited = mark_dirty;
    library_tab_ = new LibraryTab(*ctx_, *runs_, std::move(library));
    tabview->addTab(library_tab_, "図書館設定");

    EmailTabHost mail;
    mail.mark_dirty = mark_dirty;
    mail.setting_change_blocked = [this] { return settings_->setting_change_blocked(); };
    mail.save_settings = [this] { settings_->save(); };
    mail.open_link = [this](const std::string& url, const std::string& label) {
        other_tab_->open_optional_link(url, label);
    };
    mail.imap_endpoint = options_.imap_endpoint;
    mail.monitor_clock = options_.monitor_clock;
    email_tab_ = new EmailTab(*ctx_, *runs_, std::move(mail));
    tabview->addTab(email_tab_, "メール設定");
    other_tab_ = new OtherTab(*ctx_, *runs_, options_.open_url, [this] { setup_wizard_->start(); });
    tabview->addTab(other_tab_, "その他");
    tabview->setCurrentIndex(0);
    layout->addWidget(tabview);
    setCentralWidget(central);
    _create_parts();
}

// Order matters: the profiles take a reference to the saver, and the wizard takes both. Where a
// part needs one made later, as the saver needs the profiles and the mail monitor, the callback
// reaches it through the window when called.
void ShelfwiseApp::_create_parts() {
    const auto log = [this](const std::string& line, bool error, const std::string& tag) { _log(line, error, tag); };
    const auto refresh_status = [this] { refresh_ui_by_status(); };
    const auto initializing = [this] { return initializing_; };

    SettingsSaverHost saving;
    saving.window = this;
    saving.log = log;
    saving.initializing = initializing;
    saving.edited_profile = [this] { return profiles_->selected_name(); };
    saving.profile_taken_over = [this](const std::string& name) { profiles_->taken_over_as(name); };
    // The first refresh publishes the saved settings' code and library name before apply can start
    // a monitor thread that reads them. The second paints the computed status again, over any text
    // shown in the course of apply.
    saving.after_save = [this] {
        refresh_ui_by_status();
        mail_monitor_->apply();
        refresh_ui_by_status();
    };
    settings_ = std::make_unique<SettingsSaver>(*ctx_, *runs_, *library_tab_, *email_tab_, std::move(saving));

    LibraryProfilesHost profiles;
    profiles.window = this;
    profiles.log = log;
    profiles.initializing = initializing;
    profiles.refresh_status = refresh_status;
    profiles.apply_mail_monitor = [this] { mail_monitor_->apply(); };
    profiles_ = std::make_unique<LibraryProfiles>(*ctx_, *runs_, *library_tab_, *settings_, std::move(profiles));

    SetupWizardHost wizard;
    wizard.window = this;
    wizard.refresh_status = refresh_status;
    // Index 1 is 図書館設定 by the order of the addTab calls in _create_widgets, and 0, used by the
    // connection check below, is 実行. A tab inserted before them would shift both.
    wizard.show_library_tab = [this] { tabview->setCurrentIndex(1); };
    setup_wizard_ = std::make_unique<SetupWizard>(*ctx_, *library_tab_, *profiles_, *settings_, std::move(wizard));

    ConnectionCheckHost check;
    check.window = this;
    check.log = [this](const std::string& line, bool error) { _log(line, error); };
    check.refresh_status = refresh_status;
    check.show_run_tab = [this] { tabview->setCurrentIndex(0); };
    card_check_ = std::make_unique<CardConnectionCheck>(*ctx_, *runs_, *library_tab_, *settings_, std::move(check));

    MailMonitorHost monitor;
    monitor.window = this;
    monitor.log = [this](const std::string& line, bool error) { _log(line, error); };
    // May be called on the monitor's thread, where it gives the code of the last refresh. The
    // callbacks below that touch controls or the live configuration belong to the window's thread.
    monitor.status_code = [this] { return _get_system_status_code(); };
    monitor.show_status_text = [this](const std::string& message, const std::string& color) {
        run_tab_->show_status_text(_status_message_with_library(message), color);
    };
    monitor.refresh_status = refresh_status;
    monitor.manager_open = [this] { return library_manager() != nullptr; };
    monitor.choose_library = [this](const std::string& name) {
        if (auto* combo = findChild<QComboBox*>("library_name_combo")) {
            // Keeps the combo's own change signals from starting a selection as well. The blocker
            // ends with this block, and the select call after it runs once, whether or not the
            // combo was found.
            const QSignalBlocker quiet(combo);
            combo->setCurrentText(QString::fromStdString(name));
        }
        profiles_->select(name);
    };
    monitor.start_fetch = [this] { _execute_scraping(); };
    monitor.imap_endpoint = options_.imap_endpoint;
    monitor.monitor_clock = options_.monitor_clock;
    mail_monitor_ = std::make_unique<MailMonitorControl>(*ctx_, *runs_, std::move(monitor));
}

void ShelfwiseApp::_load_config_to_ui() {
    // Both tabs exist now: their feedback pills start alike.
    settings_->show_feedback("idle", IDLE_FEEDBACK_TEXT);
    profiles_->load();
    // The mail fields of the メール設定 tab.
    email_tab_->show_settings();
    // The mail monitor, when the settings ask for it.
    mail_monitor_->apply();
}

// --- status -------------------------------------------------------------------------------------

int ShelfwiseApp::_get_system_status_code() const {
    // The live configuration has no lock, so another thread gets the copy and may see the previous
    // code until the next refresh.
    if (!on_window_thread()) {
        std::lock_guard lock(status_mutex_);
        return status_code_snapshot_;
    }
    const std::string url = text::strip(config_text(ctx_->config, "target_url"));
    const auto users = ctx_->config.find("users");
    // A missing list, a value of another type and an empty list all count as having no cards.
    const bool no_cards = users == ctx_->config.end() || !users->is_array() || users->empty();
    // The first failing check decides. A URL of blanks with one registered card is stripped to
    // empty and gives 0, as does a good URL without cards; the card test result is looked at only
    // once both are present.
    if (url.empty() || no_cards)
        return 0;
    // With position 0, rfind tests the prefix only. "www" at the start gives 1, and so does
    // "HTTP", because the comparison is case-sensitive.
    if (url.rfind("http", 0) != 0)
        return 1;
    if (ctx_->config_manager->has_unverified_users(ctx_->config))
        return 2;
    return 9;
}

// Window's thread only, because it reads the live configuration. The code and the library name
// change under one lock, so they always come from the same refresh.
void ShelfwiseApp::_publish_status_snapshot(int code) {
    std::lock_guard lock(status_mutex_);
    status_code_snapshot_ = code;
    library_name_snapshot_ = config_text(ctx_->config, "library_name");
}

// Window's thread only: elsewhere the code would be the old snapshot, published again as if new,
// and the controls would be touched from the wrong thread.
void ShelfwiseApp::refresh_ui_by_status() {
    const int code = _get_system_status_code();
    _publish_status_snapshot(code);
    // Of the codes 0, 1, 2 and 9 only 9 passes, which is also the only one to reach the default
    // case below. A new code must suit both this threshold and the switch.
    const bool ready = code >= 7;
    switch (code) {
    case 0:
        _set_status_display("登録ユーザーを追加し、接続確認を行ってください", "!", "#dc2626");
        break;
    case 1:
        _set_status_display("図書館URLが不正です", "!", "#dc2626");
        break;
    case 2:
        _set_status_display("登録ユーザーの接続確認を行ってください", "!", "#dc2626");
        break;
    default:
        _set_status_display("システムの状態：準備完了", "●", "#4CAF50");
        break;
    }
    run_tab_->show_readiness(ready);
}

void ShelfwiseApp::_check_and_update_status() {
    refresh_ui_by_status();
}

void ShelfwiseApp::_set_status_display(const std::string& message,
                                       const std::string& symbol,
                                       const std::string& color) {
    run_tab_->show_status(_status_message_with_library(message), symbol, color);
}

void ShelfwiseApp::_set_status_text(const std::string& message) {
    run_tab_->show_status_text(_status_message_with_library(message));
}

std::string ShelfwiseApp::_status_message_with_library(const std::string& message) const {
    std::string base = text::strip(message);
    // Cuts a suffix the message already carries, so that it is replaced and not doubled. With
    // library B current, "処理中... ／ 対象：A" is cut to "処理中..." and becomes "処理中... ／ 対象：B".
    if (const auto pos = base.find(LIBRARY_SUFFIX); pos != std::string::npos) {
        base = text::strip(base.substr(0, pos));
    }
    return base + LIBRARY_SUFFIX + _current_library_display_name();
}

std::string ShelfwiseApp::_current_library_display_name() const {
    std::string name;
    // The window's thread reads the live name, so a change shows even before the next refresh
    // publishes it.
    if (on_window_thread()) {
        name = config_text(ctx_->config, "library_name");
    } else {
        std::lock_guard lock(status_mutex_);
        name = library_name_snapshot_;
    }
    return name.empty() ? "図書館未選択" : name;
}

// --- processing state ---------------------------------------------------------------------------

void ShelfwiseApp::_on_processing_changed(bool flag) {
    // _set_widget_state_if_exists takes the state as text and enables the control for anything
    // other than "disabled".
    const std::string state = flag ? "disabled" : "normal";
    run_tab_->execute_button->setEnabled(!flag);
    run_tab_->open_excel_button->setEnabled(!flag);
    _sync_reservation_button_state();
    for (QPushButton* b : {library_tab_->test_all_button,
                           library_tab_->save_user_button,
                           email_tab_->save_email_button,
                           email_tab_->test_email_button})
        if (b)
            b->setEnabled(!flag);
    for (const char* name : LOCKED_SETTINGS_CONTROLS)
        _set_widget_state_if_exists(name, state);
    if (flag) {
        _set_status_text("処理中...");
    } else {
        run_tab_->hide_progress();
        // Replaces the 処理中... text with the status computed from the configuration as the run left
        // it.
        _check_and_update_status();
        // Null until the end of the constructor. The watch hears only of the end of a run, after
        // the controls are unlocked and the status is refreshed.
        if (config_watch_)
            config_watch_->run_ended();
    }
}

void ShelfwiseApp::_show_run_progress(const RunProgress& progress) {
    run_tab_->show_progress(progress);
}

void ShelfwiseApp::_set_widget_state_if_exists(const std::string& name, const std::string& state) {
    // Controls are found by object name, and an unknown name is passed over silently. Renaming a
    // control without changing LOCKED_SETTINGS_CONTROLS would leave it usable during a run.
    if (auto* w = findChild<QWidget*>(QString::fromStdString(name)))
        w->setEnabled(state != "disabled");
}

// --- log ----------------------------------------------------------------------------------------

void ShelfwiseApp::_log(const std::string& message, bool error, const std::string& tag) {
    {
        // One lock for the three outputs keeps the debug log, the console and the log area in the
        // same order: the order of the calls.
        std::lock_guard lock(log_mutex_);
        // Taken under the lock, so the timestamps follow the order of the queue.
        const std::string timestamp = now_timestamp();
        write_debug_log("UI_LOG " + message);
        const std::string console = "[" + timestamp + "] " + text::sanitize_utf8(message) + "\n";
        // Written by length and not as a format string, so percent signs in a message are printed
        // as they are.
        std::fwrite(console.data(), 1, console.size(), stdout);
        std::fflush(stdout);
        log_queue_.push_back({timestamp, message, error, tag});
    }
    // The lock must be released by now, since _drain_log_queue takes the same non-recursive mutex.
    // Draining directly also shows lines other threads queued earlier; the calls they posted then
    // find the queue empty and do nothing.
    if (on_window_thread())
        _drain_log_queue();
    else
        _post([this] { _drain_log_queue(); });
}

void ShelfwiseApp::_drain_log_queue() {
    std::deque<PendingLine> lines;
    {
        // Held only for the swap. Workers can go on logging while the lines are shown, and a _log
        // call made from the display code does not deadlock.
        std::lock_guard lock(log_mutex_);
        lines.swap(log_queue_);
    }
    for (const auto& line : lines)
        _show_log_line(line);
}

void ShelfwiseApp::_show_log_line(const PendingLine& line) {
    // Declared outside the try so the handler can tell how far it got: empty means formatting
    // failed and the line is left out of the log area, otherwise the finished text is inserted
    // again without styling. Neither handler calls _log, which could fail the same way and
    // recurse.
    std::string shown;
    try {
        const DisplayLog display = _format_log_for_display(line.message, line.error, line.tag);
        // No text means the formatter keeps this line out of the log area; the debug log and the
        // console already have it.
        if (!display.text)
            return;
        shown = "[" + line.timestamp + "] " + *display.text + "\n";
        _insert_display_log(shown, display.tag);
    } catch (const std::exception&) {
        try {
            if (!shown.empty())
                run_tab_->log_text->insert_plain(shown);
        } catch (const std::exception&) {
        }
    }
}

DisplayLog ShelfwiseApp::_format_log_for_display(const std::string& message, bool error, const std::string& tag) {
    return log_formatter_.format(message, error, tag);
}

void ShelfwiseApp::_insert_display_log(const std::string& line, const std::string& tag) {
    run_tab_->log_text->insert_display_log(line, tag);
}

// --- closing ------------------------------------------------------------------------------------

void ShelfwiseApp::closeEvent(QCloseEvent* event) {
    if (_on_closing())
        event->accept();
    else
        event->ignore();
}

// Only the cancel answer keeps the window open. With "no" the unsaved changes are dropped and
// closing goes on.
bool ShelfwiseApp::_on_closing() {
    if (settings_->is_dirty()) {
        const Answer answer =
            ctx_->dialogs->ask_yes_no_cancel(this, "確認", "設定が保存されていません。\n保存して終了しますか？");
        if (answer == Answer::CANCEL)
            return false;
        if (answer == Answer::YES)
            settings_->save(); // whatever the outcome, the close goes on
    }
    _log("アプリケーションを終了しています...");
    // Without a monitor there is nothing to stop, and the two messages about it are left out.
    if (ctx_->email_monitor) {
        try {
            _log("メール監視を停止しています...");
            // The window's thread may wait here for the monitor's thread to end. Lines that thread
            // logs meanwhile are queued and posted without waiting for the window, so logging
            // cannot hold up the stop. An exception is swallowed so that it cannot prevent the
            // close.
            mail_monitor_->stop();
            _log("メール監視を停止しました");
        } catch (const std::exception&) {
        }
    }
    _log("ウィンドウを閉じています...");
    // The event loop ends with the last window; the process entry then ends the process at once,
    // cutting off any worker that still runs.
    return true;
}

} // namespace shelfwise::app
