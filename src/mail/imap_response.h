// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading what an IMAP server sent: the raw response stream of one command (every line the server
// wrote, literals included, as the transport delivered them). Pure functions over untrusted input:
// lengths are checked, nothing is read past the end, nothing throws.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shelfwise::mail {

// One untagged FETCH response: the text outside literals (the metadata) and the first literal
// or quoted string it carried (the header bytes).
struct FetchResponse {
    std::uint32_t sequence = 0;
    std::string metadata;
    std::optional<std::string> data;
    std::optional<std::uint64_t> uid; // the number after "UID" in the metadata, when there is one
};

// The text of the UIDVALIDITY response code ("* OK [UIDVALIDITY 123] ..."), exactly as sent; the
// caller decides whether it is a number. nullopt when the stream has none.
std::optional<std::string> find_uidvalidity(std::string_view stream);

// Every UID of the "* SEARCH" responses, in the order sent; tokens that are not numbers are
// skipped.
std::vector<std::uint64_t> parse_search_response(std::string_view stream);

// Every "* n FETCH (...)" response. A literal announced longer than the remaining data ends the
// parse (its response is dropped); a response without a UID is returned with uid empty.
// damaged, when given, is set when a response had to be dropped.
std::vector<FetchResponse> parse_fetch_responses(std::string_view stream, bool* damaged = nullptr);

// The date as an IMAP search key wants it: day without leading zero, English month, year
// ("5-Mar-2026").
std::string imap_date(const std::tm& date);

// The calendar date a number of days before the given one (month and year boundaries handled).
std::tm days_before(const std::tm& date, int days);

} // namespace shelfwise::mail
