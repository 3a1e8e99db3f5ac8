// SPDX-License-Identifier: GPL-3.0-or-later
#include "site_client.h"

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// Loads a JSON fixture into the shared demo site, signs in as a fresh visitor and compares the
// returned loan or reservation page with exact pieces of markup. The fixture has to be posted
// before the page is requested, because the site process outlives the single test and renders
// whatever was loaded last. The scenario object switches wording and layout, while the card data
// supplies the rows. Scripts in the page are never run here, so late rows are checked in the
// script source.
constexpr const char* LOANS = "/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend";
constexpr const char* RESERVATIONS = "/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv";

// Card number and password must stay equal to the ones the tests sign in with. The fixed "today"
// turns relative dates into known ones: "+6d" becomes 2026/12/26.
json card_with(json loans, json reservations, json scenario = json::object()) {
    return json{
        {"today", "2026-12-20"},
        {"scenario", scenario},
        {"cards",
         json::array({json{
             {"card_number", "1234567890"}, {"password", "pw-1"}, {"loans", loans}, {"reservations", reservations}}})}};
}

// A new SiteClient per call means a new session without a cookie. EXPECT is used because the
// ASSERT macros need a void function, so a failed request ends in an empty string, in which no
// expected text can be found.
std::string signed_in_get(const std::string& path) {
    SiteClient visitor(shared_site());
    EXPECT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    auto r = visitor.get(path);
    EXPECT_TRUE(r);
    return r ? r->body : "";
}

// The rows cover three date and control forms: A has absolute dates without zero padding, B is due
// tomorrow and has no control, C is due today and has an image control.
json three_loans() {
    return json::array({json{{"id", "A"}, {"title", "星の本"}, {"lent", "2024/4/20"}, {"due", "2024/5/4"}},
                        json{{"id", "B"}, {"title", "星の本 2"}, {"due", "+1d"}, {"control", "none"}},
                        json{{"id", "C"}, {"title", "月の本"}, {"due", "+0d"}, {"control", "image"}}});
}

TEST(DemoOpacLists, LoanListHeadingCountTableAndControls) {
    load_fixture(card_with(three_loans(), json::array()));
    const std::string page = signed_in_get(LOANS);
    EXPECT_NE(page.find("<h2>貸出状況一覧</h2>"), std::string::npos);
    EXPECT_NE(page.find("貸出中の資料は 3 冊です。"), std::string::npos);
    EXPECT_NE(page.find("<table class=\"list\">"), std::string::npos);
    // Row A: the fixture's 2024/4/20 and 2024/5/4 must come out padded to two digits.
    EXPECT_NE(page.find("<td>2024/04/20</td><td class=\"due\">2024/05/04</td>"), std::string::npos);
    // Row B: 2026-12-20 plus one day, with a dash in the cell where the other rows have their
    // form.
    EXPECT_NE(page.find("<td class=\"due\">2026/12/21</td><td class=\"ext\">－</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"due\">2026/12/20</td>"), std::string::npos);
    EXPECT_NE(page.find("alt=\"延長\""), std::string::npos);
    EXPECT_EQ(count_of(page, "name=\"lendcod\""), 2); // the row without a control has no form
    EXPECT_EQ(page.find("demo-opac:pause"), std::string::npos);
}

// Pairs a text that must appear with one that must be gone, so a variant has to replace the
// default wording and not just add to it. Only zero or non-zero matters in `loans`: any other
// number loads the same three rows.
TEST(DemoOpacLists, CountPhrasesAndZeroPages) {
    struct Case {
        json scenario;
        int loans;
        const char* present;
        const char* absent;
    };
    const Case cases[] = {
        {json{{"count_digits", "fullwidth"}}, 3, "貸出中の資料は ３ 冊です。", "貸出中の資料は 3"},
        {json{{"loan_count_noun", "書誌"}, {"loan_count_unit", "件"}}, 3, "貸出中の書誌は 3 件です。", "冊"},
        {json{{"count_digits", "none"}}, 3, "<table class=\"list\">", "貸出中の"},
        {json{{"count_digits", "fullwidth"}}, 0, "貸出中の資料は ０ 冊です。", "<table"},
        {json{{"zero_style", "message"}}, 0, "現在貸出中の資料はありません", "冊です"},
        {json{{"zero_style", "both"}, {"loan_zero_message", "該当するデータがありません"}},
         0,
         "該当するデータがありません",
         "<table"},
        {json{{"table_class", "m_list_table"}}, 3, "<table class=\"m_list_table\">", "<table class=\"list\">"},
    };
    for (const auto& c : cases) {
        load_fixture(card_with(c.loans == 0 ? json::array() : three_loans(), json::array(), c.scenario));
        const std::string page = signed_in_get(LOANS);
        // The scenario is printed because all cases fail on the same source line.
        EXPECT_NE(page.find(c.present), std::string::npos) << c.scenario.dump();
        EXPECT_EQ(page.find(c.absent), std::string::npos) << c.scenario.dump();
    }
    // With no scenario, an empty reservation list still states its count of 0 but draws no table.
    load_fixture(card_with(json::array(), json::array()));
    const std::string none = signed_in_get(RESERVATIONS);
    EXPECT_NE(none.find("予約している書誌は 0 件です。"), std::string::npos);
    EXPECT_EQ(none.find("<table"), std::string::npos);
}

// One row per state: 11 is held and has both a deadline and a position, 12 is waiting, 13 is
// cancelled, 14 asks for the month and day form of its deadline.
json reservations() {
    return json::array({
        json{{"id", "11"}, {"title", "星屑の庭 5"}, {"status", "取置中"}, {"pickup_deadline", "+6d"}, {"position", 2}},
        json{{"id", "12"}, {"title", "海辺のラボ 6"}, {"status", "予約中"}, {"position", 3}},
        json{{"id", "13"}, {"title", "古書店の猫 2"}, {"status", "取消済"}},
        json{{"id", "14"},
             {"title", "風の測量士 4"},
             {"status", "確保済"},
             {"pickup_deadline", "2027/1/5"},
             {"deadline_format", "md"}},
    });
}

TEST(DemoOpacLists, ReservationListCountsWithoutCancelledRows) {
    load_fixture(card_with(json::array(), reservations()));
    const std::string page = signed_in_get(RESERVATIONS);
    EXPECT_NE(page.find("<h2>予約状況一覧</h2>"), std::string::npos);
    // Four rows are loaded, and the cancelled one is left out of the phrase: 4 - 1 = 3.
    EXPECT_NE(page.find("予約している書誌は 3 件です。"), std::string::npos);
    EXPECT_NE(page.find("<th>予約状態</th>"), std::string::npos);
    EXPECT_EQ(count_of(page, "<tr data-yoycod="), 4); // the cancelled row is still shown
    // Cutting out a single row keeps the checks from matching a neighbour, which matters for the
    // missing cancel control.
    const std::string cancelled = slice(page, "<tr data-yoycod=\"13\">", "</tr>");
    EXPECT_NE(cancelled.find("<td class=\"status\">取消済</td>"), std::string::npos);
    EXPECT_EQ(cancelled.find("yoykCancel"), std::string::npos);
    // Held for pickup: deadline shown, no queue position; the short form on request.
    const std::string held = slice(page, "<tr data-yoycod=\"11\">", "</tr>");
    EXPECT_NE(held.find("<td class=\"deadline\">2026/12/26</td>"), std::string::npos);
    EXPECT_NE(slice(page, "<tr data-yoycod=\"14\">", "</tr>").find("<td class=\"deadline\">1/5</td>"),
              std::string::npos);
    const std::string waiting = slice(page, "<tr data-yoycod=\"12\">", "</tr>");
    // The deadline cell stays in place when empty, so the columns still line up with the header.
    EXPECT_NE(waiting.find("<td class=\"rank\">3</td><td class=\"deadline\"></td>"), std::string::npos);
    // The quotes around the id are expected as entities because the call sits inside an HTML
    // attribute.
    EXPECT_NE(waiting.find("onclick=\"yoykCancel(&#39;12&#39;)\""), std::string::npos);
}

// Rows 21 to 23 share a group and get the opening, middle and closing bracket before their number.
// Row 24 has no group and gets the bare number; numbering runs on through the list, so it is 4.
// The title header spans two columns.
TEST(DemoOpacLists, HeaderSpanningTwoColumnsAndOrderedSets) {
    json list = json::array({json{{"id", "21"}, {"title", "A 1"}, {"group", "g"}},
                             json{{"id", "22"}, {"title", "A 2"}, {"group", "g"}},
                             json{{"id", "23"}, {"title", "A 3"}, {"group", "g"}},
                             json{{"id", "24"}, {"title", "B"}}});
    load_fixture(card_with(json::array(), list, {{"header_colspan", true}}));
    const std::string page = signed_in_get(RESERVATIONS);
    EXPECT_NE(page.find("<th colspan=\"2\">書名</th>"), std::string::npos);
    EXPECT_NE(slice(page, "<tr data-yoycod=\"21\">", "</tr>").find("<td>┌1</td><td><input type=\"checkbox\""),
              std::string::npos);
    EXPECT_NE(slice(page, "<tr data-yoycod=\"22\">", "</tr>").find("<td>│2</td>"), std::string::npos);
    EXPECT_NE(slice(page, "<tr data-yoycod=\"23\">", "</tr>").find("<td>└3</td>"), std::string::npos);
    EXPECT_NE(slice(page, "<tr data-yoycod=\"24\">", "</tr>").find("<td>4</td>"), std::string::npos);
}

// With `initial` 1 and `stop_after` 3, row 1 is in the table markup, rows 2 and 3 wait in the
// script's array, and row 4 is left out.
TEST(DemoOpacLists, StagedRowsComeByScriptAndMayStopShort) {
    load_fixture(card_with(json::array(),
                           reservations(),
                           {{"staged_rows", {{"usrrsv", {{"interval_ms", 150}, {"initial", 1}, {"stop_after", 3}}}}}}));
    const std::string page = signed_in_get(RESERVATIONS);
    // Counting inside the table only keeps the rows held in the script out of the result.
    const std::string table = slice(page, "<table", "</table>");
    EXPECT_EQ(count_of(table, "<tr data-yoycod="), 1);
    const std::string script = slice(page, "var rows=[", "];");
    EXPECT_EQ(count_of(script, "data-yoycod="), 2); // rows 2 and 3; the fourth never comes
    EXPECT_NE(page.find("},150);"), std::string::npos);
    EXPECT_EQ(script.find("</"), std::string::npos); // cannot close the script element early
    // The count phrase is there from the start, so a reader sees the list still growing.
    EXPECT_NE(page.find("予約している書誌は 3 件です。"), std::string::npos);
}

// Both requests go through one visitor, and `get` is called directly because the status is needed
// as well as the body. The counter of 1 is used up by the first request, so the second gets the
// normal page.
TEST(DemoOpacLists, FailingPageAnswersWithoutItsHeadingOnlyAsOftenAsAsked) {
    json fixture = card_with(three_loans(), json::array());
    // The key is the `gamen` value of the LOANS address.
    fixture["cards"][0]["fail_pages"] = {{"usrlend", 1}};
    load_fixture(fixture);
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    auto failed = visitor.get(LOANS);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body.find("貸出状況一覧"), std::string::npos);
    EXPECT_NE(failed->body.find("システムエラーが発生しました"), std::string::npos);
    auto next = visitor.get(LOANS);
    EXPECT_EQ(next->status, 200);
    EXPECT_NE(next->body.find("<h2>貸出状況一覧</h2>"), std::string::npos);
}

} // namespace
} // namespace shelfwise::demo_opac
