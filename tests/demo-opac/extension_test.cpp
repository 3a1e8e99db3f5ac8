// SPDX-License-Identifier: GPL-3.0-or-later
#include "site_client.h"

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// What this request does depends on the extension_flow scenario. By default it shows a
// confirmation page and CONFIRM makes the change; with direct or result it extends the loan
// itself.
constexpr const char* EXTEND = "/licsxp-opac/WOpacUsrLendExtAction.do";
constexpr const char* CONFIRM = "/licsxp-opac/WOpacUsrLendExtCmpAction.do";

// Today is 2026/12/20; loan A is due 2026/12/13 (overdue), B today, R reserved by another user.
json loans_fixture(json scenario = json::object()) {
    // A and B are ordinary loans, and each of the others carries one switch for a special
    // behaviour, so a test picks its case by id. With today at 2026/12/20, +3d means 2026/12/23.
    json loans = json::array({json{{"id", "A"}, {"title", "星の本"}, {"due", "2026/12/13"}},
                              json{{"id", "B"}, {"title", "星の本 2"}, {"due", "+0d"}},
                              json{{"id", "R"}, {"title", "月の本"}, {"due", "+3d"}, {"refuse", "reserved"}},
                              json{{"id", "G"}, {"title", "幻の本"}, {"due", "+3d"}, {"vanish_after_extend", true}},
                              json{{"id", "F"}, {"title", "嘘の本"}, {"due", "+3d"}, {"fake_success", true}},
                              json{{"id", "H"}, {"title", "霞の本"}, {"due", "+3d"}, {"hide_due_after_extend", true}}});
    return json{{"today", "2026-12-20"},
                {"scenario", scenario},
                {"cards", json::array({json{{"card_number", "1234567890"}, {"password", "pw-1"}, {"loans", loans}}})}};
}

TEST(DemoOpacExtension, ConfirmationPageThenDoneMovesTheDueDate) {
    load_fixture(loans_fixture());
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    auto confirm = visitor.post_form(EXTEND, {{"lendcod", "B"}});
    ASSERT_TRUE(confirm);
    EXPECT_NE(confirm->body.find("value=\"延長する\""), std::string::npos);
    // The list class marks the loan table, so its absence shows that this is a page of its own.
    EXPECT_EQ(confirm->body.find("class=\"list\""), std::string::npos); // not the loan list
    // None of the success or refusal wordings may appear yet, since the outcome is not decided at
    // this point.
    for (const char* word : {"延長しました", "延長を受け付け", "貸出期間を延長", "延長できません", "予約が入って"}) {
        EXPECT_EQ(confirm->body.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(due_of("1234567890", "B"), "2026/12/20"); // nothing changes before the confirmation

    auto done = visitor.post_form(CONFIRM, {{"lendcod", "B"}});
    EXPECT_NE(done->body.find("延長しました"), std::string::npos);
    // B was due today, and 14 more days lead from 2026/12/20 to 2027/01/03.
    EXPECT_EQ(due_of("1234567890", "B"), "2027/01/03");
    // An overdue loan counts its new period from today.
    visitor.post_form(CONFIRM, {{"lendcod", "A"}});
    // Counting from the old due date, 2026/12/13, would have given 2026/12/27.
    EXPECT_EQ(due_of("1234567890", "A"), "2027/01/03");
    // The list shows the moved date.
    const std::string list = visitor.get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend")->body;
    // A and B now have the same due date, so the slice starts at the full title of B to be sure
    // that its own row is read.
    EXPECT_NE(slice(list, "星の本 2", "</tr>").find("2027/01/03"), std::string::npos);
    // A second extension of the same loan is refused (one extension allowed).
    auto again = visitor.post_form(EXTEND, {{"lendcod", "B"}});
    EXPECT_NE(again->body.find("既に延長されているため延長できません"), std::string::npos);
    EXPECT_EQ(due_of("1234567890", "B"), "2027/01/03");
}

TEST(DemoOpacExtension, ReservedLoanIsRefusedRightAfterTheClick) {
    load_fixture(loans_fixture());
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    // The refusal comes in answer to the first click, and the next check makes sure that no button
    // to go on is shown with it.
    auto refused = visitor.post_form(EXTEND, {{"lendcod", "R"}});
    EXPECT_NE(refused->body.find("予約が入っているため延長できません"), std::string::npos);
    EXPECT_EQ(refused->body.find("延長する"), std::string::npos);
    // Even a confirmation posted directly does not extend it.
    visitor.post_form(CONFIRM, {{"lendcod", "R"}});
    // The due date is still +3d from the fixture, so CONFIRM applies the refusal by itself and
    // does not rely on the page before it.
    EXPECT_EQ(due_of("1234567890", "R"), "2026/12/23");
}

TEST(DemoOpacExtension, DirectAndResultFlows) {
    load_fixture(loans_fixture({{"extension_flow", "direct"}}));
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    auto direct = visitor.post_form(EXTEND, {{"lendcod", "B"}});
    // The direct flow has no page of its own: the visitor is sent back to the loan list with the
    // date already moved.
    EXPECT_EQ(direct->status, 302);
    EXPECT_EQ(direct->get_header_value("Location"), "WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend");
    EXPECT_EQ(due_of("1234567890", "B"), "2027/01/03");

    load_fixture(loans_fixture({{"extension_flow", "result"}, {"extension_days", 7}}));
    SiteClient other(shared_site());
    ASSERT_TRUE(other.sign_in("1234567890", "pw-1"));
    auto result = other.post_form(EXTEND, {{"lendcod", "B"}});
    // extension_days replaces the usual 14, so B moves from 2026/12/20 by 7 days to 2026/12/27.
    EXPECT_NE(result->body.find("延長しました。新しい返却期限日は 2026/12/27 です。"), std::string::npos);
}

TEST(DemoOpacExtension, SiteThatClaimsSuccessDropsTheRowOrHidesTheNewDate) {
    load_fixture(loans_fixture({{"extension_flow", "result"}}));
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    EXPECT_NE(visitor.post_form(EXTEND, {{"lendcod", "F"}})->body.find("延長しました"), std::string::npos);
    // The page claimed success, but the date is unchanged, so the message alone does not prove an
    // extension.
    EXPECT_EQ(due_of("1234567890", "F"), "2026/12/23");
    EXPECT_NE(visitor.post_form(EXTEND, {{"lendcod", "G"}})->body.find("延長しました"), std::string::npos);
    // G leaves the card once it is extended, and an empty string is what due_of gives for a loan
    // that is no longer there.
    EXPECT_EQ(due_of("1234567890", "G"), "");
    // Extended, but neither the result page nor the list names the new date.
    const auto hidden = visitor.post_form(EXTEND, {{"lendcod", "H"}});
    // The paragraph has to close directly after the sentence, where the result page otherwise goes
    // on to name the new date.
    EXPECT_NE(hidden->body.find("延長しました。</p>"), std::string::npos) << hidden->body;
    EXPECT_EQ(hidden->body.find("新しい返却期限日"), std::string::npos);
    // H is not overdue, so its 14 days count from the due date 2026/12/23 and not from today. The
    // state holds the new date although the pages do not show it.
    EXPECT_EQ(due_of("1234567890", "H"), "2027/01/06");
    const std::string list = visitor.get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend")->body;
    const std::string row = slice(list, "霞の本", "</tr>");
    // The row shows this text in place of a date. The two checks below rule out both the new date
    // and the old one.
    EXPECT_NE(row.find("延長手続中"), std::string::npos) << row;
    EXPECT_EQ(row.find("2027/01/06"), std::string::npos) << row;
    EXPECT_EQ(row.find("2026/12/23"), std::string::npos) << row;
    const auto events = admin_get(shared_site(), "/__admin/state")["cards"][0]["events"];
    // Three extensions were answered with success, and exactly one of them may be logged as merely
    // claimed.
    int claimed = 0;
    for (const auto& e : events) {
        claimed += e["action"] == "claimed_extended" ? 1 : 0;
    }
    EXPECT_EQ(claimed, 1);
}

TEST(DemoOpacExtension, ConfirmDialogAndAlertsAreInThePages) {
    // The alert is keyed by page, and its wording differs from the usual 延長しました text, so finding
    // it shows that the fixture's own message was used.
    load_fixture(loans_fixture({{"extend_confirm_dialog", "延長してよろしいですか？"},
                                {"alerts", {{"extend_confirm", "貸出期間を延長しました"}}}}));
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    const std::string confirm = visitor.post_form(EXTEND, {{"lendcod", "B"}})->body;
    EXPECT_NE(confirm.find("onclick=\"return confirm(&quot;延長してよろしいですか？&quot;);\""), std::string::npos);
    // The confirm dialog belongs to the button on the page before, while the alert belongs to the
    // answer after it. Posting directly skips the dialog, as no script runs here.
    const std::string done = visitor.post_form(CONFIRM, {{"lendcod", "B"}})->body;
    EXPECT_NE(done.find("alert(\"貸出期間を延長しました\")"), std::string::npos);
}

} // namespace
} // namespace shelfwise::demo_opac
