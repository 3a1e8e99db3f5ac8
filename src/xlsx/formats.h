// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the reader and the writer: built-in number formats, date serials, and the
// text forms of numbers and colours used inside the package.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <xlsx/workbook.h>

namespace shelfwise::xlsx::detail {

// The code of a built-in number format id ("0.00" for 2, "@" for 49), empty when the id is not
// built in. Ids 27-36 and 50-58 are the Japanese-locale date formats.
std::string_view builtin_format_code(int id);
// The built-in id of a code, when it is one (the reverse of builtin_format_code for the
// locale-independent ids 0-49).
std::optional<int> builtin_format_id(std::string_view code);
// True for the built-in ids that show dates or times.
bool is_builtin_date_format(int id);

// Spreadsheet date serials (days since 1899-12-30, with the 1900 leap-year quirk for serials
// below 61; or days since 1904-01-01 in the 1904 date system).
std::optional<DateTime> serial_to_date_time(double serial, bool date1904);
double date_time_to_serial(const DateTime& value);
// Throws ValueError when a field is out of range or the date lies before 1900-01-01.
void validate_date_time(const DateTime& value);

// Shortest decimal text that reads back as the same double ("5", "0.1", "17.00787401574803").
std::string format_double(double value);
// Reads a decimal number; nullopt when the whole text is not one.
std::optional<double> parse_double(std::string_view text);

// The characters of UTF-8 text (bytes that do not continue a sequence).
std::size_t utf8_length(std::string_view text);
// Length in UTF-16 code units, as spreadsheet programs count sheet titles.
std::size_t utf16_length(std::string_view text);

// "FF0000" from "FFFF0000" / "FF0000"; empty for malformed input.
std::string normalize_rgb(std::string_view argb);
// The fill pattern of a patternType value ("darkGrid"), nullopt for an unknown one.
std::optional<FillPattern> fill_pattern_named(std::string_view name);

// The colour of an indexed palette entry ("000000" for 8), empty for system colours.
std::string indexed_color(int index);

} // namespace shelfwise::xlsx::detail
