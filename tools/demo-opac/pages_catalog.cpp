// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog.h"
#include "page_parts.h"

namespace shelfwise::demo_opac {

namespace {

// Cart first, reservation last: a site whose buttons carry no text is read by position. A row
// may also have only one of the two.
std::string action_cell(const CatalogItem& item) {
    // With neither button the cell stays empty but is still written, so the row keeps its seven
    // columns. Adding to the cart goes through cartAdd, so a page with this cell also needs
    // CART_SCRIPT; reserving is a plain address. The image link returns false so that the browser
    // does not follow its "#" target.
    std::string cell = "<td class=\"ops\">";
    if (item.cart_button && item.cart_label.empty()) {
        cell += "<a href=\"#\" onclick=\"cartAdd('" + escape_html(item.id) +
                "');return false;\"><img src=\"img/btn.svg\" width=\"40\" height=\"22\"></a> ";
    } else if (item.cart_button) {
        cell += "<input type=\"button\" value=\"" + escape_html(item.cart_label) + "\" onclick=\"cartAdd('" +
                escape_html(item.id) + "')\"> ";
    }
    // The id becomes part of a query string here, so it is URL-encoded, unlike the script argument
    // above, which is escaped as HTML.
    const std::string reserve_url = "WOpacTifRsvCfmDispAction.do?bibid=" + url_encode(item.id);
    if (item.reserve_button && item.reserve_label.empty()) {
        cell += "<a href=\"" + reserve_url + "\"><img src=\"img/btn.svg\" width=\"40\" height=\"22\"></a>";
    } else if (item.reserve_button) {
        cell += "<input type=\"button\" value=\"" + escape_html(item.reserve_label) + "\" onclick=\"location.href='" +
                reserve_url + "'\">";
    }
    return cell + "</td>";
}

// isbn_shown: the publisher's cell ends with the ISBN, as some catalogues show it in their rows.
std::string result_row(const CatalogItem& item, int number, bool isbn_shown) {
    // The ISBN is joined to the publisher before escaping, so both pass through escape_html once
    // as a single text. A title without an ISBN keeps the bare publisher, with no dangling label.
    const std::string publisher =
        isbn_shown && !item.isbn.empty() ? item.publisher + " ISBN " + item.isbn : item.publisher;
    // These seven cells have to match the header row in render_result_list, and the colspan of the
    // nested form below counts on the same number.
    const std::string cells =
        "<td>" + std::to_string(number) + "</td><td>" + escape_html(item.type) +
        "</td><td class=\"title\"><a href=\"WOpacTifTilDetailAction.do?bibid=" + url_encode(item.id) + "\">" +
        escape_html(item.title) + "</a></td><td>" + escape_html(item.series) + "</td><td>" + escape_html(item.author) +
        "</td><td>" + escape_html(publisher) + "</td>" + action_cell(item);
    if (item.nested) {
        // Layout tables of older sites: the hit's own row sits in a table inside a one-cell row.
        return "<tr><td colspan=\"7\" class=\"wrap\"><table class=\"inner\"><tr>" + cells + "</tr></table></td></tr>\n";
    }
    return "<tr>" + cells + "</tr>\n";
}

// Puts a title into the card's cart and comes back to the page in view.
const char* CART_SCRIPT = "<form method=\"post\" action=\"WOpacCommonToYoyCartAddAction.do\" id=\"cartForm\">"
                          "<input type=\"hidden\" name=\"bibid\"><input type=\"hidden\" name=\"back\"></form>\n"
                          "<script>function cartAdd(id){var f=document.getElementById('cartForm');f.bibid.value=id;"
                          "f.back.value=location.pathname.split('/').pop()+location.search;f.submit();}</script>\n";

// Both buttons open the same cart page: neither reserves anything directly.
std::string bottom_controls() {
    return "<div class=\"bottom\"><input type=\"button\" value=\"カートを見る\" "
           "onclick=\"location.href='WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1'\"> "
           "<input type=\"button\" value=\"予約へ進む\" "
           "onclick=\"location.href='WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1'\"></div>\n";
}

// The number with thousands separators, in ASCII or full-width digits and commas.
std::string count_number(int n, bool fullwidth) {
    std::string text = std::to_string(n);
    // Works from the right, so an inserted comma does not shift the positions still to come. For
    // 1234567 the first comma goes in at 4, giving 1234,567, and the next at 1, giving 1,234,567.
    // A number of three digits starts at 0 and gets none.
    for (int i = static_cast<int>(text.size()) - 3; i > 0; i -= 3) {
        text.insert(static_cast<std::size_t>(i), ",");
    }
    if (!fullwidth) {
        return text;
    }
    // Full-width characters take several bytes each in UTF-8, so the text is rebuilt rather than
    // changed in place. The loop takes everything but a comma for a digit, so n must not be
    // negative.
    std::string out;
    for (const char c : text) {
        out += c == ',' ? std::string("\xEF\xBC\x8C") : digits(c - '0', true); // ，
    }
    return out;
}

// An unrecognised no_hit_text gives the last form, which states both the zero count and the
// missing material.
std::string no_hits(const Scenario& s) {
    if (s.no_hit_text == "count") {
        return "<p class=\"count\">該当件数は 0 件です。</p>\n";
    }
    if (s.no_hit_text == "not_found") {
        return "<p class=\"nodata\">条件に一致する資料が見つかりません。</p>\n";
    }
    if (s.no_hit_text == "no_material") {
        return "<p class=\"nodata\">該当する資料はありません。</p>\n";
    }
    return "<p class=\"count\">該当件数は 0 件です。</p>\n<p>該当する資料はありません。</p>\n";
}

// A line at the end of the page that never stops changing, so that the page never settles.
std::string churn_script(int interval_ms) {
    // The counter changes on every tick, and the row of dots grows from none to six before
    // starting over, so the length of the text varies too. The interval is never cleared.
    return "<p id=\"churn\">表示を更新しています 0</p>\n<script>(function(){var n=0;setInterval(function(){"
           "n++;document.getElementById('churn').textContent='表示を更新しています '+n+' '+'・'.repeat(n%7);}," +
           std::to_string(interval_ms) + ");})();</script>\n";
}

} // namespace

PageResult render_search_form(const PageContext& ctx) {
    std::string body = "<h2>詳細検索</h2>\n"
                       "<form method=\"get\" action=\"WOpacTifTilListDispAction.do\" id=\"SearchForm\">\n"
                       "<table class=\"search\">\n"
                       "<tr><th>書名・キーワード</th><td><input type=\"text\" name=\"kw1\" id=\"SearchKW1Input\" "
                       "size=\"40\"></td></tr>\n"
                       "%KW2%"
                       "</table>\n<input type=\"hidden\" name=\"startIndex\" value=\"0\">"
                       "<input type=\"hidden\" name=\"listcnt\" value=\"10\">\n"
                       "<p><input type=\"button\" value=\"検索\" onclick=\"this.form.submit()\"></p>\n</form>\n";
    const std::string kw2 = ctx.scenario.search_form_kw2
                                ? "<tr><th>キーワード2</th><td><input type=\"text\" name=\"kw2\" "
                                  "id=\"SearchKW2Input\" size=\"40\"></td></tr>\n"
                                : "";
    // The marker is replaced even when the second field is switched off, or it would show up in
    // the page. It must stay in the literal above exactly as searched for: if find() failed,
    // replace() would throw std::out_of_range.
    body.replace(body.find("%KW2%"), 5, kw2);
    return PageResult{200, layout("詳細検索", body, layout_options(ctx)), ""};
}

PageResult render_result_list(const PageContext& ctx, const SearchQuery& query) {
    const Scenario& s = ctx.scenario;
    std::string body = "<h2>検索結果一覧</h2>\n";
    body += "<p class=\"cond\">検索条件: " + escape_html(query.kw1) + " " + escape_html(query.kw2) + "</p>\n";
    if (!query.narrow.empty() && s.narrow_display == "condition") {
        body += "<p class=\"cond\">絞り込み条件: 書名：" + escape_html(query.narrow) + "</p>\n";
    }
    const auto hits = search_catalog(ctx.state.catalog, query);
    const int total = static_cast<int>(hits.size());
    // Checked before the empty case, so a forced overflow wins even when nothing matches. A
    // negative result_overflow_over turns the threshold off. With a threshold of 50, fifty hits
    // are still listed and fifty-one get the refusal.
    if (s.result_overflow || (s.result_overflow_over >= 0 && total > s.result_overflow_over)) {
        body += "<p><font color=\"red\">検索結果が1000件を超えました。検索条件を変更してください。</font></p>\n";
        return PageResult{200, layout("検索結果一覧", body, layout_options(ctx)), ""};
    }
    if (hits.empty()) {
        body += no_hits(s);
        body += "<p><a href=\"WOpacTifSchCmpdDispAction.do\">検索画面へ戻る</a></p>\n";
        return PageResult{200, layout("検索結果一覧", body, layout_options(ctx)), ""};
    }
    // Pulls any requested start into the hits and then down to the first row of its page. If a
    // page held ten rows, a start of 25 among 32 hits would become 20, while 99 would be cut to 31
    // and end up as 30. The integer division before the multiplication does the rounding.
    const int start = std::clamp(query.start, 0, std::max(0, total - 1)) / RESULTS_PER_PAGE * RESULTS_PER_PAGE;
    const int end = std::min(total, start + RESULTS_PER_PAGE);
    const std::string shown_range = "（" + std::to_string(start + 1) + "～" + std::to_string(end) + "件目を表示）";
    if (s.result_count_style == "none") {
        body += "<p class=\"count\">" + shown_range + "</p>\n";
    } else {
        // A scenario may state a count that differs from the real one. Only this text changes: the
        // range shown, the rows and the pager keep using total.
        const int stated = s.result_count_shown >= 0 ? s.result_count_shown : total;
        body += "<p class=\"count\">該当件数は " + count_number(stated, s.result_count_style == "fullwidth") +
                " 件です。" + shown_range + "</p>\n";
    }
    // The two keywords travel along as hidden fields, so narrowing repeats the same search with
    // the added text. startIndex is set back to 0 because the narrowed list may be too short for
    // the page now in view.
    body += "<form method=\"get\" action=\"WOpacTifTilListDispAction.do\" id=\"NarrowForm\">"
            "<input type=\"hidden\" name=\"kw1\" value=\"" +
            escape_html(query.kw1) + "\"><input type=\"hidden\" name=\"kw2\" value=\"" + escape_html(query.kw2) +
            "\"><input type=\"hidden\" name=\"startIndex\" value=\"0\"><input type=\"hidden\" name=\"listcnt\" "
            "value=\"10\">\n結果を巻数などで絞り込む <input type=\"text\" name=\"add\" id=\"search_add\" size=\"10\"> "
            "<input type=\"submit\" name=\"ok\" value=\"再検索\"" +
            std::string(s.narrow_button_disabled ? " disabled" : "") + ">\n</form>\n";

    const std::string header =
        "<tr><th>No.</th><th>種別</th><th>書名</th><th>叢書名</th><th>著者</th><th>出版者</th><th>操作</th></tr>\n";
    std::vector<std::string> rows;
    // Row numbers count through the whole result rather than restarting on each page, which makes
    // them agree with the range stated above the table.
    for (int i = start; i < end; ++i) {
        rows.push_back(result_row(*hits[static_cast<std::size_t>(i)], i + 1, s.isbn_in_rows));
    }
    std::string pager = "<div class=\"pager\">";
    // One entry per page of real hits. The comparison with start works because start has been
    // rounded to a page boundary; the page in view is plain text instead of a link.
    for (int page_start = 0; page_start < total; page_start += RESULTS_PER_PAGE) {
        const std::string label = std::to_string(page_start / RESULTS_PER_PAGE + 1);
        pager += page_start == start
                     ? "<span class=\"current\">" + label + "</span> "
                     : "<a href=\"" + escape_html(result_page_url(query, page_start)) + "\">" + label + "</a> ";
    }
    pager += "</div>\n";
    // A page that never settles has no bottom controls either: they would tell that it is complete.
    body += list_table(ctx, header, rows, pager + (s.result_churn_ms > 0 ? "" : bottom_controls()));
    body += CART_SCRIPT;
    if (s.result_churn_ms > 0) {
        body += churn_script(s.result_churn_ms);
    }
    body += PAUSE_MARKER;
    body += "\n";
    return PageResult{200, layout("検索結果一覧", body, layout_options(ctx)), ""};
}

// item may be null, which gives a page with status 404. Everything below that check relies on the
// pointer being set.
PageResult render_detail_page(const PageContext& ctx, const CatalogItem* item) {
    if (item == nullptr) {
        std::string body = "<h2>書誌詳細</h2>\n<p>該当する書誌がありません。</p>\n";
        return PageResult{404, layout("書誌詳細", body, layout_options(ctx)), ""};
    }
    std::string body = "<h2>書誌詳細</h2>\n<p>書誌の詳細です。</p>\n<table class=\"detail\">\n";
    body += "<tr><th>書名</th><td>" + escape_html(item->title) + "</td></tr>\n";
    body += "<tr><th>叢書名</th><td>" + escape_html(item->series) + "</td></tr>\n";
    body += "<tr><th>著者</th><td>" + escape_html(item->author) + "</td></tr>\n";
    body += "<tr><th>出版者</th><td>" + escape_html(item->publisher) + "</td></tr>\n";
    body += "<tr><th>出版年</th><td>" + escape_html(item->year) + "</td></tr>\n";
    if (!item->isbn.empty()) {
        body += "<tr><th>ISBN</th><td>" + escape_html(item->isbn) + "</td></tr>\n";
    }
    body += "</table>\n";
    // The container is written even when it stays empty, because the delayed script looks it up by
    // its id.
    body += "<div id=\"detailActions\">";
    const std::string buttons =
        "<input type=\"button\" id=\"imasugu\" value=\"いますぐ予約\" "
        "onclick=\"location.href='WOpacTifRsvCfmDispAction.do?bibid=" +
        url_encode(item->id) +
        "'\"> <input type=\"button\" id=\"cart\" value=\"予約カートに追加\" onclick=\"cartAdd('" +
        escape_html(item->id) + "')\">";
    const int delay = ctx.scenario.detail_actions_delay_ms;
    // The buttons reach the page in one of two ways: in the markup when there is no delay, or
    // through the timer when the delay is above zero. Without detail_actions neither applies.
    if (item->detail_actions && delay <= 0) {
        body += buttons;
    }
    body += "</div>\n";
    if (item->detail_actions && delay > 0) {
        // js_string wraps the whole button markup as a script literal, since it holds quotes of
        // both kinds.
        body +=
            "<script>setTimeout(function(){document.getElementById('detailActions').innerHTML=" + js_string(buttons) +
            ";}," + std::to_string(delay) + ");</script>\n";
    }
    // cartAdd is looked up when the button is clicked, so it may be defined after the buttons. It
    // also works for buttons that the timer adds later.
    body += CART_SCRIPT;
    return PageResult{200, layout("書誌詳細", body, layout_options(ctx)), ""};
}

} // namespace shelfwise::demo_opac
