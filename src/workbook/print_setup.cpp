// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook/print_setup.h"

#include <algorithm>
#include <cmath>

#include <foundation/text.h>

namespace shelfwise::print_setup {

namespace {

// The width a column without one of its own shows (Calibri 11).
constexpr double DEFAULT_COLUMN_WIDTH = 8.43;
// Room beside the text: the cell's own padding and a character's worth so titles do not touch.
constexpr double TITLE_PADDING = 2;
// Keeps a data cell further down that happens to equal the header text from being taken for the
// header.
constexpr int HEADER_SEARCH_ROWS = 3;

} // namespace

// Gives the 1-based row of the first match, or 0 when there is none. column may be null, and is
// left untouched without a match.
int header_row(const xlsx::Worksheet& sheet, const std::string& header_text, int* column) {
    for (int row = 1; row <= std::min(HEADER_SEARCH_ROWS, sheet.max_row()); ++row) {
        for (int col = 1; col <= sheet.max_column(); ++col) {
            if (text::strip(sheet.value(row, col).to_display_text()) == header_text) {
                if (column)
                    *column = col;
                return row;
            }
        }
    }
    return 0;
}

// Measures only the cells below the header. The result is absent when they hold no text, so that
// apply leaves the column's width alone instead of setting it to the minimum.
std::optional<double> title_column_width(const xlsx::Worksheet& sheet, int header_row, int column) {
    std::size_t widest = 0;
    for (int row = header_row + 1; row <= sheet.max_row(); ++row) {
        if (const xlsx::Cell* cell = sheet.find_cell(row, column)) {
            const xlsx::CellValue& v = cell->value;
            widest = std::max(widest, text::display_width(v.is_text() ? v.as_text() : v.to_display_text()));
        }
    }
    if (widest == 0)
        return std::nullopt;
    // A widest title of 30 asks for 32, which is then held between the two limits.
    const double wanted = std::ceil(static_cast<double>(widest) + TITLE_PADDING);
    return std::clamp(wanted, TITLE_COLUMN_MIN_WIDTH, TITLE_COLUMN_MAX_WIDTH);
}

double printed_width(const xlsx::Worksheet& sheet) {
    double width = 0;
    for (int col = 1; col <= sheet.max_column(); ++col) {
        // Hidden columns take no room on paper and must not push the sheet into landscape.
        if (!sheet.column_hidden(col))
            width += sheet.column_width(col).value_or(DEFAULT_COLUMN_WIDTH);
    }
    return width;
}

void apply(xlsx::Worksheet& sheet, const SheetPrintLayout& layout) {
    int title_column = 0;
    const int header = header_row(sheet, layout.header_text, &title_column);
    if (header > 0 && layout.size_title_column) {
        // Must come before the orientation is chosen, since printed_width reads the width set
        // here.
        if (const auto width = title_column_width(sheet, header, title_column))
            sheet.set_column_width(title_column, *width);
    }

    xlsx::PageSetup& page = sheet.page_setup;
    page.paper_size = xlsx::PAPER_A4;
    page.fit_to_page = true;
    page.fit_to_width = 1;
    // Zero sets no limit on the number of pages downwards; only the width is squeezed onto one
    // page.
    page.fit_to_height = 0;
    page.orientation =
        printed_width(sheet) <= PORTRAIT_PRINT_WIDTH ? xlsx::Orientation::Portrait : xlsx::Orientation::Landscape;
    // The header row is repeated on each printed page. Without a header the setting is cleared, so
    // a row set earlier does not linger.
    if (header > 0)
        page.repeat_rows = xlsx::RowSpan{header, header};
    else
        page.repeat_rows.reset();
}

} // namespace shelfwise::print_setup
