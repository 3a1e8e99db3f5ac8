// SPDX-License-Identifier: GPL-3.0-or-later
// Single submission variants of the demo site and its ledger of what was pressed.
#include "site_client.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// The fixture, the sign-in and the repeated login form all use this number. A test that sent
// another one would be asking for a card the site does not have.
constexpr const char* CARD = "1234567890";
constexpr const char* SUBMIT = "/licsxp-opac/WOpacTifRsvCmpAction.do";
constexpr const char* CONFIRM = "/licsxp-opac/WOpacTifRsvCfmDispAction.do?bibid=S5";
constexpr const char* CART_ADD = "/licsxp-opac/WOpacCommonToYoyCartAddAction.do";
constexpr const char* RESERVATIONS = "/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv";

// Builds the fixture that load_fixture hands to the site. S5 and S6 are the only titles and CARD
// the only card, so a test names just the scenario switches it needs, and an id such as "ZZ" is
// unknown to the catalogue.
json site(json scenario = json::object()) {
    json items =
        json::array({json{{"id", "S5"}, {"title", "星屑の庭 5"}}, json{{"id", "S6"}, {"title", "星屑の庭 6"}}});
    return json{{"today", "2026-12-20"},
                {"scenario", scenario},
                {"catalog", items},
                {"cards", json::array({json{{"card_number", CARD}, {"password", "pw-1"}}})}};
}

// Index 0 is enough because site() registers one card. The result is a snapshot: a test that waits
// for a change has to call this again.
json card_state() {
    return admin_get(shared_site(), "/__admin/state")["cards"][0];
}

// Call it after load_fixture, since the card and its password come from the fixture. It uses
// EXPECT and not ASSERT because a fatal assertion cannot leave a function that returns a value, so
// a failed sign-in is reported and the test goes on.
SiteClient signed_in() {
    SiteClient visitor(shared_site());
    EXPECT_TRUE(visitor.sign_in(CARD, "pw-1"));
    return visitor;
}

TEST(DemoOpacLedger, EveryCartAdditionAndApplicationIsKeptInOrderWithoutTheRequestLogCap) {
    // With this switch the first submission is answered by the login form instead of a
    // reservation, which gives the ledger its "reauthentication" entry.
    load_fixture(site({{"reserve_reauth", "after_confirm"}}));
    SiteClient visitor = signed_in();
    const std::string back = "WOpacTifTilListDispAction.do?kw1=a&startIndex=0&listcnt=10";
    // The same title twice and then an id outside the catalogue: one addition that works and two
    // that do not, and all three must be recorded.
    for (const char* id : {"S5", "S5", "ZZ"}) {
        visitor.post_form(CART_ADD, {{"bibid", id}, {"back", back}});
    }
    visitor.post_form(SUBMIT, {{"bibid", "S6"}}); // answered with the login form
    visitor.post_form("/licsxp-opac/WOpacTifRsvLoginAction.do",
                      {{"bibid", "S6"}, {"usrcardnumber", CARD}, {"j_password", "pw-1"}});
    visitor.post_form(SUBMIT, {{"bibid", "S6"}});
    visitor.post_form(SUBMIT, {{"bibid", "S6"}}); // already reserved now
    // More requests than the request log keeps: the ledger still has its first entries.
    for (int i = 0; i < 520; ++i) {
        visitor.get("/licsxp-opac/WOpacTifSchCmpdDispAction.do");
    }
    const json card = card_state();
    // The sizes are asserted before the entries are read, because indexing a const json list past
    // its end is undefined behaviour.
    ASSERT_EQ(card["cart_additions"].size(), 3u);
    EXPECT_EQ(card["cart_additions"][0]["outcome"], "added");
    EXPECT_EQ(card["cart_additions"][0]["title"], "星屑の庭 5");
    EXPECT_EQ(card["cart_additions"][1]["outcome"], "already_in_cart");
    EXPECT_EQ(card["cart_additions"][2]["outcome"], "unknown_title");
    ASSERT_EQ(card["applications"].size(), 3u);
    const char* outcomes[] = {"reauthentication", "reserved", "refused"};
    // Starting from the last cart addition makes the loop check one numbering across both lists:
    // if the third addition had number 3, the applications would need rising numbers above 3. Gaps
    // between them are allowed.
    long last_seq = card["cart_additions"][2]["seq"];
    for (std::size_t i = 0; i < 3; ++i) {
        const json& a = card["applications"][i];
        EXPECT_EQ(a["kind"], "single");
        EXPECT_EQ(a["bibid"], "S6");
        EXPECT_EQ(a["title"], "星屑の庭 6");
        EXPECT_EQ(a["outcome"], outcomes[i]);
        EXPECT_GT(a["seq"].get<long>(), last_seq);
        last_seq = a["seq"];
    }
    EXPECT_EQ(card["applications"][2]["message"], "既に予約されています。予約できません。");

    // Loading a fixture also empties both ledger lists, so nothing pressed in one test shows up in
    // the next.
    load_fixture(site());
    EXPECT_TRUE(card_state()["applications"].empty());
    EXPECT_TRUE(card_state()["cart_additions"].empty());
}

TEST(DemoOpacLedger, AnApplicationHeldBeforeItsHandlerIsOnRecordOnlyOnceTheHandlerRan) {
    // The submission is held for 1500 ms before its handler runs. That leaves a window in which
    // the request is already counted but nothing is recorded yet.
    load_fixture(site({{"slow_before_ms", {{"reserve_done", 1500}}}}));
    SiteClient visitor = signed_in();
    // std::launch::async is needed: a deferred call would start only at get(), and the polling
    // below would wait for a request nobody had sent. The visitor is captured by reference and has
    // to outlive the call.
    auto pressed = std::async(std::launch::async, [&] { return visitor.post_form(SUBMIT, {{"bibid", "S5"}}); });
    json state;
    for (int i = 0; i < 200; ++i) {
        state = admin_get(shared_site(), "/__admin/state");
        // The default of 0 covers the time before the site has a counter for this request.
        if (state["request_counts"].value("reserve_done", 0) > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This also catches a loop that ran through its 200 polls without seeing the request.
    EXPECT_EQ(state["request_counts"].value("reserve_done", 0), 1);
    // The counter and both lists come from the same snapshot, so they describe one moment and not
    // two.
    EXPECT_TRUE(state["cards"][0]["applications"].empty());
    EXPECT_TRUE(state["cards"][0]["reservations"].empty());
    // get() waits for the answer, so the ledger is read after the handler has run.
    ASSERT_TRUE(pressed.get());
    EXPECT_EQ(card_state()["applications"].size(), 1u);

    // slow_ms delays only the answer: the reservation exists before the page arrives.
    load_fixture(site({{"slow_ms", {{"reserve_done", 1500}}}}));
    SiteClient other = signed_in();
    auto late = std::async(std::launch::async, [&] { return other.post_form(SUBMIT, {{"bibid", "S5"}}); });
    json card = json::object();
    // The empty object gives an empty list on the first check, so the loop enters and fetches the
    // state at least once.
    for (int i = 0; i < 200 && card.value("applications", json::array()).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        card = card_state();
    }
    EXPECT_EQ(card["applications"].size(), 1u);
    EXPECT_EQ(card["reservations"].size(), 1u);
    // A wait of zero only asks whether the answer is there. Timeout shows that the reservation was
    // recorded while the page was still held back, which needs the polling to finish within the
    // 1500 ms.
    EXPECT_EQ(late.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(late.get());
}

TEST(DemoOpacSubmission, ConfirmButtonForms) {
    struct Case {
        const char* variant;
        // It ends at "confirm(" so that the row does not depend on the wording of the dialog.
        const char* control; // the confirm control's markup, up to its guard
    };
    const Case cases[] = {
        {"input", "<input type=\"submit\" value=\"予約を確定する\" onclick=\"return confirm("},
        {"image",
         "<input type=\"image\" src=\"img/kakutei.svg\" alt=\"確定\" width=\"96\" height=\"22\" onclick=\"return "
         "confirm("},
        {"image_bare",
         "<input type=\"image\" src=\"img/kakutei.svg\" width=\"96\" height=\"22\" onclick=\"return confirm("},
        {"link", "<a href=\"#\" class=\"kakutei\" onclick=\"if(confirm("},
        {"apply", "<button type=\"submit\" onclick=\"return confirm("},
    };
    for (const auto& c : cases) {
        load_fixture(site({{"confirm_button", c.variant}}));
        // Each variant has a fixture of its own and so needs a new sign-in. The body is copied
        // into page because the temporary client and its answer are gone after this line.
        const std::string page = signed_in().get(CONFIRM)->body;
        EXPECT_NE(page.find(c.control), std::string::npos) << c.variant;
        // Counting inside the form alone keeps words elsewhere on the page out of the totals.
        const std::string form = slice(page, "<form method=\"post\" action=\"WOpacTifRsvCmpAction.do\">", "</form>");
        // Exactly one control that could confirm, and no other with the words of the others.
        EXPECT_EQ(count_of(form, "予約を確定"), std::string(c.variant) == "input" ? 1 : 0) << c.variant;
        EXPECT_EQ(count_of(form, "申込"), std::string(c.variant) == "apply" ? 1 : 0) << c.variant;
        // rfind with position 0 tests for a prefix, so "image" and "image_bare" both expect one
        // match, from the file name of the picture. For "link" the match is the class name. The
        // variant is turned into a std::string so that text is compared and not pointers.
        EXPECT_EQ(count_of(form, "kakutei"),
                  std::string(c.variant).rfind("image", 0) == 0 ? 1
                  : c.variant == std::string("link")            ? 1
                                                                : 0)
            << c.variant;
    }
    // Without a dialog text the link keeps its script but its guard becomes the constant true. The
    // quotes appear as &#39; because the script sits inside an attribute.
    load_fixture(site({{"reserve_confirm_dialog", ""}, {"confirm_button", "link"}}));
    EXPECT_NE(signed_in().get(CONFIRM)->body.find("if(true){this.closest(&#39;form&#39;).submit();}"),
              std::string::npos);
}

TEST(DemoOpacSubmission, IntermediatePageComesBeforeTheConfirmation) {
    for (const char* variant : {"cart", "confirm"}) {
        load_fixture(site({{"reserve_intermediate", variant}, {"reserve_reauth", "before_confirm"}}));
        SiteClient visitor = signed_in();
        const std::string first = visitor.get(CONFIRM)->body;
        EXPECT_NE(first.find(std::string(variant) == "cart" ? "予約カート" : "予約確認"), std::string::npos);
        EXPECT_NE(first.find("<input type=\"button\" value=\"予約する\""), std::string::npos);
        // Neither the words of a final confirmation nor the login may show yet, although this
        // scenario asks for a login before the confirmation.
        for (const char* word : {"確定", "申込", "ログイン認証"}) {
            EXPECT_EQ(first.find(word), std::string::npos) << word;
        }
        // The intermediate page's button leads to the confirmation proper (here after the login).
        const std::string next = visitor.get(std::string(CONFIRM) + "&step=confirm")->body;
        EXPECT_NE(next.find("ログイン認証"), std::string::npos);
        auto login = visitor.post_form("/licsxp-opac/WOpacTifRsvLoginAction.do",
                                       {{"bibid", "S5"}, {"usrcardnumber", CARD}, {"j_password", "pw-1"}});
        // The login answers with a redirect whose target is relative to the application's folder,
        // so the folder is put in front before the page is fetched.
        const std::string confirm = visitor.get("/licsxp-opac/" + login->get_header_value("Location"))->body;
        EXPECT_NE(confirm.find("value=\"予約を確定する\""), std::string::npos);
        EXPECT_EQ(confirm.find("予約カート"), std::string::npos);
    }
}

TEST(DemoOpacSubmission, CompletionTextsAndRedErrors) {
    struct Case {
        json scenario;
        const char* shown; // markup on the page after the confirm button
        bool alert;
    };
    // The first row empties the alert text, so the result has to appear in the page itself. The
    // last row reaches its error through a limit of 0, which even the first reservation exceeds,
    // and not through reserve_outcome.
    const Case cases[] = {
        {{{"reserve_done_alert", ""}, {"reserve_done_text", "予約完了"}}, "<p class=\"result\">予約完了</p>", false},
        {{{"reserve_outcome", "error"}, {"reserve_error_message", "予約上限に達しているため予約できません。"}},
         "<p><font color=\"red\">予約上限に達しているため予約できません。</font></p>",
         false},
        {{{"reserve_outcome", "error"}, {"reserve_error_style", "error_class"}},
         "<div class=\"error\">システムの都合により予約できません。</div>",
         false},
        {{{"reservation_limit", 0}, {"reserve_error_style", "plain"}},
         "<p class=\"message\">予約件数が上限です。予約できません。</p>",
         false},
    };
    for (const auto& c : cases) {
        load_fixture(site(c.scenario));
        const std::string page = signed_in().post_form(SUBMIT, {{"bibid", "S5"}})->body;
        EXPECT_NE(page.find(c.shown), std::string::npos) << c.scenario.dump();
        // Comparing two booleans checks both directions: an alert that is missing and one that
        // should not be there.
        EXPECT_EQ(page.find("alert(") != std::string::npos, c.alert) << c.scenario.dump();
    }
}

TEST(DemoOpacSubmission, SpoiltAndRepeatedDialogs) {
    load_fixture(site({{"dialog_noise", "huge"}, {"dialog_burst", 50}}));
    SiteClient visitor = signed_in();
    const std::string confirm = visitor.get(CONFIRM)->body;
    EXPECT_GT(confirm.size(), 100u * 1024);
    const std::string done = visitor.post_form(SUBMIT, {{"bibid", "S5"}})->body;
    // The slice begins after the success message that opens the array and ends at the call that
    // shows each entry, so it holds the noise and the 50 notices.
    const std::string script = slice(done, "[\"予約登録出来ました。", "].forEach(function(m){alert(m);})");
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(count_of(script, "お知らせ（"), 50);
    EXPECT_NE(script.find("お知らせ（50/50）"), std::string::npos);
    // The success message and 50 notices make 51 dialogs. At 100 KiB each the script must be
    // longer than 51 * 100 * 1024 = 5222400 bytes.
    EXPECT_GT(script.size(), 51u * 100 * 1024);

    load_fixture(site({{"dialog_noise", "control"}}));
    SiteClient other = signed_in();
    const std::string plain = other.post_form(SUBMIT, {{"bibid", "S5"}})->body;
    // In the raw string the backslashes are literal: the page must carry the control characters as
    // script escapes and not as bytes.
    EXPECT_NE(plain.find(R"(alert("\u0007\u001b[31m予約登録出来ました。\u0000\r\n\t\b)"), std::string::npos);
}

TEST(DemoOpacLists, ReflectionAfterReadsAndFailingReads) {
    struct Case {
        json scenario;
        std::vector<const char*> reads; // per read after the application: "shown", "missing" or "error"
    };
    // Reads count from 1. With reflect_after_reads at 3, reads 1 and 2 miss the title and read 3
    // shows it; with 0 it stays missing for all three reads. The fail_reads row breaks reads 2 and
    // 3 only.
    const Case cases[] = {
        {{}, {"shown"}},
        {{{"reflect_after_reads", 3}}, {"missing", "missing", "shown", "shown"}},
        {{{"reflect_after_reads", 0}}, {"missing", "missing", "missing"}},
        {{{"fail_reads", {{"usrrsv", {2, 3}}}}}, {"shown", "error", "error", "shown"}},
    };
    for (const auto& c : cases) {
        load_fixture(site(c.scenario));
        SiteClient visitor = signed_in();
        visitor.post_form(SUBMIT, {{"bibid", "S5"}});
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            auto r = visitor.get(RESERVATIONS);
            const std::string want = c.reads[i];
            // The error is tested first and needs both the status and its text. A 500 without that
            // text falls through to the title check and would normally count as "missing".
            const std::string got = r->status == 500 && r->body.find("システムエラー") != std::string::npos ? "error"
                                    : r->body.find("星屑の庭 5") != std::string::npos                       ? "shown"
                                                                                                            : "missing";
            EXPECT_EQ(got, want) << c.scenario.dump() << " read " << i + 1;
        }
        // The reservation exists in the site's state in every row: the scenarios change what the
        // list page shows and not what was reserved.
        EXPECT_EQ(card_state()["reservations"].size(), 1u) << c.scenario.dump();
    }
}

} // namespace
} // namespace shelfwise::demo_opac
