// SPDX-License-Identifier: GPL-3.0-or-later
#include "cancel_command.h"

#include "cli_app.h"
#include "library_commands.h"
#include "usage_hint.h"

#include <exception>
#include <optional>
#include <set>
#include <stdexcept>

#include <service/fetch_service.h>
#include <service/run_lock.h>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <platform/platform.h>
#include <reservations/reservation_cancellation.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>
#include <workbook/workbook_hold.h>

namespace shelfwise::cli {

namespace {

std::string last_four(const std::string& number) {
    return text::length(number) <= 4 ? number : text::slice_from(number, -4);
}

// The registered card the user named, by its whole number or its last four digits.
struct CardChoice {
    // Exactly one of number and error is filled; command_cancel tells the cases apart by an empty
    // number.
    std::string number;
    std::string error;
};

// A whole-number match is tried over all cards before the last four digits are considered. With
// cards 1234 and 99991234 registered, "1234" therefore picks the first and is not ambiguous.
CardChoice choose_card(const Config& config, const std::string& wanted_text) {
    const std::string wanted = text::strip(wanted_text);
    std::vector<std::string> numbers;
    if (const auto it = config.find("users"); it != config.end() && it->is_array()) {
        for (const auto& card : *it)
            numbers.push_back(text::strip(text_member(card, "card_number")));
    }
    for (const auto& number : numbers) {
        if (!wanted.empty() && number == wanted)
            return {number, {}};
    }
    // Being a set, it counts a card registered twice as one match; only different numbers with the
    // same ending are reported as ambiguous.
    std::set<std::string> matches;
    if (text::length(wanted) == 4) {
        for (const auto& number : numbers) {
            if (text::length(number) > 4 && last_four(number) == wanted)
                matches.insert(number);
        }
    }
    if (matches.size() == 1)
        return {*matches.begin(), {}};
    if (matches.size() > 1)
        return {{},
                "[ERROR] 末尾が " + wanted + " のカードが複数登録されています。カード番号をすべて指定してください。"};
    return {{}, std::string("[ERROR] ") + CANCEL_UNKNOWN_CARD_MESSAGE};
}

// What the card could cancel, so that a mistyped title or one of another card can be put right:
// at most MAX_LISTED titles, one a line.
void say_cancellable_titles(Console& console, const std::string& masked, const std::vector<std::string>& titles) {
    constexpr std::size_t MAX_LISTED = 20;
    if (titles.empty()) {
        console.say("[INFO] カード " + masked + " に取り消せる予約はありません。");
        return;
    }
    console.say("[INFO] カード " + masked + " で取り消せる予約（" + std::to_string(titles.size()) + "件" +
                (titles.size() > MAX_LISTED ? "、先頭" + std::to_string(MAX_LISTED) + "件" : std::string()) +
                "）: --title にはこの書名を指定してください");
    for (std::size_t i = 0; i < titles.size() && i < MAX_LISTED; ++i)
        console.say("  " + titles[i]);
}

} // namespace

CancelRequest parse_cancel_arguments(const std::vector<std::string>& args) {
    CancelRequest request;
    bool has_card = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--yes" && !value) {
            request.yes = true;
            continue;
        }
        if (name != "--card" && name != "--title") {
            if (!request.titles.empty() && name.rfind("-", 0) != 0 && i > 0 &&
                (args[i - 1] == request.titles.back() || args[i - 1] == "--title=" + request.titles.back()))
                throw std::invalid_argument(
                    unquoted_words_message("cancel", "--title", "書名", request.titles.back(), args, i));
            throw std::invalid_argument("cancel: 不明な引数です: " + name);
        }
        if (!value) {
            if (i + 1 >= args.size())
                throw std::invalid_argument("cancel: " + name + " に値がありません");
            value = args[++i];
        }
        if (name == "--card") {
            if (has_card)
                throw std::invalid_argument("cancel: --card は1回だけ指定してください");
            request.card = *value;
            has_card = true;
        } else {
            request.titles.push_back(*value);
        }
    }
    if (!has_card || request.titles.empty())
        throw std::invalid_argument("cancel: --card と --title を指定してください");
    return request;
}

int command_cancel(const CancelRequest& request, Console& console) {
    write_debug_log(request.yes ? "shelfwise-cli cancel --yes start" : "shelfwise-cli cancel start");
    ConfigManager manager;
    Config config = manager.load_config();
    if (!manager.config_valid) {
        console.dialog("エラー", "設定ファイルを読み込めませんでした。\n" + manager.last_load_error);
        return EXIT_FAILED;
    }
    const CardChoice card = choose_card(config, request.card);
    if (card.number.empty()) {
        console.say(card.error);
        return EXIT_NOT_STARTED;
    }
    std::string library = text_member(config, "library_name");
    if (library.empty())
        library = std::string(DEFAULT_LIBRARY_NAME);
    ExcelManager excel;
    if (excel.is_output_file_locked(library)) {
        console.say("[ERROR] 取消の後の取得で取得データに書き込めないため、開始しませんでした。" +
                    workbook_hold_line(describe_workbook_hold(excel.get_read_path(library))));
        return EXIT_NOT_STARTED;
    }
    RunLockRefusal refusal;
    const auto run_lock = RunLock::try_acquire({}, &refusal);
    if (!run_lock) {
        console.say(refusal.line);
        return EXIT_NOT_STARTED;
    }

    OPACScraper scraper(config);
    apply_test_pauses(scraper);
    const Config cards = manager.get_decrypted_users(config);
    std::vector<CancellationTarget> targets;
    std::set<std::string> chosen_titles;
    for (const auto& title : request.titles) {
        targets.push_back({card.number, title});
        chosen_titles.insert(exact_title(title));
    }
    const std::string masked = mask_user_id(card.number);
    const LogCallback log = [&console](const std::string& line) { console.log(line); };
    const ProgressCallback progress = [&console](const RunProgress& where) { console.progress(where); };

    std::vector<CancellationPlanEntry> plan;
    try {
        plan = prepare_cancellations(scraper, cards, targets, log, progress);
    } catch (const CancellationTargetError& e) {
        console.say(std::string("[ERROR] 予約取消の準備に失敗しました: ") + e.what());
        say_cancellable_titles(console, masked, e.cancellable_titles());
        write_debug_log("shelfwise-cli cancel finished");
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        console.say(std::string("[ERROR] 予約取消の準備に失敗しました: ") + e.what());
        write_debug_log("shelfwise-cli cancel finished");
        return EXIT_FAILED;
    }
    for (const auto& entry : plan) {
        const bool joined = !chosen_titles.count(exact_title(entry.title));
        console.say("取消予定: " + masked + " " + entry.title + (joined ? "（順番予約のため同時に取消）" : ""));
    }
    if (!request.yes) {
        console.say("[INFO] 予約はまだ取り消していません。取り消すには --yes を付けてもう一度実行してください。");
        write_debug_log("shelfwise-cli cancel finished");
        return EXIT_OK;
    }

    const std::vector<CancellationResult> results = execute_cancellations(scraper, cards, plan, log, progress);
    bool all_done = results.size() == plan.size();
    for (const auto& r : results) {
        const bool done = r.result == CANCEL_RESULT_DONE;
        all_done = all_done && done;
        console.say(std::string(done ? "✅ " : "⚠️ ") + "取消結果: " + masked + " " + r.title + " - " + r.result);
    }

    // The workbook is brought up to date whatever the outcome: the list on the site is the truth.
    FetchService fetch(manager, config, scraper, excel);
    const FetchRunUi ui = console.fetch_ui();
    if (fetch.precheck(ui) == FetchPrecheck::READY)
        fetch.run(ui);
    write_debug_log("shelfwise-cli cancel finished");
    return all_done ? EXIT_OK : EXIT_FAILED;
}

} // namespace shelfwise::cli
