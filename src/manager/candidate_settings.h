// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What one candidate series is set to, read the same way by the manager window (its lists, its
// editor, its preview and its reservation) and by a reservation from the command line: the
// candidate sheet's cells first, then every member the manager stored for the series over them.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>

namespace shelfwise::catalog {

struct CandidateSettings {
    std::string count = "1"; // as text: the stored value may be a number or a sheet text
    std::string card;        // empty: automatic assignment
    bool bench = false;
    std::string keyword1;
    std::string keyword2;
};

// The trimmed text of a candidate's cell under header, empty when the sheet has no such column.
std::string candidate_text(const CandidateEntry& entry, const std::string& header);

// A stored member as the text a sheet cell would hold: a string as it is, null as empty, any
// other value as its JSON text.
std::string stored_setting_text(const nlohmann::ordered_json& value);

CandidateSettings effective_settings(const CandidateEntry& entry, const CatalogPreferences& preferences);

// The override map the selection takes for one candidate: 予約冊数, 予約ユーザー指定, 検索ワード1
// and 検索ワード2 from its effective settings, 次に予約する巻 from the row as it stands in memory.
std::map<std::string, std::string> candidate_overrides(const CandidateEntry& entry,
                                                       const CatalogPreferences& preferences);

} // namespace shelfwise::catalog
