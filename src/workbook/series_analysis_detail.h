// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the series analysis sources; not part of the workbook's public face.

#include <optional>
#include <string>
#include <string_view>

namespace shelfwise::series_detail {

// Python's \b next to a word character, with Python's idea of a word character (a letter or digit
// of any script, or _). ICU's \w also counts combining marks, so these are spelled out.
inline constexpr const char* WORD_START = "(?<![\\p{L}\\p{N}_])";
inline constexpr const char* WORD_END = "(?![\\p{L}\\p{N}_])";

// The largest number read as a volume or season. Anything longer is a catalogue number, never a
// volume, and keeps every later sum (next volume, rank) inside its type.
inline constexpr int MAX_NUMBER = 999'999'999;

// NFKC, white-space runs collapsed to one space, trimmed.
std::string normalize(std::string_view value);

// ASCII case-insensitive substring search; needle_lower must be lower case. Other characters
// compare exactly. Returns the byte offset or npos. Byte offsets are kept since only ASCII letters
// are folded.
std::size_t find_ascii_ci(std::string_view haystack, std::string_view needle_lower);
inline bool contains_ascii_ci(std::string_view haystack, std::string_view needle_lower) {
    return find_ascii_ci(haystack, needle_lower) != std::string_view::npos;
}
inline bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The value of a run of Unicode decimal digits; absent when empty, not digits, or above MAX_NUMBER.
std::optional<int> parse_number(std::string_view digits);

} // namespace shelfwise::series_detail
