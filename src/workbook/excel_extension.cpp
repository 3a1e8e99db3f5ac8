// SPDX-License-Identifier: GPL-3.0-or-later
// Loan extension outcomes, written next to each book in the loan sheet.

#include "excel_internal.h"

#include <algorithm>
#include <cstdio>

#include <foundation/errors.h>
#include <foundation/text.h>
#include <workbook/excel_manager.h>
#include <workbook/series_analysis.h>
#include <xlsx/workbook.h>

namespace shelfwise {

using namespace excel_detail;

namespace {

// Writes the outcome of loan extensions back into the loan sheet of a library's workbook. The
// header row is located by its texts, missing outcome columns are appended to its right, and each
// result is matched to a row by login ID and title. Matched rows get status, time and memo, and a
// completed extension also replaces the due date. Edits stay in memory until the single save at
// the end, so an exception before it leaves the file as it was.
constexpr const char* EXTENSION_HEADERS[] = {"延長結果", "延長処理日時", "延長メモ"};
constexpr const char* HEADER_FILL = "2F75B5";
constexpr const char* HEADER_FONT = "FFFFFF";
constexpr double EXTENSION_COLUMN_WIDTH = 20;

// A missing key reads as an empty string, so callers test only for empty.
std::string value_of(const Record& r, const char* key) {
    auto it = r.find(key);
    return it == r.end() ? std::string() : it->second;
}

// NFKC folds width variants, so a header typed as ログインＩＤ still matches ログインID.
std::string normalize(const std::string& s) {
    return text::collapse_whitespace(text::nfkc(s));
}

// Any status other than the two named, an empty one included, gets the last colour.
const char* status_fill(const std::string& status) {
    if (status == "延長完了")
        return "C6EFCE";
    if (status == "延長不可")
        return "E5E7EB";
    return "FCE4D6";
}

struct LoanHeader {
    int row = 2;
    // Normalized header text to its 1-based column.
    std::map<std::string, int> columns;
};

// The first of the top ten rows that names both 書名 and 返却日; row 2 of the layout we write
// ourselves when none does.
LoanHeader loan_header_map(const xlsx::Worksheet& sheet) {
    const int rows = std::min(10, last_row(sheet));
    const int cols = last_column(sheet);
    for (int row = 1; row <= rows; ++row) {
        std::map<std::string, int> columns;
        for (int col = 1; col <= cols; ++col) {
            std::string t = normalize(cell_text(sheet, row, col));
            if (!t.empty())
                columns[t] = col; // a repeated text keeps its later column
        }
        if (columns.count("書名") && columns.count("返却日"))
            return {row, columns};
    }
    return {2, {{"ログインID", 1}, {"書名", 2}, {"返却日", 3}}};
}

// Pads month and day, so a parsed 5 March 2024 becomes 2024/03/05; text that does not parse is
// returned unchanged.
std::string padded_date(const std::string& raw) {
    if (auto d = SeriesAnalysis::_parse_date(raw)) {
        char buf[16];
        std::snprintf(buf,
                      sizeof buf,
                      "%04d/%02u/%02u",
                      static_cast<int>(d->year()),
                      static_cast<unsigned>(d->month()),
                      static_cast<unsigned>(d->day()));
        return buf;
    }
    return raw;
}

} // namespace

// Throws instead of creating the sheet. The reference points into the workbook, which must outlive
// it.
xlsx::Worksheet& ExcelManager::_find_output_sheet(xlsx::Workbook& workbook, const std::string& suffix) {
    if (auto* sheet = find_sheet_with_suffix(workbook, suffix))
        return *sheet;
    throw AppError(suffix + "シートが見つかりません");
}

void ExcelManager::record_loan_extension_results(const std::vector<LoanExtensionResult>& results,
                                                 const std::string& library_name) {
    if (results.empty())
        return;
    SelectionGuard guard(*this);
    // With false the file is only selected, neither split nor created, so a missing workbook makes
    // the load below throw.
    if (!library_name.empty())
        set_library_name(library_name, false);
    auto workbook = _load_workbook_for_edit();
    xlsx::Worksheet& sheet = _find_output_sheet(*workbook, "近日返却分");

    LoanHeader header = loan_header_map(sheet);
    // Ends as the last non-blank header column: with headers in 1 to 4, new ones go to 5, 6 and 7.
    // Blank gaps further left are not filled.
    int right_end = 0;
    for (int col = 1; col <= last_column(sheet); ++col) {
        if (!normalize(cell_text(sheet, header.row, col)).empty())
            right_end = col;
    }
    for (const char* name : EXTENSION_HEADERS) {
        if (header.columns.count(name))
            continue;
        const int col = ++right_end;
        put_text(sheet, header.row, col, name);
        set_font(sheet, header.row, col, true, HEADER_FONT);
        set_fill(sheet, header.row, col, HEADER_FILL);
        sheet.set_column_width(col, EXTENSION_COLUMN_WIDTH);
        header.columns[name] = col;
    }
    // Both paths of loan_header_map supply 書名 and 返却日, but a found header may lack ログインID; column
    // 1 then stands in, as operator[] would insert 0.
    const int login_col = header.columns.count("ログインID") ? header.columns["ログインID"] : 1;
    const int title_col = header.columns["書名"];
    const int due_col = header.columns["返却日"];
    const int status_col = header.columns["延長結果"];
    const int time_col = header.columns["延長処理日時"];
    const int memo_col = header.columns["延長メモ"];

    const int rows = last_row(sheet);
    for (const auto& result : results) {
        const std::string login = text::strip(value_of(result, "login_id"));
        const std::string title = value_of(result, "title");
        int found = 0;
        // Carries the last non-blank login ID downwards, since a blank cell belongs to the ID
        // above: for A001, blank, B002 the second row counts as A001. It starts afresh for each
        // result.
        std::string card;
        for (int row = header.row + 1; row <= rows; ++row) {
            std::string v = text::strip(cell_text(sheet, row, login_col));
            if (!v.empty())
                card = v;
            if (card == login && text::strip(cell_text(sheet, row, title_col)) == title) {
                found = row;
                break;
            }
        }
        if (found == 0)
            continue; // the book is not in the sheet (any more)
        const std::string status = value_of(result, "status");
        std::string processed = value_of(result, "processed_at");
        if (processed.empty())
            processed = format_local(now(), "%Y/%m/%d %H:%M");
        put_text(sheet, found, status_col, status);
        set_fill(sheet, found, status_col, status_fill(status));
        put_text(sheet, found, time_col, processed);
        put_text(sheet, found, memo_col, value_of(result, "message"));
        const std::string new_due = value_of(result, "new_due_date");
        // The old due date stays unless the extension completed and a new date came with it.
        if (status == "延長完了" && !new_due.empty())
            put_text(sheet, found, due_col, padded_date(new_due));
    }
    // Runs even when no row matched, so newly added headers are still saved.
    _save_workbook_safely(*workbook, "loan_extension");
}

} // namespace shelfwise
