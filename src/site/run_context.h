// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What one run of the site automation brings with it: the run's id for its audit records, where
// its lines and waiting notices go, where its progress goes, and the flag that cancels it. A run
// hands it to the operation it starts; nothing of it outlives the run, so a later operation never
// calls into a finished run's front end.

#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include <foundation/run_progress.h>
#include <site/browser_launcher.h>

namespace shelfwise {

// The one kind of time limit of the site's waits: the moment a step must be done by.
using Deadline = std::chrono::steady_clock::time_point;

// The deadline `ms` milliseconds from now.
inline Deadline deadline_in_ms(long long ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

struct RunContext {
    RunContext() = default;
    RunContext(std::string id,
               LogCallback log_to,
               ProgressCallback progress_to = {},
               const std::atomic<bool>* cancel_flag = nullptr)
        : run_id(std::move(id)), log(std::move(log_to)), progress(std::move(progress_to)), cancel(cancel_flag) {}

    std::string run_id;                        // empty outside a named run
    LogCallback log;                           // the console when empty
    ProgressCallback progress;                 // none when empty
    const std::atomic<bool>* cancel = nullptr; // the run stops at the next wait once it is true

    // A line of the run's log, else the console; a failing callback never ends the run.
    void say(const std::string& line) const noexcept;
    void report(const RunProgress& where) const noexcept { report_progress(progress, where); }
    bool cancelled() const noexcept { return cancel != nullptr && cancel->load(); }
};

} // namespace shelfwise
