// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// An entry of another archive taken over with its compressed data as they are.
struct CopiedPart {
    std::string part_name;
    std::uint32_t method = 0; // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::string_view compressed; // held by the caller
    std::size_t size = 0;        // inflated
};

// The entries of an archive whose data can be taken over as they are (stored or deflated, sizes
// within 4 GiB), by name; entries of another shape are left out, so the caller inflates those.
std::unordered_map<std::string, CopiedPart> copyable_entries(std::string_view zip);

// A zip archive (as libxlsxwriter writes it: no zip64) with the named parts rewritten and the new
// and copied parts added after the others; the other entries keep their compressed data. Throws
// XlsxError when a part is missing or the archive is not of that shape.
std::string repack_zip(std::string_view zip,
                       const std::vector<PartPatch>& patches,
                       const std::vector<NewPart>& added = {},
                       const std::vector<CopiedPart>& copied = {});

} // namespace shelfwise::xlsx::detail
