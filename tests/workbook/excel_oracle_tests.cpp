// SPDX-License-Identifier: GPL-3.0-or-later
// Workbooks written by ExcelManager, checked by an independent reader (python3-openpyxl).

#include "excel_test_support.h"
#include "oracle_script.h"

namespace shelfwise::testing {
namespace {

// Takes one workbook through creation, a repeated update and the recording of extension results,
// and after each stage has a Python script check the file. The stages build on each other, so
// their order matters: the extension results name loans that the update wrote.
const std::string LIB = "中央図書館";

int run_oracle(const std::vector<std::string>& args, std::string& output) {
    return run_oracle_script("excel_oracle.py", args, output);
}

class ExcelOracle : public DataFolderTest {};

TEST_F(ExcelOracle, WrittenSheetsReadBackAsLaidOut) {
    ExcelManager em;
    em.set_library_name(LIB);
    std::string out;
    EXPECT_EQ(run_oracle({"new", path_arg(em.excel_path), LIB}, out), 0) << out;

    const std::vector<LoanRecord> loans = {loan("1001", "星屑の庭 1", site_date(0)),
                                           loan("1001", "星屑の庭 2", "2099/1/1"),
                                           loan("2002", "月の舟", site_date(1))};
    const std::vector<ReservationRecord> reservations = {reservation("1001", "星屑の庭 3", "取置中", "", "2099/1/5"),
                                                         reservation("1001", "星屑の庭 4", "待ち", "2")};
    em.update_excel(loans, reservations, {"1001", "2002"}, LIB);
    // The same update again, so the script checks sheets that were rewritten over existing content
    // and not only filled for the first time.
    em.update_excel(loans, reservations, {"1001", "2002"}, LIB);
    out.clear();
    EXPECT_EQ(run_oracle({"update", path_arg(em.excel_path), LIB, site_date(0), site_date(1), "7"}, out), 0) << out;

    auto result = [](const std::string& card, const std::string& title, const std::string& status) {
        LoanExtensionResult r{{"login_id", card}, {"title", title}, {"status", status}, {"message", "メモ"}};
        // Only a completed extension carries a new due date; the refused and failed results have
        // no such key.
        if (status == "延長完了")
            r["new_due_date"] = "2099/1/15";
        return r;
    };
    // One result for each outcome, across both cards, so rows of each kind are checked in a single
    // pass.
    em.record_loan_extension_results({result("1001", "星屑の庭 2", "延長完了"),
                                      result("1001", "星屑の庭 1", "延長不可"),
                                      result("2002", "月の舟", "延長失敗")},
                                     LIB);
    out.clear();
    EXPECT_EQ(run_oracle({"extension", path_arg(em.excel_path), LIB}, out), 0) << out;
}

} // namespace
} // namespace shelfwise::testing
