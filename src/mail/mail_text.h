// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small text helpers of the mail module (UTF-8 in and out; bad input never throws).

#include <string>
#include <string_view>

namespace shelfwise::mail::detail {

// Decodes bytes in the given ICU converter's charset to UTF-8; undecodable bytes become U+FFFD.
// Returns false (and leaves out untouched) when ICU has no converter of that name.
bool decode_charset(std::string_view icu_name, std::string_view bytes, std::string& out);
// Bytes read as UTF-8, invalid sequences replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);
// Leading and trailing Unicode white space removed.
std::string strip(std::string_view s);
// The first n code points of a UTF-8 text.
std::string prefix_code_points(std::string_view s, std::size_t n);
// ASCII letters lower- or upper-cased, other bytes unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles);
// A number with thousands separators (1234567 -> "1,234,567").
std::string with_thousands_separators(unsigned long long n);

} // namespace shelfwise::mail::detail
