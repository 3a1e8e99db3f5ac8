// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Locators over selector lists. A selector list is CSS selectors separated by commas; each may
// end in :has-text("...") (case-insensitive, white-space-normalised "text contains"). Matches of a
// list are taken in document order. A locator keeps only its selectors and finds its element again
// for every call, so a re-rendered page never leaves it holding a dead element.
//
// Actions (click, fill, press, check, select_option) work on the first match, after waiting until
// it is visible and enabled; use nth() to pick another.

#include "connection.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace shelfwise::browser {

class Page;

class Locator {
public:
    Locator(Page* page, const std::string& selectors);

    // Matches of `selectors` inside each match of this locator.
    Locator locator(const std::string& selectors) const;
    Locator nth(int index) const; // negative counts from the end
    Locator first() const { return nth(0); }
    Locator last() const { return nth(-1); }

    int count(int timeout_ms = -1) const;
    // The position of the first visible match (as is_visible says) in one look at the page, -1
    // when none is.
    int first_visible_index(int timeout_ms = -1) const;
    // Visible: a non-empty layout box and not visibility:hidden. False when nothing matches.
    bool is_visible(int timeout_ms = -1) const;
    bool is_enabled(int timeout_ms = -1) const;
    bool is_checked(int timeout_ms = -1) const;
    std::string inner_text(int timeout_ms = -1) const;   // rendered text; fails when nothing matches
    std::string text_content(int timeout_ms = -1) const; // textContent
    std::optional<std::string> get_attribute(const std::string& name, int timeout_ms = -1) const;
    std::string input_value(int timeout_ms = -1) const;
    // Texts (innerText) of all matches.
    std::vector<std::string> all_inner_texts(int timeout_ms = -1) const;

    // Scrolls the element into view and presses the left mouse button at its centre.
    void click(int timeout_ms = -1) const;
    // Replaces the field's text, firing input and change events.
    void fill(const std::string& value, int timeout_ms = -1) const;
    // Focuses the element and presses one key ("Enter", "Tab", "a", ...).
    void press(const std::string& key, int timeout_ms = -1) const;
    void check(int timeout_ms = -1) const { set_checked(true, timeout_ms); }
    void uncheck(int timeout_ms = -1) const { set_checked(false, timeout_ms); }
    void set_checked(bool checked, int timeout_ms = -1) const;
    // Selects the options whose value or label equals one of `values`; returns the selected values.
    std::vector<std::string> select_option(const std::vector<std::string>& values, int timeout_ms = -1) const;
    void scroll_into_view(int timeout_ms = -1) const;
    // Waits until the first match is visible (or, with visible false, until none is).
    void wait_for(bool visible = true, int timeout_ms = -1) const;

    // Calls the fixed function expression `script` as script(element, arg) on the first match.
    json evaluate(const std::string& script, const json& arg = nullptr, int timeout_ms = -1) const;

    // The locator as text, for messages: "locator('a, b').nth(1)".
    std::string describe() const;

private:
    json query(const std::string& op, json extra, int timeout_ms) const;
    // Waits until the first match is visible and enabled and returns its centre after scrolling.
    // `shown_timeout_ms`: the limit a time-out names, when the caller's whole limit is longer
    // than the part left for this preparation.
    json prepare_action(const std::string& op, json extra, int timeout_ms, int shown_timeout_ms = -1) const;
    // After a click: whether the page's click guard kept its events from another element (the
    // page moved between finding the point and the click).
    bool click_reached_another(const std::chrono::steady_clock::time_point& deadline) const;

    Page* page_;
    json steps_; // [{"selector": "...", "nth": null|int}, ...]
};

// The fixed helper script: selector lists with :has-text(), and the element queries.
const std::string& locator_script();

} // namespace shelfwise::browser
