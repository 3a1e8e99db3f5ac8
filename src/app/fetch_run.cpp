// SPDX-License-Identifier: GPL-3.0-or-later
// The fetch run of the window: the checks on the window's thread, then the shared FetchService
// on a worker thread. The worker touches no control: lines go through _log, dialogs and the end
// of the processing state are posted to the window's thread.

#include <QProgressBar>
#include <QPushButton>

#include <service/fetch_service.h>

#include <app/main_window.h>
#include <foundation/debug_logger.h>
#include <site/scraper.h>

namespace shelfwise::app {

void ShelfwiseApp::_show_run_progress(const RunProgress& progress) {
    if (!on_window_thread()) {
        _post([this, progress] { _show_run_progress(progress); });
        return;
    }
    // An event that arrives after its run has ended would bring back a bar for nothing.
    if (!is_running)
        return;
    if (auto* bar = findChild<QProgressBar*>("run_progress_bar")) {
        bar->setFormat(QString::fromStdString(run_progress_text(progress)));
        bar->setValue(run_progress_permille(progress));
        bar->show();
    }
}

ProgressCallback ShelfwiseApp::_run_progress_callback() {
    return [this](const RunProgress& progress) { _show_run_progress(progress); };
}

FetchRunUi ShelfwiseApp::_fetch_run_ui() {
    FetchRunUi ui;
    ui.log = [this](const std::string& line, bool error) { _log(line, error); };
    ui.show_warning = [this](const std::string& title, const std::string& text) {
        if (on_window_thread())
            dialogs_->show_warning(this, title, text);
        else
            _post([this, title, text] { dialogs_->show_warning(this, title, text); });
    };
    ui.show_error = [this](const std::string& title, const std::string& text) {
        if (on_window_thread())
            dialogs_->show_error(this, title, text);
        else
            _post([this, title, text] { dialogs_->show_error(this, title, text); });
    };
    ui.progress = _run_progress_callback();
    return ui;
}

void ShelfwiseApp::_execute_scraping() {
    if (is_running) {
        _log(ALREADY_RUNNING_LINE);
        return;
    }
    // The run lock first: while another process's run holds it, nothing is saved, not even the
    // settings (the mail monitor's detection may have taken it for this run already).
    if (!_acquire_run_lock())
        return;
    // Unsaved settings are taken over; invalid fields do not stop the run.
    if (_validate_and_update_config_from_ui() && config_manager->save_config(config)) {
        is_dirty = false;
        _log("[INFO] 実行前に設定を自動保存しました");
    }
    const FetchRunUi ui = _fetch_run_ui();
    if (fetch_service_->precheck(ui) != FetchPrecheck::READY) {
        _release_run_lock();
        return;
    }

    scraper->set_config(config);
    _set_processing_state(true);
    _set_status_text("ステータス: 実行中...");
    // A finished run's thread may still be returning from its last post.
    _join_fetch_worker();
    fetch_worker_ = std::make_unique<WorkerThread>([this] { _run_scraping_async(); });
    write_debug_log("_execute_scraping started thread");
}

void ShelfwiseApp::_join_fetch_worker() {
    fetch_worker_.reset();
}

void ShelfwiseApp::_run_scraping_async() {
    is_running = true;
    try {
        fetch_service_->run(_fetch_run_ui());
    } catch (const std::exception& e) {
        // run() reports its own failures; this only keeps an unexpected one from ending the process.
        _log(std::string("エラー: ") + e.what(), true);
    }
    _post([this] {
        _set_processing_state(false);
        _check_and_update_status();
    });
}

} // namespace shelfwise::app
