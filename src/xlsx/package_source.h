// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a workbook remembers of the file it was read from, so that writing it loses nothing the
// model does not hold: the package itself, and for each sheet its part, the parts it refers to
// (drawings, images, charts, comments with their VML, tables, pivot tables, printer settings, ...)
// and the sheet as it was read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <xlsx/workbook.h>

namespace shelfwise::xlsx::detail {

class ZipArchive;

struct PackageSource {
    std::string bytes; // the whole package as read
    std::string workbook_part;
    std::string styles_part;  // empty when the file has none
    std::string strings_part; // empty when the file has none
    std::string theme_part;   // empty when the file has none
    // Every <sheet> of the workbook part in its order, chart sheets included: defined names refer
    // to sheets by this position.
    std::vector<std::string> sheet_titles;
    // Chart sheets (a chart on a tab of its own), which the model does not hold: written back
    // after the worksheet they followed.
    struct ChartSheet {
        std::string title;
        std::string state; // "", "hidden" or "veryHidden"
        std::string part;  // "xl/chartsheets/sheet1.xml"
        std::string after; // the worksheet before it in the file; empty when none was
        std::vector<std::string> related;
    };
    std::vector<ChartSheet> chart_sheets;
    // Parts the workbook part refers to that belong to no sheet (pivot caches, people of threaded
    // comments, custom XML, external links, ...), with everything they refer to.
    std::vector<std::string> workbook_related;
};

// What a sheet's rows were when read, to tell later whether they still are without keeping a copy
// of them (which would cost as much memory as the rows themselves): a 128-bit digest of the rows
// as Worksheet::operator== compares them, the cell styles numbered by value.
struct RowsFingerprint {
    std::uint64_t digest[2] = {0, 0};
    std::vector<Style> styles; // the distinct cell styles in the order of their first use
};

RowsFingerprint fingerprint_rows(const Worksheet& sheet);
// True when the sheet's rows compare equal to those the fingerprint was taken of (but for a
// collision of the digests).
bool rows_match(const Worksheet& sheet, const RowsFingerprint& fingerprint);

struct SheetSource {
    std::shared_ptr<const PackageSource> package;
    std::string part; // "xl/worksheets/sheet3.xml"
    // Every part the sheet refers to, directly or through others (their .rels parts included),
    // that exists in the package.
    std::vector<std::string> related;
    // The sheet as it was read: its settings (Worksheet::settings_copy, with no source of its own)
    // and its rows' fingerprint.
    Worksheet settings_as_read{"-"};
    RowsFingerprint rows_as_read;

    // The sheet still equals the sheet as read.
    bool unchanged(const Worksheet& sheet) const {
        return sheet.same_settings(settings_as_read) && rows_match(sheet, rows_as_read);
    }
};

// The .rels part of a part: "xl/worksheets/_rels/sheet1.xml.rels" for "xl/worksheets/sheet1.xml".
std::string rels_part_of(std::string_view part);

// Every part reachable from the relationships of the start parts, in the order found, with the
// .rels parts of those that have one (the start parts' own .rels included); each part once, cycles
// end where they meet a part already found. A target that does not exist is left out and named in
// missing ("xl/drawings/drawing1.xml refers to the missing part xl/media/image9.png").
std::vector<std::string>
related_parts(const ZipArchive& zip, const std::vector<std::string>& starts, std::vector<std::string>& missing);

} // namespace shelfwise::xlsx::detail
