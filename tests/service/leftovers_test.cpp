// SPDX-License-Identifier: GPL-3.0-or-later
// What killed runs leave behind is removed at the next run's start, and only that: a table of
// names in the data folder and the temporary folder, made by a process that is gone, by this one
// (still running), under older names, or by someone else.

#include "temp_data_folder.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <service/leftovers.h>
#include <service/run_lock.h>
#include <sys/wait.h>

#include <platform/platform.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
unsigned long ended_process() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<unsigned long>(child);
}

std::string hex(unsigned long n) {
    std::ostringstream out;
    out << std::hex << n;
    return out.str();
}

TEST(Leftovers, RemovedWhenTheirProcessIsGoneAndKeptOtherwise) {
    testing::TempDataFolder data;
    const fs::path folder = data.data();
    const fs::path temp = data.root() / "tmp";
    fs::create_directories(folder);
    fs::create_directories(temp);
    const std::string dead = std::to_string(ended_process());
    const std::string alive = std::to_string(platform::current_process_id());
    const std::string book = ".【中央図書館】library_data.xlsx.";
    struct Entry {
        fs::path path;
        bool folder;
        bool removed;
    };
    const std::vector<Entry> entries = {
        {folder / (book + "p" + dead + "-123456.20270104_001122_123456.tmp.xlsx"), false, true},
        {folder / (book + "p" + alive + "-123456.20270104_001122_123456.tmp.xlsx"), false, false},
        {folder / (".config.json." + hex(std::stoul(dead)) + "-1a2b-0.tmp"), false, true},
        {folder / (".config.json." + hex(std::stoul(alive)) + "-1a2b-0.tmp"), false, false},
        {folder / (book + "123456.20270104_001122_123456.tmp.xlsx"), false, false}, // older name, new
        {folder / "config.json", false, false},
        {folder / "notes.tmp", false, false},
        {temp / ("shelfwise-browser-" + dead + "-AbC123"), true, true},
        {temp / ("shelfwise-browser-" + alive + "-AbC123"), true, false},
        {temp / "shelfwise-browser-XyZ789", true, false}, // older name, new
        {temp / "other-program-1", true, false},
    };
    for (const auto& e : entries) {
        if (e.folder) {
            fs::create_directories(e.path / "profile");
            std::ofstream(e.path / "profile" / "Cookies") << "x";
        } else {
            std::ofstream(e.path) << "x";
        }
    }
    const LeftoversRemoved removed = remove_leftovers(folder, temp);
    EXPECT_EQ(removed.files, 2);
    EXPECT_EQ(removed.profiles, 1);
    for (const auto& e : entries)
        EXPECT_EQ(fs::exists(e.path), !e.removed) << e.path;

    // Older names go once they are a day old.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(folder / (book + "123456.20270104_001122_123456.tmp.xlsx"), old);
    fs::last_write_time(temp / "shelfwise-browser-XyZ789", old);
    const LeftoversRemoved later = remove_leftovers(folder, temp);
    EXPECT_EQ(later.files, 1);
    EXPECT_EQ(later.profiles, 1);
}

TEST(Leftovers, TakingTheRunLockRemovesThem) {
    testing::TempDataFolder data;
    fs::create_directories(data.data());
    const fs::path left = data.data() / (".【中央図書館】library_data.xlsx.p" + std::to_string(ended_process()) +
                                         "-42.20270104_001122_123456.tmp.xlsx");
    std::ofstream(left) << "half a workbook";
    const auto lock = RunLock::try_acquire(data.data());
    ASSERT_TRUE(lock);
    EXPECT_FALSE(fs::exists(left));
}

} // namespace
} // namespace shelfwise
