// SPDX-License-Identifier: GPL-3.0-or-later
// How often a fetch's update touches the workbook's files, counted by the platform layer's seam
// (test builds with SHELFWISE_FAULT_INJECTION): the workbook is read once, whether or not another
// program changed it since the program last looked at it, its backup is written from those bytes,
// and the new workbook is written once into its temporary file, read back once and renamed.

#include "excel_test_support.h"

#include <platform/fault_injection.h>

namespace shelfwise::testing {
namespace {

namespace fi = platform::fault_injection;
using namespace std::chrono_literals;

#ifdef SHELFWISE_FAULT_INJECTION

struct Counts {
    int workbook_reads = 0;
    int workbook_writes = 0;
    int temp_writes = 0;
    int temp_reads = 0;
    int backup_writes = 0;
    std::vector<std::string> other_reads; // names, for the failure message
};

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

Counts count(const std::vector<fi::Opened>& opens, const fs::path& workbook) {
    Counts c;
    for (const fi::Opened& o : opens) {
        const std::string name = name_of(o.path);
        const bool read = o.access == fi::Access::read;
        if (o.path == workbook)
            ++(read ? c.workbook_reads : c.workbook_writes);
        else if (ends_with(name, ".tmp.xlsx") && name.find(".frame.") == std::string::npos)
            ++(read ? c.temp_reads : c.temp_writes);
        else if (!read && ends_with(name, ".partial"))
            ++c.backup_writes;
        else if (read && ends_with(name, ".xlsx") && name.find(".frame.") == std::string::npos)
            c.other_reads.push_back(name);
    }
    return c;
}

class ExcelFileAccess : public DataFolderTest {};

TEST_F(ExcelFileAccess, AFetchReadsTheWorkbookOnceAndWritesItsReplacementOnce) {
    struct Case {
        const char* what;
        bool changed_elsewhere; // since this process last looked at the file
        bool backup_due;
    };
    const Case cases[] = {
        {"changed by another program, backup due", true, true},
        {"changed by another program, a backup made minutes ago", true, false},
        {"as this program saved it, backup due", false, true},
    };
    const std::string library = "中央図書館";
    std::chrono::minutes later{0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Backups are made at most every ten minutes, measured from the newest one, which has the
        // time of the state it copied (a moment ago).
        later = 0min;
        ExcelManager em;
        em.set_clock([&later] { return std::chrono::system_clock::now() + later; });
        em.update_excel({loan("1000000001", "月の舟 1", site_date(7))}, {}, {"1000000001"}, library);
        if (c.changed_elsewhere) {
            xlsx::Workbook book = xlsx::read_file(em.excel_path);
            xlsx::Worksheet* family = book.find_sheet("家族の記録");
            (family ? *family : book.create_sheet("家族の記録")).set_value(1, 1, xlsx::CellValue::text(c.what));
            xlsx::write(book, em.excel_path);
        }
        // A backup's name has the clock's second: each due one a minute apart.
        later = c.backup_due ? 11min + std::chrono::minutes(&c - cases) : 0min;
        const std::string old_bytes = file_bytes(em.excel_path);
        const fs::path backups = data_dir() / "backups" / "【中央図書館】library_data";
        const std::size_t backups_before = files_in(backups, ".xlsx").size();

        ExcelManager fetch;
        fetch.set_clock([&later] { return std::chrono::system_clock::now() + later; });
        fi::record_opens();
        fetch.update_excel({loan("1000000001", "月の舟 2", site_date(7))}, {}, {"1000000001"}, library);
        const Counts n = count(fi::opens_recorded(), fetch.excel_path);
        fi::stop();

        EXPECT_EQ(n.workbook_reads, 1);
        EXPECT_EQ(n.workbook_writes, 0); // replaced by a rename
        EXPECT_EQ(n.temp_writes, 1);
        EXPECT_EQ(n.temp_reads, 1); // the one verifying read-back
        EXPECT_TRUE(n.other_reads.empty()) << n.other_reads.front();
        EXPECT_EQ(n.backup_writes, c.backup_due ? 1 : 0);
        const auto copies = files_in(backups, ".xlsx");
        ASSERT_EQ(copies.size(), backups_before + (c.backup_due ? 1 : 0));
        if (c.backup_due) {
            // The backup is the file as it was before this fetch, byte for byte.
            bool found = false;
            for (const fs::path& copy : copies)
                found = found || file_bytes(copy) == old_bytes;
            EXPECT_TRUE(found);
        }
        // The replacement holds the fetch, and the family's sheet when there was one.
        const xlsx::Workbook saved = xlsx::read_file(fetch.excel_path, xlsx::ReadMode::ValuesOnly);
        if (c.changed_elsewhere) {
            const xlsx::Worksheet* family = saved.find_sheet("家族の記録");
            ASSERT_NE(family, nullptr);
            EXPECT_EQ(family->value(1, 1).to_display_text(), c.what);
        }
        const xlsx::Worksheet* loans = saved.find_sheet(ExcelManager::output_sheet_names(library).loans);
        ASSERT_NE(loans, nullptr);
        bool has_new = false;
        for (int row = 1; row <= loans->max_row(); ++row)
            for (int col = 1; col <= 4; ++col)
                has_new = has_new || loans->value(row, col).to_display_text() == "月の舟 2";
        EXPECT_TRUE(has_new);
        // Nothing of the save is left beside the workbook.
        for (const fs::path& f : files_in(data_dir()))
            EXPECT_EQ(name_of(f).find(".tmp"), std::string::npos) << name_of(f);
    }
}

#else

TEST(ExcelFileAccess, NeedsTheFaultSeam) {
    GTEST_SKIP() << "built without SHELFWISE_FAULT_INJECTION";
}

#endif

} // namespace
} // namespace shelfwise::testing
