// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Mail header fields: finding a field in a header block and decoding RFC 2047 encoded words, the
// way Japanese mail is written in practice (ISO-2022-JP and Shift_JIS with the Windows extensions,
// EUC-JP, UTF-8). Pure functions; bad input never throws and never aborts: undecodable bytes become
// U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace shelfwise::mail {

// The value of the first field called name (case-insensitive) in a header block, continuation
// lines unfolded, leading white space removed; nullopt when the block has no such field.
std::optional<std::string> find_header_field(std::string_view header_block, std::string_view name);

// Decodes a header value to UTF-8. Encoded words (=?charset?B|Q?text?=) are decoded with their
// declared charset; a charset that is unknown, and text outside encoded words, are read as UTF-8
// with replacement characters. White space between two adjacent encoded words is dropped, and
// adjacent words in one charset are decoded as one (a character may be cut across them). An
// encoded word whose Base64 is broken stays as it was written.
std::string decode_header_value(std::string_view raw);

// The decoded Subject of a header block ("" when it has none).
std::string decode_subject(std::string_view header_block);

// The ICU converter for a charset label as mail writes it, or "" when the label is unknown.
// Shift_JIS labels map to Windows code page 932 and ISO-2022-JP labels to a converter that accepts
// the common Windows extensions (circled digits, NEC special characters, half-width katakana).
std::string icu_converter_for_charset(std::string_view label);

// A UTF-8 text as one or more RFC 2047 "B" encoded words, folded between words with CRLF and a
// space, each word at most 75 characters and never splitting a character. Plain ASCII without
// control characters is returned unchanged.
std::string encode_header_value(std::string_view utf8);

// Base64 with line breaks every 76 characters (CRLF), as a MIME body part is written.
std::string base64_encode_lines(std::string_view bytes);
// Base64 without line breaks.
std::string base64_encode(std::string_view bytes);
// Strict-but-forgiving Base64: white space is skipped and missing padding is accepted; any other
// character outside the alphabet gives nullopt.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace shelfwise::mail
