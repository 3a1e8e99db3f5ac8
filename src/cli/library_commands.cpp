// SPDX-License-Identifier: GPL-3.0-or-later
#include "library_commands.h"

#include "cli_app.h"
#include "usage_hint.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <service/card_check.h>
#include <service/fetch_service.h>
#include <service/run_lock.h>

#include <foundation/debug_logger.h>
#include <foundation/json_read.h>
#include <platform/platform.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise::cli {

namespace {

// Runs the fetch and the connection check, for one library or for all, and holds the option and
// configuration helpers that extend uses as well. Both commands load the live configuration,
// resolve the choice to library names and work on a copy of the configuration for each library. A
// fetch leaves the live configuration alone, while a check writes the cards' results back into it
// and saves it. One run lock pointer spans the loop over the libraries. Under --all a library that
// fails is noted by name and the rest still run; the collected names decide the summary and the
// exit code.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The index counts from zero and is shown from one: index 0 of 3 gives "（1/3館）".
std::string library_position(const std::string& library, std::size_t index, std::size_t count) {
    return "【" + library + "】（" + std::to_string(index + 1) + "/" + std::to_string(count) + "館）";
}

// The defaults describe a library for which nothing was written. When written is false, reason
// holds the text for the summary, except after a lock refusal, whose own line has been shown by
// then. nothing_started matters to a fetch of a single library, which then returns at once, and
// another_run picks the code it returns.
struct FetchLibraryOutcome {
    bool written = false;
    std::vector<FetchFailedCard> failed_cards; // written without these
    std::filesystem::path workbook;            // when written
    bool nothing_started = false;              // refused before any page was opened
    bool another_run = false;                  // another run holds the run lock
    std::string reason;                        // why it was not written
    int borrowed = 0;
    int reserved = 0;
};

// One library's fetch. The run lock is taken once the checks have passed, unless it is held
// already: a workbook held by another program is reported before the lock is even asked for, as
// the window does.
FetchLibraryOutcome
fetch_library(ConfigManager& manager, Config& config, Console& console, std::unique_ptr<RunLock>& run_lock) {
    FetchLibraryOutcome outcome;
    OPACScraper scraper(config);
    apply_test_pauses(scraper);
    ExcelManager excel;
    FetchService service(manager, config, scraper, excel);
    const FetchRunUi ui = console.fetch_ui();
    // A result other than READY returns before the lock is touched. A missing URL or missing cards
    // set the reason only, so command_fetch counts the library as not written and ends in
    // EXIT_FAILED; a held workbook also sets nothing_started and gets a code of its own.
    switch (service.precheck(ui)) {
    case FetchPrecheck::READY:
        break;
    case FetchPrecheck::NO_URL:
        outcome.reason = "図書館のURLが設定されていません";
        return outcome;
    case FetchPrecheck::NO_CARDS:
        outcome.reason = "ユーザーが登録されていません";
        return outcome;
    case FetchPrecheck::WORKBOOK_LOCKED:
        outcome.reason = "Excelファイルが開かれています";
        outcome.nothing_started = true;
        return outcome;
    }
    // The lock goes into the caller's pointer and so outlives this function. Under --all it is
    // already there and this block is skipped.
    if (!run_lock) {
        RunLockRefusal refusal;
        run_lock = RunLock::try_acquire({}, &refusal);
        if (!run_lock) {
            console.say(refusal.line);
            outcome.another_run = true;
            outcome.nothing_started = true;
            return outcome;
        }
    }
    const FetchRunResult result = service.run(ui);
    outcome.written = result.outcome == FetchOutcome::WRITTEN;
    outcome.failed_cards = result.failed_cards;
    outcome.workbook = result.workbook_path;
    outcome.borrowed = result.borrowed_count;
    outcome.reserved = result.reserved_count;
    if (!outcome.written) {
        // The workbook can be opened by another program between the precheck and the writing, so
        // the outcome is looked at again and given the same wording as above. Other failures bring
        // their own text.
        outcome.reason =
            result.outcome == FetchOutcome::WORKBOOK_LOCKED ? "Excelファイルが開かれています" : result.error_text;
    }
    return outcome;
}

// One line naming every card missing from a written workbook, masked, with its cause.
std::string failed_cards_line(const std::vector<FetchFailedCard>& cards) {
    // The card's index is printed as it comes, without adding one as library_position does. Index
    // 2 of 3 with the masked ID 1234 gives "2/3 ID末尾1234（", then the cause and the closing
    // bracket.
    std::string text;
    for (const auto& card : cards) {
        text += (text.empty() ? "" : ", ") + std::to_string(card.index) + "/" + std::to_string(card.total) + " ID末尾" +
                card.masked_id + "（" + card.cause + "）";
    }
    return "[WARN] 取得できなかったカードがあります（Excelファイルには反映されていません）: " + text;
}

void log_library_fetch_summary(Console& console, const std::string& library, const FetchLibraryOutcome& outcome) {
    if (outcome.written) {
        // The part about failed cards appears only when there are some: 5 loans, 2 reservations
        // and 1 failed card give "貸出 5冊, 予約 2冊, 取得できなかったカード 1枚".
        console.say("[SUMMARY] 【" + library + "】Excelファイルに書き込みました（貸出 " +
                    std::to_string(outcome.borrowed) + "冊, 予約 " + std::to_string(outcome.reserved) + "冊" +
                    (outcome.failed_cards.empty()
                         ? std::string()
                         : ", 取得できなかったカード " + std::to_string(outcome.failed_cards.size()) + "枚") +
                    "）");
    } else {
        console.say("[SUMMARY] 【" + library + "】取得できませんでした: " + outcome.reason);
    }
}

} // namespace

namespace {

// The environment variable counts only in a build with SHELFWISE_FAULT_INJECTION, and only with
// the exact value "1". In other builds the answer is false whatever the environment holds.
bool test_pauses_off() {
#ifdef SHELFWISE_FAULT_INJECTION
    const char* value = std::getenv("SHELFWISE_TEST_NO_PAUSES");
    // The null test comes first because a std::string must not be built from a null pointer, which
    // is what getenv gives for an unset variable.
    return value != nullptr && std::string(value) == "1";
#else
    return false;
#endif
}

} // namespace

// Swaps the scraper's waits for functions that return at once when the test setting is on, and
// otherwise leaves the scraper as it is. The setting belongs to one scraper object, so this has to
// be called for each new one before it is used.
void apply_test_pauses(OPACScraper& scraper) {
    if (test_pauses_off()) {
        scraper.set_run_pause([](std::chrono::milliseconds) {});
        scraper.set_reservation_timing(1.0, [](std::chrono::milliseconds) {});
    }
}

// The configuration as the window would load it; nullopt (with the reason on the console) when
// the file could not be read, so that nothing is run on, or saved over, a damaged file.
std::optional<Config> load_configuration(ConfigManager& manager, Console& console) {
    Config config = manager.load_config();
    // load_config hands back a Config in either case, so the manager's flag, looked at afterwards,
    // tells whether it can be used. Callers have to stop on nullopt.
    if (!manager.config_valid) {
        console.dialog("エラー", "設定ファイルを読み込めませんでした。\n" + manager.last_load_error);
        return std::nullopt;
    }
    return config;
}

// The libraries to run, in the configuration's order; nullopt (with the message shown) for a name
// that no profile bears.
std::optional<std::vector<std::string>>
chosen_libraries(const Config& config, const LibraryChoice& choice, Console& console) {
    const std::vector<std::string> names = library_profile_names(config);
    if (choice.all)
        return names;
    // Without an option the active library is taken by its configured name, which is not looked up
    // among the profiles. The name may therefore be empty, and callers have to cope with that.
    if (!choice.name)
        return std::vector<std::string>{text_member(config, "library_name")};
    for (const auto& name : names) {
        // The name has to match exactly, and the first profile bearing it decides.
        if (name == *choice.name)
            return std::vector<std::string>{name};
    }
    console.dialog("エラー",
                   "図書館「" + *choice.name + "」は登録されていません。\n登録されている図書館: " + joined(names));
    return std::nullopt;
}

// The live configuration with the named profile as its active view, for one library's run.
Config configuration_for(const ConfigManager& manager, const Config& live, const std::string& library) {
    // The run gets a copy, so what it changes in its configuration reaches neither the live one
    // nor the next library. The callers read target_url and users from the root, which is why the
    // profile has to be brought up there first.
    Config copy = live;
    manager.hydrate_root_from_active_library(copy, library);
    return copy;
}

LibraryChoice
parse_library_choice(const std::string& command, const std::vector<std::string>& args, const std::string& options) {
    // With neither field set, the choice stands for the active library, so an empty argument list
    // is valid.
    LibraryChoice choice;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--all") {
            choice.all = true;
        } else if (arg == "--library" || arg.rfind("--library=", 0) == 0) {
            std::string name;
            if (arg == "--library") {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(command + ": --library に図書館名がありません");
                // The name is consumed here, so the loop does not meet it again as an argument.
                // The next word is taken whatever it looks like: "--library --all" asks for a
                // library named "--all".
                name = args[++i];
            } else {
                name = arg.substr(std::string("--library=").size());
            }
            // Catches "--library=" with nothing after it as well as an empty quoted word.
            if (name.empty())
                throw std::invalid_argument(command + ": --library に図書館名がありません");
            if (choice.name)
                throw std::invalid_argument(command + ": --library は1つだけ指定してください");
            choice.name = name;
        } else if (choice.name && arg.rfind("-", 0) != 0 && i > 0 &&
                   (args[i - 1] == *choice.name || args[i - 1] == "--library=" + *choice.name)) {
            // A plain word straight after the library's name is taken for the rest of a name typed
            // without quotes. With "--library 中央 図書館" the name is 中央, and the stray 図書館 follows a
            // word equal to it, so the message can speak of quoting and not of an unknown
            // argument.
            throw std::invalid_argument(
                unquoted_words_message(command, "--library", "図書館名", *choice.name, args, i));
        } else {
            // The caller passes the command and the list of options, so that the message fits each
            // command; extend puts its own options in front of the shared ones.
            throw std::invalid_argument(command + ": 不明な引数です: " + arg + " (使えるオプションは " + options +
                                        " です)");
        }
    }
    // Checked after the loop, so the two options are refused together in either order.
    if (choice.all && choice.name)
        throw std::invalid_argument(command + ": --library と --all は同時に指定できません");
    return choice;
}

// Gives the names in the order of the configuration. A missing or malformed list gives an empty
// result and no error, and entries that are not objects are skipped.
std::vector<std::string> library_profile_names(const Config& config) {
    std::vector<std::string> names;
    const auto it = config.find("libraries");
    if (it == config.end() || !it->is_array())
        return names;
    for (const auto& profile : *it) {
        if (profile.is_object())
            names.push_back(text_member(profile, "name"));
    }
    return names;
}

int command_fetch(Console& console, const LibraryChoice& choice) {
    ConfigManager manager;
    const auto live = load_configuration(manager, console);
    if (!live)
        return EXIT_FAILED;
    const auto libraries = chosen_libraries(*live, choice, console);
    if (!libraries)
        return EXIT_UNKNOWN_LIBRARY;
    // several governs the lock and whether the loop goes on after a refusal. named governs only
    // the headings and summary lines, which a plain fetch of the active library leaves out.
    const bool several = choice.all;
    const bool named = several || choice.name.has_value();

    std::unique_ptr<RunLock> run_lock;
    // Over several libraries the lock is held from the first to the last, so that no other run
    // slips in between two of them.
    if (several) {
        RunLockRefusal refusal;
        run_lock = RunLock::try_acquire({}, &refusal);
        if (!run_lock) {
            console.say(refusal.line);
            return EXIT_ANOTHER_RUN;
        }
    }
    write_debug_log("shelfwise-cli fetch started");
    // A library lands in exactly one of not_written and workbooks. partly_written is an addition
    // to the latter: its workbook was written, but without some cards.
    std::vector<std::string> not_written;
    std::vector<std::string> partly_written;
    std::vector<std::filesystem::path> workbooks;
    for (std::size_t i = 0; i < libraries->size(); ++i) {
        const std::string& library = (*libraries)[i];
        if (named)
            console.say("📚 " + library_position(library, i, libraries->size()) + "の取得を開始します");
        Config config = configuration_for(manager, *live, library);
        const FetchLibraryOutcome outcome = fetch_library(manager, config, console, run_lock);
        // With a single library a refused start ends the command with its own code. Under --all
        // the library is noted as not written and the next one follows.
        if (!several && outcome.nothing_started)
            return outcome.another_run ? EXIT_ANOTHER_RUN : EXIT_WORKBOOK_OPEN;
        if (!outcome.failed_cards.empty())
            console.say(failed_cards_line(outcome.failed_cards));
        if (named)
            log_library_fetch_summary(console, library, outcome);
        if (!outcome.written)
            not_written.push_back(library);
        else
            workbooks.push_back(outcome.workbook);
        if (outcome.written && !outcome.failed_cards.empty())
            partly_written.push_back(library);
    }
    if (several) {
        // With 3 libraries and 1 not written this shows "2/3館". Partly written libraries count as
        // written here and are named on a line of their own.
        console.say("[SUMMARY] 全図書館の取得結果: 書き込み " + std::to_string(libraries->size() - not_written.size()) +
                    "/" + std::to_string(libraries->size()) + "館");
        if (!not_written.empty())
            console.say("[SUMMARY] 取得できなかった図書館: " + joined(not_written));
        if (!partly_written.empty())
            console.say("[SUMMARY] 取得できなかったカードがある図書館: " + joined(partly_written));
    }
    // The last lines of standard output are the workbooks written, for a script to take.
    for (const auto& workbook : workbooks)
        console.result(platform::path_to_utf8(workbook));
    write_debug_log("shelfwise-cli fetch finished");
    // One library without a workbook outranks partly written ones, so EXIT_PARTIAL means that each
    // library's workbook was written.
    if (!not_written.empty())
        return EXIT_FAILED;
    return partly_written.empty() ? EXIT_OK : EXIT_PARTIAL;
}

int command_check(Console& console, const LibraryChoice& choice) {
    write_debug_log("shelfwise-cli check start");
    ConfigManager manager;
    // Not const, unlike in command_fetch, because each library's results are written into it and
    // saved before the next library starts.
    auto live = load_configuration(manager, console);
    if (!live)
        return EXIT_FAILED;
    const auto libraries = chosen_libraries(*live, choice, console);
    if (!libraries)
        return EXIT_UNKNOWN_LIBRARY;
    const bool several = choice.all;
    const bool named = several || choice.name.has_value();

    std::unique_ptr<RunLock> run_lock;
    std::vector<std::string> not_signed_in;
    for (std::size_t i = 0; i < libraries->size(); ++i) {
        const std::string& library = (*libraries)[i];
        if (named)
            console.say("📚 " + library_position(library, i, libraries->size()) + "の接続確認を開始します");
        Config config = configuration_for(manager, *live, library);
        // The same positions go into the decryption and into the recording of the outcome, so each
        // result finds its way back to the card it came from. The list must not be rebuilt in
        // between.
        const std::vector<long> positions = usable_card_positions(config);
        const std::string url = text_member(config, "target_url");
        if (positions.empty() || url.empty()) {
            const bool no_entry = all_card_positions(config).empty();
            // Three messages for two conditions: cards but no URL, no entry at all, or entries of
            // which none can be checked. When cards and URL are both lacking, the message about
            // the cards is shown.
            console.dialog("警告",
                           !positions.empty() ? "図書館のURLが設定されていません"
                           : no_entry         ? "ユーザーが登録されていません"
                                      : "接続確認できるカードがありません（カード番号のない登録だけです）。"
                                        "図書館設定でカードを登録し直してください");
            // No usable card means nothing was started, while a missing URL is a failure. Under
            // --all both are noted as failed and the next library follows.
            if (!several)
                return positions.empty() ? EXIT_NOT_STARTED : EXIT_FAILED;
            console.say("[SUMMARY] 【" + library + "】接続確認を行えませんでした");
            not_signed_in.push_back(library);
            continue;
        }
        // The outcome is saved into the configuration, which another run may be saving too.
        if (!run_lock) {
            RunLockRefusal refusal;
            run_lock = RunLock::try_acquire({}, &refusal);
            if (!run_lock) {
                console.say(refusal.line);
                write_debug_log("shelfwise-cli check finished");
                return EXIT_ANOTHER_RUN;
            }
        }
        console.say("[INFO] 接続確認先URL: " + url);

        // Declared outside the try block because the recording and the summary after it need them.
        std::vector<long> failed;
        std::vector<long> unreachable;
        try {
            OPACScraper scraper(config);
            apply_test_pauses(scraper);
            // No window to show the browser in: the sign-ins run headless.
            scraper.set_browser_launcher([setup = browser_setup_from_config(config)](bool, int slow_mo_ms) {
                return launch_browser(true, slow_mo_ms, {}, setup);
            });
            const auto pairs = decrypted_card_pairs(manager, config, positions);
            // Stays empty in a normal run; only the test setting puts in a function that does not
            // wait.
            PauseFunction between_cards;
            if (test_pauses_off())
                between_cards = [](std::chrono::milliseconds) {};
            // The failed cards are the return value, while the unreachable ones come back through
            // the last argument. They are kept apart so that a site that could not be reached can
            // be recorded differently from a refused sign-in.
            failed = test_users_login(
                scraper,
                pairs,
                [&console](const std::string& line) { console.log(line); },
                between_cards,
                [&console](const RunProgress& where) { console.progress(where); },
                &unreachable);
        } catch (const std::exception& e) {
            const std::string message = connection_test_error_text(e.what());
            console.say("接続確認エラー: " + message);
            console.dialog("エラー", "接続確認中にエラーが発生しました:\n" + message);
            if (!several) {
                write_debug_log("shelfwise-cli check finished");
                return EXIT_FAILED;
            }
            // Skipping to the next library leaves this one's stored results as they were. Those of
            // the libraries before it have been saved already.
            not_signed_in.push_back(library);
            continue;
        }
        record_connection_test_outcome(manager, config, positions, failed, unreachable);
        // Only the cards' results go back, into their own profile: which profile is active stays
        // as the window left it.
        for (auto& profile : (*live)["libraries"]) {
            // The profile is found by name because config is a copy and shares nothing with live.
            if (profile.is_object() && text_member(profile, "name") == library)
                profile["users"] = config["users"];
        }
        // The root holds the active library's cards a second time. When that is the library just
        // checked, both places need the new results, or the root would keep the old ones.
        if (text_member(*live, "library_name") == library)
            (*live)["users"] = config["users"];
        // Saved once per library, so the results so far are kept if a later library fails or the
        // program is stopped.
        manager.save_config(*live);
        console.say(connection_test_summary(manager, config, failed.size(), unreachable.size()));
        if (!failed.empty())
            not_signed_in.push_back(library);
    }
    if (several) {
        console.say("[SUMMARY] 全図書館の接続確認: 全カード接続成功 " +
                    std::to_string(libraries->size() - not_signed_in.size()) + "/" + std::to_string(libraries->size()) +
                    "館");
        if (!not_signed_in.empty())
            console.say("[SUMMARY] 接続できないカードがある図書館: " + joined(not_signed_in));
    }
    write_debug_log("shelfwise-cli check finished");
    // The check has no partial result: one library on the list is enough for EXIT_FAILED.
    return not_signed_in.empty() ? EXIT_OK : EXIT_FAILED;
}

} // namespace shelfwise::cli
