// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pieces shared by the single and the ordered reservation submission (scraper_submit.cpp,
// scraper_cart.cpp): the rules that decide from texts alone (diagnostic lines, the masking of
// debug records, the order of the site's dialogs, which cart rows and selects belong to a group),
// and a few page helpers. The rules touch no page, so they are tested without a browser.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <browser/browser.h>
#include <site/scraper.h>

namespace shelfwise::reservation_support {

// ---- Texts ------------------------------------------------------------------------------------

// Site text made fit for one log line: control characters become spaces, white space collapsed,
// trimmed, cut to `limit` characters (0: no cut). Invalid UTF-8 is repaired first.
std::string log_text(const std::string& text, std::size_t limit = 0);

// "画面上の操作候補: a / b ..." from the labels of the page's controls, or the line saying that
// none looks like a reservation control.
std::string visible_actions_line(const std::vector<std::string>& labels);

// "申込み完了を確認できない画面です: {screen} / {detail}" for a page that did not confirm.
std::string unconfirmed_page_line(const std::string& url, const std::string& page_text);

// Every run of 6 to 12 decimal digits (full-width ones too) that is no part of a longer run
// becomes "***MASKED_NUMBER***".
std::string mask_number_runs(const std::string& text);

// The debug record's HTML: values of password, card, user and login inputs masked, then number
// runs masked.
std::string mask_debug_html(const std::string& html);

// ---- Dialogs after an ordered application -----------------------------------------------------

// The outcome of one step of the dialog sequence and the line to log (NONE and an empty line at
// the limit without a confirmation).
struct OrderedDialogStep {
    OrderedOutcome outcome = OrderedOutcome::NONE;
    std::string log_line;
};

// The site answers an ordered application with a confirmation and then a completion dialog; only
// that sequence counts as its confirmation. Records are fed in arrival order.
class OrderedDialogSequence {
public:
    // The outcome when this record decides the sequence; absent when it goes on waiting.
    std::optional<OrderedDialogStep> take(const CandidateDialogRecord& record);
    // What the limit's end means: CONFIRMATION_ONLY after a confirmation, else NONE.
    OrderedDialogStep at_limit() const;
    bool confirmation_seen() const { return confirmation_seen_; }

    // A page that shows one of these while no dialog arrives has refused the application.
    static bool page_shows_error(const std::string& page_text);

private:
    bool confirmation_seen_ = false;
};

// ---- Cart rows and the receipt-order form -----------------------------------------------------

// Whether item `item` (an index into the group) accepts a row text by the cart-row rule.
using RowAcceptor = std::function<bool(std::size_t item, const std::string& text)>;

// Which cart rows to tick. Rows are the visible check boxes in page order; each row is ticked
// when exactly one item accepts it and unticked otherwise.
struct CartRowPlan {
    std::vector<bool> tick;           // one per row
    bool ambiguous = false;           // a row two items accept, or an item two rows accept
    bool complete = false;            // every item found its row
    std::vector<std::size_t> missing; // items without a row
};
CartRowPlan
plan_cart_rows(const std::vector<std::string>& row_texts, std::size_t item_count, const RowAcceptor& accepts);

// One select of the receipt-order form: its option texts (trimmed) and the text of its row.
struct ReceiptSelect {
    std::vector<std::string> options;
    std::string row_text;
};
// One place given: the select (index among all selects), the place (from 1) and the item (index
// into the items as sorted by volume).
struct ReceiptChoice {
    std::size_t select = 0;
    int place = 0;
    std::size_t item = 0;
};
// The places 1..n go to the n sorted items; a select takes part only when its options include
// every place, and gets the first place not yet given whose item accepts its row. Complete only
// when every place was given. A select that offers the places but whose row no item still wanting
// a place accepts is a stray: a volume the form would apply for that the group does not hold (one
// ticked by the page itself, or the same volume twice).
struct ReceiptPlan {
    std::vector<ReceiptChoice> choices;
    bool complete = false;
    bool stray = false;
};
ReceiptPlan
plan_receipt_order(const std::vector<ReceiptSelect>& selects, std::size_t item_count, const RowAcceptor& accepts);

// The items sorted by target_volume, ties in their given order.
std::vector<CandidateItem> sorted_by_volume(const std::vector<CandidateItem>& items);

// ---- Page helpers -----------------------------------------------------------------------------

// The page's text, or `fallback` when it cannot be read within the limit.
std::string page_text_or(browser::Page& page, int timeout_ms, const std::string& fallback);

// Waits for the next document's DOM content; running out of time, or the page moving on once
// more, is no failure.
void wait_for_dom_content(browser::Page& page, int timeout_ms);

// Marks the current document so that await_next_document can tell when a press has replaced it;
// returns the mark, or empty when the page cannot be marked (it is moving already).
std::string mark_document(browser::Page& page);
// Waits until the marked document has been replaced by one that is no longer loading, until
// `done_early` answers true, or until the limit, whichever comes first. No mark: no wait.
void await_next_document(browser::Page& page,
                         const std::string& mark,
                         int limit_ms,
                         const std::function<bool()>& done_early = {});

// Presses the first visible and enabled control of the selectors, in order. Once a control was
// found its press is the one attempt: an error then (the page moving on under the click, a dialog
// holding it) never leads on to the next selector, which may well name the same button again.
// True when a control was pressed (or its press was attempted).
bool press_first_visible(browser::Page& page, const std::vector<std::string>& selectors);

} // namespace shelfwise::reservation_support
