// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the card connection test: the checks and the automatic save on the
// window's thread, the sign-ins on a worker (the shared connection test), and the recording of
// the outcome back on the window's thread.

#include <QItemSelectionModel>
#include <QListWidget>
#include <QTabWidget>

#include <service/connection_test.h>

#include <app/main_window.h>
#include <foundation/debug_logger.h>
#include <foundation/messages.h>
#include <site/scraper.h>

namespace shelfwise::app {

void ShelfwiseApp::_on_connection_check_clicked() {
    write_debug_log("_on_connection_check_clicked start");
    if (_is_setting_change_blocked())
        return;
    if (!ctx_->config.contains("users") || !ctx_->config["users"].is_array() || ctx_->config["users"].empty()) {
        dialogs().show_warning(this, "警告", "ユーザーが登録されていません");
        return;
    }
    if (!_validate_and_update_config_from_ui())
        return;
    if (ctx_->config_manager->save_config(ctx_->config)) {
        is_dirty = false;
        _set_window_title_unsaved(false);
        _log(messages::settings_autosaved_line());
    } else {
        _log("⚠️ 設定の自動保存に失敗しましたが、処理を続行します");
    }
    const std::string url = ctx_->config.contains("target_url") && ctx_->config["target_url"].is_string()
                                ? ctx_->config["target_url"].get<std::string>()
                                : std::string();
    if (url.empty()) {
        dialogs().show_warning(this, "警告", "図書館のURLが設定されていません");
        return;
    }
    _log("[INFO] 接続確認先URL: " + url);

    std::vector<long> positions = library_tab_->selected_card_positions();
    if (positions.empty()) {
        if (!dialogs().ask_yes_no(
                this, "確認", "ユーザーが選択されていません。\n登録されている【全ユーザー】の接続確認を行いますか？"))
            return;
        positions = all_card_positions(ctx_->config);
    }

    // The outcome is saved into the configuration, which another process's run may save too.
    if (!runs_->acquire_run_lock())
        return;
    tabview->setCurrentIndex(0);
    runs_->set_processing(true);
    failed_users.clear();
    // The worker reads only these copies; the configuration stays with the window's thread.
    Config decrypted = ctx_->config_manager->get_decrypted_users(ctx_->config);
    ctx_->scraper->set_config(ctx_->config);
    runs_->start_worker(RunWorker::CARD_CHECK, [this, positions, decrypted = std::move(decrypted)] {
        _run_connection_test_async(positions, decrypted);
    });
}

void ShelfwiseApp::_run_connection_test_async(const std::vector<long>& positions, const Config& decrypted_users) {
    try {
        const auto pairs = connection_test_pairs(decrypted_users, positions);
        std::vector<long> unreachable;
        std::map<std::string, std::string> causes;
        const std::vector<long> failed = _test_users_login(pairs, &unreachable, &causes);
        _post([this, positions, failed, unreachable, causes] {
            _finish_connection_test(positions, failed, unreachable, causes);
        });
    } catch (const std::exception& e) {
        const std::string message = connection_test_error_text(e.what());
        _log("接続確認エラー: " + message, true);
        _post([this, message] {
            dialogs().show_error(this, "エラー", "接続確認中にエラーが発生しました:\n" + message);
            refresh_ui_by_status();
        });
    }
    _post([this] { runs_->set_processing(false); });
    write_debug_log("_run_connection_test_async finished");
}

std::vector<long> ShelfwiseApp::_test_users_login(const std::vector<ConnectionTestPair>& pairs,
                                                  std::vector<long>* unreachable,
                                                  std::map<std::string, std::string>* causes) {
    // The cause of a card's failure goes on a line of its own under the card's ❌ line.
    std::string cause;
    return test_users_login(
        pairs,
        [this, &cause, causes](const Config& card) {
            cause.clear();
            const bool signed_in = ctx_->scraper->check_single_user(card);
            cause = signed_in ? std::string() : ctx_->scraper->last_check_failure();
            if (causes && !cause.empty())
                (*causes)[card.value("card_number", "")] = cause;
            return signed_in;
        },
        [this, &cause](const std::string& line) {
            _log(line);
            if (!cause.empty() && messages::is_card_check_failed_line(line)) {
                _log("    " + cause, true);
                cause.clear();
            }
        },
        {},
        runs_->progress_callback(),
        unreachable);
}

void ShelfwiseApp::_finish_connection_test(const std::vector<long>& positions,
                                           const std::vector<long>& failed,
                                           const std::vector<long>& unreachable,
                                           const std::map<std::string, std::string>& causes) {
    failed_users = std::set<long>(failed.begin(), failed.end());
    for (const long position : positions) {
        const auto& users = ctx_->config["users"];
        if (position < 0 || position >= static_cast<long>(users.size()))
            continue;
        const std::string number = users[static_cast<std::size_t>(position)].value("card_number", "");
        const auto it = causes.find(number);
        library_tab_->set_check_cause(number, it != causes.end() ? std::optional(it->second) : std::nullopt);
    }
    record_connection_test_outcome(*ctx_->config_manager, ctx_->config, positions, failed, unreachable);
    ctx_->config_manager->save_config(ctx_->config);
    library_tab_->update_user_list();
    _log(connection_test_summary(*ctx_->config_manager, ctx_->config, failed.size(), unreachable.size()));
    refresh_ui_by_status();
}

} // namespace shelfwise::app
