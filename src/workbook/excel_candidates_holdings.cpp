// SPDX-License-Identifier: GPL-3.0-or-later
// What the family holds, read from the saved sheets for the reservation run: the same loan,
// reservation and history-window rows that the candidate sheet's regeneration reads.

#include "excel_candidates_detail.h"
#include "excel_candidates_history.h"
#include "excel_internal.h"

#include <filesystem>

#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <xlsx/xlsx.h>

namespace shelfwise {

using namespace candidate_detail;

// Each of the three sheets is optional: one that is not found leaves its list empty and the others
// are still read. Titles are normalised before they are tested and stored, and repeated titles are
// kept as they come.
FamilyHoldings ExcelManager::family_holdings(const std::string& library_name) {
    FamilyHoldings held;
    const std::filesystem::path path = get_read_path(library_name);
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as absent instead of
    // throwing, so the caller gets empty holdings.
    if (!std::filesystem::exists(path, error))
        return held;
    const xlsx::Workbook workbook = xlsx::read_file(path, xlsx::ReadMode::ValuesOnly);
    if (const xlsx::Worksheet* loans = excel_detail::find_sheet_with_suffix(workbook, "近日返却分")) {
        for (int row = 2; row <= loans->max_row(); ++row) {
            const std::string title = _normalize_text(cell_string(*loans, row, 2));
            // The loop starts below row 1; this test also drops a heading repeated further down.
            if (!title.empty() && title != "書名")
                held.loans.push_back(title);
        }
    }
    if (const xlsx::Worksheet* reservations = excel_detail::find_sheet_with_suffix(workbook, "予約")) {
        for (int row = 2; row <= reservations->max_row(); ++row) {
            const std::string title = _normalize_text(cell_string(*reservations, row, 3));
            // The title is in column 3 here, not 2 as on the loan sheet, and a row whose column 4
            // contains 取消 no longer counts as held.
            if (!title.empty() && title != "書名" && !contains(cell_string(*reservations, row, 4), "取消"))
                held.reservations.push_back(title);
        }
    }
    if (const xlsx::Worksheet* history = excel_detail::find_sheet_with_suffix(workbook, "読書履歴")) {
        const catalog::CatalogPreferences preferences(path);
        HistoryWindow window(*history);
        // The months are counted back from the latest fetch rather than from today, so a history
        // that has not been fetched for a while keeps its window. The clock is used only when no
        // fetch time was read.
        const LocalDateTime anchor = window.latest_fetch() ? *window.latest_fetch() : to_local(now());
        const CalendarDate cutoff = catalog::date_of(catalog::months_before(anchor, preferences.history_months()));
        // The returned titles are pointers into the window object, which ends with this block, so
        // the text is copied out here.
        for (const WindowTitle& w : window.read(cutoff, candidate_analysis_threads))
            held.history.push_back(*w.title);
    }
    return held;
}

} // namespace shelfwise
