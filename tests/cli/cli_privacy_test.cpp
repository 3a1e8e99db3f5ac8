// SPDX-License-Identifier: GPL-3.0-or-later
// Only the user may read the data folder: after real runs of shelfwise-cli (check, fetch with
// backup rotation) and a debug-mode fetch against the demo library site, every folder is 0700 and
// every file 0600, although the test process and its children run with umask 000. Files left
// readable by an older version are narrowed by the next run, once, with one debug-log line.

#include "cli_support.h"
#include "demo_site_suite.h"

#include <chrono>
#include <demo_opac_process.h>
#include <fstream>
#include <httplib.h>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <platform/platform.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

const std::string LIBRARY = "デモ市立図書館";
const std::pair<std::string, std::string> CARD_1{"1000200030", "demo-pass-1"};
const std::pair<std::string, std::string> CARD_2{"1000200047", "demo-pass-2"};
const std::string NARROWED_LINE = "データフォルダのアクセス権を所有者のみに狭めました";

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every entry under folder that is not an owner-only folder (0700) or file (0600), as
// "relative/path 0644" lines; symbolic links count as wrong, since the program makes none.
std::vector<std::string> not_owner_only(const fs::path& folder) {
    std::vector<std::string> wrong;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status st = it->symlink_status();
        const mode_t mode = mode_of(it->path());
        const bool ok = (fs::is_directory(st) && mode == 0700) || (fs::is_regular_file(st) && mode == 0600);
        if (!ok) {
            std::ostringstream line;
            line << platform::path_to_utf8(fs::relative(it->path(), folder)) << " " << std::oct << mode;
            wrong.push_back(line.str());
        }
    }
    return wrong;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class CliPrivacy : public testing::DemoSiteSuite {
protected:
    void SetUp() override {
        // Inherited by every shelfwise-cli started below: whatever relies on the umask comes out
        // readable and writable by every account.
        old_umask_ = ::umask(0);
        admin_post("/__admin/reset", json::object());
    }
    void TearDown() override { ::umask(old_umask_); }

    static void admin_post(const std::string& path, const json& body) {
        httplib::Client client(site_->origin());
        auto reply = client.Post(path, body.dump(), "application/json");
        ASSERT_TRUE(reply && reply->status == 200) << path;
    }
    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }
    fs::path backup_folder() const { return data_.data() / "backups" / ("【" + LIBRARY + "】library_data"); }

    // Backups that an older version left over two days some three months ago: wider than they
    // should be, and more than the rotation keeps.
    void seed_old_backups(int count) {
        fs::create_directories(backup_folder());
        const auto now = fs::file_time_type::clock::now();
        for (int i = 0; i < count; ++i) {
            const fs::path p =
                backup_folder() / ("【" + LIBRARY + "】library_data_202401" + std::to_string(10 + i % 20) + "_0900" +
                                   std::to_string(10 + i) + "_update.xlsx");
            platform::write_file_atomically(p, "old backup");
            ::chmod(p.c_str(), 0644);
            fs::last_write_time(p, now - std::chrono::hours(24 * 100 + i));
        }
    }

    // The sign-in test passed for every card, without running it.
    static void mark_cards_verified() {
        ConfigManager manager;
        Config config = manager.load_config();
        for (auto& card : config["users"]) {
            card["connection_status"] = "verified";
            card["last_status"] = "success";
        }
        ASSERT_TRUE(manager.save_config(config));
    }

    TempDataFolder data_;
    mode_t old_umask_ = 022;
};

TEST_F(CliPrivacy, CheckFetchBackupRotationAndDebugRecordsLeaveNothingReadableByOthers) {
    testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
    seed_old_backups(35);

    const auto check = run_cli({"check"});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    const auto fetch = run_cli({"fetch"});
    ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;

    // The fetch backed up the new workbook and rotated the month-old backups out.
    std::size_t backups = 0;
    bool fresh = false;
    for (const auto& e : fs::directory_iterator(backup_folder())) {
        if (e.path().extension() != ".xlsx")
            continue;
        ++backups;
        fresh = fresh || e.path().filename().string().find("_202401") == std::string::npos;
    }
    EXPECT_TRUE(fresh);
    EXPECT_LT(backups, 36u);
    EXPECT_TRUE(fs::exists(backup_folder() / "history_backup.jsonl"));

    // A debug-mode fetch in which one card fails twice leaves its page records in the working
    // directory.
    admin_post("/__admin/card?card=" + CARD_2.first, {{"refuse_logins", 2}});
    const fs::path previous = fs::current_path();
    fs::current_path(data_.root());
    {
        ConfigManager manager;
        const Config config = manager.load_config();
        OPACScraper scraper(config, true);
        scraper.set_page_timing(8000, 10000);
        scraper.set_browser_launcher([](bool, int) { return launch_browser(true, 0); });
        scraper.set_run_pause([](std::chrono::milliseconds) {});
        const ScrapeResult result =
            scraper.scrape_all_users(json::parse(manager.get_decrypted_users(config).dump()), site_->login_url());
        EXPECT_TRUE(result.error.empty()) << result.error; // the other card still made it
        ASSERT_TRUE(result.summary);
        EXPECT_EQ(result.summary->failed_count, 1);
    }
    fs::current_path(previous);
    const fs::path records = data_.root() / "debug_screenshots";
    EXPECT_TRUE(fs::is_regular_file(records / "error_user2_attempt2.html"));

    for (const char* name : {"config.json", ".secret_key", "debug/debug.log", "debug/audit.log"})
        EXPECT_TRUE(fs::is_regular_file(data_.data() / name)) << name;
    ASSERT_TRUE(fs::is_regular_file(workbook_path()));
    EXPECT_EQ(mode_of(data_.data()), 0700u);
    EXPECT_EQ(not_owner_only(data_.data()), std::vector<std::string>{});
    EXPECT_EQ(mode_of(records), 0700u);
    EXPECT_EQ(not_owner_only(records), std::vector<std::string>{});
}

TEST_F(CliPrivacy, WideFilesOfAnOlderVersionAreNarrowedByTheNextFetchOnce) {
    testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
    mark_cards_verified();
    {
        ExcelManager excel;
        excel.set_library_name(LIBRARY, true);
    }
    write_debug_log("written by an older version");
    // What an older version left behind.
    for (const fs::path& p : {data_.data(), data_.data() / "debug"})
        ::chmod(p.c_str(), 0755);
    for (const fs::path& p : {workbook_path(), data_.data() / "config.json", data_.data() / "debug" / "debug.log"})
        ::chmod(p.c_str(), 0644);

    const auto fetch = run_cli({"fetch"});
    ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    EXPECT_EQ(mode_of(workbook_path()), 0600u);
    EXPECT_EQ(not_owner_only(data_.data()), std::vector<std::string>{});

    const std::string log = read_text(data_.data() / "debug" / "debug.log");
    EXPECT_EQ(count_of(log, NARROWED_LINE), 1u) << log;
    EXPECT_NE(log.find("library_data.xlsx"), std::string::npos); // the line names what it narrowed

    // Nothing is left to narrow, so the next run says nothing.
    const auto again = run_cli({"fetch"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(count_of(read_text(data_.data() / "debug" / "debug.log"), NARROWED_LINE), 1u);
    EXPECT_EQ(not_owner_only(data_.data()), std::vector<std::string>{});
}

} // namespace
} // namespace shelfwise
