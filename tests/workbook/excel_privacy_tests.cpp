// SPDX-License-Identifier: GPL-3.0-or-later
// The workbook, its temporary file, its backups and the history backup log are the user's alone,
// under umask 000 too, and replacing a workbook that others could read narrows it.

#include "excel_test_support.h"

#include <unistd.h>

#include <sys/stat.h>

namespace shelfwise {
namespace {

using namespace shelfwise::testing;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ExcelPrivacy : public DataFolderTest {
protected:
    void SetUp() override {
        old_umask_ = ::umask(0);
        DataFolderTest::SetUp();
    }
    void TearDown() override {
        DataFolderTest::TearDown();
        ::umask(old_umask_);
    }
    mode_t old_umask_ = 022;
};

TEST_F(ExcelPrivacy, WorkbookBackupsAndHistoryLogAreOwnerOnly) {
    ExcelManager em;
    em.set_library_name("中央図書館");
    EXPECT_EQ(mode_of(em.excel_path), 0600u);

    // An older version's workbook, readable by everybody: the next save's replacement is a new
    // owner-only file, and its backup is owner-only although it copies the wide one.
    ::chmod(em.excel_path.c_str(), 0644);
    em.update_excel({loan("1001", "星屑の庭 1", "2024/5/10")}, {}, {"1001"}, "中央図書館");
    EXPECT_EQ(mode_of(em.excel_path), 0600u);

    const fs::path backups = data_dir() / "backups";
    const fs::path folder = em._backup_folder();
    EXPECT_EQ(mode_of(backups), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    const auto copies = files_in(folder, ".xlsx");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    EXPECT_EQ(mode_of(folder / "history_backup.jsonl"), 0600u);
    // Nothing else is left behind, and whatever else the update wrote (the audit log) is
    // owner-only as well.
    for (const auto& e : fs::recursive_directory_iterator(data_dir())) {
        const std::string name = name_of(e.path());
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u) << name;
    }
}

} // namespace
} // namespace shelfwise
