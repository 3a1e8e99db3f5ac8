// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the card connection test: the checks and the automatic save on the
// window's thread, the sign-ins on a worker (the shared connection test), and the recording of
// the outcome back on the window's thread.

#include "connection_check.h"

#include <QItemSelectionModel>
#include <QListWidget>

#include <service/card_check.h>

#include <app/app_context.h>
#include <app/library_tab.h>
#include <app/run_coordinator.h>
#include <app/settings_saver.h>
#include <foundation/debug_logger.h>
#include <foundation/messages.h>
#include <site/scraper.h>

namespace shelfwise::app {

CardConnectionCheck::CardConnectionCheck(
    AppContext& context, RunCoordinator& runs, LibraryTab& library_tab, SettingsSaver& saver, ConnectionCheckHost host)
    : context_(context), runs_(runs), library_tab_(library_tab), saver_(saver), host_(std::move(host)) {}

void CardConnectionCheck::start() {
    write_debug_log("_on_connection_check_clicked start");
    if (saver_.setting_change_blocked())
        return;
    if (!context_.config.contains("users") || !context_.config["users"].is_array() ||
        context_.config["users"].empty()) {
        context_.dialogs->show_warning(host_.window, "警告", "ユーザーが登録されていません");
        return;
    }
    if (!saver_.take_over_form())
        return;
    if (context_.config_manager->save_config(context_.config)) {
        saver_.clear_unsaved_mark();
        log(messages::settings_autosaved_line());
    } else {
        log("⚠️ 設定の自動保存に失敗しましたが、処理を続行します");
    }
    const std::string url = context_.config.contains("target_url") && context_.config["target_url"].is_string()
                                ? context_.config["target_url"].get<std::string>()
                                : std::string();
    if (url.empty()) {
        context_.dialogs->show_warning(host_.window, "警告", "図書館のURLが設定されていません");
        return;
    }
    log("[INFO] 接続確認先URL: " + url);

    std::vector<long> positions = library_tab_.selected_card_positions();
    if (positions.empty()) {
        if (!context_.dialogs->ask_yes_no(
                host_.window,
                "確認",
                "ユーザーが選択されていません。\n登録されている【全ユーザー】の接続確認を行いますか？"))
            return;
        positions = all_card_positions(context_.config);
    }

    // The outcome is saved into the configuration, which another process's run may save too.
    if (!runs_.acquire_run_lock())
        return;
    host_.show_run_tab();
    runs_.set_processing(true);
    failed_.clear();
    // The worker reads only these copies; the configuration stays with the window's thread.
    Config decrypted = context_.config_manager->get_decrypted_users(context_.config);
    context_.scraper->set_config(context_.config);
    runs_.start_worker(RunWorker::CARD_CHECK,
                       [this, positions, decrypted = std::move(decrypted)] { run(positions, decrypted); });
}

void CardConnectionCheck::run(const std::vector<long>& positions, const Config& decrypted_users) {
    try {
        const auto pairs = connection_test_pairs(decrypted_users, positions);
        std::vector<long> unreachable;
        std::map<std::string, std::string> causes;
        const std::vector<long> failed = test_logins(pairs, &unreachable, &causes);
        runs_.post([this, positions, failed, unreachable, causes] { finish(positions, failed, unreachable, causes); });
    } catch (const std::exception& e) {
        const std::string message = connection_test_error_text(e.what());
        log("接続確認エラー: " + message, true);
        runs_.post([this, message] {
            context_.dialogs->show_error(host_.window, "エラー", "接続確認中にエラーが発生しました:\n" + message);
            host_.refresh_status();
        });
    }
    runs_.post([this] { runs_.set_processing(false); });
    write_debug_log("_run_connection_test_async finished");
}

std::vector<long> CardConnectionCheck::test_logins(const std::vector<ConnectionTestPair>& pairs,
                                                   std::vector<long>* unreachable,
                                                   std::map<std::string, std::string>* causes) {
    // The cause of a card's failure goes on a line of its own under the card's ❌ line.
    std::string cause;
    return test_users_login(
        pairs,
        [this, &cause, causes](const Config& card) {
            cause.clear();
            const bool signed_in = context_.scraper->check_single_user(card);
            cause = signed_in ? std::string() : context_.scraper->last_check_failure();
            if (causes && !cause.empty())
                (*causes)[card.value("card_number", "")] = cause;
            return signed_in;
        },
        [this, &cause](const std::string& line) {
            log(line);
            if (!cause.empty() && messages::is_card_check_failed_line(line)) {
                log("    " + cause, true);
                cause.clear();
            }
        },
        {},
        runs_.progress_callback(),
        unreachable);
}

void CardConnectionCheck::finish(const std::vector<long>& positions,
                                 const std::vector<long>& failed,
                                 const std::vector<long>& unreachable,
                                 const std::map<std::string, std::string>& causes) {
    failed_ = std::set<long>(failed.begin(), failed.end());
    for (const long position : positions) {
        const auto& users = context_.config["users"];
        if (position < 0 || position >= static_cast<long>(users.size()))
            continue;
        const std::string number = users[static_cast<std::size_t>(position)].value("card_number", "");
        const auto it = causes.find(number);
        library_tab_.set_check_cause(number, it != causes.end() ? std::optional(it->second) : std::nullopt);
    }
    record_connection_test_outcome(*context_.config_manager, context_.config, positions, failed, unreachable);
    context_.config_manager->save_config(context_.config);
    library_tab_.update_user_list();
    log(connection_test_summary(*context_.config_manager, context_.config, failed.size(), unreachable.size()));
    host_.refresh_status();
}

} // namespace shelfwise::app
