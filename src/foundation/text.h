// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one wrapper over ICU. All text is UTF-8 std::string; lengths and slices count code points.
// Invalid UTF-8 input never throws: bad bytes become U+FFFD before any operation.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelfwise::text {

// Unicode normalisation form KC (full-width ASCII to ASCII, half-width katakana to full-width, ...).
std::string nfkc(std::string_view s);
// Full Unicode case folding (ß -> ss, final sigma -> σ).
std::string casefold(std::string_view s);
// Lower-casing by Unicode rules (as Python's str.lower()).
std::string lower(std::string_view s);
// Every run of Unicode white space (as Python's str.isspace(), the ideographic space included)
// becomes one ASCII space; leading and trailing white space is removed.
std::string collapse_whitespace(std::string_view s);
// Leading and trailing Unicode white space removed (Python's str.strip()).
std::string strip(std::string_view s);
// Input with invalid UTF-8 sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Code-point length and slicing. slice() takes Python-like bounds: negative counts from the end,
// out-of-range bounds are clamped.
std::size_t length(std::string_view s);
std::string slice(std::string_view s, long start, long end);
std::string slice_from(std::string_view s, long start);

// Code points of a text and back.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
bool is_unicode_digit(char32_t c); // Unicode decimal digit (Nd), full-width digits included
bool is_unicode_space(char32_t c);
int digit_value(char32_t c); // value of a decimal digit, -1 when c is none
// Width in the cells of a fixed-width display: 2 for East Asian wide and full-width characters
// (kanji, kana, full-width forms), 0 for combining marks and controls, 1 for the rest.
std::size_t display_width(std::string_view s);

struct Match {
    // Byte offsets into the searched UTF-8 text (the caller's bytes, even where invalid bytes were
    // read as U+FFFD); groups[0] is the whole match. A group that did not take part is
    // std::nullopt: group() then gives "" and start()/end() std::string::npos.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
    std::string subject_copy; // the searched text (so group() stays valid)

    bool has(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
    std::string group(std::size_t i = 0) const;
    std::size_t start(std::size_t i = 0) const;
    std::size_t end(std::size_t i = 0) const;
};

// A compiled-once regular expression with Unicode semantics (ICU): \s, \d, \w and \b are
// Unicode-aware, look-behind works, CASE_INSENSITIVE folds non-ASCII letters (full folding for
// literal text: "straße" matches "STRASSE"). Python spellings (?P<name>...), (?P=name) and \Z are
// understood. \s is ICU's ([\t\n\f\r\p{Z}]: the ideographic space and no-break space included;
// unlike Python, U+000B and U+0085 are not). Thread-safe to use from several threads at once: each Regex keeps a few
// idle ICU matchers and reuses them, so a search allocates little beyond its Match. Compilation errors throw
// std::invalid_argument naming the pattern.
class Regex {
public:
    enum Flags : unsigned { NONE = 0, CASE_INSENSITIVE = 1, MULTILINE = 2, DOTALL = 4 };

    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Python's re.search: the first match anywhere.
    std::optional<Match> search(std::string_view s) const;
    // Python's re.match: a match that begins at the start.
    std::optional<Match> match(std::string_view s) const;
    // Python's re.fullmatch.
    std::optional<Match> fullmatch(std::string_view s) const;
    bool contains(std::string_view s) const { return test(s); }
    // Whether search() would find a match, without building the Match.
    bool test(std::string_view s) const;
    std::vector<Match> find_all(std::string_view s) const;
    // Python's re.sub with a replacement text in which $1.. (ICU syntax) refer to groups.
    std::string replace_all(std::string_view s, std::string_view replacement) const;
    // re.sub with a function deciding each replacement.
    template <class F> std::string replace_with(std::string_view s, F&& f) const {
        std::string out;
        std::size_t pos = 0;
        for (const auto& m : find_all(s)) {
            out.append(s.substr(pos, m.start() - pos));
            out += f(m);
            pos = m.end();
        }
        out.append(s.substr(pos));
        return out;
    }
    std::vector<std::string> split(std::string_view s) const;
    const std::string& pattern() const { return pattern_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string pattern_;
};

// Escapes every regex metacharacter so the text matches itself (Python's re.escape).
std::string escape(std::string_view s);

} // namespace shelfwise::text
