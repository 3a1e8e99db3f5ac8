// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two investigation logs in the data folder's "debug" sub-folder: debug.log (time-stamped
// free-form lines) and audit.log (one JSON object per decision, card numbers masked and secrets
// removed). Writing a log never fails the caller: every error in here is swallowed.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shelfwise {

// Module switch: when off, write_debug_log does nothing. On in the shipped program.
inline std::atomic<bool> ENABLE_DEBUG_LOG{true};

// Paths of the two logs; the folder is created when missing. When it cannot be made, the bare
// file name is returned (relative to the working directory).
std::filesystem::path get_debug_log_path();
std::filesystem::path get_audit_log_path();

// Appends "[YYYY-MM-DD HH:MM:SS.mmm] message" and a line end to debug.log.
void write_debug_log(std::string_view message) noexcept;

// Appends one audit record: timestamp, level (upper case, "INFO" when empty), event ("unknown"
// when empty), run_id, and every member of fields (a JSON object) sanitised under its own key.
// Example: write_audit_log("INFO", "login_ok", run_id, {{"card_number", card}, {"attempt", 1}}).
void write_audit_log(std::string_view level,
                     std::string_view event,
                     std::string_view run_id = "",
                     const nlohmann::json& fields = nlohmann::json::object()) noexcept;

// "<prefix>-YYYYMMDD-HHMMSS-<8 hex digits of a random UUID>".
std::string create_run_id(std::string_view prefix = "run");

// "***" and the last four characters of the trimmed text; "***" and the whole text when it is
// four characters or shorter; empty stays empty. 1234567890 -> ***7890, 123 -> ***123.
std::string mask_user_id(std::string_view value);
// The same for any JSON value taken as text (null counts as empty).
std::string mask_user_id_value(const nlohmann::json& value);

// Building blocks of write_audit_log, public for callers that show masked texts.
// Every run of 7 to 12 Unicode decimal digits (full-width included) becomes its mask.
std::string mask_digit_runs(std::string_view text);
// Sanitises one field: secret keys are redacted, card-number keys masked, maps and lists
// sanitised member by member, texts have their digit runs masked.
nlohmann::json sanitize_audit_value(std::string_view key, const nlohmann::json& value);
// One record as written: keys sorted, ", " and ": " separators, non-ASCII characters as they are.
std::string format_audit_record(const nlohmann::json& record);

} // namespace shelfwise
