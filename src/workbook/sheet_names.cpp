// SPDX-License-Identifier: GPL-3.0-or-later
// Library sheet titles that spreadsheet programs accept.

#include <cstdint>

#include <foundation/text.h>
#include <workbook/sheet_names.h>

namespace shelfwise {

namespace {

// Tag after the kept head of a cut name: "～" and four hex digits (5 code units).
constexpr std::size_t TAG_UNITS = 5;

std::size_t units_of(char32_t c) {
    return c > 0xFFFF ? 2 : 1;
}

char32_t sheet_safe(char32_t c) {
    switch (c) {
    case U'/':
        return U'／';
    case U'\\':
        return U'＼';
    case U':':
        return U'：';
    case U'*':
        return U'＊';
    case U'?':
        return U'？';
    case U'[':
        return U'［';
    case U']':
        return U'］';
    default:
        return c;
    }
}

// Left out of titles: controls, noncharacters (U+FDD0 to U+FDEF and the last two of every plane;
// XML cannot hold U+FFFE and U+FFFF at all, so a title with one makes the package unreadable)
// and surrogates, which stand for no character on their own, as well as U+FFFD, which is what bytes
// that are no UTF-8 (a lone surrogate among them) are read as.
bool is_left_out(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE ||
           (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD || c > 0x10FFFF;
}

// FNV-1a over the configured name, so two long names sharing their head still get their own
// titles, and the same name always the same ones.
std::string tag_of(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    const std::uint32_t folded = (h >> 16) ^ (h & 0xFFFFu);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string tag = "～";
    for (int shift = 12; shift >= 0; shift -= 4)
        tag += HEX[(folded >> shift) & 0xFu];
    return tag;
}

} // namespace

std::string library_name_tag(const std::string& library_name) {
    return tag_of(library_name);
}

std::size_t utf16_length(const std::string& text) {
    std::size_t n = 0;
    for (char32_t c : text::to_u32(text))
        n += units_of(c);
    return n;
}

std::string sheet_library_part(const std::string& library_name) {
    std::u32string cleaned;
    std::size_t units = 0;
    for (char32_t c : text::to_u32(library_name)) {
        if (is_left_out(c))
            continue;
        cleaned.push_back(sheet_safe(c));
        units += units_of(c);
    }
    if (units <= SHEET_LIBRARY_PART_LIMIT)
        return text::from_u32(cleaned);
    // Cut between code points, never inside a surrogate pair.
    std::u32string head;
    std::size_t kept = 0;
    for (char32_t c : cleaned) {
        if (kept + units_of(c) > SHEET_LIBRARY_PART_LIMIT - TAG_UNITS)
            break;
        head.push_back(c);
        kept += units_of(c);
    }
    return text::from_u32(head) + tag_of(library_name);
}

OutputSheetNames sheet_names_for_library(const std::string& library_name) {
    if (library_name.empty())
        return {"読書履歴", "近日返却分", "予約", "読みたい本"};
    const std::string p = "【" + sheet_library_part(library_name) + "】";
    return {p + "読書履歴", p + "近日返却分", p + "予約", p + "読みたい本"};
}

} // namespace shelfwise
