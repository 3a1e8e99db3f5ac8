// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail_text.h"

#include <memory>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

namespace shelfwise::mail::detail {
namespace {

// Lets unique_ptr close the converter on every way out of decode_charset.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// One code point of UTF-8 at i: its value (or -1 for an invalid sequence, which then covers one
// byte) and the index after it. Overlong forms and surrogates are invalid.
std::pair<int32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return {b0, i + 1};
    }
    int extra;
    int32_t cp;
    int32_t min;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they fall
    // to the last branch together with stray continuation bytes. min is the smallest value that
    // needs the given length.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {-1, i + 1};
    }
    // i + extra is the index of the sequence's last byte. A sequence cut off by the end of the
    // text is invalid, and its remaining bytes are then read one by one.
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        return {-1, i + 1};
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            return {-1, i + 1};
        }
        // Each continuation byte adds six bits: E3 81 82 starts as 3, becomes 0xC1 and ends as
        // 0x3042.
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 AF would give 0x2F, which is below min (0x800) and so is rejected as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {-1, i + 1};
    }
    return {cp, i + 1 + static_cast<std::size_t>(extra)};
}

// Checks nothing itself: the caller must pass a code point that is neither a surrogate nor above
// U+10FFFF.
void append_utf8(std::string& out, int32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf16_to_utf8(const std::u16string& s) {
    std::string out;
    // Three bytes for each unit is the upper bound: a single unit needs at most three, and a pair
    // needs four for its two units.
    out.reserve(s.size() * 3);
    for (std::size_t i = 0; i < s.size(); ++i) {
        int32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form, so U+FFFD takes its place.
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

} // namespace

bool decode_charset(std::string_view icu_name, std::string_view bytes, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(std::string(icu_name).c_str(), &status));
    if (U_FAILURE(status) || !conv) {
        return false;
    }
    // The default substitution for undecodable bytes is U+FFFD (or U+001A for some table
    // converters); ask for U+FFFD everywhere.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    // A failure to set the callback is dropped here; decoding goes on with the converter's own
    // substitution.
    status = U_ZERO_ERROR;
    // The extra 16 units keep the buffer from being empty for empty input. Its size need not be
    // exact, since the loop below empties it and goes on when it fills up.
    std::u16string buffer(bytes.size() * 2 + 16, u'\0');
    const char* source = bytes.data();
    const char* source_end = bytes.data() + bytes.size();
    std::u16string result;
    for (;;) {
        UChar* target = reinterpret_cast<UChar*>(buffer.data());
        UChar* target_end = target + buffer.size();
        // ICU functions do nothing when called with a failed status, so the overflow of the last
        // pass must be cleared. source keeps its position between passes, so no input is read
        // twice.
        status = U_ZERO_ERROR;
        ucnv_toUnicode(conv.get(), &target, target_end, &source, source_end, nullptr, true, &status);
        // Taken over before the status is looked at, so the output of a full buffer or of a failed
        // conversion is not lost.
        result.append(buffer.data(), static_cast<std::size_t>(target - reinterpret_cast<UChar*>(buffer.data())));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            continue;
        }
        break;
    }
    if (U_FAILURE(status)) {
        // A converter that gives up part-way: keep what it produced and mark the rest.
        result.push_back(u'\uFFFD');
    }
    for (auto& c : result) {
        if (c == 0x1A) { // ICU's substitution character of some table-based converters
            c = 0xFFFD;
        }
    }
    out = utf16_to_utf8(result);
    return true;
}

// The result can be longer than the input: each invalid byte becomes three, so 41 FF 42 gives five
// bytes.
std::string utf8_with_replacement(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto [cp, next] = next_code_point(bytes, i);
        if (cp < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(i, next - i));
        }
        i = next;
    }
    return out;
}

std::string strip(std::string_view s) {
    // These start values mean "no text found yet" and give an empty result for blank input.
    // Invalid bytes count as text and are kept. For " a b " begin becomes 1 and end 4, which
    // leaves "a b".
    std::size_t begin = s.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto [cp, next] = next_code_point(s, i);
        if (cp < 0 || !u_isUWhiteSpace(cp)) {
            if (begin == s.size()) {
                begin = i;
            }
            end = next;
        }
        i = next;
    }
    return begin >= end ? std::string() : std::string(s.substr(begin, end - begin));
}

// The text is cleaned first, so a bad byte counts as one code point and the cut falls between
// characters. An n beyond the end gives the whole cleaned text.
std::string prefix_code_points(std::string_view s, std::size_t n) {
    const std::string clean = utf8_with_replacement(s);
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < clean.size(); ++count) {
        i = next_code_point(clean, i).second;
    }
    return clean.substr(0, i);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The length does not change, so a position found in the converted copy is valid in the original
// too; ImapSession::status cuts its line that way.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (auto n : needles) {
        if (contains(haystack, n)) {
            return true;
        }
    }
    return false;
}

std::string with_thousands_separators(unsigned long long n) {
    std::string digits = std::to_string(n);
    std::string out;
    // The leading group takes the digits left over from groups of three, or a full three when none
    // are left over: 123456 starts with "123", 1234567 with "1".
    const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out = digits.substr(0, first);
    for (std::size_t i = first; i < digits.size(); i += 3) {
        out += ',';
        out += digits.substr(i, 3);
    }
    return out;
}

} // namespace shelfwise::mail::detail
