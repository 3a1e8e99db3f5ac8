// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// MailMonitorControl: the window's side of the mail monitor. Which profiles it watches (started
// again whenever the saved settings change), its status reports on the 実行 tab, and what a
// detected ready notice does: the library is chosen as the user would and its fetch started.
//
// Threads: the monitor calls update_status, on_ready_notice and the host's log and status code
// from its own thread; everything else belongs to the window's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <mail/endpoint.h>

class QWidget;

namespace shelfwise::mail {
class MonitorClock;
}

namespace shelfwise::app {

struct AppContext;
class RunCoordinator;

// What the control asks of the window around it.
struct MailMonitorHost {
    // The window: parent of the dialogs, and the object whose thread answers the monitor.
    QWidget* window = nullptr;
    std::function<void(const std::string& line, bool error)> log; // any thread
    std::function<int()> status_code;                             // any thread
    // The status text (with the library suffix) in this colour; symbol and border stay.
    std::function<void(const std::string& message, const std::string& color)> show_status_text;
    std::function<void()> refresh_status;
    // A manager window is open (a reservation over the workbook may be on its way).
    std::function<bool()> manager_open;
    // The library chosen as if by the user: the drop-down shows it and the tab follows.
    std::function<void(const std::string& library_name)> choose_library;
    std::function<void()> start_fetch;
    std::optional<mail::Endpoint> imap_endpoint;       // default: the provider's IMAP server
    std::shared_ptr<mail::MonitorClock> monitor_clock; // default: the real clock
};

class MailMonitorControl {
public:
    MailMonitorControl(AppContext& context, RunCoordinator& runs, MailMonitorHost host);
    MailMonitorControl(const MailMonitorControl&) = delete;
    MailMonitorControl& operator=(const MailMonitorControl&) = delete;

    // Stops any monitor and starts a new one for the watched profiles when the settings ask for it.
    void apply();
    // Stops the monitor, if one runs (the window's closing and its end).
    void stop();
    // Monitor's thread: posts the monitor's state ("ok", "retrying", "error") to the status text.
    void update_status(const std::string& state, const std::string& timestamp);
    // Monitor's thread (or the window's): a ready notice for library_name. False when it is
    // declined because a run is active, or when stop is requested before the window answered
    // (the window's thread may be the one joining the monitor).
    bool on_ready_notice(const std::string& library_name, std::stop_token stop = {});

private:
    bool answer_detection(const std::string& library_name, std::uint64_t generation);
    bool on_window_thread() const;
    void post(std::function<void()> fn);
    void log(const std::string& line, bool error = false) { host_.log(line, error); }

    AppContext& context_;
    RunCoordinator& runs_;
    MailMonitorHost host_;
    // Counts the monitors made; a detection answered after its monitor was replaced is declined.
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace shelfwise::app
