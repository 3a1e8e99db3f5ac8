// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// OPACScraper: the automation of the library's catalogue site. One object lives for the whole
// process and keeps the settings (SiteSettings); each run it starts goes through a SiteSession of
// its own. Its members are spread over scraper_*.cpp by topic.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <foundation/run_progress.h>
#include <site/browser_launcher.h>
#include <site/candidate_match.h>
#include <site/dialog_queue.h>
#include <site/fetch_flow.h>
#include <site/loan_extension_flow.h>
#include <site/run_context.h>
#include <site/site_errors.h>
#include <site/site_session.h>
#include <site/site_settings.h>
#include <workbook/excel_manager.h>
#include <workbook/last_known.h>

namespace shelfwise {

class ReservationRunSite;

// ==== Sign-in, status records, fetch run, loan extension and site dialogs: records ==============

// How an ordered application through the cart ended, as the dialogs and the page told it.
enum class OrderedOutcome {
    NONE,                         // nothing decided before the limit
    SUCCESS_DIALOG,               // confirmation, then completion: the only success
    CONFIRMATION_ONLY,            // the confirmation, but no completion before the limit
    SUCCESS_WITHOUT_CONFIRMATION, // a completion without the confirmation before it
    UNEXPECTED_DIALOG,            // a second confirmation
    ERROR_DIALOG,                 // a refusal
    UNKNOWN_DIALOG,               // a box of no known class
    ACCEPT_FAILED,                // a box the browser could not answer
    ERROR_PAGE,                   // no box, a page that shows a refusal
};
// The outcome's code in the debug record ("success_dialog", ...), empty for NONE.
const char* to_text(OrderedOutcome outcome);

// ==== end of sign-in / fetch / extension records ==================================================

// ==== Reservation: records =========================================================================

// What the result selection would have pressed, in rehearsal mode (where it presses nothing).
struct CandidateRehearsal {
    std::string candidate_id;
    std::string title;   // the title to record of the accepted hit
    std::string control; // the label of the control it would press (empty for a label-less button)
    std::string action;  // "予約" or "カート"
    std::string via;     // "result_control", "row_operation", "single_hit", "detail_action" or "detail_label"
    std::string url;     // the page the hit is on
};

// The answer of the verification against a card's reservation list.
struct CandidateVerification {
    std::vector<std::pair<CandidateItem, std::string>> confirmed;   // (item, result title)
    std::vector<std::pair<CandidateItem, std::string>> unconfirmed; // (item, result title)
    std::vector<std::string> titles;                                // 書名 of the list read last
};

// One outcome of a reservation run: (item, status, result title, card number).
using CandidateUpdateCallback = std::function<void(
    const CandidateItem& item, const std::string& status, const std::string& result_title, const std::string& user_id)>;
// Every card's reservation list read right before a run, by card number.
using ReservationSnapshot = std::map<std::string, std::vector<ReservationRecord>>;

// ==== end of reservation records ==================================================================

class OPACScraper {
public:
    // The waits a test can shorten one at a time (see PageWait).
    using PageWait = shelfwise::PageWait;
    static constexpr int PAGE_READY_TIMEOUT_MS = SiteSettings::PAGE_READY_TIMEOUT_MS;
    static constexpr int PAGE_READY_TIMEOUT_SECONDS = SiteSettings::PAGE_READY_TIMEOUT_SECONDS;

    // `config` is the live configuration (its `selectors` map is copied now; later changes do not
    // reach it). Debug mode creates "debug_screenshots" in the working directory. The first
    // object of the process writes the safety_settings audit record.
    explicit OPACScraper(nlohmann::ordered_json config = nlohmann::ordered_json::object(), bool debug_mode = false);
    OPACScraper(const OPACScraper&) = delete;
    OPACScraper& operator=(const OPACScraper&) = delete;

    // --- Settings that outlive the runs ----------------------------------------------------------
    SiteSettings& settings() { return settings_; }
    const SiteSettings& settings() const { return settings_; }
    // The window re-assigns the configuration before each run.
    void set_config(nlohmann::ordered_json config) { settings_.set_config(std::move(config)); }
    const nlohmann::ordered_json& config() const { return settings_.config(); }
    bool debug_mode() const { return settings_.debug_mode(); }
    void set_page_timing(int ready_timeout_ms, int notice_ms) {
        settings_.set_page_timing(ready_timeout_ms, notice_ms);
    }
    void set_page_wait_limit(PageWait wait, int limit_ms) { settings_.set_page_wait_limit(wait, limit_ms); }
    void set_reservation_timing(double wait_scale, RunPauseFunction pause = {}) {
        settings_.set_reservation_timing(wait_scale, std::move(pause));
    }
    void set_browser_launcher(BrowserLaunchFunction launcher) { settings_.set_browser_launcher(std::move(launcher)); }
    void set_run_pause(RunPauseFunction pause) { settings_.set_run_pause(std::move(pause)); }
    // Rehearsal: the selection judges exactly as it would for real but presses no action control;
    // the hit and the control it would have pressed are kept in last_candidate_rehearsal.
    void set_candidate_rehearsal(bool on) {
        settings_.set_candidate_rehearsal(on);
        last_candidate_rehearsal_.reset();
    }
    bool candidate_rehearsal() const { return settings_.candidate_rehearsal(); }
    // The browser of a run outside this class (the cancellation's stages), through the same launcher.
    std::unique_ptr<browser::Browser> launch_run_browser(bool headless) const {
        return settings_.launch_run_browser(headless, 0);
    }

    // --- The run in progress ---------------------------------------------------------------------
    // An operation that starts a run holds one of these for its own duration: a SiteSession of
    // the run's context, through which the run's flows reach the site. When it ends, the session
    // before it (outside every run, one of no context) is back.
    class RunScope {
    public:
        RunScope(OPACScraper& scraper, RunContext run);
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        SiteSession& session() { return session_; }
        const RunContext& run() const { return session_.run(); }

    private:
        OPACScraper& scraper_;
        SiteSession session_;
        SiteSession* previous_;
    };
    // The session of the run in progress; outside every run, one with an empty context.
    SiteSession& session() { return *session_; }
    const SiteSession& session() const { return *session_; }
    const RunContext& run() const { return session_->run(); }

    // ==== Sign-in, status records, fetch run, loan extension and site dialogs ====================

    // The fetch run (FetchFlow::scrape_all_users) in a run of its own: its id is `run.run_id`, or
    // a new "scrape-" id when that is empty.
    ScrapeResult scrape_all_users(const nlohmann::json& cards, const std::string& target_url, RunContext run = {});
    // The connection test of one card (FetchFlow::check_single_user) in the run in progress.
    bool check_single_user(const nlohmann::json& card);
    // Why the last check_single_user failed, as a message for the user ("ログインエラー: ..."),
    // or empty after a success. Read on the thread that ran the check.
    const std::string& last_check_failure() const { return last_check_failure_; }

    // The extension of loans (LoanExtensionFlow::execute_loan_extensions) in a run of its own;
    // its audit records carry `run.run_id`.
    std::vector<LoanExtensionResult> execute_loan_extensions(const nlohmann::json& cards,
                                                             const std::vector<LoanExtensionTarget>& targets,
                                                             RunContext run = {},
                                                             bool press = true);

    // ==== end of sign-in / fetch / extension / dialogs ============================================

    // ==== Reservation: rehearsal ==================================================================
    // What the last search of a rehearsal would have pressed; reset when a search starts.
    const std::optional<CandidateRehearsal>& last_candidate_rehearsal() const { return last_candidate_rehearsal_; }

    // ==== Reservation: catalogue search ===========================================================
    // Searches the catalogue for the item's volume and presses the accepted hit's reservation (or
    // add-to-cart) control. Returns the title of the hit acted on, or empty with the failure status
    // in item._last_search_failure_status. Fails for a missing form control, more than 1000 hits
    // or a page that does not load in time.
    std::string
    _search_and_select_candidate(browser::Page& page, CandidateItem& item, bool add_to_cart, const LogCallback& log);
    static std::string _quote_candidate_search_word(const std::string& word);
    static std::string _candidate_search_query(const CandidateItem& item);
    static bool _should_apply_candidate_volume_narrow(const std::string& volume_filter, std::optional<int> count);
    std::string _candidate_search_failure_status(const CandidateItem& item, const std::string& page_text) const;

    // ==== Reservation: result pages and selection ================================================
    std::string _select_matching_candidate_across_result_pages(browser::Page& page,
                                                               CandidateItem& item,
                                                               bool add_to_cart,
                                                               const LogCallback& log,
                                                               std::optional<int> result_count);
    std::string _select_matching_candidate_from_results(browser::Page& page,
                                                        CandidateItem& item,
                                                        bool add_to_cart,
                                                        const LogCallback& log);
    static int _candidate_results_start_index(const std::string& url);
    static std::string
    _candidate_results_page_url(const std::string& url, int start_index, const std::string& link_target = {});
    static bool _is_candidate_detail_page_text(const std::string& page_text);
    std::string _candidate_detail_title_from_text(const CandidateItem& item, const std::string& page_text) const;
    static std::string _candidate_detail_action_selectors(bool add_to_cart);
    static std::optional<int> _extract_result_count(const std::string& page_text);
    void _wait_for_candidate_results_ready(browser::Page& page, int timeout_ms = 25000);

    // ==== Reservation: re-authentication and single submission ====================================
    // `user` is {card_number, password (decrypted)}.
    bool _submit_single_candidate_reservation(browser::Page& page, const nlohmann::json& user, const LogCallback& log);
    // Whether the last single or ordered submission was answered with a refusal.
    bool last_submission_refused() const { return last_submission_refused_; }
    // Fails with "予約成立の確認に必要な一覧を取得できませんでした: {error}" when its last read failed.
    CandidateVerification
    _verify_candidate_reservations(browser::Page& page,
                                   const std::string& card_number,
                                   int card_index,
                                   const std::vector<std::pair<CandidateItem, std::string>>& pairs,
                                   const LogCallback& log);

    // ==== Reservation: ordered submission through the cart ========================================
    bool _open_candidate_cart(browser::Page& page, const LogCallback& log);
    bool _submit_ordered_candidate_cart(browser::Page& page,
                                        const std::vector<CandidateItem>& items,
                                        const nlohmann::json& user,
                                        const LogCallback& log);
    // Ticks exactly the group's rows of the cart (boxes that stand for no row are left as the page
    // keeps them), reads them back and presses 受取順を指定して予約 only when the page holds them;
    // false after a log line, with nothing pressed, otherwise.
    bool
    _send_candidate_cart_rows(browser::Page& page, const std::vector<CandidateItem>& items, const LogCallback& log);
    // Chooses every volume's place and reads every choice back; false after a log line when the
    // page does not hold them, or when the form would apply for a volume the group does not hold.
    bool _assign_candidate_receipt_order(browser::Page& page,
                                         const std::vector<CandidateItem>& items,
                                         const LogCallback& log);
    bool _finish_ordered_candidate_submission(browser::Page& page,
                                              const std::vector<CandidateItem>& items,
                                              const nlohmann::json& user,
                                              const LogCallback& log);
    OrderedOutcome
    _wait_after_ordered_reservation_submit(browser::Page& page, const LogCallback& log, double limit_seconds = 45);
    static std::string _mask_reservation_debug_html(const std::string& html);
    void _save_ordered_reservation_debug_state(browser::Page& page, const std::string& reason, const LogCallback& log);

    // ==== Reservation: the run over all cards =====================================================
    // The site operations of a reservation run (this object's browser launcher, members and audit
    // records), as the run engine and the waiting-series guard of reservations/ use them; lines go
    // to `log`.
    std::unique_ptr<ReservationRunSite> _reservation_run_site(const LogCallback& log);
    // ==== end of reservation members ===============================================================

private:
    // Steps of the search, selection and submission members above, used only by them.
    std::optional<int> _run_candidate_base_search(browser::Page& page,
                                                  const CandidateItem& item,
                                                  const std::string& query,
                                                  const LogCallback& log);
    void _wait_for_candidate_narrow_results(browser::Page& page,
                                            const std::string& volume_filter,
                                            std::optional<int> previous_count,
                                            int timeout_ms = 25000);
    // A search that ended on its book forgets the failure an earlier attempt left and records the
    // title the card's list will show; returns that title.
    std::string _confirm_selected_candidate(CandidateItem& item, const std::string& title) const;
    int _matching_candidate_row_count(browser::Page& page, const CandidateItem& item);
    std::string _click_matching_candidate_row_operation(browser::Page& page,
                                                        CandidateItem& item,
                                                        bool add_to_cart,
                                                        const LogCallback& log);
    std::string _click_single_matching_result_action(browser::Page& page,
                                                     CandidateItem& item,
                                                     bool add_to_cart,
                                                     const LogCallback& log);
    // One title of the want list: searched by its ISBN, or by its title and author, and chosen
    // only when exactly one hit is that title; an ISBN that the hits do not show is looked for
    // on their detail pages. The failure status is left as for a series volume.
    std::string _search_and_select_wanted(browser::Page& page, CandidateItem& item, const LogCallback& log);
    // The detail page's title line when the page shows the item's ISBN, else empty.
    std::string _wanted_detail_title_by_isbn(const CandidateItem& item, const std::string& page_text) const;
    // 候補複数のため手動確認 for several hits, 所蔵なし for none; the search's own statuses for a
    // walk that could not finish or a hit without a button, which say nothing about the holdings.
    static std::string _wanted_search_failure_status(const CandidateItem& item);
    std::string _click_matching_candidate_detail_action(browser::Page& page,
                                                        CandidateItem& item,
                                                        bool add_to_cart,
                                                        const LogCallback& log);
    std::string
    _click_detail_action_by_label(browser::Page& page, CandidateItem& item, bool add_to_cart, const LogCallback& log);
    bool _search_results_have_bottom_cart(browser::Page& page);
    bool _reservation_reauthentication_required(browser::Page& page);
    bool _reauthenticate_reservation(browser::Page& page, const nlohmann::json& user, const LogCallback& log);
    bool _advance_single_reservation_intermediate_page(browser::Page& page, const LogCallback& log);
    std::string _wait_for_single_submission_result(browser::Page& page, const LogCallback& log);
    void _log_visible_reservation_actions(browser::Page& page, const LogCallback& log);
    void _log_unconfirmed_submission_page(browser::Page& page, const std::string& page_text, const LogCallback& log);
    bool
    _tick_candidate_cart_rows(browser::Page& page, const std::vector<CandidateItem>& items, const LogCallback& log);
    // How long the cart and the receipt-order form must keep the plan after they were set.
    int _late_change_ms() const;

    SiteSettings settings_;
    SiteSession idle_session_{settings_, RunContext()};
    SiteSession* session_ = &idle_session_;
    std::string last_check_failure_;
    bool last_submission_refused_ = false;
    std::optional<CandidateRehearsal> last_candidate_rehearsal_;
};

} // namespace shelfwise
