// SPDX-License-Identifier: GPL-3.0-or-later
// Workbook files: names, selection, creation, the safe save, backups, locks and the history log.

#include "excel_test_support.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <sys/file.h>
#include <sys/wait.h>

#include <foundation/errors.h>

namespace shelfwise::testing {
namespace {

using namespace std::chrono_literals;

// Drives ExcelManager against real files in the fixture's data folder. Selecting a library sets
// excel_path and current_filename, which the later calls work on, and creates the workbook unless
// the second argument is false. The tests then change a book from _load_workbook_for_edit and pass
// it to _save_workbook_safely, or go through update_excel, which does the selecting and saving
// itself. Results are read back from disk, and failure cases compare the file's bytes before and
// after and look for leftover .tmp.xlsx files.
TEST(ExcelNames, FileNamesCleanAndCutTheLibraryNameWhileSheetsKeepIt) {
    struct Case {
        std::string library;
        std::string file;
    };
    const Case cases[] = {
        {"", "library_data.xlsx"},
        {"中央図書館", "【中央図書館】library_data.xlsx"},
        {"中央|図書館", "【中央図書館】library_data.xlsx"},
        {"a\\b/c:d*e?f\"g<h>i|j", "【abcdefghij】library_data.xlsx"},
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六",
         "【一二三四五六七八九十一二三四五六七八九十一二三四】library_data.xlsx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExcelManager::filename_for_library(c.library), c.file) << c.library;

    // Sheet names keep the | that the file name loses, so a sheet can't be found by taking the
    // library part out of the file name. An empty library gives bare names without the 【】 pair.
    auto names = ExcelManager::output_sheet_names("中央|図書館");
    EXPECT_EQ(names.reservations, "【中央|図書館】予約");
    EXPECT_EQ(names.loans, "【中央|図書館】近日返却分");
    EXPECT_EQ(names.history, "【中央|図書館】読書履歴");
    auto bare = ExcelManager::output_sheet_names("");
    EXPECT_EQ(bare.reservations, "予約");
    EXPECT_EQ(bare.history, "読書履歴");
}

TEST(ExcelNames, ColumnWidthFromCentimetres) {
    EXPECT_DOUBLE_EQ(ExcelManager::_cm_to_column_width(1.0), 5.399);
    // The result is rounded to three decimals: 2.3 × 5.399 is 12.4177, expected as 12.418.
    EXPECT_DOUBLE_EQ(ExcelManager::_cm_to_column_width(2.3), 12.418);
    EXPECT_DOUBLE_EQ(ExcelManager::_cm_to_column_width(2.5), 13.498);
}

TEST(ExcelNames, BackupReasonKeepsOnlySafeCharacters) {
    EXPECT_EQ(ExcelManager::_backup_reason("update"), "update");
    EXPECT_EQ(ExcelManager::_backup_reason("loan_extension"), "loan_extension");
    // A run of unsafe characters becomes one underscore: the space gives one, and the three
    // characters "/.." together give one more.
    EXPECT_EQ(ExcelManager::_backup_reason("a b/..c"), "a_b_c");
    EXPECT_EQ(ExcelManager::_backup_reason("候補 編集"), "_");
    // An empty reason falls back to "save", so a backup's name has a reason part even then; the
    // next case cuts a long reason to 32 characters.
    EXPECT_EQ(ExcelManager::_backup_reason(""), "save");
    EXPECT_EQ(ExcelManager::_backup_reason(std::string(40, 'x')), std::string(32, 'x'));
}

class ExcelFiles : public DataFolderTest {};

TEST_F(ExcelFiles, ConstructionSelectsTheDefaultFileAndCreatesNothing) {
    ExcelManager em;
    EXPECT_EQ(em.current_filename, "library_data.xlsx");
    EXPECT_EQ(em.excel_path, data_dir() / "library_data.xlsx");
    EXPECT_FALSE(fs::exists(em.excel_path));
    EXPECT_EQ(em.last_candidate_count, 0);
}

TEST_F(ExcelFiles, NewFileHasTheThreeSheetsWithHeadersWidthsAndPageSetUp) {
    ExcelManager em;
    em.set_library_name("中央図書館");
    ASSERT_EQ(em.excel_path, data_dir() / u8("【中央図書館】library_data.xlsx"));
    auto wb = read(em.excel_path);
    ASSERT_EQ(wb.sheet_names(),
              (std::vector<std::string>{"【中央図書館】予約", "【中央図書館】近日返却分", "【中央図書館】読書履歴"}));

    const auto& res = wb.sheet(0);
    const char* res_headers[] = {"ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(res.value(1, c + 1).to_display_text(), res_headers[c]);
    // 12.418 is what _cm_to_column_width gives for 2.3 cm.
    EXPECT_EQ(res.column_width(1), 12.418); // output dimensions at the first save
    EXPECT_EQ(res.column_width(3), 100);
    // Printed on A4, one page wide, the header row on every page; wider than an upright page.
    EXPECT_EQ(res.page_setup,
              (xlsx::PageSetup{xlsx::Orientation::Landscape, 1, 0, true, xlsx::PAPER_A4, xlsx::RowSpan{1, 1}}));

    const auto& loans = wb.sheet(1);
    // The leading space belongs to this header; the reservation sheet's ログインID has none. Code that
    // looks the column up by its text has to allow for both.
    EXPECT_EQ(loans.value(1, 1).to_display_text(), " ログインID");
    EXPECT_EQ(loans.value(1, 4).to_display_text(), "返却日");
    EXPECT_EQ(loans.column_width(1), 13);
    EXPECT_EQ(loans.column_width(2), 100);

    const auto& history = wb.sheet(2);
    EXPECT_EQ(history.value(1, 5).to_display_text(), "処理日時");
    EXPECT_EQ(history.column_width(5), 18);
    // A height of 0 puts no limit on the number of pages, so a growing history is not squeezed
    // onto one page.
    EXPECT_EQ(history.page_setup.fit_to_height, 0);
    EXPECT_EQ(history.page_setup.repeat_rows, (xlsx::RowSpan{1, 1}));

    // Creating is lazy and happens once.
    auto before = file_bytes(em.excel_path);
    em.set_library_name("中央図書館");
    EXPECT_EQ(file_bytes(em.excel_path), before);
}

TEST_F(ExcelFiles, EmptyLibraryNameMakesTheOlderFileWithPlaceholderSheets) {
    ExcelManager em;
    em.set_library_name("");
    EXPECT_EQ(em.current_filename, "library_data.xlsx");
    // The file is made with 図書館 in place of the missing name, although output_sheet_names("")
    // itself returns names without brackets.
    EXPECT_EQ(read(em.excel_path).sheet(0).title(), "【図書館】予約");
}

TEST_F(ExcelFiles, LibraryNameThatSheetsForbidGetsSheetsItsNameFitsInto) {
    ExcelManager em;
    // Sheet titles may not contain [ or ], so both are swapped for their full-width forms instead
    // of being dropped.
    em.set_library_name("中央[分館]");
    ASSERT_TRUE(fs::exists(em.excel_path));
    const xlsx::Workbook book = xlsx::read_file(em.excel_path, xlsx::ReadMode::Editable);
    EXPECT_EQ(
        book.sheet_names(),
        (std::vector<std::string>{"【中央［分館］】予約", "【中央［分館］】近日返却分", "【中央［分館］】読書履歴"}));
    // The new file's reservation sheet still gets the reservation sheets' width.
    EXPECT_DOUBLE_EQ(book.sheet("【中央［分館］】予約").column_width(1).value_or(0), 12.418);
}

TEST_F(ExcelFiles, ReadPathFallsBackToTheOlderFileOnlyWhenItHoldsData) {
    ExcelManager em;
    em.set_library_name("東図書館"); // header rows only
    const fs::path named = em.excel_path;
    em.set_library_name(""); // library_data.xlsx, header rows only
    // With false the library is only selected and no file is made. This selection is the one
    // get_read_path has to leave alone, which the last line checks.
    em.set_library_name("西図書館", false);
    const std::string selected = em.current_filename;

    // Both files exist with header rows only, so the library's own file wins.
    EXPECT_EQ(em.get_read_path("東図書館"), named);
    // A library without a file gets the path its file would have, and asking for it must not
    // create that file.
    EXPECT_EQ(em.get_read_path("北図書館"), data_dir() / u8("【北図書館】library_data.xlsx"));
    EXPECT_FALSE(fs::exists(data_dir() / u8("【北図書館】library_data.xlsx")));

    // Data in the older file makes it the answer for a library whose own file has none.
    em.set_library_name("");
    // Puts one loan into library_data.xlsx. From here the fallback applies both to a library whose
    // own file is empty and to one that has no file.
    em.update_excel({loan("1001", "星屑の庭 1", "2024/5/10")}, {}, {"1001"}, "");
    EXPECT_EQ(em.get_read_path("東図書館"), data_dir() / "library_data.xlsx");
    EXPECT_EQ(em.get_read_path("北図書館"), data_dir() / "library_data.xlsx");

    // Once the named file has data, it wins.
    em.update_excel({loan("1001", "星屑の庭 2", "2024/5/10")}, {}, {"1001"}, "東図書館");
    EXPECT_EQ(em.get_read_path("東図書館"), named);
    // update_excel left 東図書館 selected, so 西図書館 is selected again before checking that
    // get_read_path does not move the selection.
    em.set_library_name("西図書館", false);
    EXPECT_EQ(em.get_read_path("東図書館"), named);
    EXPECT_EQ(em.current_filename, selected);
}

TEST_F(ExcelFiles, HasDataRecordsIgnoresBlankTextAndUnreadableFiles) {
    ExcelManager em;
    em.set_library_name("東図書館");
    EXPECT_FALSE(em.has_data_records());
    auto wb = em._load_workbook_for_edit();
    // Ordinary spaces and the ideographic space U+3000 both count as blank, so this cell below the
    // header is no record.
    wb->sheet(0).set_value(5, 3, xlsx::CellValue::text("  \u3000 "));
    em._save_workbook_safely(*wb, "test");
    EXPECT_FALSE(em.has_data_records());
    // A numeric zero is data. A test for "empty or zero" would wrongly treat this file as having
    // no records.
    wb->sheet(2).set_value(2, 1, xlsx::CellValue::number(0));
    em._save_workbook_safely(*wb, "test");
    EXPECT_TRUE(em.has_data_records());

    std::ofstream(data_dir() / "broken.xlsx") << "not a workbook";
    // A file that can't be read, or isn't there, answers false instead of throwing, so a caller
    // can't tell it from an empty workbook.
    EXPECT_FALSE(em.has_data_records(data_dir() / "broken.xlsx"));
    EXPECT_FALSE(em.has_data_records(data_dir() / "missing.xlsx"));
}

TEST_F(ExcelFiles, UnreadableResultLeavesTheOldFileAndNoTemporaryFile) {
    ExcelManager em;
    em.set_library_name("東図書館");
    const std::string before = file_bytes(em.excel_path);
    xlsx::Workbook empty; // a workbook without sheets cannot be written
    // The old file must survive a failure while the new one is being written, which is why the
    // replacement goes to a temporary file first.
    EXPECT_ANY_THROW(em._save_workbook_safely(empty, "update"));
    EXPECT_EQ(file_bytes(em.excel_path), before);
    EXPECT_TRUE(files_in(data_dir(), ".tmp.xlsx").empty());
}

// --- backups --------------------------------------------------------------------------------

class ExcelBackups : public DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        // Creates the workbook, so that each test's first save has an earlier state to back up.
        // The folder is taken afterwards because its name comes from the selected file.
        em.set_library_name("中央図書館");
        folder = em._backup_folder();
    }
    // Appends a history row, so each call really changes the file, and passes the reason on to the
    // backup's name. The backup holds the state before the save, without the new row.
    void save(const std::string& reason = "update") {
        auto wb = em._load_workbook_for_edit();
        wb->sheet(2).append_row({xlsx::CellValue::text("1001"), xlsx::CellValue::text(reason)});
        em._save_workbook_safely(*wb, reason);
    }

    ExcelManager em;
    fs::path folder;
};

TEST_F(ExcelBackups, BackupFolderAndNameFollowTheWorkbook) {
    EXPECT_EQ(folder, data_dir() / "backups" / u8("【中央図書館】library_data"));
    // Creation had nothing to back up.
    EXPECT_TRUE(files_in(folder, ".xlsx").empty());
    save("loan_extension");
    auto backups = files_in(folder, ".xlsx");
    ASSERT_EQ(backups.size(), 1u);
    const std::string name = name_of(backups[0]);
    // rfind with position 0 is a "starts with" test. The time stands between this prefix and the
    // reason, so the full name can't be compared.
    EXPECT_EQ(name.rfind("【中央図書館】library_data_", 0), 0u) << name;
    EXPECT_NE(name.find("_loan_extension.xlsx"), std::string::npos) << name;
}

TEST_F(ExcelBackups, BurstsOfSavesMakeOneBackupThatKeepsTheCopiedStatesTime) {
    // Taken before the first save, because the one backup of the burst must hold the file as
    // created, with that file's own time and not the time of copying.
    const auto created_state_time = fs::last_write_time(em.excel_path);
    const std::string created_state = file_bytes(em.excel_path);
    save();
    save();
    save();
    auto backups = files_in(folder, ".xlsx");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(fs::last_write_time(backups[0]), created_state_time);
    EXPECT_EQ(file_bytes(backups[0]), created_state);

    // Nine minutes after the last backed-up state is still the same burst; eleven is not.
    std::chrono::minutes later{9};
    // The lambda holds a reference to later, so assigning to it moves the manager's clock without
    // setting it again. A backup is due ten minutes after the newest one's time: 9 stays inside
    // the interval, 11 is past it.
    em.set_clock([&later] { return std::chrono::system_clock::now() + later; });
    save();
    EXPECT_EQ(files_in(folder, ".xlsx").size(), 1u);
    later = 11min;
    // The state left by the save at nine minutes, which had no backup of its own. The next save
    // must copy it before replacing it.
    const auto state_time = fs::last_write_time(em.excel_path);
    save();
    backups = files_in(folder, ".xlsx");
    ASSERT_EQ(backups.size(), 2u);
    // Either entry may be the new backup, so both are tried.
    EXPECT_TRUE(fs::last_write_time(backups[0]) == state_time || fs::last_write_time(backups[1]) == state_time);
    EXPECT_TRUE(files_in(folder, ".partial").empty());
}

TEST_F(ExcelBackups, DamagedFileIsNeverBackedUp) {
    { std::ofstream(em.excel_path, std::ios::trunc) << "damaged"; }
    // An empty path means no backup was made. The folder holds no earlier backup, so the
    // ten-minute interval can't be the reason; the unreadable content is.
    EXPECT_TRUE(em._create_excel_backup("update").empty());
    EXPECT_TRUE(files_in(folder, ".xlsx").empty());
}

// Age is taken from the file's time, not from its name. Today's files run from t100 at 12:00 back
// to t134 at 09:10; the newest thirty end with t129 at 09:35, and the other five go because today
// already has a newer one.
TEST_F(ExcelBackups, PruningKeepsTheNewestThirtyAndTheNewestOfEachDayAndMonth) {
    const auto now = local_time(2026, 6, 15, 12, 0);
    em.set_clock([now] { return now; });
    fs::create_directories(folder);
    auto make = [&](const std::string& name, std::chrono::system_clock::time_point when) {
        fs::path p = folder / name;
        std::ofstream(p) << name;
        // Backups are dated on the system clock, while last_write_time takes file clock values, so
        // the time is converted and then cast to the file system's resolution.
        fs::last_write_time(
            p, std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(when)));
    };
    // 35 backups this morning and 5 yesterday: the 30 newest are all from today.
    for (int i = 0; i < 35; ++i)
        make("t" + std::to_string(100 + i) + ".xlsx", now - std::chrono::minutes(5 * i));
    // The suffix in capitals shows that it is matched without regard to case: y101 to y104 are
    // pruned and y100 stays as yesterday's newest.
    for (int i = 0; i < 5; ++i)
        make("y" + std::to_string(100 + i) + ".XLSX", now - std::chrono::hours(24) - std::chrono::minutes(5 * i));
    // Half a year ago: three in December, two in January.
    make("dec1.xlsx", local_time(2025, 12, 1, 12, 0));
    // The three December files are from different days, yet only the newest stays, so half a year
    // back the monthly rule applies and not the daily one. They are made out of order, so creation
    // order can't pass for age.
    make("dec3.xlsx", local_time(2025, 12, 3, 12, 0));
    make("dec2.xlsx", local_time(2025, 12, 2, 12, 0));
    make("jan10.xlsx", local_time(2026, 1, 10, 12, 0));
    make("jan11.xlsx", local_time(2026, 1, 11, 12, 0));
    make("notes.txt", local_time(2025, 1, 1, 12, 0));
    std::ofstream(folder / "history_backup.jsonl") << "{}\n";

    em._prune_excel_backups(folder);

    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder))
        left.insert(name_of(e.path()));
    // notes.txt is the oldest file here and still stays: pruning touches only workbooks, which
    // also protects the history log in the same folder.
    std::set<std::string> expected{"y100.XLSX", "dec3.xlsx", "jan11.xlsx", "notes.txt", "history_backup.jsonl"};
    for (int i = 0; i < 30; ++i)
        expected.insert("t" + std::to_string(100 + i) + ".xlsx");
    EXPECT_EQ(left, expected);
}

TEST_F(ExcelBackups, HistoryLogIsWrittenOnlyAfterASuccessfulUpdate) {
    const fs::path log = folder / "history_backup.jsonl";
    em.update_excel(
        {loan("1001", "星屑の庭 1", "2024/5/10"), loan("1001", "", "2024/5/11")}, {}, {"1001"}, "中央図書館");
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::string second;
    EXPECT_FALSE(std::getline(in, second)) << "a loan without a title has no line";
    // Keys in fixed order, ", " and ": " separators, Japanese unescaped, 冊数 as a number.
    const std::string tail =
        ", \"library_name\": \"中央図書館\", \"source_file\": \"【中央図書館】library_data.xlsx\", "
        "\"login_id\": \"1001\", \"count\": 1, \"title\": \"星屑の庭 1\", \"return_date\": "
        "\"2024/5/10\"}";
    EXPECT_EQ(line.rfind("{\"captured_at\": \"", 0), 0u) << line;
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // Pins the length of captured_at without knowing the time: 19 characters to the second, with
    // no fraction and no zone.
    EXPECT_EQ(line.size(), std::string("{\"captured_at\": \"2024-05-10T09:30:00\"").size() + tail.size());

    // A failed save appends nothing.
    const std::string before = file_bytes(log);
    // The marker makes the workbook count as held by another program, so the save fails. The log
    // must be written after the save, or it would list a loan the workbook lacks.
    std::ofstream(data_dir() / u8("~$【中央図書館】library_data.xlsx")) << "owner";
    EXPECT_THROW(em.update_excel({loan("1001", "星屑の庭 2", "2024/5/10")}, {}, {"1001"}, "中央図書館"),
                 PermissionError);
    EXPECT_EQ(file_bytes(log), before);
}

// --- locks ----------------------------------------------------------------------------------

class ExcelLocks : public DataFolderTest {};

TEST_F(ExcelLocks, MarkerFilesMeanLockedAndTheSelectionStays) {
    ExcelManager em;
    em.set_library_name("中央図書館");
    // Selects a second library, so the questions about 中央図書館 concern a file that isn't the
    // selected one.
    em.set_library_name("西図書館");
    const fs::path west = em.excel_path;
    const std::string name = "【中央図書館】library_data.xlsx";

    EXPECT_FALSE(em.is_output_file_locked("中央図書館"));
    EXPECT_FALSE(em.is_output_file_locked("北図書館")); // no file, no lock
    // Two naming schemes are recognised: ~$ before the whole name, and the name between .~lock.
    // and #.
    for (const std::string& marker : {"~$" + name, ".~lock." + name + "#"}) {
        const fs::path m = data_dir() / u8(marker);
        std::ofstream(m) << "owner";
        EXPECT_TRUE(em.is_output_file_locked("中央図書館")) << marker;
        EXPECT_FALSE(em.is_output_file_locked()) << "the selected file is " << name_of(em.excel_path);
        // Removed before the next round, so the second marker has to be noticed on its own.
        fs::remove(m);
    }
    EXPECT_EQ(em.excel_path, west);
    EXPECT_EQ(em.current_filename, "【西図書館】library_data.xlsx");
}

TEST_F(ExcelLocks, SaveAgainstAHeldFileFailsWithThePermissionErrorAndChangesNothing) {
    ExcelManager em;
    em.update_excel({loan("1001", "星屑の庭 1", "2024/5/10")}, {}, {"1001"}, "中央図書館");
    const std::string before = file_bytes(em.excel_path);
    const auto before_time = fs::last_write_time(em.excel_path);
    std::ofstream(data_dir() / u8("~$【中央図書館】library_data.xlsx")) << "owner";

    // Loading still works while the file is held; only replacing it is refused.
    auto wb = em._load_workbook_for_edit();
    wb->sheet(0).set_value(10, 1, xlsx::CellValue::text("changed"));
    // Caught by hand because the kind and the message are checked too. The message must give the
    // file's name but not the folder it lies in.
    try {
        em._save_workbook_safely(*wb, "update");
        FAIL() << "save against a held file succeeded";
    } catch (const PermissionError& e) {
        EXPECT_STREQ(e.kind(), "PermissionError");
        EXPECT_NE(std::string(e.what()).find("library_data.xlsx"), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(root_.string()), std::string::npos) << "file name only";
    }
    EXPECT_EQ(file_bytes(em.excel_path), before);
    // Equal bytes alone would also fit a file rewritten with the same content; the unchanged time
    // rules that out.
    EXPECT_EQ(fs::last_write_time(em.excel_path), before_time);
    EXPECT_TRUE(files_in(data_dir(), ".tmp.xlsx").empty());

    // The fetch surfaces the same kind and leaves the file as it was.
    EXPECT_THROW(em.update_excel({loan("1001", "星屑の庭 2", "2024/5/10")}, {}, {"1001"}, "中央図書館"),
                 PermissionError);
    EXPECT_EQ(file_bytes(em.excel_path), before);
    EXPECT_TRUE(files_in(data_dir(), ".tmp.xlsx").empty());
}

TEST_F(ExcelLocks, FileLockedByAnotherHolderIsNeitherReplacedNorReportedFree) {
    ExcelManager em;
    em.update_excel({loan("1001", "星屑の庭 1", "2024/5/10")}, {}, {"1001"}, "中央図書館");
    const std::string before = file_bytes(em.excel_path);
    // An exclusive lock on its own open file, as office programs here take one.
    const int fd = ::open(em.excel_path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(em.is_output_file_locked());
    EXPECT_THROW(em.update_excel({loan("1001", "星屑の庭 2", "2024/5/10")}, {}, {"1001"}, "中央図書館"),
                 PermissionError);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    EXPECT_EQ(file_bytes(em.excel_path), before);
    EXPECT_TRUE(files_in(data_dir(), ".tmp.xlsx").empty());
    // No state is kept from the refusal: once the lock is released, the file is reported free
    // again.
    EXPECT_FALSE(em.is_output_file_locked());
}

// Root writes into read-only folders and files regardless of their modes, so the unwritable
// cases run in a child that has given up root (the test itself runs as root here).
template <class F> int run_as_nobody(F&& body) {
    // The child reports through its exit code, since a failed expectation there would be recorded
    // only in its own copy of the test state. 90 means root could not be given up, and 99 that the
    // child did not exit normally.
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(90);
        // _exit ends the child here, without the exit handlers it copied from the test process.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(ExcelLocks, UnwritableFolderAndFileAreReportedAsPermissionErrors) {
    ExcelManager em;
    em.update_excel({loan("1001", "星屑の庭 1", "2024/5/10")}, {}, {"1001"}, "中央図書館");
    const std::string before = file_bytes(em.excel_path);
    // Readable for everyone, writable for nobody but root.
    fs::permissions(root_, fs::perms::all, fs::perm_options::replace);
    // Without write permission on the folder, neither a temporary file can be created nor a rename
    // done, whatever the workbook's own mode is.
    fs::permissions(data_dir(), fs::perms(0555), fs::perm_options::replace);
    fs::permissions(em.excel_path, fs::perms(0444), fs::perm_options::replace);
    fs::permissions(em._backup_folder(), fs::perms(0555), fs::perm_options::replace);

    // 0: permission error and no temporary file; other codes name what went wrong.
    int code = run_as_nobody([&] {
        try {
            ExcelManager child;
            // A file that can't be opened for writing counts as locked, although no marker or lock
            // exists.
            if (child.is_output_file_locked("中央図書館") != true)
                return 3; // the append-open test sees the file as held
            child.set_library_name("中央図書館", false);
            auto wb = child._load_workbook_for_edit();
            wb->sheet(0).set_value(10, 1, xlsx::CellValue::text("changed"));
            child._save_workbook_safely(*wb, "update");
            return 1;
        } catch (const PermissionError&) {
            return files_in(data_dir(), ".tmp.xlsx").empty() ? 0 : 4;
        } catch (...) {
            return 2;
        }
    });
    // Modes are restored before the checks, so a failing check can't leave folders behind that
    // cleanup is unable to empty.
    fs::permissions(data_dir(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(em._backup_folder(), fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(em.excel_path, fs::perms(0644), fs::perm_options::replace);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file_bytes(em.excel_path), before);
}

} // namespace
} // namespace shelfwise::testing
