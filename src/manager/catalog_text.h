// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text operations of the manager's lists: the search form of titles, the fuzzy match of the
// history search (with the gestalt similarity ratio it rests on) and the natural sort key.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace shelfwise::catalog {

// One run of a natural sort key: a digit run compares by its value and sorts before any text run.
struct NaturalPart {
    int kind = 1;       // 0: digits, 1: other text
    std::string digits; // kind 0: the value without leading zeros ("" for zero)
    std::string text;   // kind 1: the case-folded run

    std::strong_ordering operator<=>(const NaturalPart& other) const;
    bool operator==(const NaturalPart& other) const = default;
};

// Alternating non-digit and digit runs, beginning with a (possibly empty) non-digit run; compared
// part by part, a shorter key first when one is the other's beginning.
using NaturalKey = std::vector<NaturalPart>;

// Words of a query pass when some window of the title reaches this ratio.
inline constexpr double FUZZY_MATCH_THRESHOLD = 0.78;

// NFKC, case folding, katakana U+30A1-U+30F6 folded to hiragana, then only letters and digits of
// any script kept.
std::string normalize_search(std::string_view value);

// The Ratcliff/Obershelp ratio 2*M/T over code points, with no junk heuristic: the same value as
// Python's difflib.SequenceMatcher(None, a, b, autojunk=False).ratio(). 1.0 for two empty texts.
double sequence_ratio(std::u32string_view a, std::u32string_view b);
double sequence_ratio(std::string_view a, std::string_view b);

// True when every white-space separated word of the query matches the title: contained in its
// search form, or (four characters and more) similar to a window of it.
bool fuzzy_matches(std::string_view query, std::string_view title);
// A query split into words in search form, prepared once for searching many titles.
struct PreparedQuery {
    std::vector<std::u32string> needles; // empty words are left out: they always pass
};
PreparedQuery prepare_query(std::string_view query);
// fuzzy_matches with the query prepared and the title already in search form (as code points).
bool fuzzy_matches_search_form(const PreparedQuery& query, std::u32string_view haystack);

NaturalKey natural_key(std::string_view value);

} // namespace shelfwise::catalog
