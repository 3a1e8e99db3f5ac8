// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The manager window's rules for candidate rows, kept free of Qt so they can be tested alone:
// whether a row waits for a reservation, its advisory and the state it shows, the volume
// summaries of its loan and reservation cells, and the exclusion reasons of the last selection.
// A series' effective settings are the catalogue's (manager/candidate_settings.h), shared with
// the command line.

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <manager/candidate_settings.h>
#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {

// Row text colours of the lists.
inline constexpr const char* COLOR_BLOCKED = "#87560d";
inline constexpr const char* COLOR_TARGET = "#c01823";
inline constexpr const char* COLOR_EXCLUDED = "#16703b";
inline constexpr const char* COLOR_UNCHECKED = "#000000";
// Rows of a card that failed in the last fetch, known only from its last read.
inline constexpr const char* COLOR_LAST_KNOWN = "#8a8a8a";

using catalog::candidate_text;

// The row waits for a reservation: its 現在の予約状況 holds something not ready for pickup, or
// something waiting (待ち); or its 状態 says 予約待ち.
bool candidate_blocked(const catalog::CandidateEntry& entry);

// The first advisory that applies, or empty. An advisory never prevents ticking.
std::string reservation_issue(const catalog::CandidateEntry& entry, const catalog::CandidateSettings& setting);

// The text of the state cell. reasons: the row's exclusion reasons (only shown while ticked).
std::string candidate_state(const catalog::CandidateEntry& entry,
                            bool ticked,
                            const std::string& reasons,
                            const std::string& issue);

// Volume summary of a 現在借りている本 or 現在の予約状況 cell: "3〜5巻", "3・5巻", "あり" or "—".
std::string volumes(std::string_view text);

// Sheet row to the distinct reasons of the skipped records, in first order, joined by "／".
std::map<int, std::string> exclusion_reasons_by_row(const std::vector<SkippedCandidate>& skipped);

// The stored settings of every series in the form the workbook writes them.
std::map<std::string, ManagementSettings> management_settings_of(const nlohmann::ordered_json& series);

// What a failure shows: its message, or a general one when it has none.
std::string error_text(const std::exception& e);

} // namespace shelfwise::app
