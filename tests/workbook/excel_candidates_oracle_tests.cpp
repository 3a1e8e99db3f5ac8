// SPDX-License-Identifier: GPL-3.0-or-later
// The candidate sheet as an independent reader (python3-openpyxl) sees it.

#include "candidate_test_support.h"
#include "oracle_script.h"

namespace shelfwise::testing {
namespace {

int run_candidate_oracle(const std::vector<std::string>& args, std::string& output) {
    return run_oracle_script("candidate_oracle.py", args, output);
}

class CandidateOracle : public CandidateTest {};

TEST_F(CandidateOracle, SheetLayoutValidationsAndFocusRule) {
    const std::vector<LoanRecord> loans = {loan("1001", "星屑の庭 3", "2024/5/15"),
                                           loan("1001", "月の舟 2", "2024/5/15"),
                                           loan("2002", "単発の本", "2024/5/20")};
    const std::vector<ReservationRecord> reservations = {reservation("1001", "星屑の庭 4", "取置中", "", "2024/5/20"),
                                                         reservation("1001", "風の丘 1", "待ち", "2")};
    fetch(loans, reservations);
    // The user selected the row of 星屑の庭 in the spreadsheet; a long result text must not grow the row.
    edit_workbook([](xlsx::Workbook& wb) {
        auto& sheet = wb.sheet("予約候補");
        const int r = row_of(sheet, "星屑の庭");
        sheet.selection = xlsx::Selection{{r, 3}, {}};
        sheet.set_value(r, 13, xlsx::CellValue::text(std::string(400, 'x')));
    });
    fetch(loans, reservations);
    std::string out;
    auto path = em.excel_path.u8string();
    EXPECT_EQ(run_candidate_oracle({std::string(path.begin(), path.end()), CANDIDATE_LIB, "4", "星屑の庭"}, out), 0)
        << out;

    // Opening the sheet for the spreadsheet program keeps one focus rule, never two.
    em.activate_reservation_candidate_sheet(CANDIDATE_LIB);
    out.clear();
    EXPECT_EQ(run_candidate_oracle({std::string(path.begin(), path.end()), CANDIDATE_LIB, "4", "星屑の庭"}, out), 0)
        << out;
    EXPECT_EQ(workbook().active_sheet_index(), 0u);
}

} // namespace
} // namespace shelfwise::testing
