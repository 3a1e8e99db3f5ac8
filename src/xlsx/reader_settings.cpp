// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/reader_settings.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include <xlsx/formats.h>
#include <xlsx/reader_xml.h>
#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

namespace {

// Fills a Worksheet from the XML tree of one sheet. read_sheet_settings runs the readers in turn,
// and each writes its own fields of the worksheet. read_kept_xml is a separate entry point that
// stores, as XML text, the conditional formats and validations the typed readers skip, so both
// sides must agree on which types belong to which. Malformed cell references and impossible column
// ranges end in an XlsxError that names the sheet's part.
std::vector<CellRange> ranges_of(const pugi::xml_node& n, const char* name, const std::string& part) {
    try {
        return parse_ranges(attr(n, name).value());
    } catch (const ValueError& e) {
        throw XlsxError(std::string(e.what()) + " in " + part);
    }
}

// An element of a sheet as text of its own: the namespace prefixes declared on the sheet's root
// are declared on it too, so that it means the same wherever it is put. Children for which drop
// returns true are left out.
template <typename Drop> std::string fragment_of(const pugi::xml_node& node, const pugi::xml_node& root, Drop&& drop) {
    // The element is copied into a scratch document, so the added declarations and the removed
    // children never touch the sheet's own tree.
    pugi::xml_document doc;
    pugi::xml_node copy = doc.append_copy(node);
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        // A prefix the element declares itself wins over the root's. Only prefixed declarations
        // match; a plain "xmlns" lacks the colon and is not carried over.
        if (std::strncmp(a.name(), "xmlns:", 6) == 0 && !copy.attribute(a.name())) {
            copy.append_attribute(a.name()) = a.value();
        }
    }
    for (pugi::xml_node c = copy.first_child(); c;) {
        // The next sibling is fetched before the removal, because remove_child destroys the node
        // and its links.
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_element && drop(c)) {
            copy.remove_child(c);
        }
        c = next;
    }
    std::ostringstream out;
    // Raw format adds no indentation or line breaks, so the text holds only what the element had.
    copy.print(out, "", pugi::format_raw);
    return out.str();
}

// Decides which rules read_kept_xml leaves out. read_formula_rules makes the same comparison on
// its own, so a change to one needs the other, or a rule would be lost or stored twice. A rule
// without a type counts as not being a formula rule.
bool is_formula_rule(const pugi::xml_node& rule) {
    return std::string_view(attr(rule, "type").value()) == "expression";
}

// Missing or empty text means "no reference" and is no error; text that is present but malformed
// throws, with the part's name added to the message.
std::optional<CellRef> ref_of(const char* text, const std::string& part) {
    if (!text || !*text) {
        return std::nullopt;
    }
    try {
        return parse_cell_ref(text);
    } catch (const ValueError& e) {
        throw XlsxError(std::string(e.what()) + " in " + part);
    }
}

// Frozen panes, and the pane that is active ("topLeft" when the view has a pane that names none,
// empty when it has no pane).
std::string read_panes(const pugi::xml_node& view, Worksheet& ws, const std::string& part) {
    std::string active_pane;
    if (pugi::xml_node pane = child(view, "pane")) {
        std::string_view state = attr(pane, "state").value();
        // A pane that is merely split sets no frozen cell, but its active pane is still read
        // below.
        if (state == "frozen" || state == "frozenSplit") {
            ws.freeze_panes = ref_of(attr(pane, "topLeftCell").value(), part);
            // The split counts are a fallback for a frozen pane that names no top left cell.
            if (!ws.freeze_panes) {
                int x = attr_int(pane, "xSplit", 0);
                int y = attr_int(pane, "ySplit", 0);
                // The strict upper bounds leave room for the + 1 below, so the resulting cell
                // stays within the sheet.
                if (x >= 0 && y >= 0 && x < MAX_COLUMNS && y < MAX_ROWS) {
                    // The splits count the rows and columns before the boundary, and references
                    // start at 1: xSplit 1 with ySplit 2 gives row 3, column 2, which is B3.
                    ws.freeze_panes = CellRef{y + 1, x + 1};
                }
            }
        }
        active_pane = attr(pane, "activePane").value();
        if (active_pane.empty()) {
            active_pane = "topLeft";
        }
    }
    return active_pane;
}

// The selection of the active pane. Some writers (openpyxl, which earlier versions of the program
// used) keep the real selection in the first element whatever its pane and leave the active pane
// at A1: then the first element's selection is the one meant.
pugi::xml_node chosen_selection(const pugi::xml_node& view, const std::string& active_pane) {
    pugi::xml_node chosen;
    pugi::xml_node first_with_cell;
    for_children(view, "selection", [&](const pugi::xml_node& s) {
        std::string pane = attr(s, "pane").value();
        if (pane.empty()) {
            pane = "topLeft";
        }
        // Without a pane, the selection for "topLeft" is taken, which includes one that names no
        // pane. If several match, the last one wins, whereas first_with_cell stays at the first.
        if (active_pane.empty() ? pane == "topLeft" : pane == active_pane) {
            chosen = s;
        }
        if (!first_with_cell && *attr(s, "activeCell").value()) {
            first_with_cell = s;
        }
    });
    // A missing attribute counts as A1, so a bare selection element looks the same as an untouched
    // one.
    auto at_a1 = [](const pugi::xml_node& s) {
        std::string_view cell = attr(s, "activeCell").value();
        std::string_view sqref = attr(s, "sqref").value();
        return (cell.empty() || cell == "A1") && (sqref.empty() || sqref == "A1");
    };
    // With active pane "bottomRight" at A1 and a first element at C5, C5 is chosen. If nothing
    // matched and no element has an active cell, the result is an empty node, which the caller
    // must test.
    if (!chosen || (at_a1(chosen) && first_with_cell && !at_a1(first_with_cell))) {
        chosen = first_with_cell;
    }
    return chosen;
}

void read_sheet_view(const pugi::xml_node& root, Worksheet& ws, const std::string& part) {
    pugi::xml_node view = child(child(root, "sheetViews"), "sheetView");
    if (!view) {
        return;
    }
    ws.top_left_cell = ref_of(attr(view, "topLeftCell").value(), part);
    // The panes come before the selection because the active pane's name decides which selection
    // element counts.
    const std::string active_pane = read_panes(view, ws, part);
    pugi::xml_node chosen = chosen_selection(view, active_pane);
    if (!chosen) {
        return;
    }
    auto active = ref_of(attr(chosen, "activeCell").value(), part);
    auto ranges = ranges_of(chosen, "sqref", part);
    // Either attribute is enough to make a selection; with neither, ws.selection is left as it
    // was.
    if (active || !ranges.empty()) {
        Selection sel;
        // Without an active cell the first corner of the first range stands in: "B2:C4" gives B2.
        sel.active_cell = active ? *active : ranges.front().first;
        // A lone range that covers just the active cell adds nothing, so ranges stays empty: B2
        // with "B2" stores no range, B2 with "B2:C4" stores one.
        if (!(ranges.size() == 1 && ranges.front().first == sel.active_cell &&
              ranges.front().last == sel.active_cell)) {
            sel.ranges = std::move(ranges);
        }
        ws.selection = sel;
    }
}

// The default row height and the columns' widths and hidden switches.
void read_columns(const pugi::xml_node& root, Worksheet& ws, const std::string& part) {
    if (pugi::xml_node fmt = child(root, "sheetFormatPr")) {
        // Text that does not parse as a number leaves the default height untouched.
        if (auto h = detail::parse_double(attr(fmt, "defaultRowHeight").value())) {
            ws.default_row_height = *h;
        }
    }
    for_children(child(root, "cols"), "col", [&](const pugi::xml_node& c) {
        int first = attr_int(c, "min", 0);
        int last = attr_int(c, "max", first);
        // Checked before the loop below, so that a bad max cannot fill the map with columns
        // outside the sheet. A missing max equals min, and a missing min becomes 0 and is refused.
        if (first < 1 || last < first || last > MAX_COLUMNS) {
            throw XlsxError("column range beyond the sheet limits in " + part);
        }
        ColumnInfo info;
        if (auto w = detail::parse_double(attr(c, "width").value())) {
            info.width = *w;
        }
        info.hidden = attr_bool(c, "hidden", false);
        // An entry with neither a width nor the hidden switch, such as one that only carries a
        // style, has nothing to store.
        if (!info.width && !info.hidden) {
            return;
        }
        // A range over the whole sheet sets the default look, not 16384 separate columns.
        if (last - first > 1024) {
            // The test is on the difference, so columns 1 to 1025 are still stored one by one and
            // 1 to 1026 are skipped, hidden switch included.
            return;
        }
        for (int col = first; col <= last; ++col) {
            // Where entries overlap, the later one replaces the earlier.
            ws.columns[col] = info;
        }
    });
}

void read_merged_cells_and_filter(const pugi::xml_node& root, Worksheet& ws, const std::string& part) {
    for_children(child(root, "mergeCells"), "mergeCell", [&](const pugi::xml_node& m) {
        for (const auto& r : ranges_of(m, "ref", part)) {
            ws.merged_ranges.push_back(r);
        }
    });
    if (pugi::xml_node af = child(root, "autoFilter")) {
        auto r = ranges_of(af, "ref", part);
        if (!r.empty()) {
            // The worksheet holds a single filter range, so only the first is used.
            ws.auto_filter = r.front();
        }
    }
}

// Conditional formats with formula rules, in the order of their priority; the others are kept
// as XML (read_kept_xml).
void read_formula_rules(const pugi::xml_node& root, Worksheet& ws, const StyleTable& styles, const std::string& part) {
    std::vector<ConditionalFormat> rules;
    for_children(root, "conditionalFormatting", [&](const pugi::xml_node& cf) {
        // Parsed before the rule types are looked at, so a malformed sqref throws even when the
        // element holds no formula rule.
        auto ranges = ranges_of(cf, "sqref", part);
        for_children(cf, "cfRule", [&](const pugi::xml_node& rule) {
            if (std::string_view(attr(rule, "type").value()) != "expression") {
                return;
            }
            ConditionalFormat f;
            // Each rule gets its own copy of the ranges, since the sort below can separate rules
            // that shared an element.
            f.ranges = ranges;
            f.formula = child(rule, "formula").text().get();
            f.stop_if_true = attr_bool(rule, "stopIfTrue", false);
            f.priority = attr_int(rule, "priority", 1);
            int dxf = attr_int(rule, "dxfId", -1);
            // A missing dxfId reads as -1; that or an index past the table leaves the rule without
            // a format instead of failing.
            if (dxf >= 0 && static_cast<std::size_t>(dxf) < styles.dxfs.size()) {
                const Differential& d = styles.dxfs[static_cast<std::size_t>(dxf)];
                f.fill = d.fill;
                f.font_color = d.font_color;
                f.font_bold = d.font_bold;
            }
            rules.push_back(std::move(f));
        });
    });
    // The stable sort keeps document order among equal priorities: 3, 1, 1 becomes the two 1s as
    // they stood, then 3. A rule without a priority counts as 1.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.priority < b.priority; });
    // Replaces the whole list, so a sheet without formula rules ends with an empty one; merged
    // ranges and validations are appended instead.
    ws.conditional_formats = std::move(rules);
}

// List and whole-number validations; the others are kept as XML (read_kept_xml).
void read_validations(const pugi::xml_node& root, Worksheet& ws, const std::string& part) {
    for_children(child(root, "dataValidations"), "dataValidation", [&](const pugi::xml_node& n) {
        std::string_view type = attr(n, "type").value();
        DataValidation dv;
        if (type == "list") {
            dv.type = ValidationType::List;
        } else if (type == "whole") {
            dv.type = ValidationType::Whole;
        } else {
            // The types turned away here must be exactly those read_kept_xml accepts, or a
            // validation would vanish or appear twice.
            return;
        }
        static const std::pair<std::string_view, ValidationOperator> OPS[] = {
            {"notBetween", ValidationOperator::NotBetween},
            {"equal", ValidationOperator::Equal},
            {"notEqual", ValidationOperator::NotEqual},
            {"greaterThan", ValidationOperator::GreaterThan},
            {"lessThan", ValidationOperator::LessThan},
            {"greaterThanOrEqual", ValidationOperator::GreaterOrEqual},
            {"lessThanOrEqual", ValidationOperator::LessOrEqual},
        };
        // An operator that is absent or not in the table, "between" among them, leaves dv.op at
        // its initial value.
        std::string_view op = attr(n, "operator").value();
        for (const auto& [name, value] : OPS) {
            if (name == op) {
                dv.op = value;
            }
        }
        dv.ranges = ranges_of(n, "sqref", part);
        // Formulas are taken as plain text, and a missing element gives an empty string.
        dv.formula1 = child(n, "formula1").text().get();
        dv.formula2 = child(n, "formula2").text().get();
        dv.allow_blank = attr_bool(n, "allowBlank", false);
        dv.show_input_message = attr_bool(n, "showInputMessage", false);
        dv.show_error_message = attr_bool(n, "showErrorMessage", false);
        std::string_view style = attr(n, "errorStyle").value();
        // A missing or unknown style falls to Stop.
        dv.error_style = style == "warning"       ? ValidationErrorStyle::Warning
                         : style == "information" ? ValidationErrorStyle::Information
                                                  : ValidationErrorStyle::Stop;
        dv.error_title = attr(n, "errorTitle").value();
        dv.error_message = attr(n, "error").value();
        dv.prompt_title = attr(n, "promptTitle").value();
        dv.prompt = attr(n, "prompt").value();
        ws.data_validations.push_back(std::move(dv));
    });
}

void read_page_setup(const pugi::xml_node& root, Worksheet& ws) {
    if (pugi::xml_node ps = child(root, "pageSetup")) {
        std::string_view o = attr(ps, "orientation").value();
        ws.page_setup.orientation = o == "landscape"  ? Orientation::Landscape
                                    : o == "portrait" ? Orientation::Portrait
                                                      : Orientation::Default;
        // The presence test comes first so that a missing attribute leaves the field as it was,
        // instead of storing the fallback of 1.
        if (attr(ps, "fitToWidth")) {
            ws.page_setup.fit_to_width = attr_int(ps, "fitToWidth", 1);
        }
        if (attr(ps, "fitToHeight")) {
            ws.page_setup.fit_to_height = attr_int(ps, "fitToHeight", 1);
        }
        if (attr(ps, "paperSize")) {
            ws.page_setup.paper_size = attr_int(ps, "paperSize", 1);
        }
    }
}

} // namespace

// What the model does not hold of a sheet's conditional formats, validations and extensions.
void read_kept_xml(const pugi::xml_node& root, Worksheet& ws) {
    for_children(root, "conditionalFormatting", [&](const pugi::xml_node& cf) {
        bool other = false;
        // One rule of another type is enough to keep the element, wherever it stands among the
        // others.
        for_children(cf, "cfRule", [&](const pugi::xml_node& rule) { other = other || !is_formula_rule(rule); });
        if (other) {
            // A mixed element is split: with one "expression" and one "cellIs" rule, the fragment
            // keeps only "cellIs", and the formula rule is left to read_formula_rules. The
            // element's own attributes, such as sqref, stay in the fragment.
            ws.kept.conditional_formatting.push_back(fragment_of(
                cf, root, [](const pugi::xml_node& c) { return is_named(c, "cfRule") && is_formula_rule(c); }));
        }
    });
    for_children(child(root, "dataValidations"), "dataValidation", [&](const pugi::xml_node& n) {
        std::string_view type = attr(n, "type").value();
        // The exact complement of the types read_validations stores; a validation without a type
        // lands here too.
        if (type != "list" && type != "whole") {
            ws.kept.data_validations.push_back(fragment_of(n, root, [](const pugi::xml_node&) { return false; }));
        }
    });
    if (pugi::xml_node ext = child(root, "extLst")) {
        ws.kept.ext_list = fragment_of(ext, root, [](const pugi::xml_node&) { return false; });
    }
}

// The styles must be loaded beforehand, since formula rules copy their fill and font settings from
// styles.dxfs here. read_kept_xml is not called from here, so a caller that wants the remaining
// XML must call it as well.
void read_sheet_settings(const pugi::xml_node& root, Worksheet& ws, const StyleTable& styles, const std::string& part) {
    // The fit-to-page switch sits under sheetPr, apart from the pageSetup element that
    // read_page_setup reads, though both end up in ws.page_setup.
    if (pugi::xml_node pr = child(child(root, "sheetPr"), "pageSetUpPr")) {
        ws.page_setup.fit_to_page = attr_bool(pr, "fitToPage", false);
    }
    read_sheet_view(root, ws, part);
    read_columns(root, ws, part);
    read_merged_cells_and_filter(root, ws, part);
    read_formula_rules(root, ws, styles, part);
    read_validations(root, ws, part);
    read_page_setup(root, ws);
}

} // namespace shelfwise::xlsx::detail
