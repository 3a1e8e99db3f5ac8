// SPDX-License-Identifier: GPL-3.0-or-later
#include "fault_injection.h"

#ifdef SHELFWISE_FAULT_INJECTION

#include <atomic>
#include <mutex>

namespace shelfwise::platform::fault_injection {

namespace {

// Process-wide state through which a test arms a failure and file code reports its steps and
// opens; arming restarts the count, and stopping leaves count and list readable.
std::atomic<bool> counting{false};
std::atomic<long> seen{0};
std::atomic<long> failing{0}; // 0: none
std::atomic<int> failure{0};
std::atomic<bool> recording{false};
std::mutex opens_mutex;
std::vector<Opened> opens;

} // namespace

void fail_nth_step(long nth, int error) {
    seen = 0;
    failing = nth;
    failure = error;
    // Set last, so a step that sees counting newly turned on also sees the fresh count, target and
    // error.
    counting = true;
}

void count_steps() {
    fail_nth_step(0, 0);
}

void stop() {
    counting = false;
    failing = 0;
    recording = false;
}

long steps_seen() {
    return seen.load();
}

int step(FileStep) {
    if (!counting.load())
        return 0;
    const long n = ++seen;
    // n starts at 1, so a target of 0 matches nothing; with 3, only the third step fails.
    return n == failing.load() ? failure.load() : 0;
}

void record_opens() {
    std::lock_guard lock(opens_mutex);
    opens.clear();
    recording = true;
}

std::vector<Opened> opens_recorded() {
    std::lock_guard lock(opens_mutex);
    return opens;
}

void opened(Access access, const std::filesystem::path& path) {
    if (!recording.load())
        return;
    std::lock_guard lock(opens_mutex);
    opens.push_back({access, path});
}

} // namespace shelfwise::platform::fault_injection

#endif
