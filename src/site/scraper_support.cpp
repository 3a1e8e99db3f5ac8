// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers shared by the sign-in, fetch and extension sources of OPACScraper.

#include "scraper_support.h"

#include <thread>

#include <foundation/text.h>

namespace shelfwise::scraper_support {

std::string last_four(const std::string& card_number) {
    return text::length(card_number) <= 4 ? card_number : text::slice_from(card_number, -4);
}

std::optional<browser::Locator> first_visible(const browser::Locator& matches) {
    // One round trip to the page, however many matches are hidden before the visible one.
    const int i = matches.first_visible_index();
    return i < 0 ? std::nullopt : std::optional<browser::Locator>(matches.nth(i));
}

std::optional<browser::Locator> first_visible(browser::Page& page, const std::string& selectors) {
    return first_visible(page.locator(selectors));
}

std::string text_member(const nlohmann::json& map, const char* key) {
    if (!map.is_object()) {
        return {};
    }
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) {
        return {};
    }
    return text::strip(it->get<std::string>());
}

// The grace is how long after a click a navigation may take to begin. A busy machine needs a
// good part of a second before the browser starts the load a script or a form submission asked for.
void click_and_follow(browser::Page& page, const browser::Locator& control, int timeout_ms, int grace_ms) {
    const browser::Page::LoadMark mark = page.load_mark();
    try {
        control.click();
    } catch (const std::exception& e) {
        const std::string what = e.what();
        if (what.find("Execution context was destroyed") == std::string::npos &&
            what.find("Cannot find context") == std::string::npos &&
            what.find("navigated or closed") == std::string::npos) {
            throw;
        }
    }
    page.wait_for_navigation_since(mark, browser::WaitUntil::commit, grace_ms, timeout_ms);
}

void pause_ms(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

} // namespace shelfwise::scraper_support
