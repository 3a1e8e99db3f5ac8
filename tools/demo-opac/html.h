// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace shelfwise::demo_opac {

// Where a page may be cut in two when the scenario pauses the body in the middle of a response
// (the browser then sees the document still loading).
inline constexpr const char* PAUSE_MARKER = "<!--demo-opac:pause-->";

struct LayoutOptions {
    std::string library_name;
    bool signed_in = false;
    std::string logout_style = "link";    // link | button | image
    int logout_delay_ms = 0;              // the logout control is drawn by script after this delay
    std::string alert;                    // alert() raised once the page has loaded, when not empty
    std::vector<std::string> more_alerts; // raised one after another once `alert` was answered
    std::string notice;                   // a red-font notice near the top, when not empty
};

std::string escape_html(const std::string& text);
// A JavaScript string literal (JSON) that is safe inside a <script> element.
std::string js_string(const std::string& text);
// A number in ASCII or full-width digits.
std::string digits(int number, bool fullwidth);

// The whole document: head, the site header (with the logout control once signed in), `body`.
std::string layout(const std::string& title, const std::string& body, const LayoutOptions& options);

} // namespace shelfwise::demo_opac
