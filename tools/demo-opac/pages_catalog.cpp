#include "catalog.h"
#include "page_parts.h"

namespace shelfwise::demo_opac {

namespace {

// Cart first, reservation last: a site whose buttons carry no text is read by position.
std::string action_cell(const CatalogItem& item) {
    std::string cell = "<td class=\"ops\">";
    if (item.cart_label.empty()) {
        cell += "<a href=\"#\" onclick=\"cartAdd('" + escape_html(item.id) +
                "');return false;\"><img src=\"img/btn.svg\" width=\"40\" height=\"22\"></a> ";
    } else {
        cell += "<input type=\"button\" value=\"" + escape_html(item.cart_label) + "\" onclick=\"cartAdd('" +
                escape_html(item.id) + "')\"> ";
    }
    const std::string reserve_url = "WOpacTifRsvCfmDispAction.do?bibid=" + url_encode(item.id);
    if (item.reserve_label.empty()) {
        cell += "<a href=\"" + reserve_url + "\"><img src=\"img/btn.svg\" width=\"40\" height=\"22\"></a>";
    } else {
        cell += "<input type=\"button\" value=\"" + escape_html(item.reserve_label) + "\" onclick=\"location.href='" +
                reserve_url + "'\">";
    }
    return cell + "</td>";
}

// Puts a title into the card's cart and comes back to the page in view.
const char* CART_SCRIPT = "<form method=\"post\" action=\"WOpacCommonToYoyCartAddAction.do\" id=\"cartForm\">"
                          "<input type=\"hidden\" name=\"bibid\"><input type=\"hidden\" name=\"back\"></form>\n"
                          "<script>function cartAdd(id){var f=document.getElementById('cartForm');f.bibid.value=id;"
                          "f.back.value=location.pathname.split('/').pop()+location.search;f.submit();}</script>\n";

std::string bottom_controls() {
    return "<div class=\"bottom\"><input type=\"button\" value=\"カートを見る\" "
           "onclick=\"location.href='WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1'\"> "
           "<input type=\"button\" value=\"予約へ進む\" "
           "onclick=\"location.href='WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1'\"></div>\n";
}

std::string thousands(std::size_t n) {
    std::string digits_text = std::to_string(n);
    for (int i = static_cast<int>(digits_text.size()) - 3; i > 0; i -= 3) {
        digits_text.insert(static_cast<std::size_t>(i), ",");
    }
    return digits_text;
}

} // namespace

PageResult render_search_form(const PageContext& ctx) {
    std::string body = "<h2>詳細検索</h2>\n"
                       "<form method=\"get\" action=\"WOpacTifTilListDispAction.do\" id=\"SearchForm\">\n"
                       "<table class=\"search\">\n"
                       "<tr><th>書名・キーワード</th><td><input type=\"text\" name=\"kw1\" id=\"SearchKW1Input\" "
                       "size=\"40\"></td></tr>\n"
                       "<tr><th>キーワード2</th><td><input type=\"text\" name=\"kw2\" id=\"SearchKW2Input\" "
                       "size=\"40\"></td></tr>\n"
                       "</table>\n<input type=\"hidden\" name=\"startIndex\" value=\"0\">"
                       "<input type=\"hidden\" name=\"listcnt\" value=\"10\">\n"
                       "<p><input type=\"button\" value=\"検索\" onclick=\"this.form.submit()\"></p>\n</form>\n";
    return PageResult{200, layout("詳細検索", body, layout_options(ctx)), ""};
}

PageResult render_result_list(const PageContext& ctx, const SearchQuery& query) {
    const Scenario& s = ctx.scenario;
    std::string body = "<h2>検索結果一覧</h2>\n";
    body += "<p class=\"cond\">検索条件: " + escape_html(query.kw1) + " " + escape_html(query.kw2) + "</p>\n";
    if (!query.narrow.empty()) {
        body += "<p class=\"cond\">絞り込み条件: 書名：" + escape_html(query.narrow) + "</p>\n";
    }
    if (s.result_overflow) {
        body += "<p><font color=\"red\">検索結果が1000件を超えました。検索条件を変更してください。</font></p>\n";
        return PageResult{200, layout("検索結果一覧", body, layout_options(ctx)), ""};
    }
    const auto hits = search_catalog(ctx.state.catalog, query);
    if (hits.empty()) {
        body += "<p class=\"count\">該当件数は 0 件です。</p>\n<p>該当する資料はありません。</p>\n";
        body += "<p><a href=\"WOpacTifSchCmpdDispAction.do\">検索画面へ戻る</a></p>\n";
        return PageResult{200, layout("検索結果一覧", body, layout_options(ctx)), ""};
    }
    const int total = static_cast<int>(hits.size());
    const int start = std::clamp(query.start, 0, std::max(0, total - 1)) / RESULTS_PER_PAGE * RESULTS_PER_PAGE;
    const int end = std::min(total, start + RESULTS_PER_PAGE);
    body += "<p class=\"count\">該当件数は " + thousands(hits.size()) + " 件です。（" + std::to_string(start + 1) +
            "～" + std::to_string(end) + "件目を表示）</p>\n";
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
    for (int i = start; i < end; ++i) {
        const CatalogItem& item = *hits[static_cast<std::size_t>(i)];
        rows.push_back("<tr><td>" + std::to_string(i + 1) + "</td><td>" + escape_html(item.type) +
                       "</td><td class=\"title\"><a href=\"WOpacTifTilDetailAction.do?bibid=" + url_encode(item.id) +
                       "\">" + escape_html(item.title) + "</a></td><td>" + escape_html(item.series) + "</td><td>" +
                       escape_html(item.author) + "</td><td>" + escape_html(item.publisher) + "</td>" +
                       action_cell(item) + "</tr>\n");
    }
    std::string pager = "<div class=\"pager\">";
    for (int page_start = 0; page_start < total; page_start += RESULTS_PER_PAGE) {
        const std::string label = std::to_string(page_start / RESULTS_PER_PAGE + 1);
        pager += page_start == start
                     ? "<span class=\"current\">" + label + "</span> "
                     : "<a href=\"" + escape_html(result_page_url(query, page_start)) + "\">" + label + "</a> ";
    }
    pager += "</div>\n";
    body += list_table(ctx, header, rows, pager + bottom_controls());
    body += CART_SCRIPT;
    body += PAUSE_MARKER;
    body += "\n";
    return PageResult{200, layout("検索結果一覧", body, layout_options(ctx)), ""};
}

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
    body += "<tr><th>出版年</th><td>" + escape_html(item->year) + "</td></tr>\n</table>\n";
    body += "<div id=\"detailActions\">";
    const std::string buttons =
        "<input type=\"button\" id=\"imasugu\" value=\"いますぐ予約\" "
        "onclick=\"location.href='WOpacTifRsvCfmDispAction.do?bibid=" +
        url_encode(item->id) +
        "'\"> <input type=\"button\" id=\"cart\" value=\"予約カートに追加\" onclick=\"cartAdd('" +
        escape_html(item->id) + "')\">";
    const int delay = ctx.scenario.detail_actions_delay_ms;
    if (item->detail_actions && delay <= 0) {
        body += buttons;
    }
    body += "</div>\n";
    if (item->detail_actions && delay > 0) {
        body +=
            "<script>setTimeout(function(){document.getElementById('detailActions').innerHTML=" + js_string(buttons) +
            ";}," + std::to_string(delay) + ");</script>\n";
    }
    body += CART_SCRIPT;
    return PageResult{200, layout("書誌詳細", body, layout_options(ctx)), ""};
}

} // namespace shelfwise::demo_opac
