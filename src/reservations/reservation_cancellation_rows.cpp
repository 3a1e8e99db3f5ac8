// SPDX-License-Identifier: GPL-3.0-or-later
// reservation_cancellation: reading a card's reservation rows and choosing the plan. The rules
// are pure functions over what one fixed page script collects, so they are tested without a
// browser; only read_rows and read_rows_on_page touch the page.

#include "reservation_cancellation.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <browser/browser.h>
#include <foundation/errors.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <site/scraper.h>

namespace shelfwise {

using nlohmann::json;

namespace {

// Turns what the page script collects from a card's reservation list into checked rows, then turns
// the chosen titles into a cancellation plan. Data runs one way: read_rows has the scraper open
// the list, read_rows_on_page runs the script on it, rows_from_page_data applies the row rules,
// and select_plan works on the resulting rows. Nothing is kept between calls. A broken rule throws
// AppError for the whole list or plan, so a caller never receives part of one.
bool contains(const std::string& haystack, const char* needle) {
    return haystack.find(needle) != std::string::npos;
}

// Compares against '0' to '9' directly, so full-width digits and signs fail. The number stays
// text, which keeps leading zeros for the exact comparison with the control's argument.
bool is_reservation_number(const std::string& id) {
    if (id.empty() || id.size() > MAX_RESERVATION_NUMBER_DIGITS) {
        return false;
    }
    for (const char c : id) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void skip_spaces(const std::string& s, std::size_t& at) {
    while (at < s.size() && is_ascii_space(s[at])) {
        ++at;
    }
}

// Moves the position only on a match, so a failed optional word leaves the reader where it was.
// The position must not be past the end of the text, or compare throws; standing exactly at the
// end is fine.
bool take(const std::string& s, std::size_t& at, std::string_view word) {
    if (s.compare(at, word.size(), word) != 0) {
        return false;
    }
    at += word.size();
    return true;
}

} // namespace

std::string exact_title(const std::string& value) {
    std::u32string kept;
    for (const char32_t c : text::to_u32(text::nfkc(value))) {
        if (!text::is_unicode_space(c)) {
            kept.push_back(c);
        }
    }
    return text::from_u32(kept);
}

// With number 123, "javascript: yoykCancel('123');" passes. "yoykCancel('1234')", a second
// argument, or "yoykCancel('123'); return false" does not.
bool is_cancel_call_for(const std::string& onclick, const std::string& number) {
    // Read by hand rather than by a pattern: the text comes from the site, and the only call that
    // counts is this one exact shape.
    const std::string s = text::strip(onclick);
    std::size_t at = 0;
    if (take(s, at, "javascript:")) {
        skip_spaces(s, at);
    }
    if (!take(s, at, "yoykCancel(")) {
        return false;
    }
    skip_spaces(s, at);
    if (at >= s.size() || (s[at] != '\'' && s[at] != '"')) {
        return false;
    }
    const char quote = s[at++];
    const std::size_t close = s.find(quote, at);
    if (close == std::string::npos || s.compare(at, close - at, number) != 0 || close - at != number.size()) {
        return false;
    }
    at = close + 1;
    skip_spaces(s, at);
    if (!take(s, at, ")")) {
        return false;
    }
    skip_spaces(s, at);
    // The semicolon is optional, so the result is ignored. The end check on the next line is what
    // rejects anything that follows the call.
    take(s, at, ";");
    return at == s.size();
}

std::vector<ReservationRow> rows_from_page_data(const json& raw_rows, bool list_has_records) {
    std::vector<ReservationRow> rows;
    if (raw_rows.is_array()) {
        rows.reserve(raw_rows.size());
        for (const auto& raw : raw_rows) {
            ReservationRow row;
            row.id = text_member(raw, "id");
            row.title = text::strip(text_member(raw, "title"));
            row.text = text_member(raw, "text");
            const auto control = raw.is_object() ? raw.find("control") : raw.end();
            if (raw.is_object() && control != raw.end() && control->is_object()) {
                row.action = text_member(*control, "onclick");
                row.enabled = !control->value("disabled", false);
            }
            rows.push_back(std::move(row));
        }
    }
    if (list_has_records && rows.empty()) {
        throw AppError(CANCEL_NO_NUMBERS_MESSAGE);
    }
    std::unordered_set<std::string> seen;
    for (const auto& row : rows) {
        if (!seen.insert(row.id).second) {
            throw AppError(CANCEL_DUPLICATE_NUMBER_MESSAGE);
        }
    }
    for (auto& row : rows) {
        if (!is_reservation_number(row.id)) {
            throw AppError(CANCEL_NUMBER_FORMAT_MESSAGE);
        }
        row.cancelled =
            contains(row.text, "取消済") || contains(row.text, "取消し済") || contains(row.text, "取消完了");
        // A disabled control is never pressed, so its text does not matter.
        if (row.enabled && !is_cancel_call_for(row.action, row.id)) {
            throw AppError(CANCEL_CONTROL_MISMATCH_MESSAGE);
        }
    }

    // Ordered sets as the site draws them: ┌ opens, │ continues, └ closes; any other row ends an
    // open set without joining it.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& t = rows[i].text;
        if (contains(t, "┌")) {
            open.assign(1, i);
        } else if (!open.empty() && (contains(t, "│") || contains(t, "└"))) {
            open.push_back(i);
        } else {
            open.clear();
        }
        if (open.empty()) {
            rows[i].group = {rows[i].id};
        } else {
            std::vector<std::string> numbers;
            numbers.reserve(open.size());
            for (const std::size_t m : open) {
                numbers.push_back(rows[m].id);
            }
            for (const std::size_t m : open) {
                rows[m].group = numbers;
            }
        }
        if (contains(t, "└")) {
            open.clear();
        }
    }
    return rows;
}

// The script only looks for the first button whose onclick mentions yoykCancel. The loose match is
// deliberate input for the strict check: a button with an odd call is still collected, and
// rows_from_page_data then refuses the list if it is enabled.
const std::string& cancellation_rows_script() {
    static const std::string script = R"JS((arg) => {
  const isControl = (el) => (el.tagName === 'BUTTON' || (el.tagName === 'INPUT' && (el.type || '').toLowerCase() === 'button'))
    && (el.getAttribute('onclick') || '').includes('yoykCancel');
  return [...document.querySelectorAll(arg.row_selector)].map((tr) => {
    const link = tr.querySelector('a');
    const control = [...tr.querySelectorAll('input, button')].find(isControl);
    return {
      id: tr.getAttribute('data-yoycod'),
      title: link ? (link.innerText || link.textContent || '').trim() : '',
      text: tr.innerText || tr.textContent || '',
      control: control ? { onclick: control.getAttribute('onclick') || '', disabled: control.disabled === true } : null,
    };
  });
})JS";
    return script;
}

// The page must already show the list, since nothing here navigates or waits.
std::vector<ReservationRow> read_rows_on_page(browser::Page& page, bool list_has_records) {
    const json raw = page.evaluate(cancellation_rows_script(), json{{"row_selector", "tr[data-yoycod]"}});
    return rows_from_page_data(raw, list_has_records);
}

std::vector<ReservationRow> read_rows(OPACScraper& scraper, browser::Page& page, int card_index) {
    // The list's own reading waits until the list is drawn and leaves the page on it.
    const auto records = scraper.session()._get_reservations(page, "", card_index);
    return read_rows_on_page(page, !records.empty());
}

std::vector<CancellationPlanEntry> select_plan(const std::vector<ReservationRow>& rows,
                                               const std::vector<CancellationTarget>& targets,
                                               const std::string& card_number,
                                               std::vector<std::string>* already_cancelled) {
    std::set<std::string> chosen;
    std::vector<std::string> cancelled_titles;
    const auto note_cancelled = [&](const std::string& title) {
        if (std::find(cancelled_titles.begin(), cancelled_titles.end(), title) == cancelled_titles.end()) {
            cancelled_titles.push_back(title);
        }
    };
    for (const auto& target : targets) {
        const std::string wanted = exact_title(target.title);
        const ReservationRow* found = nullptr;
        int matches = 0;
        const ReservationRow* cancelled_row = nullptr;
        if (!wanted.empty()) {
            for (const auto& row : rows) {
                if (exact_title(row.title) != wanted) {
                    continue;
                }
                if (row.cancelled) {
                    cancelled_row = &row;
                } else {
                    found = &row;
                    ++matches;
                }
            }
        }
        // Cancelled already (by a run that stopped half-way, say): the user is told so instead of
        // the whole command being refused, and what is left of its ordered set is planned.
        if (matches == 0 && cancelled_row) {
            note_cancelled(target.title);
            chosen.insert(cancelled_row->group.begin(), cancelled_row->group.end());
            continue;
        }
        if (matches != 1 || !found->enabled) {
            std::vector<std::string> cancellable;
            for (const auto& row : rows) {
                if (!row.cancelled && row.enabled && !row.title.empty())
                    cancellable.push_back(row.title);
            }
            throw CancellationTargetError(target.title + CANCEL_NOT_UNIQUE_SUFFIX, std::move(cancellable));
        }
        chosen.insert(found->group.begin(), found->group.end());
    }
    // Members of an ordered set cancelled already leave the plan (they stay in its entries'
    // groups, so a change of the set is still seen); the members still reserved go together or
    // not at all.
    std::set<std::string> gone;
    for (const auto& row : rows) {
        if (chosen.count(row.id) && row.cancelled) {
            gone.insert(row.id);
            note_cancelled(row.title);
        }
    }
    std::vector<CancellationPlanEntry> plan;
    for (const auto& row : rows) {
        if (chosen.count(row.id) && !gone.count(row.id)) {
            plan.push_back(CancellationPlanEntry{row, card_number});
        }
    }
    if (already_cancelled) {
        already_cancelled->insert(already_cancelled->end(), cancelled_titles.begin(), cancelled_titles.end());
    }
    for (const auto& entry : plan) {
        if (!entry.enabled || entry.cancelled) {
            throw AppError(CANCEL_SET_NOT_CANCELLABLE_MESSAGE);
        }
    }
    return plan;
}

} // namespace shelfwise
