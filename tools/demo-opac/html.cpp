// SPDX-License-Identifier: GPL-3.0-or-later
#include "html.h"

#include <nlohmann/json.hpp>

namespace shelfwise::demo_opac {

// Builds the HTML text of the demo site's pages. layout() joins head, site header, a ready-made
// body and optional scripts into one document, taking its switches from LayoutOptions. Plain text
// goes through escape_html() on its way into markup and through js_string() on its way into a
// script, and the two are not interchangeable. The functions keep no state, so the same arguments
// give the same page.
std::string escape_html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string js_string(const std::string& text) {
    // dump() adds the surrounding quotes and escapes quotes, backslashes and control characters.
    // It throws nlohmann's type_error when the text is not valid UTF-8.
    const std::string dumped = nlohmann::json(text).dump();
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        // "</script>" or "<!--" inside a literal would end or confuse the script element.
        if (dumped[i] == '<') {
            // A '<' can only occur between the quotes here, so the escape is valid and the script
            // reads the same character back.
            out += "\\u003c";
        } else {
            out += dumped[i];
        }
    }
    return out;
}

std::string digits(int number, bool fullwidth) {
    const std::string ascii = std::to_string(number);
    if (!fullwidth) {
        return ascii;
    }
    std::string out;
    for (const char c : ascii) {
        if (c >= '0' && c <= '9') {
            // U+FF10..U+FF19 in UTF-8: EF BC 90..99.
            out += "\xEF\xBC";
            // For '7' the last byte is 0x97, which completes U+FF17. A minus sign takes the other
            // branch and stays ASCII.
            out += static_cast<char>(0x90 + (c - '0'));
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// The three forms lead to the same address; a style that is neither "button" nor "image" gets the
// link.
std::string logout_control(const std::string& style) {
    if (style == "button") {
        return R"(<input type="button" value="ログアウト" onclick="location.href='OpacLogoutAction.do'">)";
    }
    if (style == "image") {
        return R"(<a href="OpacLogoutAction.do"><img src="img/logout.svg" alt="ログアウト" width="80" height="22"></a>)";
    }
    return R"(<a href="OpacLogoutAction.do" class="logout">ログアウト</a>)";
}

} // namespace

std::string layout(const std::string& title, const std::string& body, const LayoutOptions& options) {
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"UTF-8\">\n<title>";
    html += escape_html(title);
    html += " | ";
    html += escape_html(options.library_name);
    html += "</title>\n<style>body{font-family:sans-serif;margin:16px}table.list,table.list_table,"
            "table.m_list_table,table.detail{border-collapse:collapse}td,th{border:1px solid #999;"
            "padding:2px 6px}#header{background:#e8eef8;padding:6px;margin-bottom:10px}</style>\n</head>\n<body>\n";
    html +=
        "<div id=\"header\"><span class=\"libname\">" + escape_html(options.library_name) + " 蔵書検索システム</span>";
    if (options.signed_in) {
        html += " <a href=\"WOpacMnuTopInitAction.do\">利用者メニュー</a> <span id=\"logoutArea\">";
        // With a positive delay the span stays empty here, and the script written after the body
        // fills it in.
        if (options.logout_delay_ms <= 0) {
            html += logout_control(options.logout_style);
        }
        html += "</span>";
    }
    html += "</div>\n";
    if (!options.notice.empty()) {
        html += "<p class=\"notice\"><font color=\"red\">" + escape_html(options.notice) + "</font></p>\n";
    }
    // The body goes in as it is, so callers must have escaped any text in it already.
    html += body;
    // The script stands after the header, so logoutArea exists when the timer fires. The control
    // contains quotes of both kinds, which js_string() turns into a valid literal.
    if (options.signed_in && options.logout_delay_ms > 0) {
        html += "<script>setTimeout(function(){document.getElementById('logoutArea').innerHTML=" +
                js_string(logout_control(options.logout_style)) + ";}," + std::to_string(options.logout_delay_ms) +
                ");</script>\n";
    }
    // The zero timeout raises the alert after the load handlers have run, not inside them, since
    // alert() blocks the page's script until it is answered.
    if (!options.alert.empty() && options.more_alerts.empty()) {
        html += "<script>window.addEventListener('load',function(){setTimeout(function(){alert(" +
                js_string(options.alert) + ");},0);});</script>\n";
    } else if (!options.more_alerts.empty()) {
        // `alert` comes first when it is set: "A" with more_alerts "B" and "C" gives
        // ["A","B","C"], raised in that order. An empty string in more_alerts still becomes "" in
        // the list and raises a blank dialog.
        std::string list = options.alert.empty() ? "" : js_string(options.alert);
        for (const auto& a : options.more_alerts) {
            list += (list.empty() ? "" : ",") + js_string(a);
        }
        html += "<script>window.addEventListener('load',function(){setTimeout(function(){[" + list +
                "].forEach(function(m){alert(m);});},0);});</script>\n";
    }
    html += "<div id=\"footer\">Copyright デモ図書館システム</div>\n</body>\n</html>\n";
    return html;
}

} // namespace shelfwise::demo_opac
