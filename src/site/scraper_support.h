// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small helpers shared by the sign-in, fetch and extension sources of OPACScraper.

#include <optional>
#include <string>

#include <browser/browser.h>

namespace shelfwise::scraper_support {

// The card's last four characters, or the whole number when it is shorter (progress lines name a
// card as "ID末尾" and these).
std::string last_four(const std::string& card_number);

// The first visible match of a selector list, in document order; absent when none is visible.
std::optional<browser::Locator> first_visible(browser::Page& page, const std::string& selectors);
std::optional<browser::Locator> first_visible(const browser::Locator& matches);

// A text member of a JSON map, trimmed; empty when absent or not text.
std::string text_member(const nlohmann::json& map, const char* key);

void pause_ms(int ms);

// Clicks a control and, when the click starts a navigation (within a short grace), waits until
// the new document has committed, so that a following DOM wait or page read sees the page the
// click led to. The page moving on under the click is the expected outcome, not an error.
inline constexpr int NAVIGATION_GRACE_MS = 1000;
void click_and_follow(browser::Page& page,
                      const browser::Locator& control,
                      int timeout_ms = 15000,
                      int grace_ms = NAVIGATION_GRACE_MS);

} // namespace shelfwise::scraper_support
