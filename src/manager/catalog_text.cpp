// SPDX-License-Identifier: GPL-3.0-or-later
#include "manager/catalog_text.h"

#include <algorithm>

#include <foundation/text.h>

namespace shelfwise::catalog {

namespace {

// Brings titles and queries into a comparable form, decides whether a query matches a title, and
// builds sort keys. Both sides of a search pass through normalize_search; the query is cut into
// words, and each word must occur in the title or come close to one of its windows. Closeness is
// the ratio from sequence_ratio, which sums longest common blocks and is costly, so cheaper
// character counts rule windows out first. The natural key is independent of the search and splits
// text into runs so that numbers sort by value.
const text::Regex& non_alnum_pattern() {
    static const text::Regex pattern("[^\\p{L}\\p{N}]+");
    return pattern;
}

// difflib's find_longest_match without junk: the longest block a[i..i+k) == b[j..j+k) inside the
// bounds, the one starting earliest in a, then earliest in b. prev and cur are scratch rows.
struct Block {
    std::size_t i, j, k;
};

Block longest_match(std::u32string_view a,
                    std::u32string_view b,
                    std::size_t alo,
                    std::size_t ahi,
                    std::size_t blo,
                    std::size_t bhi,
                    std::vector<std::size_t>& prev,
                    std::vector<std::size_t>& cur) {
    Block best{alo, blo, 0};
    // The rows are shared between spans, so lengths left from an earlier span must go; otherwise a
    // run could seem to begin before alo.
    std::fill(prev.begin() + static_cast<long>(blo), prev.begin() + static_cast<long>(bhi) + 1, 0);
    for (std::size_t i = alo; i < ahi; ++i) {
        for (std::size_t j = blo; j < bhi; ++j) {
            if (a[i] == b[j]) {
                const std::size_t k = (j > blo ? prev[j] : 0) + 1; // prev[j] holds the length ending at j-1
                cur[j + 1] = k;
                // The strict comparison keeps the first block found among equals, which gives the
                // earliest start in a and then in b. For "ab" in "abab" the block at 0 stays and
                // the equal one at 2 is ignored.
                if (k > best.k)
                    best = Block{i + 1 - k, j + 1 - k, k};
            } else {
                cur[j + 1] = 0;
            }
        }
        std::swap(prev, cur);
    }
    return best;
}

} // namespace

// Digit runs hold no leading zeros, so the longer one is the larger number and equal lengths
// compare digit by digit: "9" sorts before "10" because 1 < 2. Nothing is converted to an integer,
// so a run of any length cannot overflow.
std::strong_ordering NaturalPart::operator<=>(const NaturalPart& other) const {
    if (kind != other.kind)
        return kind <=> other.kind;
    if (kind == 0) {
        if (digits.size() != other.digits.size())
            return digits.size() <=> other.digits.size();
        return digits.compare(other.digits) <=> 0;
    }
    return text.compare(other.text) <=> 0;
}

std::string normalize_search(std::string_view value) {
    std::u32string folded = text::to_u32(text::casefold(text::nfkc(value)));
    for (char32_t& c : folded) {
        // Katakana lies 0x60 above the matching hiragana: U+30A2 becomes U+3042. NFKC has to run
        // first, as it turns half-width katakana into the full-width range tested here.
        if (c >= 0x30A1 && c <= 0x30F6)
            c -= 0x60;
    }
    return non_alnum_pattern().replace_all(text::from_u32(folded), "");
}

// Takes the longest common block, then repeats on what lies to its left and right, with a stack in
// place of recursion. For "abcd" and "bcde" the block "bcd" gives 3, neither side has text left in
// both, and the ratio is 2 * 3 / 8 = 0.75.
double sequence_ratio(std::u32string_view a, std::u32string_view b) {
    const std::size_t total = a.size() + b.size();
    if (total == 0)
        return 1.0;
    // Scratch space kept per thread: a history search compares thousands of short windows.
    thread_local std::vector<std::size_t> prev, cur;
    // The extra element lets longest_match write at j + 1 for the last character of b.
    prev.assign(b.size() + 1, 0);
    cur.assign(b.size() + 1, 0);
    struct Span {
        std::size_t alo, ahi, blo, bhi;
    };
    thread_local std::vector<Span> queue;
    queue.assign(1, Span{0, a.size(), 0, b.size()});
    std::size_t matched = 0;
    while (!queue.empty()) {
        const Span s = queue.back();
        queue.pop_back();
        const Block m = longest_match(a, b, s.alo, s.ahi, s.blo, s.bhi, prev, cur);
        if (m.k == 0)
            continue;
        matched += m.k;
        // A side is worth searching only when both texts still have characters there. The order of
        // the spans does not change the sum.
        if (s.alo < m.i && s.blo < m.j)
            queue.push_back({s.alo, m.i, s.blo, m.j});
        if (m.i + m.k < s.ahi && m.j + m.k < s.bhi)
            queue.push_back({m.i + m.k, s.ahi, m.j + m.k, s.bhi});
    }
    return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

double sequence_ratio(std::string_view a, std::string_view b) {
    return sequence_ratio(text::to_u32(a), text::to_u32(b));
}

PreparedQuery prepare_query(std::string_view query) {
    PreparedQuery prepared;
    // Splitting comes before normalizing because normalize_search removes spaces and would join
    // the words. A query with no usable word yields no needles and so matches every title.
    const std::string spaced = text::collapse_whitespace(query);
    std::size_t start = 0;
    while (start < spaced.size()) {
        std::size_t end = spaced.find(' ', start);
        if (end == std::string::npos)
            end = spaced.size();
        std::u32string needle = text::to_u32(normalize_search(std::string_view(spaced).substr(start, end - start)));
        if (!needle.empty())
            prepared.needles.push_back(std::move(needle));
        start = end + 1;
    }
    return prepared;
}

namespace {

// How many characters of text the needle's characters can pair with (each used once): no block
// search can match more, so 2 * this / total bounds the ratio from above (difflib's quick_ratio).
std::size_t common_characters(std::u32string_view needle, std::u32string_view text) {
    char32_t pool[64];
    const std::size_t n = std::min<std::size_t>(needle.size(), 64);
    std::copy(needle.begin(), needle.begin() + static_cast<long>(n), pool);
    std::size_t left = n, common = 0;
    for (char32_t c : text) {
        for (std::size_t i = 0; i < left; ++i) {
            if (pool[i] == c) {
                // The last unused character fills the gap, so a character counts once per
                // occurrence in the needle.
                pool[i] = pool[--left];
                ++common;
                break;
            }
        }
        if (left == 0)
            break;
    }
    return common;
}

bool reaches_threshold(std::size_t matched, std::size_t total) {
    return total > 0 && 2.0 * static_cast<double>(matched) / static_cast<double>(total) >= FUZZY_MATCH_THRESHOLD;
}

bool word_matches(std::u32string_view needle, std::u32string_view haystack) {
    if (haystack.find(needle) != std::u32string_view::npos)
        return true;
    const std::size_t n = needle.size();
    if (n < 4)
        return false;
    // Long needles skip the bounds (the pool holds 64 characters); they are rare in a search box.
    const bool bounded = n <= 64;
    if (bounded) {
        // The fewest shared characters with which some window width could pass. For n = 4 the
        // widths 3, 4 and 5 need 3, 4 and 4 matches, so a title sharing fewer than 3 characters is
        // dropped without looking at its windows.
        std::size_t least = n + 1;
        for (std::size_t width = n - 1; width <= n + 1; ++width) {
            for (std::size_t m = 0; m <= std::min(n, width); ++m) {
                if (reaches_threshold(m, n + width)) {
                    least = std::min(least, m);
                    break;
                }
            }
        }
        if (common_characters(needle, haystack) < least)
            return false;
    }
    for (std::size_t width = n - 1; width <= n + 1; ++width) {
        if (width > haystack.size())
            break;
        for (std::size_t pos = 0; pos + width <= haystack.size(); ++pos) {
            const std::u32string_view window = haystack.substr(pos, width);
            // The character count bounds the block sum from above, so skipping here cannot lose a
            // match.
            if (bounded && !reaches_threshold(common_characters(needle, window), n + width))
                continue;
            if (sequence_ratio(needle, window) >= FUZZY_MATCH_THRESHOLD)
                return true;
        }
    }
    return false;
}

} // namespace

bool fuzzy_matches_search_form(const PreparedQuery& query, std::u32string_view haystack) {
    for (const auto& needle : query.needles) {
        if (!word_matches(needle, haystack))
            return false;
    }
    return true;
}

bool fuzzy_matches(std::string_view query, std::string_view title) {
    return fuzzy_matches_search_form(prepare_query(query), text::to_u32(normalize_search(title)));
}

NaturalKey natural_key(std::string_view value) {
    // Python's re.split(r"(\d+)") over the text: a text run first, even when empty. Digits are
    // those of any script (titles from the site may carry full-width ones); a digit run keeps its
    // value as ASCII digits.
    const std::u32string chars = text::to_u32(value);
    NaturalKey key;
    std::size_t pos = 0;
    bool want_digits = false;
    // The loop goes on for one more text run after a trailing digit run, so a key both begins and
    // ends with text: "a1" gives "a", "1", "". Empty input gives a single empty text run.
    while (pos < chars.size() || !want_digits) {
        std::size_t end = pos;
        while (end < chars.size() && text::is_unicode_digit(chars[end]) == want_digits)
            ++end;
        if (want_digits) {
            std::string digits;
            for (std::size_t i = pos; i < end; ++i) {
                const int d = text::digit_value(chars[i]);
                // Zeros are dropped until the first other digit: "007" becomes "7" and "0" becomes
                // "".
                if (!digits.empty() || d != 0)
                    digits += static_cast<char>('0' + d);
            }
            key.push_back(NaturalPart{0, digits, {}});
        } else {
            key.push_back(NaturalPart{1, {}, text::casefold(text::from_u32(chars.substr(pos, end - pos)))});
        }
        pos = end;
        want_digits = !want_digits;
        if (pos >= chars.size() && want_digits)
            break;
    }
    return key;
}

} // namespace shelfwise::catalog
