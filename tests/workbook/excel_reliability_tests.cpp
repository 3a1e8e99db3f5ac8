// SPDX-License-Identifier: GPL-3.0-or-later
// Saves interrupted at random moments never lose the workbook.

#include "excel_test_support.h"

#include <iostream>
#include <random>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include <sys/wait.h>

namespace shelfwise::testing {
namespace {

// Repeatedly saves a large workbook in a forked child, kills the child after a random delay and
// reads the file back in the parent. The parent sets a new marker in its own copy before each
// fork, so the child saves exactly that generation. The marker found on disk tells which save won,
// and becomes the old generation of the next trial.
const std::string LIB = "中央図書館";
constexpr int MARKER_ROW = 1;
constexpr int MARKER_COL = 10;

// Reads the file from disk again, so a damaged workbook shows up here as an exception.
std::string marker_of(const fs::path& path) {
    return xlsx::read_file(path, xlsx::ReadMode::ValuesOnly).sheet(0).value(MARKER_ROW, MARKER_COL).to_display_text();
}

class ExcelReliability : public DataFolderTest {};

TEST_F(ExcelReliability, SavesKilledAtRandomMomentsLeaveTheOldOrTheNewWorkbook) {
    ExcelManager em;
    em.set_library_name(LIB);
    auto wb = em._load_workbook_for_edit();
    // Enough rows that a save takes a while and kills land in every step of it.
    auto& history = wb->sheet(2);
    for (int r = 2; r < 3000; ++r)
        history.append_row({xlsx::CellValue::text("1001"),
                            xlsx::CellValue::number(r),
                            xlsx::CellValue::text("星屑の庭 " + std::to_string(r)),
                            xlsx::CellValue::text("2024-05-10")});
    wb->sheet(0).set_value(MARKER_ROW, MARKER_COL, xlsx::CellValue::text("generation-0"));
    // Puts generation-0 on disk, so the first killed save already has an old workbook to fall back
    // to.
    em._save_workbook_safely(*wb, "test");

    // One save's duration only spreads the kill moments over it; nothing is asserted on time.
    const auto start = std::chrono::steady_clock::now();
    // Timed on the second save, when a file is already there to be replaced, as in the trials.
    em._save_workbook_safely(*wb, "test");
    const auto save_micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();

    std::mt19937 rng(20240510);
    // Reaches past the end of a save: 10000 us gives delays from 0 to 15001, so some children
    // finish before the kill.
    std::uniform_int_distribution<long> delay(0, save_micros * 3 / 2 + 1);
    std::string current = "generation-0";
    int kept_old = 0, took_new = 0, leftovers = 0;
    const int trials = 120;
    for (int trial = 1; trial <= trials; ++trial) {
        const std::string next = "generation-" + std::to_string(trial);
        wb->sheet(0).set_value(MARKER_ROW, MARKER_COL, xlsx::CellValue::text(next));
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                em._save_workbook_safely(*wb, "test");
                // _exit skips destructors and exit handlers, so the child cannot remove the data
                // folder the parent still uses.
                _exit(0);
            } catch (...) {
                _exit(1);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        // A child that has already ended keeps its pid until waitpid, so the signal cannot hit
        // another process.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "save failed in trial " << trial;

        std::string found;
        ASSERT_NO_THROW(found = marker_of(em.excel_path)) << "workbook unreadable after trial " << trial;
        ASSERT_TRUE(found == current || found == next) << "trial " << trial << " found " << found;
        auto temps = files_in(data_dir(), ".tmp.xlsx");
        if (completed) {
            ASSERT_EQ(found, next) << trial;
            ASSERT_TRUE(temps.empty()) << "a completed save left " << name_of(temps.front());
        }
        // A killed save may leave its temporary file; it never replaces anything, so clear it
        // for the next trial's check.
        leftovers += static_cast<int>(temps.size());
        for (const auto& t : temps)
            fs::remove(t);
        (found == next ? took_new : kept_old) += 1;
        // A kill before the replacement leaves the old marker, so the next trial may legitimately
        // find a generation several trials back.
        current = found;
    }
    std::cout << "[ reliability ] " << trials << " killed or completed saves: " << took_new << " new, " << kept_old
              << " old, " << leftovers << " temporary files left by killed saves (one save ~" << save_micros << " us)"
              << std::endl;
}

} // namespace
} // namespace shelfwise::testing
