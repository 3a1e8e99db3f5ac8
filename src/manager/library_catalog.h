// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The data side of the manager window: the library workbook read into plain records (candidates,
// loans, reservations, reading history), and the small rules the window shows them by (ages,
// deadline colours, natural order, the history search). Never writes the workbook and makes no
// network requests; also used by the candidate sheet and the waiting-series guard.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <manager/catalog_preferences.h>
#include <manager/catalog_text.h>
#include <xlsx/workbook.h>

namespace shelfwise::catalog {

// A date and time as a spreadsheet holds it (no time zone).
using LocalDateTime = std::chrono::local_seconds;
using CalendarDate = std::chrono::year_month_day;

struct CandidateEntry {
    std::string key; // シリーズキー, or シリーズ名 "|" 版・叢書 when the key cell is empty
    int row = 0;
    std::map<std::string, xlsx::CellValue> values; // header of row 3 (as text) to the raw cell value
};

struct LoanEntry {
    std::string title;
    std::string card;
    std::string due;    // "%Y/%m/%d" when readable, else the cell's text
    LocalDateTime date; // the due date; LocalDateTime::max() when unreadable
    // When the row is not the site's current list but its card's last read ("1月3日 9:00"): the
    // card failed in the last fetch. Empty for the workbook's rows.
    std::string read_at;
};

struct ReservationEntry {
    std::string title;
    std::string card;
    std::string status;
    std::string rank;
    std::string due;     // hold-until date, as text
    std::string read_at; // as for LoanEntry
};

// One loan as observed by one or more fetches.
struct HistoryEntry {
    std::string title;
    std::string card;
    std::string due;
    std::optional<LocalDateTime> first; // absent for rows without a fetch time
    std::optional<LocalDateTime> last;
    int observations = 0;
    std::u32string search_form; // normalize_search(title), kept for searching
};

struct Catalog {
    std::vector<CandidateEntry> candidates;
    std::vector<LoanEntry> loans;
    std::vector<ReservationEntry> reservations;
    std::vector<HistoryEntry> history;
    std::string captured;      // "%Y/%m/%d %H:%M" of the saved data, or empty
    std::string history_since; // "%Y/%m/%d"
};

struct CellAppearance {
    std::string color;       // "#c01823"
    std::string font_family; // "Meiryo"
    int font_size = 10;
    bool bold = false;

    bool operator==(const CellAppearance&) const = default;
};

// --- dates ------------------------------------------------------------------------------------
// A date-time value as it is, a date at midnight, or the first "YYYY-M-D[ H:MM[:SS]]" (with - or /)
// in the text; absent otherwise.
std::optional<LocalDateTime> parse_datetime(const xlsx::CellValue& value);
std::optional<LocalDateTime> parse_datetime(std::string_view value);
// The same moment months earlier (1 to 24; else ValueError with HISTORY_MONTHS_MESSAGE); the day
// is clamped to the end of a shorter month.
LocalDateTime months_before(LocalDateTime when, int months);
std::string format_datetime(LocalDateTime when, const char* format); // strftime-like, %Y %m %d %H %M %S
LocalDateTime local_now();
CalendarDate date_of(LocalDateTime when);

// --- display rules ----------------------------------------------------------------------------
std::string age_label(const std::optional<LocalDateTime>& when, std::optional<CalendarDate> today = std::nullopt);
std::optional<CellAppearance> loan_due_style(const xlsx::CellValue& due,
                                             std::optional<CalendarDate> today = std::nullopt);
std::optional<CellAppearance> loan_due_style(std::string_view due, std::optional<CalendarDate> today = std::nullopt);
// The status contains 取置, 取り置き, 取りおき or 確保.
bool is_ready_for_pickup(std::string_view status);
// The stored checked setting when there is one, else the row's 予約する or 今回予約 tick.
bool candidate_checked(const CandidateEntry& entry, const CatalogPreferences& preferences);
// 対象 1 ☑ ○ ✔ ✓ yes true, after NFKC, trimming and lower-casing.
bool is_tick_text(std::string_view value);

// --- history ----------------------------------------------------------------------------------
// Entries of a history sheet (fetch blocks with the fetch time in column E), merged by title
// search form, card and due text; newest first.
std::vector<HistoryEntry> read_history(const xlsx::Worksheet& sheet,
                                       std::optional<CalendarDate> since = std::nullopt,
                                       std::optional<CalendarDate> until = std::nullopt);
std::vector<HistoryEntry> search_history(const std::vector<HistoryEntry>& entries, std::string_view query);

// --- the whole workbook -----------------------------------------------------------------------
// Fails with the file system's or the reader's error for an absent or unreadable workbook.
Catalog load_catalog(const std::filesystem::path& workbook_path, std::optional<CalendarDate> today = std::nullopt);

} // namespace shelfwise::catalog
