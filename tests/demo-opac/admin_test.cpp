// SPDX-License-Identifier: GPL-3.0-or-later
#include "site_client.h"

#include <csignal>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// The fixed "today" makes every date that the site derives from it predictable in the expectations
// below.
json two_cards() {
    return json{{"today", "2026-12-20"},
                {"cards",
                 json::array({json{{"card_number", "1111111111"}, {"password", "a"}},
                              json{{"card_number", "2222222222"}, {"password", "b"}}})}};
}

// A patch is refused with 400 for an unknown switch, which the answer names, or for an unknown
// value, and with 404 for a card that the fixture does not have.
TEST(DemoOpacAdmin, ScenarioPatchesAreCheckedAndCardScenariosOverlay) {
    load_fixture(two_cards());
    std::string answer;
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario", {{"refuse_loginn", true}}, &answer), 400);
    EXPECT_NE(answer.find("refuse_loginn"), std::string::npos);
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario", {{"login_fields", "nope"}}), 400);
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario?card=3333", {{"refuse_login", true}}), 404);

    // Only the second card is refused.
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario?card=2222222222", {{"refuse_login", true}}), 200);
    EXPECT_TRUE(SiteClient(shared_site()).sign_in("1111111111", "a"));
    EXPECT_FALSE(SiteClient(shared_site()).sign_in("2222222222", "b"));
    // Global switches merge; null takes a switch away again.
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario", {{"table_class", "list_table"}}), 200);
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario", {{"count_digits", "fullwidth"}}), 200);
    // This snapshot is taken before the null patch. The last check reads the second card's overlay
    // from it, while the check after the patch has to fetch the scenario again.
    auto scenario = admin_get(shared_site(), "/__admin/scenario");
    EXPECT_EQ(scenario["effective"]["table_class"], "list_table");
    EXPECT_EQ(scenario["effective"]["count_digits"], "fullwidth");
    EXPECT_EQ(admin_post(shared_site(), "/__admin/scenario", {{"table_class", nullptr}}), 200);
    // With the switch taken away, the effective value is the default "list" again.
    EXPECT_EQ(admin_get(shared_site(), "/__admin/scenario")["effective"]["table_class"], "list");
    EXPECT_EQ(scenario["cards"]["2222222222"]["refuse_login"], true);
}

// Changes a loan through the visitor's pages, checks the change in the admin state, then resets
// and expects the fixture as loaded. The visitor is kept across the reset to show what becomes of
// its session.
TEST(DemoOpacAdmin, StateCountsRequestsAndResetRestoresTheFixture) {
    json fixture = two_cards();
    // "+0d" is due today, 2026/12/20. The extension below moves it by 14 days to 2027/01/03, and
    // the reset brings the first date back.
    fixture["cards"][0]["loans"] = json::array({json{{"id", "X"}, {"title", "本"}, {"due", "+0d"}}});
    load_fixture(fixture);
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1111111111", "a"));
    visitor.get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend");
    visitor.post_form("/licsxp-opac/WOpacUsrLendExtCmpAction.do", {{"lendcod", "X"}});
    auto state = admin_get(shared_site(), "/__admin/state");
    EXPECT_EQ(state["request_counts"]["usrlend"], 1);
    EXPECT_EQ(state["request_counts"]["login_submit"], 1);
    EXPECT_EQ(state["cards"][0]["loans"][0]["due"], "2027/01/03");
    EXPECT_EQ(state["request_log"].back()["card"], "1111111111");
    EXPECT_FALSE(state["cards"][0].contains("password"));

    ASSERT_EQ(admin_post(shared_site(), "/__admin/reset", json::object()), 200);
    state = admin_get(shared_site(), "/__admin/state");
    EXPECT_EQ(state["cards"][0]["loans"][0]["due"], "2026/12/20");
    EXPECT_EQ(state["session_count"], 0);
    // The old session is gone with the reset.
    EXPECT_EQ(visitor.get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend")->status, 302);

    // Card settings can also be patched one by one; cards[1] is the second card, in fixture order.
    EXPECT_EQ(admin_post(shared_site(), "/__admin/card?card=2222222222", {{"refuse_logins", 2}}), 200);
    EXPECT_EQ(admin_get(shared_site(), "/__admin/state")["cards"][1]["refuse_logins"], 2);
    std::string answer;
    // An unreadable date is refused when the fixture is posted, and the answer quotes the text at
    // fault.
    EXPECT_EQ(admin_post(shared_site(),
                         "/__admin/fixture",
                         {{"cards", {{{"card_number", "1"}, {"loans", {{{"due", "someday"}}}}}}}},
                         &answer),
              400);
    EXPECT_NE(answer.find("someday"), std::string::npos);
}

TEST(DemoOpacAdmin, SampleFixtureUsesDatesRelativeToToday) {
    // Runs a site of its own, because the sample fixture and the date are given when the process
    // starts. With 2026-03-01 as today, the pickup deadline below lies six days ahead.
    DemoOpacProcess site(DemoOpacOptions{DemoOpacProcess::fixture("sample.json"), "2026-03-01", {}, "", 10000});
    const auto state = admin_get(site, "/__admin/state");
    ASSERT_EQ(state["cards"].size(), 2u);
    // A set, so neither the order of the loans nor several loans due on one day matter.
    std::set<std::string> dues;
    for (const auto& c : state["cards"]) {
        for (const auto& l : c["loans"]) {
            dues.insert(l["due"].get<std::string>());
        }
    }
    EXPECT_EQ(dues, (std::set<std::string>{"2026/03/01", "2026/03/02"}));
    const auto& reservations = state["cards"][0]["reservations"];
    EXPECT_EQ(reservations[0]["status"], "取置中");
    EXPECT_EQ(reservations[0]["pickup_deadline"], "2026/03/07");
}

// Each way of stopping gets its own process, as the site shared with the other tests must keep
// running. WIFEXITED tells a process that ended by itself from one killed by a signal.
TEST(DemoOpacAdmin, StopsOnSignalOnShutdownAndAtEndOfInput) {
    DemoOpacProcess by_signal;
    ASSERT_GT(by_signal.port(), 0);
    EXPECT_TRUE(httplib::Client(by_signal.origin()).Get("/licsxp-opac/OpacInitLoginAction.do"));
    const int status = by_signal.stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // A slow page does not hold the stop back: the sleeping request is woken.
    DemoOpacProcess slow;
    // Ten minutes, far beyond the client's read timeout of 60 seconds, so the login page cannot
    // simply finish by itself during the test.
    ASSERT_EQ(admin_post(slow, "/__admin/scenario", {{"slow_ms", {{"login", 600000}}}}), 200);
    std::thread hanging([&] {
        httplib::Client c(slow.origin());
        c.set_read_timeout(60, 0);
        c.Get("/licsxp-opac/OpacInitLoginAction.do");
    });
    // Gives the request time to reach the site and fall asleep there before the shutdown is
    // posted; otherwise the shutdown might meet no waiting request.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(admin_post(slow, "/__admin/shutdown", json::object()), 200);
    // Returns once the request has ended, whether answered or broken off. The thread uses `slow`,
    // so it has to be joined before that object goes.
    hanging.join();
    const int slow_status = slow.stop();
    EXPECT_TRUE(WIFEXITED(slow_status)) << slow_status;

    // Here neither a signal nor a request is sent: closing the process's input must be enough to
    // end it.
    DemoOpacProcess orphan;
    const int eof_status = orphan.close_input_and_wait(10000);
    EXPECT_TRUE(WIFEXITED(eof_status)) << eof_status;
}

} // namespace
} // namespace shelfwise::demo_opac
