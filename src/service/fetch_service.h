// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fetch run, shared by the window and the command line: from the checks before a run to the
// written workbook, the optional result mail and the closing summary lines. The two front ends
// differ only in how they show lines and dialogs (FetchRunUi) and in which thread they run on.
//
// Threads: precheck() runs where the front end keeps its configuration (the window's thread);
// run() runs on the worker and only reads the configuration, which the front end keeps unchanged
// while a run is active (its settings controls are disabled).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <foundation/config_manager.h>
#include <foundation/run_progress.h>
#include <mail/endpoint.h>
#include <site/scraper.h>
#include <workbook/last_known.h>
#include <workbook/library_calendar.h>

namespace shelfwise {

class OPACScraper;
class ExcelManager;
struct UpdateExcelResult;

// How a run talks to the person: every progress line (error marks the lines the window shows as
// errors), and the warning and error dialogs with their title and text. Each may be called from
// the worker thread; the window posts them to its own thread.
struct FetchRunUi {
    std::function<void(const std::string& line, bool error)> log;
    std::function<void(const std::string& title, const std::string& text)> show_warning;
    std::function<void(const std::string& title, const std::string& text)> show_error;
    // Where the run stands (card of cards, step); may be empty.
    ProgressCallback progress;
};

enum class FetchPrecheck {
    READY,           // the run may start
    NO_URL,          // "警告" dialog shown
    NO_CARDS,        // "警告" dialog shown
    WORKBOOK_LOCKED, // the workbook is open in another program: log line and dialog shown
};

enum class FetchOutcome {
    WRITTEN,         // the workbook was written (some cards may have failed: see the summary)
    SITE_ERROR,      // scrape_all_users returned an error text; workbook untouched
    WORKBOOK_LOCKED, // the save was refused because another program holds the file
    FAILED,          // any other error (browser could not start, ...)
};

// A card whose records are missing from a written workbook, and why.
struct FetchFailedCard {
    int index = 0;         // position in the run, from 1
    int total = 0;         // cards in the run
    std::string masked_id; // the card number's last four characters
    std::string cause;     // the text of its last failure
};

struct FetchRunResult {
    FetchOutcome outcome = FetchOutcome::FAILED;
    std::vector<FetchFailedCard> failed_cards; // WRITTEN without these cards; empty otherwise
    std::filesystem::path workbook_path;       // the workbook written (WRITTEN only)
    std::string error_text;                    // the site's error text or the failure's message
    int borrowed_count = 0;
    int reserved_count = 0;
    int candidate_count = 0;
    bool mail_sent = false;
    std::filesystem::path calendar_path; // the calendar file written beside the workbook, or empty
};

class FetchService {
public:
    // All references must outlive the service. config is the live configuration.
    FetchService(ConfigManager& config_manager, Config& config, OPACScraper& scraper, ExcelManager& excel_manager);
    FetchService(const FetchService&) = delete;
    FetchService& operator=(const FetchService&) = delete;

    // No 自動延長 in this service's runs: the fetch that follows shelfwise-cli extend has just
    // asked for every loan it would.
    void skip_automatic_extension() { automatic_extension_ = false; }

    // The result mail's server; tests point it at a loopback server with a test CA.
    void set_smtp_endpoint(mail::Endpoint endpoint);

    // The checks before a run that need no browser: address, cards, workbook held elsewhere
    // (nothing is opened in that case). Shows its own dialog and log line when it refuses. READY
    // has handed the configuration to the site automation (OPACScraper::set_config).
    FetchPrecheck precheck(const FetchRunUi& ui);

    // The run itself: decrypted cards, site retrieval, workbook, result mail, summary lines, and
    // the dialogs for a site error, a held workbook and any other failure. Never throws.
    FetchRunResult run(const FetchRunUi& ui);

    // The closing summary lines from a run's summary; nothing without one.
    void log_scrape_result_summary(const FetchRunUi& ui, const std::optional<ScrapeSummary>& summary);

private:
    // 自動延長 when the active library has it on: the loans due soon of the lists just read are
    // extended, and the lists read again into scraped (the first read, with the new dates the
    // extensions read, when that fails). The results, empty when nothing was asked for.
    std::vector<LoanExtensionResult>
    extend_automatically(const FetchRunUi& ui, const Config& users, ScrapeResult& scraped);
    // The results beside their books in the loan sheet just written; the refused ones join refused.
    void record_extensions(const FetchRunUi& ui,
                           const std::vector<LoanExtensionResult>& results,
                           calendar::RefusedLoans& refused);
    // The configuration's library_name, or the default name.
    std::string library_name() const;
    // The calendar file beside the workbook just written; its path, or empty (with a warning line)
    // when it could not be written.
    std::filesystem::path write_calendar(const FetchRunUi& ui,
                                         const std::vector<std::map<std::string, std::string>>& loans,
                                         const std::vector<std::map<std::string, std::string>>& reservations,
                                         const std::set<std::pair<std::string, std::string>>& refused);
    // Records this fetch's cards in the last known state (a success keeps the card's lists, a
    // failure keeps the last read) and forgets cards and libraries no longer configured. Gives
    // the cards that failed, with their last reads.
    std::vector<last_known::FailedCard> remember_cards(const Config& users, const ScrapeResult& scraped);
    // The result mail when the settings ask for it; true once it was sent.
    bool send_result_mail(const FetchRunUi& ui,
                          const FetchRunResult& counts,
                          const UpdateExcelResult& written,
                          const std::vector<std::string>& attention);

    ConfigManager& config_manager_;
    Config& config_;
    OPACScraper& scraper_;
    ExcelManager& excel_manager_;
    std::optional<mail::Endpoint> smtp_endpoint_;
    bool automatic_extension_ = true;
};

} // namespace shelfwise
