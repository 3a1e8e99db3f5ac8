// SPDX-License-Identifier: GPL-3.0-or-later
#include "excel_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <random>
#include <utility>

#include <foundation/path_utils.h>
#include <foundation/text.h>
#include <platform/platform.h>
#include <workbook/series_analysis.h>

namespace shelfwise::excel_detail {

std::tm local_tm(TimePoint t) {
    // std::localtime shares one buffer per process; the lock makes the copy safe from any thread
    // without a system-specific call.
    static std::mutex lock;
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::lock_guard<std::mutex> guard(lock);
    const std::tm* tm = std::localtime(&tt);
    // A time that localtime cannot convert gives a zeroed tm instead of a null dereference.
    return tm ? *tm : std::tm{};
}

std::string format_local(TimePoint t, const char* format) {
    std::tm tm = local_tm(t);
    char buf[128];
    // strftime returns 0 when the result does not fit and leaves buf unspecified, so taking the
    // length from n yields an empty string rather than stray bytes.
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string local_time_with_micros(TimePoint t) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
    // The remainder takes the sign of the dividend, so a time before 1970 can give a negative one:
    // -1 becomes 999999. The value thus stays within six digits, which fit in buf with the
    // terminator.
    if (micros < 0)
        micros += 1000000;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(micros));
    return format_local(t, "%Y%m%d_%H%M%S_") + buf;
}

TimePoint file_time_to_sys(std::filesystem::file_time_type t) {
    // The file clock may count from another epoch than the system clock, so to_sys shifts the
    // value first; the cast then drops whatever is finer than the system clock's tick.
    return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::file_clock::to_sys(t));
}

std::filesystem::file_time_type sys_to_file_time(TimePoint t) {
    return std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
        std::chrono::file_clock::from_sys(t));
}

void console_line(const std::string& line) {
    std::cout << line << std::endl;
}

std::string path_text(const std::filesystem::path& p) {
    return platform::path_to_utf8(p);
}

std::filesystem::path path_from_utf8(const std::string& s) {
    return platform::path_from_utf8(s);
}

std::filesystem::path data_path(const std::string& name) {
    return get_data_path(name);
}

std::string process_token() {
    // "p", the process id (a later run removes the file once that process is gone), "-", a random
    // number.
    static const std::string token = [] {
        // This runs once, on the first call, and the language makes the initialisation of a
        // function-local static thread-safe. Later calls return the same token.
        std::random_device rd;
        return "p" + std::to_string(platform::current_process_id()) + "-" +
               std::to_string(std::uniform_int_distribution<unsigned>(10000, 4000000000u)(rd));
    }();
    return token;
}

Date local_date(TimePoint t) {
    std::tm tm = local_tm(t);
    // tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 3 is April 2025.
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool valid_date(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    // The month was checked above, so the index stays within 0 to 11.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limit = days[month - 1];
    // 2024 and 2000 are leap years, 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && leap)
        limit = 29;
    return day <= limit;
}

// Going through sys_days, a plain count of days, carries over month and year ends: 2025-12-31 plus
// 1 is 2026-01-01, and 2024-02-28 plus 1 is 2024-02-29. The input must have a real month; the
// conversion gives no specified result for month 0, as in a default Date.
Date add_days(Date d, int days) {
    std::chrono::year_month_day ymd{std::chrono::year{d.year},
                                    std::chrono::month{static_cast<unsigned>(d.month)},
                                    std::chrono::day{static_cast<unsigned>(d.day)}};
    std::chrono::sys_days sd = std::chrono::sys_days{ymd} + std::chrono::days{days};
    std::chrono::year_month_day out{sd};
    return Date{static_cast<int>(out.year()),
                static_cast<int>(static_cast<unsigned>(out.month())),
                static_cast<int>(static_cast<unsigned>(out.day()))};
}

namespace {

// Reads 1..max_digits ASCII digits at pos.
bool read_number(const std::string& s, std::size_t& pos, std::size_t min_digits, std::size_t max_digits, int& out) {
    std::size_t start = pos;
    int value = 0;
    // isdigit is undefined for negative values, which the bytes of UTF-8 text can be as plain
    // char, hence the cast. The callers allow at most four digits, so value cannot overflow.
    while (pos < s.size() && pos - start < max_digits && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos - start < min_digits)
        return false;
    // A longer digit run than allowed is no match.
    if (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
        return false;
    // The result is written only on success, but pos may have moved on a failure too, so a caller
    // has to give up rather than read on from it.
    out = value;
    return true;
}

} // namespace

// Matches the whole stripped text or nothing: "2025/4/5" gives 2025-4-5, while "25/4/5", "2025/4/5
// x" and "2025/2/30" give nullopt. The end of the text is tested before each s[pos], so a text
// that stops early, such as "2025/4", is not read past its end.
std::optional<Date> parse_slash_date(const std::string& raw) {
    std::string s = text::strip(raw);
    std::size_t pos = 0;
    int y = 0, m = 0, d = 0;
    if (!read_number(s, pos, 4, 4, y) || pos >= s.size() || s[pos] != '/')
        return std::nullopt;
    ++pos;
    if (!read_number(s, pos, 1, 2, m) || pos >= s.size() || s[pos] != '/')
        return std::nullopt;
    ++pos;
    if (!read_number(s, pos, 1, 2, d) || pos != s.size())
        return std::nullopt;
    if (!valid_date(y, m, d))
        return std::nullopt;
    return Date{y, m, d};
}

std::string format_history_date_text(const std::string& value) {
    return SeriesAnalysis::_format_history_date_value(value);
}

int last_row(const xlsx::Worksheet& sheet) {
    return sheet.max_row();
}

int last_column(const xlsx::Worksheet& sheet) {
    return sheet.max_column();
}

std::string cell_text(const xlsx::Worksheet& sheet, int row, int col) {
    return sheet.value(row, col).to_display_text();
}

bool cell_is_empty(const xlsx::Worksheet& sheet, int row, int col) {
    return sheet.value(row, col).is_empty();
}

bool cell_is_text(const xlsx::Worksheet& sheet, int row, int col) {
    return sheet.value(row, col).is_text();
}

std::optional<Date> cell_date(const xlsx::Worksheet& sheet, int row, int col) {
    const xlsx::CellValue v = sheet.value(row, col).cached();
    // Text that merely looks like a date is not accepted here; _normalize_history_return_dates
    // passes it to format_history_date_text instead. The time of day is dropped.
    if (!v.is_date_time())
        return std::nullopt;
    const auto& dt = v.as_date_time();
    return Date{dt.year, dt.month, dt.day};
}

void put_text(xlsx::Worksheet& sheet, int row, int col, const std::string& value) {
    sheet.set_value(row, col, xlsx::CellValue::text(value));
}

void put_count(xlsx::Worksheet& sheet, int row, int col, const std::string& value) {
    // Nine digits at most, so stol fits even a 32-bit long. The empty check is needed because
    // all_of is true for an empty range and stol would then throw. "12" becomes a number; "", "-1"
    // and "12a" stay text.
    bool digits = !value.empty() && value.size() < 10 &&
                  std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
    if (digits)
        sheet.set_value(row, col, xlsx::CellValue::number(static_cast<double>(std::stol(value))));
    else
        put_text(sheet, row, col, value);
}

void set_font(xlsx::Worksheet& sheet, int row, int col, bool bold, const std::string& color) {
    // Changing a copy of the cell's style and writing it back keeps its other settings, so
    // set_fill and set_font can be applied to one cell in either order.
    xlsx::Style style = sheet.style(row, col);
    style.font.bold = bold;
    style.font.color = color;
    sheet.set_style(row, col, style);
}

void set_fill(xlsx::Worksheet& sheet, int row, int col, const std::string& color) {
    xlsx::Style style = sheet.style(row, col);
    style.fill = xlsx::Fill{xlsx::FillPattern::Solid, color, color};
    sheet.set_style(row, col, style);
}

void set_text_format(xlsx::Worksheet& sheet, int row, int col) {
    const xlsx::Style& current = sheet.style(row, col);
    // The history pass calls this for every row twice per update, so cells that already have the
    // format are left without a style write.
    if (current.number_format == xlsx::TEXT_FORMAT)
        return;
    xlsx::Style style = current;
    style.number_format = std::string(xlsx::TEXT_FORMAT);
    sheet.set_style(row, col, style);
}

void focus_cell(xlsx::Worksheet& sheet, int row, int col) {
    const xlsx::CellRef ref{row, col};
    sheet.selection = xlsx::Selection{ref, {xlsx::CellRange{ref, ref}}};
    sheet.top_left_cell = ref;
}

const xlsx::Worksheet* find_sheet_with_suffix(const xlsx::Workbook& workbook, const std::string& suffix) {
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        const xlsx::Worksheet& sheet = workbook.sheet(i);
        const std::string& t = sheet.title();
        // The length test comes first because the subtraction would wrap around for a title
        // shorter than the suffix.
        if (t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &sheet;
    }
    return nullptr;
}

xlsx::Worksheet* find_sheet_with_suffix(xlsx::Workbook& workbook, const std::string& suffix) {
    // as_const selects the const overload; without it this function would call itself without end.
    // Casting the const away is valid because the workbook came in as non-const.
    return const_cast<xlsx::Worksheet*>(find_sheet_with_suffix(std::as_const(workbook), suffix));
}

SelectionGuard::SelectionGuard(ExcelManager& manager)
    : manager_(manager), filename_(manager.current_filename), path_(manager.excel_path) {}

SelectionGuard::~SelectionGuard() {
    // The destructor also runs while an exception unwinds the stack. It writes through a
    // reference, so the manager must outlive the guard, and it puts back these two fields alone.
    manager_.current_filename = filename_;
    manager_.excel_path = path_;
}

} // namespace shelfwise::excel_detail
