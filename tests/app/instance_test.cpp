// SPDX-License-Identifier: GPL-3.0-or-later
// The single-instance guard: a running window program refuses a second start with the warning.

#include "app_test_support.h"

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include <sys/wait.h>

#include <app/app_entry.h>
#include <platform/platform.h>

namespace shelfwise::app {
namespace {

// Keeps the real executable running as a child process for as long as the object lives. The
// destructor ends and reaps the child, so a failed ASSERT that leaves the test early still cleans
// up.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& exe) {
        pid_ = ::fork();
        // In the child, execl returns only on failure; _exit then leaves without running the exit
        // handlers copied from the test process.
        if (pid_ == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~RunningProgram() {
        // A failed fork leaves -1 here, and kill(-1) would signal every process this user may
        // signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // With WNOHANG, waitpid gives 0 while the child still runs.
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

TEST(SingleInstance, SecondStartIsRefusedWithTheWarning) {
    testing::TempDataFolder folder;
    testing::qt_app();
    RunningProgram first(std::string(SHELFWISE_BINARY_DIR) + "/src/app/shelfwise");

    // Wait until the first instance holds the lock (our own attempt then fails).
    bool held = false;
    // Up to 200 tries, 50 ms apart, allow about ten seconds for startup.
    for (int i = 0; i < 200 && !held; ++i) {
        held = !platform::SingleInstanceGuard(single_instance_name()).acquired();
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(held) << "the first instance never took the lock";

    std::vector<std::pair<std::string, std::string>> warnings;
    EntryHooks hooks;
    hooks.show_startup_warning = [&](const std::string& t, const std::string& s) { warnings.emplace_back(t, s); };
    char name[] = "shelfwise";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(run_shelfwise(1, argv, hooks), 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, "起動エラー");
    EXPECT_EQ(warnings[0].second,
              "Shelfwise は既に起動しています。\nタスクバーや隠れているウィンドウを確認してください。");
    EXPECT_TRUE(first.alive()) << "the first instance is not touched";
}

} // namespace
} // namespace shelfwise::app
