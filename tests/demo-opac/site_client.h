// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "demo_opac_process.h"

#include <httplib.h>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace shelfwise::demo_opac {

// One browser-like visitor of the demo site: keeps the session cookie, follows nothing by itself.
class SiteClient {
public:
    explicit SiteClient(const DemoOpacProcess& site);

    httplib::Result get(const std::string& path);
    httplib::Result post_form(const std::string& path, const httplib::Params& form);
    // Visits the login page (twice when the first visit is redirected) and signs in.
    bool sign_in(const std::string& card,
                 const std::string& password,
                 const std::string& card_field = "userid",
                 const std::string& password_field = "password");

private:
    void keep_cookie(const httplib::Result& r);
    httplib::Headers headers() const;

    std::unique_ptr<httplib::Client> http_;
    std::string cookie_;
};

// Admin calls, failing the test on transport errors.
nlohmann::json admin_get(const DemoOpacProcess& site, const std::string& path);
int admin_post(const DemoOpacProcess& site,
               const std::string& path,
               const nlohmann::json& body,
               std::string* answer = nullptr);

// The site shared by the tests of this executable, started once; each test loads its fixture.
DemoOpacProcess& shared_site();
void load_fixture(const nlohmann::json& fixture);

// The loan due date of a card as the admin state shows it.
std::string due_of(const std::string& card, const std::string& loan_id);

// Text between the first occurrences of `from` and the next `to` (both included), or "".
std::string slice(const std::string& html, const std::string& from, const std::string& to);
int count_of(const std::string& text, const std::string& part);

} // namespace shelfwise::demo_opac
