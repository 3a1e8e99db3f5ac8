// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// SiteSession: one run's way into the library's catalogue site. It reads the settings that outlive
// the run and holds what belongs to the run alone: its context (id, log, progress, cancel flag)
// and the pages it found changed. The flows of a run (fetch, extension, search, submission) work
// through it: selectors, waits, navigation, sign-in, the status lists, the site-change check and
// the audit records.
//
// The sites are slow and fill their pages in stages, so nothing here trusts the browser's load
// signal: a page is navigated to once, and then a small fixed script is polled in the page until
// it recognises the wanted state, with one deadline per step.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <site/candidate_match.h>
#include <site/dialog_queue.h>
#include <site/run_context.h>
#include <site/site_errors.h>
#include <site/site_settings.h>
#include <workbook/excel_manager.h>
#include <workbook/last_known.h>

namespace shelfwise {

class SiteSession {
public:
    // Default list-table selectors and zero messages; the configuration's `selectors` map may
    // replace each (a missing or empty entry keeps the default).
    static inline const std::string DEFAULT_TABLE_SELECTOR = "table.list, table.list_table, table.m_list_table";
    static inline const std::vector<std::string> DEFAULT_BORROWED_ZERO_MESSAGES = {
        "現在貸出中の資料はありません", "貸出中の資料がありません", "該当するデータがありません"};
    static inline const std::vector<std::string> DEFAULT_RESERVATION_ZERO_MESSAGES = {
        "予約中の資料はありません", "予約資料がありません", "該当するデータがありません"};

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

    // A value of a page script, or of a ready check, that counts as "not yet" when empty.
    using ReadyCheck = std::function<nlohmann::json()>;

    // `settings` outlives the session.
    SiteSession(const SiteSettings& settings, RunContext run);
    SiteSession(const SiteSession&) = delete;
    SiteSession& operator=(const SiteSession&) = delete;

    const SiteSettings& settings() const { return settings_; }
    const RunContext& run() const { return run_; }
    // A run that names itself only once it has begun (the reservation run, after the checks made
    // in its session) gives its id here; the records from now on carry it.
    void name_run(std::string run_id) { run_.run_id = std::move(run_id); }
    // The match rules of the catalogue's titles, on this session's configuration and audit records.
    CandidateMatcher& matcher() { return matcher_; }
    const CandidateMatcher& matcher() const { return matcher_; }

    // --- Addresses and selectors -----------------------------------------------------------------
    std::string _get_base_url() const;
    std::string _get_selector(const std::string& key, const std::string& default_value) const;
    // List-valued overrides (the zero messages): the override when it is a non-empty list.
    std::vector<std::string> _get_selector_list(const std::string& key, const std::vector<std::string>& defaults) const;

    // --- Waiting and navigation ------------------------------------------------------------------
    // To `log`, else the run's log, else the console; always to the debug log.
    void _log_page_wait(const std::string& message, const LogCallback& log = {}) const;
    static bool _is_page_transition_error(const std::exception& error);
    static bool _is_page_transition_error(const std::string& error_text);
    // What a card's failure was, for the advice the family gets: a refused sign-in, a site that
    // did not answer (time-outs, a navigation the network refused), a changed list, or other.
    static last_known::Cause _failure_cause(const std::exception& error);
    // The screen named in time-out messages: the last path segment of the page's address.
    static std::string _screen_name(const std::string& url);

    // The deadline of one wait of a step: the step's own, unless a test shortened that wait.
    Deadline _page_wait_deadline(PageWait wait, Deadline step_deadline) const;
    // The deadline of a whole step from now.
    Deadline step_deadline() const { return deadline_in_ms(settings_.page_ready_timeout_ms()); }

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
    // redirect that cuts the navigation off counts as success. A cancel flag (`cancel`, else the
    // run's) that turns true stops the navigation and awaits its end (CancelledError).
    void _goto_opac_page(browser::Page& page,
                         const std::string& url,
                         const std::string& description,
                         Deadline deadline,
                         const std::atomic<bool>* cancel = nullptr);

    // --- Sign-in ---------------------------------------------------------------------------------
    // Returns once both fields (and on LICS-XP sites an enabled login control) are rendered. A
    // first visit redirected to the catalogue search is opened once more in the same context.
    void _open_login_form(browser::Page& page,
                          const std::string& login_url,
                          const std::string& user_selector,
                          const std::string& password_selector);
    // Signs the card ({card_number, password}) in on a fresh page; returns once signed in, fails
    // with the site's or the wait's message otherwise. Never retries.
    void _login(browser::Page& page, const nlohmann::json& card);
    // Fills the two sign-in fields and reads them back (a page may reformat or clear one when the
    // other changes); true only when both hold exactly what was typed, just before the submit.
    static bool _fill_sign_in_fields(const browser::Locator& card_field,
                                     const std::string& card_number,
                                     const browser::Locator& password_field,
                                     const std::string& password);

    // --- Status lists ----------------------------------------------------------------------------
    // {"rows": [[{"text": ..., "has_link": ...}, ...], ...]}; empty rows when the site says there
    // is nothing. kind "borrowed" is the loan list, anything else the reservation list.
    nlohmann::json _open_status_list(browser::Page& page, const std::string& kind, int user_index);
    nlohmann::json _open_loan_status_page(browser::Page& page, int user_index);
    nlohmann::json _open_reservation_status_page(browser::Page& page, int user_index);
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

    // --- Pages that no longer read as expected (the site was rebuilt) ----------------------------
    // The status lists this run found unreadable, each once in the order met.
    const std::vector<std::string>& site_change_pages() const { return site_change_pages_; }
    // The run's one plain line about them, naming the library and the pages; empty when none.
    std::string site_change_notice() const;

    // --- The site's dialogs and controls --------------------------------------------------------
    // Every alert or confirm box of the page is accepted and recorded in this session's queue.
    void _install_candidate_dialog_handler(browser::Page& page, const LogCallback& log);
    // Absent for a text of no class.
    static std::optional<DialogClass> _classify_candidate_reservation_dialog(const std::string& message);
    // The boxes of the pages whose handler this session installed.
    DialogQueue& candidate_dialogs() const { return *dialogs_; }
    // Clicks the first visible element of the selectors, in order, then pauses 1 000 ms.
    bool _click_first_visible(browser::Page& page, const std::vector<std::string>& selectors);

    // --- Audit and debug records -----------------------------------------------------------------
    // A record of this run (its id), card numbers masked.
    void _audit(const std::string& level, const std::string& event, const nlohmann::json& fields = {}) const;
    // mask_user_id of a card map's `card_number`, or of a card number.
    static std::string _masked_user(const nlohmann::json& card_or_number);
    // Debug mode only: screenshot, markup and links of the page under "debug_screenshots". Never fails.
    void _debug_save_page(browser::Page& page, const std::string& stem);

    // --- The reservation pauses of the settings --------------------------------------------------
    int _reservation_ms(int ms) const { return settings_.reservation_ms(ms); }
    void _reservation_pause(int ms) const { settings_.reservation_pause(ms); }

    // The fixed page scripts, exposed for tests of their own.
    static const std::string& status_list_script();
    static const std::string& login_form_script();
    static const std::string& login_result_script();
    static const std::string& status_list_probe_script();

private:
    // The match rules see the live configuration and write this run's audit records.
    class Matcher final : public CandidateMatcher {
    public:
        explicit Matcher(SiteSession& session) : session_(session) {}

    protected:
        const nlohmann::ordered_json& candidate_match_config() const override { return session_.settings_.config(); }
        bool candidate_match_debug_mode() const override { return session_.settings_.debug_mode(); }
        void candidate_match_audit(const std::string& level,
                                   const std::string& event,
                                   const nlohmann::ordered_json& fields) override;

    private:
        SiteSession& session_;
    };

    // At a status list's time-out: what makes the signed-in list unreadable (no table and no zero
    // message, or rows without any title link), or empty when the page is only slow or is not
    // the list at all.
    std::string _status_list_layout_problem(browser::Page& page, const nlohmann::json& arg);
    // Notes the page as changed and, in debug mode, keeps a masked copy of its markup.
    void _note_site_change(browser::Page& page, const std::string& page_name, const std::string& screen);

    const SiteSettings& settings_;
    RunContext run_;
    Matcher matcher_{*this};
    std::vector<std::string> site_change_pages_;
    // Shared with the pages' handlers, which may outlive the session by a moment.
    std::shared_ptr<DialogQueue> dialogs_ = std::make_shared<DialogQueue>();
};

} // namespace shelfwise
