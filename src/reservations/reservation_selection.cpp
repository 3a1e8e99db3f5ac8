// SPDX-License-Identifier: GPL-3.0-or-later
#include "reservation_selection.h"

#include <algorithm>

#include <manager/candidate_settings.h>
#include <workbook/want_list.h>

namespace shelfwise {

// Turns ticks into the volumes to reserve. ticked_series filters the candidate rows through
// takes_part and gathers their keys and overrides, which select_ticked_candidates passes to the
// workbook's selection. The shorter overload first loads the catalog and preferences and uses the
// stored ticks, then joins the same path.
bool takes_part(const catalog::CandidateEntry& entry,
                const catalog::CatalogPreferences& preferences,
                const TickTest& ticked) {
    // The tick is tested first, so the effective settings are not worked out for an unticked row.
    return ticked(entry) && !catalog::effective_settings(entry, preferences).bench;
}

TickedSeries ticked_series(const std::vector<catalog::CandidateEntry>& candidates,
                           const catalog::CatalogPreferences& preferences,
                           const TickTest& ticked) {
    TickedSeries series;
    for (const auto& entry : candidates) {
        if (!takes_part(entry, preferences, ticked))
            continue;
        series.keys.push_back(entry.key);
        series.overrides[entry.key] = catalog::candidate_overrides(entry, preferences);
    }
    return series;
}

TickedCandidates select_ticked_candidates(ExcelManager& excel,
                                          const std::string& library_name,
                                          const TickedSeries& series,
                                          const std::filesystem::path& workbook_path,
                                          bool persist) {
    TickedCandidates result;
    result.workbook_path = workbook_path;
    result.series_keys = series.keys;
    // The path and the empty key list are already filled in, but the workbook is not touched,
    // whatever persist says.
    if (series.keys.empty())
        return result;
    result.items =
        excel.get_selected_reservation_candidates(library_name, persist, series.keys, series.overrides, workbook_path);
    // The skipped rows are not part of the return value; the manager keeps them as a member, so
    // they are copied right after the selection.
    result.skipped = excel.last_skipped_reservation_candidates;
    return result;
}

TickedCandidates select_ticked_candidates(ExcelManager& excel, const std::string& library_name, bool persist) {
    // One path serves the catalog, the preferences and the selection, so the ticks and the volumes
    // come from the same workbook.
    const std::filesystem::path workbook = excel.get_read_path(library_name);
    const catalog::Catalog book = catalog::load_catalog(workbook);
    const catalog::CatalogPreferences preferences(workbook);
    const TickTest stored = [&preferences](const catalog::CandidateEntry& entry) {
        return catalog::candidate_checked(entry, preferences);
    };
    return select_ticked_candidates(
        excel, library_name, ticked_series(book.candidates, preferences, stored), workbook, persist);
}

bool want_list_has_rows_to_try(ExcelManager& excel, const std::string& library_name) {
    const auto rows = excel.read_want_list(library_name);
    // An empty want list gives false.
    return std::any_of(rows.begin(), rows.end(), want_row_is_open);
}

} // namespace shelfwise
