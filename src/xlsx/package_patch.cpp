#include "xlsx/package_patch.h"

#include <xlsx/formats.h>
#include <xlsx/xlsx.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx::detail {

namespace {

// Finds the element <name ...>...</name> or <name .../> starting at or after from, before limit.
// Returns [begin, end) or npos.
std::pair<std::size_t, std::size_t>
find_element(std::string_view xml, std::string_view name, std::size_t from, std::size_t limit) {
    const std::string open = "<" + std::string(name);
    std::size_t pos = from;
    while (true) {
        pos = xml.find(open, pos);
        if (pos == std::string_view::npos || pos >= limit) {
            return {std::string_view::npos, std::string_view::npos};
        }
        char next = pos + open.size() < xml.size() ? xml[pos + open.size()] : '\0';
        if (next == ' ' || next == '>' || next == '/') {
            break;
        }
        pos += open.size();
    }
    std::size_t tag_end = xml.find('>', pos);
    if (tag_end == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    if (xml[tag_end - 1] == '/') {
        return {pos, tag_end + 1};
    }
    const std::string close = "</" + std::string(name) + ">";
    std::size_t close_pos = xml.find(close, tag_end);
    if (close_pos == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    return {pos, close_pos + close.size()};
}

std::string pane_name(const CellRef& freeze) {
    if (freeze.row > 1 && freeze.col > 1) {
        return "bottomRight";
    }
    return freeze.row > 1 ? "bottomLeft" : "topRight";
}

[[noreturn]] void unexpected(const char* what) {
    throw XlsxError(std::string("unexpected sheet part from the writer: ") + what);
}

} // namespace

std::string cols_xml(const std::map<int, ColumnInfo>& columns) {
    std::string out;
    auto it = columns.begin();
    while (it != columns.end()) {
        const ColumnInfo& info = it->second;
        if (!info.width && !info.hidden) {
            ++it;
            continue;
        }
        int first = it->first;
        int last = first;
        auto next = std::next(it);
        while (next != columns.end() && next->first == last + 1 && next->second == info) {
            last = next->first;
            ++next;
        }
        out += "<col min=\"" + std::to_string(first) + "\" max=\"" + std::to_string(last) + "\"";
        if (info.width) {
            out += " width=\"" + format_double(*info.width) + "\" customWidth=\"1\"";
        }
        if (info.hidden) {
            out += " hidden=\"1\"";
        }
        out += "/>";
        it = next;
    }
    if (out.empty()) {
        return out;
    }
    return "<cols>" + out + "</cols>";
}

std::string sheet_views_xml(const Worksheet& sheet, bool tab_selected) {
    std::string out = "<sheetViews><sheetView";
    if (tab_selected) {
        out += " tabSelected=\"1\"";
    }
    if (sheet.top_left_cell) {
        out += " topLeftCell=\"" + to_string(*sheet.top_left_cell) + "\"";
    }
    out += " workbookViewId=\"0\">";
    std::string active_pane;
    if (sheet.freeze_panes && (sheet.freeze_panes->row > 1 || sheet.freeze_panes->col > 1)) {
        const CellRef& f = *sheet.freeze_panes;
        active_pane = pane_name(f);
        out += "<pane";
        if (f.col > 1) {
            out += " xSplit=\"" + std::to_string(f.col - 1) + "\"";
        }
        if (f.row > 1) {
            out += " ySplit=\"" + std::to_string(f.row - 1) + "\"";
        }
        out += " topLeftCell=\"" + to_string(f) + "\" activePane=\"" + active_pane + "\" state=\"frozen\"/>";
        if (active_pane == "bottomRight") {
            // The other two panes keep their default selections, as the spreadsheet program writes them.
            out += "<selection pane=\"topRight\" activeCell=\"" + to_string(CellRef{1, f.col}) + "\" sqref=\"" +
                   to_string(CellRef{1, f.col}) + "\"/>";
            out += "<selection pane=\"bottomLeft\" activeCell=\"" + to_string(CellRef{f.row, 1}) + "\" sqref=\"" +
                   to_string(CellRef{f.row, 1}) + "\"/>";
        }
    }
    if (sheet.selection) {
        const Selection& s = *sheet.selection;
        std::string sqref = s.ranges.empty() ? to_string(s.active_cell) : to_string(s.ranges);
        out += "<selection";
        if (!active_pane.empty()) {
            out += " pane=\"" + active_pane + "\"";
        }
        out += " activeCell=\"" + to_string(s.active_cell) + "\" sqref=\"" + sqref + "\"/>";
    } else if (!active_pane.empty()) {
        out += "<selection pane=\"" + active_pane + "\"/>";
    }
    out += "</sheetView></sheetViews>";
    return out;
}

std::string page_setup_xml(const PageSetup& setup) {
    std::string attrs;
    if (setup.fit_to_width) {
        attrs += " fitToWidth=\"" + std::to_string(*setup.fit_to_width) + "\"";
    }
    if (setup.fit_to_height) {
        attrs += " fitToHeight=\"" + std::to_string(*setup.fit_to_height) + "\"";
    }
    if (setup.orientation != Orientation::Default) {
        attrs +=
            setup.orientation == Orientation::Landscape ? " orientation=\"landscape\"" : " orientation=\"portrait\"";
    }
    if (attrs.empty()) {
        return {};
    }
    return "<pageSetup" + attrs + "/>";
}

std::string patch_sheet_xml(std::string_view xml, const Worksheet& sheet, bool tab_selected) {
    std::size_t data_pos = xml.find("<sheetData");
    if (data_pos == std::string_view::npos) {
        unexpected("no sheetData");
    }
    std::size_t root = xml.find("<worksheet");
    std::size_t root_end = root == std::string_view::npos ? root : xml.find('>', root);
    if (root_end == std::string_view::npos || root_end > data_pos) {
        unexpected("no worksheet element");
    }

    std::string out;
    out.reserve(xml.size() + 512);
    out.append(xml.substr(0, root_end + 1));
    std::size_t pos = root_end + 1;

    // <sheetPr>: ours carries only the fit-to-page switch.
    auto [pr_begin, pr_end] = find_element(xml, "sheetPr", pos, data_pos);
    if (pr_begin != std::string_view::npos) {
        if (pr_begin != pos) {
            unexpected("sheetPr is not first");
        }
        pos = pr_end;
    }
    if (sheet.page_setup.fit_to_page) {
        out += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
    }

    // <dimension> stays; <sheetViews> is ours.
    auto [dim_begin, dim_end] = find_element(xml, "dimension", pos, data_pos);
    if (dim_begin != std::string_view::npos) {
        out.append(xml.substr(dim_begin, dim_end - dim_begin));
        pos = dim_end;
    }
    auto [views_begin, views_end] = find_element(xml, "sheetViews", pos, data_pos);
    if (views_begin != std::string_view::npos) {
        pos = views_end;
    }
    out += sheet_views_xml(sheet, tab_selected);

    // <sheetFormatPr> stays; <cols> is ours.
    auto [fmt_begin, fmt_end] = find_element(xml, "sheetFormatPr", pos, data_pos);
    if (fmt_begin != std::string_view::npos) {
        out.append(xml.substr(fmt_begin, fmt_end - fmt_begin));
        pos = fmt_end;
    }
    auto [cols_begin, cols_end] = find_element(xml, "cols", pos, data_pos);
    if (cols_begin != std::string_view::npos) {
        pos = cols_end;
    }
    if (pos != data_pos) {
        unexpected("unknown elements before sheetData");
    }
    out += cols_xml(sheet.columns);

    // The tail: <pageSetup> is ours, placed right after <pageMargins>.
    std::size_t tail = xml.rfind("</sheetData>");
    if (tail == std::string_view::npos || tail < data_pos) {
        tail = data_pos;
    }
    auto [margins_begin, margins_end] = find_element(xml, "pageMargins", tail, xml.size());
    if (margins_begin == std::string_view::npos) {
        unexpected("no pageMargins");
    }
    out.append(xml.substr(data_pos, margins_end - data_pos));
    pos = margins_end;
    auto [setup_begin, setup_end] = find_element(xml, "pageSetup", pos, xml.size());
    if (setup_begin == pos) {
        pos = setup_end;
    }
    out += page_setup_xml(sheet.page_setup);
    out.append(xml.substr(pos));
    return out;
}

void patch_package(const std::filesystem::path& path, const std::vector<PartPatch>& patches) {
    ZipArchive archive = ZipArchive::from_file(path);
    for (const auto& patch : patches) {
        auto content = archive.read(patch.part_name, MAX_PART_SIZE);
        if (!content) {
            throw XlsxError("the written package has no part " + patch.part_name);
        }
        archive.replace(patch.part_name, patch.rewrite(*content));
    }
    archive.commit();
}

} // namespace shelfwise::xlsx::detail
