// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which candidates a reservation from outside the manager window (the command line) takes: the
// ticked series of the library's candidate sheet that are not on the bench, with the manager's
// stored settings (count, card, search words) laid over the sheet's values, exactly as the
// manager window's reservation selects them. The selection itself is the workbook's
// get_selected_reservation_candidates.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <workbook/candidate_item.h>
#include <workbook/excel_manager.h>

namespace shelfwise {

struct TickedCandidates {
    std::filesystem::path workbook_path;
    std::vector<std::string> series_keys;  // the ticked, not benched series, in sheet order
    std::vector<CandidateItem> items;      // the volumes to reserve, in execution order
    std::vector<SkippedCandidate> skipped; // ticked rows or volumes left out, with the reason
};

// The override map of one candidate row from its effective settings: 予約冊数, 予約ユーザー指定,
// 次に予約する巻, 検索ワード1 and 検索ワード2.
using CandidateOverrides = std::map<std::string, std::map<std::string, std::string>>;

// Reads the library's workbook (get_read_path) and the manager's preferences beside it, and
// selects. persist true saves what the selection normalises and records (as a real run does);
// false leaves every file as it was (a rehearsal). Fails with the reader's or the preferences'
// error for an unreadable workbook or a broken preferences file.
TickedCandidates select_ticked_candidates(ExcelManager& excel, const std::string& library_name, bool persist);

} // namespace shelfwise
