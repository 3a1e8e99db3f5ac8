// SPDX-License-Identifier: GPL-3.0-or-later
#include "email_monitor.h"

#include "curl_support.h"
#include "mail_text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include <curl/curl.h>

#include <foundation/errors.h>
#include <foundation/messages.h>
#include <mail/imap_session.h>
#include <mail/mail_errors.h>
#include <mail/mime_header.h>

namespace shelfwise::mail {
namespace {

// Watches an IMAP inbox for unread mail whose subject contains a target's keyword and, on a hit,
// waits the target's minutes, runs the detection callback and marks the mail as read if that
// returns true. The public class forwards to a shared Core, whose run() loop lives on a jthread
// and goes through perform_check_and_action, check_with_retry and check_once. UIDs found by a
// check stay in Core for the later marking, which opens a session of its own. Three mutexes
// separate callbacks, thread end and mailbox state; stopping needs both the running flag and the
// stop token.
constexpr const char* UNKNOWN_LIBRARY = "不明な図書館";

// An empty string is rejected, because all_of alone would accept it.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One template serves both JSON types, which differ only in key order. A profile that is no object
// gives a default target, and a field of the wrong type leaves its default in place.
template <class Json> MonitorTarget target_from_profile(const Json& profile) {
    MonitorTarget t;
    if (!profile.is_object()) {
        return t;
    }
    if (auto it = profile.find("name"); it != profile.end() && it->is_string()) {
        t.name = it->template get<std::string>();
    }
    if (auto it = profile.find("subject_keyword"); it != profile.end() && it->is_string()) {
        t.subject_keyword = it->template get<std::string>();
    }
    if (auto it = profile.find("wait_time_minutes"); it != profile.end()) {
        if (it->is_number_integer()) {
            const auto v = it->template get<long long>();
            // Negative waits become 0 and large ones are capped at 1,000,000 minutes, which still
            // fits an int when later multiplied by 60 (60,000,000 seconds).
            t.wait_time_minutes = v < 0 ? 0 : static_cast<int>(std::min<long long>(v, 1'000'000));
        } else if (it->is_number_float()) {
            const double v = it->template get<double>();
            // The range test comes before the cast, since converting an out-of-range double to int
            // is undefined. NaN fails the test and gives 0; 2.9 becomes 2.
            t.wait_time_minutes = v >= 0 && v < 1e6 ? static_cast<int>(v) : 0;
        } else if (it->is_string()) {
            const std::string s = detail::strip(it->template get<std::string>());
            // Six digits at most keep stoi from overflowing: " 15 " gives 15, while "-5", "1.5"
            // and "1234567" leave the default.
            if (all_digits(s) && s.size() <= 6) {
                t.wait_time_minutes = std::stoi(s);
            }
        }
    }
    return t;
}

} // namespace

MonitorTarget MonitorTarget::from_profile(const nlohmann::json& profile) {
    return target_from_profile(profile);
}
MonitorTarget MonitorTarget::from_profile(const nlohmann::ordered_json& profile) {
    return target_from_profile(profile);
}

struct EmailMonitor::Core {
    // Given at construction.
    std::string gmail_id;
    std::string gmail_password;
    std::vector<MonitorTarget> targets;
    LogCallback log_callback;
    StatusCallback status_callback;
    StatusCodeCallback status_code_callback;
    Endpoint endpoint;
    std::shared_ptr<MonitorClock> clock;

    std::atomic<bool> is_running{false};
    std::atomic<bool> debug_mode{false};
    StoppableDetectionCallback callback;

    // Callbacks stop for good when the monitor object goes away.
    std::mutex callback_mutex;
    bool callbacks_enabled = true;

    // The end of the loop's thread, for a stop that waits only so long.
    std::mutex thread_mutex;
    std::condition_variable thread_done;
    // Set before the thread is created and cleared by the thread itself as its last act, under
    // thread_mutex; stop_monitoring waits on it.
    bool thread_active = false;

    // Monitor state (touched by one thread at a time; the lock serves the accessors).
    mutable std::mutex state_mutex;
    // Mails the last successful check matched and that are not yet marked as read. UIDs mean
    // something only together with uid_validity.
    std::set<std::uint64_t> found_uids;
    // Mails whose subject held no keyword; later checks skip them instead of fetching their
    // headers again.
    std::set<std::uint64_t> scanned_nonmatching_uids;
    std::optional<std::string> uid_validity;
    std::atomic<int> consecutive_check_failures{0};
    std::atomic<int> max_check_attempts{CHECK_RETRY_ATTEMPTS};
    std::atomic<bool> network_error_occurred{false};
    std::optional<std::string> last_check_error;
    double last_error_log_time = 0;
    int suppressed_error_count = 0;
    std::vector<std::uint64_t> last_fetched;

    // The debug marker inside the text decides whether a line is dropped, so debug messages must
    // carry it. The callback runs with callback_mutex held: calls never overlap, and a callback
    // must not come back into log() or status().
    void log(const std::string& message) {
        if (!debug_mode && detail::contains(message, "[デバッグ]")) {
            return;
        }
        std::lock_guard lock(callback_mutex);
        if (callbacks_enabled && log_callback) {
            try {
                log_callback(message);
            } catch (...) {
                // A log that fails never stops the monitor.
            }
        }
    }

    void status(const std::string& state) {
        const std::tm now = clock->local_time();
        char hhmm[8];
        // "%H:%M" needs five characters and the terminator, which fits the eight bytes.
        std::strftime(hhmm, sizeof hhmm, "%H:%M", &now);
        std::lock_guard lock(callback_mutex);
        if (callbacks_enabled && status_callback) {
            try {
                status_callback(state, hhmm);
            } catch (...) {
            }
        }
    }

    // Tells whether the current check is to be left out. Without a callback, or when it throws,
    // the answer is false, so a broken status source does not hold up the mail checks.
    bool should_skip_check() {
        StatusCodeCallback cb;
        {
            std::lock_guard lock(callback_mutex);
            if (!callbacks_enabled) {
                return false;
            }
            // Copied under the lock and called after its release, so the callback may take its
            // time or log without blocking on callback_mutex.
            cb = status_code_callback;
        }
        if (!cb) {
            return false;
        }
        try {
            // Codes below 9 skip the check: 8 skips, 9 lets it go ahead.
            return cb() < 9;
        } catch (...) {
            return false;
        }
    }

    bool running(const std::stop_token& stop) const { return is_running && !stop.stop_requested(); }

    // Waits the given seconds in one-second steps (each ends at the stop request); false when the
    // monitor was stopped meanwhile.
    bool wait_running(int seconds, const std::stop_token& stop) {
        // The state is tested before each sleep and once more at the end, so zero seconds still
        // reports whether the monitor runs.
        for (int i = 0; i < seconds; ++i) {
            if (!running(stop)) {
                return false;
            }
            clock->sleep_seconds(1, stop);
        }
        return running(stop);
    }

    // Logs out only after a completed exchange; a failed session is closed directly, as its
    // connection may no longer answer. A failing logout is just a debug line and the close still
    // follows.
    void close_session(ImapSession& session, bool completed) {
        if (completed) {
            try {
                session.logout();
            } catch (const std::exception& e) {
                log(std::string("[デバッグ] メール接続の終了処理: ") + e.what());
            }
        }
        session.close();
    }

    // Must follow login and come before any use of remembered UIDs. Without a numeric UIDVALIDITY
    // the check fails, since the stored UIDs could not be tied to this mailbox.
    void select_inbox(ImapSession& session) {
        const auto validity = session.select_inbox();
        if (!validity || !all_digits(*validity)) {
            throw MailError("受信トレイのUIDVALIDITYを確認できませんでした");
        }
        std::lock_guard lock(state_mutex);
        // A changed value means the server has renumbered the mailbox, so going from "17" to "18"
        // drops both sets; otherwise an old UID could point at another mail. The first selection
        // takes this branch too.
        if (uid_validity != validity) {
            scanned_nonmatching_uids.clear();
            found_uids.clear();
            uid_validity = validity;
        }
    }

    // Ends a run of failures. The recovery line appears only if an error had been reported, so
    // failures that stayed at "retrying" pass without one.
    void report_check_success() {
        if (last_check_error) {
            log(messages::mail_check_recovered_line(suppressed_error_count));
        }
        network_error_occurred = false;
        consecutive_check_failures = 0;
        last_check_error.reset();
        suppressed_error_count = 0;
    }

    // Counts a failed check and decides how loudly to report it. A repeat of the same failure is
    // counted silently until the report interval has passed.
    void report_check_error(const std::exception& error) {
        network_error_occurred = true;
        ++consecutive_check_failures;
        const bool transient = is_transient_mail_error(error);
        // Early transient failures show only as "retrying". Once an error has been reported,
        // further ones skip this branch until a success resets last_check_error.
        if (transient && !last_check_error && consecutive_check_failures < TRANSIENT_FAILURE_THRESHOLD) {
            status("retrying");
            log("[デバッグ] メール再確認待ち (" + std::to_string(consecutive_check_failures.load()) +
                "回): " + error.what());
            return;
        }
        status("error");
        // Transient failures share one key, so a time-out followed by a reset counts as the same
        // outage. Others are told apart by kind and text, with a separator character between them.
        const std::string key =
            transient ? std::string("transport") : mail_error_kind(error) + std::string("\x1f") + error.what();
        if (key != last_check_error) {
            // A new kind of failure first reports how many repeats of the previous one were held
            // back, before that count is reset.
            if (suppressed_error_count > 0) {
                log("前のメールチェック障害の重複通知を" + std::to_string(suppressed_error_count) + "回省略しました");
            }
            suppressed_error_count = 0;
            last_check_error = key;
        } else {
            // Counted before the interval test, so the logged number includes the present repeat:
            // three silent repeats and a fourth after the interval give 4.
            ++suppressed_error_count;
            if (clock->monotonic_seconds() - last_error_log_time < ERROR_REPORT_INTERVAL_SECONDS) {
                return;
            }
        }
        log("メールチェックエラー: " + explain_mail_error(error) + "（連続" +
            std::to_string(consecutive_check_failures) + "回のチェック失敗、重複通知" +
            std::to_string(suppressed_error_count) +
            "回集約。約1分間隔で再確認し、同じ障害の通知は30分ごとにまとめます）");
        suppressed_error_count = 0;
        last_error_log_time = clock->monotonic_seconds();
    }

    // One full check over its own session. Returns the matched target or nullopt, and throws on
    // failure; retrying and reporting errors is left to check_with_retry.
    std::optional<MonitorTarget> check_once(const std::stop_token& stop) {
        ImapSession session(endpoint, IMAP_TIMEOUT_SECONDS, stop);
        {
            std::lock_guard lock(state_mutex);
            last_fetched.clear();
        }
        std::optional<std::size_t> found; // index into targets
        try {
            session.login(gmail_id, gmail_password);
            select_inbox(session);
            const std::string since = imap_date(days_before(clock->local_time(), SEARCH_LOOKBACK_DAYS));
            std::vector<std::uint64_t> uids =
                session.uid_search("(UNSEEN SINCE " + since + ")", "未読メールの検索に失敗しました");
            if (uids.empty()) {
                {
                    std::lock_guard lock(state_mutex);
                    // With no unread mail left in the search window, UIDs from an earlier check
                    // are stale and must not be marked later.
                    found_uids.clear();
                }
                report_check_success();
                close_session(session, true);
                return std::nullopt;
            }
            // With results in ascending order, this puts the highest UIDs first, so the newest
            // mails are looked at when the limit below cuts the list.
            std::reverse(uids.begin(), uids.end());
            std::vector<std::uint64_t> to_check;
            {
                std::lock_guard lock(state_mutex);
                for (auto uid : uids) {
                    if (to_check.size() >= MAX_HEADER_CHECKS) {
                        break;
                    }
                    // Known non-matching mails do not use up the limit, so older unread mails get
                    // their turn in later checks. The second test drops UIDs the server listed
                    // twice.
                    if (!scanned_nonmatching_uids.count(uid) &&
                        std::find(to_check.begin(), to_check.end(), uid) == to_check.end()) {
                        to_check.push_back(uid);
                    }
                }
            }
            std::set<std::uint64_t> recorded;
            std::set<std::uint64_t> nonmatching;
            // The last batch may be shorter: with a batch size of 10, 25 UIDs would go out as 10,
            // 10 and 5.
            for (std::size_t start = 0; start < to_check.size(); start += HEADER_BATCH_SIZE) {
                const std::size_t end = std::min(to_check.size(), start + HEADER_BATCH_SIZE);
                const std::vector<std::uint64_t> batch(to_check.begin() + static_cast<std::ptrdiff_t>(start),
                                                       to_check.begin() + static_cast<std::ptrdiff_t>(end));
                {
                    std::lock_guard lock(state_mutex);
                    last_fetched.insert(last_fetched.end(), batch.begin(), batch.end());
                }
                const std::set<std::uint64_t> wanted(batch.begin(), batch.end());
                const auto responses = session.uid_fetch_subject_headers(batch, "未読メールの件名取得に失敗しました");
                for (const auto& response : responses) {
                    // A server may send FETCH responses nobody asked for, or ones without data;
                    // only UIDs of this batch with a header count.
                    if (!response.uid || !wanted.count(*response.uid) || !response.data) {
                        continue;
                    }
                    std::string subject;
                    try {
                        // When decoding throws, the UID enters neither set, so the next check will
                        // fetch it again.
                        subject = decode_subject(*response.data);
                    } catch (...) {
                        continue; // a part that cannot be read is left alone
                    }
                    // The first target in list order whose keyword occurs in the subject decides.
                    // Empty keywords are passed over, as an empty text would be contained in every
                    // subject.
                    std::optional<std::size_t> deciding;
                    for (std::size_t i = 0; i < targets.size(); ++i) {
                        const auto& keyword = targets[i].subject_keyword;
                        if (!keyword.empty() && detail::contains(subject, keyword)) {
                            deciding = i;
                            break;
                        }
                    }
                    if (!deciding) {
                        nonmatching.insert(*response.uid);
                        continue;
                    }
                    // The first matching response fixes the target for the whole check. If it is
                    // target 1, later hits for target 1 are recorded too, while hits for target 0
                    // enter neither set and remain for a later check.
                    if (!found) {
                        found = deciding;
                    }
                    if (*deciding == *found) {
                        recorded.insert(*response.uid);
                    }
                }
            }
            report_check_success();
            {
                std::lock_guard lock(state_mutex);
                // The sets are replaced only after all batches have succeeded; an exception on the
                // way leaves what select_inbox left in them.
                found_uids = recorded;
                scanned_nonmatching_uids.insert(nonmatching.begin(), nonmatching.end());
                while (scanned_nonmatching_uids.size() > MAX_REMEMBERED_NONMATCHING_UIDS) {
                    // The set is ordered, so its first element is the lowest UID, usually the
                    // oldest mail. If it is still unread and in the window, it is simply examined
                    // again.
                    scanned_nonmatching_uids.erase(scanned_nonmatching_uids.begin()); // drop the lowest
                }
            }
            if (found && !recorded.empty()) {
                log("✅ 対象メールを " + std::to_string(recorded.size()) + " 件検知しました");
            }
        } catch (...) {
            close_session(session, false);
            throw;
        }
        close_session(session, true);
        if (found) {
            return targets[*found];
        }
        return std::nullopt;
    }

    // Repeats check_once on transient errors and turns the final failure into a report, so callers
    // see only a target or nullopt. A limit of 3 means up to three checks with two pauses; a
    // permanent error ends the loop at once.
    std::optional<MonitorTarget> check_with_retry(const std::stop_token& stop) {
        const int attempts = std::max(1, max_check_attempts.load());
        std::exception_ptr last;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            try {
                return check_once(stop);
            } catch (const std::exception& e) {
                last = std::current_exception();
                if (attempt == attempts || !is_transient_mail_error(e)) {
                    break;
                }
            } catch (...) {
                last = std::make_exception_ptr(MailError("不明なエラー"));
                break;
            }
            clock->sleep_seconds(CHECK_RETRY_DELAY_SECONDS, stop);
            if (stop.stop_requested()) {
                break;
            }
        }
        if (stop.stop_requested()) {
            return std::nullopt; // an exchange cut short by the stop is no failure of the server
        }
        try {
            // The exception is always set here: at least one attempt ran, and an attempt that did
            // not throw has already returned.
            std::rethrow_exception(last);
        } catch (const std::exception& e) {
            report_check_error(e);
        }
        return std::nullopt;
    }

    // Marks the mails of the last check as read over a new session. Standard exceptions are
    // logged, not passed on, because the detection callback has already done its work.
    void mark_detected_emails_as_read(const std::stop_token& stop) {
        {
            std::lock_guard lock(state_mutex);
            if (found_uids.empty()) {
                return;
            }
        }
        ImapSession session(endpoint, IMAP_TIMEOUT_SECONDS, stop);
        bool completed = false;
        try {
            session.login(gmail_id, gmail_password);
            select_inbox(session);
            std::set<std::uint64_t> pending;
            {
                std::lock_guard lock(state_mutex);
                // Read after select_inbox, which empties the set if the mailbox was renumbered, so
                // outdated UIDs are not marked.
                pending = found_uids;
            }
            int marked = 0;
            for (auto uid : pending) {
                if (!session.uid_store_seen(uid)) {
                    throw MailError("検知メールの既読化に失敗しました");
                }
                ++marked;
                std::lock_guard lock(state_mutex);
                // Each UID leaves the set as soon as the server has accepted it; if a later one
                // fails, only the unmarked ones remain.
                found_uids.erase(uid);
            }
            if (marked > 0) {
                log("✅ 対象メールを " + std::to_string(marked) + " 件既読にしました");
            }
            completed = true;
        } catch (const std::exception& e) {
            log(std::string("メール既読化後処理エラー: ") + e.what());
        }
        close_session(session, completed);
    }

    // Joins check, waiting time, detection callback and marking. A stop during the wait returns
    // before the callback, leaving the mail unread.
    void perform_check_and_action(const std::stop_token& stop) {
        const auto target = check_with_retry(stop);
        if (!network_error_occurred) {
            status("ok");
        }
        if (!target) {
            return;
        }
        const std::string name = target->name.empty() ? UNKNOWN_LIBRARY : target->name;
        const int wait_minutes = std::max(0, target->wait_time_minutes);
        log("図書館「" + name + "」のキーワード '" + target->subject_keyword + "' を含むメールを検知しました");
        if (wait_minutes == 0) {
            log("メール監視による自動実行を開始します（待機時間なし）");
        } else {
            log("メール監視による自動実行を開始します（" + std::to_string(wait_minutes) + "分後に開始）");
            if (!wait_running(wait_minutes * 60, stop)) {
                return;
            }
        }
        StoppableDetectionCallback request;
        {
            std::lock_guard lock(callback_mutex);
            // Tested again after the wait, since the monitor may have been stopped meanwhile. The
            // callback is copied and run outside the lock, as it may be slow and log() needs the
            // same mutex.
            if (callbacks_enabled && running(stop)) {
                request = callback;
            }
        }
        if (request) {
            log("メールを検知したため、最新データの取得を開始します");
            // A false result leaves the mails unread, so a later check can detect them again.
            if (request(name, stop)) {
                mark_detected_emails_as_read(stop);
            }
        }
    }

    void run(const std::stop_token& stop) {
        // Holds the first check back for as long as the status code asks for a skip, one interval
        // at a time.
        while (running(stop) && should_skip_check()) {
            wait_running(CHECK_INTERVAL_SECONDS, stop);
        }
        // The first check runs without waiting a full interval. Exceptions are logged here and in
        // the loop below, so one failed round does not end the monitoring.
        if (running(stop) && !should_skip_check()) {
            try {
                perform_check_and_action(stop);
            } catch (const std::exception& e) {
                log(std::string("初回チェックエラー: ") + e.what());
            } catch (...) {
                log("初回チェックエラー: 不明なエラー");
            }
        }
        while (running(stop)) {
            if (!wait_running(CHECK_INTERVAL_SECONDS, stop)) {
                break;
            }
            if (should_skip_check()) {
                // Goes back to the wait at the top of the loop, so a skipped round still costs a
                // full interval.
                continue;
            }
            try {
                perform_check_and_action(stop);
            } catch (const std::exception& e) {
                log(std::string("メール監視エラー: ") + e.what());
            } catch (...) {
                log("メール監視エラー: 不明なエラー");
            }
        }
    }
};

EmailMonitor::EmailMonitor(std::string gmail_id,
                           std::string gmail_password,
                           std::vector<MonitorTarget> targets,
                           LogCallback log_callback,
                           StatusCallback status_callback,
                           StatusCodeCallback status_code_callback,
                           Endpoint imap_endpoint,
                           std::shared_ptr<MonitorClock> clock)
    : core_(std::make_shared<Core>()) {
    core_->gmail_id = std::move(gmail_id);
    core_->gmail_password = std::move(gmail_password);
    core_->targets = std::move(targets);
    core_->log_callback = std::move(log_callback);
    core_->status_callback = std::move(status_callback);
    core_->status_code_callback = std::move(status_code_callback);
    core_->endpoint = std::move(imap_endpoint);
    // A null clock selects the real one; passing another lets the caller control time and
    // sleeping.
    core_->clock = clock ? std::move(clock) : real_monitor_clock();
}

// Asks the loop to stop first, then turns callbacks off, so a loop still running after the limited
// wait can no longer log or report status. Destroying the jthread then blocks until that loop has
// ended.
EmailMonitor::~EmailMonitor() {
    stop_monitoring();
    {
        std::lock_guard lock(core_->callback_mutex);
        core_->callbacks_enabled = false;
    }
    // thread_ joins as it goes.
}

void EmailMonitor::start_monitoring(DetectionCallback callback) {
    // Wraps the callback in the stoppable form and drops the token. An empty callback yields
    // false, so the detected mails stay unread.
    start_monitoring(
        StoppableDetectionCallback([callback = std::move(callback)](const std::string& library, std::stop_token) {
            return callback && callback(library);
        }));
}

void EmailMonitor::start_monitoring(StoppableDetectionCallback callback) {
    if (core_->is_running) {
        core_->log("既にメール監視が実行中です");
        return;
    }
    if (thread_.joinable()) {
        thread_.join(); // the last loop was asked to stop and is ending
    }
    {
        std::lock_guard lock(core_->callback_mutex);
        core_->callback = std::move(callback);
    }
    // Must be set before the thread starts, or run() could see false and return at once.
    core_->is_running = true;
    {
        std::lock_guard lock(core_->thread_mutex);
        // Set here, not in the thread, so that a stop right after the start really waits for the
        // loop.
        core_->thread_active = true;
    }
    // The thread holds its own shared reference to Core and does not touch the EmailMonitor
    // object.
    thread_ = std::jthread([core = core_](std::stop_token stop) {
        try {
            core->run(stop);
        } catch (...) {
        }
        std::lock_guard lock(core->thread_mutex);
        core->thread_active = false;
        core->thread_done.notify_all();
    });
    core_->log("メール監視を開始しました");
}

// Returns whether the loop ended within the time limit. On false the thread is left unjoined, and
// the next start or the destructor waits for it. A monitor that was never started gives true at
// once.
bool EmailMonitor::stop_monitoring() {
    core_->is_running = false;
    // The flag alone would be noticed only between steps; the token also reaches the clock's
    // sleep, the IMAP session and the detection callback.
    thread_.request_stop();
    std::unique_lock lock(core_->thread_mutex);
    const bool ended = core_->thread_done.wait_for(
        lock, std::chrono::seconds(STOP_WAIT_SECONDS), [&] { return !core_->thread_active; });
    lock.unlock();
    if (ended && thread_.joinable()) {
        thread_.join(); // the loop has returned: this only collects the thread
    }
    return ended;
}

bool EmailMonitor::is_running() const {
    return core_->is_running;
}
void EmailMonitor::set_debug_mode(bool on) {
    core_->debug_mode = on;
}
bool EmailMonitor::should_skip_check() {
    return core_->should_skip_check();
}
// Steps called one by one are never stopped.
void EmailMonitor::perform_check_and_action() {
    core_->perform_check_and_action({});
}
std::optional<MonitorTarget> EmailMonitor::check_new_emails() {
    return core_->check_with_retry({});
}
std::optional<MonitorTarget> EmailMonitor::check_new_emails_once() {
    // Without retries or failure reporting: exceptions from the check reach the caller.
    return core_->check_once({});
}
void EmailMonitor::mark_detected_emails_as_read() {
    core_->mark_detected_emails_as_read({});
}

std::set<std::uint64_t> EmailMonitor::found_uids() const {
    // The accessors return copies made under the lock, so the caller can read them while the loop
    // goes on.
    std::lock_guard lock(core_->state_mutex);
    return core_->found_uids;
}
std::set<std::uint64_t> EmailMonitor::scanned_nonmatching_uids() const {
    std::lock_guard lock(core_->state_mutex);
    return core_->scanned_nonmatching_uids;
}
std::optional<std::string> EmailMonitor::uid_validity() const {
    std::lock_guard lock(core_->state_mutex);
    return core_->uid_validity;
}
int EmailMonitor::consecutive_check_failures() const {
    return core_->consecutive_check_failures;
}
bool EmailMonitor::network_error_occurred() const {
    return core_->network_error_occurred;
}
std::vector<std::uint64_t> EmailMonitor::last_fetched_uids() const {
    std::lock_guard lock(core_->state_mutex);
    return core_->last_fetched;
}
void EmailMonitor::set_max_check_attempts(int attempts) {
    // Read at the start of the next check; values below 1 act as 1.
    core_->max_check_attempts = attempts;
}

// Tries login and a mailbox status with the configured account and returns success with a message
// for the user. It uses its own session and leaves the monitor's UIDs and failure counters alone.
std::pair<bool, std::string> EmailMonitor::test_connection() {
    const Core& c = *core_;
    std::cout << "[デバッグ] メール接続テスト開始: " << c.gmail_id << " (" << c.endpoint.host << ":" << c.endpoint.port
              << ")" << std::endl;
    ImapSession session(c.endpoint, IMAP_TIMEOUT_SECONDS);
    try {
        session.login(c.gmail_id, c.gmail_password);
        std::cout << "[デバッグ] ログイン成功、INBOXの状態を確認します" << std::endl;
        // STATUS asks for counts without selecting the inbox; a refusal here also fails the test.
        session.status("INBOX", "(MESSAGES UNSEEN)");
        // Login and status have already succeeded, so a failing logout does not change the result.
        try {
            session.logout();
        } catch (const std::exception&) {
        }
        std::cout << "[デバッグ] メール接続テスト成功" << std::endl;
        return {true, "接続成功"};
    } catch (const std::exception& e) {
        session.close();
        std::cout << "[デバッグ] メール接続テスト失敗: " << e.what() << std::endl;
        const auto* mail_error = dynamic_cast<const MailError*>(&e);
        const int code = mail_error ? mail_error->code() : 0;
        // A refused login is recognised by libcurl's code or by the server's wording in the text,
        // since either may be present without the other.
        const bool refused =
            code == CURLE_LOGIN_DENIED || detail::contains(detail::ascii_upper(e.what()), "AUTHENTICATIONFAILED");
        if (refused) {
            if (detail::contains(detail::ascii_lower(c.gmail_id), std::string("@") + PROVIDER_MAIL_DOMAIN)) {
                return {false, "[ERROR] 認証エラー: メールサービスのアプリパスワードが正しくありません"};
            }
            return {
                false,
                "[ERROR] "
                "認証に失敗しました。メールアドレスとパスワード（またはアプリパスワード）が正しいか確認してください。"};
        }
        // TLS handshake failures count as network errors elsewhere, but here they are kept out of
        // the warning and reported as errors, as are certificate failures.
        if (code != 0 && detail::is_network_error(code) && code != CURLE_SSL_CONNECT_ERROR) {
            return {false, "[WARN] ネットワーク接続エラー: " + explain_mail_error(e)};
        }
        return {false, "[ERROR] 接続エラー: " + explain_mail_error(e)};
    }
}

} // namespace shelfwise::mail
