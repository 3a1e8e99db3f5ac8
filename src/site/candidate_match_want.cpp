// SPDX-License-Identifier: GPL-3.0-or-later
// The judgement of a site text against a title of the want list. A title is the family's own
// words, not a series with volumes: with an ISBN only the ISBN decides, and without one the hit's
// title must be the wanted title in comparison form (上/下 and numbers included) and its author
// must hold the wanted author.

#include "candidate_match.h"

#include <algorithm>

#include <foundation/text.h>
#include <workbook/want_list.h>

namespace shelfwise {

namespace {

// A detail page's title line reads "書名 …"; the label is no part of the title.
std::string without_label(std::string_view text_value, const char* label) {
    std::string t = text::strip(text::collapse_whitespace(text::nfkc(text_value)));
    const std::string prefix(label);
    if (t.rfind(prefix, 0) == 0) {
        t = text::strip(t.substr(prefix.size()));
        if (!t.empty() && (t.front() == ':' || t.rfind("：", 0) == 0)) {
            t = text::strip(t.substr(t.front() == ':' ? 1 : std::string("：").size()));
        }
    }
    return t;
}

} // namespace

std::pair<bool, std::string> CandidateMatcher::_want_result_match_reason(const CandidateItem& item,
                                                                         std::string_view text_value,
                                                                         const std::vector<std::string>& cells) const {
    const CandidateItem::Wanted& wanted = *item.wanted;
    if (!wanted.isbn13.empty()) {
        std::string all(text_value);
        for (const auto& cell : cells) {
            all += " " + cell;
        }
        const std::vector<std::string> shown = isbn13s_in_text(all);
        if (shown.empty()) {
            return {false, WANT_ISBN_NOT_SHOWN};
        }
        const bool same = std::find(shown.begin(), shown.end(), wanted.isbn13) != shown.end();
        return {same, same ? WANT_ISBN_MATCH : WANT_ISBN_MISMATCH};
    }
    // A result row: running number, material type, title, series, author, publisher. Without
    // cells the whole text is the title and no author can be told.
    const bool has_cells = cells.size() >= 6;
    const std::string title = without_label(has_cells ? cells[2] : std::string(text_value), "書名");
    if (!want_title_equals(wanted.title, title)) {
        return {false, TITLE_NOT_MATCHED};
    }
    const std::string author = has_cells ? cells[4] : std::string();
    if (!want_author_contained(wanted.author, author)) {
        return {false, WANT_AUTHOR_NOT_CONTAINED};
    }
    return {true, WANT_TITLE_AND_AUTHOR_MATCH};
}

CandidateMatchDecision CandidateMatcher::_want_existing_match_decision(const CandidateItem& item,
                                                                       std::string_view text_value) const {
    CandidateMatchDecision d;
    d.candidate_series = item.wanted->title;
    d.candidate_raw = _candidate_label(item);
    d.existing_raw = std::string(text_value);
    d.candidate_normalized = want_title_key(item.wanted->title);
    d.existing_normalized = want_title_key(text_value);
    d.matched = want_list_key_names(d.candidate_normalized, d.existing_normalized) ||
                want_list_key_names(want_title_key(item.wanted->listed_title), d.existing_normalized);
    d.reason = d.matched ? WANT_LIST_TITLE_MATCH : WANT_LIST_TITLE_MISMATCH;
    return d;
}

} // namespace shelfwise
