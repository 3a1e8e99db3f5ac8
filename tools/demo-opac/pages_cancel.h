// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reservation cancellation on the demo site: the cancel control of a list row, the script behind
// it (page flow, confirm() box or cancelling at once), the confirmation page and the answers.

#include "pages.h"

#include <string>

namespace shelfwise::demo_opac {

// The 取消 cell of an active reservation row, drawn as the reservation's cancel_control asks.
std::string cancel_control_cell(const Reservation& reservation);
// The list page's yoykCancel function for the scenario's cancel_flow.
std::string cancel_script(const Scenario& scenario);

// "予約取消確認": the reservation and a form posting its number, with the 取消する button.
PageResult render_cancel_confirm(const PageContext& ctx, const Reservation& reservation);
// The answer after a cancellation (whatever the site did with it).
PageResult render_cancel_done(const PageContext& ctx, const std::string& title);
PageResult render_cancel_refused(const PageContext& ctx, const std::string& message);

inline constexpr const char* CANCEL_DIALOG_TEXT = "予約を取り消します。よろしいですか？";
inline constexpr const char* CANCEL_DONE_TEXT = "予約を取り消しました。";

} // namespace shelfwise::demo_opac
