// SPDX-License-Identifier: GPL-3.0-or-later
// The run lock refuses, never fails open: whatever stands at run.lock that is not a plain file of
// the user's stops the run with a line saying so, and deleting run.lock under a holder does not let
// a second run in.

#include "temp_data_folder.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <service/run_lock.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;

struct Blocker {
    const char* name;
    std::function<bool(const fs::path& data)> put; // false: not possible for this user
    const char* cause;                             // part of the refusal line
};

TEST(RunLock, WhatStandsInPlaceOfTheLockFileRefusesTheRun) {
    const bool root = ::geteuid() == 0;
    const std::vector<Blocker> blockers = {
        {"a folder", [](const fs::path& d) { return fs::create_directory(d / "run.lock"); }, "フォルダになっています"},
        {"a link to a file",
         [](const fs::path& d) {
             std::ofstream(d / "elsewhere").put('x');
             fs::create_symlink(d / "elsewhere", d / "run.lock");
             return true;
         },
         "リンクになっています"},
        {"a dangling link",
         [](const fs::path& d) {
             fs::create_symlink(d / "nowhere", d / "run.lock");
             return true;
         },
         "リンクになっています"},
        {"a fifo",
         [](const fs::path& d) { return ::mkfifo((d / "run.lock").c_str(), 0600) == 0; },
         "通常のファイルではありません"},
        {"another user's file",
         [root](const fs::path& d) {
             std::ofstream(d / "run.lock").put('x');
             return root && ::chown((d / "run.lock").c_str(), 65534, 65534) == 0;
         },
         "別のユーザーのもの"},
        {"a file without permission",
         [root](const fs::path& d) {
             std::ofstream(d / "run.lock").put('x');
             fs::permissions(d / "run.lock", fs::perms::none);
             return !root; // root is never refused by permissions
         },
         "権限がありません"},
        {"a data folder without permission",
         [root](const fs::path& d) {
             fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
             return !root;
         },
         "権限がありません"},
    };
    for (const auto& blocker : blockers) {
        testing::TempDataFolder temp;
        fs::create_directories(temp.data());
        if (!blocker.put(temp.data()))
            continue;
        RunLockRefusal refusal;
        EXPECT_EQ(RunLock::try_acquire({}, &refusal), nullptr) << blocker.name;
        EXPECT_TRUE(refusal.unusable) << blocker.name;
        EXPECT_EQ(refusal.line.rfind("[ERROR] 実行ロック（run.lock）を使えないため開始しませんでした: ", 0), 0u)
            << blocker.name << ": " << refusal.line;
        EXPECT_NE(refusal.line.find(blocker.cause), std::string::npos) << blocker.name << ": " << refusal.line;
        // Nothing was put in its place or followed.
        EXPECT_FALSE(fs::exists(temp.data() / "nowhere")) << blocker.name;
        fs::permissions(temp.data(), fs::perms::owner_all);
    }
}

TEST(RunLock, HeldByAnotherRunRefusesWithTheBusyLine) {
    testing::TempDataFolder temp;
    auto first = RunLock::try_acquire();
    ASSERT_TRUE(first);
    RunLockRefusal refusal;
    EXPECT_EQ(RunLock::try_acquire({}, &refusal), nullptr);
    EXPECT_FALSE(refusal.unusable);
    EXPECT_EQ(refusal.line, ANOTHER_RUN_ACTIVE_MESSAGE);

    // An older version's holder locks the file alone; it still keeps a run out.
    first.reset();
    const int fd = ::open((temp.data() / "run.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(RunLock::try_acquire(), nullptr);
    ::close(fd);
    EXPECT_TRUE(RunLock::try_acquire());
}

TEST(RunLock, DeletingTheLockFileUnderAHolderLetsNoSecondRunIn) {
    testing::TempDataFolder temp;
    auto holder = RunLock::try_acquire();
    ASSERT_TRUE(holder);
    fs::remove(temp.data() / "run.lock");
    RunLockRefusal refusal;
    EXPECT_EQ(RunLock::try_acquire({}, &refusal), nullptr);
    EXPECT_EQ(refusal.line, ANOTHER_RUN_ACTIVE_MESSAGE);
    holder.reset();
    EXPECT_TRUE(RunLock::try_acquire());
}

} // namespace
} // namespace shelfwise
