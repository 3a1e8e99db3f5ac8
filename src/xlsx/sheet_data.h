// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The cell data of the written package: each sheet's <sheetData>, <dimension> and <mergeCells>,
// and the shared-string part they refer to. libxlsxwriter writes everything else (styles, the
// workbook, each sheet's settings); its cell store builds a tree node per cell and prints each
// cell through the C library's formatted output, which costs most of a large sheet's write.
// The text here is spliced into its sheet parts by the post-processing step.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <xlsx/workbook.h>

namespace shelfwise::xlsx::detail {

// The texts of string cells, each stored once, numbered in the order first seen.
class SharedStrings {
public:
    // The number of text (held by the caller until xml() has run).
    std::uint32_t index(std::string_view text);
    bool empty() const { return order_.empty() && kept_count_ == 0; }
    // Puts items of another part (its <si> elements as they are) first, keeping their numbers;
    // called before any index().
    void keep_items(std::string items_xml, std::uint32_t count);
    // The whole part, xl/sharedStrings.xml.
    std::string xml() const;

private:
    std::unordered_map<std::string_view, std::uint32_t> numbers_;
    std::vector<std::string_view> order_;
    std::uint64_t references_ = 0;
    std::string kept_xml_;
    std::uint32_t kept_count_ = 0;
};

struct SheetXml {
    std::string dimension;   // <dimension ref="A1:E20001"/>
    std::string sheet_data;  // <sheetData>...</sheetData>
    std::string merge_cells; // <mergeCells ...>...</mergeCells>, empty when nothing is merged
};

// The style number ("s") of a cell with this style; date_time asks for a style that shows a date.
// 0 for the default style.
using StyleNumber = std::function<std::uint32_t(const StylePtr& style, bool date_time)>;

// The cell data of one sheet. Throws XlsxError for a value the format cannot hold (text over
// 32,767 characters, a number that is not finite, an invalid date, a formula with a character XML
// cannot hold, a merged range beyond the sheet limits).
SheetXml sheet_xml(const Worksheet& sheet, SharedStrings& strings, const StyleNumber& style_number);

// The sheet part as libxlsxwriter wrote it for a sheet without cells, with the cell data put in
// its place. Throws XlsxError when the part does not have that shape.
std::string splice_sheet_xml(std::string_view part, const SheetXml& data);

// [Content_Types].xml and xl/_rels/workbook.xml.rels with the shared-string part added.
std::string add_shared_strings_content_type(std::string_view content_types);
std::string add_shared_strings_relationship(std::string_view relationships);

// A control character other than tab, line feed and carriage return, U+FFFE, U+FFFF or bytes that
// are not UTF-8 (lone surrogates included): what XML cannot hold.
bool has_character_xml_cannot_hold(std::string_view s);

// Text for XML element content: &, < and > as entities; characters XML cannot hold (controls
// other than tab and line feed, carriage return, which readers turn into line feeds, U+FFFE and
// U+FFFF) and the underscore of any text that reads as such an escape ("_x0041_") as _xHHHH_;
// bytes that are not UTF-8 as U+FFFD.
void append_escaped(std::string& out, std::string_view text);

} // namespace shelfwise::xlsx::detail
