// SPDX-License-Identifier: GPL-3.0-or-later
// The want-list sheet: made by a fetch when missing, read before a reservation run, and its
// 状態 and 更新日時 cells written as each row's outcome comes. Columns are found by the texts of
// row 1, so a family that moves or adds columns keeps a working list; every cell that is not
// the program's is left exactly as it was.

#include "excel_candidates_detail.h"
#include "excel_internal.h"

#include <filesystem>

#include <foundation/errors.h>
#include <foundation/text.h>
#include <workbook/print_setup.h>
#include <workbook/want_list.h>
#include <xlsx/xlsx.h>

namespace shelfwise {

using namespace candidate_detail;

namespace {

struct WantColumns {
    int title = 1;
    int author = 2;
    int isbn = 3;
    int card = 4;
    int state = 5;
    int updated = 6;
};

WantColumns want_columns(const xlsx::Worksheet& sheet) {
    const auto headers = read_headers(sheet, 1);
    WantColumns columns;
    int* slots[] = {&columns.title, &columns.author, &columns.isbn, &columns.card, &columns.state, &columns.updated};
    for (std::size_t i = 0; i < std::size(WANT_LIST_HEADERS); ++i) {
        if (const auto it = headers.find(WANT_LIST_HEADERS[i]); it != headers.end()) {
            *slots[i] = it->second;
        }
    }
    return columns;
}

// What a person typed, as one line: control characters become spaces (a pasted tab or line
// break separates words), white space is collapsed. A formula counts as the value it shows.
std::string typed_text(const xlsx::Worksheet& sheet, int row, int col) {
    const std::string raw = sheet.value(row, col).to_display_text();
    std::string cleaned;
    cleaned.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        cleaned += (byte < 0x20 || byte == 0x7F) ? ' ' : c;
    }
    return text::strip(text::collapse_whitespace(cleaned));
}

xlsx::Worksheet* want_sheet(xlsx::Workbook& workbook) {
    return excel_detail::find_sheet_with_suffix(workbook, WANT_LIST_SHEET_SUFFIX);
}

} // namespace

void ExcelManager::_ensure_want_list_sheet(xlsx::Workbook& workbook, const std::string& title) {
    if (want_sheet(workbook) || workbook.find_sheet(title)) {
        return;
    }
    xlsx::Worksheet& sheet = workbook.create_sheet(title);
    const double widths[] = {40, 20, 18, 10, 24, 18};
    for (int col = 1; col <= static_cast<int>(std::size(WANT_LIST_HEADERS)); ++col) {
        sheet.set_value(1, col, xlsx::CellValue::text(WANT_LIST_HEADERS[col - 1]));
        excel_detail::set_font(sheet, 1, col, true, "000000");
        sheet.set_column_width(col, widths[col - 1]);
    }
    // Printed like the program's lists from the start; what the family sets later is theirs.
    print_setup::apply(sheet, {WANT_LIST_HEADERS[0], false});
}

std::vector<WantListRow> ExcelManager::_read_want_list_rows(const xlsx::Worksheet& sheet) {
    const WantColumns columns = want_columns(sheet);
    std::vector<WantListRow> rows;
    const int last = sheet.max_row();
    rows.reserve(static_cast<std::size_t>(std::max(0, last - 1)));
    for (int row = WANT_LIST_FIRST_ROW; row <= last; ++row) {
        WantListRow entry;
        entry.row = row;
        entry.title = typed_text(sheet, row, columns.title);
        if (entry.title.empty()) {
            continue;
        }
        entry.author = typed_text(sheet, row, columns.author);
        entry.isbn = typed_text(sheet, row, columns.isbn);
        entry.card = typed_text(sheet, row, columns.card);
        entry.state = typed_text(sheet, row, columns.state);
        rows.push_back(std::move(entry));
    }
    return rows;
}

std::vector<std::string> ExcelManager::_want_list_lines_of_day(const xlsx::Workbook& workbook,
                                                               std::chrono::system_clock::time_point now) {
    std::vector<std::string> lines;
    const xlsx::Worksheet* sheet = excel_detail::find_sheet_with_suffix(workbook, WANT_LIST_SHEET_SUFFIX);
    if (!sheet) {
        return lines;
    }
    const WantColumns columns = want_columns(*sheet);
    const std::string today = format_minutes(to_local(now)).substr(0, 10); // yyyy/mm/dd
    for (int row = WANT_LIST_FIRST_ROW; row <= sheet->max_row(); ++row) {
        const std::string state = typed_text(*sheet, row, columns.state);
        const std::string title = typed_text(*sheet, row, columns.title);
        if (!state.empty() && !title.empty() && typed_text(*sheet, row, columns.updated).rfind(today, 0) == 0) {
            lines.push_back("読みたい本: " + text::slice(title, 0, 60) + "（" + state + "）");
        }
    }
    return lines;
}

std::vector<WantListRow> ExcelManager::read_want_list(const std::string& library_name) {
    const std::filesystem::path path = get_read_path(library_name);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return {};
    }
    const xlsx::Workbook workbook = xlsx::read_file(path, xlsx::ReadMode::ValuesOnly);
    const xlsx::Worksheet* sheet = excel_detail::find_sheet_with_suffix(workbook, WANT_LIST_SHEET_SUFFIX);
    return sheet ? _read_want_list_rows(*sheet) : std::vector<WantListRow>{};
}

bool ExcelManager::update_want_list_result(const std::string& library_name,
                                           const WantListRow& row,
                                           const std::string& status) {
    set_library_name(library_name, false);
    if (file_is_locked(excel_path)) {
        throw PermissionError("Excelファイルが他のプログラムで開かれているため、読みたい本の結果を書き込めません。");
    }
    auto workbook = _load_workbook_for_edit();
    xlsx::Worksheet* sheet = want_sheet(*workbook);
    if (!sheet) {
        return false;
    }
    // The family may have moved rows since the list was read: the outcome goes to the row that
    // still holds the title, never to whatever row now stands at the old number.
    const WantColumns columns = want_columns(*sheet);
    int target = 0;
    if (row.row >= WANT_LIST_FIRST_ROW && typed_text(*sheet, row.row, columns.title) == row.title) {
        target = row.row;
    } else {
        for (int r = WANT_LIST_FIRST_ROW; r <= sheet->max_row() && !target; ++r) {
            if (typed_text(*sheet, r, columns.title) == row.title &&
                !is_final_want_state(typed_text(*sheet, r, columns.state))) {
                target = r;
            }
        }
    }
    if (!target) {
        return false;
    }
    sheet->set_value(target, columns.state, xlsx::CellValue::text(status));
    sheet->set_value(target, columns.updated, xlsx::CellValue::text(format_minutes(to_local(now()))));
    _save_workbook_safely(*workbook, "want_list_result");
    return true;
}

} // namespace shelfwise
