// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small helpers shared by the ExcelManager sources; not part of the workbook's public face.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace shelfwise::excel_detail {

using TimePoint = std::chrono::system_clock::time_point;

std::tm local_tm(TimePoint t);
// strftime in local time; "%f" is not understood here (see local_time_with_micros).
std::string format_local(TimePoint t, const char* format);
// "%Y%m%d_%H%M%S_%f" with six digits of microseconds.
std::string local_time_with_micros(TimePoint t);

TimePoint file_time_to_sys(std::filesystem::file_time_type t);
std::filesystem::file_time_type sys_to_file_time(TimePoint t);

// The data folder (created when missing) joined with a file name.
std::filesystem::path data_path(const std::string& name);

// Tells this process's temporary files apart from another's: a number drawn once per process.
std::string process_token();

// Diagnostic console output (the user sees progress through the window's log, not here).
void console_line(const std::string& line);

// UTF-8 text of a path, for messages, and a path from UTF-8 text.
std::string path_text(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(const std::string& s);

// A calendar date.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator==(const Date&) const = default;
    auto operator<=>(const Date&) const = default;
};

Date local_date(TimePoint t);
Date add_days(Date d, int days);
bool valid_date(int year, int month, int day);

// Due dates as the loan lists give them: year/month/day with one- or two-digit month and day.
std::optional<Date> parse_slash_date(const std::string& text);

// "%Y-%m-%d" of a date in a history cell's text, or the normalised text when it holds none.
std::string format_history_date_text(const std::string& value);

// --- cell access used by the sheet writers --------------------------------------------------
int last_row(const xlsx::Worksheet& sheet);
int last_column(const xlsx::Worksheet& sheet);
// The value as the spreadsheet shows it ("" for an empty cell).
std::string cell_text(const xlsx::Worksheet& sheet, int row, int col);
bool cell_is_empty(const xlsx::Worksheet& sheet, int row, int col);
bool cell_is_text(const xlsx::Worksheet& sheet, int row, int col);
std::optional<Date> cell_date(const xlsx::Worksheet& sheet, int row, int col);
void put_text(xlsx::Worksheet& sheet, int row, int col, const std::string& value);
// A running number (冊数) as a number cell; anything that is no whole number stays text.
void put_count(xlsx::Worksheet& sheet, int row, int col, const std::string& value);
void set_font(xlsx::Worksheet& sheet, int row, int col, bool bold, const std::string& color);
void set_fill(xlsx::Worksheet& sheet, int row, int col, const std::string& color);
void set_text_format(xlsx::Worksheet& sheet, int row, int col);
// Active cell, selection and top-left visible cell all at one cell.
void focus_cell(xlsx::Worksheet& sheet, int row, int col);
// The first of the program's sheets ending in suffix (予約, 近日返却分, 読書履歴): the library
// part before it may have been changed to fit a sheet title (sheet_names.h), the suffix never.
xlsx::Worksheet* find_sheet_with_suffix(xlsx::Workbook& workbook, const std::string& suffix);
const xlsx::Worksheet* find_sheet_with_suffix(const xlsx::Workbook& workbook, const std::string& suffix);

// Restores an ExcelManager's selection when a look-only operation ends, however it ends.
class SelectionGuard {
public:
    explicit SelectionGuard(ExcelManager& manager);
    ~SelectionGuard();
    SelectionGuard(const SelectionGuard&) = delete;
    SelectionGuard& operator=(const SelectionGuard&) = delete;

private:
    ExcelManager& manager_;
    std::string filename_;
    std::filesystem::path path_;
};

// After a save: the titles of the sheets the file holds now, so that the next look at which
// library's sheets it holds reads nothing.
void note_saved_sheets(const std::filesystem::path& workbook, const std::vector<std::string>& titles);

} // namespace shelfwise::excel_detail
