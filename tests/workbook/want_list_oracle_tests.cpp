// SPDX-License-Identifier: GPL-3.0-or-later
// The want-list sheet after a family edited it in a spreadsheet program and the program wrote
// outcomes into it, read back by an independent reader (python3-openpyxl).

#include "excel_test_support.h"
#include "oracle_script.h"

namespace shelfwise::testing {
namespace {

int run_oracle(const std::vector<std::string>& args, std::string& output) {
    return run_oracle_script("want_list_oracle.py", args, output);
}

class WantListOracle : public DataFolderTest {};

TEST_F(WantListOracle, FamilysColumnsAndFormattingSurviveOutcomesAndFetches) {
    const std::string library = "中央図書館";
    const std::string sheet = "【中央図書館】読みたい本";
    ExcelManager em;
    em.update_excel({}, {}, {}, library);
    std::string out;
    ASSERT_EQ(run_oracle({"edit", path_arg(em.excel_path), sheet}, out), 0) << out;

    // openpyxl stores no value for the formula in A3, so that row shows no title and is left out.
    const auto rows = em.read_want_list(library);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "灯台守の手記 上");
    EXPECT_EQ(rows[1].title, "潮騒の記憶");
    EXPECT_TRUE(em.update_want_list_result(library, rows[0], want_status::RESERVED));
    EXPECT_TRUE(em.update_want_list_result(library, rows[1], want_status::NOT_HELD));
    em.update_excel({}, {}, {}, library); // the next fetch keeps the sheet as it is

    out.clear();
    EXPECT_EQ(run_oracle({"check", path_arg(em.excel_path), sheet}, out), 0) << out;
}

} // namespace
} // namespace shelfwise::testing
