// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// RunCoordinator: one run at a time over the workbook and the configuration. It holds the
// processing state, the run lock shared with other processes (shelfwise-cli), the workers that
// carry runs off the window's thread and the progress a run reports. The main window and the
// manager window start and end their runs only through it.
//
// Threads: the coordinator lives on the window's thread. log, show_progress and post may be called
// from any thread; everything else belongs to the window's thread. A worker is owned by the
// coordinator and joined when it is replaced or when the coordinator goes.

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <app/dialogs.h>
#include <foundation/config_manager.h>
#include <foundation/run_progress.h>
#include <workbook/excel_manager.h>

class QWidget;

namespace shelfwise {
struct FetchRunUi;
class RunLock;
} // namespace shelfwise

namespace shelfwise::app {

struct AppContext;

// A worker thread owned by an object: joined when the object goes (after the work has ended).
class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> work);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    std::thread thread_;
};

// The kinds of work that run on a worker of their own, at most one of each at a time.
enum class RunWorker { FETCH, RESERVATION, CARD_CHECK, MAIL_TEST };

// What the coordinator asks of the window that shows the runs.
struct RunWindow {
    QWidget* widget = nullptr; // parent of the runs' dialogs
    // Any thread: a line for the log; tag names the look of its line ("success", or empty).
    std::function<void(const std::string& line, bool error, const std::string& tag)> log;
    // The processing state was entered (true) or left (false).
    std::function<void(bool processing)> processing_changed;
    // Whether a reservation run is under way changed.
    std::function<void()> reservation_flow_changed;
    // Where the run in hand stands; called only while in the processing state.
    std::function<void(const RunProgress& progress)> show_progress;
    // The fetch as the window's 今すぐ取得 starts it (its checks, its saving of the settings).
    std::function<void()> start_fetch;
};

class RunCoordinator : public QObject {
public:
    // What a run that cannot start because another one is going shows, whichever holds it.
    static constexpr const char* ALREADY_RUNNING_LINE = "[WARN] 既に実行中です。処理が完了するまでお待ちください。";

    RunCoordinator(AppContext& context, RunWindow window);
    // Joins every worker.
    ~RunCoordinator() override;
    RunCoordinator(const RunCoordinator&) = delete;
    RunCoordinator& operator=(const RunCoordinator&) = delete;

    // --- processing state -----------------------------------------------------------------
    // Any thread.
    bool is_running() const { return is_running_.load(); }
    // Leaving the processing state (flag false) also lets go of the run lock.
    void set_processing(bool flag);
    // The run lock that keeps this program's runs apart from other processes' (shelfwise-cli);
    // taken by every run that writes the workbook or the configuration, before it starts, and
    // held until the processing state is left. False, with the busy line in the log unless quiet,
    // when another process holds it. Taking it again while held answers true.
    bool acquire_run_lock(bool quiet = false);
    void release_run_lock();
    bool has_run_lock() const { return run_lock_ != nullptr; }
    bool reservation_flow_active() const { return reservation_flow_active_; }

    // --- what a run reports (any thread) --------------------------------------------------
    void log(const std::string& line, bool error = false, const std::string& tag = {});
    // Posted to the window's thread and shown only while still in the processing state.
    void show_progress(const RunProgress& progress);
    ProgressCallback progress_callback();
    // Runs fn on the window's thread, unless the coordinator has gone by then.
    void post(std::function<void()> fn);

    // --- workers --------------------------------------------------------------------------
    // Joins the kind's finished worker, then starts work on a new one.
    void start_worker(RunWorker kind, std::function<void()> work);
    // Waits for the kind's worker to end (tests and the window's destructor).
    void join_worker(RunWorker kind);

    // --- runs -----------------------------------------------------------------------------
    // The window's fetch, as its 今すぐ取得 starts it.
    void start_fetch();
    // What the fetch service reports through: the log, the window's dialogs and the progress.
    FetchRunUi fetch_run_ui();
    // The fetch service on its worker; the caller has taken the run lock, passed the precheck and
    // entered the processing state, which the end of the run leaves.
    void start_fetch_worker();
    // A confirmed reservation run: takes the run lock and starts the run on its worker; the
    // caller has checked the workbook and the cards, copied the configuration into the scraper
    // and entered the processing state. False (the state left again) when another process holds
    // the run lock or a reservation run still goes. With refresh_after, a completed run is
    // followed by the window's fetch.
    bool start_reservation_run(nlohmann::json users,
                               std::vector<CandidateItem> items,
                               std::string library,
                               bool refresh_after);

private:
    bool on_window_thread() const;
    void run_fetch();
    void run_reservation(const nlohmann::json& users,
                         const std::vector<CandidateItem>& items,
                         const std::string& library,
                         bool refresh_after);
    void show_dialog(void (Dialogs::*show)(QWidget*, const std::string&, const std::string&),
                     const std::string& title,
                     const std::string& text);
    std::unique_ptr<WorkerThread>& worker(RunWorker kind);

    AppContext& context_;
    RunWindow window_;
    std::atomic<bool> is_running_{false};
    bool reservation_flow_active_ = false;
    std::unique_ptr<RunLock> run_lock_;
    std::unique_ptr<WorkerThread> workers_[4];
};

} // namespace shelfwise::app
