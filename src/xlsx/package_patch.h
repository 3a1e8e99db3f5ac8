#pragma once

// The post-processing step of the writer: libxlsxwriter 1.1.4 cannot express some details of a
// sheet exactly, so after it wrote the package those elements of each sheet part are replaced by
// our own:
// - <cols>: widths exactly as given (libxlsxwriter rounds them to whole pixels plus padding) and
//   hidden columns;
// - <sheetViews>: the selection of several ranges, an active cell anywhere in it, the top-left
//   cell without panes, frozen panes;
// - <sheetPr><pageSetUpPr fitToPage> and <pageSetup>: fit-to-width and fit-to-height recorded
//   with or without the fit-to-page switch, exactly as the model says.
// The cell data (sheet_data.h) are put into the same parts, and the shared strings added.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <xlsx/workbook.h>

namespace shelfwise::xlsx::detail {

std::string cols_xml(const std::map<int, ColumnInfo>& columns);
std::string sheet_views_xml(const Worksheet& sheet, bool tab_selected);
std::string page_setup_xml(const PageSetup& setup);

// Rewrites one sheet part as written by libxlsxwriter. Throws XlsxError when the part does not
// have the expected shape.
std::string patch_sheet_xml(std::string_view xml, const Worksheet& sheet, bool tab_selected);

struct PartPatch {
    std::string part_name; // "xl/worksheets/sheet1.xml"
    std::function<std::string(std::string_view)> rewrite;
};

struct NewPart {
    std::string part_name; // "xl/sharedStrings.xml"
    std::string data;
};

// A zip archive (as libxlsxwriter writes it: no zip64) with the named parts rewritten and the new
// parts added after the others; the other entries keep their compressed data. Throws XlsxError
// when a part is missing or the archive is not of that shape.
std::string
repack_zip(std::string_view zip, const std::vector<PartPatch>& patches, const std::vector<NewPart>& added = {});

// Applies the rewrites and additions to the package at path in place. Throws XlsxError on failure.
void patch_package(const std::filesystem::path& path,
                   const std::vector<PartPatch>& patches,
                   const std::vector<NewPart>& added = {});

} // namespace shelfwise::xlsx::detail
