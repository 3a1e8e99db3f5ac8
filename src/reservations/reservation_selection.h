// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which candidates a reservation takes, the same for the manager window and the command line:
// the ticked series of the library's candidate sheet that are not on the bench, with their
// effective settings (manager/candidate_settings.h) as the selection's overrides. The window
// passes the ticks it holds in memory; the command line takes the stored ones. The selection
// itself is the workbook's get_selected_reservation_candidates.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <workbook/candidate_item.h>
#include <workbook/excel_manager.h>

namespace shelfwise {

// Whether a candidate row is ticked.
using TickTest = std::function<bool(const catalog::CandidateEntry&)>;

// Series key to the override map of its row (予約冊数, 予約ユーザー指定, 次に予約する巻,
// 検索ワード1 and 検索ワード2).
using CandidateOverrides = std::map<std::string, std::map<std::string, std::string>>;

// The ticked, not benched series, in sheet order, with their overrides.
struct TickedSeries {
    std::vector<std::string> keys;
    CandidateOverrides overrides;
};

struct TickedCandidates {
    std::filesystem::path workbook_path;
    std::vector<std::string> series_keys;  // the ticked, not benched series, in sheet order
    std::vector<CandidateItem> items;      // the volumes to reserve, in execution order
    std::vector<SkippedCandidate> skipped; // ticked rows or volumes left out, with the reason
};

// A row takes part in a reservation: it is ticked and its series is not on the bench.
bool takes_part(const catalog::CandidateEntry& entry,
                const catalog::CatalogPreferences& preferences,
                const TickTest& ticked);

TickedSeries ticked_series(const std::vector<catalog::CandidateEntry>& candidates,
                           const catalog::CatalogPreferences& preferences,
                           const TickTest& ticked);

// Selects the volumes of series from the workbook at workbook_path. persist true saves what the
// selection normalises and records (as a real run does); false leaves every file as it was (a
// rehearsal). Nothing is read when series is empty. Fails with the reader's error.
TickedCandidates select_ticked_candidates(ExcelManager& excel,
                                          const std::string& library_name,
                                          const TickedSeries& series,
                                          const std::filesystem::path& workbook_path,
                                          bool persist);

// Reads the library's workbook (get_read_path) and the manager's preferences beside it, and
// selects the series ticked there. Fails with the reader's or the preferences' error for an
// unreadable workbook or a broken preferences file.
TickedCandidates select_ticked_candidates(ExcelManager& excel, const std::string& library_name, bool persist);

// Whether the library's want list has a row a run would try. Every run takes the want list, so
// such a row alone is reason enough to start one with no series ticked. Fails with the reader's
// error for an unreadable workbook.
bool want_list_has_rows_to_try(ExcelManager& excel, const std::string& library_name);

} // namespace shelfwise
