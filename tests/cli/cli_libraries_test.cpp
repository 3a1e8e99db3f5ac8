// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli fetch and check over one named library or every library: the built program,
// headless Chromium and the demo library site. Each library gets its own workbook, the active
// profile stays the one the window shows, and the exit status is 0 only when every library was
// written.

#include "cli_support.h"
#include "demo_site_suite.h"

#include <algorithm>
#include <cstdio>
#include <demo_opac_process.h>
#include <httplib.h>
#include <set>

#include <gtest/gtest.h>

#include <foundation/config_manager.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

// This name is a prefix of BRANCH, so a bare search for it also matches BRANCH's lines.
// Expectations that must tell the two apart enclose the name in 【】.
const std::string CENTRAL = "デモ市立図書館";
const std::string BRANCH = "デモ市立図書館 西分館";
// A profile whose catalogue cannot be reached: nothing listens on the discard port.
const std::string CLOSED = "閉館中の図書館";

class CliLibraries : public testing::DemoSiteSuite {
protected:
    void SetUp() override { ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200); }

    // Profiles of these names on the demo site, each with one card.
    void configure(const std::vector<std::string>& names) {
        ConfigManager manager;
        Config config = manager.load_config();
        config["libraries"] = Config::array();
        for (std::size_t i = 0; i < names.size(); ++i) {
            Config p = {{"name", names[i]}, {"target_url", site_->login_url()}, {"users", Config::array()}};
            p["users"].push_back({{"card_number", i % 2 ? "1000200047" : "1000200030"},
                                  {"password", manager.get_encrypted_password(i % 2 ? "demo-pass-2" : "demo-pass-1")},
                                  {"connection_status", "unverified"}});
            config["libraries"].push_back(p);
        }
        manager.hydrate_root_from_active_library(config, names.front());
        ASSERT_TRUE(manager.save_config(config));
    }

    // Three profiles, the central library first (active in the window), each with one card.
    void configure_three_libraries() {
        ConfigManager manager;
        Config config = manager.load_config();
        auto profile = [&](const std::string& name, const std::string& url, const char* card, const char* password) {
            Config p = {{"name", name},
                        {"target_url", url},
                        {"users", Config::array()},
                        {"monitor_enabled", false},
                        {"subject_keyword", "予約資料がご用意できました"},
                        {"wait_time_minutes", 0}};
            // Stored encrypted, as the program expects to read it. Every card starts as
            // "unverified", the value the check test still expects for CLOSED after its failed
            // sign-in.
            p["users"].push_back({{"card_number", card},
                                  {"password", manager.get_encrypted_password(password)},
                                  {"connection_status", "unverified"}});
            return p;
        };
        // The array order is the order of processing, which the (1/3館) to (3/3館) lines confirm.
        // CENTRAL and BRANCH share one address and differ by card, while CLOSED repeats CENTRAL's
        // card number at an address that does not answer.
        config["libraries"] = Config::array({profile(CENTRAL, site_->login_url(), "1000200030", "demo-pass-1"),
                                             profile(BRANCH, site_->login_url(), "1000200047", "demo-pass-2"),
                                             profile(CLOSED, "http://127.0.0.1:9/opac/", "1000200030", "x")});
        manager.hydrate_root_from_active_library(config, CENTRAL);
        ASSERT_TRUE(manager.save_config(config));
    }

    fs::path workbook(const std::string& library) const {
        return data_.data() / ("【" + library + "】library_data.xlsx");
    }
    // Names in the order saved on disk. CENTRAL still being first after a run shows that working
    // on another library did not move it from the active place.
    static std::vector<std::string> stored_order() {
        std::vector<std::string> names;
        const json stored = testing::read_stored_config();
        for (const auto& p : stored["libraries"])
            names.push_back(p["name"].get<std::string>());
        return names;
    }

    TempDataFolder data_;
};

TEST_F(CliLibraries, FetchOfOneNamedLibraryWritesOnlyItsWorkbookAndKeepsTheActiveProfile) {
    configure_three_libraries();
    const auto run = run_cli({"fetch", "--library", BRANCH});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(workbook(BRANCH)));
    EXPECT_FALSE(fs::exists(workbook(CENTRAL)));
    // The total counts the libraries selected for the run, not those configured: 1/1 here although
    // three profiles exist.
    EXPECT_NE(run.out.find("] 📚 【" + BRANCH + "】（1/1館）の取得を開始します"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("] 図書館データ取得開始: 1名"), std::string::npos);
    // The match stops before the loan count, which depends on the fixture's data.
    EXPECT_NE(run.out.find("] [SUMMARY] 【" + BRANCH + "】Excelファイルに書き込みました（貸出 "), std::string::npos)
        << run.out;
    EXPECT_EQ(stored_order(), (std::vector<std::string>{CENTRAL, BRANCH, CLOSED}));

    // An unknown name ends with status 2, unlike the 1 of a run that started and failed for some
    // library. The error lists the registered names in stored order.
    const auto unknown = run_cli({"fetch", "--library", "存在しない図書館"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("図書館「存在しない図書館」は登録されていません。"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find(CENTRAL + ", " + BRANCH + ", " + CLOSED), std::string::npos);
}

TEST_F(CliLibraries, FetchAllWritesEveryReachableLibraryAndFailsForTheOneThatIsNot) {
    configure_three_libraries();
    const auto run = run_cli({"fetch", "--all"});
    // Two of three workbooks written still gives 1. EXPECT rather than ASSERT lets the file and
    // output checks below report as well.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(fs::exists(workbook(CENTRAL)));
    EXPECT_TRUE(fs::exists(workbook(BRANCH)));
    EXPECT_FALSE(fs::exists(workbook(CLOSED)));
    // One summary per library, in the configuration's order, then one overall.
    const std::vector<std::string> in_order = {
        "📚 【" + CENTRAL + "】（1/3館）の取得を開始します",
        "[SUMMARY] 【" + CENTRAL + "】Excelファイルに書き込みました",
        "📚 【" + BRANCH + "】（2/3館）の取得を開始します",
        "[SUMMARY] 【" + BRANCH + "】Excelファイルに書き込みました",
        "📚 【" + CLOSED + "】（3/3館）の取得を開始します",
        "[SUMMARY] 【" + CLOSED + "】取得できませんでした: 全てのユーザーのデータ取得に失敗しました。",
        "[SUMMARY] 全図書館の取得結果: 書き込み 2/3館",
        "[SUMMARY] 取得できなかった図書館: " + CLOSED,
    };
    // Each search starts where the previous match ended, so a line printed too early is not found
    // and the test fails. Other output may stand between the parts.
    std::size_t at = 0;
    for (const auto& part : in_order) {
        const auto found = run.out.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << run.out;
        at = found + part.size();
    }
    EXPECT_EQ(stored_order(), (std::vector<std::string>{CENTRAL, BRANCH, CLOSED}));
}

TEST_F(CliLibraries, CheckAllRecordsEachLibrarysCardsInTheirOwnProfile) {
    configure_three_libraries();
    const auto run = run_cli({"check", "--all"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("[SUMMARY] 全図書館の接続確認: 全カード接続成功 2/3館"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[SUMMARY] 接続できないカードがある図書館: " + CLOSED), std::string::npos);

    const json stored = testing::read_stored_config()["libraries"];
    // Must hold before the indexing below, since reading past the end of a const json array is
    // undefined.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["name"], CENTRAL);
    EXPECT_EQ(stored[0]["users"][0]["last_status"], "success");
    EXPECT_EQ(stored[1]["name"], BRANCH);
    EXPECT_EQ(stored[1]["users"][0]["last_status"], "success");
    // Both reachable libraries use the same site, so the card number is what shows that BRANCH
    // kept its own card and did not receive CENTRAL's.
    EXPECT_EQ(stored[1]["users"][0]["card_number"], "1000200047");
    EXPECT_EQ(stored[2]["name"], CLOSED);
    EXPECT_EQ(stored[2]["users"][0]["last_status"], "failed");
    // A failed check is recorded in last_status alone; connection_status keeps the value
    // configure_three_libraries() gave it.
    EXPECT_EQ(stored[2]["users"][0]["connection_status"], "unverified");
}

} // namespace
} // namespace shelfwise

namespace shelfwise {
namespace {

// The workbook as openpyxl reads it: {"sheets": [...], "rows": {...}}.
json read_workbook(const fs::path& path) {
    const std::string command = "/usr/bin/python3 '" + std::string(SHELFWISE_SOURCE_DIR) +
                                "/tests/cli/workbook_oracle.py' '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return json::parse(out);
}

// Names whose file names agree (one differs only in a character file names drop; two agree in
// their first 24 characters) each get a workbook of their own, and a file the first of them wrote
// while it was alone is split off at the next fetch.
TEST_F(CliLibraries, LibrariesWhoseNamesGiveOneFileNameGetAWorkbookEach) {
    const std::string joined = "中央分館";
    const std::string slashed = "中央/分館";
    const std::string north = "みなと市立中央図書館こども分館としょしつ第二閲覧室北口";
    const std::string south = "みなと市立中央図書館こども分館としょしつ第二閲覧室南口";
    configure({joined});
    ASSERT_EQ(run_cli({"fetch"}).status, 0);
    const fs::path shared = data_.data() / ExcelManager::plain_filename_for_library(joined);
    ASSERT_TRUE(fs::exists(shared));

    configure({joined, slashed, north, south});
    const auto run = run_cli({"fetch", "--all"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[SUMMARY] 全図書館の取得結果: 書き込み 4/4館"), std::string::npos) << run.out;

    std::set<std::string> files;
    for (const auto& name : {joined, slashed, north, south}) {
        const std::string file = ExcelManager::filename_for_library(name);
        EXPECT_NE(file, ExcelManager::plain_filename_for_library(name)) << name;
        files.insert(file);
        const json book = read_workbook(data_.data() / file);
        const OutputSheetNames own = ExcelManager::output_sheet_names(name);
        std::vector<std::string> sheets;
        for (const auto& s : book["sheets"])
            sheets.push_back(s.get<std::string>());
        std::sort(sheets.begin(), sheets.end());
        std::vector<std::string> expected = {"予約候補", own.history, own.loans, own.reservations, own.want_list};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sheets, expected) << name << " in " << file;
    }
    EXPECT_EQ(files.size(), 4u);
    // The shared file stays as it was, backed up; one line tells where its sheets went.
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_NE(run.out.find("は他の図書館と共有されていたため、【" + joined + "】のシートを「" +
                           ExcelManager::filename_for_library(joined) + "」へ移しました"),
              std::string::npos)
        << run.out;
}

} // namespace
} // namespace shelfwise
