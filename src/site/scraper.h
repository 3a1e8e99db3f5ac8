// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// OPACScraper: the automation of the library's catalogue site. One object lives for the whole
// process; each run hands it its pages. Its members are spread over scraper_*.cpp by topic; this
// header is the class's one face.
//
// The sites are slow and fill their pages in stages, so nothing here trusts the browser's load
// signal: a page is navigated to once, and then a small fixed script is polled in the page until
// it recognises the wanted state, with one deadline per step.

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
#include <site/run_context.h>
#include <site/site_errors.h>
#include <workbook/excel_manager.h>
#include <workbook/last_known.h>

namespace shelfwise {

class ReservationRunSite;

// ==== Sign-in, status records, fetch run, loan extension and site dialogs: records ==============

// One card that failed a fetch run: both attempts, or the first when it met a changed site.
struct ScrapeFailedUser {
    int index = 0;         // position in the run, counted from 1
    std::string masked_id; // the card number's last four characters (the whole number when shorter)
    std::string error;     // text of the last failure
    last_known::Cause cause = last_known::Cause::OTHER; // what the last failure was
};

// The summary of the last fetch run (kept once the run has got past its checks).
struct ScrapeSummary {
    int total_users = 0;
    int success_count = 0;
    int failed_count = 0;
    int retried_count = 0;
    int retry_success_count = 0;
    std::vector<ScrapeFailedUser> failed_users;
};

// What a fetch run gives back: the records of the cards that succeeded, card by card in the order
// of the card list, and an error text that is empty whenever the run produced data.
struct ScrapeResult {
    std::vector<LoanRecord> loans;
    std::vector<ReservationRecord> reservations;
    std::string error;
    std::string run_id;                   // the id of the run's audit records
    std::optional<ScrapeSummary> summary; // present once the run got past its checks
};

// One loan to extend, as the caller knows it.
struct LoanExtensionTarget {
    long long row = 0; // orders the results
    std::string login_id;
    std::string title;
    std::string due_date_text;
};

// The messages of the 延長不可 results that were decided without pressing anything: the row
// offers no control, or its 延長回数 shows the site's most (followed by the count, "（1/1）").
inline constexpr const char* NO_EXTENSION_CONTROL_MESSAGE = "延長ボタンなし（予約あり、または延長済みの可能性）";
inline constexpr const char* RENEWALS_USED_UP_MESSAGE = "延長回数の上限に達しています";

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

// How a run starts its browser: headless or with its window, and the slow-motion pause. The default
// is launch_browser with the configuration's browser_path; tests may run everything headless.
using BrowserLaunchFunction = std::function<std::unique_ptr<browser::Browser>(bool headless, int slow_mo_ms)>;
// The pauses of a run between attempts and cards, and those an extension leaves the site after a
// press; tests may record them instead of waiting.
using RunPauseFunction = std::function<void(std::chrono::milliseconds)>;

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

class OPACScraper : public CandidateMatcher {
public:
    // Deadline of one navigation-and-wait step (and of a submitting click or key press); the
    // time-out messages always name its seconds.
    static constexpr int PAGE_READY_TIMEOUT_MS = 45000;
    static constexpr int PAGE_READY_TIMEOUT_SECONDS = PAGE_READY_TIMEOUT_MS / 1000;
    // After this long in one wait or navigation, one notice line is logged.
    static constexpr int PAGE_WAIT_NOTICE_SECONDS = 10;
    // Pause between two polls of a page script, and the longest single evaluation.
    static constexpr int PAGE_POLL_INTERVAL_MS = 500;
    static constexpr int PAGE_EVALUATE_LIMIT_MS = 5000;

    // Default list-table selectors and zero messages; the configuration's `selectors` map may
    // replace each (a missing or empty entry keeps the default).
    static inline const std::string DEFAULT_TABLE_SELECTOR = "table.list, table.list_table, table.m_list_table";
    static inline const std::vector<std::string> DEFAULT_BORROWED_ZERO_MESSAGES = {
        "現在貸出中の資料はありません", "貸出中の資料がありません", "該当するデータがありません"};
    static inline const std::vector<std::string> DEFAULT_RESERVATION_ZERO_MESSAGES = {
        "予約中の資料はありません", "予約資料がありません", "該当するデータがありません"};

    // A value of a page script, or of a ready check, that counts as "not yet" when empty.
    using ReadyCheck = std::function<nlohmann::json()>;

    // `config` is the live configuration (its `selectors` map is copied now; later changes do not
    // reach it). Debug mode creates "debug_screenshots" in the working directory. The first
    // object of the process writes the safety_settings audit record.
    explicit OPACScraper(nlohmann::ordered_json config = nlohmann::ordered_json::object(), bool debug_mode = false);

    // --- Shared state ----------------------------------------------------------------------------
    // The window re-assigns the configuration before each run; the site's address is always
    // taken from its `target_url`.
    void set_config(nlohmann::ordered_json config) { config_ = std::move(config); }
    const nlohmann::ordered_json& config() const { return config_; }
    bool debug_mode() const { return debug_mode_; }
    const nlohmann::ordered_json& selector_overrides() const { return selectors_; }

    // The run in progress on this object: its id names the audit records, its log hears the
    // waiting notices that no callback is given for, its flag cancels navigations. An operation
    // that starts a run holds one for its own duration; the previous run (none, outside every
    // run) is back when it ends.
    class RunScope {
    public:
        RunScope(OPACScraper& scraper, RunContext run);
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        const RunContext& run() const { return run_; }

    private:
        OPACScraper& scraper_;
        RunContext run_;
        const RunContext* previous_;
    };
    // The run in progress: empty outside every run.
    const RunContext& run() const;

    // Shorter waits for tests; the product keeps the constants above. The messages keep naming
    // PAGE_READY_TIMEOUT_SECONDS whatever is set here.
    void set_page_timing(int ready_timeout_ms, int notice_ms);
    int page_ready_timeout_ms() const { return page_ready_timeout_ms_; }
    int page_wait_notice_ms() const { return page_wait_notice_ms_; }
    // The waits a test can shorten one at a time, so that a test of one wait running out leaves
    // every other step of it (signing in, opening the list) the whole page limit.
    // press_navigation: how long a press of the selection waits for the new page to begin (1 s);
    // pages whose controls go nowhere (a test's recording pages) need not be waited on.
    // late_change: how long the cart and the receipt-order form are watched, after the program set
    // their controls, for a change the page applies late, before the press (2.5 s, shortened with
    // the reservation waits).
    // submission_result: how long a single application waits for its result to show (45 s, not
    // shortened with the reservation waits, as it ends when the result shows).
    enum class PageWait {
        login_result,
        status_list,
        reauthentication,
        press_navigation,
        late_change,
        submission_result
    };
    // From the moment that wait begins, in place of the deadline it would share with its step; a
    // limit of 0 gives the wait its step's deadline again.
    void set_page_wait_limit(PageWait wait, int limit_ms);
    // The shortened limit of a wait, or `fallback` when no test shortened it.
    int _page_wait_limit_ms(PageWait wait, int fallback) const;

    // --- Addresses and selectors -----------------------------------------------------------------
    std::string _get_base_url() const;
    std::string _get_selector(const std::string& key, const std::string& default_value) const;
    // List-valued overrides (the zero messages): the override when it is a non-empty list.
    std::vector<std::string> _get_selector_list(const std::string& key, const std::vector<std::string>& defaults) const;

    // --- Waiting and navigation ------------------------------------------------------------------
    void _log_page_wait(const std::string& message, const LogCallback& log = {}) const;
    static bool _is_page_transition_error(const std::exception& error);
    // What a card's failure was, for the advice the family gets: a refused sign-in, a site that
    // did not answer (time-outs, a navigation the network refused), a changed list, or other.
    static last_known::Cause _failure_cause(const std::exception& error);
    static bool _is_page_transition_error(const std::string& error_text);
    // The screen named in time-out messages: the last path segment of the page's address.
    static std::string _screen_name(const std::string& url);

    // The deadline of one wait of a step: the step's own, unless a test shortened that wait.
    Deadline _page_wait_deadline(PageWait wait, Deadline step_deadline) const;

    // Polls `script` (a fixed function text called with `arg`) until it returns an acceptable
    // value and returns it. A map with a non-empty `_opac_pending` entry is remembered as the
    // pending state and waited past. Fails with PageTimeoutError at the deadline.
    nlohmann::json _wait_for_opac_state(browser::Page& page,
                                        const std::string& script,
                                        const nlohmann::json& arg,
                                        const std::string& description,
                                        std::optional<Deadline> deadline = std::nullopt,
                                        const LogCallback& log = {},
                                        const ReadyCheck& ready_check = {});

    // Navigates once, complete at the response's commit; never requests the page again. A
    // redirect that cuts the navigation off counts as success. A cancel flag that turns true
    // stops the navigation and awaits its end (CancelledError).
    void _goto_opac_page(browser::Page& page,
                         const std::string& url,
                         const std::string& description,
                         Deadline deadline,
                         const std::atomic<bool>* cancel = nullptr);

    // --- Status lists ----------------------------------------------------------------------------
    // {"rows": [[{"text": ..., "has_link": ...}, ...], ...]}; empty rows when the site says there
    // is nothing. kind "borrowed" is the loan list, anything else the reservation list.
    nlohmann::json _open_status_list(browser::Page& page, const std::string& kind, int user_index);
    nlohmann::json _open_loan_status_page(browser::Page& page, int user_index);
    nlohmann::json _open_reservation_status_page(browser::Page& page, int user_index);

    // --- Pages that no longer read as expected (the site was rebuilt) ----------------------------
    // The status lists that a fetch run found unreadable, each once in the order met; reset when
    // a fetch run starts.
    const std::vector<std::string>& site_change_pages() const { return site_change_pages_; }
    // The run's one plain line about them, naming the library and the pages; empty when none.
    std::string site_change_notice() const;
    // At a status list's time-out: what makes the signed-in list unreadable (no table and no zero
    // message, or rows without any title link), or empty when the page is only slow or is not
    // the list at all.
    std::string _status_list_layout_problem(browser::Page& page, const nlohmann::json& arg);
    // Notes the page as changed and, in debug mode, keeps a masked copy of its markup.
    void _note_site_change(browser::Page& page, const std::string& page_name, const std::string& screen);
    static const std::string& status_list_probe_script();

    // --- Login form ------------------------------------------------------------------------------
    // Returns once both fields (and on LICS-XP sites an enabled login control) are rendered. A
    // first visit redirected to the catalogue search is opened once more in the same context.
    void _open_login_form(browser::Page& page,
                          const std::string& login_url,
                          const std::string& user_selector,
                          const std::string& password_selector);

    // --- Audit -----------------------------------------------------------------------------------
    void _audit(const std::string& level, const std::string& event, const nlohmann::json& fields = {}) const;
    // mask_user_id of a card map's `card_number`, or of a card number.
    static std::string _masked_user(const nlohmann::json& card_or_number);

    // The fixed page scripts, exposed for tests of their own.
    static const std::string& status_list_script();
    static const std::string& login_form_script();

    // ==== Sign-in, status records, fetch run, loan extension and site dialogs ====================
    // Selector lists of the login page, tried in document order.
    static inline const std::string LOGIN_USER_SELECTORS =
        "input[name=\"userid\"], input[name=\"username\"], "
        "input[name=\"usercd\"], input#UserIdInput, input#usrcardnumber";
    static inline const std::string LOGIN_PASSWORD_SELECTORS =
        "input[name=\"password\"], input[name=\"j_password\"], input#PasswordInput, input#password";
    static inline const std::string LOGIN_BUTTON_SELECTORS =
        "input[type=\"image\"][alt=\"ログイン\"], "
        "input[value=\"ログイン\"], button:has-text(\"ログイン\"), #loginBtn_u";
    static inline const std::string LOGIN_ERROR_SELECTORS =
        "font[color=\"red\"], .error, #error, .msg_error, .error_msg";
    static constexpr int RETRY_PAUSE_MS = 2000; // before the second attempt of a card
    static constexpr int BETWEEN_CARDS_PAUSE_MS = 3000;
    static constexpr int EXTENSION_PAGE_TIMEOUT_MS = 30000;

    // Signs the card ({card_number, password}) in on a fresh page; returns once signed in, fails
    // with the site's or the wait's message otherwise. Never retries.
    void _login(browser::Page& page, const nlohmann::json& card);
    // Fills the two sign-in fields and reads them back (a page may reformat or clear one when the
    // other changes); true only when both hold exactly what was typed, just before the submit.
    static bool _fill_sign_in_fields(const browser::Locator& card_field,
                                     const std::string& card_number,
                                     const browser::Locator& password_field,
                                     const std::string& password);

    // The records of a signed-in card's lists, in page order; two attempts each, none after a page
    // time-out. Fail with "貸出情報の取得に失敗しました: " / "予約情報の取得に失敗しました: " + cause.
    std::vector<LoanRecord> _get_borrowed_books(browser::Page& page, const std::string& card_number, int user_index);
    std::vector<ReservationRecord>
    _get_reservations(browser::Page& page, const std::string& card_number, int user_index);
    // One status-list row as a record; absent when the row yields none.
    static std::optional<LoanRecord> _loan_record_from_row(const nlohmann::json& row, const std::string& card_number);
    static std::optional<ReservationRecord> _reservation_record_from_row(const nlohmann::json& row,
                                                                         const std::string& card_number);
    // Comparison form of a title: NFKC, no white space at all, case-folded.
    static std::string _normalize_loan_title(const std::string& text);
    // Debug mode only: screenshot, markup and links of the page under "debug_screenshots". Never fails.
    void _debug_save_page(browser::Page& page, const std::string& stem);

    // Fetches every card's loans and reservations: one browser for the run, a fresh context per card
    // and attempt, one retry per card unless its first attempt met a changed site.
    // cards: [{card_number, password (decrypted)}, ...]; the address only gates the run (sign-in
    // uses the configuration's target_url).
    // The run's id is `run.run_id`, or a new "scrape-" id when that is empty.
    ScrapeResult scrape_all_users(const nlohmann::json& cards, const std::string& target_url, RunContext run = {});
    // The connection test of one card, with the browser window shown: true when it signs in.
    // Throws SiteUnreachableError when the site could not be reached, which says nothing of the card.
    bool check_single_user(const nlohmann::json& card);
    // Why the last check_single_user failed, as a message for the user ("ログインエラー: ..."),
    // or empty after a success. Read on the thread that ran the check.
    const std::string& last_check_failure() const { return last_check_failure_; }

    // Extends the targets' loans on the site and reads the loan list again to decide each outcome.
    // One result per target, sorted by row. Fails only when no browser is available or starts.
    // `progress` hears each card with targets (card i of those cards) at サインイン and, for every
    // target, 貸出一覧, 申込み (the press) and 確認 (the list read again). With press false it stops
    // short of the press: a loan whose row offers the 延長 control is given as 延長可能, the others
    // as they would be without it, and nothing is asked of the site.
    // Its audit records carry `run.run_id`.
    std::vector<LoanExtensionResult> execute_loan_extensions(const nlohmann::json& cards,
                                                             const std::vector<LoanExtensionTarget>& targets,
                                                             RunContext run = {},
                                                             bool press = true);
    LoanExtensionResult _extend_loan_target(browser::Page& page,
                                            const LoanExtensionTarget& target,
                                            int user_index,
                                            const LogCallback& log,
                                            const CardProgress& progress = {},
                                            bool press = true);
    // The loan-table row of the title (comparison form): a row whose title cell is exactly it, else
    // the first row whose text holds it; absent when none.
    std::optional<browser::Locator> _find_loan_row_for_target(browser::Page& page, const std::string& title);
    // The row's 延長 control; never the link of the loan's own title (which may hold the word 延長).
    std::optional<browser::Locator> _find_extension_button_in_row(const browser::Locator& row,
                                                                  const std::string& title = {});
    static std::string _loan_row_due_date(const std::string& row_text);
    void _submit_loan_extension_confirmation(browser::Page& page);
    // The row's 延長回数 cell as (extensions made, most allowed): "1/1", "１回／２回"; absent
    // when the text is not of that form.
    static std::optional<std::pair<int, int>> _loan_row_renewals(const std::string& cell_text);

    // Clicks the first visible element of the selectors, in order, then pauses 1 000 ms.
    bool _click_first_visible(browser::Page& page, const std::vector<std::string>& selectors);

    // Site dialogs: every alert or confirm box of the page is accepted and recorded.
    void _install_candidate_dialog_handler(browser::Page& page, const LogCallback& log);
    // Absent for a text of no class.
    static std::optional<DialogClass> _classify_candidate_reservation_dialog(const std::string& message);
    // The boxes of the pages whose handler this object installed.
    DialogQueue& candidate_dialogs() const { return *dialogs_; }

    // How runs start their browser and pause; the product keeps the defaults.
    void set_browser_launcher(BrowserLaunchFunction launcher) { browser_launcher_ = std::move(launcher); }
    void set_run_pause(RunPauseFunction pause) { run_pause_ = std::move(pause); }
    // The browser of a run outside this class (the cancellation's stages), through the same launcher.
    std::unique_ptr<browser::Browser> launch_run_browser(bool headless) const {
        return _launch_run_browser(headless, 0);
    }

    static const std::string& login_result_script();
    // ==== end of sign-in / fetch / extension / dialogs ============================================

    // ==== Reservation: timing and rehearsal ======================================================
    // The fixed pauses (after clicks, between polls of a form) go through `pause`, and the waits
    // that end by running out (a list that never settles, a button that never shows, a result
    // that never comes) are multiplied by `wait_scale`; tests run them at zero and shortened.
    // Navigation and load limits are never scaled.
    void set_reservation_timing(double wait_scale, RunPauseFunction pause = {});
    int _reservation_ms(int ms) const;
    void _reservation_pause(int ms) const;
    // Rehearsal: the selection judges exactly as it would for real but presses no action control;
    // the hit and the control it would have pressed are kept in last_candidate_rehearsal.
    void set_candidate_rehearsal(bool on) { candidate_rehearsal_ = on; }
    bool candidate_rehearsal() const { return candidate_rehearsal_; }
    std::optional<CandidateRehearsal> last_candidate_rehearsal;

    // ==== Reservation: catalogue search ===========================================================
    // Searches the catalogue for the item's volume and presses the accepted hit's reservation (or
    // add-to-cart) control. Returns the title of the hit acted on, or empty with the failure status
    // in item._last_search_failure_status. Fails for a missing form control, more than 1000 hits
    // or a page that does not load in time.
    std::string
    _search_and_select_candidate(browser::Page& page, CandidateItem& item, bool add_to_cart, const LogCallback& log);
    static std::string _quote_candidate_search_word(const std::string& word);
    static std::string _candidate_search_query(const CandidateItem& item);
    std::optional<int> _run_candidate_base_search(browser::Page& page,
                                                  const CandidateItem& item,
                                                  const std::string& query,
                                                  const LogCallback& log);
    static bool _should_apply_candidate_volume_narrow(const std::string& volume_filter, std::optional<int> count);
    void _wait_for_candidate_narrow_results(browser::Page& page,
                                            const std::string& volume_filter,
                                            std::optional<int> previous_count,
                                            int timeout_ms = 25000);
    std::string _candidate_search_failure_status(const CandidateItem& item, const std::string& page_text) const;
    // A search that ended on its book forgets the failure an earlier attempt left and records the
    // title the card's list will show; returns that title.
    std::string _confirm_selected_candidate(CandidateItem& item, const std::string& title) const;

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
    int _matching_candidate_row_count(browser::Page& page, const CandidateItem& item);
    std::string _click_matching_candidate_row_operation(browser::Page& page,
                                                        CandidateItem& item,
                                                        bool add_to_cart,
                                                        const LogCallback& log);
    std::string _click_single_matching_result_action(browser::Page& page,
                                                     CandidateItem& item,
                                                     bool add_to_cart,
                                                     const LogCallback& log);
    static int _candidate_results_start_index(const std::string& url);
    static std::string
    _candidate_results_page_url(const std::string& url, int start_index, const std::string& link_target = {});
    static bool _is_candidate_detail_page_text(const std::string& page_text);
    std::string _candidate_detail_title_from_text(const CandidateItem& item, const std::string& page_text) const;
    // --- want-list titles (scraper_want.cpp) ---
    // One title of the want list: searched by its ISBN, or by its title and author, and chosen
    // only when exactly one hit is that title; an ISBN that the hits do not show is looked for
    // on their detail pages. The failure status is left as for a series volume.
    std::string _search_and_select_wanted(browser::Page& page, CandidateItem& item, const LogCallback& log);
    // The detail page's title line when the page shows the item's ISBN, else empty.
    std::string _wanted_detail_title_by_isbn(const CandidateItem& item, const std::string& page_text) const;
    // 候補複数のため手動確認 for several hits, 所蔵なし for none; the search's own statuses for a
    // walk that could not finish or a hit without a button, which say nothing about the holdings.
    static std::string _wanted_search_failure_status(const CandidateItem& item);
    static std::string _candidate_detail_action_selectors(bool add_to_cart);
    std::string _click_matching_candidate_detail_action(browser::Page& page,
                                                        CandidateItem& item,
                                                        bool add_to_cart,
                                                        const LogCallback& log);
    std::string
    _click_detail_action_by_label(browser::Page& page, CandidateItem& item, bool add_to_cart, const LogCallback& log);
    static std::optional<int> _extract_result_count(const std::string& page_text);
    bool _search_results_have_bottom_cart(browser::Page& page);
    void _wait_for_candidate_results_ready(browser::Page& page, int timeout_ms = 25000);

    // ==== Reservation: re-authentication and single submission ====================================
    // `user` is {card_number, password (decrypted)}.
    bool _reservation_reauthentication_required(browser::Page& page);
    bool _reauthenticate_reservation(browser::Page& page, const nlohmann::json& user, const LogCallback& log);
    bool _submit_single_candidate_reservation(browser::Page& page, const nlohmann::json& user, const LogCallback& log);
    // Whether the last single or ordered submission was answered with a refusal.
    bool _last_submission_refused = false;
    bool _advance_single_reservation_intermediate_page(browser::Page& page, const LogCallback& log);
    std::string _wait_for_single_submission_result(browser::Page& page, const LogCallback& log);
    void _log_visible_reservation_actions(browser::Page& page, const LogCallback& log);
    void _log_unconfirmed_submission_page(browser::Page& page, const std::string& page_text, const LogCallback& log);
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
    bool
    _tick_candidate_cart_rows(browser::Page& page, const std::vector<CandidateItem>& items, const LogCallback& log);
    // How long the cart and the receipt-order form must keep the plan after they were set.
    int _late_change_ms() const;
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

protected:
    const nlohmann::ordered_json& candidate_match_config() const override { return config_; }
    bool candidate_match_debug_mode() const override { return debug_mode_; }
    void candidate_match_audit(const std::string& level,
                               const std::string& event,
                               const nlohmann::ordered_json& fields) override;

private:
    std::string last_check_failure_;
    nlohmann::ordered_json config_;
    nlohmann::ordered_json selectors_;
    std::vector<std::string> site_change_pages_;
    bool debug_mode_;
    int page_ready_timeout_ms_ = PAGE_READY_TIMEOUT_MS;
    std::map<PageWait, int> page_wait_limits_;
    int page_wait_notice_ms_ = PAGE_WAIT_NOTICE_SECONDS * 1000;
    const RunContext* run_ = nullptr;
    // sign-in / fetch / extension / dialogs
    struct FetchRun;
    // One attempt at card i (from 1) of the fetch run; true when the card needs no further attempt.
    bool _fetch_card_attempt(FetchRun& state, int i, int attempt);
    // The run's records, closing lines and audit record, once every card has had its attempts.
    ScrapeResult _finish_fetch_run(FetchRun& state, ScrapeResult result);
    std::unique_ptr<browser::Browser> _launch_run_browser(bool headless, int slow_mo_ms) const;
    void _run_pause(int ms) const;
    BrowserLaunchFunction browser_launcher_;
    RunPauseFunction run_pause_;
    std::shared_ptr<DialogQueue> dialogs_ = std::make_shared<DialogQueue>();
    // reservation
    double reservation_wait_scale_ = 1.0;
    RunPauseFunction reservation_pause_;
    bool candidate_rehearsal_ = false;
};

} // namespace shelfwise
