// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A sheet part's text cut around its cell data, so that the rows are parsed a piece at a time (a
// document of some hundred rows instead of one of the whole sheet, which takes several times the
// text's size) and the pieces on several threads.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace shelfwise::xlsx::detail {

struct SheetSplit {
    std::size_t data_begin = 0; // just after the <sheetData ...> start tag
    std::size_t data_end = 0;   // at the </sheetData> end tag
    // Where the pieces of rows begin, in text order: the first at data_begin, every other at a
    // <row> element of the sheet data that gives its number (r), so that a piece does not depend
    // on the rows before it. A piece ends where the next begins, the last at data_end.
    std::vector<std::size_t> starts;
    std::size_t rows = 0; // the <row> elements of the sheet data
};

// nullopt when the text is not laid out plainly enough to be cut with certainty: not UTF-8, a
// document type declaration or other markup declaration, no worksheet root or no sheetData element
// with content, anything malformed on the way. The caller then parses the part whole, which also
// gives its errors exactly.
std::optional<SheetSplit> split_sheet_text(std::string_view xml, std::size_t rows_per_piece);

} // namespace shelfwise::xlsx::detail
