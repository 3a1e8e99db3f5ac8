// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <memory>
#include <stop_token>

namespace shelfwise::mail {

// Time as the mail monitor sees it. The product uses the real clock; tests pass a clock whose sleep
// only advances its own time, so no test waits a real minute.
class MonitorClock {
public:
    virtual ~MonitorClock() = default;
    // Seconds on a monotonic clock (only differences matter).
    virtual double monotonic_seconds() = 0;
    // The local calendar time now.
    virtual std::tm local_time() = 0;
    // Blocks the calling thread for the given seconds, or until stop is requested (at once when it
    // already was): a stopped monitor never sits out the rest of a wait.
    virtual void sleep_seconds(double seconds, std::stop_token stop) = 0;
};

std::shared_ptr<MonitorClock> real_monitor_clock();

} // namespace shelfwise::mail
