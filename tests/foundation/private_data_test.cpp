// SPDX-License-Identifier: GPL-3.0-or-later
// The data folder, the key, the configuration and the logs are the user's alone, also under
// umask 000, and whatever an older version left readable by others is narrowed on first use.

#include "temp_data_folder.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <foundation/card_digest.h>
#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <foundation/path_utils.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;

const std::string NARROWED_LINE = "データフォルダのアクセス権を所有者のみに狭めました";

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class PrivateData : public ::testing::Test {
protected:
    void SetUp() override { old_umask_ = ::umask(0); }
    void TearDown() override { ::umask(old_umask_); }
    mode_t old_umask_ = 022;
};

TEST_F(PrivateData, FolderKeyConfigurationAndLogsAreOwnerOnly) {
    testing::TempDataFolder folder;
    ConfigManager manager;
    Config config = manager.load_config();
    manager.add_user(config, "1000200030", "secret");
    ASSERT_TRUE(manager.save_config(config));
    write_debug_log("a line");
    write_audit_log("INFO", "event");

    const fs::path data = folder.data();
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "debug"), 0700u);
    for (const char* name : {".secret_key", "config.json", "debug/debug.log", "debug/audit.log"})
        EXPECT_EQ(mode_of(data / name), 0600u) << name;

    // The damaged file's copy holds the same cards and tokens, whatever the damaged file's rights.
    platform::write_file_atomically(data / "config.json", "{broken");
    ::chmod((data / "config.json").c_str(), 0644);
    platform::write_file_atomically(data / "config.json.corrupt", "older copy");
    ::chmod((data / "config.json.corrupt").c_str(), 0666);
    manager.load_config();
    EXPECT_FALSE(manager.last_load_error.empty());
    EXPECT_EQ(platform::read_file(data / "config.json.corrupt"), "{broken");
    EXPECT_EQ(mode_of(data / "config.json.corrupt"), 0600u);
    // The next save replaces the damaged file with an owner-only one.
    ASSERT_TRUE(manager.save_config(config));
    EXPECT_EQ(mode_of(data / "config.json"), 0600u);
}

TEST_F(PrivateData, WhatAnOlderVersionLeftWideIsNarrowedOnceWithOneLogLine) {
    testing::TempDataFolder folder;
    const fs::path data = folder.data();
    const fs::path outside = folder.root() / "outside.txt";
    // The tree an older version left, before this process first uses the folder.
    fs::create_directories(data / "backups" / "lib");
    fs::create_directories(data / "debug");
    for (const fs::path& p : {data, data / "backups", data / "backups" / "lib", data / "debug"})
        ::chmod(p.c_str(), 0755);
    for (const fs::path& p : {data / "library_data.xlsx", data / "backups" / "lib" / "b.xlsx", outside}) {
        platform::write_file_atomically(p, "x");
        ::chmod(p.c_str(), 0644);
    }
    platform::write_file_atomically(data / "debug" / "debug.log", "[old] line\n");
    fs::create_symlink(outside, data / "link.txt");

    EXPECT_EQ(get_data_path(), data);
    for (const fs::path& p : {data, data / "backups", data / "backups" / "lib", data / "debug"})
        EXPECT_EQ(mode_of(p), 0700u) << p;
    for (const fs::path& p :
         {data / "library_data.xlsx", data / "backups" / "lib" / "b.xlsx", data / "debug/debug.log"})
        EXPECT_EQ(mode_of(p), 0600u) << p;
    EXPECT_EQ(mode_of(outside), 0644u) << "a link out of the folder is not followed";

    const std::string log = platform::read_file(data / "debug" / "debug.log");
    EXPECT_EQ(count_of(log, NARROWED_LINE), 1u) << log;
    EXPECT_NE(log.find("(7件)"), std::string::npos) << log;
    EXPECT_NE(log.find("backups/lib/b.xlsx"), std::string::npos) << log;

    // Once per folder and process: what is widened afterwards waits for the next start.
    ::chmod((data / "library_data.xlsx").c_str(), 0644);
    get_data_path("config.json");
    EXPECT_EQ(count_of(platform::read_file(data / "debug" / "debug.log"), NARROWED_LINE), 1u);
}

// Files already on users' disks name their cards by these digests: the same number must give the
// same name as before (values from Python's hashlib), and no file's names may match another's.
TEST(CardDigest, NamesStoredCardsAsBeforeAndDiffersBetweenFiles) {
    EXPECT_EQ(card_digest("shelfwise-card", "1234567890"), "5bdf45c20acdb8d957f4be1bb13751db");
    EXPECT_EQ(card_digest("shelfwise-extension-card", " 0001234 "), "afe35c4e4c4f3578fc875f034e8619a0");
    EXPECT_EQ(card_digest("shelfwise-card", " 1234567890\n"), card_digest("shelfwise-card", "1234567890"));
    EXPECT_NE(card_digest("shelfwise-card", "1234567890"), card_digest("shelfwise-extension-card", "1234567890"));
    EXPECT_EQ(card_digest("shelfwise-card", "1234567890").find("1234567890"), std::string::npos);
    // Calendar entries take their names from the same digest (the FIPS 180-2 vector of "abc").
    EXPECT_EQ(short_digest("abc"), "ba7816bf8f01cfea414140de5dae2223");
}

} // namespace
} // namespace shelfwise
