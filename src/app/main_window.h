// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ShelfwiseApp: the main window. It owns the process's shared objects (AppContext), the run
// coordinator (RunCoordinator) that the manager window shares with it, and the four tabs, each a
// widget class of its own (RunTab, LibraryTab, EmailTab, OtherTab). It holds what joins them: the
// status, the log, the profiles of the configuration, saving, the set-up wizard, the connection
// test, the mail monitor and the entry points of the runs. Its code is split by topic:
//   main_window.cpp      construction, status, the processing state as shown, the log, closing
//   library_tab_profiles.cpp  filling the tabs at start, choosing, adding, updating, deleting profiles
//   settings_save.cpp    unsaved-changes flag, save feedback, validation and saving
//   setup_wizard*.cpp    the set-up wizard
//   connection_check.cpp the card connection test
//   fetch_run.cpp        the checks before the fetch run (RunCoordinator runs it)
//   email_tab_monitor.cpp the mail monitor: the watched profiles, its status, its notices
//   config_watch.cpp     another process's save of config.json taken in
//   reservation_entry.cpp the two reservation entry points: 取得データを開く and 予約する
//   manager_window*.cpp  the manager window those open (LibraryManagerWindow)
//
// Threads: the window's thread owns every control and the live configuration. Workers report
// through _log (any thread) and post everything else to the window's thread; the run coordinator
// owns the workers and joins them.

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <service/connection_test.h>
#include <service/log_format.h>

#include <app/app_context.h>
#include <app/dialogs.h>
#include <app/email_tab.h>
#include <app/library_tab.h>
#include <app/manager_window.h>
#include <app/other_tab.h>
#include <app/run_coordinator.h>
#include <app/run_tab.h>
#include <app/ui_style.h>
#include <foundation/config_manager.h>
#include <foundation/run_progress.h>

class QCloseEvent;
class QFileSystemWatcher;
class QTabWidget;
class QTimer;

namespace shelfwise::app {

class LogView;
struct SetupStep;
struct SetupValidation;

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

    // --- state ----------------------------------------------------------------------------
    std::set<long> failed_users; // positions of the cards that failed the last connection test
    bool is_initializing = true;
    bool is_dirty = false;
    std::optional<std::string> selected_library_name;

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

    // --- the mail monitor (email_tab_monitor.cpp) ------------------------------------------
    // Stops any monitor and starts a new one for the watched profiles when the settings ask for it.
    void _apply_email_monitor_state();
    // Monitor's thread: posts the monitor's state ("ok", "retrying", "error") to the status text.
    void update_status(const std::string& state, const std::string& timestamp);
    // Monitor's thread (or the window's): a ready notice for library_name. False when it is
    // declined because a run is active, or when stop is requested before the window answered
    // (the window's thread may be the one joining the monitor).
    bool monitor_callback(const std::string& library_name, std::stop_token stop = {});

    // --- profiles, saving, set-up wizard and connection test --------------------------------
    // (library_tab_profiles.cpp, settings_save.cpp, setup_wizard*.cpp, connection_check.cpp)
    void _load_config_to_ui();
    void _on_library_selected(const std::string& choice);
    void _add_library_profile();
    void _update_library_profile();
    void _delete_library_profile();
    void _mark_dirty();
    void _mark_settings_saved(const std::string& message = "設定を保存しました");
    void _set_save_feedback(const std::string& state = "idle", const std::string& message = "");
    // The pending return of the save feedback to "idle": active while one is pending.
    QTimer* _save_feedback_after_id = nullptr;
    // What the pending reset does when it fires.
    void _on_save_feedback_reset();
    // True, with the line that says so, while a run is going.
    bool _is_setting_change_blocked();
    bool _on_save_settings_clicked();
    void _start_setup_wizard();
    void _on_connection_check_clicked();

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
    void _set_app_icon();
    Dialogs& dialogs() { return *ctx_->dialogs; }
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

    // Mail monitor.
    bool _answer_detection(const std::string& library_name, std::uint64_t generation);

    // Profiles and saving.
    // Root "users" back into the active profile (the two are one list for the user).
    void _fold_cards_into_active_profile();
    void _set_window_title_unsaved(bool unsaved);
    void _configure_save_buttons(const std::optional<std::string>& text = std::nullopt,
                                 const std::optional<std::string>& state = std::nullopt,
                                 const std::optional<std::string>& color = std::nullopt,
                                 const std::optional<std::string>& hover = std::nullopt);
    void _reset_save_feedback_later();
    static std::pair<std::string, bool> _normalize_library_url(const std::string& url);
    void _on_target_url_changed();
    bool _validate_and_update_config_from_ui();
    void _post_save_process();

    // Set-up wizard.
    void _run_setup_wizard(bool initial);
    std::optional<std::string> _show_setup_input_dialog(const SetupStep& step);
    static SetupValidation _validate_setup_library_name(const std::string& value);
    static SetupValidation _validate_setup_library_url(const std::string& value);
    bool _is_default_empty_library_config() const;
    void _apply_setup_wizard_values(const std::string& library_name,
                                    const std::string& target_url,
                                    const std::string& card_number,
                                    const std::string& password,
                                    bool initial);

    // config.json on disk (config_watch.cpp): another process's save is taken in, the user's
    // unsaved edits kept; while a run goes it waits for the run's end.
    void _watch_config_file();
    void _take_in_config_changes();

    // Card connection test. The worker signs in with the decrypted copies made on the window's
    // thread before it started.
    void _run_connection_test_async(const std::vector<long>& positions, const Config& decrypted_users);
    // unreachable (optional): the cards whose check could not reach the site; causes (optional):
    // why each failed card failed, by card number.
    std::vector<long> _test_users_login(const std::vector<ConnectionTestPair>& pairs,
                                        std::vector<long>* unreachable = nullptr,
                                        std::map<std::string, std::string>* causes = nullptr);
    void _finish_connection_test(const std::vector<long>& positions,
                                 const std::vector<long>& failed,
                                 const std::vector<long>& unreachable = {},
                                 const std::map<std::string, std::string>& causes = {});

    AppOptions options_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<RunCoordinator> runs_;
    QPointer<LibraryManagerWindow> library_manager_;
    RunTab* run_tab_ = nullptr;
    LibraryTab* library_tab_ = nullptr;
    EmailTab* email_tab_ = nullptr;
    OtherTab* other_tab_ = nullptr;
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

    // Counts the monitors made; a detection answered after its monitor was replaced is declined.
    std::atomic<std::uint64_t> email_monitor_generation_{0};

    // True after a deletion emptied the form for a name no profile has: root "users" is then a
    // list of its own, not the active profile's.
    bool cards_detached_ = false;
    QFileSystemWatcher* config_watcher_ = nullptr;
    QTimer* config_settle_timer_ = nullptr;
    bool config_changes_pending_ = false;
    std::pair<long long, long long> config_file_seen_{-1, -1}; // modification time and size looked at last
};

} // namespace shelfwise::app
