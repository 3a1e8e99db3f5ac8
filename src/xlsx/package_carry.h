// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The writer's side of carrying a file's parts over: which sheets are copied as they were, and
// the join of the package libxlsxwriter wrote with the parts and workbook-level items kept from
// the file the workbook was read from.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <xlsx/package_merge.h>
#include <xlsx/package_patch.h>
#include <xlsx/package_source.h>
#include <xlsx/sheet_data.h>
#include <xlsx/workbook.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx::detail {

// What the writer takes from the file a workbook was read from.
struct Carry {
    const PackageSource* package = nullptr;
    std::optional<ZipArchive> zip;
    std::vector<bool> carried;    // by sheet: copied from the file as it was
    bool source_styles = false;   // the file's style part, with the written formats appended
    std::size_t file_formats = 0; // cell formats of the file's style part
    std::unordered_map<std::string, CopiedPart> entries;

    // A part of the file; throws XlsxError when it has none.
    std::string part(const std::string& name) const;
};

// The carry for a workbook: nothing when it was made in memory or its file is not laid out as
// the writer lays packages out (the workbook part outside xl/).
Carry plan_carry(const Workbook& workbook);

// Joins the package libxlsxwriter wrote (written) with what it keeps of the carry's file (see the
// .cpp) and gives the whole package. styles receives the style merge, which the sheet patches use.
std::string patch_from_file(const Workbook& workbook,
                            const Carry& carry,
                            std::string_view written,
                            const SharedStrings& strings,
                            StylesMerge& styles,
                            std::vector<PartPatch>& patches,
                            std::vector<NewPart>& added,
                            std::vector<std::string>& copied_names);

} // namespace shelfwise::xlsx::detail
