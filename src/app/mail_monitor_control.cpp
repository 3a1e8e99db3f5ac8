// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of the mail monitor: which profiles it watches, its status reports, what a
// detected ready notice does.
//
// The monitor calls update_status, on_ready_notice, the log and the status code from its own
// thread. update_status only posts; on_ready_notice posts its body to the window's thread and
// waits for the answer there, or for the monitor's stop: the window's thread joins a monitor it
// stops, so the question must not keep the monitor's thread. A monitor that is replaced or stopped
// while its question is still queued gets "declined", so a stopped monitor never starts a fetch.

#include "mail_monitor_control.h"

#include <QThread>
#include <QWidget>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <app/app_context.h>
#include <app/run_coordinator.h>
#include <foundation/debug_logger.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <mail/email_monitor.h>
#include <mail/monitor_clock.h>

namespace shelfwise::app {
namespace {

// A profile can be watched only when it has cards and every one has passed the connection test.
bool cards_ready(const Config& users) {
    if (!users.is_array() || users.empty())
        return false;
    for (const auto& user : users) {
        if (!user.is_object())
            return false;
        if (text_member(user, "connection_status") == "unverified" || text_member(user, "last_status") != "success")
            return false;
    }
    return true;
}

// The window's answer to one detection. The first answer counts; a question dropped unanswered
// (the window went first) counts as declined.
struct DetectionAnswer {
    std::mutex mutex;
    std::condition_variable_any given;
    std::optional<bool> value;

    void give(bool answer) {
        std::lock_guard lock(mutex);
        if (!value) {
            value = answer;
            given.notify_all();
        }
    }
};

class DeclineUnlessAnswered {
public:
    explicit DeclineUnlessAnswered(std::shared_ptr<DetectionAnswer> answer) : answer(std::move(answer)) {}
    ~DeclineUnlessAnswered() { answer->give(false); }
    DeclineUnlessAnswered(const DeclineUnlessAnswered&) = delete;
    DeclineUnlessAnswered& operator=(const DeclineUnlessAnswered&) = delete;

    const std::shared_ptr<DetectionAnswer> answer;
};

} // namespace

MailMonitorControl::MailMonitorControl(AppContext& context, RunCoordinator& runs, MailMonitorHost host)
    : context_(context), runs_(runs), host_(std::move(host)) {}

bool MailMonitorControl::on_window_thread() const {
    return QThread::currentThread() == host_.window->thread();
}

void MailMonitorControl::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(host_.window, std::move(fn), Qt::QueuedConnection);
}

void MailMonitorControl::stop() {
    if (context_.email_monitor)
        context_.email_monitor->stop_monitoring();
}

void MailMonitorControl::apply() {
    // Questions still queued from the old monitor are declined from here on.
    ++generation_;
    if (context_.email_monitor) {
        try {
            // The stop waits for the monitor's loop to end and joins it, so nothing is left to wait for.
            context_.email_monitor->stop_monitoring();
        } catch (const std::exception& e) {
            log(std::string("停止処理中にエラー: ") + e.what());
        }
        context_.email_monitor.reset();
    }

    // The active profile's cards live in the root view; its copy in "libraries" may be older.
    const std::string active_name = text_member(context_.config, "library_name");
    std::vector<mail::MonitorTarget> targets;
    if (const auto libraries = context_.config.find("libraries");
        libraries != context_.config.end() && libraries->is_array()) {
        for (const auto& profile : *libraries) {
            if (!profile.is_object())
                continue;
            const auto enabled = profile.find("monitor_enabled");
            if (enabled == profile.end() || !enabled->is_boolean() || !enabled->get<bool>())
                continue;
            const std::string name = text_member(profile, "name");
            const bool active = !active_name.empty() && name == active_name && context_.config.contains("users");
            static const Config NO_CARDS = Config::array();
            const Config& users = active                      ? context_.config.at("users")
                                  : profile.contains("users") ? profile.at("users")
                                                              : NO_CARDS;
            if (!cards_ready(users)) {
                log("⚠️ 図書館「" + name +
                    "」は未接続のユーザーが含まれるため、メール監視対象から除外しました");
                continue;
            }
            targets.push_back(mail::MonitorTarget::from_profile(profile));
        }
    }
    if (targets.empty())
        return;
    if (text::strip(text_member(context_.config, "target_url")).empty()) {
        log("⚠️ [WARN] 図書館URLが未設定のため、メール監視を停止しました");
        return;
    }

    const Config email = context_.config.contains("email") && context_.config["email"].is_object()
                             ? context_.config["email"]
                             : Config::object();
    const std::string address = text::strip(text_member(email, "gmail_id"));
    std::string password;
    try {
        password = context_.config_manager->get_decrypted_password(text_member(email, "gmail_password"));
    } catch (const std::exception& e) {
        log(std::string("パスワード復号エラー: ") + e.what());
        password.clear();
    }
    if (address.empty() || password.empty()) {
        context_.dialogs->show_warning(
            host_.window, "警告", "メール設定（ID/パスワード）が不完全です。監視を停止します。");
        return;
    }

    const std::size_t count = targets.size();
    context_.email_monitor = std::make_unique<mail::EmailMonitor>(
        address,
        password,
        std::move(targets),
        [this](const std::string& line) { log(line); },
        [this](const std::string& state, const std::string& timestamp) { update_status(state, timestamp); },
        [this] { return host_.status_code(); },
        host_.imap_endpoint ? *host_.imap_endpoint : mail::default_imap_endpoint(),
        host_.monitor_clock);
    context_.email_monitor->set_debug_mode(ENABLE_DEBUG_LOG.load());
    context_.email_monitor->start_monitoring(
        [this](const std::string& library_name, std::stop_token stop) { return on_ready_notice(library_name, stop); });
    log("✅ メール監視を開始しました（対象: " + std::to_string(count) + "図書館）");
    host_.refresh_status();
}

void MailMonitorControl::update_status(const std::string& state, const std::string& timestamp) {
    std::string message = "システムの状態：準備完了（最終確認: " + timestamp + "）";
    std::string color = "#00E676";
    if (state == "retrying") {
        message = "システムの状態：メールを再確認中...";
        color = "orange";
    } else if (state == "error") {
        message = "システムの状態：通信エラー（復旧を待機中...）";
        color = "orange";
    }
    // Only the text and its colour: symbol, its background and the panel border stay, and a
    // running operation's "処理中..." is replaced too.
    post([this, message, color] { host_.show_status_text(message, color); });
}

bool MailMonitorControl::on_ready_notice(const std::string& library_name, std::stop_token stop) {
    const std::uint64_t generation = generation_.load();
    if (on_window_thread())
        return !stop.stop_requested() && answer_detection(library_name, generation);
    auto answer = std::make_shared<DetectionAnswer>();
    auto reply = std::make_shared<DeclineUnlessAnswered>(answer);
    post([this, reply, library_name, generation, stop] {
        // The stop is requested on this thread too: a question answered after it starts nothing.
        if (stop.stop_requested())
            return;
        try {
            reply->answer->give(answer_detection(library_name, generation));
        } catch (const std::exception& e) {
            // The fetch's own failures are reported by the fetch; the notice counts as handled.
            log(std::string("メール監視エラー: ") + e.what(), true);
            reply->answer->give(true);
        }
    });
    reply.reset();
    std::unique_lock lock(answer->mutex);
    answer->given.wait(lock, stop, [&] { return answer->value.has_value(); });
    return answer->value.value_or(false);
}

bool MailMonitorControl::answer_detection(const std::string& library_name, std::uint64_t generation) {
    if (generation != generation_.load())
        return false;
    // A run of another process (a scheduled shelfwise-cli) counts as a run: the notice is held,
    // not used up by a fetch that would refuse to start. So does an open manager window: the
    // user is on the way to a reservation over the workbook a fetch would rewrite, and its
    // library would change under it.
    if (runs_.is_running() || host_.manager_open() || !runs_.acquire_run_lock(true)) {
        log("メールを検知しましたが、予約または取得処理中のため自動取得を保留しました。処理完了後に必要に応じて「今す"
            "ぐ取"
            "得」を実行してください。");
        return false;
    }
    // As if the user chose the library: the drop-down shows it and the tab follows.
    host_.choose_library(library_name);
    host_.start_fetch();
    return true;
}

} // namespace shelfwise::app
