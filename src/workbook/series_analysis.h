// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Analysis of one flat catalogue title (title, volume number, imprint with its own serial number
// and author statement run together) into a series record: the series it belongs to (an identity
// key that keeps editions and imprints apart), its display name, the volume of this item and the
// words that help find the next volume. Also the text normalisation and date readers the workbook
// sheets share.
//
// Everything here is a pure function of its arguments and needs no workbook, so the waiting-series
// guard can analyse reservation titles on its own. The operations are static members of
// SeriesAnalysis; they keep their leading-underscore names, which are allowed for class members.
// ExcelManager is meant to derive from SeriesAnalysis, which makes them its members as well
// (ExcelManager::_series_info). Where no ExcelManager exists, call SeriesAnalysis::_series_info.
//
// Texts are UTF-8; invalid bytes are read as U+FFFD. An absent value is passed as empty text.
// Byte offsets, not character indices, are used for positions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shelfwise {

// One analysed title.
struct SeriesInfo {
    std::string key;                  // comparison key of the display name, then "|" and the edition key when non-empty
    std::string display_name;         // as shown in the column シリーズ名
    std::optional<int> volume;        // absent only when the caller allowed titles without a volume
    std::string imprint;              // publisher's series label found in the title, or empty
    std::string edition_label;        // stable edition/imprint label (column 版・叢書), or empty
    std::string volume_filter_prefix; // word before the volume number when narrowing a search, or empty
    std::string title;                // the normalised full title that was analysed
    std::int64_t series_rank = -1;    // the volume; for seasons season * 1 000 000 + volume; -1 without a volume
    std::optional<std::string> legacy_display_name; // display name as the previous rules wrote it
    bool volume_in_series = false;                  // the number belongs to a collection, not to the work
    std::optional<std::string> work_title;          // with volume_in_series: the work's own title

    bool operator==(const SeriesInfo&) const = default;
};

// The record under its stored keys (key, display_name, volume (null when absent), imprint,
// edition_label, volume_filter_prefix, title, series_rank, then legacy_display_name,
// volume_in_series and work_title only when present).
nlohmann::ordered_json series_info_to_json(const SeriesInfo& info);

enum class VolumeKind { season, volume };

// Where the volume number of a title stands.
struct VolumeMatchInfo {
    VolumeKind kind = VolumeKind::volume;
    int volume = 0;
    // Byte offset into the analysed text (the normalised title without author statement): the start
    // of the volume digits for a season, the start of the marker or of the white space before a
    // trailing number otherwise.
    std::size_t position = 0;
    // Seasons only: the normalised base title, the season (1 when the form names none) and the
    // volume filter prefix "シーズン{season}-" (empty for season 1).
    std::string base;
    int season = 0;
    std::string prefix;

    bool operator==(const VolumeMatchInfo&) const = default;
};

// The default search words of a series.
struct CandidateSearchDefaults {
    std::string keyword1;
    std::string keyword2;
    std::string volume_filter_prefix;

    bool operator==(const CandidateSearchDefaults&) const = default;
};

// The next volume to reserve of a series.
struct CandidateNextTarget {
    std::string display_name;
    std::optional<int> next_volume; // absent when the series has no volume
    SeriesInfo search_info;         // a copy of the record
};

// A date-and-time as a spreadsheet holds it (no time zone).
using LocalDateTime = std::chrono::local_seconds;
using CalendarDate = std::chrono::year_month_day;

class SeriesAnalysis {
public:
    // Role words of an author statement.
    static constexpr const char* AUTHOR_ROLE_WORDS[] = {"著", "作", "編", "監修", "原作"};
    // Edition markers, in the order they are collected into an edition label.
    static constexpr const char* EDITION_MARKERS[] = {
        "完全版", "文庫版", "愛蔵版", "新装版", "ワイド版", "カラー版", "廉価版", "コンビニ版"};
    // Trailing numbers above this are never volumes (years, serial numbers).
    static constexpr int MAX_TRAILING_VOLUME = 150;

    // --- text ---------------------------------------------------------------------------------
    // NFKC, white-space runs collapsed to one space, trimmed; empty for empty input.
    static std::string _normalize_text(std::string_view value);
    // True when the normalised, lower-cased value is one of 対象 1 ☑ ○ ✔ ✓ yes true.
    static bool _is_checked(std::string_view value);

    // --- title structure ----------------------------------------------------------------------
    // The title without a trailing author statement ("/ 作 山田"); a statement whose slash is
    // followed by a name ("/山田太郎著") stays.
    static std::string _title_without_author(std::string_view title);
    // The volume structure of a title, or absent. A number too large for an int is no volume.
    static std::optional<VolumeMatchInfo> _volume_match_info(std::string_view title);
    static std::optional<int> _extract_volume_number(std::string_view title);
    // The imprint (publisher's series label) of a title, or empty.
    static std::string _extract_imprint(std::string_view title);
    // The edition label of a title: the given imprint (or, when none or an empty one is given, the
    // title's own) with the title's edition markers appended; "KCDX" for that imprint.
    static std::string _edition_label(std::string_view title, std::optional<std::string_view> imprint = std::nullopt);
    // The key of an edition label (case-folded, KCDX serial numbers and separators dropped).
    static std::string _edition_key(std::string_view edition_label);
    // True for the keys of the generic labels コミックス and COMICS, which a more specific
    // edition may replace.
    static bool _is_generic_edition_key(std::string_view edition_key);
    static std::string _series_identity_key(std::string_view display_name, std::string_view edition_label);
    // The series display name of a title with a volume.
    static std::string _extract_base_title(std::string_view title);
    // The display name of a title without a readable volume.
    static std::string _extract_non_volume_base_title(std::string_view title);

    // --- series records -----------------------------------------------------------------------
    static std::optional<SeriesInfo> _season_series_info(std::string_view title);
    static std::optional<SeriesInfo> _series_field_volume_info(std::string_view title);
    // The one entry point: the series record of a catalogue title, or absent (empty title, no
    // display name, or no volume unless allow_without_volume).
    static std::optional<SeriesInfo> _series_info(std::string_view title, bool allow_without_volume = false);

    // --- search words -------------------------------------------------------------------------
    // "VOLUME", "Vol.", "巻ノ", "第…巻" (with U+2026) or empty.
    static std::string _volume_filter_prefix(std::string_view title);
    // The next volume does not influence the defaults; it is taken for the callers' convenience.
    static CandidateSearchDefaults _candidate_search_defaults(const SeriesInfo& info,
                                                              std::optional<int> next_volume = std::nullopt);
    static CandidateNextTarget _candidate_next_target(const SeriesInfo& info);
    // The narrowing word for one volume, or empty (no volume, or the keywords already name it).
    static std::string _candidate_volume_filter(std::string_view keyword1,
                                                std::string_view keyword2,
                                                std::string_view prefix,
                                                std::optional<int> volume);
    static std::string _normalize_candidate_keyword2_for_execution(std::string_view keyword2);

    // --- dates --------------------------------------------------------------------------------
    // A date in text read as a whole ("2024/5/1", "2024-05-01 10:30", ...); absent when it is none
    // or impossible.
    static std::optional<CalendarDate> _parse_date(std::string_view value);
    static std::optional<CalendarDate> _parse_date(CalendarDate value);
    static std::optional<CalendarDate> _parse_date(LocalDateTime value);
    // The first date (with optional time) found anywhere in the text.
    static std::optional<LocalDateTime> _parse_datetime(std::string_view value);
    static std::optional<LocalDateTime> _parse_datetime(CalendarDate value);
    static std::optional<LocalDateTime> _parse_datetime(LocalDateTime value);
    // "%Y-%m-%d" of a date, or the normalised text when it holds none.
    static std::string _format_history_date_value(std::string_view value);
    static std::string _format_history_date_value(CalendarDate value);
    static std::string _format_history_date_value(LocalDateTime value);
};

} // namespace shelfwise
