// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scenario.h"
#include "state.h"

#include <string>

namespace shelfwise::demo_opac {

// What one request sees: the effective scenario, the site, and the signed-in card (or none).
struct PageContext {
    const Scenario& scenario;
    const SiteState& state;
    const Card* card = nullptr;
    std::string page_id;
};

// A rendered page, or a redirect when `location` is set.
struct PageResult {
    int status = 200;
    std::string html;
    std::string location;
};

PageResult redirect_to(const std::string& location);

// The form fields the sign-in handler reads for each login_fields variant.
struct LoginFieldNames {
    std::string card;
    std::string password;
};
LoginFieldNames login_field_names(const std::string& variant);

// Login form. `error` is the site's refusal text (shown in the scenario's error style).
PageResult render_login_page(const PageContext& ctx, const std::string& error);
// The catalogue search page a fresh session's first visit may be redirected to.
PageResult render_search_entry_page(const PageContext& ctx);
// The user menu shown after sign-in.
PageResult render_menu_page(const PageContext& ctx);
PageResult render_logged_out_page(const PageContext& ctx);
// A page without the expected heading: what a site shows when it fails inside.
PageResult render_system_error_page(const PageContext& ctx);

// Status lists ("gamen=usrlend", "usrrsv") and the reading history ("usrhis").
PageResult render_loan_list(const PageContext& ctx);
PageResult render_reservation_list(const PageContext& ctx);
PageResult render_history_list(const PageContext& ctx);

// Loan extension: the confirmation page, the site's answer after an extension, a refusal.
PageResult render_extension_confirm(const PageContext& ctx, const Loan& loan);
PageResult render_extension_done(const PageContext& ctx, const Loan& loan);
PageResult render_extension_refused(const PageContext& ctx, const std::string& message);

// Catalogue search: the search form, the result list of a query, a title's detail page.
struct SearchQuery;
PageResult render_search_form(const PageContext& ctx);
PageResult render_result_list(const PageContext& ctx, const SearchQuery& query);
PageResult render_detail_page(const PageContext& ctx, const CatalogItem* item);

// Single reservation: the login asked for again at the confirmation, the confirmation page,
// and the answers after the confirm button.
PageResult render_reservation_login(const PageContext& ctx, const std::string& bibid, const std::string& error);
PageResult render_reservation_confirm(const PageContext& ctx, const CatalogItem& item);
// The page some sites show before the confirmation: the title, "予約カート" or "予約確認", and 予約する.
PageResult render_reservation_intermediate(const PageContext& ctx, const CatalogItem& item);
PageResult render_reservation_done(const PageContext& ctx, const CatalogItem& item, bool say_done);
PageResult render_reservation_refused(const PageContext& ctx, const std::string& message);

// Texts the extension pages answer with.
inline constexpr const char* EXTENDED_TEXT = "延長しました";
inline constexpr const char* REFUSED_RESERVED_TEXT = "予約が入っているため延長できません";
inline constexpr const char* REFUSED_ALREADY_TEXT = "既に延長されているため延長できません";

// Small images (SVG) the pages refer to under img/; empty when unknown.
std::string image_svg(const std::string& name);

} // namespace shelfwise::demo_opac
