// SPDX-License-Identifier: GPL-3.0-or-later
#include "reserve_command.h"

#include "cli_app.h"
#include "library_commands.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>

#include <service/fetch_service.h>
#include <service/run_lock.h>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/json_read.h>
#include <platform/platform.h>
#include <reservations/reservation_precheck.h>
#include <reservations/reservation_selection.h>
#include <reservations/reservation_service.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>
#include <workbook/workbook_hold.h>

namespace shelfwise::cli {

namespace {

// Runs one reservation, or its rehearsal, from the command line: loads the configuration, passes
// the precheck, takes the run lock, reads the ticked candidates and the want list, and hands the
// request to the reservation service. The lock is taken before the workbook is selected from,
// because a real run's selection may save it. A refusal by the precheck or the lock gives
// EXIT_NOT_STARTED, an unreadable configuration or sheet EXIT_FAILED, and a run with nothing to do
// EXIT_OK. The helpers here turn refusals, skipped candidates and service callbacks into console
// text.
std::string refusal_line(ReservationRefusal refusal, const std::filesystem::path& workbook) {
    if (refusal == ReservationRefusal::WORKBOOK_HELD)
        return "[ERROR] 予約の結果を取得データに書き込めないため、開始しませんでした。" +
               workbook_hold_line(describe_workbook_hold(workbook));
    static const std::map<ReservationRefusal, std::string> lines = {
        {ReservationRefusal::NO_SITE,
         "[ERROR] 図書館のURLが設定されていません。[図書館設定]タブでURLを入力してください。"},
        {ReservationRefusal::NO_CARDS, "[ERROR] ユーザーが登録されていません。カードを登録してから予約してください。"},
        {ReservationRefusal::UNVERIFIED_CARDS,
         "[ERROR] 接続確認が済んでいないカードがあります。shelfwise-cli check で接続確認をしてください。"},
        {ReservationRefusal::NO_WORKBOOK,
         "[ERROR] 取得データがありません。先に shelfwise-cli fetch でデータを保存してください。"},
    };
    // at() throws std::out_of_range for a value without an entry, so a new ReservationRefusal
    // needs its line in the map or a branch of its own.
    return lines.at(refusal);
}

std::string skipped_text(const SkippedCandidate& skipped, bool dry_run) {
    return std::string(dry_run ? REHEARSAL_MARK : "") + "予約しない: " + skipped.series_name + " " +
           skipped.target_volume + "巻（" + skipped.reason + "）";
}

// The selection's outcomes as rehearsal lines: a series that still waits is held back, anything
// else is not reserved.
std::vector<RehearsalLine> rehearsal_lines(const std::vector<SkippedCandidate>& skipped) {
    std::vector<RehearsalLine> lines;
    for (const auto& s : skipped) {
        RehearsalLine line;
        line.kind = s.waiting ? RehearsalLine::Kind::HELD_BACK : RehearsalLine::Kind::SKIPPED;
        line.item.series_name = s.series_name;
        // atoi gives 0 for a text that does not start with a number, so the label below is built
        // from the text itself.
        line.item.target_volume = std::atoi(s.target_volume.c_str());
        line.label = s.series_name + " " + s.target_volume + "巻";
        line.reason = s.reason;
        lines.push_back(line);
    }
    return lines;
}

// The callbacks hold console by reference: it must outlive the returned object.
ReservationRunUi run_ui(Console& console) {
    ReservationRunUi ui;
    ui.log = [&console](const std::string& line, bool error) { console.log(line, error); };
    ui.show_info = [&console](const std::string& title, const std::string& text) { console.dialog(title, text); };
    ui.show_warning = ui.show_info;
    ui.show_error = ui.show_info;
    ui.progress = [&console](const RunProgress& where) { console.progress(where); };
    return ui;
}

} // namespace

int command_reserve(Console& console, bool dry_run) {
    write_debug_log(dry_run ? "shelfwise-cli reserve --dry-run start" : "shelfwise-cli reserve start");
    ConfigManager manager;
    Config config = manager.load_config();
    // load_config returns the defaults for a damaged file instead of throwing; without this test
    // the run would go on with the default library and no cards.
    if (!manager.config_valid) {
        console.dialog("エラー", "設定ファイルを読み込めませんでした。\n" + manager.last_load_error);
        return EXIT_FAILED;
    }
    std::string library = text_member(config, "library_name");
    if (library.empty())
        library = std::string(DEFAULT_LIBRARY_NAME);
    ExcelManager excel;
    const std::filesystem::path workbook = excel.get_read_path(library);
    // A rehearsal writes nothing, so a workbook open in another program does not stop it.
    ReservationPrecheck precheck = check_reservation_start(manager, config, excel, library, workbook, !dry_run);
    if (precheck.refusal) {
        console.say(refusal_line(*precheck.refusal, workbook));
        return EXIT_NOT_STARTED;
    }
    RunLockRefusal refusal;
    // Kept in a local until the function returns, so that the lock covers the selection, the run
    // and the refresh after it.
    const auto run_lock = RunLock::try_acquire({}, &refusal);
    if (!run_lock) {
        console.say(refusal.line);
        return EXIT_NOT_STARTED;
    }

    TickedCandidates ticked;
    try {
        // A real run records what the selection normalises, as the manager window's does; a
        // rehearsal leaves the workbook as it is. A workbook taken by another program since the
        // check above is selected from without saving; the run's outcomes then say it is held.
        try {
            ticked = select_ticked_candidates(excel, library, !dry_run);
        } catch (const PermissionError&) {
            // A second failure, of whatever kind, leaves this handler and is reported by the outer
            // catch.
            ticked = select_ticked_candidates(excel, library, false);
        }
    } catch (const std::exception& e) {
        console.say(std::string("[ERROR] 予約候補を読み込めませんでした: ") + e.what());
        return EXIT_FAILED;
    }
    // The want list goes with every run; it alone is reason enough to start one.
    bool want_rows = false;
    try {
        want_rows = want_list_has_rows_to_try(excel, library);
    } catch (const std::exception& e) {
        console.say(std::string("[ERROR] 読みたい本シートを読み込めませんでした: ") + e.what());
        return EXIT_FAILED;
    }
    // series_keys tells whether anything was ticked, items whether any of it can run. One ticked
    // series that is skipped passes this test, has its reason printed, and then ends at the second
    // test below unless the want list has rows.
    if (ticked.series_keys.empty() && !want_rows) {
        console.say("[INFO] 予約候補シートにチェックの付いた候補も、読みたい本シートの予約待ちの行もありません。");
        return EXIT_OK;
    }
    // A rehearsal reports the selection's outcomes with its own, so that its counts cover them.
    if (!dry_run || ticked.items.empty()) {
        for (const auto& skipped : ticked.skipped)
            console.say(skipped_text(skipped, dry_run));
    }
    if (ticked.items.empty() && !want_rows) {
        console.say("今回実行できる候補はありません。理由は予約候補シートの「状態」を確認してください。");
        return EXIT_OK;
    }

    OPACScraper scraper(config);
    apply_test_pauses(scraper);
    // The launcher ignores the bool it is given and passes true instead. setup is captured by
    // value, so the closure keeps its own copy.
    scraper.set_browser_launcher([setup = browser_setup_from_config(config)](bool, int slow_mo_ms) {
        return launch_browser(true, slow_mo_ms, {}, setup);
    });
    ReservationRunRequest request;
    request.users = std::move(precheck.users);
    request.items = ticked.items;
    request.library_name = library;
    request.refresh_after = true;
    const ReservationRunUi ui = run_ui(console);

    if (dry_run) {
        // Built without a FetchService, unlike the real run below, which needs one to read the
        // library again afterwards.
        ReservationService service(scraper, excel);
        const RehearsalResult result = service.rehearse(request, ui, rehearsal_lines(ticked.skipped));
        write_debug_log("shelfwise-cli reserve --dry-run finished");
        return result.completed ? EXIT_OK : EXIT_FAILED;
    }
    FetchService fetch(manager, config, scraper, excel);
    ReservationService service(scraper, excel, &fetch);
    const ReservationRunResult result = service.run(request, ui);
    write_debug_log("shelfwise-cli reserve finished");
    if (!result.completed)
        return EXIT_FAILED;
    // A completed run is not enough for EXIT_OK: the refresh must also have written the workbook.
    // A run that brings back no refresh result therefore fails too.
    return result.refresh && result.refresh->outcome == FetchOutcome::WRITTEN ? EXIT_OK : EXIT_FAILED;
}

} // namespace shelfwise::cli
