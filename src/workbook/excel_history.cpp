// SPDX-License-Identifier: GPL-3.0-or-later
// The history sheet: one block of loan rows per fetch, due dates kept as yyyy-mm-dd text.

#include "excel_internal.h"

#include <cstdio>

#include <foundation/text.h>
#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace shelfwise {

using namespace excel_detail;

namespace {

// Fixed positions, matching the header order _ensure_excel_exists gives a new history sheet; the
// header row is not searched.
constexpr int COL_LOGIN = 1;
constexpr int COL_COUNT = 2;
constexpr int COL_TITLE = 3;
constexpr int COL_RETURN = 4;
constexpr int COL_PROCESSED = 5;

// Zero-padded, as in "2025-04-07", which is the form is_stored_date_form accepts.
std::string iso_date(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string value_of(const Record& r, const char* key) {
    auto it = r.find(key);
    return it == r.end() ? std::string() : it->second;
}

// Text already in the stored form (what every earlier update wrote); reading it again would give
// the same text back, so long histories skip the full date reader.
bool is_stored_date_form(const xlsx::CellValue& v) {
    if (!v.is_text())
        return false;
    const std::string& s = v.as_text();
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    auto digits = [&s](std::size_t at, std::size_t count) {
        int n = 0;
        for (std::size_t i = at; i < at + count; ++i)
            n = n * 10 + (s[i] - '0');
        return n;
    };
    return valid_date(digits(0, 4), digits(5, 2), digits(8, 2));
}

} // namespace

// Starts at row 1, so the header cell passes through as well. Cells already converted are left
// alone, which makes repeated calls harmless.
void ExcelManager::_normalize_history_return_dates(xlsx::Worksheet& sheet) {
    const int rows = last_row(sheet);
    for (int row = 1; row <= rows; ++row) {
        if (is_stored_date_form(sheet.value(row, COL_RETURN))) {
            // already in the stored form
        } else if (auto d = cell_date(sheet, row, COL_RETURN)) {
            put_text(sheet, row, COL_RETURN, iso_date(*d));
        } else if (!cell_is_empty(sheet, row, COL_RETURN)) {
            std::string current = cell_text(sheet, row, COL_RETURN);
            std::string formatted = format_history_date_text(current);
            // Unchanged content is still rewritten when the cell isn't text, so a plain number
            // ends up as text too.
            if (formatted != current || !cell_is_text(sheet, row, COL_RETURN))
                put_text(sheet, row, COL_RETURN, formatted);
        }
        // Applied to blank cells as well, so a date typed there later stays text.
        set_text_format(sheet, row, COL_RETURN);
    }
}

bool ExcelManager::_update_history_sheet(xlsx::Worksheet& sheet,
                                         const std::vector<LoanRecord>& counted_loans,
                                         std::chrono::system_clock::time_point when) {
    _normalize_history_return_dates(sheet);
    if (!counted_loans.empty()) {
        const std::string processed = format_local(when, "%Y-%m-%d %H:%M");
        int row = last_row(sheet) + 1;
        // A block is written whole or not at all; the loans stay in history_backup.jsonl.
        if (static_cast<long>(row) + static_cast<long>(counted_loans.size()) - 1 > xlsx::MAX_ROWS)
            return false;
        std::string previous_card;
        bool first = true;
        for (const auto& loan : counted_loans) {
            const std::string card = value_of(loan, "ログインID");
            if (first || card != previous_card)
                put_text(sheet, row, COL_LOGIN, card);
            previous_card = card;
            put_count(sheet, row, COL_COUNT, value_of(loan, "冊数"));
            put_text(sheet, row, COL_TITLE, value_of(loan, "書名"));
            put_text(sheet, row, COL_RETURN, format_history_date_text(value_of(loan, "返却日")));
            if (first)
                put_text(sheet, row, COL_PROCESSED, processed);
            first = false;
            ++row;
        }
        // The sheet opens at the newest block.
        focus_cell(sheet, row - 1, COL_LOGIN);
    }
    _normalize_history_return_dates(sheet);
    return true;
}

} // namespace shelfwise
