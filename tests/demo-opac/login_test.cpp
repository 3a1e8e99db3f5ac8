// SPDX-License-Identifier: GPL-3.0-or-later
#include "site_client.h"

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

using nlohmann::json;

// Drives the demo site's login: the redirect of a first visit, the variants of form and button,
// refusals, and the menu before and after logout. A test loads a one-card fixture whose scenario
// selects the variant, then uses a new SiteClient, since session state hangs on the cookie that
// client keeps. Tests that need only the outcome call sign_in; those that look at a refusal page
// post the form themselves. Delays are checked in the markup and script text, without waiting for
// them.
json one_card(json scenario = json::object()) {
    return json{{"scenario", scenario},
                {"cards", json::array({json{{"card_number", "1234567890"}, {"password", "pw-1"}}})}};
}

constexpr const char* LOGIN = "/licsxp-opac/OpacInitLoginAction.do";

// For "once", the first request gives 302, the second with the same cookie gives 200, and a new
// visitor gets 302 again. This shows that the redirect is remembered per session and not for the
// whole site.
TEST(DemoOpacLogin, FirstVisitRedirectOfAFreshSession) {
    struct Case {
        const char* mode;
        int first;
        int second;
    };
    for (const Case c : {Case{"off", 200, 200}, Case{"once", 302, 200}, Case{"always", 302, 302}}) {
        load_fixture(one_card({{"first_visit_redirect", c.mode}}));
        SiteClient visitor(shared_site());
        auto r1 = visitor.get(LOGIN);
        // Stops here on a transport error, because the result is dereferenced next.
        ASSERT_TRUE(r1);
        EXPECT_EQ(r1->status, c.first) << c.mode;
        if (r1->status == 302) {
            EXPECT_EQ(r1->get_header_value("Location"), "WOpacEsSchCmpdDispAction.do");
        }
        auto r2 = visitor.get(LOGIN);
        EXPECT_EQ(r2->status, c.second) << c.mode;
        // A second visitor has no cookie yet: it is a fresh session again.
        SiteClient other(shared_site());
        EXPECT_EQ(other.get(LOGIN)->status, c.first) << c.mode;
        // The other address of the form never redirects.
        EXPECT_EQ(other.get("/licsxp-opac/OpacLoginDispAction.do")->status, 200) << c.mode;
    }
}

// The card and password fields of a variant must work, and the default pair must not work in the
// others. In "hidden_first" the markup does hold a `userid` field, yet signing in through it has
// to fail.
TEST(DemoOpacLogin, FieldVariantsAcceptOnlyTheirOwnFieldNames) {
    struct Case {
        const char* variant;
        const char* markup_card;
        const char* card_field;
        const char* password_field;
    };
    const Case cases[] = {
        {"userid", "name=\"userid\"", "userid", "password"},
        {"usercd", "id=\"usrcardnumber\"", "usercd", "j_password"},
        {"ids", "id=\"UserIdInput\"", "uid", "passwd"},
        {"hidden_first", "id=\"usrcardnumber\"", "usrcardnumber", "password"},
    };
    for (const auto& c : cases) {
        load_fixture(one_card({{"login_fields", c.variant}}));
        SiteClient visitor(shared_site());
        const std::string form = visitor.get(LOGIN)->body;
        EXPECT_NE(form.find(c.markup_card), std::string::npos) << c.variant;
        EXPECT_TRUE(visitor.sign_in("1234567890", "pw-1", c.card_field, c.password_field)) << c.variant;
        // "userid" is skipped because the pair tried below is its own and would be accepted.
        if (std::string(c.variant) != "userid") {
            SiteClient wrong(shared_site());
            EXPECT_FALSE(wrong.sign_in("1234567890", "pw-1", "userid", "password")) << c.variant;
        }
    }
    // The leftover field comes first in the markup and is never shown.
    load_fixture(one_card({{"login_fields", "hidden_first"}}));
    SiteClient visitor(shared_site());
    const std::string form = visitor.get(LOGIN)->body;
    const auto hidden = form.find("name=\"userid\"");
    // The position is used in the next two checks, so a missing field has to end the test.
    ASSERT_NE(hidden, std::string::npos);
    // A missing id would give npos, which is larger than any position; its presence was already
    // checked for this variant in the loop above.
    EXPECT_LT(hidden, form.find("id=\"usrcardnumber\""));
    // Searches backwards from the field, so only a style that starts before it counts.
    EXPECT_NE(form.rfind("display:none", hidden), std::string::npos);
}

TEST(DemoOpacLogin, ButtonVariantsDelaysAndEnterOnlyForm) {
    struct Case {
        const char* variant;
        const char* markup;
    };
    const Case cases[] = {{"input", "type=\"submit\" value=\"ログイン\""},
                          {"image", "type=\"image\" src=\"img/login.svg\" alt=\"ログイン\""},
                          {"button", "<button type=\"submit\" class=\"login-button\">ログイン</button>"},
                          {"id", "id=\"loginBtn_u\""}};
    for (const auto& c : cases) {
        load_fixture(one_card({{"login_button", c.variant}}));
        SiteClient visitor(shared_site());
        EXPECT_NE(visitor.get(LOGIN)->body.find(c.markup), std::string::npos) << c.variant;
    }

    // Without a button the form must offer the Enter key handler as its way to submit.
    load_fixture(one_card({{"login_button", "none"}}));
    SiteClient enter_only(shared_site());
    const std::string form = enter_only.get(LOGIN)->body;
    EXPECT_EQ(form.find("login-button"), std::string::npos);
    EXPECT_EQ(form.find("type=\"submit\""), std::string::npos);
    EXPECT_NE(form.find("e.key==='Enter'"), std::string::npos);

    load_fixture(one_card({{"login_button_delay_ms", 400}}));
    SiteClient delayed(shared_site());
    const std::string late = delayed.get(LOGIN)->body;
    // The button is in the markup from the start but disabled, and the script enables it after the
    // 400 ms from the scenario.
    EXPECT_NE(late.find("class=\"login-button\" disabled"), std::string::npos);
    EXPECT_NE(late.find("setTimeout(enable,400)"), std::string::npos);

    load_fixture(one_card({{"login_form_delay_ms", 300}}));
    SiteClient form_late(shared_site());
    const std::string empty_area = form_late.get(LOGIN)->body;
    // Here the form itself is late, so the delivered page holds only the empty container.
    EXPECT_NE(empty_area.find("<div id=\"loginArea\"></div>"), std::string::npos);
}

// A refusal answers 200 with a page, where a successful login redirects. The logout text must be
// missing, as it would mark a signed-in page.
TEST(DemoOpacLogin, RefusalsAreShownInTheSiteErrorStyle) {
    struct Case {
        const char* style;
        const char* markup;
    };
    const Case cases[] = {{"font", "<font color=\"red\">利用者番号またはパスワードが正しくありません。</font>"},
                          {"error_class", "<div class=\"error\">"},
                          {"error_id", "<div id=\"error\">"},
                          {"msg_error", "<p class=\"msg_error\">"},
                          {"error_msg", "<span class=\"error_msg\">"}};
    for (const auto& c : cases) {
        load_fixture(one_card({{"error_style", c.style}}));
        SiteClient visitor(shared_site());
        // The login page is visited first so that the post carries any session cookie it set.
        // sign_in would not do here, since it returns only true or false and drops the body.
        visitor.get(LOGIN);
        auto r = visitor.post_form("/licsxp-opac/OpacLoginAction.do", {{"userid", "1234567890"}, {"password", "no"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find(c.markup), std::string::npos) << c.style;
        EXPECT_EQ(r->body.find("ログアウト"), std::string::npos) << c.style;
    }
    // Unknown card and forced refusal read the same; the refusal text can be replaced.
    load_fixture(one_card({{"refuse_login", true}, {"refuse_message", "認証に失敗しました"}}));
    // The credentials are correct, so the refusal comes from the scenario alone. The second post
    // is there to read the message.
    SiteClient visitor(shared_site());
    EXPECT_FALSE(visitor.sign_in("1234567890", "pw-1"));
    auto r = visitor.post_form("/licsxp-opac/OpacLoginAction.do", {{"userid", "1234567890"}, {"password", "pw-1"}});
    EXPECT_NE(r->body.find("認証に失敗しました"), std::string::npos);
}

// The counter belongs to the card, not to the session: one visitor uses it up and a different one
// gets in. Starting from 1, the state ends with one refusal, one login and 0 refusals left.
TEST(DemoOpacLogin, RefuseLoginsCounterFailsOnlyTheFirstAttempts) {
    json fixture = one_card();
    fixture["cards"][0]["refuse_logins"] = 1;
    load_fixture(fixture);
    SiteClient first(shared_site());
    EXPECT_FALSE(first.sign_in("1234567890", "pw-1"));
    SiteClient second(shared_site());
    EXPECT_TRUE(second.sign_in("1234567890", "pw-1"));
    const auto state = admin_get(shared_site(), "/__admin/state");
    EXPECT_EQ(state["cards"][0]["refused_login_count"], 1);
    EXPECT_EQ(state["cards"][0]["login_count"], 1);
    EXPECT_EQ(state["cards"][0]["refuse_logins"], 0);
}

TEST(DemoOpacLogin, MenuAfterSignInAndItsVariants) {
    load_fixture(one_card());
    SiteClient visitor(shared_site());
    ASSERT_TRUE(visitor.sign_in("1234567890", "pw-1"));
    const std::string menu = visitor.get("/licsxp-opac/WOpacMnuTopInitAction.do")->body;
    EXPECT_NE(menu.find(">ログアウト</a>"), std::string::npos);
    // By default the signed-in menu has no password field; the scenario below brings one back.
    EXPECT_EQ(menu.find("type=\"password\""), std::string::npos);

    // The password field stays next to the logout link; a notice in red without a refusal word;
    // the logout control drawn late.
    load_fixture(one_card({{"password_with_logout", true},
                           {"login_notice", "本日は17時で閉館します"},
                           {"logout_delay_ms", 500},
                           {"logout_style", "button"}}));
    SiteClient other(shared_site());
    ASSERT_TRUE(other.sign_in("1234567890", "pw-1"));
    const std::string page = other.get("/licsxp-opac/WOpacMnuTopInitAction.do")->body;
    EXPECT_NE(page.find("<input type=\"password\" name=\"password\">"), std::string::npos);
    EXPECT_NE(page.find("<font color=\"red\">本日は17時で閉館します</font>"), std::string::npos);
    // slice includes both markers, so equality means that nothing stands between them. A missing
    // area would give an empty string and fail too.
    EXPECT_EQ(slice(page, "<span id=\"logoutArea\">", "</span>"), "<span id=\"logoutArea\"></span>");
    // The quotes are backslash-escaped because the control is written inside a script string.
    EXPECT_NE(page.find("value=\\\"ログアウト\\\""), std::string::npos); // in the late script

    // After logout the lists send the visitor back to the login page.
    other.get("/licsxp-opac/OpacLogoutAction.do");
    // The same client is used, so its cookie is still sent; the redirect shows that the session is
    // no longer signed in.
    auto back = other.get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend");
    EXPECT_EQ(back->status, 302);
    EXPECT_EQ(back->get_header_value("Location"), "OpacInitLoginAction.do");
}

} // namespace
} // namespace shelfwise::demo_opac
