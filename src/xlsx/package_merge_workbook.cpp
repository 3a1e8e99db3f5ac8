// SPDX-License-Identifier: GPL-3.0-or-later
// The workbook part of a package joined with the file's: chart sheets among the tabs, the file's
// defined names, external references, pivot caches and extensions.

#include "xlsx/package_merge.h"
#include "xlsx/package_merge_xml.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

#include <xlsx/reader_xml.h>
#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

namespace {

using NewIds = std::unordered_map<std::string, std::string>;

// Relationship ids (r:id and the like) of an element and its descendants through new_ids.
void remap_ids(pugi::xml_node n, const NewIds& new_ids) {
    std::vector<pugi::xml_node> stack{n};
    while (!stack.empty()) {
        pugi::xml_node e = stack.back();
        stack.pop_back();
        for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
            const char* name = a.name();
            if (std::strchr(name, ':') && std::strcmp(local_name(name), "id") == 0) {
                auto hit = new_ids.find(a.value());
                if (hit != new_ids.end()) {
                    a.set_value(hit->second.c_str());
                }
            }
        }
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element) {
                stack.push_back(c);
            }
        }
    }
}

// The spreadsheet namespace's "x:" prefix off an element and its descendants, as the written part
// declares that namespace as the default one.
void strip_prefix(pugi::xml_node n) {
    std::vector<pugi::xml_node> stack{n};
    while (!stack.empty()) {
        pugi::xml_node e = stack.back();
        stack.pop_back();
        if (std::strchr(e.name(), ':') && std::strncmp(e.name(), "x:", 2) == 0) {
            e.set_name(local_name(e.name()));
        }
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element) {
                stack.push_back(c);
            }
        }
    }
}

// The tabs in their new order: the model's sheets, each chart sheet after the sheet it followed.
// Sheet positions (defined names, the active tab) count them all.
struct TabOrder {
    std::vector<std::string> titles;
    std::vector<std::size_t> model_position; // by model sheet: its position among the tabs

    std::optional<std::size_t> position_of(const std::string& title) const {
        auto it = std::find(titles.begin(), titles.end(), title);
        return it == titles.end() ? std::nullopt
                                  : std::optional<std::size_t>(static_cast<std::size_t>(it - titles.begin()));
    }
};

TabOrder tab_order(const Workbook& workbook, const std::vector<ChartSheetEntry>& chart_sheets) {
    TabOrder tabs;
    tabs.model_position.resize(workbook.sheet_count());
    std::vector<bool> placed(chart_sheets.size(), false);
    auto place_after = [&](const std::string& title) {
        for (std::size_t c = 0; c < chart_sheets.size(); ++c) {
            if (!placed[c] && chart_sheets[c].after == title) {
                placed[c] = true;
                tabs.titles.push_back(chart_sheets[c].title);
            }
        }
    };
    place_after("");
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        tabs.model_position[i] = tabs.titles.size();
        tabs.titles.push_back(workbook.sheet(i).title());
        place_after(workbook.sheet(i).title());
    }
    for (std::size_t c = 0; c < chart_sheets.size(); ++c) {
        if (!placed[c]) {
            tabs.titles.push_back(chart_sheets[c].title);
        }
    }
    return tabs;
}

// The chart sheets' <sheet> elements put among the written ones, and the active tab counted anew.
void insert_chart_sheets(pugi::xml_node root,
                         pugi::xml_node sheets,
                         const Workbook& workbook,
                         const std::vector<ChartSheetEntry>& chart_sheets,
                         const TabOrder& tabs) {
    std::vector<pugi::xml_node> written_sheets;
    unsigned highest_id = 0;
    for_children(sheets, "sheet", [&](const pugi::xml_node& n) {
        written_sheets.push_back(n);
        highest_id = std::max(highest_id, attr(n, "sheetId").as_uint());
    });
    if (written_sheets.size() != workbook.sheet_count()) {
        throw XlsxError("unexpected workbook part from the writer: sheets do not match");
    }
    std::unordered_map<std::string, const ChartSheetEntry*> charts;
    for (const auto& c : chart_sheets) {
        charts.emplace(c.title, &c);
    }
    pugi::xml_node previous;
    std::size_t next_written = 0;
    for (const std::string& title : tabs.titles) {
        auto chart = charts.find(title);
        if (chart == charts.end()) {
            previous = written_sheets[next_written++];
            continue;
        }
        pugi::xml_node n = previous ? sheets.insert_child_after("sheet", previous) : sheets.prepend_child("sheet");
        n.append_attribute("name") = title.c_str();
        n.append_attribute("sheetId") = ++highest_id;
        if (!chart->second->state.empty()) {
            n.append_attribute("state") = chart->second->state.c_str();
        }
        n.append_attribute("r:id") = chart->second->relationship_id.c_str();
        previous = n;
    }
    if (pugi::xml_node view = child(child(root, "bookViews"), "workbookView")) {
        const auto active = static_cast<unsigned>(tabs.model_position[workbook.active_sheet_index()]);
        if (pugi::xml_attribute tab = attr(view, "activeTab")) {
            tab.set_value(active);
        } else if (active > 0) {
            view.append_attribute("activeTab") = active;
        }
        if (pugi::xml_attribute first = attr(view, "firstSheet")) {
            first.set_value(0);
        }
    }
}

// What a merge of defined names needs to know of the sheets.
struct NameContext {
    const std::vector<std::string>& original_titles;
    const Workbook& workbook;
    const std::vector<bool>& carried;
    const TabOrder& tabs;
};

// The written names' sheet positions counted among all tabs, then the file's names added that are
// not written already (compared ignoring ASCII case, by sheet position): their positions moved to
// where their sheets are now, names of sheets that are gone dropped, and filter ranges of
// rewritten sheets left to the writer.
void merge_defined_names(pugi::xml_node root, pugi::xml_node from, pugi::xml_node after, const NameContext& ctx) {
    pugi::xml_node names = child(root, "definedNames");
    std::set<std::pair<std::string, std::string>> present;
    auto key_of = [](const pugi::xml_node& n) {
        std::string name = attr(n, "name").value();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        return std::make_pair(name, std::string(attr(n, "localSheetId").value()));
    };
    for_children(names, "definedName", [&](const pugi::xml_node& n) {
        // The writer counted the model's sheets only.
        if (pugi::xml_attribute local = attr(n, "localSheetId")) {
            const unsigned i = local.as_uint();
            if (i < ctx.tabs.model_position.size()) {
                local.set_value(static_cast<unsigned>(ctx.tabs.model_position[i]));
            }
        }
        present.insert(key_of(n));
    });
    for_children(child(from, "definedNames"), "definedName", [&](const pugi::xml_node& n) {
        pugi::xml_document one;
        pugi::xml_node copy = one.append_copy(n);
        strip_prefix(copy);
        if (pugi::xml_attribute local = attr(copy, "localSheetId")) {
            const int position = local.as_int(-1);
            if (position < 0 || static_cast<std::size_t>(position) >= ctx.original_titles.size()) {
                return;
            }
            const std::string& title = ctx.original_titles[static_cast<std::size_t>(position)];
            auto now = ctx.tabs.position_of(title);
            if (!now) {
                return;
            }
            auto model = ctx.workbook.sheet_index(title);
            if (std::string_view(attr(copy, "name").value()) == "_xlnm._FilterDatabase" && model &&
                !ctx.carried[*model]) {
                return;
            }
            local.set_value(static_cast<unsigned>(*now));
        }
        if (!present.insert(key_of(copy)).second) {
            return;
        }
        if (!names) {
            names = root.insert_child_after("definedNames", after);
        }
        names.append_copy(copy);
    });
}

// The file's pivot caches, before the elements the format puts after them.
void copy_pivot_caches(pugi::xml_node root, pugi::xml_node from, const NewIds& new_ids) {
    pugi::xml_node caches = child(from, "pivotCaches");
    if (!caches) {
        return;
    }
    pugi::xml_node copy;
    static const char* const LATER[] = {
        "smartTagPr", "smartTagTypes", "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
    for (const char* later : LATER) {
        if (pugi::xml_node next = child(root, later)) {
            copy = root.insert_copy_before(caches, next);
            break;
        }
    }
    if (!copy) {
        copy = root.append_copy(caches);
    }
    strip_prefix(copy);
    remap_ids(copy, new_ids);
}

// The workbook's extensions (slicer and timeline caches, x15 data model, future ones), with the
// namespaces the file declared for them and the new relationship ids.
void copy_extensions(pugi::xml_node root, pugi::xml_node from, const NewIds& new_ids) {
    pugi::xml_node ext = child(from, "extLst");
    if (!ext || child(root, "extLst")) {
        return;
    }
    pugi::xml_node copy = root.append_copy(ext);
    for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute()) {
        if (std::strncmp(a.name(), "xmlns:", 6) == 0 && !root.attribute(a.name()) && !copy.attribute(a.name())) {
            copy.append_attribute(a.name()) = a.value();
        }
    }
    if (std::strncmp(copy.name(), "x:", 2) == 0) {
        copy.set_name("extLst");
    }
    remap_ids(copy, new_ids);
}

} // namespace

std::string merge_workbook_xml(std::string_view written,
                               std::string_view original,
                               const std::vector<std::string>& original_titles,
                               const Workbook& workbook,
                               const std::vector<bool>& carried,
                               const std::unordered_map<std::string, std::string>& new_ids,
                               const std::vector<ChartSheetEntry>& chart_sheets) {
    pugi::xml_document out;
    pugi::xml_document orig;
    parse_for_merge(out, written, "the written workbook part");
    parse_for_merge(orig, original, "the file's workbook part");
    pugi::xml_node root = child(out, "workbook");
    pugi::xml_node from = child(orig, "workbook");
    pugi::xml_node sheets = child(root, "sheets");
    if (!root || !from || !sheets) {
        throw XlsxError("a workbook part has no workbook or sheets element");
    }
    const TabOrder tabs = tab_order(workbook, chart_sheets);
    if (!chart_sheets.empty()) {
        insert_chart_sheets(root, sheets, workbook, chart_sheets, tabs);
    }
    pugi::xml_node after_sheets = sheets;
    if (pugi::xml_node refs = child(from, "externalReferences")) {
        pugi::xml_node copy = root.insert_copy_after(refs, after_sheets);
        strip_prefix(copy);
        remap_ids(copy, new_ids);
        after_sheets = copy;
    }
    merge_defined_names(root, from, after_sheets, NameContext{original_titles, workbook, carried, tabs});
    copy_pivot_caches(root, from, new_ids);
    copy_extensions(root, from, new_ids);
    return print_part(out);
}

} // namespace shelfwise::xlsx::detail
