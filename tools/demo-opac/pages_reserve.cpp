// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog.h"
#include "ledger.h"
#include "page_parts.h"

namespace shelfwise::demo_opac {

namespace {

// The confirm button in the scenario's form. Each asks confirm() first when the scenario has a
// dialog text; the form posts only when it is accepted.
std::string confirm_control(const Scenario& s) {
    // An empty dialog text leaves guard empty too, so the control posts without asking. For the
    // button forms a refused confirm() returns false, which cancels the submit.
    const std::string question = dialog_text(s, s.reserve_confirm_dialog);
    const std::string guard =
        question.empty() ? "" : " onclick=\"return confirm(" + escape_html(js_string(question)) + ");\"";
    if (s.confirm_button == "image") {
        return "<input type=\"image\" src=\"img/kakutei.svg\" alt=\"確定\" width=\"96\" height=\"22\"" + guard + ">";
    }
    if (s.confirm_button == "image_bare") {
        // Differs from "image" only in the missing alt text, so the button has no label in the
        // markup.
        return "<input type=\"image\" src=\"img/kakutei.svg\" width=\"96\" height=\"22\"" + guard + ">";
    }
    if (s.confirm_button == "link") {
        // A link has no submit to cancel, so the question becomes the condition of the script's
        // if, and "true" stands in when there is none. The literal is not escaped yet, because the
        // next statement escapes the whole script once; escaping it here as well would double it.
        const std::string ask = question.empty() ? "true" : "confirm(" + js_string(question) + ")";
        return "<a href=\"#\" class=\"kakutei\" onclick=\"" +
               escape_html("if(" + ask + "){this.closest('form').submit();}return false;") + "\">確定</a>";
    }
    if (s.confirm_button == "apply") {
        return "<button type=\"submit\"" + guard + ">申込</button>";
    }
    // Taken for "input" and for any value not matched above.
    return "<input type=\"submit\" value=\"予約を確定する\"" + guard + ">";
}

} // namespace

// The hidden bibid carries the chosen item through the sign-in, so the reservation can go on
// afterwards. The field names are fixed here and do not follow the scenario's login_fields; an
// error text is shown above the form.
PageResult render_reservation_login(const PageContext& ctx, const std::string& bibid, const std::string& error) {
    std::string body = "<h2>ログイン認証</h2>\n<p>予約を続けるには、ログイン認証が必要です。</p>\n";
    if (!error.empty()) {
        body += "<p><font color=\"red\">" + escape_html(error) + "</font></p>\n";
    }
    body += "<form method=\"post\" action=\"WOpacTifRsvLoginAction.do\">\n<input type=\"hidden\" name=\"bibid\" "
            "value=\"" +
            escape_html(bibid) +
            "\">\n<table class=\"login\">\n<tr><th>利用者カード番号</th><td><input type=\"text\" "
            "name=\"usrcardnumber\" id=\"usrcardnumber\"></td></tr>\n<tr><th>パスワード</th><td><input "
            "type=\"password\" name=\"j_password\" id=\"password\"></td></tr>\n</table>\n"
            "<p><input type=\"submit\" value=\"ログイン\"></p>\n</form>\n";
    return PageResult{200, layout("ログイン認証", body, layout_options(ctx)), ""};
}

PageResult render_reservation_intermediate(const PageContext& ctx, const CatalogItem& item) {
    // Anything but "cart" gives the confirmation wording. The two differ only in heading and
    // introduction.
    const bool cart = ctx.scenario.reserve_intermediate == "cart";
    const std::string heading = cart ? "予約カート" : "予約確認";
    std::string body = "<h2>" + heading + "</h2>\n";
    body += cart ? "<p>次の資料を予約カートに入れました。「予約する」を押すと手続きへ進みます。</p>\n"
                 : "<p>次の資料の予約確認です。よろしければ「予約する」を押してください。</p>\n";
    body += "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(item.title) +
            "</td></tr>\n<tr><th>叢書名</th><td>" + escape_html(item.series) + "</td></tr>\n</table>\n";
    // No form here: the button navigates with a GET request, and step=confirm tells this request
    // from the first one. The ampersand is written as an entity because the address sits in an
    // HTML attribute; the browser decodes it before the script runs.
    body += "<p><input type=\"button\" value=\"予約する\" onclick=\"location.href='WOpacTifRsvCfmDispAction.do?bibid=" +
            url_encode(item.id) + "&amp;step=confirm'\"></p>\n";
    return PageResult{200, layout(heading, body, layout_options(ctx)), ""};
}

PageResult render_reservation_confirm(const PageContext& ctx, const CatalogItem& item) {
    std::string body = "<h2>予約申込</h2>\n<p>次の資料を予約します。受取館を選んで確定してください。</p>\n";
    body += "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(item.title) +
            "</td></tr>\n<tr><th>叢書名</th><td>" + escape_html(item.series) + "</td></tr>\n</table>\n";
    // Posts bibid and uktkan, the pickup library. The first option is preselected, so a form sent
    // untouched carries "01".
    body +=
        "<form method=\"post\" action=\"WOpacTifRsvCmpAction.do\">\n<input type=\"hidden\" name=\"bibid\" value=\"" +
        escape_html(item.id) +
        "\">\n<p>受取館 <select name=\"uktkan\"><option value=\"01\" selected>中央図書館</option>"
        "<option value=\"02\">北分館</option></select></p>\n<p>" +
        confirm_control(ctx.scenario) + "</p>\n</form>\n";
    return PageResult{200, layout("予約申込", body, layout_options(ctx)), ""};
}

// With say_done false the page gives a neutral "finished" sentence and sets no alert, so it does
// not claim that the reservation was made.
PageResult render_reservation_done(const PageContext& ctx, const CatalogItem& item, bool say_done) {
    const Scenario& s = ctx.scenario;
    LayoutOptions o = layout_options(ctx);
    // The further alerts depend on the main one: an empty reserve_done_alert suppresses both.
    if (say_done && !s.reserve_done_alert.empty()) {
        o.alert = dialog_text(s, s.reserve_done_alert);
        o.more_alerts = burst_alerts(s);
    }
    std::string body = "<h2>予約申込</h2>\n";
    body += "<p class=\"result\">" + escape_html(say_done ? s.reserve_done_text : "処理が終了しました。") + "</p>\n";
    body += "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(item.title) + "</td></tr>\n</table>\n";
    body += "<p><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv\">予約状況一覧へ</a></p>\n";
    return PageResult{200, layout("予約申込", body, o), ""};
}

PageResult render_reservation_refused(const PageContext& ctx, const std::string& message) {
    // The message goes in raw because error_markup escapes it. The style comes from
    // reserve_error_style, which is separate from the login page's error_style.
    std::string body = "<h2>予約申込</h2>\n" + error_markup(ctx.scenario.reserve_error_style, message);
    body += "<p><a href=\"WOpacTifSchCmpdDispAction.do\">検索画面へ戻る</a></p>\n";
    return PageResult{200, layout("予約申込", body, layout_options(ctx)), ""};
}

} // namespace shelfwise::demo_opac
