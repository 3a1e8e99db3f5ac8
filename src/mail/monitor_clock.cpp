// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor_clock.h"

#include <chrono>
#include <mutex>
#include <thread>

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
    void sleep_seconds(double seconds) override {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    }
};

} // namespace

std::shared_ptr<MonitorClock> real_monitor_clock() {
    static const auto clock = std::make_shared<RealClock>();
    return clock;
}

} // namespace shelfwise::mail
