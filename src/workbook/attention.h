// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "What to do now": the few lines that open the end of a fetch and the result mail, telling the
// family what needs them, most urgent first: loans overdue, due today and due tomorrow (marked
// when the site refused to extend them, so they must go back), then reservations waiting for
// pickup with their deadlines. Nothing at all when nothing is due.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <workbook/excel_manager.h>
#include <workbook/last_known.h>
#include <workbook/library_calendar.h>

namespace shelfwise::attention {

inline constexpr const char* ATTENTION_HEADING = "【いま対応が必要なこと】";
inline constexpr const char* REFUSED_MARK = "※延長できません（予約あり・延長済み）。返却してください";
// Titles longer than this many characters are cut (with "…") so that every line stays readable.
inline constexpr std::size_t TITLE_LIMIT = 40;

// The heading and one "・" line per item, or nothing. today is taken from now in local time.
// Records of a card's last read (last_known::READ_AT_KEY) carry their mark; the cards that failed
// in this fetch are named first, right after the heading, even when nothing is due.
std::vector<std::string> attention_lines(const std::vector<LoanRecord>& loans,
                                         const std::vector<ReservationRecord>& reservations,
                                         const calendar::RefusedLoans& refused,
                                         std::chrono::system_clock::time_point now,
                                         const std::vector<last_known::FailedCard>& failed = {});

// The books whose recorded extension result in the workbook's loan sheet is 延長不可. Those
// results live only until a fetch rewrites the sheet, so a fetch reads them before it writes.
// An absent or unreadable workbook, or one without extension results, gives none.
calendar::RefusedLoans read_extension_refusals(const std::filesystem::path& workbook_path);

// A title as one readable line: invalid UTF-8 and control characters made harmless, white space
// collapsed, cut to limit characters with "…".
std::string readable_title(const std::string& title, std::size_t limit = TITLE_LIMIT);

} // namespace shelfwise::attention
