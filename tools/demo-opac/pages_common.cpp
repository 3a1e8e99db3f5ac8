// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_parts.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace shelfwise::demo_opac {

// Holds the parts that the page builders share, together with a few plain pages. layout_options
// turns the request's context into settings for the page frame; a page function may adjust that
// copy before handing it to layout. list_table draws a list either at once or row by row through a
// script, as the scenario's staged_rows entry for the page asks. The remaining functions give
// redirects, the search entry, menu, logout and error pages, and the small button images.
LayoutOptions layout_options(const PageContext& ctx) {
    LayoutOptions o;
    o.library_name = ctx.state.library_name;
    o.signed_in = ctx.card != nullptr;
    o.logout_style = ctx.scenario.logout_style;
    const auto alert = ctx.scenario.alerts.find(ctx.page_id);
    if (alert != ctx.scenario.alerts.end()) {
        o.alert = alert->second;
    }
    return o;
}

std::string date_text(Date date, const Scenario& scenario) {
    return format_ymd(date, scenario.date_padded);
}

// An entry takes effect only with a positive interval or a stop_after of zero or more; one that
// sets nothing but initial is ignored. The pointer refers into the scenario and must not outlive
// it.
static const StagedRows* staged_for(const PageContext& ctx) {
    const auto it = ctx.scenario.staged_rows.find(ctx.page_id);
    if (it == ctx.scenario.staged_rows.end()) {
        return nullptr;
    }
    const StagedRows& s = it->second;
    return s.interval_ms > 0 || s.stop_after >= 0 ? &s : nullptr;
}

// The table: its header row and data rows, either all in the markup or drawn in stages by script.
std::string list_table(const PageContext& ctx,
                       const std::string& header,
                       const std::vector<std::string>& rows,
                       const std::string& after) {
    const StagedRows* staged = staged_for(ctx);
    std::size_t in_markup = rows.size();
    if (staged != nullptr) {
        // Negative values are raised to zero before the cast, as they would otherwise turn into
        // huge unsigned numbers. With 8 rows, initial 3 and stop_after 5, three rows go into the
        // markup; with initial 6 it would be five.
        in_markup = static_cast<std::size_t>(std::max(0, staged->initial));
        if (staged->stop_after >= 0) {
            in_markup = std::min(in_markup, static_cast<std::size_t>(staged->stop_after));
        }
        in_markup = std::min(in_markup, rows.size());
    }
    // The renewed class name reaches only the loan and reservation lists; other pages keep the
    // scenario's table_class.
    const bool renamed = ctx.scenario.site_renewal == "table" && (ctx.page_id == "usrlend" || ctx.page_id == "usrrsv");
    const std::string table_class = renamed ? "opac-list-2027" : ctx.scenario.table_class;
    // The staging script finds its target by this fixed id, so a page should hold only one such
    // table.
    std::string html = "<table class=\"" + escape_html(table_class) + "\">\n<tbody id=\"listBody\">\n";
    html += header;
    for (std::size_t i = 0; i < in_markup; ++i) {
        html += rows[i];
    }
    html += "</tbody>\n</table>\n";
    // With nothing left to draw, the closing part follows directly and no script is needed. An
    // empty list ends here too.
    if (staged == nullptr || in_markup >= rows.size()) {
        return html + after;
    }
    {
        nlohmann::json later = nlohmann::json::array();
        std::size_t limit = rows.size();
        // Rows beyond stop_after are not sent at all. In the example of 8 rows with stop_after 5,
        // the script receives rows four and five.
        if (staged->stop_after >= 0) {
            limit = std::min(limit, static_cast<std::size_t>(staged->stop_after));
        }
        for (std::size_t i = in_markup; i < limit; ++i) {
            later.push_back(rows[i]);
        }
        // A list that only sets stop_after has no interval of its own, so its remaining rows come
        // every 200 ms.
        const int interval = staged->interval_ms > 0 ? staged->interval_ms : 200;
        std::string literal;
        for (const auto& r : later) {
            literal += (literal.empty() ? "" : ",") + js_string(r.get<std::string>());
        }
        // Each tick adds one row, and the tick after the last one stops the timer. Three remaining
        // rows at 200 ms appear at about 200, 400 and 600 ms, and the closing part follows at
        // about 800. That part is inserted only if every row was drawn, so a list cut short by
        // stop_after stays without it. Script elements inside it would not run, because
        // insertAdjacentHTML does not execute them.
        html += "<script>(function(){var rows=[" + literal +
                "];var body=document.getElementById('listBody');var i=0;var t=setInterval(function(){"
                "if(i>=rows.length){clearInterval(t);if(" +
                (limit == rows.size() ? std::string("true") : std::string("false")) +
                "){body.closest('table').insertAdjacentHTML('afterend'," + js_string(after) +
                ");}return;}body.insertAdjacentHTML('beforeend',rows[i++]);}," + std::to_string(interval) +
                ");})();</script>\n";
    }
    return html;
}

PageResult redirect_to(const std::string& location) {
    PageResult r;
    r.status = 302;
    r.location = location;
    return r;
}

PageResult render_search_entry_page(const PageContext& ctx) {
    std::string body;
    body += "<h2>蔵書検索</h2>\n";
    body += "<form method=\"get\" action=\"WOpacEsSchCmpdDispAction.do\">\n"
            "<label>キーワード <input type=\"text\" name=\"kywd\" id=\"SearchKeyword\"></label>\n"
            "<input type=\"button\" value=\"検索\" onclick=\"alert('検索機能は準備中です')\">\n</form>\n";
    body += "<p><a href=\"OpacInitLoginAction.do\">利用者ログイン</a></p>\n";
    return PageResult{200, layout("蔵書検索", body, layout_options(ctx)), ""};
}

PageResult render_menu_page(const PageContext& ctx) {
    // The logout delay and the login notice are set here and not in layout_options, so the other
    // pages in these files do not get them.
    LayoutOptions o = layout_options(ctx);
    o.logout_delay_ms = ctx.scenario.logout_delay_ms;
    o.notice = ctx.scenario.login_notice;
    std::string body;
    body += "<h2>利用者メニュー</h2>\n";
    // The page can be drawn without a card; the greeting then has an empty name.
    body += "<p>ようこそ、" + escape_html(ctx.card != nullptr ? ctx.card->name : "") + " さん</p>\n";
    body += "<ul class=\"menu\">\n"
            "<li><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend\">貸出状況一覧</a></li>\n"
            "<li><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv\">予約状況一覧</a></li>\n"
            "<li><a href=\"WOpacMnuTopToPwdLibraryAction.do?gamen=usrhis\">貸出履歴一覧</a></li>\n"
            "</ul>\n";
    if (ctx.scenario.password_with_logout) {
        // A password-change box on the menu: the password field stays on screen after sign-in.
        body += "<form method=\"post\" action=\"WOpacMnuTopInitAction.do\" class=\"pwchange\">\n"
                "<h3>パスワード変更</h3>\n"
                "<label>現在のパスワード <input type=\"password\" name=\"password\"></label>\n"
                "</form>\n";
    }
    return PageResult{200, layout("利用者メニュー", body, o), ""};
}

PageResult render_logged_out_page(const PageContext& ctx) {
    std::string body = "<h2>ログアウト</h2>\n<p>ログアウトしました。</p>\n"
                       "<p><a href=\"OpacInitLoginAction.do\">ログイン画面へ</a></p>\n";
    return PageResult{200, layout("ログアウト", body, layout_options(ctx)), ""};
}

PageResult render_system_error_page(const PageContext& ctx) {
    LayoutOptions o = layout_options(ctx);
    // The error page is framed as signed out even when a card is present, so this must follow
    // layout_options, which sets the flag from the card.
    o.signed_in = false;
    std::string body =
        "<h2>システムエラー</h2>\n<p>システムエラーが発生しました。しばらくしてから再度お試しください。</p>\n";
    return PageResult{500, layout("システムエラー", body, o), ""};
}

std::string image_svg(const std::string& name) {
    // The text goes into the SVG unescaped, so it must not contain markup characters. It is
    // centred on half the width, so a longer label needs a larger width to fit.
    auto label = [](const char* text, int width) {
        return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + std::to_string(width) +
               "\" height=\"22\"><rect width=\"100%\" height=\"100%\" rx=\"4\" fill=\"#3a6ea5\"/>"
               "<text x=\"50%\" y=\"15\" font-size=\"12\" fill=\"#fff\" text-anchor=\"middle\">" +
               text + "</text></svg>";
    };
    if (name == "login.svg") {
        return label("ログイン", 80);
    }
    if (name == "logout.svg") {
        return label("ログアウト", 80);
    }
    if (name == "btn.svg") {
        // A button image without any text, alt or title: only its place tells what it does.
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"22\"><rect width=\"100%\" "
               "height=\"100%\" rx=\"4\" fill=\"#5a8a3a\"/></svg>";
    }
    if (name == "kakutei.svg") {
        // The confirm button of some sites: its label is drawn in the image only.
        return label("予約を確定する", 96);
    }
    if (name == "extend.svg") {
        return label("延長", 48);
    }
    return "";
}

} // namespace shelfwise::demo_opac
