// SPDX-License-Identifier: GPL-3.0-or-later
// The fetch run of the window: the checks and the saving of the settings on the window's thread;
// the run coordinator then carries the shared FetchService on its worker.

#include <service/fetch_service.h>

#include <app/main_window.h>
#include <foundation/messages.h>
#include <site/scraper.h>

namespace shelfwise::app {

void ShelfwiseApp::_execute_scraping() {
    if (runs_->is_running()) {
        _log(RunCoordinator::ALREADY_RUNNING_LINE);
        return;
    }
    // The run lock first: while another process's run holds it, nothing is saved, not even the
    // settings (the mail monitor's detection may have taken it for this run already).
    if (!runs_->acquire_run_lock())
        return;
    // Unsaved settings are taken over; invalid fields do not stop the run.
    if (settings_->take_over_form() && ctx_->config_manager->save_config(ctx_->config)) {
        settings_->clear_dirty();
        _log(messages::settings_autosaved_line());
    }
    if (ctx_->fetch_service->precheck(runs_->fetch_run_ui()) != FetchPrecheck::READY) {
        runs_->release_run_lock();
        return;
    }

    ctx_->scraper->set_config(ctx_->config);
    runs_->set_processing(true);
    _set_status_text("ステータス: 実行中...");
    runs_->start_fetch_worker();
}

} // namespace shelfwise::app
