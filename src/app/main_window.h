// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ShelfwiseApp: the main window. It owns the process's shared objects (AppContext), the run
// coordinator (RunCoordinator) that the manager window shares with it, the four tabs, each a
// widget class of its own (RunTab, LibraryTab, EmailTab, OtherTab), and the parts of one purpose
// that the tabs' controls start, each in its own files:
//   SettingsSaver        (settings_saver.*)       unsaved-changes flag, save feedback, saving
//   LibraryProfiles      (library_profiles.*)     choosing, adding, updating, deleting profiles
//   SetupWizard          (setup_wizard*.*)        the set-up wizard
//   CardConnectionCheck  (connection_check.*)     the card connection test
//   MailMonitorControl   (mail_monitor_control.*) the mail monitor: watched profiles, status, notices
//   ConfigFileWatch      (config_watch.*)         another process's save of config.json taken in
// The window itself joins them: the status, the log, the filling of the tabs at the start, closing
// and the entry points of the runs:
//   main_window.cpp      construction, status, the processing state as shown, the log, closing
//   fetch_run.cpp        the checks before the fetch run (RunCoordinator runs it)
//   reservation_entry.cpp the two reservation entry points: 取得データを開く and 予約する
//   manager_window*.cpp  the manager window those open (LibraryManagerWindow)
//
// Threads: the window's thread owns every control and the live configuration. Workers report
// through _log (any thread) and post everything else to the window's thread; the run coordinator
// owns the workers and joins them.

#include <QMainWindow>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <service/log_format.h>

#include <app/app_context.h>
#include <app/config_watch.h>
#include <app/connection_check.h>
#include <app/dialogs.h>
#include <app/email_tab.h>
#include <app/library_profiles.h>
#include <app/library_tab.h>
#include <app/mail_monitor_control.h>
#include <app/manager_window.h>
#include <app/other_tab.h>
#include <app/run_coordinator.h>
#include <app/run_tab.h>
#include <app/settings_saver.h>
#include <app/setup_wizard.h>
#include <app/ui_style.h>
#include <foundation/config_manager.h>
#include <foundation/run_progress.h>

class QCloseEvent;
class QTabWidget;

namespace shelfwise::app {

class ShelfwiseApp : public QMainWindow {
public:
    explicit ShelfwiseApp(AppOptions options = {});
    ~ShelfwiseApp() override;
    ShelfwiseApp(const ShelfwiseApp&) = delete;
    ShelfwiseApp& operator=(const ShelfwiseApp&) = delete;

    // Shows the window and runs the event loop until it ends; gives the loop's exit status.
    int run();

    // The process's shared objects and the runs over them.
    AppContext& context() { return *ctx_; }
    RunCoordinator& runs() { return *runs_; }

    // The tabs, in their order.
    QTabWidget* tabview = nullptr;
    RunTab& run_tab() const { return *run_tab_; }
    LibraryTab& library_tab() const { return *library_tab_; }
    EmailTab& email_tab() const { return *email_tab_; }
    OtherTab& other_tab() const { return *other_tab_; }

    // The parts the tabs' controls start.
    SettingsSaver& settings() const { return *settings_; }
    LibraryProfiles& profiles() const { return *profiles_; }
    SetupWizard& setup_wizard() const { return *setup_wizard_; }
    CardConnectionCheck& card_check() const { return *card_check_; }
    MailMonitorControl& mail_monitor() const { return *mail_monitor_; }

    // True while the window is being built and filled from the configuration.
    bool is_initializing() const { return initializing_; }

    // --- status ---------------------------------------------------------------------------
    // 0 no URL or no card, 1 URL not beginning with "http", 2 a card untested or failed, 9 ready.
    // Any thread (another thread reads the copy of the last refresh).
    int _get_system_status_code() const;
    void refresh_ui_by_status();
    void _set_status_display(const std::string& message, const std::string& symbol, const std::string& color);
    std::string _status_message_with_library(const std::string& message) const;
    std::string _current_library_display_name() const;
    void _set_widget_state_if_exists(const std::string& name, const std::string& state);

    // --- log ------------------------------------------------------------------------------
    // Any thread. Debug log and standard output at once; the log area in call order.
    void _log(const std::string& message, bool error = false, const std::string& tag = {});

    // --- closing --------------------------------------------------------------------------
    // The close request's handler: false keeps the window open (the user cancelled).
    bool _on_closing();

    // --- runs and the reservation entry points (fetch_run.cpp, reservation_entry.cpp) -------
    // 今すぐ取得: the checks, the saving of the settings, then the fetch on its worker.
    void _execute_scraping();
    // 取得データを開く and 予約する.
    void _open_reservation_candidates();
    void _open_library_manager();
    // The open manager window, or null once it has closed.
    LibraryManagerWindow* library_manager() const;

    // The tabs filled from the configuration: the profiles, the mail section, the mail monitor.
    void _load_config_to_ui();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct PendingLine {
        std::string timestamp;
        std::string message;
        bool error;
        std::string tag;
    };

    void _create_widgets();
    // The parts the tabs' controls start, once the tabs exist.
    void _create_parts();
    void _set_app_icon();
    bool on_window_thread() const;
    void _post(std::function<void()> fn);

    // Status.
    void _check_and_update_status();
    // Sets only the status text (library suffix added); symbol, colours and border stay.
    void _set_status_text(const std::string& message);
    void _publish_status_snapshot(int code);

    // Log.
    void _show_log_line(const PendingLine& line);
    void _drain_log_queue();
    DisplayLog _format_log_for_display(const std::string& message, bool error, const std::string& tag);
    void _insert_display_log(const std::string& line, const std::string& tag);

    // Runs: what the run coordinator asks of this window.
    RunWindow run_window();
    // The window's side of entering (flag true) and leaving the processing state.
    void _on_processing_changed(bool flag);
    void _show_run_progress(const RunProgress& progress);
    void _sync_reservation_button_state();

    AppOptions options_;
    bool initializing_ = true;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<RunCoordinator> runs_;
    QPointer<LibraryManagerWindow> library_manager_;
    RunTab* run_tab_ = nullptr;
    LibraryTab* library_tab_ = nullptr;
    EmailTab* email_tab_ = nullptr;
    OtherTab* other_tab_ = nullptr;
    std::unique_ptr<SettingsSaver> settings_;
    std::unique_ptr<LibraryProfiles> profiles_;
    std::unique_ptr<SetupWizard> setup_wizard_;
    std::unique_ptr<CardConnectionCheck> card_check_;
    std::unique_ptr<MailMonitorControl> mail_monitor_;
    std::unique_ptr<ConfigFileWatch> config_watch_;
    LogFormatter log_formatter_;

    std::mutex log_mutex_;
    std::deque<PendingLine> log_queue_;

    // What other threads read of the status (the mail monitor asks for the status code): a copy
    // published on the window's thread by every status refresh. Every change of the active
    // profile is followed by a refresh, so the copy is never older than the last change the
    // window has finished; the live configuration itself is only ever touched on its thread.
    mutable std::mutex status_mutex_;
    int status_code_snapshot_ = 0;
    std::string library_name_snapshot_;
};

} // namespace shelfwise::app
