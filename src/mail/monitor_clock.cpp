// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor_clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace shelfwise::mail {
namespace {

class RealClock final : public MonitorClock {
public:
    double monotonic_seconds() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::tm local_time() override {
        std::time_t now = std::time(nullptr);
        // std::localtime shares one buffer per process; copy it out under a lock.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        return *std::localtime(&now);
    }
    void sleep_seconds(double seconds, std::stop_token stop) override {
        if (seconds <= 0) {
            return;
        }
        // Nothing but the stop request wakes this wait; each sleeper has its own so that no
        // notification is shared.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
    }
};

} // namespace

std::shared_ptr<MonitorClock> real_monitor_clock() {
    // Built on the first call; the language makes this initialisation thread-safe.
    static const auto clock = std::make_shared<RealClock>();
    return clock;
}

} // namespace shelfwise::mail
