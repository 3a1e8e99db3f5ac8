// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages_cart.h"

#include "ledger.h"
#include "page_parts.h"

namespace shelfwise::demo_opac {

namespace {

// Builds the pages that take volumes from the cart to an ordered application. cart_entries turns
// the card's cart into rows, and the cart page posts the ticked ids as chk fields to the order
// form's address. The order form posts a bibid and an order_ field with the chosen place for each
// volume, and the login page repeats the ids as hidden fields so that the application survives the
// sign-in. The done and refused pages close the path with an alert as well as text. Nothing is
// stored here: between pages the volumes travel only as form fields.
std::string hidden_ids(const std::vector<CartEntry>& volumes) {
    std::string html;
    for (const auto& v : volumes) {
        html += "<input type=\"hidden\" name=\"bibid\" value=\"" + escape_html(v.id) + "\">";
    }
    return html;
}

// The field name carries the volume's id, which ties a chosen place to its volume. The places run
// from 1 to count, but "short" drops the last one: three volumes then offer 1 and 2, and a single
// volume offers only the empty choice. "text" changes the label alone, so place 2 reads 2番目 and
// still posts 2.
std::string place_select(const Scenario& s, const CartEntry& v, int count) {
    const int last = s.order_options == "short" ? count - 1 : count;
    std::string html = "<select name=\"order_" + escape_html(v.id) + "\"><option value=\"\" selected>選択</option>";
    for (int place = 1; place <= last; ++place) {
        const std::string n = std::to_string(place);
        html += "<option value=\"" + n + "\">" + n + (s.order_options == "text" ? "番目" : "") + "</option>";
    }
    return html + "</select>";
}

// The script behind 順番予約申込み: which dialogs come before the form is sent.
std::string apply_script(const Scenario& s) {
    // js_string yields a finished script literal, so the question goes between the parentheses of
    // confirm() without quotes added here.
    const std::string question = js_string(dialog_text(s, s.ordered_confirm_dialog));
    std::string body;
    if (s.ordered_dialogs == "done_only") {
        body = "f.submit();";
    } else if (s.ordered_dialogs == "double_confirm") {
        // The && stops at the first refusal: dismissing the first box skips the second one, and
        // nothing is sent.
        body = "if(confirm(" + question + ")&&confirm(" + question + ")){f.submit();}";
    } else if (s.ordered_dialogs == "select_message") {
        // This variant never submits. It writes into the orderMsg element, which render_order_form
        // puts on the page even when there is no error.
        body = "document.getElementById('orderMsg').innerHTML='<font color=\"red\">受取順を選択してください。</font>';";
    } else {
        body = "if(confirm(" + question + ")){f.submit();}";
    }
    return "<script>function orderApply(){var f=document.getElementById('OrderForm');" + body + "}</script>\n";
}

// The cart page and the order form share these four cells, so a change of their order or number
// must be made in both header rows too. The cart's footer row also spans them with colspan 4.
std::string volume_cells(const CartEntry& v) {
    return "<td class=\"title\">" + escape_html(v.title) + "</td><td>" + escape_html(v.series) + "</td><td>" +
           escape_html(v.author) + "</td><td>" + escape_html(v.publisher) + "</td>";
}

} // namespace

// Needs a signed-in card, since ctx.card is used without a check. Ids that the catalogue does not
// find are dropped, so the result can be shorter than the cart. The order of the cart is kept and
// the fillers come last.
std::vector<CartEntry> cart_entries(const PageContext& ctx) {
    std::vector<CartEntry> out;
    for (const auto& id : ctx.card->cart) {
        if (const CatalogItem* item = ctx.state.find_item(id)) {
            out.push_back({item->id, item->title, item->series, item->author, item->publisher});
        }
    }
    for (int i = 1; i <= ctx.scenario.cart_extra_rows; ++i) {
        // Pads to four digits: 7 becomes X0007 and 12 becomes X0012. The size check keeps the
        // unsigned subtraction from wrapping once a number has more than four digits, so 12345
        // becomes X12345.
        std::string id = std::to_string(i);
        id = "X" + std::string(id.size() < 4 ? 4 - id.size() : 0, '0') + id;
        out.push_back({id, "暮らしの歳時記 " + std::to_string(i), "生活文庫", "野原 みどり", "四季書院"});
    }
    return out;
}

// An empty cart returns early, without form or script, but still shows the error. The entries
// include the fillers, so a card with nothing in its cart gets the full page when cart_extra_rows
// is above zero.
PageResult render_cart_page(const PageContext& ctx, const std::string& error) {
    const auto entries = cart_entries(ctx);
    std::string body = "<h2>予約カート</h2>\n";
    if (!error.empty()) {
        body += "<p><font color=\"red\">" + escape_html(error) + "</font></p>\n";
    }
    if (entries.empty()) {
        body += "<p class=\"nodata\">予約カートに資料はありません。</p>\n";
        return PageResult{200, layout("予約カート", body, layout_options(ctx)), ""};
    }
    body += "<p class=\"count\">予約カートの資料は " + std::to_string(entries.size()) +
            " 件です。予約する資料にチェックを入れてください。</p>\n";
    const Scenario& s = ctx.scenario;
    // The same starting state goes to the rows and to the select-all box, so the two agree before
    // the script has handled any change.
    const std::string ticked = s.cart_ticked ? " checked" : "";
    // Row boxes are marked only beside a select-all box, so the plain cart keeps its markup.
    const std::string row_class = s.cart_select_all == "off" ? "" : " class=\"cartRow\"";
    const std::string all_box = "<input type=\"checkbox\" id=\"cartAll\"" + ticked + ">";
    // Browsers send only ticked boxes, so the request carries one chk value per chosen volume and
    // none when nothing is ticked.
    body += "<form method=\"post\" action=\"WOpacCommonToYoyOrderDispAction.do\" id=\"CartForm\">\n";
    if (s.cart_select_all == "outside") {
        body += "<p><label>" + all_box + "すべて選択</label></p>\n";
    }
    body += "<table class=\"list\">\n<tr><th>" + std::string(s.cart_select_all == "header" ? all_box : "") +
            "選択</th><th>書名</th><th>叢書名</th><th>著者</th><th>出版者</th></tr>\n";
    for (const auto& e : entries) {
        body += "<tr><td><input type=\"checkbox\"" + row_class + " name=\"chk\" value=\"" + escape_html(e.id) + "\"" +
                ticked + "></td>" + volume_cells(e) + "</tr>\n";
    }
    if (s.cart_select_all == "footer") {
        body += "<tr><td>" + all_box + "</td><td colspan=\"4\">全件</td></tr>\n";
    }
    body += "</table>\n<p><input type=\"submit\" value=\"受取順を指定して予約\"></p>\n</form>\n";
    // With "off" there is no cartAll element, and the script would fail on a null reference.
    // Otherwise it works both ways: the select-all box copies its state to the rows, and a row
    // change ticks it only if all rows are ticked. Setting checked from script fires no change
    // event, so the two handlers do not trigger each other.
    if (s.cart_select_all != "off") {
        body += "<script>(function(){var all=document.getElementById('cartAll');"
                "var rows=function(){return document.querySelectorAll('input.cartRow');};"
                "all.addEventListener('change',function(){rows().forEach(function(b){b.checked=all.checked;});});"
                "rows().forEach(function(b){b.addEventListener('change',function(){"
                "all.checked=Array.prototype.every.call(rows(),function(x){return x.checked;});});});})();"
                "</script>\n";
    }
    return PageResult{200, layout("予約カート", body, layout_options(ctx)), ""};
}

// The number of volumes decides how many places each select offers. The button is not a submit
// button, so the form goes out only through orderApply, after whatever dialogs the scenario asks
// for.
PageResult render_order_form(const PageContext& ctx, const std::vector<CartEntry>& volumes, const std::string& error) {
    const int count = static_cast<int>(volumes.size());
    std::string body = "<h2>受取順指定</h2>\n<p>受け取りたい順番を選んで「順番予約申込み」を押してください。</p>\n";
    body += "<div id=\"orderMsg\">";
    if (!error.empty()) {
        body += "<font color=\"red\">" + escape_html(error) + "</font>";
    }
    body += "</div>\n<form method=\"post\" action=\"WOpacCommonToYoyOrderCmpAction.do\" id=\"OrderForm\">\n";
    body +=
        "<table class=\"list\">\n<tr><th>書名</th><th>叢書名</th><th>著者</th><th>出版者</th><th>受取順</th></tr>\n";
    for (const auto& v : volumes) {
        body += "<tr>" + volume_cells(v) + "<td>" + place_select(ctx.scenario, v, count) +
                "<input type=\"hidden\" name=\"bibid\" value=\"" + escape_html(v.id) + "\"></td></tr>\n";
    }
    body += "</table>\n<p><input type=\"button\" value=\"順番予約申込み\" onclick=\"orderApply()\"></p>\n</form>\n";
    body += apply_script(ctx.scenario);
    return PageResult{200, layout("受取順指定", body, layout_options(ctx)), ""};
}

// Only the ids are carried along, in the order of the given vector; the chosen places are not
// among the fields of this form.
PageResult render_order_login(const PageContext& ctx, const std::vector<CartEntry>& volumes, const std::string& error) {
    std::string body = "<h2>ログイン認証</h2>\n<p>予約を続けるには、ログイン認証が必要です。</p>\n";
    if (!error.empty()) {
        body += "<p><font color=\"red\">" + escape_html(error) + "</font></p>\n";
    }
    body += "<form method=\"post\" action=\"WOpacCommonToYoyOrderLoginAction.do\">\n" + hidden_ids(volumes) +
            "\n<table class=\"login\">\n<tr><th>利用者カード番号</th><td><input type=\"text\" name=\"usrcardnumber\" "
            "id=\"usrcardnumber\"></td></tr>\n<tr><th>パスワード</th><td><input type=\"password\" "
            "name=\"j_password\" id=\"password\"></td></tr>\n</table>\n<p><input type=\"submit\" "
            "value=\"ログイン\"></p>\n</form>\n";
    return PageResult{200, layout("ログイン認証", body, layout_options(ctx)), ""};
}

// The place printed is simply the position in the vector, so the caller must pass the volumes
// already sorted by receipt order.
PageResult render_order_done(const PageContext& ctx, const std::vector<CartEntry>& volumes) {
    const Scenario& s = ctx.scenario;
    LayoutOptions o = layout_options(ctx);
    // This overwrites the alert that layout_options may have taken from the scenario for this
    // page, so it has to come after that call.
    o.alert = dialog_text(s, s.ordered_done_alert);
    o.more_alerts = burst_alerts(s);
    std::string body = "<h2>順番予約申込</h2>\n<p class=\"result\">順番予約の申込みを受け付けました。</p>\n";
    body += "<table class=\"list\">\n<tr><th>受取順</th><th>書名</th></tr>\n";
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        body += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + escape_html(volumes[i].title) + "</td></tr>\n";
    }
    body += "</table>\n<p><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv\">予約状況一覧へ</a></p>\n";
    return PageResult{200, layout("順番予約申込", body, o), ""};
}

// The message is given twice: in an alert, after dialog_text, and unchanged in the page body, in
// the scenario's reserve_error_style.
PageResult render_order_refused(const PageContext& ctx, const std::string& message) {
    LayoutOptions o = layout_options(ctx);
    o.alert = dialog_text(ctx.scenario, message);
    std::string body = "<h2>順番予約申込</h2>\n" + error_markup(ctx.scenario.reserve_error_style, message);
    body += "<p><a href=\"" + std::string(CART_URL) + "\">予約カートへ戻る</a></p>\n";
    return PageResult{200, layout("順番予約申込", body, o), ""};
}

} // namespace shelfwise::demo_opac
