// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The library calendar: an iCalendar file (RFC 5545) beside the workbook with one all-day event
// per day on which loans are due and one per reservation waiting for pickup until a deadline, so
// that the family's own calendar program shows both. Written after every fetch and by
// `shelfwise-cli calendar` from the workbook alone.
//
// An event's UID depends only on the library, the kind, the day and (for a pickup) the title, so
// a calendar that imports or subscribes to the file again updates its events in place; an event
// whose books were returned or collected is simply no longer in the file.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <workbook/excel_manager.h>

namespace shelfwise::calendar {

// Books whose last extension attempt the site refused (延長不可), by (card, title) as the loan
// sheet holds them. Such a book cannot be kept longer: it must go back.
using RefusedLoans = std::set<std::pair<std::string, std::string>>;

inline constexpr const char* CALENDAR_FILENAME = "library_calendar.ics";

// 【name】library_calendar.ics with the library name cleaned and cut exactly as the workbook's
// name is; library_calendar.ics for an empty name.
std::string calendar_filename_for_library(const std::string& library_name);

// The calendar file of a library beside its workbook.
std::filesystem::path calendar_path(const std::filesystem::path& workbook_path, const std::string& library_name);

// The whole file: CRLF line ends, lines folded at 75 octets without splitting a character, text
// values escaped. Loans (LoanRecord: ログインID, 書名, 返却日) whose due date does not read are left
// out, as are reservations (ReservationRecord) that are not held for pickup or have no readable
// 取置期限日. now is the time stamp of every event (DTSTAMP).
std::string build_library_calendar(const std::string& library_name,
                                   const std::vector<LoanRecord>& loans,
                                   const std::vector<ReservationRecord>& reservations,
                                   const RefusedLoans& refused,
                                   std::chrono::system_clock::time_point now);

// Builds the calendar and writes it owner-only and atomically beside the workbook; gives its path.
// Throws the file system's error.
std::filesystem::path write_library_calendar(const std::filesystem::path& workbook_path,
                                             const std::string& library_name,
                                             const std::vector<LoanRecord>& loans,
                                             const std::vector<ReservationRecord>& reservations,
                                             const RefusedLoans& refused,
                                             std::chrono::system_clock::time_point now);

// --- pieces, public for their tests ---------------------------------------------------------
// A TEXT value: backslash, semicolon, comma and line breaks escaped; other control characters
// (which the format does not allow) become blanks; invalid UTF-8 becomes U+FFFD.
std::string escape_text(const std::string& value);
// One content line folded: no line longer than 75 octets, continuation lines starting with one
// blank, never inside a UTF-8 sequence; every line ends with CRLF.
std::string fold_line(const std::string& line);

} // namespace shelfwise::calendar
