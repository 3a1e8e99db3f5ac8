// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate sheet: status styles, the focus on the loan and reservation sheets, opening the sheet
// for the spreadsheet program, regeneration without a fetch and the manager's search words.

#include "excel_candidates_detail.h"
#include "excel_internal.h"

#include <algorithm>
#include <filesystem>

#include <foundation/text.h>
#include <manager/catalog_preferences.h>

namespace shelfwise {

using namespace candidate_detail;

// Takes the tone from the text already in the cell, so the status must be written before this is
// called.
void ExcelManager::_apply_candidate_status_style(xlsx::Worksheet& sheet, int row, int col) {
    const std::string status = sheet.value(row, col).to_display_text();
    xlsx::Style style = sheet.style(row, col);
    // Fill and font go back to their defaults first, so the colours of an earlier status disappear
    // and PLAIN needs no work. The other parts of the style, such as borders, are kept.
    style.fill = xlsx::Fill{};
    style.font = xlsx::Font{};
    auto solid = [](const char* color) { return xlsx::Fill{xlsx::FillPattern::Solid, color, color}; };
    switch (status_tone(status)) {
    case StatusTone::SLOTS_SHORT:
        style.fill = solid("F4CCCC");
        style.font.bold = true;
        style.font.color = "9C0006";
        break;
    case StatusTone::WORDS_TO_CHECK:
        style.fill = solid("FFF2CC");
        break;
    case StatusTone::WAITING:
        style.fill = solid("E2F0D9");
        break;
    case StatusTone::RESERVED:
        style.fill = solid("D9EAD3");
        break;
    case StatusTone::FAILED:
        style.fill = solid("FCE4D6");
        break;
    case StatusTone::NOTHING_FOUND:
        style.fill = solid("E7E6E6");
        break;
    case StatusTone::PLAIN:
        break;
    }
    sheet.set_style(row, col, style);
}

// A title matches when its series name or the whole title equals the wanted name, or when the name
// is followed by a space and a volume marking. By that last test "ABC 第3巻" belongs to "ABC", while
// "ABCD 3" does not.
bool ExcelManager::_title_matches_candidate_series(const std::string& title, const std::string& series_title) {
    // A bare number counts if 巻, a space or the end follows: "3" and "3巻" pass, but "3人" does not,
    // as it may be part of another title.
    static const text::Regex volume_tail(
        "^\\[?\\s*(?:巻ノ?\\s*[0-9]+|第\\s*[0-9]+\\s*[巻号]|(?:volume|vol\\.?|#)\\s*[0-9]+|[0-9]+\\s*巻?(?:\\s|$)|"
        "シーズン\\s*[0-9]+)",
        text::Regex::CASE_INSENSITIVE);
    const std::string wanted = text::casefold(_normalize_text(series_title));
    const std::string whole = text::casefold(_normalize_text(title));
    // An empty series name would be a prefix of every title, so it is turned away here.
    if (wanted.empty() || whole.empty())
        return false;
    const auto info = _series_info(_normalize_text(title), true);
    // Without series information the title itself is compared.
    if (text::casefold(_normalize_text(info ? info->display_name : title)) == wanted || whole == wanted)
        return true;
    if (whole.size() <= wanted.size() || whole.compare(0, wanted.size(), wanted) != 0)
        return false;
    // The bytes matched a complete UTF-8 name, so the cut falls between two characters. Decoding
    // to code points lets the test accept full-width spaces as well.
    const std::u32string rest = text::to_u32(whole.substr(wanted.size()));
    if (rest.empty() || !text::is_unicode_space(rest.front()))
        return false;
    return volume_tail.test(text::strip(text::from_u32(rest)));
}

// Moves the highlight to the titles of one series and returns the number of matches on the
// reservation sheet, then on the loan sheet. A sheet that is not found counts 0.
std::pair<int, int> ExcelManager::_apply_candidate_focus(xlsx::Workbook& workbook,
                                                         const std::string& series_title,
                                                         const std::string& reservation_sheet,
                                                         const std::string& loan_sheet) const {
    int counts[2] = {0, 0};
    // The number beside each sheet is its title column.
    const std::pair<const std::string*, int> targets[] = {{&reservation_sheet, 3}, {&loan_sheet, 2}};
    for (int t = 0; t < 2; ++t) {
        xlsx::Worksheet* sheet = workbook.find_sheet(*targets[t].first);
        if (!sheet)
            continue;
        auto& formats = sheet->conditional_formats;
        // The old focus goes before the empty-name check, so an empty series clears the highlight.
        // Our rule is recognised by the marker in its formula; a formula without it would pile up
        // with each call.
        formats.erase(std::remove_if(
                          formats.begin(),
                          formats.end(),
                          [](const xlsx::ConditionalFormat& f) { return contains(f.formula, CANDIDATE_FOCUS_MARKER); }),
                      formats.end());
        if (_normalize_text(series_title).empty())
            continue;
        const int col = targets[t].second;
        std::vector<xlsx::CellRange> cells;
        for (int row = 3; row <= sheet->max_row(); ++row) {
            if (_title_matches_candidate_series(cell_string(*sheet, row, col), series_title))
                cells.push_back(xlsx::CellRange{{row, col}, {row, col}});
        }
        counts[t] = static_cast<int>(cells.size());
        if (cells.empty())
            continue;
        xlsx::ConditionalFormat focus;
        focus.ranges = cells;
        focus.formula = CANDIDATE_FOCUS_FORMULA;
        focus.fill = xlsx::Fill{xlsx::FillPattern::Solid, CANDIDATE_FOCUS_COLOR, CANDIDATE_FOCUS_COLOR};
        // Where the focus applies, rules of lower priority are not evaluated, so their fill cannot
        // mix with it.
        focus.stop_if_true = true;
        // Excel evaluates the lowest number first. Other rules with priorities 1 and 3 move to 2
        // and 4, and a value below 1 becomes 2.
        focus.priority = 1;
        // Our rule goes first; the others keep their order behind it.
        for (auto& other : formats)
            other.priority = std::max(other.priority, 1) + 1;
        formats.insert(formats.begin(), focus);
        sheet->selection = xlsx::Selection{cells.front().first, cells};
        // Scrolls so that up to two rows show above the first match: row 10 puts row 8 at the top,
        // and row 3 puts row 1 there.
        sheet->top_left_cell = xlsx::CellRef{std::max(1, cells.front().first.row - 2), 1};
    }
    return {counts[0], counts[1]};
}

// The library name is set before loading, and the sheet titles are copied as strings before the
// update changes the workbook.
int ExcelManager::refresh_reservation_candidates(const std::string& library_name) {
    set_library_name(library_name, false);
    auto workbook = _load_workbook_for_edit();
    const std::string history = _find_output_sheet(*workbook, "読書履歴").title();
    const std::string loans = _find_output_sheet(*workbook, "近日返却分").title();
    const std::string reservations = _find_output_sheet(*workbook, "予約").title();
    const int count = _update_candidate_sheet(*workbook, history, loans, reservations, false);
    _save_workbook_safely(*workbook, "candidate_refresh");
    // Set after the save, so an exception from saving leaves the previous count in place.
    last_candidate_count = count;
    return count;
}

std::filesystem::path ExcelManager::activate_reservation_candidate_sheet(const std::string& library_name) {
    set_library_name(library_name, false);
    auto workbook = _load_workbook_for_edit();
    if (!workbook->find_sheet(CANDIDATE_SHEET_NAME)) {
        // The refresh loads and saves a workbook of its own. The one held here does not have the
        // new sheet, so it has to be loaded again.
        refresh_reservation_candidates(library_name);
        workbook = _load_workbook_for_edit();
    }
    xlsx::Worksheet& sheet = workbook->sheet(CANDIDATE_SHEET_NAME);
    const auto headers = read_headers(sheet);
    // Tidies the stored result titles from row 4, below the header row 3, and writes just the
    // cells whose text changes.
    if (auto it = headers.find("図書館結果タイトル"); it != headers.end()) {
        for (int row = 4; row <= sheet.max_row(); ++row) {
            const std::string current = cell_string(sheet, row, it->second);
            const std::string tidy = _normalize_candidate_result_titles(current);
            if (tidy != current)
                sheet.set_value(row, it->second, xlsx::CellValue::text(tidy));
        }
    }
    std::string focus;
    // The row last selected on the candidate sheet chooses the series to highlight. With no
    // selection, or one above row 4, the name stays empty and the old highlight is cleared.
    if (sheet.selection && sheet.selection->active_cell.row >= 4)
        focus = _normalize_text(header_cell(sheet, headers, sheet.selection->active_cell.row, "シリーズ名"));
    xlsx::Worksheet* reservations = excel_detail::find_sheet_with_suffix(*workbook, "予約");
    xlsx::Worksheet* loans = excel_detail::find_sheet_with_suffix(*workbook, "近日返却分");
    _apply_candidate_focus(*workbook, focus, reservations ? reservations->title() : "", loans ? loans->title() : "");
    workbook->set_active_sheet(CANDIDATE_SHEET_NAME);
    // Saved before the path is returned, so a program opening the file finds the candidate sheet
    // active and the focus in place.
    _save_workbook_safely(*workbook, "candidate_view");
    return excel_path;
}

// Removes the search words from each series entry, both under their own keys and from the nested
// source object, where they stand under the sheet's header texts.
void ExcelManager::_reset_management_search_titles() {
    catalog::CatalogPreferences preferences(excel_path);
    auto series = preferences.data.find("series");
    if (series == preferences.data.end() || !series->is_object())
        return;
    bool removed = false;
    for (auto it = series->begin(); it != series->end(); ++it) {
        if (!it->is_object())
            continue;
        for (const char* member : {"keyword1", "keyword2"})
            removed = it->erase(member) > 0 || removed;
        if (auto source = it->find("source"); source != it->end() && source->is_object()) {
            for (const char* header : {"検索ワード1", "検索ワード2"})
                removed = source->erase(header) > 0 || removed;
        }
    }
    // The preferences file is left untouched when there was nothing to remove.
    if (removed)
        preferences.save();
}

} // namespace shelfwise
