#include "catalog.h"
#include "page_parts.h"

namespace shelfwise::demo_opac {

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

PageResult render_reservation_confirm(const PageContext& ctx, const CatalogItem& item) {
    std::string onclick;
    if (!ctx.scenario.reserve_confirm_dialog.empty()) {
        onclick = " onclick=\"return confirm(" + escape_html(js_string(ctx.scenario.reserve_confirm_dialog)) + ");\"";
    }
    std::string body =
        "<h2>予約申込</h2>\n<p>次の資料を予約します。受取館を選んで「予約を確定する」を押してください。</p>\n";
    body += "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(item.title) +
            "</td></tr>\n<tr><th>叢書名</th><td>" + escape_html(item.series) + "</td></tr>\n</table>\n";
    body +=
        "<form method=\"post\" action=\"WOpacTifRsvCmpAction.do\">\n<input type=\"hidden\" name=\"bibid\" value=\"" +
        escape_html(item.id) +
        "\">\n<p>受取館 <select name=\"uktkan\"><option value=\"01\" selected>中央図書館</option>"
        "<option value=\"02\">北分館</option></select></p>\n<p><input type=\"submit\" value=\"予約を確定する\"" +
        onclick + "></p>\n</form>\n";
    return PageResult{200, layout("予約申込", body, layout_options(ctx)), ""};
}

PageResult render_reservation_done(const PageContext& ctx, const CatalogItem& item, bool say_done) {
    LayoutOptions o = layout_options(ctx);
    if (say_done && !ctx.scenario.reserve_done_alert.empty()) {
        o.alert = ctx.scenario.reserve_done_alert;
    }
    std::string body = "<h2>予約申込</h2>\n";
    body += say_done ? "<p class=\"result\">予約を受け付けました。</p>\n"
                     : "<p class=\"result\">処理が終了しました。</p>\n";
    body += "<table class=\"detail\">\n<tr><th>書名</th><td>" + escape_html(item.title) + "</td></tr>\n</table>\n";
    body += "<p><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv\">予約状況一覧へ</a></p>\n";
    return PageResult{200, layout("予約申込", body, o), ""};
}

PageResult render_reservation_refused(const PageContext& ctx, const std::string& message) {
    std::string body = "<h2>予約申込</h2>\n<p><font color=\"red\">" + escape_html(message) + "</font></p>\n";
    body += "<p><a href=\"WOpacTifSchCmpdDispAction.do\">検索画面へ戻る</a></p>\n";
    return PageResult{200, layout("予約申込", body, layout_options(ctx)), ""};
}

} // namespace shelfwise::demo_opac
