// SPDX-License-Identifier: GPL-3.0-or-later
// A rebuilt library site against the demo site in headless Chromium: a status list whose table has
// a class the program does not know, or whose titles are no longer links, is named once in plain
// words with the library and the page, and the card fails at its first attempt instead of
// reporting an empty list; a merely slow page keeps its time-out message and its second attempt.
// Also where a fetch run says it stands: its progress events, card by card and step by step, retry
// included.

#include "site_test_support.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <foundation/run_progress.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace site_test;

const std::string FIXTURE = std::string(SHELFWISE_TESTDATA_DIR) + "/site/fetch_cards.json";
const std::string LIBRARY = "テスト市立図書館";
const std::string NOTICE_START = "⚠️ 「" + LIBRARY + "」のホームページの作りが変わった可能性があります。";

json card(const std::string& number, const std::string& password) {
    return json{{"card_number", number}, {"password", password}};
}

json three_cards() {
    return json::array(
        {card("1000000011", "pw-alpha-11"), card("1000000022", "pw-beta-22"), card("1000000033", "pw-gamma-33")});
}

class ScraperSiteChange : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_folder_ = new std::filesystem::path(make_data_folder("scraper-site-change"));
        demo_opac::DemoOpacOptions options;
        options.fixture_path = FIXTURE;
        site_ = new demo_opac::DemoOpacProcess(options);
    }
    static void TearDownTestSuite() {
        delete site_;
        std::error_code ec;
        std::filesystem::remove_all(*data_folder_, ec);
        delete data_folder_;
    }
    void SetUp() override { admin_post(*site_, "/__admin/fixture", read_json_file(FIXTURE)); }

    std::unique_ptr<OPACScraper> make_scraper(bool debug = false) {
        auto scraper = std::make_unique<OPACScraper>(
            ordered_json{{"target_url", site_->login_url()}, {"library_name", LIBRARY}}, debug);
        // A changed page is only concluded at the list's deadline, so the deadline is short here.
        scraper->set_page_wait_limit(OPACScraper::PageWait::status_list, 2500);
        scraper->set_browser_launcher([](bool, int) { return launch_browser(true, 0); });
        scraper->set_run_pause([](std::chrono::milliseconds) {});
        return scraper;
    }

    ScrapeResult run(OPACScraper& scraper, const json& cards, ProgressCallback progress = {}) {
        const LogCallback log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        return scraper.scrape_all_users(cards, site_->login_url(), {{}, log, std::move(progress)});
    }

    std::vector<std::string> lines_with(const std::string& part) {
        std::vector<std::string> out;
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(out), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
        return out;
    }

    static demo_opac::DemoOpacProcess* site_;
    static std::filesystem::path* data_folder_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

demo_opac::DemoOpacProcess* ScraperSiteChange::site_ = nullptr;
std::filesystem::path* ScraperSiteChange::data_folder_ = nullptr;

TEST_F(ScraperSiteChange, RenamedListTableIsNamedOnceInPlainWords) {
    admin_post(*site_, "/__admin/scenario", {{"site_renewal", "table"}});
    auto scraper = make_scraper();
    const int lists_before = request_count(*site_, "usrlend");
    const ScrapeResult result =
        run(*scraper, json::array({card("1000000011", "pw-alpha-11"), card("1000000022", "pw-beta-22")}));
    EXPECT_TRUE(result.loans.empty());
    EXPECT_FALSE(result.error.empty()); // every card failed: the workbook is left alone
    // A changed list is one wait per card: no second attempt opens it again.
    EXPECT_EQ(request_count(*site_, "usrlend") - lists_before, 2);
    ASSERT_TRUE(result.summary);
    EXPECT_EQ(result.summary->retried_count, 0);
    EXPECT_EQ(result.summary->failed_count, 2);
    EXPECT_TRUE(lines_with("再処理します").empty()) << joined(lines_);

    const auto notices = lines_with(NOTICE_START);
    ASSERT_EQ(notices.size(), 1u) << joined(lines_);
    EXPECT_EQ(notices[0],
              NOTICE_START +
                  "貸出状況一覧を読み取れなかったため、取得できませんでした。図書館のページが新しくなった場合は、"
                  "Shelfwiseの更新が必要です。");
    // The card's own line says what was missing on which screen.
    EXPECT_TRUE(has_line(lines_,
                         "❌ エラー (1/2): 貸出情報の取得に失敗しました: 貸出状況一覧を読み取れませんでした"
                         "（一覧の表も、資料がないことを示す表示も見つかりません。画面: usrlend）"))
        << joined(lines_);
    const auto failed = audit_records(result.run_id);
    const auto it = std::find_if(
        failed.begin(), failed.end(), [](const json& r) { return r.value("event", "") == "user_scraping_failed"; });
    ASSERT_NE(it, failed.end());
    EXPECT_EQ((*it)["error_type"], "SiteLayoutError");
}

TEST_F(ScraperSiteChange, TitlesThatAreNoLongerLinksFailTheCardInsteadOfAnEmptyList) {
    admin_post(*site_, "/__admin/scenario", {{"site_renewal", "titles"}});
    auto scraper = make_scraper();
    const int lists_before = request_count(*site_, "usrlend");
    const ScrapeResult result = run(*scraper, three_cards());
    // The third card has nothing on loan or reserved and reads as before; the others fail at their
    // first reading of the list.
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(result.loans.empty());
    ASSERT_TRUE(result.summary);
    EXPECT_EQ(result.summary->failed_count, 2);
    EXPECT_EQ(result.summary->retried_count, 0);
    EXPECT_EQ(request_count(*site_, "usrlend") - lists_before, 3);
    EXPECT_EQ(result.site_change_pages, std::vector<std::string>{"貸出状況一覧"});
    EXPECT_EQ(lines_with(NOTICE_START).size(), 1u) << joined(lines_);
    EXPECT_FALSE(lines_with("一覧に行はありますが、書名を読み取れません。画面: usrlend").empty()) << joined(lines_);
    // Said before the run's result line, so it reads as part of the run.
    const auto notice_at =
        std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.rfind(NOTICE_START, 0) == 0; });
    const auto result_at = std::find_if(
        lines_.begin(), lines_.end(), [](const std::string& l) { return l.rfind("データ取得結果:", 0) == 0; });
    EXPECT_LT(notice_at, result_at);
}

TEST_F(ScraperSiteChange, ASlowListAndAnOrdinaryRunSayNothingOfAChange) {
    // The body stays "loading" past the deadline: a slow site, not a rebuilt one.
    admin_post(*site_, "/__admin/scenario", {{"stream_pause_ms", {{"usrlend", 6000}}}});
    auto scraper = make_scraper();
    const int lists_before = request_count(*site_, "usrlend");
    const ScrapeResult result = run(*scraper, json::array({card("1000000022", "pw-beta-22")}));
    EXPECT_TRUE(lines_with(NOTICE_START).empty()) << joined(lines_);
    EXPECT_FALSE(lines_with("表示を待ちましたが確認できませんでした").empty()) << joined(lines_);
    EXPECT_TRUE(result.site_change_pages.empty());
    // A slow site may answer the second time, so the card is tried again.
    EXPECT_EQ(request_count(*site_, "usrlend") - lists_before, 2);
    ASSERT_TRUE(result.summary);
    EXPECT_EQ(result.summary->retried_count, 1);
    EXPECT_EQ(lines_with("一度だけ再処理します").size(), 1u) << joined(lines_);

    admin_post(*site_, "/__admin/fixture", read_json_file(FIXTURE));
    lines_.clear();
    const ScrapeResult ordinary = run(*scraper, three_cards());
    EXPECT_TRUE(ordinary.error.empty());
    EXPECT_TRUE(lines_with(NOTICE_START).empty()) << joined(lines_);
}

TEST_F(ScraperSiteChange, DebugModeKeepsAMaskedRecordOfTheChangedPage) {
    admin_post(*site_, "/__admin/scenario", {{"site_renewal", "titles"}});
    const auto previous = std::filesystem::current_path();
    const auto work = *data_folder_ / "debug-work";
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    {
        auto scraper = make_scraper(true);
        run(*scraper, json::array({card("1000000011", "pw-alpha-11")}));
    }
    std::filesystem::current_path(previous);
    std::vector<std::filesystem::path> records;
    for (const auto& entry : std::filesystem::directory_iterator(work / "debug_screenshots")) {
        if (entry.path().filename().string().rfind("site_change_usrlend_", 0) == 0)
            records.push_back(entry.path());
    }
    ASSERT_FALSE(records.empty());
    const std::string html = read_text(records.front());
    EXPECT_NE(html.find("星屑の庭 3"), std::string::npos);
    EXPECT_EQ(html.find("1000000011"), std::string::npos);
    EXPECT_EQ(html.find("pw-alpha-11"), std::string::npos);
}

TEST_F(ScraperSiteChange, ProgressEventsOfAThreeCardFetchWithOneRetryComeInOrder) {
    admin_post(*site_, "/__admin/card?card=1000000022", {{"refuse_logins", 1}});
    auto scraper = make_scraper();
    std::vector<std::string> events;
    const ProgressCallback progress = [&](const RunProgress& p) {
        events.push_back(std::to_string(p.card) + "/" + std::to_string(p.card_count) + " " + run_step_name(p.step) +
                         (p.attempt > 1 ? " retry" : ""));
        std::lock_guard lock(mutex_);
        lines_.push_back("progress " + events.back());
    };
    const ScrapeResult result = run(*scraper, three_cards(), progress);
    ASSERT_TRUE(result.error.empty());
    EXPECT_EQ(events,
              (std::vector<std::string>{"1/3 サインイン",
                                        "1/3 貸出一覧",
                                        "1/3 予約一覧",
                                        "2/3 サインイン",
                                        "2/3 サインイン retry",
                                        "2/3 貸出一覧 retry",
                                        "2/3 予約一覧 retry",
                                        "3/3 サインイン",
                                        "3/3 貸出一覧",
                                        "3/3 予約一覧"}));
    // Each card's events come before its completion line.
    const auto first_done =
        std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) { return l.rfind("完了 (1/3)", 0) == 0; });
    const auto second_sign_in = std::find(lines_.begin(), lines_.end(), "progress 2/3 サインイン");
    EXPECT_LT(first_done, second_sign_in);
}

TEST(RunProgressText, NamesCardStepAndRetryAndOnlyEverMovesForward) {
    EXPECT_EQ(run_progress_text({2, 3, RunStep::LOANS, 1}), "カード 2/3・貸出一覧");
    EXPECT_EQ(run_progress_text({2, 3, RunStep::SIGN_IN, 2}), "カード 2/3・サインイン（再処理）");
    EXPECT_EQ(run_progress_text({3, 3, RunStep::SAVE, 1}), "保存");
    int previous = -1;
    for (int card = 1; card <= 3; ++card) {
        for (RunStep step : {RunStep::SIGN_IN, RunStep::LOANS, RunStep::RESERVATIONS}) {
            const int now = run_progress_permille({card, 3, step, 1});
            EXPECT_GT(now, previous) << card;
            EXPECT_LT(now, 1000);
            previous = now;
        }
    }
    EXPECT_EQ(run_progress_permille({3, 3, RunStep::SAVE, 1}), 1000);
    EXPECT_EQ(run_progress_permille({0, 0, RunStep::SIGN_IN, 1}), 0);
}

// A run that goes over its cards twice (the reservation run's guard, then its engine) and a card
// with several entries (loans to extend, reservations to cancel: a list, the press and the check
// for each) keep the bar moving forward through their whole order of events.
TEST(RunProgressText, PassesAndEntriesKeepTheBarMovingForward) {
    RunProgress entry{1, 2, RunStep::SUBMIT, 1};
    entry.item = 2;
    entry.item_count = 3;
    EXPECT_EQ(run_progress_text(entry), "カード 1/2・3件中2件目・申込み");
    entry.item = entry.item_count = 1;
    EXPECT_EQ(run_progress_text(entry), "カード 1/2・申込み"); // one entry needs no count

    std::vector<RunProgress> events;
    const ProgressCallback record = [&events](const RunProgress& where) { events.push_back(where); };
    const auto check_forward = [&events](const char* name) {
        SCOPED_TRACE(name);
        int previous = -1;
        for (const auto& where : events) {
            const int now = run_progress_permille(where);
            EXPECT_GE(now, previous) << run_progress_text(where) << " pass " << where.pass;
            previous = now;
        }
        EXPECT_EQ(previous, 1000);
        events.clear();
    };

    const ProgressCallback guard = progress_in_pass(record, 1, 2);
    const ProgressCallback engine = progress_in_pass(record, 2, 2);
    for (int card = 1; card <= 2; ++card) {
        guard({card, 2, RunStep::SIGN_IN, 1});
        guard({card, 2, RunStep::RESERVATIONS, 1});
    }
    EXPECT_LT(run_progress_permille(events.back()), 500) << "the guard is the first half";
    for (int card = 1; card <= 2; ++card) {
        engine({card, 2, RunStep::SIGN_IN, 1});
        for (int group = 0; group < 2; ++group) {
            for (RunStep step : {RunStep::SEARCH, RunStep::SUBMIT, RunStep::CONFIRM})
                engine({card, 2, step, 1});
        }
    }
    engine({2, 2, RunStep::SAVE, 1});
    ASSERT_EQ(events.size(), 19u);
    EXPECT_EQ(events[4].pass, 2);
    EXPECT_EQ(events[4].pass_count, 2);
    check_forward("reservation run");

    for (const int entries : {2, 1}) {
        const int card = entries == 2 ? 1 : 2;
        const CardProgress step(record, card, 2);
        step(RunStep::SIGN_IN);
        for (int i = 1; i <= entries; ++i) {
            const CardProgress one = step.entry(i, entries);
            for (RunStep s : {RunStep::RESERVATIONS, RunStep::SUBMIT, RunStep::CONFIRM})
                one(s);
        }
    }
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(run_progress_text(events[4]), "カード 1/2・2件中2件目・予約一覧");
    record({0, 0, RunStep::SAVE, 1});
    check_forward("cancellation");

    // Without a callback nothing is called; a callback that fails is the display's problem only.
    EXPECT_FALSE(progress_in_pass({}, 1, 2));
    CardProgress{}(RunStep::SIGN_IN);
    report_progress([](const RunProgress&) { throw std::runtime_error("display gone"); }, {1, 1, RunStep::SIGN_IN, 1});
}

} // namespace
} // namespace shelfwise
