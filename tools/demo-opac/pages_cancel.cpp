// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages_cancel.h"

#include "catalog.h"
#include "page_parts.h"

namespace shelfwise::demo_opac {

namespace {

// Builds the HTML for cancelling a reservation: the control in a list row, the yoykCancel function
// behind it, and the pages that follow. The scenario's cancel_flow sends yoykCancel either
// straight to WOpacUsrRsvCancelAction.do, with or without a confirm() box, or to
// WOpacUsrRsvCancelDispAction.do. The form of the confirmation page posts to that same cancel
// action, and the via value (dialog, direct or confirm_page) tells which way was taken. A row's
// default onclick only names the function, so the list page must also carry the script. Both
// answer pages end with the same link back to the reservation list.
std::string back_to_list() {
    return "<p><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv\">予約状況一覧へ戻る</a></p>\n";
}

} // namespace

// "none" still yields an empty cell, so the row keeps its column count. "button" gives a button
// element, and every other value falls through to an input element.
std::string cancel_control_cell(const Reservation& r) {
    if (r.cancel_control == "none") {
        return "<td></td>";
    }
    // A faulty site may call yoykCancel with anything; the attribute is escaped, never its meaning.
    const std::string onclick = r.cancel_onclick.empty() ? "yoykCancel('" + r.id + "')" : r.cancel_onclick;
    const std::string disabled = r.cancel_enabled ? "" : " disabled";
    if (r.cancel_control == "button") {
        return "<td><button type=\"button\" onclick=\"" + escape_html(onclick) + "\"" + disabled +
               ">取消</button></td>";
    }
    return "<td><input type=\"button\" value=\"取消\" onclick=\"" + escape_html(onclick) + "\"" + disabled + "></td>";
}

// Any cancel_flow other than "dialog" or "direct" leads to the confirmation page. The number goes
// through encodeURIComponent because it becomes part of a query string.
std::string cancel_script(const Scenario& s) {
    if (s.cancel_flow == "dialog") {
        return "<script>function yoykCancel(code){if(!confirm(" + js_string(CANCEL_DIALOG_TEXT) +
               ")){return;}location.href='WOpacUsrRsvCancelAction.do?via=dialog&yoycod='+encodeURIComponent(code);}"
               "</script>\n";
    }
    if (s.cancel_flow == "direct") {
        return "<script>function yoykCancel(code){location.href='WOpacUsrRsvCancelAction.do?via=direct&yoycod='+"
               "encodeURIComponent(code);}</script>\n";
    }
    return "<script>function yoykCancel(code){location.href='WOpacUsrRsvCancelDispAction.do?yoycod='+"
           "encodeURIComponent(code);}</script>\n";
}

PageResult render_cancel_confirm(const PageContext& ctx, const Reservation& r) {
    std::string body =
        "<h2>予約取消確認</h2>\n<p>次の予約を取消します。よろしければ「取消する」を押してください。</p>\n";
    body += "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(r.title) +
            "</td></tr>\n<tr><th>予約状態</th><td>" + escape_html(r.status) + "</td></tr>\n<tr><th>受取館</th><td>" +
            escape_html(r.place) + "</td></tr>\n</table>\n";
    // The table shows the real reservation in every style. Only the posted number changes: with
    // "other_number" an id of 12 is sent as 129.
    const std::string& style = ctx.scenario.cancel_confirm_page;
    // A site that fills the form with another reservation's number posts that one.
    const std::string number = style == "other_number" ? r.id + "9" : r.id;
    body += "<form method=\"post\" action=\"WOpacUsrRsvCancelAction.do\">\n<input type=\"hidden\" name=\"yoycod\" "
            "value=\"" +
            escape_html(number) + "\">\n<input type=\"hidden\" name=\"via\" value=\"confirm_page\">\n";
    body += style == "other_label" ? "<input type=\"submit\" value=\"削除\">"
                                   : "<input type=\"submit\" value=\"取消する\">";
    // The second button has the same label as the first, so the label alone does not tell them
    // apart. The browser sends all=1 only when this one is pressed.
    if (style == "two_buttons") {
        body += " <button type=\"submit\" name=\"all\" value=\"1\">取消する</button>";
    }
    body += " <input type=\"button\" value=\"戻る\" "
            "onclick=\"location.href='WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv'\">\n</form>\n";
    return PageResult{200, layout("予約取消確認", body, layout_options(ctx)), ""};
}

PageResult render_cancel_done(const PageContext& ctx, const std::string& title) {
    std::string body = "<h2>予約取消</h2>\n<p>" + std::string(CANCEL_DONE_TEXT) + "</p>\n";
    body += "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(title) + "</td></tr>\n</table>\n";
    body += back_to_list();
    return PageResult{200, layout("予約取消", body, layout_options(ctx)), ""};
}

PageResult render_cancel_refused(const PageContext& ctx, const std::string& message) {
    std::string body = "<h2>予約取消</h2>\n<p><font color=\"red\">" + escape_html(message) + "</font></p>\n";
    body += back_to_list();
    return PageResult{200, layout("予約取消", body, layout_options(ctx)), ""};
}

} // namespace shelfwise::demo_opac
