// SPDX-License-Identifier: GPL-3.0-or-later
// Loan extension against the demo library site in headless Chromium: every outcome of a book, the
// confirmation page, the site's dialog boxes and the order of the results.

#include "site_test_support.h"

#include <cctype>
#include <mutex>

#include <gtest/gtest.h>

#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace site_test;

// The same file starts the site process and is posted again before each test, so a change to it
// reaches the whole suite, apart from tests that post a fixture of their own.
const std::string FIXTURE = std::string(SHELFWISE_TESTDATA_DIR) + "/site/extension_cards.json";
const std::string CARD_A = "1000000044";
const std::string CARD_B = "1000000055";

// "yyyy/mm/dd hh:mm"
bool local_minute(const std::string& s) {
    // A d stands for one digit and any other character for itself: "2024/05/13 09:30" passes,
    // while "2024/5/13 09:30" has 15 characters instead of 16 and fails on length. Ranges are not
    // checked, so month 99 would pass too.
    const std::string shape = "dddd/dd/dd dd:dd";
    if (s.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative values, which the bytes of
        // Japanese text become where char is signed.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// The tests share one demo site process, while each gets its own scraper, log and progress list. A
// test first adjusts the site over its admin addresses, then calls extend, and finally compares
// the results with what the site itself recorded. Request counters run on across tests, so they
// are compared as differences from a value read beforehand.
class ScraperExtension : public ::testing::Test {
protected:
    // Suite setup runs without a test object, so the folder and the site are held by static raw
    // pointers that TearDownTestSuite has to delete.
    static void SetUpTestSuite() {
        data_folder_ = new std::filesystem::path(make_data_folder("scraper-extension"));
        demo_opac::DemoOpacOptions options;
        options.fixture_path = FIXTURE;
        site_ = new demo_opac::DemoOpacProcess(options);
    }
    static void TearDownTestSuite() {
        delete site_;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::filesystem::remove_all(*data_folder_, ec);
        delete data_folder_;
    }

    void SetUp() override {
        // Tests replace the fixture or change loans on the shared process, so the starting data is
        // posted anew before each one.
        admin_post(*site_, "/__admin/fixture", read_json_file(FIXTURE));
        scraper_ = std::make_unique<OPACScraper>(ordered_json{{"target_url", site_->login_url()}});
        // Every page of these cases comes, so the steps keep the product's page limit (a shorter
        // one ran out on a busy machine). The pauses an extension leaves the site after each press:
        // the outcome is read from the list either way, so the cases run without them.
        scraper_->set_run_pause([](std::chrono::milliseconds) {});
        scraper_->set_reservation_timing(1.0, [](std::chrono::milliseconds) {});
        // The launcher counts its calls, which lets a test demand exactly one browser for several
        // cards, or none at all.
        scraper_->set_browser_launcher([this](bool headless, int slow_mo_ms) {
            ++launches_;
            EXPECT_TRUE(headless);
            return launch_browser(true, slow_mo_ms);
        });
    }

    std::vector<LoanExtensionResult> extend(const std::vector<LoanExtensionTarget>& targets) {
        // Both cards are registered here, so a target with another number, or with none, has no
        // matching user.
        return extend(json::array({{{"card_number", CARD_A}, {"password", "pw-delta-44"}},
                                   {{"card_number", CARD_B}, {"password", "pw-epsilon-55"}}}),
                      targets);
    }
    std::vector<LoanExtensionResult> extend(const json& cards, const std::vector<LoanExtensionTarget>& targets) {
        return scraper_->execute_loan_extensions(cards,
                                                 targets,
                                                 {{},
                                                  [this](const std::string& line) {
                                                      std::lock_guard lock(mutex_);
                                                      lines_.push_back(line);
                                                  },
                                                  [this](const RunProgress& where) {
                                                      progress_.push_back(run_progress_text(where));
                                                      // Progress may stand still but not fall back. The
                                                      // last value outlives the call, so a second extend
                                                      // in one test would be measured against the end of
                                                      // the first.
                                                      EXPECT_GE(run_progress_permille(where), last_permille_)
                                                          << progress_.back();
                                                      last_permille_ = run_progress_permille(where);
                                                  }});
    }

    // The due date the site now holds for a loan of a card.
    static std::string site_due(const std::string& card_number, const std::string& loan_id) {
        // The state is read from the site on each call, so the answer is independent of what the
        // scraper reported. The const json makes operator[] require that the keys exist.
        const json state = admin_state(*site_);
        for (const auto& card : state["cards"]) {
            if (card["card_number"] == card_number) {
                for (const auto& loan : card["loans"]) {
                    if (loan["id"] == loan_id) {
                        return loan["due"].get<std::string>();
                    }
                }
            }
        }
        // A missing card or loan gives a text that equals no date, so the comparison fails with a
        // readable value.
        return "(none)";
    }

    static demo_opac::DemoOpacProcess* site_;
    static std::filesystem::path* data_folder_;
    std::unique_ptr<OPACScraper> scraper_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> progress_; // the bar's texts, each event checked to move it forward
    // Starting below zero lets a first event at 0 per mille pass the check.
    int last_permille_ = -1;
    int launches_ = 0;
};

demo_opac::DemoOpacProcess* ScraperExtension::site_ = nullptr;
std::filesystem::path* ScraperExtension::data_folder_ = nullptr;

// Twelve targets over two registered cards cover the outcomes in one run. The cards are worked
// through in card list order and the targets of a card in the order given, but the results come
// back sorted by row number.
TEST_F(ScraperExtension, EveryOutcomeDecidedByTheReReadList) {
    // Each 延長する button asks confirm() first; the dialog handler accepts it.
    admin_post(*site_, "/__admin/scenario", {{"extend_confirm_dialog", "延長します。よろしいですか？"}});
    const int extend_before = request_count(*site_, "extend");
    const int confirm_before = request_count(*site_, "extend_confirm");

    // The first number is the row, deliberately out of sequence: the target given first has row 11
    // and must come back as results[11], and the one with row 0 must come first.
    const std::vector<LoanExtensionTarget> targets = {
        {11, CARD_B, "砂の城", "2026/12/22"},
        {9, CARD_A, "星の本", "2026/12/22"}, // 星の本 2 is listed above it
        {3, " " + CARD_A + " ", "雨の図鑑", "2026/12/22"},
        {5, CARD_A, "雲の事典", "2026/12/22"},
        {1, CARD_A, "霧の地図", "2026/12/22"},
        {2, CARD_A, "空の手帳", "2026/12/22"},
        {4, CARD_A, "森の歌", "2026/12/23"},
        {6, CARD_A, "湖の舟", "2026/12/23"},
        {7, CARD_A, "丘の灯", "2026/12/23"},
        {8, CARD_A, "存在しない本", ""},
        {0, "9999999999", "他人の本", ""},
        {10, "", "番号なしの本", ""},
    };
    const auto results = extend(targets);
    // A fatal check, because the loop below indexes results by the expected rows.
    ASSERT_EQ(results.size(), targets.size());

    // A null new_due means that the result must not contain the new_due_date key at all.
    struct Expected {
        const char* title;
        const char* status;
        const char* message;
        const char* new_due;
    };
    // The table below keeps only refused.c_str(), so this string has to outlive it and stay
    // unchanged.
    const std::string refused = "ログインエラー: 利用者番号またはパスワードが正しくありません。";
    // The position in this list is the row number. The extended loans move by 14 days: 2026/12/23
    // becomes 2027/01/06, and 2026/12/22 becomes 2027/01/05.
    const std::vector<Expected> expected = {
        {"他人の本", "対象ユーザーなし", "登録ユーザー一覧に対応するカード番号がありません", nullptr},
        {"霧の地図", "延長確認要", "貸出一覧で更新後の返却期限を確認できませんでした", nullptr},
        {"空の手帳", "延長不可", "返却期限の更新なし（予約あり・延長済みなど）", nullptr},
        {"雨の図鑑", "延長不可", "延長ボタンなし（予約あり、または延長済みの可能性）", nullptr},
        {"森の歌", "延長完了", "貸出一覧で返却期限の更新を確認しました", "2027/01/06"},
        {"雲の事典", "延長不可", "返却期限の更新なし（予約あり・延長済みなど）", nullptr},
        {"湖の舟", "延長完了", "貸出一覧で返却期限の更新を確認しました", "2027/01/06"},
        {"丘の灯", "延長完了", "貸出一覧で返却期限の更新を確認しました", "2027/01/06"},
        {"存在しない本", "対象行なし", "貸出状況一覧に対象書名を見つけられませんでした", nullptr},
        {"星の本", "延長完了", "貸出一覧で返却期限の更新を確認しました", "2027/01/05"},
        {"番号なしの本", "対象ユーザーなし", "登録ユーザー一覧に対応するカード番号がありません", nullptr},
        {"砂の城", "ログイン失敗", refused.c_str(), nullptr},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        const auto& r = results[i];
        EXPECT_EQ(r.at("row"), std::to_string(i));
        EXPECT_EQ(r.at("title"), expected[i].title);
        EXPECT_EQ(r.at("status"), expected[i].status);
        EXPECT_EQ(r.at("message"), expected[i].message);
        EXPECT_TRUE(local_minute(r.at("processed_at"))) << r.at("processed_at");
        if (expected[i].new_due) {
            // Counting first turns a missing key into a failed comparison that shows the title,
            // where at() alone would throw and end the test.
            EXPECT_EQ(r.count("new_due_date") ? r.at("new_due_date") : "", expected[i].new_due);
        } else {
            EXPECT_EQ(r.count("new_due_date"), 0u);
        }
    }
    EXPECT_EQ(results[3].at("login_id"), CARD_A); // trimmed

    // The site extended exactly the wanted loans; the refused one got no confirmation press.
    EXPECT_EQ(site_due(CARD_A, "E2"), "2027/01/05");
    EXPECT_EQ(site_due(CARD_A, "E1"), "2026/12/22");
    EXPECT_EQ(site_due(CARD_A, "E4"), "2026/12/22");
    // Nine targets belong to card A. Row 3 has no button and row 8 is not in the list, which
    // leaves seven presses; one of those seven never reaches the confirmation press, hence six
    // below.
    EXPECT_EQ(request_count(*site_, "extend") - extend_before, 7);
    EXPECT_EQ(request_count(*site_, "extend_confirm") - confirm_before, 6);
    // Both cards are handled in the same browser, including the one whose sign-in is refused.
    EXPECT_EQ(launches_, 1);

    const std::string log = joined(lines_);
    EXPECT_TRUE(has_line(lines_, "ユーザー 1: ID末尾0044 で延長対象を確認中")) << log;
    EXPECT_TRUE(has_line(lines_, "ユーザー 2: ID末尾0055 で延長対象を確認中")) << log;
    EXPECT_TRUE(has_line(lines_, "ユーザー 2: 延長処理を開始できませんでした - " + refused)) << log;
    EXPECT_TRUE(has_line(lines_, "延長完了: 星の本")) << log;
    EXPECT_TRUE(has_line(lines_, "延長不可: 雨の図鑑（延長ボタンなし）")) << log;
    EXPECT_TRUE(has_line(lines_, "延長不可: 雲の事典")) << log;
    EXPECT_TRUE(has_line(lines_, "延長確認要: 霧の地図")) << log;
    EXPECT_TRUE(has_line(lines_, "延長対象を貸出一覧で確認できません: 存在しない本")) << log;
    EXPECT_TRUE(has_line(lines_, "[ダイアログ] 検出: type=unknown message=延長します。よろしいですか？")) << log;
    EXPECT_TRUE(has_line(lines_, "[ダイアログ] OK完了: type=unknown")) << log;

    // Only the cards with targets count; each target reads the list, and one with a control is
    // pressed and read again. 雨の図鑑 has no control: the next target follows its list at once.
    ASSERT_EQ(progress_.size(), 25u);
    EXPECT_EQ(progress_.front(), "カード 1/2・サインイン");
    // The steps follow the order of the targets given, not the row numbers: the first is 星の本 with
    // all three steps, the second 雨の図鑑 with the list alone.
    EXPECT_EQ(std::vector<std::string>(progress_.begin() + 1, progress_.begin() + 6),
              (std::vector<std::string>{"カード 1/2・9件中1件目・貸出一覧",
                                        "カード 1/2・9件中1件目・申込み",
                                        "カード 1/2・9件中1件目・確認",
                                        "カード 1/2・9件中2件目・貸出一覧",
                                        "カード 1/2・9件中3件目・貸出一覧"}));
    // The ninth target of card A is 存在しない本; without a row there is nothing to press, so the list
    // is its only step.
    EXPECT_EQ(progress_[progress_.size() - 2], "カード 1/2・9件中9件目・貸出一覧");
    EXPECT_EQ(progress_.back(), "カード 2/2・サインイン"); // refused: none of its steps follow
}

// With the direct flow the press itself extends the loan, so the run must reach its verdict
// without a confirmation page and also get past the alert on the loan list.
TEST_F(ScraperExtension, SiteThatExtendsAtOnceAndRaisesAnAlert) {
    json fixture = {
        {"today", "2024-05-10"},
        {"scenario",
         {{"extension_flow", "direct"}, {"extension_days", 7}, {"alerts", {{"usrlend", "本日は館内整理日です。"}}}}},
        {"cards",
         {{{"card_number", CARD_A},
           {"password", "pw-delta-44"},
           {"loans", {{{"id", "D1"}, {"title", "星屑の庭 3"}, {"lent", "2024/4/29"}, {"due", "2024/5/13"}}}}}}},
    };
    // This replaces the fixture posted by SetUp, so the site now knows a single card with one
    // loan.
    admin_post(*site_, "/__admin/fixture", fixture);
    const int confirm_before = request_count(*site_, "extend_confirm");
    const auto results = extend({{1, CARD_A, "星屑の庭　３", "2024/05/13"}}); // width and space differ
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].at("status"), "延長完了") << results[0].at("message") << "\n" << joined(lines_);
    // Seven extension days turn 2024/5/13 into 2024/05/20; the result has two-digit months and
    // days although the fixture's dates do not.
    EXPECT_EQ(results[0].count("new_due_date") ? results[0].at("new_due_date") : "", "2024/05/20");
    EXPECT_EQ(request_count(*site_, "extend_confirm"), confirm_before);
    // With a single target the texts leave out the "n件中m件目" part that the run over nine loans
    // shows.
    EXPECT_EQ(progress_,
              (std::vector<std::string>{
                  "カード 1/1・サインイン", "カード 1/1・貸出一覧", "カード 1/1・申込み", "カード 1/1・確認"}));
    EXPECT_TRUE(has_line(lines_, "[ダイアログ] 検出: type=unknown message=本日は館内整理日です。")) << joined(lines_);
}

// Targets without a registered card are answered before a browser is started. The two rows are
// given as 2 and 1, so the sorting by row must hold on this path as well.
TEST_F(ScraperExtension, UnknownCardsOnlyNeedNoBrowser) {
    const int logins_before = request_count(*site_, "login");
    const auto results = extend({{2, "123", "星の本", ""}, {1, "", "星の本", ""}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].at("row"), "1");
    EXPECT_EQ(results[1].at("status"), "対象ユーザーなし");
    EXPECT_EQ(launches_, 0);
    EXPECT_EQ(request_count(*site_, "login"), logins_before);
}

// A card is named by its place in the card list, also when an entry before it has no number.
TEST_F(ScraperExtension, CardsAreNamedByTheirPlaceInTheCardList) {
    // The entry without a number still takes place 1, so the log has to name the second card as
    // user 2.
    const json cards =
        json::array({{{"card_number", ""}, {"password", "x"}}, {{"card_number", CARD_A}, {"password", "pw-delta-44"}}});
    const auto results = extend(cards, {{1, CARD_A, "存在しない本", ""}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].at("status"), "対象行なし");
    EXPECT_TRUE(has_line(lines_, "ユーザー 2: ID末尾0044 で延長対象を確認中")) << joined(lines_);
}

// A row whose 延長回数 shows the site's most is answered from the list: nothing is sent for it,
// while the loan beside it with one extension left is extended.
TEST_F(ScraperExtension, LoanAtTheSitesMostExtensionsIsNotAskedFor) {
    // With a maximum of 2, the loan M2 at 2 is used up while M1 at 1 has one left. Both have the
    // same due date, so the count alone separates them.
    const json fixture = {
        {"today", "2024-05-10"},
        {"scenario", {{"extension_count_column", true}, {"max_extensions", 2}, {"extension_days", 7}}},
        {"cards",
         {{{"card_number", CARD_A},
           {"password", "pw-delta-44"},
           {"loans",
            {{{"id", "M2"}, {"title", "二度延ばした本"}, {"lent", "2024/4/1"}, {"due", "2024/5/13"}, {"extensions", 2}},
             {{"id", "M1"},
              {"title", "一度延ばした本"},
              {"lent", "2024/4/15"},
              {"due", "2024/5/13"},
              {"extensions", 1}}}}}}},
    };
    admin_post(*site_, "/__admin/fixture", fixture);
    const auto results =
        extend({{1, CARD_A, "二度延ばした本", "2024/05/13"}, {2, CARD_A, "一度延ばした本", "2024/05/13"}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].at("status"), "延長不可");
    // The shared message is followed by the count and the maximum read from the row, here 2 of 2.
    EXPECT_EQ(results[0].at("message"), std::string(RENEWALS_USED_UP_MESSAGE) + "（2/2）");
    EXPECT_EQ(results[1].at("status"), "延長完了");
    EXPECT_EQ(results[1].at("new_due_date"), "2024/05/20");
    EXPECT_TRUE(has_line(lines_, "延長不可: 二度延ばした本（延長回数の上限）")) << joined(lines_);
    // The site's ledger: one request, for the loan that had one left.
    std::vector<std::string> requested;
    const json state = admin_state(*site_);
    // Collects the loan ids of the requested events over all cards. The exact comparison below
    // also fails when M1 was requested twice.
    for (const auto& card : state["cards"])
        for (const auto& event : card["events"])
            if (event.value("action", "") == "requested")
                requested.push_back(event.value("loan", ""));
    EXPECT_EQ(requested, std::vector<std::string>{"M1"});
}

// Calls the cell parser directly, without the fixture class, so this test needs neither site nor
// browser.
TEST(LoanRowRenewals, CountAndMostAreReadFromTheCell) {
    struct Case {
        const char* cell;
        std::optional<std::pair<int, int>> want;
    };
    // Full-width digits and slash, blanks and the counter 回 are accepted around a pair. A lone
    // number has no maximum, and a date has two slashes, so neither may be taken as a count.
    const Case cases[] = {
        {"1/1", std::pair(1, 1)},
        {" 0 / 2 ", std::pair(0, 2)},
        {"１回／２回", std::pair(1, 2)},
        {"2回/2回", std::pair(2, 2)},
        {"", std::nullopt},
        {"延長済", std::nullopt},
        {"1回", std::nullopt},
        {"2024/05/13", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoanExtensionFlow::_loan_row_renewals(c.cell), c.want) << c.cell;
}

} // namespace
} // namespace shelfwise
