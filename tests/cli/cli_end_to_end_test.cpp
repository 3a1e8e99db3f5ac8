// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli end to end: the built program, headless Chromium and the demo library site, with
// the written workbook read back by python3-openpyxl.

#include "cli_support.h"
#include "demo_site_suite.h"

#include <algorithm>
#include <csignal>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <httplib.h>
#include <map>
#include <regex>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/file.h>

#include <foundation/config_manager.h>
#include <foundation/text.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

// Runs the built program as a child process against one demo library site that all tests of the
// suite share. Each test resets the site, gets its own data folder, writes a configuration for one
// or two cards and then starts check or fetch. The results are judged from several sides: exit
// status, both output streams, the stored configuration, the workbook as a Python script reads it,
// and the site's own request counts. Failures are produced by posting settings to the site's admin
// pages before the run, or by locking the workbook or killing the process. A status of 0 is
// success, 1 a failed run and 2 a run refused before it began.
const std::string LIBRARY = "デモ市立図書館";
// Card number and password. The program shows only the last four digits, so this card appears in
// the output as ***0030 and the other as ***0047.
const std::pair<std::string, std::string> CARD_1{"1000200030", "demo-pass-1"};
const std::pair<std::string, std::string> CARD_2{"1000200047", "demo-pass-2"};

// Script and argument are wrapped in single quotes for the shell, so neither may contain one. Only
// standard output is collected, and the exit status is not looked at.
std::string run_python(const std::string& script, const fs::path& argument) {
    const std::string command = "/usr/bin/python3 '" + script + "' '" + argument.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    // Appending by length keeps the bytes just as they were read, since the buffer is not
    // terminated by a null. The loop ends when fread returns 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The workbook as openpyxl reads it.
json read_workbook(const fs::path& path) {
    const std::string out = run_python(std::string(SHELFWISE_SOURCE_DIR) + "/tests/cli/workbook_oracle.py", path);
    // An empty or broken output makes parse throw, which fails the test at this point.
    return json::parse(out);
}

// Rows from `first` on whose cell in column `col` (0-based) is not empty.
std::vector<json> data_rows(const json& rows, std::size_t first, std::size_t col) {
    std::vector<json> out;
    // The index is 0-based while sheet rows count from 1, so first = 2 starts at row 3 of the
    // sheet.
    for (std::size_t i = first; i < rows.size(); ++i) {
        // The length is tested first because a row may be shorter than the wanted column. Cells
        // must arrive as strings, numbers too, or get would throw.
        if (rows[i].size() > col && !rows[i][col].get<std::string>().empty())
            out.push_back(rows[i]);
    }
    return out;
}

// The line that contains part, or empty.
std::string line_with(const std::string& text, const std::string& part) {
    for (const auto& line : testing::lines_of(text)) {
        if (line.find(part) != std::string::npos)
            return line;
    }
    return {};
}

class CliEndToEnd : public testing::DemoSiteSuite {
protected:
    void SetUp() override { ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200); }

    void configure(const std::vector<std::pair<std::string, std::string>>& cards) {
        testing::write_demo_config(LIBRARY, site_->login_url(), cards);
    }
    // Repeats the program's naming rule for a library name that needs no replacement of
    // characters.
    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    // googletest builds a new fixture object for each test, so no test sees the configuration or
    // workbook of another.
    TempDataFolder data_;
};

TEST_F(CliEndToEnd, CheckThenFetchRecordsTheCardsAndWritesTheWorkbook) {
    configure({CARD_1, CARD_2});

    const auto check = run_cli({"check"});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    // Progress lines carry the window's time stamp.
    const std::regex stamped(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] 接続確認中 \(1/2\): \*\*\*0030$)");
    EXPECT_TRUE(std::regex_match(line_with(check.out, "接続確認中 (1/2)"), stamped)) << check.out;
    EXPECT_NE(check.out.find("] ✅ ***0047: 接続成功"), std::string::npos);
    EXPECT_NE(check.out.find("✅ 全ユーザーの接続確認が完了しました（すべて成功）"), std::string::npos);

    const json stored = testing::read_stored_config();
    const json& users = stored["libraries"][0]["users"];
    ASSERT_EQ(users.size(), 2u);
    for (const auto& card : users) {
        EXPECT_EQ(card["connection_status"], "verified");
        EXPECT_EQ(card["last_status"], "success");
        EXPECT_EQ(card["password"].get<std::string>().rfind("gAAAAA", 0), 0u);
    }
    const std::string stored_text = stored.dump();
    EXPECT_EQ(stored_text.find(CARD_1.second), std::string::npos);
    EXPECT_EQ(stored_text.find(CARD_2.second), std::string::npos);

    const auto fetch = run_cli({"fetch"});
    ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    EXPECT_NE(fetch.out.find("] 図書館データ取得開始: 2名"), std::string::npos);
    EXPECT_NE(fetch.out.find("] 全ユーザー合計: 貸出計 6冊, 予約計 4冊"), std::string::npos) << fetch.out;
    EXPECT_NE(fetch.out.find("] データ取得結果: 成功2/2名, 失敗0名（再処理0名、再処理成功0名）"), std::string::npos);
    EXPECT_EQ(fetch.out.find("取得失敗ユーザー"), std::string::npos);
    // What the window's log area hides stays out of the terminal too; --verbose shows it.
    EXPECT_EQ(fetch.out.find("[SUMMARY]"), std::string::npos) << fetch.out;
    // Standard output holds the progress lines, each with its time stamp, and ends with the
    // workbook's path alone, for a script to take.
    const std::regex any_stamped(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] .+$)");
    const auto out_lines = testing::lines_of(fetch.out);
    ASSERT_FALSE(out_lines.empty());
    EXPECT_EQ(out_lines.back(), workbook_path().string());
    for (std::size_t i = 0; i + 1 < out_lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(out_lines[i], any_stamped)) << out_lines[i];

    const json book = read_workbook(workbook_path());
    const std::string loans = "【" + LIBRARY + "】近日返却分";
    const std::string reservations = "【" + LIBRARY + "】予約";
    const std::string history = "【" + LIBRARY + "】読書履歴";
    ASSERT_FALSE(book["sheets"].empty());
    EXPECT_EQ(book["sheets"][0], "予約候補");
    for (const auto& name : {loans, reservations, history})
        EXPECT_NE(std::find(book["sheets"].begin(), book["sheets"].end(), name), book["sheets"].end()) << name;

    // Loans: header in row 2 (ログインID, 書名, 返却日), one row per loan from row 3.
    const auto loan_rows = data_rows(book["rows"][loans], 2, 1);
    EXPECT_EQ(book["rows"][loans][1][0], "ログインID");
    std::multiset<std::string> titles;
    for (const auto& row : loan_rows)
        titles.insert(row[1].get<std::string>());
    EXPECT_EQ(
        titles,
        (std::multiset<std::string>{
            "星屑の庭 3", "星屑の庭 4", "海辺のラボ日誌 5", "はじめての天体観測", "風の測量士 2", "風の測量士 3"}));

    const auto reservation_rows = data_rows(book["rows"][reservations], 2, 2);
    std::set<std::string> reserved;
    for (const auto& row : reservation_rows)
        reserved.insert(row[2].get<std::string>());
    EXPECT_EQ(reserved, (std::set<std::string>{"星屑の庭 5", "海辺のラボ日誌 6", "風の測量士 4", "月面植物図鑑 上"}));
    // 順位 comes from the list's 順位 column alone: empty for the volume on its way (回送中),
    // whose row holds only its No.
    const json& header = book["rows"][reservations][1];
    const auto column = std::find(header.begin(), header.end(), "順位") - header.begin();
    ASSERT_LT(column, static_cast<long>(header.size())) << header.dump();
    std::map<std::string, std::string> positions;
    for (const auto& row : reservation_rows)
        positions[row[2].get<std::string>()] = row[static_cast<std::size_t>(column)].get<std::string>();
    EXPECT_EQ(positions,
              (std::map<std::string, std::string>{
                  {"星屑の庭 5", ""}, {"海辺のラボ日誌 6", "3"}, {"風の測量士 4", "1"}, {"月面植物図鑑 上", ""}}));

    // The candidates name the next volumes of the series being read.
    std::map<std::string, std::string> next;
    for (const auto& row : data_rows(book["rows"]["予約候補"], 3, 2))
        next[row[2].get<std::string>()] = row[5].get<std::string>();
    EXPECT_EQ(next["星屑の庭"], "6");
    EXPECT_EQ(next["風の測量士"], "5");
}

// A library name that sheet titles cannot hold as it stands: forbidden characters and longer
// than the loan sheet's title leaves room for.
TEST_F(CliEndToEnd, LibraryNameThatSheetTitlesForbidIsWrittenAndFoundAgainByTheNextFetch) {
    const std::string library = "東京都みなと/区:立*中央図書館分館[こども]としょしつ";
    testing::write_demo_config(library, site_->login_url(), {CARD_1});
    const fs::path path = data_.data() / ExcelManager::filename_for_library(library);
    const OutputSheetNames names = ExcelManager::output_sheet_names(library);
    const std::string head = "【東京都みなと／区：立＊中央図書館分館［～";

    for (int fetch_number = 1; fetch_number <= 2; ++fetch_number) {
        const auto fetch = run_cli({"fetch"});
        ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
        const json book = read_workbook(path);
        // Exactly one candidate sheet and the library's four sheets: the second fetch found
        // and rewrote the first one's sheets instead of adding others.
        ASSERT_EQ(book["sheets"].size(), 5u) << book["sheets"].dump();
        EXPECT_EQ(book["sheets"][0], "予約候補");
        for (const std::string& title : {names.reservations, names.loans, names.history, names.want_list}) {
            EXPECT_NE(std::find(book["sheets"].begin(), book["sheets"].end(), title), book["sheets"].end()) << title;
            EXPECT_EQ(title.rfind(head, 0), 0u) << title;
            EXPECT_LE(text::length(title), 31u) << title;
        }
        EXPECT_EQ(data_rows(book["rows"][names.loans], 2, 1).size(), 4u);
        EXPECT_EQ(data_rows(book["rows"][names.reservations], 2, 2).size(), 2u);
        // The history gains one block of the card's four loans per fetch.
        EXPECT_EQ(data_rows(book["rows"][names.history], 1, 2).size(), 4u * fetch_number) << fetch_number;
        // The summary keeps the library's name as configured.
        EXPECT_EQ(book["rows"][names.loans][0][0].get<std::string>().rfind("[" + library + "] 合計4冊", 0), 0u);
        std::map<std::string, std::string> next;
        for (const auto& row : data_rows(book["rows"]["予約候補"], 3, 2))
            next[row[2].get<std::string>()] = row[5].get<std::string>();
        EXPECT_FALSE(next.empty());
    }
}

TEST_F(CliEndToEnd, CheckRecordsTheCardThatCannotSignIn) {
    configure({CARD_1, {CARD_2.first, "wrong-password"}});
    const auto check = run_cli({"check"});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_NE(check.out.find("] ❌ ***0047: 接続失敗"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("⚠️ 接続確認完了: 1名のユーザーが接続できませんでした"),
              std::string::npos);

    const json users = testing::read_stored_config()["libraries"][0]["users"];
    EXPECT_EQ(users[0]["connection_status"], "verified");
    EXPECT_EQ(users[0]["last_status"], "success");
    EXPECT_EQ(users[1]["connection_status"], "unverified");
    EXPECT_EQ(users[1]["last_status"], "failed");
}

TEST_F(CliEndToEnd, WorkbookOpenElsewhereIsRefusedBeforeAnyPageIsOpened) {
    configure({CARD_1, CARD_2});
    {
        ExcelManager excel;
        excel.set_library_name(LIBRARY, true);
    }
    ASSERT_TRUE(fs::exists(workbook_path()));
    const auto before = testing::snapshot_files(data_.data(), "debug");
    const json counts_before = admin_state()["request_counts"];

    // A spreadsheet program holding the file: an exclusive lock on it.
    const int fd = ::open(workbook_path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto fetch = run_cli({"fetch"});
    ::close(fd);

    EXPECT_EQ(fetch.status, 2) << fetch.out << fetch.err;
    EXPECT_NE(fetch.out.find("] Excelファイルが開かれているため、取得 (shelfwise-cli fetch) を中止しました。"),
              std::string::npos)
        << fetch.out;
    EXPECT_NE(fetch.err.find("Excelを閉じてください"), std::string::npos) << fetch.err;
    EXPECT_NE(fetch.err.find("対象ファイル:\n" + workbook_path().string()), std::string::npos) << fetch.err;
    EXPECT_EQ(fetch.out.find("図書館データ取得開始"), std::string::npos);
    EXPECT_EQ(admin_state()["request_counts"], counts_before);
    EXPECT_EQ(testing::snapshot_files(data_.data(), "debug"), before);
}

TEST_F(CliEndToEnd, EveryCardFailingLeavesWorkbookAndBackupsUntouched) {
    configure({CARD_1, CARD_2});
    // A good fetch first, so that there is a filled workbook which a failing run could damage.
    ASSERT_EQ(run_cli({"fetch"}).status, 0);
    ASSERT_TRUE(fs::exists(workbook_path()));
    const auto before = testing::snapshot_files(data_.data(), "debug");

    ASSERT_EQ(admin_post("/__admin/scenario", {{"refuse_login", true}}), 200);
    const auto fetch = run_cli({"fetch"});
    // A fetch fails as a whole only when no card succeeds; with one good card the status is 0, as
    // the next test shows.
    EXPECT_EQ(fetch.status, 1) << fetch.out << fetch.err;
    const std::string all_failed =
        "全てのユーザーのデータ取得に失敗しました。設定されたURLやネットワーク環境を確認してください。";
    // The message goes to both streams: with a time stamp in the progress on standard output, and
    // with its own label on standard error.
    EXPECT_NE(fetch.out.find("] エラー: " + all_failed), std::string::npos) << fetch.out;
    EXPECT_NE(fetch.err.find("[エラー] " + all_failed), std::string::npos) << fetch.err;
    EXPECT_EQ(fetch.out.find("Excelファイルに書き込み中"), std::string::npos);
    EXPECT_EQ(testing::snapshot_files(data_.data(), "debug"), before);
}

// A scheduler must tell a partial run from a whole one: exit 3, the workbook written without the
// card, which one line names with its cause.
TEST_F(CliEndToEnd, CardFailingTwiceIsLeftOutNamedInTheSummaryAndExitsThree) {
    configure({CARD_1, CARD_2});
    ASSERT_EQ(admin_post("/__admin/card?card=" + CARD_2.first, {{"refuse_logins", 2}}), 200);
    const auto fetch = run_cli({"fetch", "--verbose"});
    ASSERT_EQ(fetch.status, 3) << fetch.out << fetch.err;
    const std::string named = line_with(fetch.out, "取得できなかったカードがあります");
    EXPECT_NE(named.find("2/2 ID末尾0047（ログインエラー: "), std::string::npos) << fetch.out;
    EXPECT_EQ(named.find(CARD_2.first), std::string::npos);
    EXPECT_EQ(testing::lines_of(fetch.out).back(), workbook_path().string());

    const auto lines = testing::lines_of(fetch.out);
    const auto position = [&lines](const std::string& part) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(part) != std::string::npos)
                return static_cast<long>(i);
        }
        return -1L;
    };
    const long written = position("] 予約候補シートを更新しました: ");
    const long summary = position("] [SUMMARY] 取得処理結果: 成功 1/2名, 失敗 1名, 再処理 1名（成功 0名）");
    const long failed = position("] [SUMMARY] 取得失敗ユーザー: 2/2 ID末尾0047");
    const long warning = position("] [WARN] 失敗したユーザーはExcelに反映されていません。");
    ASSERT_GE(written, 0) << fetch.out;
    EXPECT_GT(summary, written) << fetch.out;
    EXPECT_GT(failed, summary);
    EXPECT_GT(warning, failed);

    const json book = read_workbook(workbook_path());
    const auto loan_rows = data_rows(book["rows"]["【" + LIBRARY + "】近日返却分"], 2, 1);
    EXPECT_EQ(loan_rows.size(), 4u);
    for (const auto& row : loan_rows)
        EXPECT_EQ(row[0], CARD_1.first);
}

// Two writers of one workbook at once: a scheduled fetch started while another fetch (or the
// window) is still running.
TEST_F(CliEndToEnd, OfTwoFetchesStartedTogetherOneRefusesAtOnce) {
    configure({CARD_1, CARD_2});
    // Long enough that the first is still signed in when the second starts.
    ASSERT_EQ(admin_post("/__admin/scenario", {{"slow_ms", {{"usrlend", 1500}}}}), 200);
    const auto first = testing::start_cli({"fetch"});
    const auto second = testing::start_cli({"fetch"});
    const auto a = testing::wait_cli(first);
    const auto b = testing::wait_cli(second);

    const auto& refused = a.status == 2 ? a : b;
    const auto& ran = a.status == 2 ? b : a;
    ASSERT_EQ(refused.status, 2) << a.out << a.err << b.out << b.err;
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const auto lines = testing::lines_of(refused.out);
    ASSERT_EQ(lines.size(), 1u) << refused.out;
    EXPECT_NE(lines[0].find(
                  "] [WARN] 別の処理（画面・メール監視・コマンドの取得や予約など）が実行中のため開始しませんでした。"),
              std::string::npos)
        << refused.out;
    // Only the run that went on signed in: one sign-in per card.
    const json state = admin_state();
    EXPECT_EQ(state["request_counts"]["login_submit"], 2) << state["request_counts"].dump();
    EXPECT_NE(ran.out.find("] データ取得結果: 成功2/2名"), std::string::npos);

    const fs::path lock = data_.data() / "run.lock";
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The window (here another store of the same file) saves while a check signs in: the check's save
// at its end records the cards' results over the file as it is then.
TEST_F(CliEndToEnd, ACheckKeepsWhatAnotherProcessSavedDuringIt) {
    configure({CARD_1, CARD_2});
    ASSERT_EQ(admin_post("/__admin/scenario", {{"slow_ms", {{"login_submit", 1500}}}}), 200);
    const auto check = testing::start_cli({"check"});
    bool signing_in = false;
    for (int i = 0; i < 600 && !signing_in; ++i) {
        const json counts = admin_state()["request_counts"];
        signing_in = counts.contains("login_submit") && counts["login_submit"].get<int>() >= 1;
        if (!signing_in)
            ::usleep(50 * 1000);
    }
    ASSERT_TRUE(signing_in);
    {
        ConfigManager window;
        Config config = window.load_config();
        config["libraries"].push_back(
            {{"name", "分館"}, {"target_url", "http://127.0.0.1:9/"}, {"users", json::array()}});
        config["email"]["gmail_id"] = "family@example.com";
        ASSERT_TRUE(window.save_config(config));
    }
    const auto done = testing::wait_cli(check);
    ASSERT_EQ(done.status, 0) << done.out << done.err;

    const json stored = testing::read_stored_config();
    ASSERT_EQ(stored["libraries"].size(), 2u) << stored.dump();
    EXPECT_EQ(stored["libraries"][1]["name"], "分館");
    EXPECT_EQ(stored["email"]["gmail_id"], "family@example.com");
    for (const auto& card : stored["libraries"][0]["users"])
        EXPECT_EQ(card["connection_status"], "verified");
}

TEST_F(CliEndToEnd, AFetchKilledMidRunLeavesNoLockBehind) {
    configure({CARD_1, CARD_2});
    ASSERT_EQ(admin_post("/__admin/scenario", {{"slow_ms", {{"usrlend", 60000}}}}), 200);
    const auto doomed = testing::start_cli({"fetch"});
    // Killed while its browser waits for the first loan list, the lock held and a browser of its
    // own still alive.
    bool waiting = false;
    for (int i = 0; i < 600 && !waiting; ++i) {
        const json counts = admin_state()["request_counts"];
        waiting = counts.contains("usrlend") && counts["usrlend"].get<int>() >= 1;
        if (!waiting)
            ::usleep(100 * 1000);
    }
    ASSERT_TRUE(waiting);
    ::kill(doomed.pid, SIGKILL);
    const auto killed = testing::wait_cli(doomed);
    EXPECT_EQ(killed.status, -1);

    ASSERT_EQ(admin_post("/__admin/scenario", {{"slow_ms", nullptr}}), 200);
    const auto fetch = run_cli({"fetch"});
    EXPECT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    EXPECT_NE(fetch.out.find("] データ取得結果: 成功2/2名"), std::string::npos) << fetch.out;
}

TEST_F(CliEndToEnd, NothingToRunWithoutAddressOrCards) {
    const json counts_before = admin_state()["request_counts"];
    const auto fetch = run_cli({"fetch"});
    EXPECT_EQ(fetch.status, 1);
    EXPECT_NE(fetch.err.find("[警告] 図書館のURLが設定されていません。"), std::string::npos) << fetch.err;
    const auto check = run_cli({"check"});
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find("[警告] ユーザーが登録されていません"), std::string::npos) << check.err;

    testing::write_demo_config(LIBRARY, site_->login_url(), {});
    const auto no_cards = run_cli({"fetch"});
    EXPECT_EQ(no_cards.status, 1);
    EXPECT_NE(no_cards.err.find("[警告] ユーザーが登録されていません"), std::string::npos) << no_cards.err;
    EXPECT_EQ(admin_state()["request_counts"], counts_before);
}

} // namespace
} // namespace shelfwise
