// SPDX-License-Identifier: GPL-3.0-or-later
// The search side of the demo site: the bundled catalogue, count and no-hit wordings, narrowing
// displays, overflow by hit count, and result rows with one control or nested tables.
#include "catalog.h"
#include "site_client.h"

#include <fstream>

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// Searches the bundled catalogue through the demo site and checks the result pages against known
// titles and counts. catalogue reads the fixture file and overwrites its date and scenario,
// load_fixture posts it, and results fetches the page of one query as a new visitor without
// signing in. rows_of then cuts out the table body, so that counts of row controls are not mixed
// with the rest of the page. Changing titles, volumes or series in the catalogue file changes the
// numbers expected here.
json catalogue(json scenario = json::object()) {
    std::ifstream in(DemoOpacProcess::fixture("catalogue.json"));
    json fixture = json::parse(in);
    fixture["today"] = "2026-12-20";
    fixture["scenario"] = scenario;
    return fixture;
}

// `kw1` is encoded here because the titles are not ASCII. `extra` is appended as it is, so it has
// to begin with "&" and be encoded already.
std::string results(const std::string& kw1, const std::string& extra = "") {
    SiteClient visitor(shared_site());
    auto r = visitor.get("/licsxp-opac/WOpacTifTilListDispAction.do?kw1=" + url_encode(kw1) + extra);
    EXPECT_TRUE(r);
    return r ? r->body : "";
}

// Gives "" when the page has no such table body, and counts taken from it are then 0.
std::string rows_of(const std::string& page) {
    return slice(page, "<tbody id=\"listBody\">", "</tbody>");
}

TEST(DemoOpacSearch, BundledCatalogueHasEditionsCollectionsLongSeriesAndLookAlikes) {
    load_fixture(catalogue());
    EXPECT_TRUE(SiteClient(shared_site()).sign_in("2000300011", "catalogue-pass-1"));
    EXPECT_TRUE(SiteClient(shared_site()).sign_in("2000300028", "catalogue-pass-2"));

    // One series in its コミックス, 新装版 and ワイド版 editions.
    const std::string garden = results("星屑の庭");
    EXPECT_NE(garden.find("該当件数は 10 件です。"), std::string::npos);
    EXPECT_NE(garden.find(">星屑の庭 新装版 3</a></td><td>星雲社新装版コミックス</td>"), std::string::npos);
    EXPECT_NE(garden.find(">星屑の庭 3</a></td><td>ジャンプ コミックス</td>"), std::string::npos);
    const std::string harbour = results("月影の港");
    EXPECT_NE(harbour.find(">月影の港 コミックス版 2</a></td><td>潮見コミックス</td>"), std::string::npos);

    // The numbered collection carries its number in the series cell; narrowing finds it there.
    const std::string collection = results("港町叢書", "&add=12");
    // The title found does not contain 12; the match comes from the series cell "港町叢書 12".
    EXPECT_NE(collection.find("該当件数は 1 件です。"), std::string::npos);
    EXPECT_NE(collection.find(">潮騒の記憶</a></td><td>港町叢書 12</td>"), std::string::npos);

    // 35 volumes over four pages, the last starting at 31.
    const std::string first = results("雲海の旅団");
    // Ten rows to a page makes 35 hits start at 0, 10, 20 and 30, and the first page links to the
    // other three. `startIndex` counts from zero, so 30 is shown as 31 to 35. The separator is
    // looked for as "&amp;" because the links are in HTML.
    EXPECT_NE(first.find("該当件数は 35 件です。（1～10件目を表示）"), std::string::npos);
    for (const char* start : {"startIndex=10&amp;", "startIndex=20&amp;", "startIndex=30&amp;"}) {
        EXPECT_NE(first.find(start), std::string::npos) << start;
    }
    const std::string last = results("雲海の旅団", "&startIndex=30&listcnt=10");
    EXPECT_NE(last.find("（31～35件目を表示）"), std::string::npos);
    EXPECT_NE(last.find(">雲海の旅団 35</a>"), std::string::npos);

    // One volume twice in nested tables; one volume twice differing only in its publisher.
    const std::string cat = rows_of(results("古書店の猫 3"));
    // Both copies must be listed as rows of their own, with the same series, author and publisher.
    EXPECT_EQ(count_of(cat, "<table class=\"inner\"><tr><td>"), 2);
    EXPECT_EQ(count_of(cat, "</td><td>灯火コミックス</td><td>三枝 灯</td><td>灯火社</td>"), 2);
    const std::string surveyor = rows_of(results("風の測量士 6"));
    // The closing tag belongs to the search text: 早瀬書房 is also the beginning of 早瀬書房新社, so without
    // it this check would match the other row.
    EXPECT_NE(surveyor.find("<td>ハヤカワ文庫</td><td>北条 遥</td><td>早瀬書房</td>"), std::string::npos);
    EXPECT_NE(surveyor.find("<td>ハヤカワ文庫</td><td>北条 遥</td><td>早瀬書房新社</td>"), std::string::npos);

    // A row whose only control is an image without any label.
    const std::string ops = slice(results("白紙の地図"), "<td class=\"ops\">", "</td>");
    // Compares the whole cell, so that a label, an alt text or a second control added to it would
    // fail the test.
    EXPECT_EQ(ops,
              "<td class=\"ops\"><a href=\"WOpacTifRsvCfmDispAction.do?bibid=C0901\"><img src=\"img/btn.svg\" "
              "width=\"40\" height=\"22\"></a></td>");
}

// `result_count_shown` changes only the number in the phrase. The search still finds 35 volumes
// and the first page still has ten rows, which the last check repeats for every case.
TEST(DemoOpacSearch, CountWordings) {
    struct Case {
        json scenario;
        const char* count; // the count phrase, or "" when the page must have none
    };
    const Case cases[] = {
        {json::object(), "該当件数は 35 件です。"},
        {{{"result_count_shown", 1234}}, "該当件数は 1,234 件です。"},
        {{{"result_count_style", "fullwidth"}, {"result_count_shown", 1234}}, "該当件数は １，２３４ 件です。"},
        {{{"result_count_style", "fullwidth"}}, "該当件数は ３５ 件です。"},
        {{{"result_count_style", "none"}}, ""},
    };
    for (const auto& c : cases) {
        load_fixture(catalogue(c.scenario));
        const std::string page = results("雲海の旅団");
        // An empty string is found in any text, so the case without a phrase needs its own check.
        // The range display must remain even then.
        if (*c.count == '\0') {
            EXPECT_EQ(page.find("該当件数"), std::string::npos) << c.scenario.dump();
            EXPECT_NE(page.find("（1～10件目を表示）"), std::string::npos);
        } else {
            EXPECT_NE(page.find(c.count), std::string::npos) << c.scenario.dump();
        }
        EXPECT_EQ(count_of(rows_of(page), "<td class=\"ops\">"), 10) << c.scenario.dump();
    }
}

// The flags follow the order of `wordings`. "both" means the zero count together with the third
// wording, not the second one.
TEST(DemoOpacSearch, EachNoHitWordingStandsAlone) {
    const char* wordings[] = {"該当件数は 0 件", "見つかりません", "該当する資料はありません"};
    struct Case {
        const char* variant;
        std::vector<bool> shown; // per wording
    };
    const Case cases[] = {{"both", {true, false, true}},
                          {"count", {true, false, false}},
                          {"not_found", {false, true, false}},
                          {"no_material", {false, false, true}}};
    for (const auto& c : cases) {
        load_fixture(catalogue({{"no_hit_text", c.variant}}));
        const std::string page = results("存在しない本");
        for (std::size_t i = 0; i < 3; ++i) {
            // Compares presence with the flag in both directions, so an extra wording fails as
            // well as a missing one.
            EXPECT_EQ(page.find(wordings[i]) != std::string::npos, c.shown[i]) << c.variant << " " << wordings[i];
        }
    }
}

TEST(DemoOpacSearch, OverflowByHitCountAndNarrowingThatOnlyChangesTheCount) {
    // The limit is exceeded only by more than 34 hits, and it is applied to the count after
    // narrowing: `add=5` leaves one hit and no overflow message.
    load_fixture(catalogue({{"result_overflow_over", 34}}));
    EXPECT_NE(results("雲海の旅団").find("検索結果が1000件を超えました。"), std::string::npos); // 35 > 34
    EXPECT_EQ(results("星屑の庭").find("1000件"), std::string::npos);                           // 10
    EXPECT_EQ(results("雲海の旅団", "&add=5").find("1000件"), std::string::npos);               // narrowed to 1

    for (const char* display : {"condition", "count_only"}) {
        load_fixture(catalogue({{"narrow_display", display}}));
        const std::string page = results("雲海の旅団", "&add=3");
        EXPECT_NE(page.find("該当件数は 1 件です。"), std::string::npos) << display; // 3, not 13, 30 or 33
        // Both displays narrow the count; only "condition" also prints the condition and its
        // value.
        EXPECT_EQ(page.find("絞り込み条件") != std::string::npos, std::string(display) == "condition") << display;
        EXPECT_EQ(page.find("書名：3") != std::string::npos, std::string(display) == "condition") << display;
    }
}

// The first word field and the search button must stay when the second field is left out.
TEST(DemoOpacSearch, SearchFormWithoutTheSecondWordField) {
    load_fixture(catalogue({{"search_form_kw2", false}}));
    const std::string form = SiteClient(shared_site()).get("/licsxp-opac/WOpacTifSchCmpdDispAction.do")->body;
    EXPECT_NE(form.find("id=\"SearchKW1Input\""), std::string::npos);
    EXPECT_EQ(form.find("SearchKW2Input"), std::string::npos);
    EXPECT_NE(form.find("<input type=\"button\" value=\"検索\""), std::string::npos);
}

TEST(DemoOpacSearch, LateRowsAndAPageThatNeverSettles) {
    load_fixture(catalogue({{"staged_rows", {{"result", {{"interval_ms", 300}, {"initial", 0}}}}}}));
    const std::string late = results("雲海の旅団");
    // `initial` 0 leaves the table body in the markup but without rows.
    EXPECT_EQ(count_of(rows_of(late), "<td class=\"ops\">"), 0);
    const std::string script = slice(late, "<script>(function(){var rows=[", "</script>");
    // Rows are script strings here, so the quotes of their attributes appear escaped.
    EXPECT_EQ(count_of(script, "class=\\\"ops\\\""), 10);
    // The pager and the bottom controls come with the script, after the last row.
    EXPECT_EQ(count_of(late, "カートを見る"), 1);
    EXPECT_NE(script.find("カートを見る"), std::string::npos);
    EXPECT_NE(script.find("startIndex=10"), std::string::npos);

    // In this mode the rows are in the markup at once, but the bottom controls are missing and a
    // timer runs every 300 ms beside the extra paragraph.
    load_fixture(catalogue({{"result_churn_ms", 300}}));
    const std::string churning = results("雲海の旅団");
    EXPECT_EQ(count_of(rows_of(churning), "<td class=\"ops\">"), 10);
    EXPECT_EQ(churning.find("カートを見る"), std::string::npos);
    EXPECT_EQ(churning.find("予約へ進む"), std::string::npos);
    EXPECT_NE(churning.find("<p id=\"churn\">"), std::string::npos);
    EXPECT_NE(churning.find("},300);"), std::string::npos);
}

} // namespace
} // namespace shelfwise::demo_opac
