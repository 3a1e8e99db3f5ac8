// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the candidate sheet sources (regeneration, state, focus, selection).

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <workbook/candidate_status.h>
#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace shelfwise::candidate_detail {

inline constexpr const char* OUTCOME_INVALID_MESSAGE = "巻別予約結果が不正です。取得データを確認してください。";
inline constexpr int CANDIDATE_COLUMN_COUNT = 21;

// Header texts of a row (normalised) to their columns; the first column wins for a repeated header.
std::map<std::string, int> read_headers(const xlsx::Worksheet& sheet, int row = 3);
// The cell as text: display text of the value (numbers without a fraction when whole).
std::string cell_string(const xlsx::Worksheet& sheet, int row, int col);
std::string header_cell(const xlsx::Worksheet& sheet,
                        const std::map<std::string, int>& headers,
                        int row,
                        const std::string& header);

// "base|edition" split at the first "|"; edition is absent without a bar.
std::pair<std::string, std::optional<std::string>> split_key(const std::string& key);
bool is_generic_edition(const std::optional<std::string>& edition);
// The key is the base followed by one or more ASCII digits.
bool is_base_with_digits(const std::string& key, const std::string& base);

// Outcomes of 巻別予約結果: empty text gives an empty object; anything else must be a JSON object
// (else ValueError with OUTCOME_INVALID_MESSAGE).
nlohmann::ordered_json parse_outcomes(const std::string& text);
// JSON as the sheet stores it: non-ASCII unescaped, ", " and ": " separators.
std::string dump_outcomes(const nlohmann::ordered_json& value);
std::string outcome_status(const nlohmann::ordered_json& outcomes, int volume);
bool is_done_status(const std::string& status);
// The run refused the volume because the family holds it (on loan, read recently).
bool is_held_status(const std::string& status);

// Reads a date-and-time cell (a date-time value, or the first date in its text).
std::optional<LocalDateTime> cell_datetime(const xlsx::CellValue& value);
std::string format_minutes(LocalDateTime when); // "%Y/%m/%d %H:%M"
LocalDateTime to_local(std::chrono::system_clock::time_point t);

bool starts_with(const std::string& s, const std::string& prefix);
bool contains(const std::string& s, const std::string& part);
bool ends_with(const std::string& s, const std::string& suffix);

// Text of a JSON value as a cell would hold it (strings as they are, whole numbers without a
// fraction, null empty).
std::string json_cell_text(const nlohmann::ordered_json& value);

// Row style of the data rows: thin bottom border D9E2F3, wrapped, centred vertically.
void style_data_cell(xlsx::Worksheet& sheet, int row, int col);
void set_row_status(xlsx::Worksheet& sheet, int row, int col, const std::string& status);

} // namespace shelfwise::candidate_detail
