// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/text.h"

#include <array>
#include <atomic>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace shelfwise::text {

namespace {

// Stands in for each bad sequence in whatever these functions decode, so returned text is valid
// UTF-8 even when the input is not. Functions that copy byte ranges instead of re-encoding have to
// write this character themselves where it turns up.
constexpr char32_t REPLACEMENT = 0xFFFD;
// One past the last code point, so no well-formed sequence can decode to it and a real U+FFFD in
// the text stays distinct from a failure.
constexpr char32_t INVALID = 0x110000; // decode_at's mark for a bad sequence

// Decodes one code point at s[i]. Invalid input yields INVALID for the longest prefix of a valid
// sequence (at least one byte), which is how Python and ICU replace bad bytes.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    // Bounds for the next continuation byte. The lead byte may tighten them for the second byte,
    // which is where overlong forms, surrogates and values above U+10FFFF show themselves.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out: they could only encode values below 0x80 in two bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0Fu;
        // After E0 a second byte below A0 would give a value under 0x800, an overlong form; after
        // ED one above 9F would give a surrogate, D800 to DFFF.
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07u;
        // After F0 a second byte below 90 would give a value under 0x10000; after F4 one above 8F
        // would pass U+10FFFF.
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and up starts nothing, so it is bad on its own.
        len = 1;
        return INVALID;
    }
    // E3 81 82 starts with cp = 3, becomes 0xC1 after 81 and 0x3042 (あ) after 82, with len 3. E3
    // 81 at the end of the text is one bad sequence of length 2.
    std::size_t j = 1;
    for (; j <= need; ++j) {
        if (i + j >= s.size()) {
            len = j;
            return INVALID;
        }
        const auto b = static_cast<unsigned char>(s[i + j]);
        // The offending byte is not part of len, so it is decoded afresh next: E3 41 gives one bad
        // byte and then "A".
        if (b < lo || b > hi) {
            len = j;
            return INVALID;
        }
        // The tightened range holds for the second byte alone; later ones may be anything from 80
        // to BF.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    len = j;
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // UTF-8 has no form for surrogates, so a lone one from a UTF-32 string is written as
        // U+FFFD.
        if (c >= 0xD800 && c <= 0xDFFF)
            c = REPLACEMENT;
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Goes one level deep, since U+FFFD itself takes the three-byte branch.
        append_utf8(out, REPLACEMENT);
    }
}

// Calls f(code point, begin, end) with byte offsets. The ranges follow each other without gaps and
// cover all of s, and len is at least 1, so the loop ends on any input. f cannot tell a replaced
// sequence from a genuine U+FFFD.
template <class F> void for_each_cp(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 1;
        const char32_t c = decode_at(s, i, len);
        f(c == INVALID ? REPLACEMENT : c, i, i + len);
        i += len;
    }
}

// Gate for the fast paths: when true (also for empty text), bytes, code points and UTF-16 units
// share the same indexes, and the text is already valid UTF-8.
bool is_ascii(std::string_view s) {
    for (char ch : s) {
        if (static_cast<unsigned char>(ch) >= 0x80)
            return false;
    }
    return true;
}

// ICU turns malformed bytes into U+FFFD here, so text that goes through ICU comes back valid. The
// length has to fit in int32_t.
icu::UnicodeString to_icu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Python's re syntax where it differs from ICU's: named groups, and \Z as the very end.
std::string translate_pattern(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        // An escape is copied as a pair, so its second character is not read as the start of
        // something else: in an escaped backslash followed by Z, the Z stays a plain letter.
        if (c == '\\' && i + 1 < p.size()) {
            if (p[i + 1] == 'Z')
                out += "\\z";
            else
                out += p.substr(i, 2);
            ++i;
        } else if (p.substr(i, 4) == "(?P<") {
            // (?P<year>\d+) becomes (?<year>\d+). Adding 3 here and 1 in the loop header skips the
            // four characters read.
            out += "(?<";
            i += 3;
        } else if (p.substr(i, 4) == "(?P=") {
            const auto close = p.find(')', i);
            // Without a closing parenthesis there is no name to take; the text passes through as
            // it stands, for the compile step to judge.
            if (close == std::string_view::npos) {
                out += c;
                continue;
            }
            // (?P=year) becomes \k<year>; i then rests on the parenthesis, which the loop header
            // steps over.
            out += "\\k<";
            out += p.substr(i + 4, close - i - 4);
            out += '>';
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

// The searched text as UTF-16 for ICU, with the byte offset of every UTF-16 unit in the caller's
// text. Kept per thread so that a search allocates nothing once the buffers have grown.
struct Subject {
    icu::UnicodeString u16;
    std::vector<std::uint32_t> offsets; // offsets[k] = byte offset of unit k; one extra at the end
    bool ascii = false;

    void load(std::string_view s) {
        ascii = is_ascii(s);
        // Unit k is byte k here, so no offset table is built. The offsets of an earlier text may
        // remain, which is why byte_offset asks the ascii flag first.
        if (ascii) {
            // The buffer is open for writing until releaseBuffer sets the new length; the string
            // must not be used in between.
            auto* buf = u16.getBuffer(static_cast<int32_t>(s.size()));
            for (std::size_t k = 0; k < s.size(); ++k)
                buf[k] = static_cast<char16_t>(static_cast<unsigned char>(s[k]));
            u16.releaseBuffer(static_cast<int32_t>(s.size()));
            return;
        }
        u16.remove();
        offsets.clear();
        // For "aあ" the table is 0, 1, 4. A code point above U+FFFF takes two units and enters its
        // offset twice, so "😀b" gives 0, 0, 4, 5. A bad sequence is one unit that maps back to
        // where its raw bytes begin.
        for_each_cp(s, [&](char32_t c, std::size_t begin, std::size_t) {
            u16.append(static_cast<UChar32>(c));
            offsets.push_back(static_cast<std::uint32_t>(begin));
            if (c >= 0x10000)
                offsets.push_back(static_cast<std::uint32_t>(begin));
        });
        // A match may end at the end of the text, one past the last unit, and that position needs
        // an offset too.
        offsets.push_back(static_cast<std::uint32_t>(s.size()));
    }

    // A one-off search of a huge text should not keep its buffers for the thread's lifetime.
    void trim() {
        // Counted in elements: 1,048,576 UTF-16 units, or as many four-byte offsets.
        constexpr std::size_t KEEP = 1u << 20;
        if (static_cast<std::size_t>(u16.getCapacity()) > KEEP)
            u16 = icu::UnicodeString();
        // Swapping with an empty vector frees the memory; clear() would keep the capacity.
        if (offsets.capacity() > KEEP)
            std::vector<std::uint32_t>().swap(offsets);
    }

    std::size_t byte_offset(int64_t unit) const {
        return ascii ? static_cast<std::size_t>(unit) : offsets[static_cast<std::size_t>(unit)];
    }
};

// One text per thread means one running search per thread: a second Borrowed made while another is
// alive on the same thread would overwrite the text the first matcher is reading.
Subject& thread_subject() {
    thread_local Subject subject;
    return subject;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Plain text operations

std::string sanitize_utf8(std::string_view s) {
    if (is_valid_utf8(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for_each_cp(s, [&](char32_t c, std::size_t b, std::size_t e) {
        // The range may hold the raw bad bytes, so it cannot be copied here. A genuine U+FFFD also
        // comes this way and is written back as the same three bytes.
        if (c == REPLACEMENT)
            append_utf8(out, c);
        else
            out.append(s.substr(b, e - b));
    });
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 1;
        if (decode_at(s, i, len) == INVALID)
            return false;
        i += len;
    }
    return true;
}

// Folds compatibility forms together: "ＡＢ１" becomes "AB1", and half-width kana become full-width.
// ASCII is unchanged by NFKC and skips ICU. If ICU fails, the text comes back unnormalised but
// valid, not as an exception.
std::string nfkc(std::string_view s) {
    if (is_ascii(s))
        return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status))
        return sanitize_utf8(s);
    const icu::UnicodeString out = n->normalize(to_icu(s), status);
    if (U_FAILURE(status))
        return sanitize_utf8(s);
    return from_icu(out);
}

// For comparing without regard to case, not for display: "ß" folds to "ss", so the length can
// change. On ASCII, folding and lower-casing agree.
std::string casefold(std::string_view s) {
    if (is_ascii(s))
        return lower(s);
    icu::UnicodeString u = to_icu(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return from_icu(u);
}

std::string lower(std::string_view s) {
    if (is_ascii(s)) {
        std::string out(s);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u = to_icu(s);
    // The root locale keeps the result independent of the machine's language; under Turkish rules
    // "I" would become a dotless i.
    u.toLower(icu::Locale::getRoot());
    return from_icu(u);
}

std::string collapse_whitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for_each_cp(s, [&](char32_t c, std::size_t b, std::size_t e) {
        if (is_unicode_space(c)) {
            pending_space = !out.empty();
            return;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        if (c == REPLACEMENT)
            append_utf8(out, c);
        else
            out.append(s.substr(b, e - b));
    });
    return out;
}

std::string strip(std::string_view s) {
    std::size_t first = s.size(), last = 0;
    for_each_cp(s, [&](char32_t c, std::size_t b, std::size_t e) {
        if (is_unicode_space(c))
            return;
        if (first == s.size())
            first = b;
        last = e;
    });
    if (first == s.size())
        return {};
    // Cleaned after cutting, because first and last are offsets into the raw bytes.
    return sanitize_utf8(s.substr(first, last - first));
}

// Counts code points, a bad sequence as one, which agrees with the positions slice uses.
std::size_t length(std::string_view s) {
    std::size_t n = 0;
    for_each_cp(s, [&](char32_t, std::size_t, std::size_t) { ++n; });
    return n;
}

// Python's s[start:end] by code point. Negative positions count from the end: of "abcde",
// slice(-3, -1) takes positions 2 to 4, "cd". Positions out of range are clamped, and a start at
// or after the end gives empty text.
std::string slice(std::string_view s, long start, long end) {
    const std::u32string cps = to_u32(s);
    const long n = static_cast<long>(cps.size());
    auto clamp = [n](long v) {
        if (v < 0)
            v += n;
        return v < 0 ? 0 : (v > n ? n : v);
    };
    const long a = clamp(start), b = clamp(end);
    if (a >= b)
        return {};
    return from_u32(std::u32string_view(cps).substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
}

std::string slice_from(std::string_view s, long start) {
    return slice(s, start, static_cast<long>(length(s)));
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    for_each_cp(s, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s)
        append_utf8(out, c);
    return out;
}

// Decimal digits of every script, such as "５", but not "⑤", which Unicode puts in another
// category. The range test keeps values that are no code point away from ICU.
bool is_unicode_digit(char32_t c) {
    return c <= 0x10FFFF && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

namespace {

// Terminal columns of one code point: 0 for combining marks, control and format characters, 2 for
// wide and full-width ones, 1 for the rest.
std::size_t code_point_width(char32_t c) {
    // Printable ASCII and the kana, ideographs and full-width forms that fill Japanese titles,
    // without asking ICU: spacing characters all, ASCII narrow and the others wide.
    if (c >= 0x20 && c < 0x7F)
        return 1;
    // The first range stops at 3096 because the combining voicing marks 3099 and 309A follow it;
    // they take no column and are left to the category test below.
    if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xFF01 && c <= 0xFF60))
        return 2;
    const auto cp = static_cast<UChar32>(c);
    const auto category = static_cast<UCharCategory>(u_charType(cp));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_CONTROL_CHAR ||
        category == U_FORMAT_CHAR)
        return 0;
    // Half-width kana and characters of ambiguous width count as 1.
    const auto east_asian = static_cast<UEastAsianWidth>(u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH));
    return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

} // namespace

// Sums columns, not characters: "本a" is 3. A bad sequence is measured as the single U+FFFD that
// would be shown for it.
std::size_t display_width(std::string_view s) {
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 >= 0x20 && b0 < 0x7F) {
            ++width;
            ++i;
            continue;
        }
        // Three-byte sequences (kana, ideographs) decoded here; what decode_at refuses in them
        // (overlong forms, surrogates) goes to it.
        if (b0 >= 0xE0 && b0 < 0xF0 && i + 2 < s.size()) {
            const auto b1 = static_cast<unsigned char>(s[i + 1]);
            const auto b2 = static_cast<unsigned char>(s[i + 2]);
            const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(b1 & 0x3F) << 6) |
                               static_cast<char32_t>(b2 & 0x3F);
            // c is computed before the bytes are checked, so it means something only once both are
            // continuation bytes and the value is neither overlong (below 0x800) nor a surrogate.
            if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                width += code_point_width(c);
                i += 3;
                continue;
            }
        }
        std::size_t len = 1;
        const char32_t c = decode_at(s, i, len);
        width += code_point_width(c == INVALID ? REPLACEMENT : c);
        i += len;
    }
    return width;
}

bool is_unicode_space(char32_t c) {
    // The characters Python's str.isspace() accepts.
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // Ends before U+200B, the zero-width space, which is not white space here; strip and
        // collapse_whitespace therefore keep it.
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Gives 0 to 9, or -1 for a character that is no decimal digit; "５" gives 5.
int digit_value(char32_t c) {
    if (!is_unicode_digit(c))
        return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

std::string escape(std::string_view s) {
    // The hyphen, & and ~ are here for use inside a character class and # for commented patterns.
    // All are ASCII, so working byte by byte cannot split a multi-byte character. "C++" becomes
    // "C\+\+".
    static constexpr std::string_view SPECIAL = "\\^$.|?*+()[]{}-&~#";
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        if (SPECIAL.find(ch) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Match

std::string Match::group(std::size_t i) const {
    if (!has(i))
        return {};
    const auto& [b, e] = *groups[i];
    // The offsets count bytes of the raw text, so the piece is cut first and bad bytes are
    // replaced afterwards.
    return sanitize_utf8(std::string_view(subject_copy).substr(b, e - b));
}

// A byte offset into the searched text, not a character position: in "あb" the "b" starts at 3.
std::size_t Match::start(std::size_t i) const {
    return has(i) ? groups[i]->first : std::string::npos;
}

std::size_t Match::end(std::size_t i) const {
    return has(i) ? groups[i]->second : std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Regex

// Matchers are costly to make, so each Regex keeps a few idle ones. A call takes one (or makes a
// new one when every slot is busy in other threads) and puts it back afterwards.
struct Regex::Impl {
    static constexpr std::size_t SLOTS = 4;
    std::unique_ptr<icu::RegexPattern> compiled;
    std::array<std::atomic<icu::RegexMatcher*>, SLOTS> idle{};
    int32_t group_count = 0;

    class Borrowed;

    // Runs before the members are destroyed, so idle matchers go before the pattern they were made
    // from. A matcher out on loan is not in a slot, so no search may be running by then.
    ~Impl() {
        for (auto& slot : idle)
            delete slot.exchange(nullptr);
    }

    icu::RegexMatcher* take() {
        for (auto& slot : idle) {
            // The exchange empties the slot in one step, so two threads cannot get the same
            // matcher. Acquire pairs with the release in give_back, making the last user's changes
            // to the matcher visible here.
            if (icu::RegexMatcher* m = slot.exchange(nullptr, std::memory_order_acquire))
                return m;
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::RegexMatcher* m = compiled->matcher(status);
        if (U_FAILURE(status)) {
            delete m;
            throw std::runtime_error("regex matcher could not be created");
        }
        return m;
    }

    void give_back(icu::RegexMatcher* m) {
        for (auto& slot : idle) {
            // Set anew for each slot, because a failed exchange overwrites it with the pointer
            // found there.
            icu::RegexMatcher* expected = nullptr;
            if (slot.compare_exchange_strong(expected, m, std::memory_order_release))
                return;
        }
        // Every slot is full: with six searches at once, six matchers exist and at most four are
        // kept.
        delete m;
    }
};

// A borrowed matcher, reset to the caller's text, returned to its Regex on scope exit.
class Regex::Impl::Borrowed {
public:
    Borrowed(Regex::Impl& impl, std::string_view s) : impl_(impl), m_(impl.take()), subject_(thread_subject()) {
        subject_.load(s);
        // The matcher refers to this string instead of copying it, so u16 must stay unchanged
        // until the search and result() are done. A matcher from a slot may still refer to an
        // older text, so this reset has to come before any search.
        m_->reset(subject_.u16);
    }
    ~Borrowed() {
        impl_.give_back(m_);
        subject_.trim();
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

    icu::RegexMatcher& operator*() { return *m_; }
    icu::RegexMatcher* operator->() { return m_; }

    // Turns the matcher's current match into a Match with byte offsets. s must be the text given
    // to the constructor, since the offset table was built from it. Entry 0 is the whole match.
    Match result(std::string_view s, int32_t groups) {
        Match out;
        out.groups.resize(static_cast<std::size_t>(groups) + 1);
        UErrorCode status = U_ZERO_ERROR;
        for (int32_t g = 0; g <= groups; ++g) {
            const int64_t b = m_->start64(g, status);
            const int64_t e = m_->end64(g, status);
            // A negative start marks a group that took no part, such as the second in (a)|(b) on
            // "a"; its entry stays empty.
            if (U_FAILURE(status) || b < 0)
                continue;
            out.groups[static_cast<std::size_t>(g)] = std::make_pair(subject_.byte_offset(b), subject_.byte_offset(e));
        }
        // The Match owns its text, so its groups stay readable after the caller's string is gone.
        out.subject_copy.assign(s);
        return out;
    }

private:
    Regex::Impl& impl_;
    icu::RegexMatcher* m_;
    Subject& subject_;
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()), pattern_(pattern) {
    uint32_t icu_flags = 0;
    if (flags & CASE_INSENSITIVE)
        icu_flags |= UREGEX_CASE_INSENSITIVE;
    if (flags & MULTILINE)
        icu_flags |= UREGEX_MULTILINE;
    if (flags & DOTALL)
        icu_flags |= UREGEX_DOTALL;
    UParseError parse_error{};
    UErrorCode status = U_ZERO_ERROR;
    impl_->compiled.reset(
        icu::RegexPattern::compile(to_icu(translate_pattern(pattern)), icu_flags, parse_error, status));
    if (U_FAILURE(status) || !impl_->compiled) {
        throw std::invalid_argument("invalid regular expression '" + pattern_ + "': " + u_errorName(status) +
                                    " at offset " + std::to_string(parse_error.offset));
    }
    // The group count is read from a matcher, which then fills the first slot and serves the first
    // search.
    icu::RegexMatcher* first = impl_->take();
    impl_->group_count = first->groupCount();
    impl_->give_back(first);
}

// Defaulted here, where Impl is a complete type, as its unique_ptr needs. A moved-from Regex has
// no Impl left and may only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::search(std::string_view s) const {
    Impl::Borrowed m(*impl_, s);
    UErrorCode status = U_ZERO_ERROR;
    // The explicit start index makes the search begin at the front of the text.
    if (!m->find(0, status) || U_FAILURE(status))
        return std::nullopt;
    return m.result(s, impl_->group_count);
}

bool Regex::test(std::string_view s) const {
    Impl::Borrowed m(*impl_, s);
    UErrorCode status = U_ZERO_ERROR;
    return m->find(0, status) && U_SUCCESS(status);
}

// Anchored at the start but not at the end, like Python's re.match: \d+ matches "12" in "12ab",
// where fullmatch finds nothing.
std::optional<Match> Regex::match(std::string_view s) const {
    Impl::Borrowed m(*impl_, s);
    UErrorCode status = U_ZERO_ERROR;
    if (!m->lookingAt(status) || U_FAILURE(status))
        return std::nullopt;
    return m.result(s, impl_->group_count);
}

std::optional<Match> Regex::fullmatch(std::string_view s) const {
    Impl::Borrowed m(*impl_, s);
    UErrorCode status = U_ZERO_ERROR;
    if (!m->matches(status) || U_FAILURE(status))
        return std::nullopt;
    return m.result(s, impl_->group_count);
}

std::vector<Match> Regex::find_all(std::string_view s) const {
    std::vector<Match> out;
    Impl::Borrowed m(*impl_, s);
    UErrorCode status = U_ZERO_ERROR;
    // Without a start index, find continues after the previous match and moves on past an empty
    // one, so the loop ends. An ICU error ends it too, with the matches found so far returned.
    while (m->find(status) && U_SUCCESS(status))
        out.push_back(m.result(s, impl_->group_count));
    return out;
}

// The replacement follows ICU's rules, not Python's: $1 or ${name} inserts a group and a backslash
// makes the next character literal. Translation covers patterns only. Bad bytes in s come out as
// U+FFFD.
std::string Regex::replace_all(std::string_view s, std::string_view replacement) const {
    Impl::Borrowed m(*impl_, s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = m->replaceAll(to_icu(replacement), status);
    if (U_FAILURE(status))
        throw std::invalid_argument("invalid replacement '" + std::string(replacement) + "' for regular expression '" +
                                    pattern_ + "'");
    return from_icu(out);
}

std::vector<std::string> Regex::split(std::string_view s) const {
    // Python's re.split: captured groups appear between the pieces; empty matches split too.
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Splitting "a,b" by (,) gives "a", ",", "b"; without the group, "a", "b". A group that took
    // no part adds an empty string, where Python would give None.
    for (const auto& m : find_all(s)) {
        out.push_back(sanitize_utf8(s.substr(pos, m.start() - pos)));
        for (std::size_t g = 1; g < m.groups.size(); ++g)
            out.push_back(m.group(g));
        pos = m.end();
    }
    // The rest after the last match, possibly empty; without a match it is the whole text, so the
    // result has at least one piece.
    out.push_back(sanitize_utf8(s.substr(pos)));
    return out;
}

} // namespace shelfwise::text
