// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The reservation run, shared by the window and the command line: the waiting-series guard over
// every card, the reservation engine with each outcome written into the candidate sheet as it
// happens, and the fetch that brings the workbook up to date afterwards. The front ends differ
// only in how they show lines and dialogs and in how the fetch is started (ReservationRunUi).
//
// A rehearsal (rehearse) goes the same way as far as it safely can: it signs in and reads every
// card's list, applies the guard and the card assignment, and searches every candidate with the
// selection in rehearsal mode, which presses no control. It applies for nothing, puts nothing
// into a cart and writes nothing to the workbook or the configuration; what would happen to each
// candidate is reported instead.
//
// Threads: both run on the front end's worker; the callbacks of ReservationRunUi are called from it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <service/fetch_service.h>

#include <workbook/candidate_item.h>
#include <workbook/want_list.h>

namespace shelfwise {

class OPACScraper;
class ExcelManager;

struct ReservationRunUi {
    std::function<void(const std::string& line, bool error)> log;
    std::function<void(const std::string& title, const std::string& text)> show_info;
    std::function<void(const std::string& title, const std::string& text)> show_warning;
    std::function<void(const std::string& title, const std::string& text)> show_error;
    // How the fetch after a run starts. The window posts its own fetch run; without this hook the
    // service runs the fetch service given at construction, on this thread.
    std::function<void()> start_refresh;
    // Where the run stands; may be empty. A run goes over the cards twice: the guard reads every
    // card's list (pass 1), then the engine applies card by card (pass 2) and ends with 保存. A
    // rehearsal reports the same passes without 申込み, 確認 and 保存, since it does none of them.
    ProgressCallback progress;
};

struct ReservationRunRequest {
    nlohmann::json users; // the cards in registration order, passwords decrypted
    std::vector<CandidateItem> items;
    std::string library_name;
    bool refresh_after = true; // a fetch follows a run that completed
    // The library's want list goes after the series volumes, within the cards' free places.
    bool take_want_list = true;
};

// One outcome reported by the guard or the engine.
struct ReservationOutcome {
    CandidateItem item;
    std::string status;
    std::string result_title;
    std::string user_id;
};

struct ReservationRunResult {
    bool completed = false; // the guard and the engine ran to their end
    std::string error_text; // the message of the failure that ended the run
    std::vector<ReservationOutcome> outcomes;
    std::optional<FetchRunResult> refresh; // the fetch this service ran afterwards
};

// What a rehearsal found for one candidate volume.
struct RehearsalLine {
    enum class Kind { WOULD_RESERVE, HELD_BACK, SKIPPED };
    Kind kind = Kind::SKIPPED;
    CandidateItem item;
    std::string reason;  // HELD_BACK, SKIPPED: the status the run would record
    std::string card;    // WOULD_RESERVE: the card number it would go to (SKIPPED: when known)
    std::string title;   // WOULD_RESERVE: the catalogue title of the hit it would act on
    std::string control; // WOULD_RESERVE: the label of the control it would press
    std::string label;   // how the volume is named when not "series N巻" (a batch "5～7巻")
};

struct RehearsalResult {
    bool completed = false;
    std::string error_text;
    std::vector<RehearsalLine> lines;
};

inline constexpr const char* RESERVATION_LOCKED_WORKBOOK_LINE =
    "予約結果を書き込めません。取得データファイルを閉じて再取得してください。";
// Every line of a rehearsal's own report begins with this mark, as the selection's do.
inline constexpr const char* REHEARSAL_MARK = "[予行] ";

class ReservationService {
public:
    // All references must outlive the service. fetch may be null when every front end that uses
    // this service starts its fetch itself (ReservationRunUi::start_refresh).
    ReservationService(OPACScraper& scraper, ExcelManager& excel_manager, FetchService* fetch = nullptr);
    ReservationService(const ReservationService&) = delete;
    ReservationService& operator=(const ReservationService&) = delete;

    // The run. Reports a failure once, in the log and in an error dialog; never throws. The fetch
    // afterwards starts only when the run completed and the request asks for it.
    ReservationRunResult run(const ReservationRunRequest& request, const ReservationRunUi& ui);

    // The rehearsal of the same request; refresh_after is ignored. Never throws.
    // decided_before: outcomes the selection settled before any site was asked (a series still
    // waiting, a volume left out), reported and counted with the rehearsal's own.
    RehearsalResult rehearse(const ReservationRunRequest& request,
                             const ReservationRunUi& ui,
                             const std::vector<RehearsalLine>& decided_before = {});

    // The rehearsal report of one line, as rehearse logs it.
    static std::string rehearsal_text(const RehearsalLine& line);

private:
    void write_outcome(const std::string& library_name, const ReservationOutcome& outcome, const ReservationRunUi& ui);
    void write_want_outcome(const std::string& library_name,
                            const WantListRow& row,
                            const std::string& status,
                            const ReservationRunUi& ui);
    // Runs work, the whole of a run or a rehearsal; an exception that ends it is logged and shown
    // as the run's failure, its text in error_text. Whether work ran to its end.
    static bool run_or_report(const ReservationRunUi& ui, std::string& error_text, const std::function<void()>& work);

    OPACScraper& scraper_;
    ExcelManager& excel_manager_;
    FetchService* fetch_;
};

} // namespace shelfwise
