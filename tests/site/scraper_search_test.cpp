// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue search and the result selection against the demo library site in headless
// Chromium: narrowing, walking the result pages, the ambiguity rule, label-less buttons, detail
// pages, the failure statuses and the rehearsal. Wherever the rules refuse a hit, the site's own
// request record proves that nothing was pressed.

#include "site_test_support.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace site_test;

// The fixture registers this card, the sign-ins use it, and cart() finds the site's record by its
// number.
const std::string CARD = "1000000066";
const std::string PASSWORD = "pw-zeta-66";

// The author is the same for each book, so entries differ only in id, title, series and publisher.
// Tests add further keys, such as button labels, to the result.
json book(const std::string& id, const std::string& title, const std::string& series, const std::string& publisher) {
    return {{"id", id}, {"title", title}, {"series", series}, {"author", "星野 一郎"}, {"publisher", publisher}};
}

// 星屑の庭 1 to 35 in ジャンプ コミックス (four result pages) and its 新装版 3; 月影の港 3 twice,
// differing only in publisher; 風鈴の町 1 to 8 (one page).
json catalogue_fixture() {
    json catalog = json::array();
    for (int v = 1; v <= 35; ++v) {
        // The id is the volume plus 100: S103 is volume 3 and S133 is volume 33. The tests read
        // the chosen volume from the bibid in the address, and the F ids below work the same way.
        catalog.push_back(
            book("S" + std::to_string(100 + v), "星屑の庭 " + std::to_string(v), "ジャンプ コミックス", "星影社"));
    }
    catalog.push_back(book("S900", "星屑の庭 新装版 3", "ジャンプ コミックス", "星影社"));
    catalog.push_back(book("M301", "月影の港 3", "港湾コミックス", "月光社"));
    catalog.push_back(book("M302", "月影の港 3", "港湾コミックス", "潮騒書房"));
    for (int v = 1; v <= 8; ++v) {
        catalog.push_back(book("F" + std::to_string(100 + v), "風鈴の町 " + std::to_string(v), "夏色文庫", "風鈴堂"));
    }
    return {{"today", "2026-12-20"},
            {"library_name", "テスト市立図書館"},
            {"cards", json::array({{{"card_number", CARD}, {"password", PASSWORD}}})},
            {"catalog", catalog}};
}

// The edition serves twice, as the second search word and as the imprint a hit is judged by. The
// volume is likewise held as a number and as the text for narrowing, 3 and "3".
CandidateItem wanted(const std::string& series, int volume, const std::string& edition) {
    CandidateItem item;
    item.row = 4;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.keyword2 = edition;
    item.edition_label = edition;
    item.expected_series = edition;
    item.target_volume = volume;
    item.volume_filter = std::to_string(volume);
    item.candidate_id = "cafe" + std::to_string(volume);
    return item;
}

// The site process and the browser are shared by the whole suite, while each test gets its own
// fixture data, scraper, browser context and page. A test runs search() and then compares three
// things: the item's status, the lines reported to the callback and the site's own state.
class ScraperSearch : public ::testing::Test {
protected:
    // The data folder is made first, before any scraper is built. The objects are held by plain
    // pointers, so they end in TearDownTestSuite and not during static destruction.
    static void SetUpTestSuite() {
        data_folder_ = new std::filesystem::path(make_data_folder("scraper-search"));
        site_ = new demo_opac::DemoOpacProcess(demo_opac::DemoOpacOptions{});
        browser_ = launch_browser(true).release();
    }
    // The browser ends before the site it talks to, and the folder is removed after both. The path
    // object is deleted last because remove_all still reads it.
    static void TearDownTestSuite() {
        delete browser_;
        delete site_;
        std::error_code ec;
        std::filesystem::remove_all(*data_folder_, ec);
        delete data_folder_;
    }

    // The fixture is posted before the sign-in because it is what makes the card known to the
    // site. The scraper comes before the sign-in too, since its session performs it.
    void SetUp() override {
        admin_post(*site_, "/__admin/fixture", catalogue_fixture());
        make_scraper(ordered_json::object());
        context_ = browser_->new_context();
        page_ = context_->new_page();
        page_->set_default_timeout(30000);
        scraper_->session()._login(*page_, {{"card_number", CARD}, {"password", PASSWORD}});
    }
    // The page goes before the context that created it, and both go while the shared browser is
    // still running.
    void TearDown() override {
        page_.reset();
        context_.reset();
    }

    // Replaces the current scraper, also in the middle of a test. The run scope refers to the old
    // scraper, so it must end first. The page belongs to the browser context and keeps its
    // signed-in session through the change.
    void make_scraper(ordered_json settings) {
        settings["target_url"] = site_->login_url();
        run_.reset();
        scraper_ = std::make_unique<OPACScraper>(settings);
        scraper_->set_page_timing(8000, 10000);
        // Waits that run out are a tenth as long; a pause after a click still leaves the page
        // the moment it needs to start moving on.
        scraper_->set_reservation_timing(0.1, [](std::chrono::milliseconds ms) {
            // A tenth of the pause is slept, at most 100 ms: 500 ms becomes 50 ms, while 3000 ms
            // would be 300 ms and is cut to 100 ms.
            std::this_thread::sleep_for(std::min(ms / 10, std::chrono::milliseconds(100)));
        });
        // The counter is shared by the suite and only goes up, so each scraper has a run id of its
        // own and audits() can tell the runs apart. The run has no callback, because search()
        // passes one with each call.
        run_.emplace(*scraper_, RunContext{"search-test-" + std::to_string(++run_counter_), {}});
    }

    // The item is passed by reference because a failed search leaves its status in it. The lock
    // covers the appending only; tests read lines_ without it after the call has returned. Lines
    // of several searches in one test pile up unless the test clears them.
    std::string search(CandidateItem& item, bool cart = false) {
        return scraper_->_search_and_select_candidate(*page_, item, cart, [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }

    void scenario(const json& patch) { admin_post(*site_, "/__admin/scenario", patch); }

    int count(const std::string& page_id) { return request_count(*site_, page_id); }
    // The cart is read from the site's own state and not from the page. An unknown card and a card
    // without a cart both give an empty array.
    json cart() {
        const json state = admin_state(*site_);
        for (const auto& c : state["cards"]) {
            if (c["card_number"] == CARD) {
                return c.value("cart", json::array());
            }
        }
        return json::array();
    }

    // Nothing that reserves or fills the cart was asked of the site.
    void expect_nothing_pressed() {
        // Opening the confirmation page already counts as a press, so this is stricter than
        // "nothing was reserved". A successful search for a reservation raises this count to 1 and
        // leaves reserve_done at 0.
        EXPECT_EQ(count("reserve_confirm"), 0);
        EXPECT_EQ(count("cart_add"), 0);
        EXPECT_EQ(count("reserve_done"), 0);
    }

    // Only records of the current run are returned, so those of a scraper replaced by make_scraper
    // drop out.
    std::vector<json> audits(const std::string& event) {
        std::vector<json> out;
        for (auto& r : audit_records(scraper_->run().run_id)) {
            if (r.value("event", std::string()) == event) {
                out.push_back(r);
            }
        }
        return out;
    }

    static inline std::filesystem::path* data_folder_ = nullptr;
    static inline demo_opac::DemoOpacProcess* site_ = nullptr;
    static inline browser::Browser* browser_ = nullptr;
    static inline int run_counter_ = 0;
    std::unique_ptr<OPACScraper> scraper_;
    std::optional<OPACScraper::RunScope> run_; // ends before its scraper
    std::unique_ptr<browser::BrowserContext> context_;
    std::unique_ptr<browser::Page> page_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(ScraperSearch, NarrowedListLeadsToTheWantedVolumesConfirmationPage) {
    CandidateItem item = wanted("星屑の庭", 3, "ジャンプ コミックス");
    const std::string title = search(item);
    EXPECT_NE(title.find("星屑の庭 3"), std::string::npos) << title;
    // The 新装版 has the same volume number and imprint as the wanted book, so the edition in the
    // title is all that separates them.
    EXPECT_EQ(title.find("新装版"), std::string::npos) << title;
    EXPECT_NE(page_->url().find("WOpacTifRsvCfmDispAction.do?bibid=S103"), std::string::npos) << page_->url();
    EXPECT_TRUE(has_line(lines_, "結果を巻数で絞り込み: 3")) << joined(lines_);
    EXPECT_TRUE(has_line(lines_, "書名検索: 星屑の庭 \"ジャンプ コミックス\" -> 3巻")) << joined(lines_);
    EXPECT_EQ(count("reserve_confirm"), 1);
    // The search stops at the confirmation page, and completing the reservation is not part of it.
    EXPECT_EQ(count("reserve_done"), 0);
    // ASSERT stops the test on a wrong count, so the index in the next check cannot reach into an
    // empty list.
    ASSERT_EQ(audits("candidate_selected").size(), 1u);
    EXPECT_EQ(audits("candidate_selected")[0].value("action", std::string()), "予約");
    EXPECT_FALSE(audits("candidate_search_result_evaluated").empty());
}

// The 35 volumes and the 新装版 make 36 hits, which fill four pages of ten. Volume 33 is on the last
// one, so three further pages are opened, starting at 11, 21 and 31.
TEST_F(ScraperSearch, WithoutNarrowingTheResultPagesAreWalkedInOrder) {
    scenario({{"narrow_button_disabled", true}});
    CandidateItem item = wanted("星屑の庭", 33, "ジャンプ コミックス");
    const std::string title = search(item, true);
    EXPECT_NE(title.find("星屑の庭 33"), std::string::npos) << title;
    EXPECT_TRUE(has_line(lines_, "巻数での絞り込みを実行できないため、表示中の結果から照合します")) << joined(lines_);
    std::vector<std::string> pages;
    for (const auto& l : lines_) {
        if (l.rfind("検索結果の次ページを確認: ", 0) == 0) {
            pages.push_back(l);
        }
    }
    // The whole list is compared, so a page that is skipped, repeated or opened out of order fails
    // the test.
    EXPECT_EQ(pages,
              (std::vector<std::string>{"検索結果の次ページを確認: 11件目から",
                                        "検索結果の次ページを確認: 21件目から",
                                        "検索結果の次ページを確認: 31件目から"}));
    const json in_cart = cart();
    ASSERT_EQ(in_cart.size(), 1u) << in_cart.dump();
    // S133 is volume 33. Cart mode presses the cart button of the row and leaves the confirmation
    // page unopened.
    EXPECT_NE(in_cart.dump().find("S133"), std::string::npos) << in_cart.dump();
    EXPECT_EQ(count("reserve_confirm"), 0);
}

// Eight hits fit on the first page of ten, so neither narrowing nor a further page is needed.
TEST_F(ScraperSearch, AFirstPageOfEightHitsIsJudgedWithoutNarrowing) {
    CandidateItem item = wanted("風鈴の町", 6, "夏色文庫");
    const std::string title = search(item);
    EXPECT_NE(title.find("風鈴の町 6"), std::string::npos);
    EXPECT_TRUE(has_line(lines_, "初回検索8件から対象巻を照合します")) << joined(lines_);
    EXPECT_FALSE(has_line_starting(lines_, "検索結果の次ページを確認")) << joined(lines_);
    EXPECT_NE(page_->url().find("bibid=F106"), std::string::npos);
}

// Series, volume and imprint are equal in both records, and the wanted item says nothing about the
// publisher. Nothing is left to decide between them, so neither is taken.
TEST_F(ScraperSearch, TwoRowsDifferingInPublisherAreNotChosen) {
    CandidateItem item = wanted("月影の港", 3, "港湾コミックス");
    EXPECT_EQ(search(item), "");
    EXPECT_EQ(item._last_search_failure_status, "候補複数のため手動確認");
    EXPECT_TRUE(has_line(lines_, "同じ作品・版・巻に一致する候補が2件あるため、自動選択しません")) << joined(lines_);
    EXPECT_TRUE(has_line(lines_, "候補複数のため手動確認: 月影の港 3巻")) << joined(lines_);
    expect_nothing_pressed();
}

TEST_F(ScraperSearch, ExplicitOverrideTakesTheFirstOfSeveralStrictMatches) {
    // Both settings are given together, and the scraper made in SetUp is replaced while the page
    // stays signed in.
    make_scraper(
        {{"enable_strict_candidate_series_matching", true}, {"allow_ambiguous_single_candidate_reservation", true}});
    CandidateItem item = wanted("月影の港", 3, "港湾コミックス");
    const std::string title = search(item);
    EXPECT_FALSE(title.empty());
    // M301 stands before M302 in the catalogue. The choice is recorded in an audit event of its
    // own.
    EXPECT_NE(page_->url().find("bibid=M301"), std::string::npos) << page_->url();
    EXPECT_EQ(audits("candidate_ambiguous_selection_allowed").size(), 1u);
}

// The catalogue ends at volume 35. The narrowed search finds nothing suitable, so the broad search
// runs and reads on to the page starting at 31. Only then may the volume be called missing; with
// pages left unread the status would be the one for an incomplete check.
TEST_F(ScraperSearch, AMissingVolumeFallsBackToTheBroadSearchAndEndsAsNotPublished) {
    CandidateItem item = wanted("星屑の庭", 36, "ジャンプ コミックス");
    EXPECT_EQ(search(item), "");
    EXPECT_TRUE(has_line(lines_, "巻数しぼり込みでは安全に特定できなかったため、初回条件から再検索して照合します"))
        << joined(lines_);
    EXPECT_TRUE(has_line(lines_, "検索結果の次ページを確認: 31件目から")) << joined(lines_);
    EXPECT_EQ(item._last_search_failure_status, "対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）");
    EXPECT_TRUE(
        has_line(lines_, "対象巻が見つかりません: 星屑の庭 36巻（未刊・所蔵なし・シリーズ完結の可能性があります）"))
        << joined(lines_);
    EXPECT_EQ(audits("candidate_not_selected").size(), 1u);
    expect_nothing_pressed();
}

TEST_F(ScraperSearch, AnEditionNobodyAskedForIsNeverTaken) {
    // Only the 新装版 is left once the plain volume is gone from the catalogue.
    json fixture = catalogue_fixture();
    json kept = json::array();
    for (const auto& b : fixture["catalog"]) {
        // S103 is the plain volume 3. S900, the 新装版 with the same number and imprint, stays in the
        // catalogue and must not take its place.
        if (b["id"] != "S103") {
            kept.push_back(b);
        }
    }
    fixture["catalog"] = kept;
    admin_post(*site_, "/__admin/fixture", fixture);
    scraper_->session()._login(*page_, {{"card_number", CARD}, {"password", PASSWORD}});
    CandidateItem item = wanted("星屑の庭", 3, "ジャンプ コミックス");
    EXPECT_EQ(search(item), "");
    // The refused edition does not count as a near match: the status is the same as for a volume
    // the library does not have.
    EXPECT_EQ(item._last_search_failure_status, "対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）");
    expect_nothing_pressed();
}

TEST_F(ScraperSearch, TooManyHitsFailTheSearch) {
    scenario({{"result_overflow", true}});
    CandidateItem item = wanted("星屑の庭", 3, "ジャンプ コミックス");
    // Too many hits end the search with an exception and not with a status in the item. FAIL is
    // reached only if search() returns.
    try {
        search(item);
        FAIL() << "the search went on";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "検索条件要変更（検索結果1000件超過）");
    }
    expect_nothing_pressed();
}

TEST_F(ScraperSearch, ARowWhoseButtonsHaveNoLabelIsPressedByPosition) {
    json fixture = catalogue_fixture();
    for (auto& b : fixture["catalog"]) {
        // With empty labels neither button can be recognised by its text, so the choice between
        // reserving and the cart rests on their positions in the row.
        b["reserve_label"] = "";
        b["cart_label"] = "";
    }
    admin_post(*site_, "/__admin/fixture", fixture);
    scraper_->session()._login(*page_, {{"card_number", CARD}, {"password", PASSWORD}});
    CandidateItem item = wanted("風鈴の町", 4, "夏色文庫");
    EXPECT_FALSE(search(item).empty());
    EXPECT_NE(page_->url().find("bibid=F104"), std::string::npos) << page_->url();
    EXPECT_TRUE(has_line(lines_, "一覧行から予約確認へ進む: 風鈴の町 4巻")) << joined(lines_);
    // This has to be checked before the second search, which does put a book into the cart.
    EXPECT_EQ(count("cart_add"), 0);

    CandidateItem to_cart = wanted("風鈴の町", 5, "夏色文庫");
    EXPECT_FALSE(search(to_cart, true).empty());
    EXPECT_TRUE(has_line(lines_, "一覧行からカートに追加: 風鈴の町 5巻")) << joined(lines_);
    EXPECT_NE(cart().dump().find("F105"), std::string::npos) << cart().dump();
}

TEST_F(ScraperSearch, ASingleHitDetailPageIsActedOnThroughItsOwnButton) {
    // The delay makes the buttons appear after the page itself, so the search must wait for them
    // before it gives up on the detail page.
    scenario({{"single_hit_detail", true}, {"detail_actions_delay_ms", 300}});
    CandidateItem item = wanted("星屑の庭", 12, "ジャンプ コミックス");
    EXPECT_FALSE(search(item).empty());
    EXPECT_TRUE(has_line(lines_, "詳細ページからいますぐ予約: 星屑の庭 12巻")) << joined(lines_);
    EXPECT_NE(page_->url().find("bibid=S112"), std::string::npos) << page_->url();
}

TEST_F(ScraperSearch, ADetailPageWithoutButtonsEndsAsButtonNotFound) {
    // The only hit of the search opens as its detail page, which never shows its buttons.
    json fixture = catalogue_fixture();
    json only = book("S112", "星屑の庭 12", "ジャンプ コミックス", "星影社");
    // Reducing the catalogue to this one book leaves no list row to act on, so the detail page is
    // the only way to the volume.
    only["detail_actions"] = false;
    fixture["catalog"] = json::array({only});
    admin_post(*site_, "/__admin/fixture", fixture);
    scraper_->session()._login(*page_, {{"card_number", CARD}, {"password", PASSWORD}});
    scenario({{"single_hit_detail", true}});
    CandidateItem item = wanted("星屑の庭", 12, "ジャンプ コミックス");
    EXPECT_EQ(search(item), "");
    // The status says that the volume was found but could not be acted on, which is different from
    // a missing volume.
    EXPECT_EQ(item._last_search_failure_status, "予約ボタン未検出");
    EXPECT_TRUE(has_line(lines_, "対象巻の詳細ページを確認しましたが、予約ボタンが表示されませんでした: 星屑の庭 12巻"))
        << joined(lines_);
    EXPECT_TRUE(has_line(lines_, "対象巻は見つかりましたが予約ボタンを特定できません: 星屑の庭 12巻"))
        << joined(lines_);
    expect_nothing_pressed();
}

// The cases cover a reservation, a cart and an ambiguous pair, so the rehearsal is compared with
// the real search for a refusal as well as for a choice.
TEST_F(ScraperSearch, RehearsalChoosesTheSameHitAndPressesNothing) {
    struct Case {
        const char* series;
        int volume;
        const char* edition;
        bool cart;
    } cases[] = {
        {"星屑の庭", 3, "ジャンプ コミックス", false},
        {"風鈴の町", 6, "夏色文庫", true},
        {"月影の港", 3, "港湾コミックス", false},
    };
    for (const auto& c : cases) {
        CandidateItem real_item = wanted(c.series, c.volume, c.edition);
        // The rehearsal gets a copy of the item, so whatever it writes there cannot influence the
        // real search.
        CandidateItem rehearsed_item = real_item;
        // The rehearsal goes first because it leaves the site unchanged, and the real search then
        // starts from the same state.
        scraper_->set_candidate_rehearsal(true);
        const std::string rehearsed = search(rehearsed_item, c.cart);
        // The result is copied here, before the real search can affect what the scraper holds.
        const auto rehearsal = scraper_->last_candidate_rehearsal();
        // This must come before the real search, which opens a confirmation page or fills the
        // cart.
        expect_nothing_pressed();
        scraper_->set_candidate_rehearsal(false);
        const std::string real = search(real_item, c.cart);
        EXPECT_EQ(rehearsed, real) << c.series;
        EXPECT_EQ(rehearsed_item._last_search_failure_status, real_item._last_search_failure_status) << c.series;
        if (!real.empty()) {
            ASSERT_TRUE(rehearsal.has_value());
            EXPECT_EQ(rehearsal->title, real);
            EXPECT_EQ(rehearsal->action, c.cart ? "カート" : "予約");
        } else {
            // For the ambiguous pair there must be no rehearsal result, not even one left over
            // from an earlier case.
            EXPECT_FALSE(rehearsal.has_value());
        }
        // Posting the fixture again returns the site to its starting state. The next round needs
        // that, since its check for presses expects counts of zero after this round's real search.
        admin_post(*site_, "/__admin/fixture", catalogue_fixture());
        scraper_->session()._login(*page_, {{"card_number", CARD}, {"password", PASSWORD}});
    }
}

} // namespace
} // namespace shelfwise

namespace shelfwise {
namespace {

// How the demo site draws its lists, and what the search makes of each.
TEST_F(ScraperSearch, ListsDrawnInTheWaysRealSitesDrawThem) {
    // Status is compared only where bibid is empty. In the case without a readable count, volume
    // 33 does exist but lies beyond the first page. The search cannot know whether it has seen all
    // the hits, so the status must hold the item back and not call the volume missing.
    struct Case {
        const char* name;
        json scenario;
        const char* series;
        int volume;
        const char* edition;
        const char* bibid;  // the volume whose confirmation page opens, or empty when none may
        const char* status; // the failure status when nothing opens
    } cases[] = {
        {"rows drawn late, bottom controls last",
         {{"staged_rows", {{"result", {{"interval_ms", 150}, {"initial", 2}}}}}},
         "風鈴の町",
         7,
         "夏色文庫",
         "F107",
         ""},
        {"a list that never settles is judged when the wait runs out",
         {{"result_churn_ms", 200}},
         "風鈴の町",
         6,
         "夏色文庫",
         "F106",
         ""},
        {"full-width digits and commas in the count",
         {{"result_count_style", "fullwidth"}, {"narrow_button_disabled", true}},
         "星屑の庭",
         24,
         "ジャンプ コミックス",
         "S124",
         ""},
        {"narrowing that only changes the count",
         {{"narrow_display", "count_only"}},
         "星屑の庭",
         17,
         "ジャンプ コミックス",
         "S117",
         ""},
        {"no readable count and the volume beyond the first page",
         {{"result_count_style", "none"}, {"narrow_button_disabled", true}},
         "星屑の庭",
         33,
         "ジャンプ コミックス",
         "",
         "検索結果を最後まで確認できないため保留"},
        {"no hits: count only", {{"no_hit_text", "count"}}, "雪原の塔", 1, "", "", "検索結果なし"},
        {"no hits: not found", {{"no_hit_text", "not_found"}}, "雪原の塔", 1, "", "", "検索結果なし"},
        {"no hits: no material", {{"no_hit_text", "no_material"}}, "雪原の塔", 1, "", "", "検索結果なし"},
    };
    for (const auto& c : cases) {
        // Each case starts from the plain fixture, then sets its scenario and signs in again, in
        // that order.
        admin_post(*site_, "/__admin/fixture", catalogue_fixture());
        scenario(c.scenario);
        scraper_->session()._login(*page_, {{"card_number", CARD}, {"password", PASSWORD}});
        // Lines of earlier cases would otherwise appear in the failure messages of this one.
        lines_.clear();
        CandidateItem item = wanted(c.series, c.volume, c.edition);
        const std::string title = search(item);
        if (std::string(c.bibid).empty()) {
            EXPECT_EQ(title, "") << c.name;
            EXPECT_EQ(item._last_search_failure_status, c.status) << c.name << "\n" << joined(lines_);
            expect_nothing_pressed();
        } else {
            EXPECT_FALSE(title.empty()) << c.name << "\n" << joined(lines_);
            EXPECT_NE(page_->url().find(std::string("bibid=") + c.bibid), std::string::npos)
                << c.name << ": " << page_->url();
        }
    }
}

TEST_F(ScraperSearch, FormsAndQueriesTheSearchCannotUse) {
    // Both cases end in an exception and not in a status. The second sets its limit at 30, and the
    // 36 matching titles of 星屑の庭 exceed it.
    struct Case {
        const char* name;
        json scenario;
        const char* message;
    } cases[] = {
        {"no second word field", {{"search_form_kw2", false}}, "検索ワード2の入力欄が見つかりません"},
        {"a query matching too many titles", {{"result_overflow_over", 30}}, "検索条件要変更（検索結果1000件超過）"},
    };
    for (const auto& c : cases) {
        admin_post(*site_, "/__admin/fixture", catalogue_fixture());
        scenario(c.scenario);
        scraper_->session()._login(*page_, {{"card_number", CARD}, {"password", PASSWORD}});
        CandidateItem item = wanted("星屑の庭", 3, "ジャンプ コミックス");
        try {
            search(item);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL
            // would leave the test here.
            ADD_FAILURE() << c.name << ": the search went on";
        } catch (const AppError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        // Placed after the catch, the check applies whether the search threw or returned.
        expect_nothing_pressed();
    }
}

} // namespace
} // namespace shelfwise
