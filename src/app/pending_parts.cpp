// Operations of flows that join the window later (settings validation and saving, the settings
// tabs' filling, the reservation entry points, the set-up wizard). Until then they keep the
// window usable: nothing is taken over from the settings tabs, and the link buttons explain that
// their feature is not available yet. Each body here is replaced by its flow's own source.

#include <QPushButton>

#include <app/main_window.h>
#include <foundation/debug_logger.h>

namespace shelfwise::app {
namespace {
constexpr const char* NOT_YET_AVAILABLE = "この機能は現在準備中です。";
}

bool ShelfwiseApp::_validate_and_update_config_from_ui() {
    // The settings tabs do not edit the configuration yet: it stays as loaded.
    return false;
}

bool ShelfwiseApp::_on_save_settings_clicked() {
    if (is_running) {
        _log("[WARN] 処理中は図書館設定を変更できません。処理完了後に操作してください。");
        return false;
    }
    if (!_validate_and_update_config_from_ui())
        return false;
    const bool saved = config_manager->save_config(config);
    if (saved)
        is_dirty = false;
    return saved;
}

void ShelfwiseApp::_load_config_to_ui() {}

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

void ShelfwiseApp::_mark_dirty() {
    if (is_initializing || is_running)
        return;
    is_dirty = true;
}

bool ShelfwiseApp::_is_setting_change_blocked() {
    if (!is_running)
        return false;
    _log("[WARN] 処理中は図書館設定を変更できません。処理完了後に操作してください。");
    return true;
}

void ShelfwiseApp::_on_library_selected(const std::string& choice) {
    config_manager->sync_active_library_from_root(config);
    config_manager->hydrate_root_from_active_library(config, choice);
    selected_library_name = choice;
    refresh_ui_by_status();
}

void ShelfwiseApp::_start_setup_wizard() {
    if (_is_setting_change_blocked())
        return;
    _run_setup_wizard(false);
}

void ShelfwiseApp::_run_setup_wizard(bool initial) {
    write_debug_log(std::string("setup wizard requested (initial=") + (initial ? "true" : "false") + ")");
}

} // namespace shelfwise::app
