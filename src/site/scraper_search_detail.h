// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pieces shared by the sources of the catalogue search and the result selection.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <site/scraper.h>

namespace shelfwise::search_detail {

// Text of the page, or empty when it cannot be read within the limit.
std::string page_text(browser::Page& page, int timeout_ms);

// Waits for the DOM content of the document in view; a time-out (and the page moving on) is
// ignored, any other error escapes.
void wait_for_dom_content(browser::Page& page, int timeout_ms);
// The same, but a time-out escapes with the driver's message.
void wait_for_dom_content_or_fail(browser::Page& page, int timeout_ms);

// Whether the text holds any of the words; case-insensitive for ASCII letters.
bool contains_any(const std::string& text, const std::vector<std::string>& words);
bool contains_any_folded(const std::string& text, const std::vector<std::string>& words);

// The cells of a row as the page script gave them.
std::vector<std::string> cells_of(const nlohmann::json& value);

// A fresh token for marking the controls of one scan.
std::string next_scan_token();

// The locator of a control a scan marked.
browser::Locator marked_control(browser::Page& page, const std::string& mark);

// "{series_name} {target_volume}巻", or a want-list item's title
std::string volume_label(const CandidateItem& item);

// Presses the marked control of an accepted hit and does what every press of the selection does
// after it (DOM wait, pause); rehearsing, notes what it would press instead. `record_selected`
// writes candidate_selected first. Returns false when the press failed (the caller moves on).
struct Press {
    std::string mark;
    std::string label;
    std::string title;            // the title to record
    std::string via;              // see CandidateRehearsal
    std::string log_line;         // logged once pressed
    bool scroll_first = false;    // scroll into view (3 000 ms) before clicking
    bool record_selected = false; // candidate_selected before, the step records after the press
    nlohmann::json selected;      // the candidate_selected fields beyond candidate_id and action
};
bool press_hit(OPACScraper& scraper,
               browser::Page& page,
               const CandidateItem& item,
               bool add_to_cart,
               const Press& press,
               const LogCallback& log,
               std::optional<CandidateRehearsal>& rehearsal);

void emit(const LogCallback& log, const std::string& line);

} // namespace shelfwise::search_detail
