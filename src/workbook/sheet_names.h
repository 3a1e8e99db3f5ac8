// SPDX-License-Identifier: GPL-3.0-or-later
// Titles of a library's own sheets, derived from the library name.
//
// Spreadsheet programs refuse a sheet title with / \ : * ? [ ] or longer than 31 UTF-16 code
// units, so the library part of "【N】予約" and its siblings is made to fit: forbidden characters
// become their full-width forms (the name reads the same), control characters go, and a part
// too long for the longest sheet keeps its head plus a short tag of the whole name. Names that
// already fit give the titles they always gave.
#pragma once

#include <cstddef>
#include <string>

namespace shelfwise {

// One library's sheet names.
struct OutputSheetNames {
    std::string history;      // 【N】読書履歴
    std::string loans;        // 【N】近日返却分
    std::string reservations; // 【N】予約
    std::string want_list;    // 【N】読みたい本, the family's own list of single titles to reserve
};

// The most UTF-16 code units the library part may take: 31 less 【】 and 近日返却分.
inline constexpr std::size_t SHEET_LIBRARY_PART_LIMIT = 24;

// The library part between 【 and 】, the same for all three sheets of one library.
std::string sheet_library_part(const std::string& library_name);

// The three titles; the bare 読書履歴, 近日返却分, 予約 for an empty name.
OutputSheetNames sheet_names_for_library(const std::string& library_name);

// "～" and four hex digits of a hash of the whole name: what a cut name keeps to stay its own.
std::string library_name_tag(const std::string& library_name);

// Length as spreadsheet programs count it: UTF-16 code units.
std::size_t utf16_length(const std::string& text);

} // namespace shelfwise
