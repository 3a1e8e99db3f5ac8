// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "html.h"
#include "pages.h"

#include <string>
#include <vector>

namespace shelfwise::demo_opac {

// Pieces shared by the page renderers.
LayoutOptions layout_options(const PageContext& ctx);
std::string date_text(Date date, const Scenario& scenario);
// A list table: the header row and the data rows, all in the markup or, when the scenario
// stages this page, drawn by script; `after` follows the table once every row is there.
std::string list_table(const PageContext& ctx,
                       const std::string& header,
                       const std::vector<std::string>& rows,
                       const std::string& after = "");
// The site's message in the element a style names: font (font[color=red]), error_class (.error),
// error_id (#error), msg_error (.msg_error), error_msg (.error_msg) or plain (no error mark).
std::string error_markup(const std::string& style, const std::string& message);

} // namespace shelfwise::demo_opac
