// Operations of flows that join the window later (the reservation entry points). Until then they
// keep the window usable and explain that their feature is not available yet. Each body here is
// replaced by its flow's own source.

#include <QPushButton>

#include <app/main_window.h>

namespace shelfwise::app {
namespace {
constexpr const char* NOT_YET_AVAILABLE = "この機能は現在準備中です。";
}

void ShelfwiseApp::_sync_reservation_button_state() {
    execute_candidate_button->setEnabled(!(is_running || _reservation_flow_active));
}

void ShelfwiseApp::_open_reservation_candidates() {
    dialogs_->show_info(this, "取得データ", NOT_YET_AVAILABLE);
}

void ShelfwiseApp::_open_library_manager() {
    if (is_running) {
        dialogs_->show_info(this, "予約・貸出管理", "取得・予約処理の完了までお待ちください。");
        return;
    }
    dialogs_->show_info(this, "予約・貸出管理", NOT_YET_AVAILABLE);
}

} // namespace shelfwise::app
