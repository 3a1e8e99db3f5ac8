// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation service against the demo library site in headless Chromium, in process with
// the engine's pauses at zero: outcomes in the candidate sheet as they happen, the guard's hold,
// a workbook held while an outcome is written, a failure reported once, and a rehearsal of an
// ordered group that puts nothing into the cart. The site's ledger is the oracle of what was
// applied for.

#include "../service/service_test_support.h"
#include "demo_site_suite.h"

#include <array>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/file.h>

#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <platform/platform.h>
#include <reservations/reservation_selection.h>
#include <reservations/reservation_service.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDataFolder;

const std::string LIBRARY = "デモ市立図書館";
const std::string CARD_1 = "1000200030";
const std::string CARD_2 = "1000200047";

// Lines and dialogs of a reservation run, in order, and how often it asked for the fetch.
struct RecordingRunUi {
    std::vector<std::pair<std::string, bool>> lines;
    std::vector<std::array<std::string, 3>> dialogs; // kind, title, text
    int refreshes = 0;
    std::vector<RunProgress> progress;

    ReservationRunUi ui() {
        ReservationRunUi ui;
        ui.log = [this](const std::string& line, bool error) { lines.emplace_back(line, error); };
        ui.show_info = [this](const std::string& t, const std::string& x) { dialogs.push_back({"info", t, x}); };
        ui.show_warning = [this](const std::string& t, const std::string& x) { dialogs.push_back({"warning", t, x}); };
        ui.show_error = [this](const std::string& t, const std::string& x) { dialogs.push_back({"error", t, x}); };
        ui.start_refresh = [this] { ++refreshes; };
        ui.progress = [this](const RunProgress& where) { progress.push_back(where); };
        return ui;
    }
    // "{pass}: {bar text}" of every progress event.
    std::vector<std::string> progress_texts() const {
        std::vector<std::string> texts;
        for (const auto& where : progress)
            texts.push_back(std::to_string(where.pass) + "/" + std::to_string(where.pass_count) + ": " +
                            run_progress_text(where));
        return texts;
    }
    bool has(const std::string& part) const {
        for (const auto& [line, error] : lines) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& [line, error] : lines)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

class ReservationRun : public testing::DemoSiteSuite {
protected:
    ReservationRun() : config_(manager_.load_config()) {}

    void SetUp() override {
        ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200);
        testing::point_at_site(
            manager_, config_, LIBRARY, site_->login_url(), {{CARD_1, "demo-pass-1"}, {CARD_2, "demo-pass-2"}});
        scraper_ = testing::quick_headless_scraper(config_);
        // The workbook of a first fetch, whose front end is gone before the reservation run
        // starts, as in the window. The site's first visit is redirected, so every sign-in of the
        // run sends a page-wait notice: it must not reach the finished fetch's front end.
        {
            FetchService fetch(manager_, config_, *scraper_, excel_);
            testing::RecordingUi fetch_ui;
            ASSERT_EQ(fetch.precheck(fetch_ui.ui()), FetchPrecheck::READY);
            ASSERT_EQ(fetch.run(fetch_ui.ui()).outcome, FetchOutcome::WRITTEN);
        }
        ASSERT_FALSE(scraper_->run().log) << "the fetch left its front end in the scraper";
    }

    static json card_state(const std::string& card) {
        httplib::Client client(site_->origin());
        auto reply = client.Get("/__admin/state");
        const json state = json::parse(reply->body);
        for (const auto& c : state["cards"]) {
            if (c["card_number"] == card)
                return c;
        }
        return json();
    }

    fs::path workbook() const { return folder_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    std::string candidate_value(const std::string& series, const std::string& header) const {
        for (const auto& entry : catalog::load_catalog(workbook()).candidates) {
            const auto name = entry.values.find("シリーズ名");
            if (name != entry.values.end() && name->second.to_display_text() == series) {
                const auto value = entry.values.find(header);
                return value == entry.values.end() ? std::string() : value->second.to_display_text();
            }
        }
        return "(no row)";
    }
    int candidate_row(const std::string& series) const {
        for (const auto& entry : catalog::load_catalog(workbook()).candidates) {
            const auto name = entry.values.find("シリーズ名");
            if (name != entry.values.end() && name->second.to_display_text() == series)
                return entry.row;
        }
        return 0;
    }

    // 星屑の庭 (volumes count of them from 6), selected as the manager would, without saving.
    std::vector<CandidateItem> hoshikuzu(int count = 1) {
        std::map<std::string, std::map<std::string, std::string>> overrides{
            {"星屑の庭", {{"予約冊数", std::to_string(count)}}}};
        return excel_.get_selected_reservation_candidates(
            LIBRARY, false, std::vector<std::string>{"星屑の庭"}, overrides);
    }
    // 風の測量士 5 as an item, though its volume 4 still waits on the second card: only the guard
    // stands between it and an application.
    CandidateItem kaze() const {
        CandidateItem item;
        item.row = candidate_row("風の測量士");
        item.series_key = "風の測量士";
        item.series_name = "風の測量士";
        item.target_volume = 5;
        item.keyword1 = "風の測量士";
        item.candidate_id = make_candidate_id(item.series_key, item.target_volume, item.row);
        return item;
    }

    ReservationRunRequest request(std::vector<CandidateItem> items, bool refresh) const {
        ReservationRunRequest r;
        r.users = manager_.get_decrypted_users(config_);
        r.items = std::move(items);
        r.library_name = LIBRARY;
        r.refresh_after = refresh;
        return r;
    }

    TempDataFolder folder_;
    ConfigManager manager_;
    Config config_;
    ExcelManager excel_;
    std::unique_ptr<OPACScraper> scraper_;
};

TEST_F(ReservationRun, OutcomesReachTheSheetAndTheGuardHoldsAWaitingSeries) {
    auto items = hoshikuzu();
    ASSERT_EQ(items.size(), 1u);
    items.push_back(kaze());
    RecordingRunUi ui;
    ReservationService service(*scraper_, excel_);
    const ReservationRunResult result = service.run(request(items, false), ui.ui());

    ASSERT_TRUE(result.completed) << result.error_text;
    EXPECT_TRUE(ui.has("予約処理を開始します（対象: 2冊）"));
    EXPECT_TRUE(ui.has("予約が残るため保留：風の測量士 5巻"));
    EXPECT_TRUE(ui.has("予約処理が完了しました。結果を予約候補シートに記録しました。"));
    EXPECT_FALSE(ui.has("続けて今すぐ取得"));
    EXPECT_EQ(ui.refreshes, 0);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0],
              (std::array<std::string, 3>{
                  "info", "予約処理完了", "予約処理が完了しました。\n結果は予約候補シートに記録しました。"}));
    // The guard's pass reads both cards; the engine's, served by those lists, signs in once to
    // apply for the one volume the guard let through.
    EXPECT_EQ(ui.progress_texts(),
              (std::vector<std::string>{"1/2: カード 1/2・サインイン",
                                        "1/2: カード 1/2・予約一覧",
                                        "1/2: カード 2/2・サインイン",
                                        "1/2: カード 2/2・予約一覧",
                                        "2/2: カード 1/2・サインイン",
                                        "2/2: カード 1/2・検索",
                                        "2/2: カード 1/2・申込み",
                                        "2/2: カード 1/2・確認",
                                        "2/2: 保存"}));
    int previous = 0;
    for (const auto& where : ui.progress) {
        EXPECT_GE(run_progress_permille(where), previous);
        previous = run_progress_permille(where);
    }

    const json first = card_state(CARD_1);
    ASSERT_EQ(first["applications"].size(), 1u) << first["applications"].dump();
    EXPECT_NE(first["applications"][0].dump().find("星屑の庭 6"), std::string::npos);
    EXPECT_TRUE(card_state(CARD_2)["applications"].empty()) << "the held-back series was applied for";

    EXPECT_EQ(candidate_value("星屑の庭", "状態"), "予約済");
    EXPECT_NE(candidate_value("星屑の庭", "図書館結果タイトル").find("星屑の庭 6"), std::string::npos);
    EXPECT_EQ(candidate_value("星屑の庭", "実行ユーザー"), CARD_1);
    EXPECT_EQ(candidate_value("風の測量士", "状態"), "予約待ちのため保留");
    std::vector<std::string> statuses;
    for (const auto& outcome : result.outcomes)
        statuses.push_back(outcome.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"予約待ちのため保留", "予約済"}));
}

TEST_F(ReservationRun, AWorkbookHeldWhileAnOutcomeIsWrittenLosesOnlyThatLine) {
    const auto items = hoshikuzu();
    const std::string before = platform::read_file(workbook());
    RecordingRunUi ui;
    ReservationService service(*scraper_, excel_);
    ReservationRunResult result;
    {
        const int fd = ::open(workbook().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        result = service.run(request(items, true), ui.ui());
        ::close(fd);
    }
    ASSERT_TRUE(result.completed) << result.error_text;
    EXPECT_EQ(ui.count("予約結果を書き込めません。取得データファイルを閉じて再取得してください。"), 1);
    // The reservation itself was made, and the fetch that would show it is asked for.
    EXPECT_EQ(card_state(CARD_1)["applications"].size(), 1u);
    EXPECT_TRUE(ui.has("予約結果を反映するため、続けて今すぐ取得を実行します。"));
    EXPECT_EQ(ui.refreshes, 1);
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(platform::read_file(workbook()), before);
}

TEST_F(ReservationRun, AFailingGuardIsReportedOnceAndNothingFollows) {
    const auto items = hoshikuzu();
    ASSERT_EQ(admin_post("/__admin/card?card=" + CARD_2, {{"refuse_logins", 10}}), 200);
    const std::string before = platform::read_file(workbook());
    RecordingRunUi ui;
    ReservationService service(*scraper_, excel_);
    const ReservationRunResult result = service.run(request(items, true), ui.ui());

    EXPECT_FALSE(result.completed);
    ASSERT_FALSE(result.error_text.empty());
    EXPECT_EQ(ui.count("予約実行エラー: "), 1);
    EXPECT_TRUE(ui.has("予約実行エラー: " + result.error_text));
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0][0], "error");
    EXPECT_EQ(ui.dialogs[0][1], "予約実行");
    EXPECT_EQ(ui.dialogs[0][2], "予約処理でエラーが発生しました:\n" + result.error_text);
    EXPECT_FALSE(ui.has("予約処理が完了しました"));
    EXPECT_EQ(ui.refreshes, 0);
    EXPECT_TRUE(card_state(CARD_1)["applications"].empty());
    EXPECT_EQ(platform::read_file(workbook()), before);
}

// An ordered group goes through the cart when it is real; rehearsed, its volumes are searched
// with the cart in mind but nothing is put into it.
TEST_F(ReservationRun, ARehearsedOrderedGroupGoesToOneCardAndLeavesTheCartEmpty) {
    auto items = hoshikuzu(2);
    ASSERT_EQ(items.size(), 2u);
    ASSERT_FALSE(items[0].order_group.empty());
    // A volume the catalogue does not hold: searched, and left out with the search's reason.
    CandidateItem missing;
    missing.series_key = missing.series_name = missing.keyword1 = "古書店の猫";
    missing.target_volume = 3;
    items.push_back(missing);
    const std::string before = platform::read_file(workbook());
    RecordingRunUi ui;
    ReservationService service(*scraper_, excel_);
    RehearsalResult result = service.rehearse(request(items, true), ui.ui());

    ASSERT_TRUE(result.completed) << result.error_text;
    ASSERT_EQ(result.lines.size(), 3u);
    const RehearsalLine skipped = result.lines.back();
    EXPECT_EQ(skipped.kind, RehearsalLine::Kind::SKIPPED);
    EXPECT_EQ(skipped.item.series_name, "古書店の猫");
    EXPECT_FALSE(skipped.reason.empty());
    EXPECT_TRUE(ui.has("[予行] 予約しない: 古書店の猫 3巻（" + skipped.reason + "） ID末尾0030"));
    result.lines.pop_back();
    for (const auto& line : result.lines) {
        EXPECT_EQ(line.kind, RehearsalLine::Kind::WOULD_RESERVE) << ReservationService::rehearsal_text(line);
        EXPECT_EQ(line.card, CARD_1);
        EXPECT_NE(line.title.find("星屑の庭 " + std::to_string(line.item.target_volume)), std::string::npos)
            << line.title;
    }
    EXPECT_TRUE(ui.has("[予行] 予約予定: 星屑の庭 6巻 → ID末尾0030"));
    EXPECT_TRUE(ui.has("[予行] 予約予定: 星屑の庭 7巻 → ID末尾0030"));
    EXPECT_TRUE(ui.has("[予行] 予行が完了しました: 予約予定 2冊 / 保留 0冊 / 予約しない 1冊"));
    // The bar shows what the rehearsal does, never an application, a check or a save it only pretends.
    EXPECT_EQ(ui.progress_texts(),
              (std::vector<std::string>{"1/2: カード 1/2・サインイン",
                                        "1/2: カード 1/2・予約一覧",
                                        "1/2: カード 2/2・サインイン",
                                        "1/2: カード 2/2・予約一覧",
                                        "2/2: カード 1/2・サインイン",
                                        "2/2: カード 1/2・予約一覧",
                                        "2/2: カード 1/2・検索",
                                        "2/2: カード 1/2・検索"}));
    EXPECT_EQ(ui.refreshes, 0);
    EXPECT_TRUE(ui.dialogs.empty());
    for (const auto& card : {CARD_1, CARD_2}) {
        const json c = card_state(card);
        EXPECT_TRUE(c["applications"].empty()) << c["applications"].dump();
        EXPECT_TRUE(c["cart_additions"].empty()) << c["cart_additions"].dump();
        EXPECT_TRUE(c["cart"].empty());
    }
    EXPECT_EQ(platform::read_file(workbook()), before);
    EXPECT_FALSE(scraper_->candidate_rehearsal()) << "rehearsal mode outlived the rehearsal";
}

} // namespace
} // namespace shelfwise
