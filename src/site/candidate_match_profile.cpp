// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/candidate_match_detail.h"

#include <cctype>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <workbook/series_analysis.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise::candidate_match_detail {

using text::Regex;

namespace {

// A series hit must begin a word: no title character may stand right before it.
const char* const TITLE_BOUNDARY = "(?<![0-9A-Za-z\\u3041-\\u3093\\u30A1-\\u30F6\\u4E00-\\u9FA5\\u3005])";

const std::string& edition_marker_key(std::size_t index) {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& marker : CandidateMatcher::EDITION_MARKERS) {
            out.push_back(series_title_comparison_key(marker));
        }
        return out;
    }();
    return keys[index];
}

// A text with every separator character removed.
std::string without_separators(std::string_view s) {
    std::u32string out;
    for (char32_t c : text::to_u32(s)) {
        if (!is_series_separator(c)) {
            out.push_back(c);
        }
    }
    return text::from_u32(out);
}

// The comparison key of a text from its prepared form, case-folded: the key is the canonical form,
// folded, without separators, and the prepared form is the canonical form.
std::string key_from_folded_prepared(std::string_view folded_prepared) {
    return without_separators(folded_prepared);
}

std::uint32_t markers_in_key(const std::string& key) {
    std::uint32_t found = 0;
    for (std::size_t i = 0; i < CandidateMatcher::EDITION_MARKERS.size(); ++i) {
        if (key.find(edition_marker_key(i)) != std::string::npos) {
            found |= std::uint32_t{1} << i;
        }
    }
    return found;
}

bool is_kana_note_char(char32_t c) {
    return (c >= 0x3041 && c <= 0x3093) || (c >= 0x30A1 && c <= 0x30F6) || c == U'ー' || c == U'・' ||
           text::is_unicode_space(c);
}

bool is_ascii_alnum(char32_t c) {
    return c < 0x80 && std::isalnum(static_cast<int>(c));
}

// Whether the text ending at cps[end] could take a reading in parentheses: a kanji (or 々 〆 ヵ
// ヶ), or a Latin word of one to eight letters and digits that starts with a letter and a word.
// Unsure cases count as yes.
bool may_precede_reading(const std::u32string& cps, std::size_t end) {
    const char32_t b = cps[end - 1];
    if ((b >= 0x4E00 && b <= 0x9FA5) || b == 0x3005 || b == 0x3006 || b == 0x30F5 || b == 0x30F6) {
        return true;
    }
    if (!is_ascii_alnum(b)) {
        return false;
    }
    std::size_t start = end;
    while (start > 0 && is_ascii_alnum(cps[start - 1])) {
        --start;
    }
    if (end - start > 8 || !std::isalpha(static_cast<int>(cps[start]))) {
        return false;
    }
    return start == 0 || !(cps[start - 1] == U'_' || text::is_unicode_digit(cps[start - 1]) ||
                           (cps[start - 1] < 0x80 && std::isalpha(static_cast<int>(cps[start - 1]))));
}

// Whether preparing an already prepared text could change it: only a reading annotation the first
// pass could not take (a parenthesised kana word after a kanji or a Latin word) or a "番外" that the
// removal of trailing separators left at the end. A cheap over-estimate of both.
bool preparing_again_may_change(const std::string& prepared) {
    if (prepared.find("番外") != std::string::npos) {
        return true;
    }
    // The prepared text is in NFKC, where every opening parenthesis is "(".
    if (prepared.find('(') == std::string::npos) {
        return false;
    }
    const std::u32string cps = text::to_u32(prepared);
    for (std::size_t open = 0; open < cps.size(); ++open) {
        if (cps[open] != U'(' && cps[open] != U'（') {
            continue;
        }
        std::size_t before = open;
        while (before > 0 && text::is_unicode_space(cps[before - 1])) {
            --before;
        }
        if (before == 0) {
            continue;
        }
        if (!may_precede_reading(cps, before)) {
            continue;
        }
        std::size_t close = open + 1;
        bool kana_only = true;
        while (close < cps.size() && cps[close] != U')' && cps[close] != U'）') {
            kana_only = kana_only && is_kana_note_char(cps[close]);
            ++close;
        }
        if (close < cps.size() && kana_only && close > open + 1) {
            return true;
        }
    }
    return false;
}

// Whether the text may hold an opening parenthesis after NFKC: "(" itself or a character whose
// compatibility form has one (full-width, small, superscript and subscript parentheses, and the
// parenthesised numbers, letters and ideographs). Without one no reading annotation can go.
bool may_hold_parenthesis(std::string_view s) {
    for (char32_t c : text::to_u32(s)) {
        if (c == U'(' || c == 0x207D || c == 0x208D || (c >= 0x2474 && c <= 0x24B5) || (c >= 0x3200 && c <= 0x3243) ||
            c == 0xFE35 || c == 0xFE59 || c == 0xFF08 || (c >= 0x1F110 && c <= 0x1F12F)) {
            return true;
        }
    }
    return false;
}

// The edition markers a text holds, one bit per marker, given its prepared form and its comparison
// key. The markers are looked for in the key of the prepared text, as the rule says, and also in
// the text's key before the canonical clean-up: that clean-up drops a parenthesised katakana word
// after a kanji as a reading, and a spin-off written that way ("第2巻 (キャラクターブック)") must
// still count as one. The key of the prepared text equals the text's own key unless preparing it
// again changes it, so only then is it made anew.
std::uint32_t edition_markers_of(std::string_view s, const std::string& prepared, const std::string& key) {
    std::uint32_t found = markers_in_key(key);
    if (may_hold_parenthesis(s)) {
        found |= markers_in_key(without_separators(text::casefold(text::nfkc(s))));
    }
    if (preparing_again_may_change(prepared)) {
        found |= markers_in_key(series_title_comparison_key(prepared));
    }
    return found;
}

std::string join_words(std::initializer_list<const std::string*> words) {
    std::string out;
    bool first = true;
    for (const std::string* w : words) {
        if (!first) {
            out.push_back(' ');
        }
        out += *w;
        first = false;
    }
    return out;
}

// series_name, or keyword1 when that is empty, trimmed.
std::string candidate_series_of(const CandidateItem& item) {
    std::string series = text::strip(item.series_name);
    if (series.empty()) {
        series = text::strip(item.keyword1);
    }
    return series;
}

} // namespace

std::uint32_t edition_markers_in(std::string_view s) {
    return edition_markers_of(s, CandidateMatcher::_normalize_candidate_text(s), series_title_comparison_key(s));
}

std::string edition_key(std::string_view value) {
    // The same key as the workbook's edition key, whose word boundaries are Python's (a combining
    // mark or a joiner is no word character); ICU's \b would keep "12" in "KCDX 12\u0301".
    return SeriesAnalysis::_edition_key(value);
}

namespace {

std::unique_ptr<ItemProfile> build_profile(const CandidateItem& item) {
    auto p = std::make_unique<ItemProfile>();
    p->candidate_series = candidate_series_of(item);
    p->candidate_key = series_title_comparison_key(p->candidate_series);
    p->folded_series = text::strip(text::casefold(CandidateMatcher::_normalize_candidate_text(p->candidate_series)));

    std::vector<std::string> words;
    std::string word;
    for (char32_t c : text::to_u32(p->folded_series)) {
        if (text::is_unicode_space(c)) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else {
            word += text::from_u32(std::u32string_view(&c, 1));
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    if (words.size() > 1) {
        std::string pattern = TITLE_BOUNDARY;
        for (std::size_t i = 0; i < words.size(); ++i) {
            pattern += (i > 0 ? "\\s*" : "") + text::escape(words[i]);
        }
        p->compact = std::make_unique<Regex>(pattern, Regex::CASE_INSENSITIVE);
    }
    const std::string flexible = series_title_flexible_pattern(p->candidate_series);
    if (!flexible.empty()) {
        p->flexible = std::make_unique<Regex>(flexible, Regex::CASE_INSENSITIVE);
    }
    p->edition_words = edition_markers_in(
        join_words({&item.keyword1, &item.keyword2, &item.series_name, &item.edition_label, &item.reference_title}));
    p->subseries_words_key = series_title_comparison_key(
        join_words({&item.series_name, &item.keyword1, &item.keyword2, &item.reference_title}));

    std::string expected = text::strip(item.edition_label);
    if (expected.empty()) {
        expected = text::strip(item.expected_series);
    }
    p->expects_edition = !expected.empty();
    p->expected_edition_key = edition_key(expected);

    const std::string keyword_pattern = series_title_flexible_pattern(item.keyword1);
    if (!keyword_pattern.empty()) {
        p->record_start =
            std::make_unique<Regex>("\\d+\\s*図書\\s*(?:" + keyword_pattern + ")(?=\\s|$)", Regex::CASE_INSENSITIVE);
    }
    return p;
}

} // namespace

std::shared_ptr<const ItemProfile> profile_of(const CandidateItem& item) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const ItemProfile>> cache;
    // Each field with its length in front, so that no two different sets of words share a key.
    std::string key;
    for (const std::string* field : {&item.series_name,
                                     &item.keyword1,
                                     &item.keyword2,
                                     &item.edition_label,
                                     &item.reference_title,
                                     &item.expected_series}) {
        key += std::to_string(field->size());
        key.push_back(':');
        key += *field;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) {
            return it->second;
        }
    }
    std::shared_ptr<const ItemProfile> built = build_profile(item);
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= 4096) {
        cache.clear();
    }
    cache.emplace(key, built);
    return built;
}

TextProfile profile_text(std::string_view value) {
    TextProfile t;
    t.prepared = CandidateMatcher::_normalize_candidate_text(value);
    t.title = text::strip(text::casefold(t.prepared));
    t.key = key_from_folded_prepared(t.title);
    t.edition_markers = edition_markers_of(value, t.prepared, t.key);
    return t;
}

std::string first_code_points(std::string_view s, long count) {
    return text::slice(s, 0, count);
}

} // namespace shelfwise::candidate_match_detail
