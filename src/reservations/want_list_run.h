// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The want list in a reservation run and its rehearsal: which rows the run takes, once the guard
// has read every card's list, and how outcomes reach the sheet and the run's lines.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <site/scraper.h>
#include <workbook/candidate_item.h>
#include <workbook/want_list.h>

namespace shelfwise {

class ExcelManager;

// Plans the library's want list against the lists just read: each card's free places (limit less
// its list), the series volumes that go first, and the titles on loan or reserved anywhere.
// Fails with the workbook reader's error.
WantPlan plan_run_want_list(ExcelManager& excel,
                            const std::string& library_name,
                            const nlohmann::json& users,
                            const ReservationSnapshot& snapshot,
                            const std::vector<CandidateItem>& series,
                            const FamilyHoldings& holdings,
                            int limit = 15);

// The 状態 a run's outcome leaves in the sheet: a title the site or a list shows as reserved
// already is 予約中のため対象外 there, whatever the engine calls it.
std::string want_sheet_status(const std::string& run_status);

// "読みたい本: {title}（{status}）"
std::string want_decision_line(const WantDecision& decision);
// Said when open rows were left for a later run; empty for none.
std::string want_left_for_later_line(std::size_t left);
// The run's count of the want list, for its summary: "読みたい本: 予約 a冊 / 予約しない b冊 / 次回へ c冊".
std::string want_summary_line(std::size_t reserved, std::size_t not_reserved, std::size_t left);

} // namespace shelfwise
