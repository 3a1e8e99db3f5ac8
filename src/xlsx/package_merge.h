// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Joining the package libxlsxwriter wrote with the file the workbook was read from: the parts of
// the file that the model does not hold are put into the new package, and the workbook-level
// parts of both are merged so that every reference stays right.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <xlsx/package_source.h>
#include <xlsx/workbook.h>

namespace shelfwise::xlsx::detail {

// Sheet titles are compared ignoring ASCII case, as the spreadsheet program does.
bool same_sheet_title(std::string_view a, std::string_view b);

// The number of cell formats (cellXfs) of a style part; 0 when it has none or cannot be read.
std::size_t cell_format_count(std::string_view styles);

struct StylesMerge {
    std::string xml;
    std::vector<std::uint32_t> cell_formats; // the written part's cell format n is cell_formats[n]
    std::vector<std::uint32_t> differential; // and its differential format n is differential[n]
};

// The file's style part with the written one's formats added: fonts, fills, borders, differential
// and cell formats that the file already has (the same XML) are used again, the others appended
// after the file's own; number formats are matched by code or numbered past the file's; the
// written default cell format is the file's first. The file's formats keep their numbers, so its
// sheets keep their look, and saving the same workbook again and again does not grow the part.
// Throws XlsxError when either part cannot be read.
StylesMerge merge_styles(std::string_view original, std::string_view written);

// The style numbers (s="n") of the cell data, and the differential format numbers (dxfId="n")
// of the written sheet's conditional formats, through their maps.
void renumber_cell_styles(std::string& sheet_data, const std::vector<std::uint32_t>& cell_formats);
std::string renumber_dxf_ids(std::string_view sheet_xml, const std::vector<std::uint32_t>& differential);

// The sheet part with the kept conditional formats, validations and extension list put in their
// places in the element order of the format.
std::string splice_kept_xml(std::string_view sheet_xml, const KeptSheetXml& kept);

// A carried sheet's part as the file had it; only a tab selection that would make it a second
// selected sheet is cleared.
std::string carried_sheet_xml(std::string_view original, bool tab_selected);

// The items of the file's shared-string part (its <si> elements as they are) and their number.
struct StringItems {
    std::string xml;
    std::uint32_t count = 0;
};
// At most limit items: those after the last one the carried sheets use are the program's own
// texts of an earlier save, which would otherwise pile up save after save.
StringItems string_items(std::string_view shared_strings, std::uint32_t limit);
// How many items of the shared-string part a sheet part needs (its highest string number + 1).
std::uint32_t shared_strings_used(std::string_view sheet_xml);

struct WorkbookMerge {
    // The relationships of the file's workbook part to parts that belong to no sheet, with new ids.
    std::vector<std::string> relationships; // <Relationship .../> elements
    std::unordered_map<std::string, std::string> new_ids;
};

// The workbook relationships to carry over (pivot caches, people, custom XML, external links, ...).
WorkbookMerge carried_workbook_relationships(std::string_view original_rels);
std::string add_relationships(std::string_view rels, const std::vector<std::string>& relationships);

// The written workbook part with the file's chart sheets among the sheets, the file's defined names (print titles and
// areas, names of the user's own; their sheet positions moved to where the sheets are now, names of sheets that are
// gone dropped, filter ranges of rewritten sheets left to the writer), pivot caches and external
// references (with the new relationship ids).
// A chart sheet of the file to list again, after the worksheet named after (first when empty,
// last when that sheet is gone).
struct ChartSheetEntry {
    std::string title;
    std::string state;
    std::string relationship_id;
    std::string after;
};

std::string merge_workbook_xml(std::string_view written,
                               std::string_view original,
                               const std::vector<std::string>& original_titles,
                               const Workbook& workbook,
                               const std::vector<bool>& carried,
                               const std::unordered_map<std::string, std::string>& new_ids,
                               const std::vector<ChartSheetEntry>& chart_sheets = {});

// The written content types with those of the copied parts added from the file's.
std::string
merge_content_types(std::string_view written, std::string_view original, const std::vector<std::string>& copied_parts);

} // namespace shelfwise::xlsx::detail
