// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation run the manager window hands over: the shared ReservationService on a thread of
// its own. The thread touches no control: lines go through _log, and the dialogs, the end of the
// processing state and the fetch afterwards are posted to the window's thread.

#include <QPushButton>

#include <service/reservation_service.h>

#include <app/main_window.h>
#include <foundation/debug_logger.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {

bool ShelfwiseApp::_start_reservation_run(nlohmann::json users,
                                          std::vector<CandidateItem> items,
                                          std::string library,
                                          bool refresh_after) {
    // The run writes outcomes into the workbook: another process's run must not write it too.
    if (_reservation_flow_active || !_acquire_run_lock()) {
        _set_processing_state(false);
        return false;
    }
    _reservation_flow_active = true;
    _sync_reservation_button_state();
    _join_reservation_worker();
    reservation_worker_ = std::make_unique<WorkerThread>(
        [this, users = std::move(users), items = std::move(items), library = std::move(library), refresh_after] {
            _run_selected_candidates_async(users, items, library, refresh_after);
        });
    write_debug_log("_run_selected_candidates_async started thread");
    return true;
}

void ShelfwiseApp::_join_reservation_worker() {
    reservation_worker_.reset();
}

void ShelfwiseApp::_run_selected_candidates_async(const nlohmann::json& users,
                                                  const std::vector<CandidateItem>& items,
                                                  const std::string& library,
                                                  bool refresh_after) {
    ReservationRunUi ui;
    ui.log = [this](const std::string& line, bool error) { _log(line, error); };
    ui.show_info = [this](const std::string& title, const std::string& text) {
        _post([this, title, text] { dialogs_->show_info(this, title, text); });
    };
    ui.show_warning = [this](const std::string& title, const std::string& text) {
        _post([this, title, text] { dialogs_->show_warning(this, title, text); });
    };
    ui.show_error = [this](const std::string& title, const std::string& text) {
        _post([this, title, text] { dialogs_->show_error(this, title, text); });
    };
    ui.progress = _run_progress_callback();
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
        ReservationService service(*scraper, *excel_manager);
        completed = service.run(request, ui).completed;
    } catch (const std::exception& e) {
        // run() reports its own failures; this only keeps an unexpected one from ending the process.
        _log(std::string("予約実行エラー: ") + e.what(), true);
        ui.show_error("予約実行", std::string("予約処理でエラーが発生しました:\n") + e.what());
    }
    const bool fetch_after = completed && refresh_asked;
    _post([this, fetch_after] {
        _finish_reservation_flow();
        _set_processing_state(false);
        if (fetch_after)
            _execute_scraping();
    });
}

void ShelfwiseApp::_finish_reservation_flow() {
    _reservation_flow_active = false;
    _sync_reservation_button_state();
}

} // namespace shelfwise::app
