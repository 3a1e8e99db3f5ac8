// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli reserve [--dry-run] end to end: the built program, headless Chromium and the demo
// library site, whose own ledger of applications and cart additions is the oracle of what was
// applied for. The candidates are ticked as the manager window ticks them, in its preferences.

#include "cli_support.h"
#include "demo_site_suite.h"

#include <algorithm>
#include <cstdlib>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <service/run_lock.h>
#include <sys/file.h>

#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <workbook/excel_manager.h>
#include <xlsx/xlsx.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

const std::string LIBRARY = "デモ市立図書館";
const std::pair<std::string, std::string> CARD_1{"1000200030", "demo-pass-1"};
const std::pair<std::string, std::string> CARD_2{"1000200047", "demo-pass-2"};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliReserve : public testing::DemoSiteSuite {
protected:
    static void SetUpTestSuite() {
        // The program's pauses after each press at zero: the site's ledger and lists decide.
        ::setenv("SHELFWISE_TEST_NO_PAUSES", "1", 1);
        start_site(sample_site());
    }
    void SetUp() override { ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200); }

    static json card_state(const json& state, const std::string& card) {
        for (const auto& c : state["cards"]) {
            if (c["card_number"] == card)
                return c;
        }
        return json();
    }

    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    // Cards checked, a first fetch written, and the named series ticked in the manager's
    // preferences (with `count` volumes each when given: an ordered group).
    void prepare(const std::vector<std::string>& ticked, int count = 0) {
        testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
        ASSERT_EQ(run_cli({"check"}).status, 0);
        const auto fetch = run_cli({"fetch"});
        ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
        catalog::CatalogPreferences preferences(workbook_path());
        for (const auto& entry : catalog::load_catalog(workbook_path()).candidates) {
            const auto name = entry.values.find("シリーズ名");
            if (name != entry.values.end() &&
                std::find(ticked.begin(), ticked.end(), name->second.to_display_text()) != ticked.end())
                preferences.update(count > 0 ? json{{"checked", true}, {"count", count}} : json{{"checked", true}},
                                   entry.key);
        }
    }

    // A cell of the candidate row of a series.
    std::string candidate_value(const std::string& series, const std::string& header) const {
        for (const auto& entry : catalog::load_catalog(workbook_path()).candidates) {
            const auto name = entry.values.find("シリーズ名");
            if (name != entry.values.end() && name->second.to_display_text() == series) {
                const auto value = entry.values.find(header);
                return value == entry.values.end() ? std::string() : value->second.to_display_text();
            }
        }
        return "(no row)";
    }

    TempDataFolder data_;
};

// 星屑の庭 (volume 5 ready for pickup) may go on; 風の測量士 still waits for volume 4, which the
// fetch has already marked in its row.
TEST_F(CliReserve, DryRunTellsWhatWouldHappenAndAppliesForNothing) {
    prepare({"星屑の庭", "風の測量士"});
    const auto files_before = testing::snapshot_files(data_.data(), "debug");
    const json before = admin_state();

    const auto dry = run_cli({"reserve", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    // The series that still waits is held back, and counted so, in the rehearsal's own report.
    EXPECT_TRUE(
        contains(dry.out, "] [予行] 保留: 風の測量士 5巻（予約待ちのため保留（取置中になるまで予約しません））"))
        << dry.out;
    EXPECT_TRUE(contains(dry.out, "] [予行] 予約の予行を開始します（対象: 1冊）")) << dry.out;
    const std::string would = "] [予行] 予約予定: 星屑の庭 6巻 → ID末尾0030 / 対象資料: ";
    ASSERT_TRUE(contains(dry.out, would)) << dry.out;
    // The hit named by its title, not by the whole text of its row.
    const std::string title = dry.out.substr(dry.out.find(would) + would.size());
    EXPECT_EQ(title.substr(0, title.find('\n')), "星屑の庭 6") << title;
    EXPECT_FALSE(contains(dry.out, "対象資料の行")) << dry.out;
    EXPECT_TRUE(contains(dry.out, "] [予行] 予行が完了しました: 予約予定 1冊 / 保留 1冊 / 予約しない 0冊")) << dry.out;
    EXPECT_FALSE(contains(dry.out, "今回の予約完了")) << dry.out;
    // Every card signed in to read its list; neither the engine's summary nor a full card number.
    EXPECT_FALSE(contains(dry.out, "予約結果: 成功")) << dry.out;
    EXPECT_FALSE(contains(dry.out, CARD_1.first)) << dry.out;
    EXPECT_FALSE(contains(dry.out, CARD_2.first)) << dry.out;

    const json after = admin_state();
    for (const auto& card : {CARD_1.first, CARD_2.first}) {
        const json c = card_state(after, card);
        EXPECT_TRUE(c["applications"].empty()) << c["applications"].dump();
        EXPECT_TRUE(c["cart_additions"].empty()) << c["cart_additions"].dump();
        EXPECT_TRUE(c["cart"].empty());
        EXPECT_EQ(c["reservations"], card_state(before, card)["reservations"]);
        EXPECT_GT(c["login_count"].get<int>(), card_state(before, card)["login_count"].get<int>());
    }
    // The workbook, its backups, the preferences and the configuration are as they were.
    EXPECT_EQ(testing::snapshot_files(data_.data(), "debug"), files_before);
}

TEST_F(CliReserve, ARunReservesTheTickedCandidateAndRecordsIt) {
    prepare({"星屑の庭", "風の測量士"});
    const auto run = run_cli({"reserve"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "] 予約しない: 風の測量士 5巻（予約待ちのため保留")) << run.out;
    EXPECT_TRUE(contains(run.out, "] 予約処理を開始します（対象: 1冊）")) << run.out;
    EXPECT_TRUE(contains(run.out, "] 予約処理が完了しました。結果を予約候補シートに記録しました。")) << run.out;
    EXPECT_TRUE(contains(run.out, "] 予約結果を反映するため、続けて取得 (shelfwise-cli fetch) を実行します。"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "] データ取得結果: 成功2/2名")) << run.out;

    // Exactly one application, for volume 6 on the first card, and it is on the card's list.
    const json state = admin_state();
    const json first = card_state(state, CARD_1.first);
    ASSERT_EQ(first["applications"].size(), 1u) << first["applications"].dump();
    EXPECT_TRUE(contains(first["applications"][0].dump(), "星屑の庭 6")) << first["applications"].dump();
    EXPECT_TRUE(card_state(state, CARD_2.first)["applications"].empty());
    EXPECT_TRUE(contains(first["reservations"].dump(), "星屑の庭 6"));

    // The outcome stays in the row's per-volume results; the fetch afterwards has moved the row on
    // to volume 7, which waits now that volume 6 is in the queue.
    const json outcomes = json::parse(candidate_value("星屑の庭", "巻別予約結果"));
    EXPECT_EQ(outcomes["6"]["status"], "予約済") << outcomes.dump();
    EXPECT_EQ(outcomes["6"]["user_id"], CARD_1.first);
    EXPECT_EQ(candidate_value("星屑の庭", "次に予約する巻"), "7");
    EXPECT_TRUE(contains(candidate_value("風の測量士", "状態"), "予約待ち"));
    EXPECT_EQ(candidate_value("風の測量士", "巻別予約結果"), "");
}

// A cart whose header holds a select-all box and that opens with every row ticked, an unrelated
// volume waiting in it: the ordered group of volumes 6 and 7 is applied for alone, in volume order.
TEST_F(CliReserve, OrderedGroupThroughASelectAllCartInReceiptOrder) {
    prepare({"星屑の庭"}, 2);
    ASSERT_EQ(admin_post("/__admin/scenario", {{"cart_select_all", "header"}, {"cart_ticked", true}}), 200);
    ASSERT_EQ(admin_post("/__admin/card?card=" + CARD_1.first, {{"cart", {"B0302"}}}), 200);
    const auto run = run_cli({"reserve"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const json first = card_state(admin_state(), CARD_1.first);
    std::vector<std::pair<std::string, int>> applied;
    for (const auto& a : first["applications"]) {
        EXPECT_EQ(a["kind"], "ordered") << a.dump();
        EXPECT_EQ(a["outcome"], "reserved") << a.dump();
        applied.emplace_back(a["title"].get<std::string>(), a["order"].is_number() ? a["order"].get<int>() : 0);
    }
    std::sort(applied.begin(), applied.end());
    EXPECT_EQ(applied, (std::vector<std::pair<std::string, int>>{{"星屑の庭 6", 1}, {"星屑の庭 7", 2}})) << run.out;
    EXPECT_EQ(first["cart"].dump().find("B0106"), std::string::npos);
    EXPECT_NE(first["cart"].dump().find("B0302"), std::string::npos) << "the unrelated volume stays in the cart";
    const json outcomes = json::parse(candidate_value("星屑の庭", "巻別予約結果"));
    EXPECT_EQ(outcomes["6"]["status"], "予約済") << outcomes.dump();
    EXPECT_EQ(outcomes["7"]["status"], "予約済") << outcomes.dump();
}

TEST_F(CliReserve, RefusesBeforeAnythingStarts) {
    // No workbook yet.
    testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
    ASSERT_EQ(run_cli({"check"}).status, 0);
    const json counts_before = admin_state()["request_counts"];
    auto refused = run_cli({"reserve"});
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.out, "取得データがありません。先に shelfwise-cli fetch ")) << refused.out;
    EXPECT_EQ(admin_state()["request_counts"], counts_before);

    ASSERT_EQ(run_cli({"fetch"}).status, 0);
    const json counts_fetched = admin_state()["request_counts"];
    {
        // The workbook held by a spreadsheet program.
        const int fd = ::open(workbook_path().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        // (A dry run writes nothing and is not refused: cli_site_tests.)
        refused = run_cli({"reserve"});
        ::close(fd);
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_TRUE(contains(refused.out, "取得データのExcelファイルが別のプログラムで開かれています。"))
            << refused.out;
    }
    {
        // Another run in progress.
        const auto other = RunLock::try_acquire();
        ASSERT_TRUE(other);
        refused = run_cli({"reserve"});
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_TRUE(contains(refused.out, "が実行中のため開始しませんでした")) << refused.out;
    }
    {
        // A lock that cannot be used refuses as a held one does: never a run without it.
        fs::remove(data_.data() / "run.lock");
        fs::create_directory(data_.data() / "run.lock");
        refused = run_cli({"reserve"});
        fs::remove(data_.data() / "run.lock");
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_TRUE(contains(refused.out,
                             "[ERROR] 実行ロック（run.lock）を使えないため開始しませんでした: run.lock "
                             "がフォルダになっています"))
            << refused.out;
    }
    // A card whose sign-in was never confirmed.
    testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
    refused = run_cli({"reserve"});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_TRUE(
        contains(refused.out, "接続確認が済んでいないカードがあります。shelfwise-cli check で接続確認をしてください。"))
        << refused.out;
    // No cards at all.
    testing::write_demo_config(LIBRARY, site_->login_url(), {});
    refused = run_cli({"reserve"});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_TRUE(contains(refused.out, "ユーザーが登録されていません")) << refused.out;

    EXPECT_EQ(admin_state()["request_counts"], counts_fetched);
    const auto usage = run_cli({"reserve", "--now"});
    EXPECT_EQ(usage.status, 64);
}

// Types want-list rows (書名 only) from row 2 of the library's want-list sheet.
void type_want_titles(const std::vector<std::string>& titles) {
    ExcelManager excel;
    excel.set_library_name(LIBRARY, false);
    auto book = excel._load_workbook_for_edit();
    auto& sheet = book->sheet("【" + LIBRARY + "】読みたい本");
    for (std::size_t i = 0; i < titles.size(); ++i)
        sheet.set_value(static_cast<int>(i) + 2, 1, xlsx::CellValue::text(titles[i]));
    excel._save_workbook_safely(*book, "test");
}

// Nothing ticked: the want list alone starts the rehearsal and the run; one application for the
// title the catalogue holds, none for the title on loan.
TEST_F(CliReserve, TheWantListAloneStartsARunAndItsRehearsal) {
    prepare({});
    type_want_titles({"海辺のラボ日誌 7", "はじめての天体観測"});

    const auto dry = run_cli({"reserve", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_TRUE(contains(dry.out, "[予行] 予約予定: 海辺のラボ日誌 7 → ID末尾0030 / 対象資料: 海辺のラボ日誌 7"))
        << dry.out;
    EXPECT_TRUE(contains(dry.out, "[予行] 予約しない: はじめての天体観測（貸出中のため対象外）")) << dry.out;
    EXPECT_TRUE(card_state(admin_state(), CARD_1.first)["applications"].empty());

    const auto run = run_cli({"reserve"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const json first = card_state(admin_state(), CARD_1.first);
    ASSERT_EQ(first["applications"].size(), 1u) << first["applications"].dump();
    EXPECT_EQ(first["applications"][0]["title"], "海辺のラボ日誌 7");
    EXPECT_TRUE(card_state(admin_state(), CARD_2.first)["applications"].empty());
    const xlsx::Workbook book = xlsx::read_file(workbook_path());
    const auto& sheet = book.sheet("【" + LIBRARY + "】読みたい本");
    EXPECT_EQ(sheet.value(2, 5).to_display_text(), "予約済");
    EXPECT_EQ(sheet.value(3, 5).to_display_text(), "貸出中のため対象外");
    EXPECT_TRUE(contains(run.out, "読みたい本: 予約 1冊 / 予約しない 1冊 / 次回へ 0冊")) << run.out;
}

} // namespace
} // namespace shelfwise
