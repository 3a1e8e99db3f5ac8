// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation cart and ordered applications of the demo site, checked over plain HTTP; the
// dialogs the scripts raise are checked in a real browser (browser_test.cpp).
#include "site_client.h"

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// The same number is written out in the /__admin/card addresses further down, so a change here has
// to be made there as well.
constexpr const char* CARD = "1234567890";
constexpr const char* CART = "/licsxp-opac/WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1";
constexpr const char* ORDER_FORM = "/licsxp-opac/WOpacCommonToYoyOrderDispAction.do";
constexpr const char* APPLY = "/licsxp-opac/WOpacCommonToYoyOrderCmpAction.do";
constexpr const char* ORDER_LOGIN = "/licsxp-opac/WOpacCommonToYoyOrderLoginAction.do";

// Volumes 3 to 5 of one series and an unrelated title, all four already in the cart.
json cart_site(json scenario = json::object()) {
    json items = json::array();
    // The id carries the volume number, S3 for 星屑の庭 3, so an expected id can be read straight from
    // a title and back.
    for (int v = 3; v <= 5; ++v) {
        items.push_back({{"id", "S" + std::to_string(v)},
                         {"title", "星屑の庭 " + std::to_string(v)},
                         {"series", "ジャンプ コミックス"},
                         {"publisher", "星雲社"}});
    }
    // K1 comes last in the catalogue but first in the cart below. That difference lets a test tell
    // cart order from catalogue order.
    items.push_back({{"id", "K1"}, {"title", "古書店の猫 1"}, {"publisher", "灯火社"}});
    // A fixed date keeps runs independent of the clock. The card list is built with json::array so
    // that its single card remains an element of an array, which card_state() indexes with [0].
    return json{{"today", "2026-12-20"},
                {"scenario", scenario},
                {"catalog", items},
                {"cards",
                 json::array({json{{"card_number", CARD}, {"password", "pw-1"}, {"cart", {"K1", "S3", "S4", "S5"}}}})}};
}

// Returns a snapshot by value. It does not follow later requests, so call it again after each step
// whose effect is to be checked. Index 0 is enough because cart_site() defines one card.
json card_state() {
    return admin_get(shared_site(), "/__admin/state")["cards"][0];
}

// Call this after load_fixture(), since the card and password it signs in with come from
// cart_site(). It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value; a failed sign-in is therefore recorded and the test carries on.
SiteClient signed_in() {
    SiteClient visitor(shared_site());
    EXPECT_TRUE(visitor.sign_in(CARD, "pw-1"));
    return visitor;
}

// Params is a multimap, so one field name can appear several times, as ticked check boxes do in a
// browser. The cart page names the field chk, while the application and login forms send the same
// ids as bibid.
httplib::Params ticked(std::initializer_list<const char*> ids, const char* name = "chk") {
    httplib::Params p;
    for (const char* id : ids) {
        p.emplace(name, id);
    }
    return p;
}

TEST(DemoOpacCart, CartListsTheCardsVolumesWithOneCheckBoxPerRow) {
    load_fixture(cart_site());
    SiteClient visitor = signed_in();
    // The body is copied into a string because the response object is a temporary that ends with
    // this statement.
    const std::string cart = visitor.get(CART)->body;
    EXPECT_NE(cart.find("<h2>予約カート</h2>"), std::string::npos);
    EXPECT_NE(cart.find("予約カートの資料は 4 件です。"), std::string::npos);
    EXPECT_EQ(count_of(cart, "<input type=\"checkbox\""), 4);
    EXPECT_NE(cart.find("<tr><td><input type=\"checkbox\" name=\"chk\" value=\"S4\"></td><td class=\"title\">星屑の庭 "
                        "4</td><td>ジャンプ コミックス</td>"),
              std::string::npos);
    // K1 stands before S3 in the cart but after it in the catalogue, so this fails if rows follow
    // the catalogue.
    EXPECT_LT(cart.find("value=\"K1\""), cart.find("value=\"S3\"")); // cart order
    EXPECT_NE(cart.find("<input type=\"submit\" value=\"受取順を指定して予約\">"), std::string::npos);

    // Filled from the admin side, and grown by unrelated rows.
    EXPECT_EQ(admin_post(shared_site(), "/__admin/card?card=1234567890", {{"cart", {"S5"}}}), 200);
    // NOPE is not in the catalogue, so the request has to be refused.
    EXPECT_EQ(admin_post(shared_site(), "/__admin/card?card=1234567890", {{"cart", {"NOPE"}}}), 400);
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario", {{"cart_extra_rows", 200}}), 200);
    const std::string big = visitor.get(CART)->body;
    // 201 is the one volume S5 plus 200 extra rows, so the refused request above neither emptied
    // nor lengthened the cart.
    EXPECT_EQ(count_of(big, "<input type=\"checkbox\""), 201);
    EXPECT_NE(big.find("value=\"X0200\"></td><td class=\"title\">暮らしの歳時記 200</td>"), std::string::npos);

    // The empty message needs both sources of rows at zero: the card's own cart here and the extra
    // rows in the next request. An explicit json::array() is used because bare braces would make a
    // null.
    EXPECT_EQ(admin_post(shared_site(), "/__admin/card?card=1234567890", {{"cart", json::array()}}), 200);
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario", {{"cart_extra_rows", 0}}), 200);
    EXPECT_NE(visitor.get(CART)->body.find("予約カートに資料はありません。"), std::string::npos);
    // A new client has no signed-in session, so it is redirected instead of being shown a cart.
    EXPECT_EQ(SiteClient(shared_site()).get(CART)->status, 302); // signed-in pages only
}

TEST(DemoOpacCart, ReceiptOrderFormHasOneSelectPerTickedVolumeInItsRow) {
    struct Case {
        const char* options;
        const char* last_option; // of a three-volume form
        int option_count;        // besides the unchosen one
    };
    // With three volumes ticked, full offers 1 to 3, short stops at 2, one number fewer than there
    // are volumes, and text offers three entries with a suffix after the number but plain numbers
    // as values.
    const Case cases[] = {{"full", "<option value=\"3\">3</option>", 3},
                          {"short", "<option value=\"2\">2</option>", 2},
                          {"text", "<option value=\"3\">3番目</option>", 3}};
    for (const auto& c : cases) {
        load_fixture(cart_site({{"order_options", c.options}}));
        SiteClient visitor = signed_in();
        // The ids are ticked out of volume order, and K1 is left out so that its absence from the
        // form can be checked.
        const std::string form = visitor.post_form(ORDER_FORM, ticked({"S5", "S3", "S4"}))->body;
        EXPECT_EQ(count_of(form, "<select "), 3) << c.options;
        EXPECT_EQ(form.find("古書店の猫"), std::string::npos) << c.options; // not ticked
        // Cutting out the row for volume 4 ties the select and the hidden id to that title; a
        // search of the whole form could match another volume's controls.
        const std::string row = slice(form, "<tr><td class=\"title\">星屑の庭 4</td>", "</tr>");
        EXPECT_NE(row.find("<select name=\"order_S4\"><option value=\"\" selected>選択</option>"), std::string::npos);
        // Requiring </select> directly after the option proves it is the last one. For short this
        // means that no 3 follows the 2.
        EXPECT_NE(row.find(std::string(c.last_option) + "</select>"), std::string::npos) << c.options;
        // The blank 選択 entry is counted too, so full gives 3 + 1 = 4 and short gives 2 + 1 = 3.
        EXPECT_EQ(count_of(row, "<option value=\""), c.option_count + 1) << c.options;
        EXPECT_NE(row.find("<input type=\"hidden\" name=\"bibid\" value=\"S4\">"), std::string::npos);
        EXPECT_NE(form.find("<input type=\"button\" value=\"順番予約申込み\" onclick=\"orderApply()\">"),
                  std::string::npos);
    }
    // No fixture is loaded here, so this visitor still works on the one from the last pass of the
    // loop.
    SiteClient visitor = signed_in();
    EXPECT_NE(visitor.post_form(ORDER_FORM, {})->body.find("予約する資料を選択してください。"), std::string::npos);
}

TEST(DemoOpacCart, ApplicationScriptsPlayTheChosenDialogs) {
    // Each fragment is chosen to tell its variant from the others. For done_only the submit
    // follows directly on the form lookup, leaving no room for a confirm between them; for
    // double_confirm the && means the second question is asked after the first is accepted.
    const std::pair<const char*, const char*> cases[] = {
        {"normal", "if(confirm(\"順番予約を申し込みます。よろしいですか？\")){f.submit();}"},
        {"done_only", "var f=document.getElementById('OrderForm');f.submit();}"},
        {"double_confirm",
         "if(confirm(\"順番予約を申し込みます。よろしいですか？\")&&confirm("
         "\"順番予約を申し込みます。よろしいですか？\"))"},
        {"select_message", "受取順を選択してください。"},
    };
    for (const auto& [variant, script] : cases) {
        load_fixture(cart_site({{"ordered_dialogs", variant}}));
        const std::string form = signed_in().post_form(ORDER_FORM, ticked({"S3"}))->body;
        // The search is limited to the body of orderApply(), so the same words elsewhere on the
        // page cannot satisfy it.
        EXPECT_NE(slice(form, "function orderApply()", "</script>").find(script), std::string::npos) << variant;
    }
}

TEST(DemoOpacCart, OrderedApplicationReservesTheTickedVolumesAsOneSetInTheChosenOrder) {
    load_fixture(cart_site());
    SiteClient visitor = signed_in();
    // The ids are posted as S3, S4, S5 while the numbers below ask for S5, S3, S4. The result can
    // match only if the numbers decide the order.
    httplib::Params form = ticked({"S3", "S4", "S5"}, "bibid");
    form.emplace("order_S3", "2");
    form.emplace("order_S4", "3");
    form.emplace("order_S5", "1");
    const std::string done = visitor.post_form(APPLY, form)->body;
    EXPECT_NE(done.find("alert(\"予約登録出来ました。\")"), std::string::npos);

    const json card = card_state();
    // ASSERT is needed before the indexing below, because reading past the end of a const json
    // array is undefined.
    ASSERT_EQ(card["reservations"].size(), 3u);
    const char* order[] = {"星屑の庭 5", "星屑の庭 3", "星屑の庭 4"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(card["reservations"][i]["title"], order[i]);
        // The group value itself is not fixed by the test; the three entries just have to share
        // it, which makes them one set.
        EXPECT_EQ(card["reservations"][i]["group"], card["reservations"][0]["group"]);
    }
    EXPECT_EQ(card["cart"], json::array({"K1"})); // the unrelated volume stays, unapplied
    ASSERT_EQ(card["applications"].size(), 3u);
    for (const auto& a : card["applications"]) {
        EXPECT_EQ(a["kind"], "ordered");
        EXPECT_EQ(a["outcome"], "reserved");
        // One submit counts as one press however many volumes it carries, so all three records
        // show 1.
        EXPECT_EQ(a["press"], 1);
    }
    // Records follow the chosen order, not the posted one, so S5 comes first. Its order is
    // compared with the number 1, although the form sent it as text.
    EXPECT_EQ(card["applications"][0]["bibid"], "S5");
    EXPECT_EQ(card["applications"][0]["order"], 1);

    const std::string list = visitor.get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv")->body;
    // The list draws the set as a bracket, ┌ for the first, │ for the middle and └ for the last,
    // and the rows must appear in that sequence.
    EXPECT_LT(list.find("<td>┌1</td>"), list.find("<td>│2</td>"));
    EXPECT_LT(list.find("<td>│2</td>"), list.find("<td>└3</td>"));
}

TEST(DemoOpacCart, RefusedOrderedApplicationsReserveNothing) {
    struct Case {
        json scenario;
        std::vector<std::pair<std::string, std::string>> form;
        const char* message;
        bool alert;
    };
    // A form that is valid in itself, used where the refusal has to come from the scenario and not
    // from the input.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"bibid", "S3"}, {"bibid", "S4"}, {"order_S3", "1"}, {"order_S4", "2"}};
    // The first three forms fail on the order numbers: a duplicate, a missing one, and 1x, which a
    // lenient parser would read as 1. They are answered in the page without an alert. The other
    // three raise one. With a limit of 1, two volumes are refused together instead of one being
    // taken, and X0001 is a row in the cart that has no catalogue entry.
    const Case cases[] = {
        {json::object(),
         {{"bibid", "S3"}, {"bibid", "S4"}, {"order_S3", "1"}, {"order_S4", "1"}},
         "受取順を選択してください。",
         false},
        {json::object(), {{"bibid", "S3"}, {"bibid", "S4"}, {"order_S3", "1"}}, "受取順を選択してください。", false},
        {json::object(),
         {{"bibid", "S3"}, {"bibid", "S4"}, {"order_S3", "1x"}, {"order_S4", "2"}},
         "受取順を選択してください。",
         false},
        {{{"ordered_dialogs", "error"}}, good, "エラーが発生しました。予約登録できません。", true},
        {{{"reservation_limit", 1}}, good, "予約件数が上限です。予約できません。", true},
        {{{"cart_extra_rows", 1}},
         {{"bibid", "S3"}, {"bibid", "X0001"}, {"order_S3", "1"}, {"order_X0001", "2"}},
         "該当する書誌がありません。",
         true},
    };
    for (const auto& c : cases) {
        load_fixture(cart_site(c.scenario));
        httplib::Params form;
        for (const auto& [k, v] : c.form) {
            form.emplace(k, v);
        }
        const std::string page = signed_in().post_form(APPLY, form)->body;
        EXPECT_NE(page.find(c.message), std::string::npos) << c.scenario.dump();
        EXPECT_EQ(page.find("alert(") != std::string::npos, c.alert) << c.scenario.dump();
        const json card = card_state();
        // All or nothing: in the last case S3 is a valid volume, yet it must not be reserved when
        // X0001 fails.
        EXPECT_TRUE(card["reservations"].empty()) << c.scenario.dump();
        // Refused volumes stay in the cart. An extra row is not part of the card's stored cart, so
        // the size is 4 there too.
        EXPECT_EQ(card["cart"].size(), 4u) << c.scenario.dump();
        // A refusal is still recorded, with one application for each posted volume.
        ASSERT_EQ(card["applications"].size(), 2u) << c.scenario.dump();
        EXPECT_EQ(card["applications"][1]["outcome"], "refused");
    }
}

TEST(DemoOpacCart, LoginAfterTheApplicationRebuildsTheFormAndNeedsASecondPress) {
    load_fixture(cart_site({{"ordered_reauth", true}}));
    SiteClient visitor = signed_in();
    httplib::Params form = ticked({"S3", "S4"}, "bibid");
    form.emplace("order_S3", "1");
    form.emplace("order_S4", "2");
    // The first press leads to the login page instead of a result, and nothing may be reserved
    // yet.
    const std::string login = visitor.post_form(APPLY, form)->body;
    EXPECT_NE(login.find("ログイン認証"), std::string::npos);
    EXPECT_NE(login.find("id=\"usrcardnumber\""), std::string::npos);
    EXPECT_TRUE(card_state()["reservations"].empty());

    // The volume ids travel with the login request, which is what allows the form to be rebuilt
    // afterwards. The order numbers are not sent along.
    httplib::Params wrong = ticked({"S3", "S4"}, "bibid");
    wrong.emplace("usrcardnumber", CARD);
    wrong.emplace("j_password", "x");
    EXPECT_NE(visitor.post_form(ORDER_LOGIN, wrong)->body.find("正しくありません"), std::string::npos);
    httplib::Params again = ticked({"S3", "S4"}, "bibid");
    again.emplace("usrcardnumber", CARD);
    again.emplace("j_password", "pw-1");
    const std::string rebuilt = visitor.post_form(ORDER_LOGIN, again)->body;
    EXPECT_EQ(count_of(rebuilt, "<select "), 2);
    // Both counts being 2 means that every selected entry is a blank one, so the earlier choices
    // of 1 and 2 are gone and have to be made again.
    EXPECT_EQ(count_of(rebuilt, " selected>"), 2); // only the unchosen entries
    EXPECT_EQ(count_of(rebuilt, "<option value=\"\" selected>選択</option>"), 2);

    // The same application is posted a second time, since logging in does not complete the first.
    visitor.post_form(APPLY, form);
    const json card = card_state();
    EXPECT_EQ(card["reservations"].size(), 2u);
    // Two volumes times two presses give four records; the two login attempts add none. Indexes 0
    // and 1 belong to the first press, 2 and 3 to the second.
    ASSERT_EQ(card["applications"].size(), 4u);
    EXPECT_EQ(card["applications"][0]["outcome"], "reauthentication");
    EXPECT_EQ(card["applications"][0]["press"], 1);
    EXPECT_EQ(card["applications"][3]["outcome"], "reserved");
    EXPECT_EQ(card["applications"][3]["press"], 2);
}

} // namespace
} // namespace shelfwise::demo_opac
