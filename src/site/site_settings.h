// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the site automation keeps between runs: the configuration, the debug switch, the page
// limits (which tests shorten), the reservation pauses, and how a run starts its browser and
// pauses between cards. One object lives as long as the process's scraper; every run reads it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include <browser/browser.h>

namespace shelfwise {

// How a run starts its browser: headless or with its window, and the slow-motion pause. The default
// is launch_browser with the configuration's browser_path; tests may run everything headless.
using BrowserLaunchFunction = std::function<std::unique_ptr<browser::Browser>(bool headless, int slow_mo_ms)>;
// The pauses of a run between attempts and cards, and those an extension leaves the site after a
// press; tests may record them instead of waiting.
using RunPauseFunction = std::function<void(std::chrono::milliseconds)>;

// The waits a test can shorten one at a time, so that a test of one wait running out leaves
// every other step of it (signing in, opening the list) the whole page limit.
// press_navigation: how long a press of the selection waits for the new page to begin (1 s);
// pages whose controls go nowhere (a test's recording pages) need not be waited on.
// late_change: how long the cart and the receipt-order form are watched, after the program set
// their controls, for a change the page applies late, before the press (2.5 s, shortened with
// the reservation waits).
// submission_result: how long a single application waits for its result to show (45 s, not
// shortened with the reservation waits, as it ends when the result shows).
enum class PageWait { login_result, status_list, reauthentication, press_navigation, late_change, submission_result };

class SiteSettings {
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

    // `config` is the live configuration (its `selectors` map is copied now; later changes do not
    // reach it). Debug mode creates "debug_screenshots" in the working directory.
    explicit SiteSettings(nlohmann::ordered_json config, bool debug_mode);

    // The window re-assigns the configuration before each run; the site's address is always
    // taken from its `target_url`.
    void set_config(nlohmann::ordered_json config) { config_ = std::move(config); }
    const nlohmann::ordered_json& config() const { return config_; }
    bool debug_mode() const { return debug_mode_; }
    const nlohmann::ordered_json& selector_overrides() const { return selectors_; }

    // Shorter waits for tests; the product keeps the constants above. The messages keep naming
    // PAGE_READY_TIMEOUT_SECONDS whatever is set here.
    void set_page_timing(int ready_timeout_ms, int notice_ms);
    int page_ready_timeout_ms() const { return page_ready_timeout_ms_; }
    int page_wait_notice_ms() const { return page_wait_notice_ms_; }
    // From the moment that wait begins, in place of the deadline it would share with its step; a
    // limit of 0 gives the wait its step's deadline again.
    void set_page_wait_limit(PageWait wait, int limit_ms);
    // The shortened limit of a wait, or `fallback` when no test shortened it.
    int page_wait_limit_ms(PageWait wait, int fallback) const;

    // The fixed pauses of a reservation (after clicks, between polls of a form) go through
    // `pause`, and the waits that end by running out (a list that never settles, a button that
    // never shows, a result that never comes) are multiplied by `wait_scale`; tests run them at
    // zero and shortened. Navigation and load limits are never scaled.
    void set_reservation_timing(double wait_scale, RunPauseFunction pause = {});
    int reservation_ms(int ms) const;
    void reservation_pause(int ms) const;

    // How runs start their browser and pause; the product keeps the defaults.
    void set_browser_launcher(BrowserLaunchFunction launcher) { browser_launcher_ = std::move(launcher); }
    void set_run_pause(RunPauseFunction pause) { run_pause_ = std::move(pause); }
    std::unique_ptr<browser::Browser> launch_run_browser(bool headless, int slow_mo_ms) const;
    void run_pause(int ms) const;

    // Rehearsal: the selection judges exactly as it would for real but presses no action control.
    void set_candidate_rehearsal(bool on) { candidate_rehearsal_ = on; }
    bool candidate_rehearsal() const { return candidate_rehearsal_; }

private:
    nlohmann::ordered_json config_;
    nlohmann::ordered_json selectors_;
    bool debug_mode_;
    int page_ready_timeout_ms_ = PAGE_READY_TIMEOUT_MS;
    std::map<PageWait, int> page_wait_limits_;
    int page_wait_notice_ms_ = PAGE_WAIT_NOTICE_SECONDS * 1000;
    double reservation_wait_scale_ = 1.0;
    RunPauseFunction reservation_pause_;
    BrowserLaunchFunction browser_launcher_;
    RunPauseFunction run_pause_;
    bool candidate_rehearsal_ = false;
};

} // namespace shelfwise
