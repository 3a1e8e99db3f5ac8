// SPDX-License-Identifier: GPL-3.0-or-later
#include "page_parts.h"

namespace shelfwise::demo_opac {

namespace {

// The card-number and password fields of each field variant. LICS-XP sites differ in the
// names they give these fields; the sign-in handler reads the same names (login_field_names).
std::string login_fields_markup(const std::string& variant) {
    // The input names here must agree with login_field_names for the same variant, or the
    // submitted values would be looked up under names the form never sends. In "usercd" and
    // "hidden_first" the id usrcardnumber is the same, but the submitted name differs.
    if (variant == "usercd") {
        return "<tr><th>利用者カード番号</th><td><input type=\"text\" name=\"usercd\" id=\"usrcardnumber\" "
               "size=\"20\"></td></tr>\n"
               "<tr><th>パスワード</th><td><input type=\"password\" name=\"j_password\" id=\"password\" "
               "size=\"20\"></td></tr>\n";
    }
    if (variant == "ids") {
        return "<tr><th>利用者ID</th><td><input type=\"text\" name=\"uid\" id=\"UserIdInput\" size=\"20\"></td></tr>\n"
               "<tr><th>パスワード</th><td><input type=\"password\" name=\"passwd\" id=\"PasswordInput\" "
               "size=\"20\"></td></tr>\n";
    }
    if (variant == "hidden_first") {
        // A leftover field of an older form, kept in the markup but never shown.
        return "<tr style=\"display:none\"><th>旧利用者ID</th><td><input type=\"text\" name=\"userid\" "
               "value=\"\"></td></tr>\n"
               "<tr><th>利用者カード番号</th><td><input type=\"text\" name=\"usrcardnumber\" id=\"usrcardnumber\" "
               "size=\"20\"></td></tr>\n"
               "<tr><th>パスワード</th><td><input type=\"password\" name=\"password\" size=\"20\"></td></tr>\n";
    }
    // Fallback for "userid" and any unknown variant; login_field_names falls back to the same
    // pair.
    return "<tr><th>利用者ID</th><td><input type=\"text\" name=\"userid\" size=\"20\"></td></tr>\n"
           "<tr><th>パスワード</th><td><input type=\"password\" name=\"password\" size=\"20\"></td></tr>\n";
}

std::string login_button_markup(const std::string& variant, bool disabled) {
    // The leading space lets the attribute be appended straight after the previous one.
    const std::string dis = disabled ? " disabled" : "";
    if (variant == "image") {
        // Each variant that draws a control carries the class login-button, because the delay
        // script of render_login_page finds the buttons to enable by that class.
        return "<input type=\"image\" src=\"img/login.svg\" alt=\"ログイン\" class=\"login-button\"" + dis + ">";
    }
    if (variant == "button") {
        return "<button type=\"submit\" class=\"login-button\"" + dis + ">ログイン</button>";
    }
    if (variant == "id") {
        return "<input type=\"submit\" id=\"loginBtn_u\" value=\" ログイン \" class=\"login-button\"" + dis + ">";
    }
    if (variant == "none") {
        return "";
    }
    return "<input type=\"submit\" value=\"ログイン\" class=\"login-button\"" + dis + ">";
}

} // namespace

// Wraps the message in the markup the style names and escapes it here, so callers pass raw text.
// Unknown styles, like "font", give the red font tag. Shared by the login page and the refused
// reservation page.
std::string error_markup(const std::string& style, const std::string& message) {
    const std::string text = escape_html(message);
    if (style == "error_class") {
        return "<div class=\"error\">" + text + "</div>\n";
    }
    if (style == "error_id") {
        return "<div id=\"error\">" + text + "</div>\n";
    }
    if (style == "msg_error") {
        return "<p class=\"msg_error\">" + text + "</p>\n";
    }
    if (style == "error_msg") {
        return "<span class=\"error_msg\">" + text + "</span>\n";
    }
    if (style == "plain") {
        return "<p class=\"message\">" + text + "</p>\n";
    }
    return "<p><font color=\"red\">" + text + "</font></p>\n";
}

LoginFieldNames login_field_names(const std::string& variant) {
    if (variant == "usercd") {
        return {"usercd", "j_password"};
    }
    if (variant == "ids") {
        return {"uid", "passwd"};
    }
    // Names the visible card-number field; the hidden userid field is also submitted by the
    // browser, but always empty unless a client fills it.
    if (variant == "hidden_first") {
        return {"usrcardnumber", "password"};
    }
    return {"userid", "password"};
}

PageResult render_login_page(const PageContext& ctx, const std::string& error) {
    const Scenario& s = ctx.scenario;
    LayoutOptions o = layout_options(ctx);
    // Forced off after layout_options, since this page is the one shown for signing in.
    o.signed_in = false;
    o.notice = s.login_notice;

    // Without a button there is nothing to enable, so variant "none" ignores the button delay.
    const bool delayed_button = s.login_button_delay_ms > 0 && s.login_button != "none";
    std::string form;
    // The form is built as one string because it is either written into the page directly or
    // handed to the script below as a literal for later insertion.
    form += "<form method=\"post\" action=\"OpacLoginAction.do\" name=\"LoginForm\" id=\"LoginForm\">\n"
            "<input type=\"hidden\" name=\"loginkbn\" value=\"1\">\n<table class=\"login\">\n";
    form += login_fields_markup(s.login_fields);
    form += "</table>\n<p>" + login_button_markup(s.login_button, delayed_button) + "</p>\n</form>\n";
    if (s.login_button == "none") {
        // Without a submit control the browser will not submit on Enter by itself (two text fields).
        form += "<script>(function(){var f=document.getElementById('LoginForm');"
                "f.querySelectorAll('input[type=password]').forEach(function(p){p.addEventListener('keydown',"
                "function(e){if(e.key==='Enter'){e.preventDefault();f.submit();}});});})();</script>\n";
    }

    std::string body;
    body += "<h2>利用者ログイン</h2>\n";
    if (!error.empty()) {
        body += error_markup(s.error_style, error);
    }
    body += "<p>利用者カード番号とパスワードを入力してください。</p>\n";
    // With a form delay the area starts empty and is filled by the script; otherwise the form is
    // in the markup from the start.
    if (s.login_form_delay_ms > 0) {
        body += "<div id=\"loginArea\"></div>\n";
    } else {
        body += "<div id=\"loginArea\">" + form + "</div>\n";
    }
    body += PAUSE_MARKER;
    body += "\n";
    if (s.login_form_delay_ms > 0 || delayed_button) {
        // Two chained timers: insert waits for the form delay, then starts the timer for enable.
        // The button delay therefore counts from the form's appearance: 500 ms and 300 ms enable
        // the button after about 800 ms. With only a button delay, insert runs at once and skips
        // the insertion. createContextualFragment is used because scripts parsed by it run when
        // inserted, unlike those set through innerHTML, and the form carries one when login_button
        // is "none".
        body += "<script>(function(){var area=document.getElementById('loginArea');var form=" + js_string(form) +
                ";function enable(){document.querySelectorAll('.login-button').forEach(function(b){b.disabled=false;"
                "});}function insert(){if(" +
                std::string(s.login_form_delay_ms > 0 ? "true" : "false") +
                "){var r=document.createRange();r.selectNode(area);area.appendChild(r.createContextualFragment(form)"
                ");}setTimeout(enable," +
                std::to_string(delayed_button ? s.login_button_delay_ms : 0) + ");}setTimeout(insert," +
                std::to_string(s.login_form_delay_ms) + ");})();</script>\n";
    }
    body += "<p><a href=\"WOpacEsSchCmpdDispAction.do\">蔵書検索へ</a></p>\n";
    return PageResult{200, layout("利用者ログイン", body, o), ""};
}

} // namespace shelfwise::demo_opac
