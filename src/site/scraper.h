#pragma once

// OPACScraper: the automation of the library's catalogue site. One object lives for the whole
// process; each run hands it its pages. Its members are spread over scraper_*.cpp by topic; this
// header is the class's one face.
//
// The sites are slow and fill their pages in stages, so nothing here trusts the browser's load
// signal: a page is navigated to once, and then a small fixed script is polled in the page until
// it recognises the wanted state, with one deadline per step.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <site/browser_launcher.h>
#include <site/candidate_match.h>

namespace shelfwise {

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

    std::string current_run_id;
    // The log callback of the run in progress; waiting notices go there when no callback is given.
    LogCallback page_wait_callback;

    // Shorter waits for tests; the product keeps the constants above. The messages keep naming
    // PAGE_READY_TIMEOUT_SECONDS whatever is set here.
    void set_page_timing(int ready_timeout_ms, int notice_ms);
    int page_ready_timeout_ms() const { return page_ready_timeout_ms_; }
    int page_wait_notice_ms() const { return page_wait_notice_ms_; }

    // --- Addresses and selectors -----------------------------------------------------------------
    std::string _get_base_url() const;
    std::string _get_selector(const std::string& key, const std::string& default_value) const;
    // List-valued overrides (the zero messages): the override when it is a non-empty list.
    std::vector<std::string> _get_selector_list(const std::string& key, const std::vector<std::string>& defaults) const;

    // --- Waiting and navigation ------------------------------------------------------------------
    void _log_page_wait(const std::string& message, const LogCallback& log = {}) const;
    static bool _is_page_transition_error(const std::exception& error);
    static bool _is_page_transition_error(const std::string& error_text);
    // The screen named in time-out messages: the last path segment of the page's address.
    static std::string _screen_name(const std::string& url);

    // Polls `script` (a fixed function text called with `arg`) until it returns an acceptable
    // value and returns it. A map with a non-empty `_opac_pending` entry is remembered as the
    // pending state and waited past. Fails with PageTimeoutError at the deadline.
    nlohmann::json _wait_for_opac_state(browser::Page& page,
                                        const std::string& script,
                                        const nlohmann::json& arg,
                                        const std::string& description,
                                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                                        const LogCallback& log = {},
                                        const ReadyCheck& ready_check = {});

    // Navigates once, complete at the response's commit; never requests the page again. A
    // redirect that cuts the navigation off counts as success. A cancel flag that turns true
    // stops the navigation and awaits its end (CancelledError).
    void _goto_opac_page(browser::Page& page,
                         const std::string& url,
                         const std::string& description,
                         std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>* cancel = nullptr);

    // --- Status lists ----------------------------------------------------------------------------
    // {"rows": [[{"text": ..., "has_link": ...}, ...], ...]}; empty rows when the site says there
    // is nothing. kind "borrowed" is the loan list, anything else the reservation list.
    nlohmann::json _open_status_list(browser::Page& page, const std::string& kind, int user_index);
    nlohmann::json _open_loan_status_page(browser::Page& page, int user_index);
    nlohmann::json _open_reservation_status_page(browser::Page& page, int user_index);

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

protected:
    const nlohmann::ordered_json& candidate_match_config() const override { return config_; }
    bool candidate_match_debug_mode() const override { return debug_mode_; }
    void candidate_match_audit(const std::string& level,
                               const std::string& event,
                               const nlohmann::ordered_json& fields) override;

private:
    nlohmann::ordered_json config_;
    nlohmann::ordered_json selectors_;
    bool debug_mode_;
    int page_ready_timeout_ms_ = PAGE_READY_TIMEOUT_MS;
    int page_wait_notice_ms_ = PAGE_WAIT_NOTICE_SECONDS * 1000;
};

} // namespace shelfwise
