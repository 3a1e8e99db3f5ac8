// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_coordinator.h"

#include <QThread>
#include <QWidget>

#include <service/fetch_service.h>
#include <service/run_lock.h>

#include <app/app_context.h>
#include <foundation/debug_logger.h>
#include <reservations/reservation_service.h>
#include <site/scraper.h>

namespace shelfwise::app {

WorkerThread::WorkerThread(std::function<void()> work) : thread_(std::move(work)) {}

WorkerThread::~WorkerThread() {
    if (thread_.joinable())
        thread_.join();
}

RunCoordinator::RunCoordinator(AppContext& context, RunWindow window) : context_(context), window_(std::move(window)) {}

RunCoordinator::~RunCoordinator() {
    // Workers post to the coordinator and the window; they must be gone before either is.
    for (auto& w : workers_)
        w.reset();
}

bool RunCoordinator::on_window_thread() const {
    return QThread::currentThread() == thread();
}

void RunCoordinator::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void RunCoordinator::log(const std::string& line, bool error, const std::string& tag) {
    if (window_.log)
        window_.log(line, error, tag);
}

// --- processing state ---------------------------------------------------------------------------

void RunCoordinator::set_processing(bool flag) {
    is_running_ = flag;
    if (!flag)
        release_run_lock();
    if (window_.processing_changed)
        window_.processing_changed(flag);
}

bool RunCoordinator::acquire_run_lock(bool quiet) {
    if (run_lock_)
        return true;
    RunLockRefusal refusal;
    run_lock_ = RunLock::try_acquire({}, &refusal);
    // A lock that cannot be used is said even to a quiet caller: nothing else would tell the
    // user why no run starts.
    if (!run_lock_ && refusal.unusable)
        log(refusal.line, true);
    else if (!run_lock_ && !quiet)
        log(ALREADY_RUNNING_LINE);
    return run_lock_ != nullptr;
}

void RunCoordinator::release_run_lock() {
    run_lock_.reset();
}

void RunCoordinator::show_progress(const RunProgress& progress) {
    if (!on_window_thread()) {
        post([this, progress] { show_progress(progress); });
        return;
    }
    // An event that arrives after its run has ended would bring back a bar for nothing.
    if (!is_running_ || !window_.show_progress)
        return;
    window_.show_progress(progress);
}

ProgressCallback RunCoordinator::progress_callback() {
    return [this](const RunProgress& progress) { show_progress(progress); };
}

// --- workers ------------------------------------------------------------------------------------

std::unique_ptr<WorkerThread>& RunCoordinator::worker(RunWorker kind) {
    return workers_[static_cast<int>(kind)];
}

void RunCoordinator::start_worker(RunWorker kind, std::function<void()> work) {
    // A finished run's thread may still be returning from its last post.
    join_worker(kind);
    worker(kind) = std::make_unique<WorkerThread>(std::move(work));
}

void RunCoordinator::join_worker(RunWorker kind) {
    worker(kind).reset();
}

void RunCoordinator::show_dialog(void (Dialogs::*show)(QWidget*, const std::string&, const std::string&),
                                 const std::string& title,
                                 const std::string& text) {
    if (on_window_thread())
        (context_.dialogs.get()->*show)(window_.widget, title, text);
    else
        post([this, show, title, text] { (context_.dialogs.get()->*show)(window_.widget, title, text); });
}

// --- fetch --------------------------------------------------------------------------------------

void RunCoordinator::start_fetch() {
    if (window_.start_fetch)
        window_.start_fetch();
}

FetchRunUi RunCoordinator::fetch_run_ui() {
    FetchRunUi ui;
    ui.log = [this](const std::string& line, bool error) { log(line, error); };
    ui.show_warning = [this](const std::string& title, const std::string& text) {
        show_dialog(&Dialogs::show_warning, title, text);
    };
    ui.show_error = [this](const std::string& title, const std::string& text) {
        show_dialog(&Dialogs::show_error, title, text);
    };
    ui.progress = progress_callback();
    return ui;
}

void RunCoordinator::start_fetch_worker() {
    start_worker(RunWorker::FETCH, [this] { run_fetch(); });
    write_debug_log("_execute_scraping started thread");
}

void RunCoordinator::run_fetch() {
    is_running_ = true;
    try {
        context_.fetch_service->run(fetch_run_ui());
    } catch (const std::exception& e) {
        // run() reports its own failures; this only keeps an unexpected one from ending the process.
        log(std::string("エラー: ") + e.what(), true);
    }
    post([this] { set_processing(false); });
}

// --- reservation --------------------------------------------------------------------------------

bool RunCoordinator::start_reservation_run(nlohmann::json users,
                                           std::vector<CandidateItem> items,
                                           std::string library,
                                           bool refresh_after) {
    // The run writes outcomes into the workbook: another process's run must not write it too.
    if (reservation_flow_active_ || !acquire_run_lock()) {
        set_processing(false);
        return false;
    }
    reservation_flow_active_ = true;
    if (window_.reservation_flow_changed)
        window_.reservation_flow_changed();
    start_worker(
        RunWorker::RESERVATION,
        [this, users = std::move(users), items = std::move(items), library = std::move(library), refresh_after] {
            run_reservation(users, items, library, refresh_after);
        });
    write_debug_log("_run_selected_candidates_async started thread");
    return true;
}

void RunCoordinator::run_reservation(const nlohmann::json& users,
                                     const std::vector<CandidateItem>& items,
                                     const std::string& library,
                                     bool refresh_after) {
    ReservationRunUi ui;
    ui.log = [this](const std::string& line, bool error) { log(line, error); };
    // This thread never shows a dialog itself: each one is posted to the window's thread.
    ui.show_info = [this](const std::string& title, const std::string& text) {
        post([this, title, text] { context_.dialogs->show_info(window_.widget, title, text); });
    };
    ui.show_warning = [this](const std::string& title, const std::string& text) {
        post([this, title, text] { context_.dialogs->show_warning(window_.widget, title, text); });
    };
    ui.show_error = [this](const std::string& title, const std::string& text) {
        post([this, title, text] { context_.dialogs->show_error(window_.widget, title, text); });
    };
    ui.progress = progress_callback();
    // The fetch starts only after the processing state is left, or it would find a run going.
    bool refresh_asked = false;
    ui.start_refresh = [&refresh_asked] { refresh_asked = true; };

    ReservationRunRequest request;
    request.users = users;
    request.items = items;
    request.library_name = library;
    request.refresh_after = refresh_after;
    bool completed = false;
    try {
        ReservationService service(*context_.scraper, *context_.excel_manager);
        completed = service.run(request, ui).completed;
    } catch (const std::exception& e) {
        // run() reports its own failures; this only keeps an unexpected one from ending the process.
        log(std::string("予約実行エラー: ") + e.what(), true);
        ui.show_error("予約実行", std::string("予約処理でエラーが発生しました:\n") + e.what());
    }
    const bool fetch_after = completed && refresh_asked;
    post([this, fetch_after] {
        reservation_flow_active_ = false;
        if (window_.reservation_flow_changed)
            window_.reservation_flow_changed();
        set_processing(false);
        if (fetch_after)
            start_fetch();
    });
}

} // namespace shelfwise::app
