// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The manager window's rules for candidate rows, kept free of Qt so they can be tested alone:
// the effective settings of a series (the sheet's values with the stored preferences laid over
// them), whether a row waits for a reservation, its advisory and the state it shows, the volume
// summaries of its loan and reservation cells, and the exclusion reasons of the last selection.

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {

// What one candidate series is set to, as the manager window uses it.
struct CandidateSetting {
    std::string count = "1"; // as text: the stored value may be a number or a sheet text
    std::string card;        // empty: automatic assignment
    bool bench = false;
    std::string keyword1;
    std::string keyword2;
};

// Row text colours of the lists.
inline constexpr const char* COLOR_BLOCKED = "#87560d";
inline constexpr const char* COLOR_TARGET = "#c01823";
inline constexpr const char* COLOR_EXCLUDED = "#16703b";
inline constexpr const char* COLOR_UNCHECKED = "#000000";
// Rows of a card that failed in the last fetch, known only from its last read.
inline constexpr const char* COLOR_LAST_KNOWN = "#8a8a8a";

// The trimmed text of a candidate's cell under header, empty when the sheet has no such column.
std::string candidate_text(const catalog::CandidateEntry& entry, const std::string& header);

CandidateSetting candidate_setting(const catalog::CandidateEntry& entry, const catalog::CatalogPreferences& prefs);

// The row waits for a reservation: its 現在の予約状況 holds something not ready for pickup, or
// something waiting (待ち); or its 状態 says 予約待ち.
bool candidate_blocked(const catalog::CandidateEntry& entry);

// The first advisory that applies, or empty. An advisory never prevents ticking.
std::string reservation_issue(const catalog::CandidateEntry& entry, const CandidateSetting& setting);

// The text of the state cell. reasons: the row's exclusion reasons (only shown while ticked).
std::string candidate_state(const catalog::CandidateEntry& entry,
                            bool ticked,
                            const std::string& reasons,
                            const std::string& issue);

// Volume summary of a 現在借りている本 or 現在の予約状況 cell: "3〜5巻", "3・5巻", "あり" or "—".
std::string volumes(std::string_view text);

// Sheet row to the distinct reasons of the skipped records, in first order, joined by "／".
std::map<int, std::string> exclusion_reasons_by_row(const std::vector<SkippedCandidate>& skipped);

// The override map of one candidate (予約冊数, 予約ユーザー指定, 次に予約する巻, 検索ワード1, 検索ワード2)
// for the selection, from the effective settings and the start volume in memory.
std::map<std::string, std::string> candidate_overrides(const CandidateSetting& setting,
                                                       const std::string& start_volume);

// The stored settings of every series in the form the workbook writes them.
std::map<std::string, ManagementSettings> management_settings_of(const nlohmann::ordered_json& series);

// What a failure shows: its message, or a general one when it has none.
std::string error_text(const std::exception& e);

} // namespace shelfwise::app
