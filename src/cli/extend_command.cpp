// SPDX-License-Identifier: GPL-3.0-or-later
#include "extend_command.h"

#include "cli_app.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <service/extension_attempts.h>
#include <service/fetch_service.h>
#include <service/loan_extension.h>
#include <service/run_lock.h>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/json_read.h>
#include <platform/platform.h>
#include <reservations/reservation_service.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>
#include <workbook/workbook_hold.h>

namespace shelfwise::cli {

namespace {

namespace chrono = std::chrono;

// Runs the loan extension command. parse_extend_arguments turns the words after the command into
// an ExtendRequest; command_extend loads the configuration, resolves the libraries and hands each
// one to extend_library. There the loans are read from the site, sorted into out of range, not
// asked and targets, and the targets are extended or rehearsed. A real run ends in
// fetch_and_record, which has the workbook rewritten first and adds the outcomes second. The run
// lock is passed along by reference, so whichever function takes it, it is held until
// command_extend returns. Each library reports an exit code, and command_extend folds them into
// one.
std::string later_line(const loan_extension::LoanPlan& plan, int days, bool dry_run) {
    return std::string(dry_run ? REHEARSAL_MARK : "") +
           "対象外: " + loan_extension::book_label(plan.target.title, plan.target.login_id) + " 返却期限 " +
           plan.target.due_date_text + "（" + std::to_string(days) + "日以内ではありません）";
}

// The checks before a library's run that need no browser, as reserve makes them. The refusal's
// one line is shown; true when the run may start.
bool may_start(
    ConfigManager& manager, const Config& config, const std::string& library, bool dry_run, Console& console) {
    // The first failed check ends the list, so the user gets one line to act on. The configuration
    // is looked at first and the file system last.
    if (text_member(config, "target_url").empty()) {
        console.say("[ERROR] 図書館のURLが設定されていません。[図書館設定]タブでURLを入力してください。");
        return false;
    }
    const auto users = config.find("users");
    // A missing key, a value that is not an array and an empty array are refused alike. The test
    // against end() has to come first, as the other two read through the iterator.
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
    // With the error_code overload a file system error does not throw; exists then gives false,
    // and the workbook is reported as missing.
    std::error_code ec;
    if (!std::filesystem::exists(workbook, ec)) {
        console.say("[ERROR] 取得データがありません。先に shelfwise-cli fetch でデータを保存してください。");
        return false;
    }
    // A rehearsal writes nothing to the workbook, so a held one does not stop it. A real run is
    // refused here, while nothing has been extended yet, because its outcomes could not be
    // recorded afterwards.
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
    // Must be set before run: the due loans have just been dealt with by this command, and the
    // fetch is here to refresh the workbook.
    fetch.skip_automatic_extension();
    const FetchRunUi ui = console.fetch_ui();
    // may_start looked at the workbook before the extensions, and it may have been opened since.
    // Extensions already made on the site stay made, so a refusal here is a failed run and not one
    // that never started.
    if (fetch.precheck(ui) != FetchPrecheck::READY)
        return EXIT_FAILED;
    const FetchRunResult fetched = fetch.run(ui);
    if (fetched.outcome != FetchOutcome::WRITTEN) {
        console.say("[ERROR] 延長後の取得でExcelファイルを書き込めませんでした: " + fetched.error_text);
        return EXIT_FAILED;
    }
    // The fresh workbook is already on disk at this point. A failure here loses the outcome notes
    // only, but the run still counts as failed and the path is not printed.
    try {
        excel.record_loan_extension_results(results, library);
    } catch (const std::exception& e) {
        console.say(std::string("[ERROR] 延長の結果を貸出シートに書き込めませんでした: ") + e.what());
        return EXIT_FAILED;
    }
    console.result(platform::path_to_utf8(fetched.workbook_path));
    // The conditional binds more loosely than ||, so a card that failed in the reading, in the
    // extension or in this fetch is enough for EXIT_PARTIAL.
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
    // Under --all the pointer arrives filled. For a single library it is empty and filled here,
    // after may_start, so a refused start never takes the lock. Storing it in the caller's pointer
    // keeps it held after this function returns.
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
    // The scraper's own wish for the first argument is ignored and true is passed instead. The
    // browser setup is captured by value, so the launcher does not depend on the lifetime of
    // config.
    scraper.set_browser_launcher([setup = browser_setup_from_config(config)](bool, int slow_mo_ms) {
        return launch_browser(true, slow_mo_ms, {}, setup);
    });
    const Config users = manager.get_decrypted_users(config);
    const auto log = [&console](const std::string& line) { console.log(line); };
    const ScrapeResult read = scraper.scrape_all_users(users, text_member(config, "target_url"), {{}, log});
    // An error means the reading as a whole failed and ends the run before any extension is asked
    // for. Single cards that failed are listed in the summary instead; the run goes on with the
    // loans of the others and ends in EXIT_PARTIAL at best.
    if (!read.error.empty()) {
        console.say("[ERROR] 貸出状況を読み込めませんでした: " + read.error);
        return EXIT_FAILED;
    }
    // The summary may be absent and is tested before its list is read. The loop below relies on
    // card_failed being true only when the summary is there.
    bool card_failed = read.summary && !read.summary->failed_users.empty();
    if (card_failed) {
        for (const auto& user : read.summary->failed_users)
            console.say("[WARN] 貸出状況を読めなかったカード: ID末尾" + user.masked_id + "（" + user.error + "）");
    }

    // plan_loans needs the earlier attempts, so they are loaded before it. If loading throws, the
    // run stops here and does not plan without them.
    extension_attempts::Store attempts;
    try {
        attempts = extension_attempts::Store::load(extension_attempts::Store::default_path());
    } catch (const std::exception& e) {
        console.say(std::string("[ERROR] ") + e.what());
        return EXIT_FAILED;
    }
    std::vector<LoanExtensionTarget> targets;
    const std::string mark = request.dry_run ? REHEARSAL_MARK : "";
    // Each plan takes one of three ways. due_soon is tested first, so a loan outside the range is
    // shown as such even if it also has a reason in not_asked; only a loan in range with an empty
    // not_asked becomes a target.
    for (const auto& plan : loan_extension::plan_loans(
             read.loans, request.due_within_days, library, attempts, chrono::system_clock::now())) {
        if (!plan.due_soon)
            console.say(later_line(plan, request.due_within_days, request.dry_run));
        else if (!plan.not_asked.empty())
            console.say(mark + "延長できません: " +
                        loan_extension::book_label(plan.target.title, plan.target.login_id) + " " + plan.not_asked);
        else
            targets.push_back(plan.target);
    }
    const auto progress = [&console](const RunProgress& where) { console.progress(where); };
    std::vector<LoanExtensionResult> results;
    // The rehearsal calls the scraper directly with false as its last argument, while the real run
    // goes through loan_extension::extend, which is also given the attempts. Without targets
    // neither branch runs and results stays empty. Both carry on under the run id of the reading.
    if (!targets.empty() && request.dry_run) {
        results = scraper.execute_loan_extensions(users, targets, {read.run_id, log, progress}, false);
    } else if (!targets.empty()) {
        try {
            results = loan_extension::extend(scraper,
                                             users,
                                             targets,
                                             library,
                                             attempts,
                                             {read.run_id, log, progress},
                                             [&console](const std::string& line) { console.say(line); });
        } catch (const std::exception& e) {
            // Returning here also skips the fetch, so the workbook keeps its former content.
            console.say(std::string("[ERROR] 延長を申し込めませんでした: ") + e.what());
            return EXIT_FAILED;
        }
    }
    for (const auto& result : results) {
        console.say(mark + loan_extension::result_line(result));
        card_failed = card_failed || loan_extension::is_card_failure(result);
    }
    if (request.dry_run)
        return card_failed ? EXIT_PARTIAL : EXIT_OK;
    // This is reached without targets too, so a real run that gets this far refreshes the workbook
    // even when no loan was extended.
    return fetch_and_record(manager, config, scraper, console, library, results, card_failed);
}

// The whole text has to be a number from 0 to the maximum. stoi stops at the first character it
// cannot use: "2x" gives used 1 against a size of 2 and is refused, and "-1" is read in full but
// fails the range. Empty text, plain words and numbers too large for int make stoi throw, which
// ends in the same message through used 0.
int parse_days(const std::string& text) {
    std::size_t used = 0;
    int days = -1;
    try {
        days = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || days < 0 || days > loan_extension::MAX_DUE_WITHIN_DAYS)
        throw std::invalid_argument("extend: --due-within には 0 から " +
                                    std::to_string(loan_extension::MAX_DUE_WITHIN_DAYS) +
                                    " までの日数を指定してください: " + text);
    return days;
}

} // namespace

// Picks out the options that belong to extend and leaves the rest, in order, to
// parse_library_choice, which refuses what it does not know. When --due-within is repeated, the
// last one counts.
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
            // The next word is taken whatever it looks like, so "--due-within --dry-run" fails in
            // parse_days and does not start a rehearsal.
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
        // The configured name may be empty. The default name then stands in for the workbook and
        // the attempts, while configuration_for below still gets the name as it is stored.
        std::string name = library.empty() ? std::string(DEFAULT_LIBRARY_NAME) : library;
        Config config = configuration_for(manager, *live, library);
        const int code = extend_library(manager, config, console, request, name, run_lock);
        // A single library that could not start returns its own code at once. Under --all the
        // remaining libraries still run, and the refusal is counted as a failure.
        if (!several && code == EXIT_NOT_STARTED)
            return code;
        failed = failed || code == EXIT_FAILED || code == EXIT_NOT_STARTED;
        partial = partial || code == EXIT_PARTIAL;
    }
    write_debug_log("shelfwise-cli extend finished");
    // Failure outranks partial: EXIT_OK, EXIT_PARTIAL and EXIT_FAILED from three libraries make
    // EXIT_FAILED.
    if (failed)
        return EXIT_FAILED;
    return partial ? EXIT_PARTIAL : EXIT_OK;
}

} // namespace shelfwise::cli
