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

inline constexpr std::string_view SHEET_DATA_TAG = "<sheetData";

// Rewrites one sheet part as written by libxlsxwriter. Throws XlsxError when the part does not
// have the expected shape.
std::string patch_sheet_xml(std::string_view xml, const Worksheet& sheet, bool tab_selected);

// The same for the text before <sheetData> alone (head ends right before SHEET_DATA_TAG).
std::string patch_sheet_head(std::string_view head, const Worksheet& sheet, bool tab_selected);

// A tail that patch_sheet_xml leaves exactly as libxlsxwriter wrote it: the writer never asks
// libxlsxwriter for a page set-up, so only a page set-up of our own changes the tail.
bool sheet_tail_unchanged(const Worksheet& sheet);

struct PartPatch {
    std::string part_name; // "xl/worksheets/sheet1.xml"
    std::function<std::string(std::string_view)> rewrite;
    // Optional, for a rewrite that changes only the text before the first head_end: that text
    // alone rewritten. Large parts then keep most of their compressed data as it is.
    std::string_view head_end;
    std::function<std::string(std::string_view)> rewrite_head;
};

// A zip archive (as libxlsxwriter writes it: no zip64) with the named parts rewritten; the other
// entries keep their compressed data. Throws XlsxError when a part is missing or the archive is
// not of that shape.
std::string repack_zip(std::string_view zip, const std::vector<PartPatch>& patches);

// Applies the rewrites to the package at path in place. Throws XlsxError on failure.
void patch_package(const std::filesystem::path& path, const std::vector<PartPatch>& patches);

} // namespace shelfwise::xlsx::detail
