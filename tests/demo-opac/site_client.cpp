// SPDX-License-Identifier: GPL-3.0-or-later
#include "site_client.h"

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {

// Gives the tests an HTTP visitor with a session cookie, admin calls to load fixtures and read
// state, and small helpers for searching HTML. get and post_form send the stored cookie and then
// let keep_cookie replace it from the answer, so calls on one client form one session. Admin calls
// use a short-lived client of their own and leave visitor sessions alone.
SiteClient::SiteClient(const DemoOpacProcess& site) : http_(std::make_unique<httplib::Client>(site.origin())) {
    http_->set_read_timeout(30, 0);
}

httplib::Headers SiteClient::headers() const {
    httplib::Headers h;
    // Without a stored cookie the header is left out, which is how a new visitor looks to the
    // site.
    if (!cookie_.empty()) {
        h.emplace("Cookie", cookie_);
    }
    return h;
}

void SiteClient::keep_cookie(const httplib::Result& r) {
    if (r && r->has_header("Set-Cookie")) {
        const std::string v = r->get_header_value("Set-Cookie");
        // Keeps the name and value only: "a=b; Path=/" becomes "a=b". Without a semicolon, find
        // gives npos and the whole value is kept.
        cookie_ = v.substr(0, v.find(';'));
    }
}

httplib::Result SiteClient::get(const std::string& path) {
    auto r = http_->Get(path, headers());
    keep_cookie(r);
    return r;
}

httplib::Result SiteClient::post_form(const std::string& path, const httplib::Params& form) {
    auto r = http_->Post(path, headers(), form);
    keep_cookie(r);
    return r;
}

bool SiteClient::sign_in(const std::string& card,
                         const std::string& password,
                         const std::string& card_field,
                         const std::string& password_field) {
    auto first = get("/licsxp-opac/OpacInitLoginAction.do");
    if (first && first->status == 302) {
        get("/licsxp-opac/OpacInitLoginAction.do");
    }
    auto r = post_form("/licsxp-opac/OpacLoginAction.do", {{card_field, card}, {password_field, password}});
    // The redirect to the menu is what tells success from a refusal, which comes back as a 200
    // page. It is not followed.
    return r && r->status == 302 && r->get_header_value("Location") == "WOpacMnuTopInitAction.do";
}

nlohmann::json admin_get(const DemoOpacProcess& site, const std::string& path) {
    httplib::Client c(site.origin());
    auto r = c.Get(path);
    if (!r) {
        // Marks the test as failed without leaving it; the caller goes on with a null JSON value.
        ADD_FAILURE() << "GET " << path << " failed";
        return {};
    }
    return nlohmann::json::parse(r->body);
}

int admin_post(const DemoOpacProcess& site, const std::string& path, const nlohmann::json& body, std::string* answer) {
    httplib::Client c(site.origin());
    auto r = c.Post(path, body.dump(), "application/json");
    if (!r) {
        ADD_FAILURE() << "POST " << path << " failed";
        // Not an HTTP status, so a comparison with an expected one fails too. `answer` is left
        // untouched.
        return -1;
    }
    if (answer != nullptr) {
        *answer = r->body;
    }
    return r->status;
}

DemoOpacProcess& shared_site() {
    // A function-local static: the process starts on the first call and is kept until the program
    // ends.
    static DemoOpacProcess site(DemoOpacOptions{"", "2026-12-20", {}, "", 10000});
    return site;
}

void load_fixture(const nlohmann::json& fixture) {
    std::string answer;
    // ASSERT returns from this function only, so the calling test carries on after a refused
    // fixture.
    ASSERT_EQ(admin_post(shared_site(), "/__admin/fixture", fixture, &answer), 200) << answer;
}

std::string due_of(const std::string& card, const std::string& loan_id) {
    const auto state = admin_get(shared_site(), "/__admin/state");
    for (const auto& c : state["cards"]) {
        if (c["card_number"] == card) {
            for (const auto& l : c["loans"]) {
                if (l["id"] == loan_id) {
                    return l["due"];
                }
            }
        }
    }
    // Reached when the card or the loan is unknown.
    return "";
}

std::string slice(const std::string& html, const std::string& from, const std::string& to) {
    const auto a = html.find(from);
    if (a == std::string::npos) {
        return "";
    }
    // The end marker is looked for after the whole start marker, so the two cannot overlap.
    const auto b = html.find(to, a + from.size());
    return b == std::string::npos ? "" : html.substr(a, b + to.size() - a);
}

// Matches do not overlap: "aa" is counted once in "aaa". `part` must not be empty, because its
// length is the step that moves the search forward.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) {
        ++n;
    }
    return n;
}

} // namespace shelfwise::demo_opac
