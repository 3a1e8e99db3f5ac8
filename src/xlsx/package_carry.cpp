// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/package_carry.h"

#include <algorithm>
#include <set>

#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

namespace {

// A sheet is copied from its file while it is still as it was read from that file; a sheet part
// outside the worksheets folder would need its relationships rewritten, so it is written anew.
bool carried_over(const Worksheet& sheet, const PackageSource* package) {
    return package && sheet.source && sheet.source->package.get() == package &&
           sheet.source->part.rfind("xl/worksheets/", 0) == 0 &&
           sheet.source->part.find('/', 14) == std::string::npos && sheet.source->unchanged(sheet);
}

} // namespace

// Needs zip to be filled, which plan_carry does only together with package; on an empty plan there
// is nothing to read from.
std::string Carry::part(const std::string& name) const {
    auto text = zip->read(name, MAX_PART_SIZE);
    if (!text) {
        throw XlsxError("the workbook's file has no part " + name);
    }
    return *text;
}

Carry plan_carry(const Workbook& workbook) {
    Carry carry;
    // Sized before the early return, so carried can be indexed by sheet even when the plan is
    // empty.
    carry.carried.assign(workbook.sheet_count(), false);
    const PackageSource* package = workbook.source.get();
    if (!package || package->workbook_part != "xl/workbook.xml") {
        return carry;
    }
    carry.package = package;
    carry.zip.emplace(ZipArchive::from_memory(package->bytes));
    bool any_kept = false;
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        const Worksheet& sheet = workbook.sheet(i);
        carry.carried[i] = carried_over(sheet, package);
        // A sheet that is written anew but has kept XML still needs the file's styles, because
        // that XML uses the file's format numbers.
        any_kept = any_kept || (!carry.carried[i] && !sheet.kept.empty());
    }
    // Carried parts and chart sheets refer to the file's formats and theme colours.
    const bool any_carried = std::find(carry.carried.begin(), carry.carried.end(), true) != carry.carried.end() ||
                             !package->chart_sheets.empty();
    if ((any_carried || any_kept) && !package->styles_part.empty()) {
        // The count is 0 for a style part that cannot be parsed or lists no formats; source_styles
        // then stays false and the writer's styles stand alone.
        carry.file_formats = cell_format_count(carry.part(package->styles_part));
        carry.source_styles = carry.file_formats > 0;
    }
    carry.entries = copyable_entries(package->bytes);
    return carry;
}

// The written package joined with what it keeps of the file: the carried sheets' parts and what
// they refer to, the workbook's own parts of the file (pivot caches, people, custom XML, ...), the
// file's styles, theme and shared strings first where carried parts or kept XML refer to them,
// and the workbook's defined names.
std::string patch_from_file(const Workbook& workbook,
                            const Carry& carry,
                            std::string_view written,
                            const SharedStrings& strings,
                            StylesMerge& styles,
                            std::vector<PartPatch>& patches,
                            std::vector<NewPart>& added,
                            std::vector<std::string>& copied_names) {
    const PackageSource& package = *carry.package;
    const ZipArchive written_zip = ZipArchive::from_memory(written);
    if (carry.source_styles) {
        auto own = written_zip.read("xl/styles.xml", MAX_PART_SIZE);
        if (!own) {
            throw XlsxError("the written package has no style part");
        }
        styles = merge_styles(carry.part(package.styles_part), *own);
        patches.push_back({"xl/styles.xml", [&styles](std::string_view) { return styles.xml; }});
        if (!package.theme_part.empty() && written_zip.contains("xl/theme/theme1.xml")) {
            patches.push_back(
                {"xl/theme/theme1.xml", [theme = carry.part(package.theme_part)](std::string_view) { return theme; }});
        }
    }
    copied_names.insert(copied_names.end(), package.workbook_related.begin(), package.workbook_related.end());
    // Chart sheets come back as they were (only a second tab selection cleared), unless a sheet
    // of the model took their name.
    std::vector<ChartSheetEntry> chart_sheets;
    std::vector<std::string> chart_relationships;
    std::vector<std::string> chart_parts;
    for (const auto& chart : package.chart_sheets) {
        bool taken_title = false;
        for (const std::string& title : workbook.sheet_names()) {
            taken_title = taken_title || same_sheet_title(title, chart.title);
        }
        if (taken_title) {
            continue;
        }
        const std::string id = "rIdChartSheet" + std::to_string(chart_sheets.size() + 1);
        chart_sheets.push_back({chart.title, chart.state, id, chart.after});
        const std::string target = chart.part.rfind("xl/", 0) == 0 ? chart.part.substr(3) : "/" + chart.part;
        chart_relationships.push_back(
            "<Relationship Id=\"" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet\" Target=\"" +
            target + "\"/>");
        added.push_back({chart.part, carried_sheet_xml(carry.part(chart.part), false)});
        chart_parts.push_back(chart.part);
        copied_names.insert(copied_names.end(), chart.related.begin(), chart.related.end());
    }
    const bool with_strings = !strings.empty();
    if (with_strings) {
        added.push_back({"xl/sharedStrings.xml", strings.xml()});
    }
    // Each part once; a name the written package already uses stays the writer's.
    std::set<std::string> taken;
    for (const auto& [name, entry] : copyable_entries(written)) {
        taken.insert(name);
    }
    for (const NewPart& part : added) {
        taken.insert(part.part_name);
    }
    std::vector<CopiedPart> copied;
    std::vector<std::string> copied_parts;
    copied_parts.insert(copied_parts.end(), chart_parts.begin(), chart_parts.end());
    for (const std::string& name : copied_names) {
        if (!taken.insert(name).second) {
            continue;
        }
        copied_parts.push_back(name);
        auto entry = carry.entries.find(name);
        if (entry != carry.entries.end()) {
            copied.push_back(entry->second);
        } else if (auto text = carry.zip->read(name, MAX_PART_SIZE)) {
            added.push_back({name, std::move(*text)});
        }
    }
    auto original_rels = carry.zip->read("xl/_rels/workbook.xml.rels", MAX_PART_SIZE);
    WorkbookMerge links;
    if (original_rels) {
        links = carried_workbook_relationships(*original_rels);
    }
    links.relationships.insert(links.relationships.end(), chart_relationships.begin(), chart_relationships.end());
    patches.push_back({"xl/_rels/workbook.xml.rels", [&links, with_strings](std::string_view rels) {
                           std::string out = with_strings ? add_shared_strings_relationship(rels) : std::string(rels);
                           return add_relationships(out, links.relationships);
                       }});
    const std::string original_workbook = carry.part(package.workbook_part);
    patches.push_back(
        {"xl/workbook.xml", [&](std::string_view xml) {
             return merge_workbook_xml(
                 xml, original_workbook, package.sheet_titles, workbook, carry.carried, links.new_ids, chart_sheets);
         }});
    auto original_types = carry.zip->read("[Content_Types].xml", MAX_PART_SIZE);
    patches.push_back({"[Content_Types].xml", [&](std::string_view types) {
                           std::string out = with_strings ? add_shared_strings_content_type(types) : std::string(types);
                           return original_types ? merge_content_types(out, *original_types, copied_parts) : out;
                       }});
    return repack_zip(written, patches, added, copied);
}

} // namespace shelfwise::xlsx::detail
