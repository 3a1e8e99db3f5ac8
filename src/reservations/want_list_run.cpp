// SPDX-License-Identifier: GPL-3.0-or-later
#include "want_list_run.h"

#include "reservation_run.h"

#include <foundation/text.h>
#include <workbook/candidate_status.h>
#include <workbook/excel_manager.h>

namespace shelfwise {

namespace {

// Gathers what the want list planner needs and words the results for the sheet and the log. The
// planning function reads the library's rows, then walks the cards once to work out free places
// and collect titles already reserved, and hands both to plan_want_list together with the series
// volumes and the family's holdings. The remaining functions are pure text helpers that keep no
// state.
std::string card_number_of(const nlohmann::json& user) {
    if (user.is_object()) {
        if (const auto it = user.find("card_number"); it != user.end()) {
            // A card number stored as a JSON number is still usable: 1234 becomes "1234" through
            // dump.
            return it->is_string() ? it->get<std::string>() : it->dump();
        }
    }
    return {};
}

} // namespace

WantPlan plan_run_want_list(ExcelManager& excel,
                            const std::string& library_name,
                            const nlohmann::json& users,
                            const ReservationSnapshot& snapshot,
                            const std::vector<CandidateItem>& series,
                            const FamilyHoldings& holdings,
                            int limit) {
    const std::vector<WantListRow> rows = excel.read_want_list(library_name);
    // With no rows the empty plan is returned at once, and the caller then has nothing to add, log
    // or count.
    if (rows.empty()) {
        return {};
    }
    WantPlanInput input;
    input.series = series;
    input.loan_titles = holdings.loans;
    input.reserved_titles = holdings.reservations;
    if (users.is_array()) {
        for (const auto& user : users) {
            const std::string card = card_number_of(user);
            auto it = snapshot.find(card);
            if (it == snapshot.end()) {
                // Second try without surrounding blanks, so " 1234 " in the configuration still
                // finds a list stored under "1234".
                it = snapshot.find(text::strip(card));
            }
            const int listed = it == snapshot.end() ? 0 : static_cast<int>(it->second.size());
            // With a limit of 15, a card listing 4 titles has 11 places, and one listing 17 has 0
            // instead of -2. A card found under neither spelling counts as listing nothing and
            // gets the full limit.
            input.cards.push_back({card, std::max(0, limit - listed)});
            if (it == snapshot.end()) {
                continue;
            }
            for (const auto& record : it->second) {
                const auto title = record.find("書名");
                const auto state = record.find("予約状況");
                // A record whose state contains 取消 does not block its title from being wanted
                // again, though it still counted towards the list size above. A record with no
                // state field is taken as reserved.
                if (title != record.end() &&
                    (state == record.end() || state->second.find("取消") == std::string::npos)) {
                    input.reserved_titles.push_back(title->second);
                }
            }
        }
    }
    return plan_want_list(rows, input);
}

std::string want_sheet_status(const std::string& run_status) {
    // Only ALREADY_RESERVED is reworded; any other status passes through unchanged.
    return run_status == to_text(CandidateStatus::ALREADY_RESERVED) ? std::string(want_status::RESERVED_ON_A_CARD)
                                                                    : run_status;
}

std::string want_decision_line(const WantDecision& decision) {
    return "読みたい本: " + text::slice(decision.row.title, 0, 60) + "（" + decision.status + "）";
}

std::string want_left_for_later_line(std::size_t left) {
    if (left == 0) {
        // The empty string tells the caller to log nothing.
        return {};
    }
    return "読みたい本: 予約枠が足りないため、" + std::to_string(left) + "冊は次回に回します。";
}

std::string want_summary_line(std::size_t reserved, std::size_t not_reserved, std::size_t left) {
    return "読みたい本: 予約 " + std::to_string(reserved) + "冊 / 予約しない " + std::to_string(not_reserved) +
           "冊 / 次回へ " + std::to_string(left) + "冊";
}

} // namespace shelfwise
