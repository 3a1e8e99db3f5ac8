// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The inbox monitor: watches one mail account over IMAP for the libraries' "ready for pickup"
// notices, recognised by a subject keyword per library, and asks the window to fetch that
// library's data. Runs on a thread the monitor owns: a stop request wakes its waits and ends its
// server exchange under way, and the destructor joins it. Time comes from a MonitorClock so that
// tests never wait in real time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <mail/endpoint.h>
#include <mail/monitor_clock.h>

namespace shelfwise::mail {

// What the monitor reads of a watched library profile.
struct MonitorTarget {
    std::string name;            // "" means unknown (reported as "不明な図書館")
    std::string subject_keyword; // an empty keyword never matches
    int wait_time_minutes = 0;

    // From a profile record (keys name, subject_keyword, wait_time_minutes); a waiting time that
    // is not a whole number (or a text of one) counts as 0.
    static MonitorTarget from_profile(const nlohmann::json& profile);
    static MonitorTarget from_profile(const nlohmann::ordered_json& profile); // as the configuration keeps it
};

using LogCallback = std::function<void(const std::string&)>;
// (state, time "HH:MM"); states "ok", "retrying", "error".
using StatusCallback = std::function<void(const std::string&, const std::string&)>;
// The window's status code; 9 means the active library is ready.
using StatusCodeCallback = std::function<int()>;
// Called with the library's name; false declines (the notices stay unread).
using DetectionCallback = std::function<bool(const std::string&)>;
// The same, told of the monitor's stop: a callback that waits for another thread (the window's)
// must give up when the stop is requested, or the join of a stopping monitor would wait for it.
using StoppableDetectionCallback = std::function<bool(const std::string&, std::stop_token)>;

class EmailMonitor {
public:
    static constexpr int CHECK_RETRY_DELAY_SECONDS = 5;
    static constexpr int CHECK_RETRY_ATTEMPTS = 2;
    static constexpr int TRANSIENT_FAILURE_THRESHOLD = 3;
    static constexpr std::size_t HEADER_BATCH_SIZE = 50;
    static constexpr std::size_t MAX_HEADER_CHECKS = 200;
    static constexpr std::size_t MAX_REMEMBERED_NONMATCHING_UIDS = 5000;
    static constexpr int CHECK_INTERVAL_SECONDS = 60;
    static constexpr int SEARCH_LOOKBACK_DAYS = 30;
    static constexpr double ERROR_REPORT_INTERVAL_SECONDS = 1800;
    static constexpr long IMAP_TIMEOUT_SECONDS = 30;
    static constexpr int STOP_WAIT_SECONDS = 5;

    EmailMonitor(std::string gmail_id,
                 std::string gmail_password,
                 std::vector<MonitorTarget> targets,
                 LogCallback log_callback = {},
                 StatusCallback status_callback = {},
                 StatusCodeCallback status_code_callback = {},
                 Endpoint imap_endpoint = default_imap_endpoint(),
                 std::shared_ptr<MonitorClock> clock = nullptr);
    // Stops the loop, calls no callback afterwards and joins the loop's thread. The join is bounded:
    // every wait of the loop ends at the stop request, a server exchange under way ends within
    // about a second of it (and within IMAP_TIMEOUT_SECONDS in any case), and a stoppable
    // detection callback is told of the stop.
    ~EmailMonitor();
    EmailMonitor(const EmailMonitor&) = delete;
    EmailMonitor& operator=(const EmailMonitor&) = delete;

    void start_monitoring(DetectionCallback callback);
    void start_monitoring(StoppableDetectionCallback callback);
    // Asks the loop to stop and waits at most STOP_WAIT_SECONDS for its thread to end; true when it
    // ended (or none ran). A thread still ending is joined by the destructor or the next start.
    bool stop_monitoring();
    bool is_running() const;
    // When false, lines containing "[デバッグ]" are not passed to the log callback.
    void set_debug_mode(bool on);

    // One sign-in test with a STATUS of INBOX: (true, "接続成功") or (false, message).
    std::pair<bool, std::string> test_connection();

    // The loop's steps, callable one by one (tests drive them without the thread).
    bool should_skip_check();
    void perform_check_and_action();
    std::optional<MonitorTarget> check_new_emails();
    std::optional<MonitorTarget> check_new_emails_once();
    void mark_detected_emails_as_read();

    // State, for the window's diagnostics and for tests.
    std::set<std::uint64_t> found_uids() const;
    std::set<std::uint64_t> scanned_nonmatching_uids() const;
    std::optional<std::string> uid_validity() const;
    int consecutive_check_failures() const;
    bool network_error_occurred() const;
    // UIDs whose subject the last attempt asked the server for.
    std::vector<std::uint64_t> last_fetched_uids() const;
    void set_max_check_attempts(int attempts);

    struct Core; // shared with the loop's thread

private:
    std::shared_ptr<Core> core_;
    std::jthread thread_; // after core_: joined before the state goes
};

} // namespace shelfwise::mail
