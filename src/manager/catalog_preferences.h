// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The manager's own settings for one workbook, kept beside it as "<workbook file name>.management.json":
// the history window of the candidate sheet and the per-series settings of the manager window.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace shelfwise::catalog {

inline constexpr const char* PREFERENCES_SUFFIX = ".management.json";
inline constexpr int DEFAULT_HISTORY_MONTHS = 2;

inline constexpr const char* BROKEN_PREFERENCES_MESSAGE =
    "予約管理の設定ファイルが壊れています。元ファイルを確認してください。";
inline constexpr const char* HISTORY_MONTHS_MESSAGE = "履歴範囲は1〜24か月で指定してください。";
inline constexpr const char* COUNT_MESSAGE = "予約冊数は1〜10の整数で指定してください。";

// A JSON whole number (not a truth value, not a fraction) within [low, high], else absent.
std::optional<int> json_whole_number(const nlohmann::ordered_json& value, int low, int high);
// A valid history_months value; anything else fails with HISTORY_MONTHS_MESSAGE (ValueError).
int checked_history_months(const nlohmann::ordered_json& value);

class CatalogPreferences {
public:
    // Reads the file beside the workbook when it exists. Fails (ValueError) with
    // BROKEN_PREFERENCES_MESSAGE for content that is no JSON or no object or whose series is no
    // object, and with HISTORY_MONTHS_MESSAGE for an invalid history_months.
    explicit CatalogPreferences(const std::filesystem::path& workbook_path);

    static std::filesystem::path path_for(const std::filesystem::path& workbook_path);

    std::filesystem::path path;
    // version, history_months, series (object of series key to settings) and any other member
    // the file held.
    nlohmann::ordered_json data;

    int history_months() const;
    // The settings of one series, or null when none are stored.
    const nlohmann::ordered_json* series(const std::string& key) const;

    // Atomic write (temporary file in the same folder, flushed to disk, renamed over the file).
    // The write merges: what data changed since this object read or wrote the file goes over the
    // file as it is then (json_merge.h), so another process's save meanwhile stays; data then holds
    // the merged result.
    void save();
    // Without a series key: sets top-level members (history_months checked first). With one:
    // checks the resulting count (given, else stored, else 1; fails with COUNT_MESSAGE) and
    // merges the members into that series' settings. Saves; on failure the data return to their
    // state before the call and the error is passed on.
    void update(const nlohmann::ordered_json& members, const std::optional<std::string>& series_key = std::nullopt);
    // Merges members series by series (no count check) and saves once; rolls back like update.
    void update_many(const std::map<std::string, nlohmann::ordered_json>& changes);

private:
    static std::optional<nlohmann::ordered_json> read_file_data(const std::filesystem::path& path);
    // The file as this object last read or wrote it: the common ground of a merge.
    std::optional<nlohmann::ordered_json> disk_base_;
};

} // namespace shelfwise::catalog
