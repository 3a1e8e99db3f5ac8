// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Series titles made comparable across the typographical variation of library catalogues
// (full-width and half-width forms, spaces, punctuation, wave dashes, reading annotations in
// parentheses). Every rule is structural; there is no dictionary of works. All functions are pure
// and thread-safe; their regular expressions are compiled once on first use.
//
// Series titles are compared only through series_title_comparison_key and found inside longer
// titles only through series_title_flexible_pattern.
//
// Inputs are UTF-8; invalid bytes are read as U+FFFD. An absent value is passed as empty text.

#include <string>
#include <string_view>

namespace shelfwise {

// The 27 punctuation characters that, with every Unicode white-space character, never count as part
// of a title's identity (UTF-8, concatenated): ! ！ ? ？ : ： ・ . ． , ， 、 。 ｡ ､ _ and the
// hyphens - ‐ ‑ ‒ – — ― － and the tildes ~ 〜 ～. The prolonged sound mark ー is not one of them.
extern const char* const SEPARATOR_CHARS;

// True for white space and the characters of SEPARATOR_CHARS.
bool is_series_separator(char32_t c);

// Characters that may not stand directly before a series title found inside a longer title:
// ASCII digits and letters, hiragana U+3041-U+3093, katakana U+30A1-U+30F6, CJK ideographs
// U+4E00-U+9FA5 and 々.
bool is_series_title_char(char32_t c);

// A regular-expression character class (with its brackets) matching one separator character, for
// building larger patterns.
const std::string& series_separator_class();

// Removes reading annotations: a reading in kana in parentheses after a kanji (星屑(ほしくず) ->
// 星屑), and a katakana expansion in parentheses after a Latin abbreviation of one to eight
// characters standing at a word boundary (ZQ(ゼットキュー) -> ZQ). Parentheses holding anything
// else stay.
std::string remove_pronunciation_annotations(std::string_view text);

// The canonical display form: NFKC, white space collapsed, reading annotations removed, a bare
// "番外" completed to "番外編", trailing separators removed. Letter case is kept. Empty for empty
// input.
std::string canonicalize_series_title(std::string_view value);

// The identity key: the canonical form, case-folded, with every separator character removed.
// May be empty.
std::string series_title_comparison_key(std::string_view value);

// A regular-expression fragment (no anchors, no flags) that finds the title inside a longer title:
// a look-behind forbidding a title character right before the match, then the key's characters
// with any run of separators allowed between them. Search it case-insensitively; it is built from
// the case-folded key. Empty when the key is empty.
std::string series_title_flexible_pattern(std::string_view value);

// True when both keys are non-empty and equal.
bool series_titles_equivalent(std::string_view left, std::string_view right);

} // namespace shelfwise
