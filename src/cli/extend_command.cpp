// SPDX-License-Identifier: GPL-3.0-or-later
#include "extend_command.h"

#include "cli_app.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <service/extension_attempts.h>
#include <service/fetch_service.h>
#include <service/reservation_service.h>
#include <service/run_lock.h>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <platform/platform.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <site/scraper_support.h>
#include <workbook/excel_manager.h>
#include <workbook/series_analysis.h>
#include <workbook/workbook_hold.h>

namespace shelfwise::cli {

namespace {

namespace chrono = std::chrono;

// The most days a loan may be asked ahead of its due date: far beyond any site's loan period.
constexpr int MAX_DUE_WITHIN_DAYS = 365;

std::string text_member(const Config& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string value_of(const Record& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

chrono::sys_days today() {
    const std::tm local = platform::local_time(std::time(nullptr));
    return chrono::sys_days(chrono::year(local.tm_year + 1900) /
                            chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                            chrono::day(static_cast<unsigned>(local.tm_mday)));
}

std::string book_label(const std::string& title, const std::string& card) {
    return title + "（ID末尾" + scraper_support::last_four(card) + "）";
}

// One loan of a card's list and what the run does with it.
struct LoanPlan {
    LoanExtensionTarget target;
    bool due_soon = false; // due within the asked days: it is asked for
    std::string not_asked; // why a loan due soon is not asked for (empty: it is)
    std::string due_text;  // the due date as the list shows it
};

std::vector<LoanPlan> plan_loans(const std::vector<LoanRecord>& loans, int due_within_days) {
    std::vector<LoanPlan> plans;
    const chrono::sys_days last_day = today() + chrono::days(due_within_days);
    long long row = 0;
    for (const auto& loan : loans) {
        LoanPlan plan;
        plan.target = {++row, value_of(loan, "ログインID"), value_of(loan, "書名"), value_of(loan, "返却日")};
        plan.due_text = plan.target.due_date_text;
        const auto due = SeriesAnalysis::_parse_date(plan.due_text);
        if (!due) {
            // No date to judge by (延長手続中 and the like): better not asked than asked twice.
            plan.due_soon = true;
            plan.not_asked = "返却期限を読み取れません（" + plan.due_text + "）";
        } else {
            plan.due_soon = chrono::sys_days(*due) <= last_day;
        }
        plans.push_back(plan);
    }
    return plans;
}

std::string later_line(const LoanPlan& plan, int days, bool dry_run) {
    return std::string(dry_run ? REHEARSAL_MARK : "") +
           "対象外: " + book_label(plan.target.title, plan.target.login_id) + " 返却期限 " + plan.due_text + "（" +
           std::to_string(days) + "日以内ではありません）";
}

std::string result_line(const LoanExtensionResult& result) {
    const std::string label = book_label(value_of(result, "title"), value_of(result, "login_id"));
    const std::string status = value_of(result, "status");
    if (status == "延長完了")
        return "延長しました: " + label + " 新しい返却期限 " + value_of(result, "new_due_date");
    if (status == "延長可能")
        return "延長を申し込む予定: " + label + " 返却期限 " + value_of(result, "due_date_text");
    return "延長できません: " + label + " " + status + "（" + value_of(result, "message") + "）";
}

// A card counts as failed when it could not be signed in to or its loan could not be handled;
// a refusal of the site is an answer, not a failure.
bool is_card_failure(const LoanExtensionResult& result) {
    const std::string status = value_of(result, "status");
    return status == "ログイン失敗" || status == "延長失敗" || status == "延長確認要";
}

// A 延長不可 decided from the list row alone (no control, most extensions made) pressed nothing.
bool was_pressed(const LoanExtensionResult& result) {
    const std::string message = value_of(result, "message");
    return message.rfind(NO_EXTENSION_CONTROL_MESSAGE, 0) != 0 && message.rfind(RENEWALS_USED_UP_MESSAGE, 0) != 0;
}

// What a result says of the press: pressed and extended, pressed and refused, pressed with an
// outcome not known, or never pressed (no control, no row, no sign-in), which does not count as
// having asked.
std::optional<extension_attempts::Outcome> pressed_outcome(const LoanExtensionResult& result) {
    using extension_attempts::Outcome;
    const std::string status = value_of(result, "status");
    if (status == "延長完了")
        return Outcome::EXTENDED;
    if (status == "延長不可")
        return was_pressed(result) ? std::optional(Outcome::REFUSED) : std::nullopt;
    if (status == "延長確認要" || status == "延長失敗")
        return Outcome::ASKED;
    return std::nullopt;
}

// The extensions themselves, each loan written down as asked before the presses and with its
// outcome after them, and every attempt in the audit log.
std::vector<LoanExtensionResult> extend_targets(OPACScraper& scraper,
                                                const Config& users,
                                                const std::vector<LoanExtensionTarget>& targets,
                                                const std::string& library,
                                                extension_attempts::Store& attempts,
                                                Console& console) {
    const auto path = extension_attempts::Store::default_path();
    const auto now = chrono::system_clock::now();
    for (const auto& target : targets)
        attempts.record(library, target.login_id, target.title, extension_attempts::Outcome::ASKED, now);
    attempts.save(path);
    const auto results = scraper.execute_loan_extensions(
        users,
        targets,
        [&console](const std::string& line) { console.log(line); },
        [&console](const RunProgress& where) { console.progress(where); });
    for (const auto& result : results) {
        const auto outcome = pressed_outcome(result);
        if (outcome)
            attempts.record(library, value_of(result, "login_id"), value_of(result, "title"), *outcome, now);
        else
            attempts.forget(library, value_of(result, "login_id"), value_of(result, "title"), now);
        write_audit_log(outcome ? "INFO" : "WARN",
                        "loan_extension_attempt",
                        scraper.current_run_id,
                        {{"library_name", library},
                         {"card_number", value_of(result, "login_id")},
                         {"title", value_of(result, "title")},
                         {"pressed", outcome.has_value()},
                         {"status", value_of(result, "status")},
                         {"message", value_of(result, "message")},
                         {"old_due_date", value_of(result, "due_date_text")},
                         {"new_due_date", value_of(result, "new_due_date")}});
    }
    try {
        attempts.save(path);
    } catch (const std::exception& e) {
        console.say(std::string("[WARN] 延長の記録を保存できませんでした: ") + e.what());
    }
    return results;
}

// The checks before a library's run that need no browser, as reserve makes them. The refusal's
// one line is shown; true when the run may start.
bool may_start(
    ConfigManager& manager, const Config& config, const std::string& library, bool dry_run, Console& console) {
    if (text_member(config, "target_url").empty()) {
        console.say("[ERROR] 図書館のURLが設定されていません。[図書館設定]タブでURLを入力してください。");
        return false;
    }
    const auto users = config.find("users");
    if (users == config.end() || !users->is_array() || users->empty()) {
        console.say("[ERROR] ユーザーが登録されていません。カードを登録してから延長してください。");
        return false;
    }
    if (manager.has_unverified_users(config)) {
        console.say("[ERROR] 接続確認が済んでいないカードがあります。shelfwise-cli check で接続確認をしてください。");
        return false;
    }
    ExcelManager excel;
    const std::filesystem::path workbook = excel.get_read_path(library);
    std::error_code ec;
    if (!std::filesystem::exists(workbook, ec)) {
        console.say("[ERROR] 取得データがありません。先に shelfwise-cli fetch でデータを保存してください。");
        return false;
    }
    if (!dry_run && excel.is_output_file_locked(library)) {
        console.say("[ERROR] 延長の結果を取得データに書き込めないため、開始しませんでした。" +
                    workbook_hold_line(describe_workbook_hold(workbook)));
        return false;
    }
    return true;
}

// The fetch after the extensions, and the outcomes written next to their books in the loan sheet
// the fetch has just written. The exit code of the library's run.
int fetch_and_record(ConfigManager& manager,
                     Config& config,
                     OPACScraper& scraper,
                     Console& console,
                     const std::string& library,
                     const std::vector<LoanExtensionResult>& results,
                     bool card_failed) {
    ExcelManager excel;
    FetchService fetch(manager, config, scraper, excel);
    const FetchRunUi ui = console.fetch_ui();
    if (fetch.precheck(ui) != FetchPrecheck::READY)
        return EXIT_FAILED;
    const FetchRunResult fetched = fetch.run(ui);
    if (fetched.outcome != FetchOutcome::WRITTEN) {
        console.say("[ERROR] 延長後の取得でExcelファイルを書き込めませんでした: " + fetched.error_text);
        return EXIT_FAILED;
    }
    try {
        excel.record_loan_extension_results(results, library);
    } catch (const std::exception& e) {
        console.say(std::string("[ERROR] 延長の結果を貸出シートに書き込めませんでした: ") + e.what());
        return EXIT_FAILED;
    }
    console.result(platform::path_to_utf8(fetched.workbook_path));
    return card_failed || !fetched.failed_cards.empty() ? EXIT_PARTIAL : EXIT_OK;
}

// One library's extension run; the run lock is taken here unless it is held already.
int extend_library(ConfigManager& manager,
                   Config& config,
                   Console& console,
                   const ExtendRequest& request,
                   const std::string& library,
                   std::unique_ptr<RunLock>& run_lock) {
    if (!may_start(manager, config, library, request.dry_run, console))
        return EXIT_NOT_STARTED;
    if (!run_lock) {
        RunLockRefusal refusal;
        run_lock = RunLock::try_acquire({}, &refusal);
        if (!run_lock) {
            console.say(refusal.line);
            return EXIT_ANOTHER_RUN;
        }
    }
    OPACScraper scraper(config);
    apply_test_pauses(scraper);
    scraper.set_browser_launcher([setup = browser_setup_from_config(config)](bool, int slow_mo_ms) {
        return launch_browser(true, slow_mo_ms, {}, setup);
    });
    const Config users = manager.get_decrypted_users(config);
    const auto log = [&console](const std::string& line) { console.log(line); };
    const ScrapeResult read = scraper.scrape_all_users(users, text_member(config, "target_url"), log);
    if (!read.error.empty()) {
        console.say("[ERROR] 貸出状況を読み込めませんでした: " + read.error);
        return EXIT_FAILED;
    }
    bool card_failed = scraper.last_scrape_summary && !scraper.last_scrape_summary->failed_users.empty();
    if (card_failed) {
        for (const auto& user : scraper.last_scrape_summary->failed_users)
            console.say("[WARN] 貸出状況を読めなかったカード: ID末尾" + user.masked_id + "（" + user.error + "）");
    }

    extension_attempts::Store attempts;
    try {
        attempts = extension_attempts::Store::load(extension_attempts::Store::default_path());
    } catch (const std::exception& e) {
        console.say(std::string("[ERROR] ") + e.what());
        return EXIT_FAILED;
    }
    std::vector<LoanExtensionTarget> targets;
    const std::string mark = request.dry_run ? REHEARSAL_MARK : "";
    const auto now = chrono::system_clock::now();
    for (const auto& plan : plan_loans(read.loans, request.due_within_days)) {
        const std::string label = book_label(plan.target.title, plan.target.login_id);
        if (!plan.due_soon) {
            console.say(later_line(plan, request.due_within_days, request.dry_run));
        } else if (!plan.not_asked.empty()) {
            console.say(mark + "延長できません: " + label + " " + plan.not_asked);
        } else if (const auto why = attempts.why_not(library, plan.target.login_id, plan.target.title, now)) {
            console.say(mark + "延長できません: " + label + " " + *why);
        } else {
            targets.push_back(plan.target);
        }
    }
    std::vector<LoanExtensionResult> results;
    if (!targets.empty() && request.dry_run) {
        results = scraper.execute_loan_extensions(
            users, targets, log, [&console](const RunProgress& where) { console.progress(where); }, false);
    } else if (!targets.empty()) {
        try {
            results = extend_targets(scraper, users, targets, library, attempts, console);
        } catch (const std::exception& e) {
            console.say(std::string("[ERROR] 延長を申し込めませんでした: ") + e.what());
            return EXIT_FAILED;
        }
    }
    for (const auto& result : results) {
        console.say(mark + result_line(result));
        card_failed = card_failed || is_card_failure(result);
    }
    if (request.dry_run)
        return card_failed ? EXIT_PARTIAL : EXIT_OK;
    return fetch_and_record(manager, config, scraper, console, library, results, card_failed);
}

int parse_days(const std::string& text) {
    std::size_t used = 0;
    int days = -1;
    try {
        days = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || days < 0 || days > MAX_DUE_WITHIN_DAYS)
        throw std::invalid_argument("extend: --due-within には 0 から " + std::to_string(MAX_DUE_WITHIN_DAYS) +
                                    " までの日数を指定してください: " + text);
    return days;
}

} // namespace

ExtendRequest parse_extend_arguments(const std::vector<std::string>& args) {
    ExtendRequest request;
    std::vector<std::string> library_args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--dry-run") {
            request.dry_run = true;
        } else if (arg == "--due-within") {
            if (i + 1 >= args.size())
                throw std::invalid_argument("extend: --due-within に日数がありません");
            request.due_within_days = parse_days(args[++i]);
        } else if (arg.rfind("--due-within=", 0) == 0) {
            request.due_within_days = parse_days(arg.substr(std::string("--due-within=").size()));
        } else {
            library_args.push_back(arg);
        }
    }
    request.libraries =
        parse_library_choice("extend", library_args, std::string("--due-within DAYS, --dry-run, ") + LIBRARY_OPTIONS);
    return request;
}

int command_extend(Console& console, const ExtendRequest& request) {
    write_debug_log(request.dry_run ? "shelfwise-cli extend --dry-run start" : "shelfwise-cli extend start");
    ConfigManager manager;
    const auto live = load_configuration(manager, console);
    if (!live)
        return EXIT_FAILED;
    const auto libraries = chosen_libraries(*live, request.libraries, console);
    if (!libraries)
        return EXIT_UNKNOWN_LIBRARY;
    const bool several = request.libraries.all;
    std::unique_ptr<RunLock> run_lock;
    // Over several libraries the lock is held from the first to the last.
    if (several) {
        RunLockRefusal refusal;
        run_lock = RunLock::try_acquire({}, &refusal);
        if (!run_lock) {
            console.say(refusal.line);
            return EXIT_ANOTHER_RUN;
        }
    }
    bool failed = false;
    bool partial = false;
    for (const auto& library : *libraries) {
        if (several || request.libraries.name)
            console.say("📚 【" + library + "】の延長を開始します");
        std::string name = library.empty() ? std::string(DEFAULT_LIBRARY_NAME) : library;
        Config config = configuration_for(manager, *live, library);
        const int code = extend_library(manager, config, console, request, name, run_lock);
        if (!several && code == EXIT_NOT_STARTED)
            return code;
        failed = failed || code == EXIT_FAILED || code == EXIT_NOT_STARTED;
        partial = partial || code == EXIT_PARTIAL;
    }
    write_debug_log("shelfwise-cli extend finished");
    if (failed)
        return EXIT_FAILED;
    return partial ? EXIT_PARTIAL : EXIT_OK;
}

} // namespace shelfwise::cli
