// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog.h"
#include "site_client.h"

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

TEST(DemoOpacCatalog, SearchWordsKeepQuotedPhrases) {
    using V = std::vector<std::string>;
    // The space inside the quotes belongs to the phrase, while the one before it separates words.
    // The expected vector stands in parentheses because the macro would otherwise split it at its
    // comma.
    EXPECT_EQ(search_words("星屑の庭 \"ジャンプ コミックス\""), (V{"星屑の庭", "ジャンプ コミックス"}));
    // Curly quotes and the full-width space must work like their ASCII forms, as Japanese input
    // often produces them.
    EXPECT_EQ(search_words("“星屑 の庭”　ワイド版"), (V{"星屑 の庭", "ワイド版"}));
    // Blank input gives no words at all, not one empty word.
    EXPECT_EQ(search_words("  "), V{});
}

// 25 volumes of one series, one volume of another, and a title whose buttons carry no text.
json catalog_fixture(json scenario = json::object()) {
    json items = json::array();
    // 25 volumes fill more than two pages of ten, and they include 5, 15 and 25, which the
    // narrowing test needs to tell a whole number from a trailing digit.
    for (int v = 1; v <= 25; ++v) {
        items.push_back({{"id", "S" + std::to_string(v)},
                         {"title", "星屑の庭 " + std::to_string(v)},
                         {"series", "ジャンプ コミックス"},
                         {"author", "山田 一"},
                         {"publisher", "星雲社"}});
    }
    // Shares the start of its title with the volumes but belongs to another series. A title search
    // therefore finds 26 entries, and adding the series phrase brings it down to 25.
    items.push_back({{"id", "W1"}, {"title", "星屑の庭 1 ワイド版"}, {"series", "ワイド版コミックス"}});
    // The labels are given as empty strings rather than left out, which is how the fixture asks
    // for buttons without text.
    items.push_back({{"id", "U1"}, {"title", "無標の本"}, {"reserve_label", ""}, {"cart_label", ""}});
    items.push_back({{"id", "N1"}, {"title", "詳細だけの本"}, {"detail_actions", false}});
    return json{{"scenario", scenario},
                {"catalog", items},
                {"cards", json::array({json{{"card_number", "1234567890"}, {"password", "pw-1"}}})}};
}

// The query has to be percent-encoded already, as it is appended unchanged. A request that fails
// is recorded and yields an empty string, so the caller's checks run on that instead of
// dereferencing a missing response.
std::string results(SiteClient& visitor, const std::string& query) {
    auto r = visitor.get("/licsxp-opac/WOpacTifTilListDispAction.do?" + query);
    EXPECT_TRUE(r);
    return r ? r->body : "";
}

TEST(DemoOpacCatalog, SearchFormFields) {
    load_fixture(catalog_fixture());
    SiteClient visitor(shared_site());
    const std::string form = visitor.get("/licsxp-opac/WOpacTifSchCmpdDispAction.do")->body;
    EXPECT_NE(form.find("id=\"SearchKW1Input\""), std::string::npos);
    EXPECT_NE(form.find("id=\"SearchKW2Input\""), std::string::npos);
    EXPECT_NE(form.find("<input type=\"button\" value=\"検索\""), std::string::npos);
}

TEST(DemoOpacCatalog, ResultPagesOfTenWithLinksByStartIndex) {
    load_fixture(catalog_fixture());
    SiteClient visitor(shared_site());
    // The second keyword is sent between %22 marks, so it reaches the search as one phrase with
    // its space kept.
    const std::string first = results(visitor,
                                      "kw1=%E6%98%9F%E5%B1%91%E3%81%AE%E5%BA%AD&kw2=%22%E3%82%B8%E3%83%A3%E3%83%B3"
                                      "%E3%83%97%20%E3%82%B3%E3%83%9F%E3%83%83%E3%82%AF%E3%82%B9%22");
    EXPECT_NE(first.find("該当件数は 25 件です。"), std::string::npos);
    // Counting is confined to the list table, so rows elsewhere on the page do not matter. Of the
    // 25 hits just ten are shown.
    EXPECT_EQ(count_of(slice(first, "<table class=\"list\">", "</table>"), "<tr><td>"), 10);
    // The index counts from zero: 10 opens the page that begins with row 11, and 20 the one that
    // begins with row 21. The ampersand is looked for as &amp; because the link stands in HTML.
    EXPECT_NE(first.find("startIndex=10&amp;listcnt=10"), std::string::npos);
    EXPECT_NE(first.find("startIndex=20&amp;listcnt=10"), std::string::npos);
    EXPECT_NE(first.find("value=\"カートを見る\""), std::string::npos);
    EXPECT_NE(first.find("value=\"予約へ進む\""), std::string::npos);
    EXPECT_NE(first.find("id=\"search_add\""), std::string::npos);
    EXPECT_NE(first.find("<input type=\"submit\" name=\"ok\" value=\"再検索\">"), std::string::npos);
    // Result rows: number, type, title, series, author, publisher, then the operation cell.
    EXPECT_NE(first.find("<tr><td>1</td><td>図書</td><td class=\"title\">"), std::string::npos);
    EXPECT_NE(first.find("</td><td>ジャンプ コミックス</td><td>山田 一</td><td>星雲社</td><td class=\"ops\">"),
              std::string::npos);

    // Without the series phrase the wide edition counts as well, so there are 26 hits and the last
    // page holds rows 21 to 26.
    const std::string third = results(visitor, "kw1=%E6%98%9F%E5%B1%91%E3%81%AE%E5%BA%AD&startIndex=20&listcnt=10");
    EXPECT_NE(third.find("該当件数は 26 件です。（21～26件目を表示）"), std::string::npos);
    EXPECT_NE(third.find("<tr><td>21</td>"), std::string::npos);
    // Row 20 closes the second page; finding it here would mean that the start is off by one.
    EXPECT_EQ(third.find("<tr><td>20</td>"), std::string::npos);
}

TEST(DemoOpacCatalog, NarrowingByVolumeAndEmptyOrOverflowingResults) {
    load_fixture(catalog_fixture());
    SiteClient visitor(shared_site());
    // The add parameter narrows the search given by kw1, and the page has to name it as a
    // condition on the title.
    const std::string narrowed =
        results(visitor, "kw1=%E6%98%9F%E5%B1%91%E3%81%AE%E5%BA%AD&add=5&startIndex=0&listcnt=10");
    EXPECT_NE(narrowed.find("絞り込み条件: 書名：5"), std::string::npos);
    EXPECT_NE(narrowed.find("該当件数は 1 件です。"), std::string::npos); // 5, not 15 or 25
    EXPECT_NE(narrowed.find(">星屑の庭 5</a>"), std::string::npos);

    const std::string none = results(visitor, "kw1=%E3%81%AA%E3%81%84%E6%9C%AC");
    EXPECT_NE(none.find("該当する資料はありません"), std::string::npos);
    // With no hits the table is left out altogether, not shown empty.
    EXPECT_EQ(none.find("<table"), std::string::npos);

    load_fixture(catalog_fixture({{"result_overflow", true}, {"narrow_button_disabled", true}}));
    SiteClient other(shared_site());
    // The keyword matches no title in the fixture, so the overflow message comes from the scenario
    // switch and not from a real count.
    const std::string over = results(other, "kw1=x");
    EXPECT_NE(over.find("1000件を超えました"), std::string::npos);
    // The client is kept while the fixture is replaced without the overflow switch, so that a
    // normal result page shows the disabled button.
    load_fixture(catalog_fixture({{"narrow_button_disabled", true}}));
    EXPECT_NE(results(other, "kw1=%E6%98%9F").find("value=\"再検索\" disabled"), std::string::npos);
}

TEST(DemoOpacCatalog, DetailPagesAndUnlabelledButtons) {
    load_fixture(catalog_fixture({{"single_hit_detail", true}}));
    SiteClient visitor(shared_site());
    auto single = visitor.get("/licsxp-opac/WOpacTifTilListDispAction.do?kw1=%E7%84%A1%E6%A8%99");
    // The redirect itself is visible, so the client does not follow it. The target is relative and
    // resolves within /licsxp-opac/.
    EXPECT_EQ(single->status, 302);
    EXPECT_EQ(single->get_header_value("Location"), "WOpacTifTilDetailAction.do?bibid=U1");
    const std::string detail = visitor.get("/licsxp-opac/WOpacTifTilDetailAction.do?bibid=S3")->body;
    EXPECT_NE(detail.find("書誌の詳細です"), std::string::npos);
    EXPECT_NE(detail.find("<tr><th>書名</th><td>星屑の庭 3</td></tr>"), std::string::npos);
    EXPECT_NE(detail.find("id=\"imasugu\" value=\"いますぐ予約\""), std::string::npos);
    EXPECT_NE(detail.find("id=\"cart\" value=\"予約カートに追加\""), std::string::npos);
    const std::string bare = visitor.get("/licsxp-opac/WOpacTifTilDetailAction.do?bibid=N1")->body;
    // N1 sets detail_actions to false, so its page must not offer the reserve button that S3 has
    // above.
    EXPECT_EQ(bare.find("imasugu"), std::string::npos);

    // Without single_hit_detail the same query gives a list of one row, which is where the
    // unlabelled buttons can be checked.
    load_fixture(catalog_fixture());
    const std::string list = results(visitor, "kw1=%E7%84%A1%E6%A8%99");
    const std::string ops = slice(list, "<td class=\"ops\">", "</td>");
    // Both labels of U1 are empty, so its two buttons are drawn as images. The missing alt text
    // checked next leaves a script nothing to read, so the targets of the buttons have to tell
    // them apart.
    EXPECT_EQ(count_of(ops, "<img src=\"img/btn.svg\""), 2);
    EXPECT_EQ(ops.find("alt="), std::string::npos);
    EXPECT_LT(ops.find("cartAdd"), ops.find("WOpacTifRsvCfmDispAction.do")); // cart first, reserve last
}

TEST(DemoOpacCatalog, CartAddKeepsOrderAndReturnsOnlyToCataloguePages) {
    load_fixture(catalog_fixture());
    SiteClient visitor(shared_site());
    // The cart is read from the card at the end, so the visitor has to be signed in before
    // anything is added.
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    const std::string back = "WOpacTifTilListDispAction.do?kw1=a&startIndex=0&listcnt=10";
    auto r = visitor.post_form("/licsxp-opac/WOpacCommonToYoyCartAddAction.do", {{"bibid", "S4"}, {"back", back}});
    EXPECT_EQ(r->get_header_value("Location"), back);
    visitor.post_form("/licsxp-opac/WOpacCommonToYoyCartAddAction.do", {{"bibid", "S3"}, {"back", back}});
    // Adding S4 again must neither duplicate it nor move it behind S3, as the final comparison
    // shows.
    visitor.post_form("/licsxp-opac/WOpacCommonToYoyCartAddAction.do", {{"bibid", "S4"}, {"back", back}});
    // One request covers two refusals: XX is not in the catalogue and must not enter the cart, and
    // a return address outside the catalogue pages is replaced by the search form.
    auto away = visitor.post_form("/licsxp-opac/WOpacCommonToYoyCartAddAction.do",
                                  {{"bibid", "XX"}, {"back", "http://elsewhere.example/"}});
    EXPECT_EQ(away->get_header_value("Location"), "WOpacTifSchCmpdDispAction.do");
    const auto cart = admin_get(shared_site(), "/__admin/state")["cards"][0]["cart"];
    // Arrays compare by position, so this checks the order of first adding as well as the
    // contents.
    EXPECT_EQ(cart, json::array({"S4", "S3"}));
}

} // namespace
} // namespace shelfwise::demo_opac

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// S5 is free to reserve, and S6 is already on the card's list. The existing reservation names no
// catalogue id, so its title is what links it to S6.
json reservable(json scenario = json::object()) {
    json items =
        json::array({json{{"id", "S5"}, {"title", "星屑の庭 5"}}, json{{"id", "S6"}, {"title", "星屑の庭 6"}}});
    // The test of a successful reservation expects the next id after this one, 700010, so the two
    // numbers have to be changed together.
    json reservations = json::array({json{{"id", "700009"}, {"title", "星屑の庭 6"}}});
    return json{
        {"today", "2026-12-20"},
        {"scenario", scenario},
        {"catalog", items},
        {"cards",
         json::array({json{{"card_number", "1234567890"}, {"password", "pw-1"}, {"reservations", reservations}}})}};
}

// The address is fixed to S5, so the tests that open it go on to submit the same id.
constexpr const char* CONFIRM_PAGE = "/licsxp-opac/WOpacTifRsvCfmDispAction.do?bibid=S5";
constexpr const char* SUBMIT = "/licsxp-opac/WOpacTifRsvCmpAction.do";

TEST(DemoOpacReservation, ConfirmThenDoneAddsToTheReservationList) {
    load_fixture(reservable());
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    const std::string confirm = visitor.get(CONFIRM_PAGE)->body;
    // The quotes of the script appear as &quot; because the call stands inside an HTML attribute.
    EXPECT_NE(
        confirm.find("value=\"予約を確定する\" onclick=\"return confirm(&quot;予約します。よろしいですか？&quot;);\""),
        std::string::npos);
    // These words must not occur anywhere on the confirmation page. The cart and login pages use
    // some of them, and a reader that tells pages apart by their text would take this one for
    // another.
    for (const char* word : {"予約候補", "予約カート", "予約確認", "ログイン認証"}) {
        EXPECT_EQ(confirm.find(word), std::string::npos) << word;
    }
    const std::string done = visitor.post_form(SUBMIT, {{"bibid", "S5"}})->body;
    EXPECT_NE(done.find("alert(\"予約登録出来ました。\")"), std::string::npos);
    EXPECT_NE(done.find("予約を受け付けました"), std::string::npos);
    const std::string list = visitor.get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv")->body;
    // One reservation from the fixture plus the new one for S5 makes 2.
    EXPECT_NE(list.find("予約している書誌は 2 件です。"), std::string::npos);
    EXPECT_NE(slice(list, "<tr data-yoycod=\"700010\">", "</tr>").find("星屑の庭 5"), std::string::npos);

    // The same title again, and a title already on the list, are refused in red.
    const std::string again = visitor.post_form(SUBMIT, {{"bibid", "S6"}})->body;
    EXPECT_NE(again.find("<font color=\"red\">既に予約されています。予約できません。</font>"), std::string::npos);
}

TEST(DemoOpacReservation, OutcomesAndLimit) {
    struct Case {
        json scenario;
        const char* text;   // on the page after the confirm button
        bool alert;         // completion alert raised
        std::size_t listed; // reservations afterwards
    };
    // The card starts with one reservation, so listed is 2 where S5 was really added and 1 where
    // it was not. silent reserves without saying so, while not_reflected claims success and raises
    // the alert but adds nothing. A limit of 1 is already reached by the fixture, and an empty
    // alert text removes the alert without affecting the reservation.
    const Case cases[] = {
        {json{{"reserve_outcome", "silent"}}, "処理が終了しました", false, 2},
        {json{{"reserve_outcome", "not_reflected"}}, "予約を受け付けました", true, 1},
        {json{{"reserve_outcome", "error"}}, "予約できません", false, 1},
        {json{{"reservation_limit", 1}}, "予約件数が上限です。予約できません。", false, 1},
        {json{{"reserve_done_alert", ""}}, "予約を受け付けました", false, 2},
    };
    for (const auto& c : cases) {
        load_fixture(reservable(c.scenario));
        SiteClient visitor(shared_site());
        // Every case gets a new fixture and a new client, so an earlier reservation or session
        // cannot influence it. A failed ASSERT ends the whole test, including the cases still to
        // come.
        ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
        const std::string page = visitor.post_form(SUBMIT, {{"bibid", "S5"}})->body;
        EXPECT_NE(page.find(c.text), std::string::npos) << c.scenario.dump();
        // Compared as booleans so that an unexpected alert fails just as a missing one does.
        EXPECT_EQ(page.find("alert(") != std::string::npos, c.alert) << c.scenario.dump();
        EXPECT_EQ(admin_get(shared_site(), "/__admin/state")["cards"][0]["reservations"].size(), c.listed)
            << c.scenario.dump();
    }
}

TEST(DemoOpacReservation, LoginAskedAgainBeforeOrAfterTheConfirmButton) {
    load_fixture(reservable({{"reserve_reauth", "before_confirm"}}));
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    // In this mode the login page takes the place of the confirmation page, before any submit.
    const std::string login = visitor.get(CONFIRM_PAGE)->body;
    EXPECT_NE(login.find("ログイン認証"), std::string::npos);
    EXPECT_NE(login.find("id=\"usrcardnumber\""), std::string::npos);
    EXPECT_NE(login.find("id=\"password\""), std::string::npos);
    auto wrong = visitor.post_form("/licsxp-opac/WOpacTifRsvLoginAction.do",
                                   {{"bibid", "S5"}, {"usrcardnumber", "1234567890"}, {"j_password", "x"}});
    EXPECT_NE(wrong->body.find("正しくありません"), std::string::npos);
    auto ok = visitor.post_form("/licsxp-opac/WOpacTifRsvLoginAction.do",
                                {{"bibid", "S5"}, {"usrcardnumber", "1234567890"}, {"j_password", "pw-1"}});
    // The redirect keeps the volume id, so the visitor gets back to the confirmation of the same
    // title.
    EXPECT_EQ(ok->get_header_value("Location"), "WOpacTifRsvCfmDispAction.do?bibid=S5&step=confirm");
    // This address carries no step parameter, so the page appears because the accepted login is
    // remembered from the request before.
    EXPECT_NE(visitor.get(CONFIRM_PAGE)->body.find("予約を確定する"), std::string::npos);

    load_fixture(reservable({{"reserve_reauth", "after_confirm"}}));
    SiteClient other(shared_site());
    ASSERT_TRUE(other.sign_in("1234567890", "pw-1"));
    EXPECT_NE(other.get(CONFIRM_PAGE)->body.find("予約を確定する"), std::string::npos);
    // Here the confirmation page comes up at once and the submit is what asks for the login. The
    // count checked next is still the fixture's own reservation.
    EXPECT_NE(other.post_form(SUBMIT, {{"bibid", "S5"}})->body.find("ログイン認証"), std::string::npos);
    EXPECT_EQ(admin_get(shared_site(), "/__admin/state")["cards"][0]["reservations"].size(), 1u);
    other.post_form("/licsxp-opac/WOpacTifRsvLoginAction.do",
                    {{"bibid", "S5"}, {"usrcardnumber", "1234567890"}, {"j_password", "pw-1"}});
    // The volume is submitted again after the login. Two submits together add one reservation,
    // taking the count from 1 to 2.
    EXPECT_NE(other.post_form(SUBMIT, {{"bibid", "S5"}})->body.find("予約を受け付けました"), std::string::npos);
    EXPECT_EQ(admin_get(shared_site(), "/__admin/state")["cards"][0]["reservations"].size(), 2u);
}

} // namespace
} // namespace shelfwise::demo_opac
