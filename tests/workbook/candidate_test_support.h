// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the candidate sheet tests: a manager with a pinned clock, sheet readers by
// header, and direct edits of the saved workbook (as a user would make in the spreadsheet).

#include "excel_test_support.h"

#include <functional>
#include <map>

#include <manager/catalog_preferences.h>

namespace shelfwise::testing {

inline const std::string CANDIDATE_LIB = "中央図書館";

inline ManagementSettings ticked(bool value = true) {
    ManagementSettings s;
    s.checked = value;
    return s;
}

inline ManagementSettings benched(bool value = true) {
    ManagementSettings s;
    s.bench = value;
    return s;
}

class CandidateTest : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        at(2024, 5, 1, 10, 0);
    }

    void at(int y, int mo, int d, int h = 10, int mi = 0) {
        when_ = local_time(y, mo, d, h, mi);
        em.set_clock([this] { return when_; });
    }

    void fetch(const std::vector<LoanRecord>& loans, const std::vector<ReservationRecord>& reservations = {}) {
        em.update_excel(loans, reservations, {"1001", "2002"}, CANDIDATE_LIB);
    }

    xlsx::Workbook workbook() const { return xlsx::read_file(em.excel_path); }

    // Header of row 3 to column.
    static int column(const xlsx::Worksheet& sheet, const std::string& header) {
        for (int c = 1; c <= sheet.max_column(); ++c) {
            if (sheet.value(3, c).to_display_text() == header)
                return c;
        }
        return 0;
    }

    // The candidate row of a series display name (0 when absent).
    static int row_of(const xlsx::Worksheet& sheet, const std::string& name) {
        for (int r = 4; r <= sheet.max_row(); ++r) {
            if (sheet.value(r, 3).to_display_text() == name)
                return r;
        }
        return 0;
    }

    // The value under a header in the row of a series.
    std::string cell(const std::string& name, const std::string& header) const {
        const xlsx::Workbook wb = workbook();
        const auto& sheet = wb.sheet(ExcelManager::CANDIDATE_SHEET_NAME);
        const int r = row_of(sheet, name);
        return r ? sheet.value(r, column(sheet, header)).to_display_text() : "<no row>";
    }

    int row(const std::string& name) const {
        const xlsx::Workbook wb = workbook();
        return row_of(wb.sheet(ExcelManager::CANDIDATE_SHEET_NAME), name);
    }

    std::vector<std::string> names() const {
        const xlsx::Workbook wb = workbook();
        const auto& sheet = wb.sheet(ExcelManager::CANDIDATE_SHEET_NAME);
        std::vector<std::string> out;
        for (int r = 4; r <= sheet.max_row(); ++r)
            out.push_back(sheet.value(r, 3).to_display_text());
        return out;
    }

    // Writes cells of a series' row directly into the file.
    void edit(const std::string& name, const std::map<std::string, std::string>& values) {
        xlsx::Workbook wb = workbook();
        auto& sheet = wb.sheet(ExcelManager::CANDIDATE_SHEET_NAME);
        const int r = row_of(sheet, name);
        ASSERT_GT(r, 0) << name;
        for (const auto& [header, value] : values) {
            const int c = column(sheet, header);
            ASSERT_GT(c, 0) << header;
            sheet.set_value(r, c, xlsx::CellValue::text(value));
        }
        xlsx::write(wb, em.excel_path);
    }

    void edit_workbook(const std::function<void(xlsx::Workbook&)>& change) {
        xlsx::Workbook wb = workbook();
        change(wb);
        xlsx::write(wb, em.excel_path);
    }

    ExcelManager em;
    std::chrono::system_clock::time_point when_;
};

} // namespace shelfwise::testing
