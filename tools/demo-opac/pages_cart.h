// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The reservation cart and the ordered application through it: the cart list with one check box
// per volume, the receipt-order form with one select per ticked volume, the login the site may
// ask for after the application, and the answers.

#include "pages.h"

#include <string>
#include <vector>

namespace shelfwise::demo_opac {

// A volume as the cart pages show it: a catalogue title, or one of the scenario's unrelated
// filler rows (ids "X0001"...), which the catalogue does not know.
struct CartEntry {
    std::string id;
    std::string title;
    std::string series;
    std::string author;
    std::string publisher;
};

// The card's cart followed by the scenario's cart_extra_rows fillers.
std::vector<CartEntry> cart_entries(const PageContext& ctx);

// "予約カート": the entries in a table, a check box per row, the 受取順を指定して予約 button.
// `error` (red) tells why the last press went nowhere.
PageResult render_cart_page(const PageContext& ctx, const std::string& error);
// "受取順指定": one row per volume with a select of the places, and the 順番予約申込み button
// whose script plays the scenario's ordered_dialogs. Every select starts unchosen.
PageResult render_order_form(const PageContext& ctx, const std::vector<CartEntry>& volumes, const std::string& error);
PageResult render_order_login(const PageContext& ctx, const std::vector<CartEntry>& volumes, const std::string& error);
// The answer to an ordered application: done (completion alert) or refused (error alert).
PageResult render_order_done(const PageContext& ctx, const std::vector<CartEntry>& volumes);
PageResult render_order_refused(const PageContext& ctx, const std::string& message);

inline constexpr const char* CART_URL = "WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1";

} // namespace shelfwise::demo_opac
