// SPDX-License-Identifier: GPL-3.0-or-later
#include "reservation_service.h"

#include "reservation_guard.h"
#include "reservation_run.h"
#include "want_list_run.h"

#include <exception>
#include <map>
#include <mutex>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise {

namespace {

// Carries one reservation run from the start line in the log to the optional fetch afterwards. The
// family's holdings are read first, then the guard checks every card, the want list is planned
// from what the guard found, and the engine applies for the combined list. Guard and engine report
// through one shared callback, which stores each outcome in the result and writes it to the sheet.
// An exception in that stretch becomes an error text and a false result, and nothing after it
// runs. The want list tally and the refresh therefore follow only a run that completed.
void log_line(const ReservationRunUi& ui, const std::string& line, bool error = false) {
    if (ui.log)
        ui.log(line, error);
}

} // namespace

// On success error_text is left untouched. On failure the text is stored first, so the caller has
// it as well as the log line and the dialog. An exception not derived from std::exception carries
// no message, hence the fixed text.
bool ReservationService::run_or_report(const ReservationRunUi& ui,
                                       std::string& error_text,
                                       const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        error_text = e.what();
    } catch (...) {
        error_text = "不明なエラー";
    }
    log_line(ui, "予約実行エラー: " + error_text, true);
    if (ui.show_error)
        ui.show_error("予約実行", "予約処理でエラーが発生しました:\n" + error_text);
    return false;
}

ReservationService::ReservationService(OPACScraper& scraper, ExcelManager& excel_manager, FetchService* fetch)
    : scraper_(scraper), excel_manager_(excel_manager), fetch_(fetch) {}

// Only PermissionError is absorbed, so a workbook that cannot be written costs one line in the
// sheet and not the run. Any other exception leaves this function.
void ReservationService::write_outcome(const std::string& library_name,
                                       const ReservationOutcome& outcome,
                                       const ReservationRunUi& ui) {
    try {
        excel_manager_.update_candidate_result(library_name,
                                               outcome.item.row,
                                               outcome.status,
                                               outcome.result_title,
                                               outcome.user_id,
                                               outcome.item.target_volume);
    } catch (const PermissionError& e) {
        // The reservation itself stands; only its line in the sheet is lost, and the next fetch
        // shows it on the reservation sheet.
        write_debug_log(std::string("candidate result not written: ") + e.what());
        log_line(ui, RESERVATION_LOCKED_WORKBOOK_LINE, true);
    }
}

void ReservationService::write_want_outcome(const std::string& library_name,
                                            const WantListRow& row,
                                            const std::string& status,
                                            const ReservationRunUi& ui) {
    try {
        // A false return means the row was not found again; that goes to the debug log only, and
        // the user sees no line about it.
        if (!excel_manager_.update_want_list_result(library_name, row, status))
            write_debug_log("want list: no row holds the title any more; outcome not written");
    } catch (const PermissionError& e) {
        write_debug_log(std::string("want list result not written: ") + e.what());
        log_line(ui, RESERVATION_LOCKED_WORKBOOK_LINE, true);
    }
}

ReservationRunResult ReservationService::run(const ReservationRunRequest& request, const ReservationRunUi& ui) {
    ReservationRunResult result;
    const LogCallback site_log = [&ui](const std::string& line) { log_line(ui, line); };
    // Outcomes come from the guard and the engine on this thread, one after the other; each is
    // in the sheet before the run goes on.
    const CandidateUpdateCallback update = [this, &request, &ui, &result](const CandidateItem& item,
                                                                          const std::string& status,
                                                                          const std::string& result_title,
                                                                          const std::string& user_id) {
        // Stored before the sheet is touched, so the outcome is in the result even when the write
        // fails. The series branch below relies on this order, since it passes outcomes.back().
        result.outcomes.push_back({item, status, result_title, user_id});
        // The status is translated for the sheet only. result.outcomes keeps the engine's own
        // wording, which the tally after the run compares with want_status::RESERVED.
        if (item.wanted)
            write_want_outcome(request.library_name, want_row_of(item), want_sheet_status(status), ui);
        else
            write_outcome(request.library_name, result.outcomes.back(), ui);
    };

    log_line(ui, messages::reservation_run_start_line(request.items.size()));
    // Declared outside the work function because the summary after the run still needs its decided
    // rows and its count of rows left for later.
    WantPlan want;
    result.completed = run_or_report(ui, result.error_text, [&] {
        // What the family holds is read before any card, so a workbook that cannot be read stops
        // the run before anything is applied for.
        const FamilyHoldings holdings = excel_manager_.family_holdings(request.library_name);
        // The update callback can already fire here, so result.outcomes may hold entries before
        // the engine starts.
        auto [allowed, snapshot] = check_all_cards(
            scraper_, request.users, request.items, site_log, update, progress_in_pass(ui.progress, 1, 2));
        if (request.take_want_list) {
            // Has to come after the guard and before the append below: the plan needs the snapshot
            // for the free places, and allowed must still hold nothing but series volumes.
            want = plan_run_want_list(excel_manager_, request.library_name, request.users, snapshot, allowed, holdings);
            // These rows were settled by the plan and never reach the engine, so they are written
            // here directly and do not appear in result.outcomes.
            for (const auto& decided : want.decided) {
                log_line(ui, want_decision_line(decided));
                write_want_outcome(request.library_name, decided.row, decided.status, ui);
            }
            if (!want.items.empty())
                log_line(ui, "読みたい本: " + std::to_string(want.items.size()) + "冊を続巻の後に予約します。");
            if (const std::string left = want_left_for_later_line(want.left_for_later); !left.empty())
                log_line(ui, left);
            allowed.insert(allowed.end(), want.items.begin(), want.items.end());
        }
        // allowed is moved into the engine and must not be read after this call. The 15 equals the
        // default limit with which plan_run_want_list counted free places, so change the two
        // together.
        run_candidate_reservations(scraper_,
                                   request.users,
                                   std::move(allowed),
                                   site_log,
                                   update,
                                   15,
                                   snapshot,
                                   progress_in_pass(ui.progress, 2, 2),
                                   holdings);
    });
    // Outcomes gathered before the failure stay in the result, but there is no tally, no closing
    // message and no refresh.
    if (!result.completed)
        return result;
    if (!want.items.empty() || !want.decided.empty() || want.left_for_later > 0) {
        // Each title's last outcome counts; a title is reserved only when the card's list said so.
        std::map<int, std::string> last;
        // Keyed by sheet row, so a later outcome replaces an earlier one: a row reported first
        // with another status and then as RESERVED counts once, as reserved.
        for (const auto& outcome : result.outcomes) {
            if (outcome.item.wanted)
                last[outcome.item.row] = outcome.status;
        }
        std::size_t reserved = 0;
        for (const auto& [row, status] : last)
            reserved += status == want_status::RESERVED ? 1 : 0;
        // Rows settled by the plan are added to the engine's misses: 5 rows tried, 3 of them
        // reserved and 2 settled beforehand give 5 - 3 + 2 = 4 not reserved. reserved cannot
        // exceed last.size(), so the unsigned subtraction does not wrap.
        log_line(ui, want_summary_line(reserved, last.size() - reserved + want.decided.size(), want.left_for_later));
    }
    log_line(ui, "予約処理が完了しました。結果を予約候補シートに記録しました。");
    if (!request.refresh_after) {
        if (ui.show_info)
            ui.show_info("予約処理完了", "予約処理が完了しました。\n結果は予約候補シートに記録しました。");
        return result;
    }
    log_line(ui, "予約結果を反映するため、続けて今すぐ取得を実行します。");
    // The front end's hook takes precedence over fetch_, and result.refresh then stays empty. It
    // stays empty too when neither is present.
    if (ui.start_refresh) {
        ui.start_refresh();
    } else if (fetch_) {
        FetchRunUi fetch_ui;
        fetch_ui.log = ui.log;
        fetch_ui.show_warning = ui.show_warning;
        fetch_ui.show_error = ui.show_error;
        fetch_ui.progress = ui.progress;
        // A precheck other than READY still stores a default FetchRunResult, so an empty refresh
        // means that this service did not attempt a fetch at all.
        if (fetch_->precheck(fetch_ui) == FetchPrecheck::READY)
            result.refresh = fetch_->run(fetch_ui);
        else
            result.refresh = FetchRunResult{};
    }
    return result;
}

} // namespace shelfwise
