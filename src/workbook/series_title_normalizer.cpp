// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook/series_title_normalizer.h"

#include "foundation/text.h"

#include <cstdio>

namespace shelfwise {

const char* const SEPARATOR_CHARS = "!！?？:：・.．,，、。｡､_-‐‑‒–—―－~〜～";

namespace {

// The punctuation separators by code point, in the order of SEPARATOR_CHARS.
constexpr char32_t SEPARATOR_CODE_POINTS[] = {
    0x0021, 0xFF01, 0x003F, 0xFF1F,                                 // ! ！ ? ？
    0x003A, 0xFF1A, 0x30FB,                                         // : ： ・
    0x002E, 0xFF0E, 0x002C, 0xFF0C, 0x3001, 0x3002, 0xFF61, 0xFF64, // . ． , ， 、 。 ｡ ､
    0x005F,                                                         // _
    0x002D, 0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0xFF0D, // hyphens and dashes
    0x007E, 0x301C, 0xFF5E,                                         // ~ 〜 ～
};

// The white space of Python's str.isspace(), written for an ICU character class. ICU's own \s
// lacks U+000B, U+001C..U+001F and U+0085.
constexpr const char* WHITE_SPACE_SET_BODY = "\\t\\n\\x{0B}\\f\\r\\x{1C}-\\x{1F}\\x{85}\\p{Z}";

std::string code_point_escape(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    return buf;
}

std::string build_separator_class() {
    std::string out = "[";
    out += WHITE_SPACE_SET_BODY;
    for (char32_t c : SEPARATOR_CODE_POINTS)
        out += code_point_escape(c);
    out += "]";
    return out;
}

// One character escaped so that it matches only itself inside an ICU pattern.
void append_escaped(std::string& out, char32_t c) {
    const bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (ascii_alnum) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x80) {
        // A backslash before any other ASCII character makes it literal in ICU.
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
    } else {
        out += text::from_u32(std::u32string_view(&c, 1));
    }
}

const text::Regex& kanji_reading_pattern() {
    // Kanji (with 々 〆 ヵ ヶ), a reading in kana in parentheses. "\s*[K\s]+\s*" is written as
    // "[K\s]++", the same language without the backtracking over long runs of spaces.
    static const text::Regex re(std::string("([\\x{4E00}-\\x{9FA5}\\x{3005}\\x{3006}\\x{30F5}\\x{30F6}])[") +
                                WHITE_SPACE_SET_BODY +
                                "]*+[(\\x{FF08}][\\x{3041}-\\x{3093}\\x{30A1}-\\x{30F6}\\x{30FC}\\x{30FB}" +
                                WHITE_SPACE_SET_BODY + "]++[)\\x{FF09}]");
    return re;
}

const text::Regex& abbreviation_expansion_pattern() {
    // A Latin abbreviation of one to eight characters at a word boundary (no letter, digit or _ of
    // any script before it), a katakana expansion in parentheses.
    static const text::Regex re(std::string("(?<![\\p{L}\\p{N}_])([A-Za-z][A-Za-z0-9]{0,7})[") + WHITE_SPACE_SET_BODY +
                                "]*+[(\\x{FF08}][\\x{30A1}-\\x{30F6}\\x{30FC}\\x{30FB}" + WHITE_SPACE_SET_BODY +
                                "]++[)\\x{FF09}]");
    return re;
}

const text::Regex& bangai_pattern() {
    static const text::Regex re(std::string("番外(?!編)(?=[") + WHITE_SPACE_SET_BODY +
                                "~\\x{301C}\\x{FF5E}:\\x{FF1A}\\x{30FB}\\-\\x{2010}\\x{2011}"
                                "\\x{2012}\\x{2013}\\x{2014}\\x{2015}\\x{FF0D}]|$)");
    return re;
}

// A run of separators at the very end. (Runs anywhere are removed by filtering code points, which
// is the same and faster; series_separator_class serves callers that build larger patterns.)
const text::Regex& trailing_separator_pattern() {
    // Only a run's first character may start the match, so a long run that is not at the end
    // costs one pass instead of one pass per character.
    static const text::Regex re("(?<!" + series_separator_class() + ")" + series_separator_class() + "++$");
    return re;
}

bool ends_with_separator(std::string_view s) {
    if (s.empty())
        return false;
    // Step back to the start of the last code point.
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    const std::u32string last = text::to_u32(s.substr(i));
    return !last.empty() && is_series_separator(last.back());
}

std::string remove_separators(std::string_view s) {
    std::u32string cps = text::to_u32(s);
    std::u32string kept;
    kept.reserve(cps.size());
    for (char32_t c : cps) {
        if (!is_series_separator(c))
            kept.push_back(c);
    }
    return text::from_u32(kept);
}

} // namespace

bool is_series_separator(char32_t c) {
    // Kana (up to U+30FA, so ・ and ー are not in it) and CJK ideographs, most of a title, are
    // never separators.
    if ((c >= 0x3041 && c <= 0x30FA) || (c >= 0x4E00 && c <= 0x9FFF))
        return false;
    if (text::is_unicode_space(c))
        return true;
    for (char32_t s : SEPARATOR_CODE_POINTS) {
        if (s == c)
            return true;
    }
    return false;
}

bool is_series_title_char(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x3041 && c <= 0x3093) ||
           (c >= 0x30A1 && c <= 0x30F6) || (c >= 0x4E00 && c <= 0x9FA5) || c == 0x3005;
}

const std::string& series_separator_class() {
    static const std::string cls = build_separator_class();
    return cls;
}

std::string remove_pronunciation_annotations(std::string_view text) {
    std::string out(text);
    if (out.find('(') == std::string::npos && out.find("（") == std::string::npos)
        return out;
    out = kanji_reading_pattern().replace_all(out, "$1");
    out = abbreviation_expansion_pattern().replace_all(out, "$1");
    return out;
}

std::string canonicalize_series_title(std::string_view value) {
    if (value.empty())
        return {};
    std::string s = text::nfkc(value);
    // NFKC already turns U+3000 into a space; white-space collapsing covers it either way.
    s = text::collapse_whitespace(s);
    s = remove_pronunciation_annotations(s);
    if (s.find("番外") != std::string::npos)
        s = bangai_pattern().replace_all(s, "番外編");
    if (ends_with_separator(s))
        s = trailing_separator_pattern().replace_all(s, "");
    return text::collapse_whitespace(s);
}

std::string series_title_comparison_key(std::string_view value) {
    const std::string canonical = canonicalize_series_title(value);
    if (canonical.empty())
        return {};
    return remove_separators(text::casefold(canonical));
}

std::string series_title_flexible_pattern(std::string_view value) {
    const std::string key = series_title_comparison_key(value);
    if (key.empty())
        return {};
    const std::string& sep = series_separator_class();
    std::string out = "(?<![0-9A-Za-z\\x{3041}-\\x{3093}\\x{30A1}-\\x{30F6}\\x{4E00}-\\x{9FA5}\\x{3005}])";
    bool first = true;
    for (char32_t c : text::to_u32(key)) {
        if (!first) {
            out += sep;
            out += '*';
        }
        first = false;
        append_escaped(out, c);
    }
    return out;
}

bool series_titles_equivalent(std::string_view left, std::string_view right) {
    const std::string a = series_title_comparison_key(left);
    return !a.empty() && a == series_title_comparison_key(right);
}

} // namespace shelfwise
