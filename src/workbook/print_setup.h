// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the program's own sheets print: on A4, fitted to one page wide, with their header row at the
// top of every page, upright when the columns fit across an upright page and on its side when they
// do not, and with the title column as wide as its titles need, within bounds (a column as wide as
// the longest title ever seen would shrink every page to fit it). The family's sheets never come
// here.

#include <optional>
#include <string>

#include <xlsx/workbook.h>

namespace shelfwise::print_setup {

// Width bounds of a title column, in spreadsheet width units (digits of the default font).
inline constexpr double TITLE_COLUMN_MIN_WIDTH = 20;
inline constexpr double TITLE_COLUMN_MAX_WIDTH = 60;
// What an upright A4 page holds across inside the default margins (0.7 inch each side): 17.4 cm,
// about 93 digits of the default font; a little is left for the grid and the printer.
inline constexpr double PORTRAIT_PRINT_WIDTH = 90;

struct SheetPrintLayout {
    // The text of the header cell that names the header row ("書名"); the first of the first three
    // rows holding it is the header row. Without such a row nothing is repeated.
    std::string header_text;
    // Whether the column under that header cell holds titles and is sized to them.
    bool size_title_column = false;
};

// The header row as SheetPrintLayout describes it, or 0; its column through column.
int header_row(const xlsx::Worksheet& sheet, const std::string& header_text, int* column = nullptr);

// The width a title column needs for the titles below header_row: the widest title in display
// cells (a kanji counts two) and a little room, within the bounds above. Absent while the column
// holds no title (a new sheet keeps the width it was made with).
std::optional<double> title_column_width(const xlsx::Worksheet& sheet, int header_row, int column);

// The printed width of the sheet's columns in use, hidden ones left out.
double printed_width(const xlsx::Worksheet& sheet);

void apply(xlsx::Worksheet& sheet, const SheetPrintLayout& layout);

} // namespace shelfwise::print_setup
