// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_parts.h"

namespace shelfwise::demo_opac {

namespace {

// Builds the three pages of a loan renewal: the question, the success page and the refusal. The
// confirm page posts the loan's id as lendcod, and the two result pages only show an outcome the
// caller has already settled, so nothing here changes a loan. Titles, ids, dialog text and refusal
// messages are HTML-escaped where they enter the markup.
std::string loan_detail_table(const Loan& loan, const Scenario& s) {
    // Deliberately not one of the list table classes: this page is not the loan list.
    return "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(loan.title) +
           "</td></tr>\n<tr><th>返却期限日</th><td>" + date_text(loan.due, s) + "</td></tr>\n</table>\n";
}

// Ends the done and refused pages. The back button of the confirm page spells out the same target,
// so change both together.
const char* BACK_LINK = "<p><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend\">貸出状況一覧へ戻る</a></p>\n";

} // namespace

PageResult render_extension_confirm(const PageContext& ctx, const Loan& loan) {
    const Scenario& s = ctx.scenario;
    std::string onclick;
    if (!s.extend_confirm_dialog.empty()) {
        // js_string has to run first: its literal contains quotes, and escape_html then keeps them
        // from ending the onclick attribute.
        onclick = " onclick=\"return confirm(" + escape_html(js_string(s.extend_confirm_dialog)) + ");\"";
    }
    std::string body =
        "<h2>貸出延長確認</h2>\n<p>次の資料の返却期限日を延長します。よろしければ「延長する」を押してください。</p>\n";
    body += loan_detail_table(loan, s);
    body += "<form method=\"post\" action=\"WOpacUsrLendExtCmpAction.do\">\n<input type=\"hidden\" name=\"lendcod\" "
            "value=\"" +
            escape_html(loan.id) + "\">\n<input type=\"submit\" value=\"延長する\"" + onclick +
            ">\n<input type=\"button\" value=\"戻る\" "
            "onclick=\"location.href='WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend'\">\n</form>\n";
    body += PAUSE_MARKER;
    body += "\n";
    return PageResult{200, layout("貸出延長確認", body, layout_options(ctx)), ""};
}

// Prints loan.due as the new date, so the renewal must be applied to the loan before this is
// called.
PageResult render_extension_done(const PageContext& ctx, const Loan& loan) {
    std::string body = "<h2>貸出延長</h2>\n<p class=\"result\">" + std::string(EXTENDED_TEXT) + "。";
    if (!loan.hide_due_after_extend)
        body += "新しい返却期限日は " + date_text(loan.due, ctx.scenario) + " です。";
    body += "</p>\n";
    body += BACK_LINK;
    return PageResult{200, layout("貸出延長", body, layout_options(ctx)), ""};
}

PageResult render_extension_refused(const PageContext& ctx, const std::string& message) {
    // The closing "。" is added here, so message should come without one.
    std::string body =
        "<h2>貸出延長</h2>\n<p class=\"result\"><font color=\"red\">" + escape_html(message) + "。</font></p>\n";
    body += BACK_LINK;
    return PageResult{200, layout("貸出延長", body, layout_options(ctx)), ""};
}

} // namespace shelfwise::demo_opac
