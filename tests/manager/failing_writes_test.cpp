// SPDX-License-Identifier: GPL-3.0-or-later
// Failing writes, step by step: the platform layer's fault seam (SHELFWISE_FAULT_INJECTION) makes
// the Nth write, fsync, rename or close fail, with EIO and with ENOSPC (a full disk). For the
// configuration save, the preferences save, the workbook save with its backup, and the debug and
// audit logs, every N from 1 is tried until the operation runs through untouched. A failed step
// of the file itself is reported (false or an exception) and leaves the old file intact byte for
// byte; a failed step of a log line the operation writes is silent, and then the save must have
// written the new file whole. No partial file ever stands under the real name, and no temporary
// file is left.

#include "temp_data_folder.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <manager/catalog_preferences.h>
#include <platform/fault_injection.h>
#include <workbook/excel_manager.h>
#include <xlsx/xlsx.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
namespace fi = platform::fault_injection;
using testing::TempDataFolder;

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file under folder, as paths relative to it.
std::set<std::string> files_under(const fs::path& folder) {
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            files.insert(fs::relative(it->path(), folder).generic_string());
    return files;
}

struct Outcome {
    bool succeeded = false;
};

// Runs operation with the nth file step failing, for n = 1, 2, ... until it succeeds with no
// step failed; check(n, outcome) judges each failed attempt. Gives the number of steps the
// untouched operation took.
long every_failing_step(int error,
                        const std::function<bool()>& operation,
                        const std::function<void(long, bool)>& check_failed_attempt) {
    for (long n = 1; n < 200; ++n) {
        fi::fail_nth_step(n, error);
        bool ok = false;
        try {
            ok = operation();
        } catch (const std::exception&) {
            ok = false;
        }
        const long seen = fi::steps_seen();
        fi::stop();
        if (seen < n) {
            EXPECT_TRUE(ok) << "no step failed, yet the operation reported a failure (n=" << n << ")";
            return seen;
        }
        check_failed_attempt(n, ok);
    }
    ADD_FAILURE() << "the operation never ran through";
    return -1;
}

class FailingWrites : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { fi::stop(); }
    TempDataFolder data_{"shelfwise-failing-writes"};
};

TEST_P(FailingWrites, ConfigurationSaveKeepsTheOldFileOrWritesTheNewOneWhole) {
    ConfigManager manager;
    Config config = manager.load_config();
    config["email"]["result_email"] = "old@example.com";
    ASSERT_TRUE(manager.save_config(config));
    std::string old_bytes = bytes_of(manager.config_path());
    const auto old_files = files_under(data_.data());
    int failures = 0;

    config["email"]["result_email"] = "new@example.com";
    const long steps = every_failing_step(
        GetParam(),
        [&] { return manager.save_config(config); },
        [&](long n, bool ok) {
            // A failed log line is silent and the save goes on; any other failure keeps the old file.
            failures += !ok;
            if (ok) {
                ConfigManager reader;
                EXPECT_EQ(reader.load_config()["email"]["result_email"], "new@example.com") << "step " << n;
                old_bytes = bytes_of(manager.config_path());
                config["email"]["result_email"] = "new@example.com";
            } else {
                EXPECT_EQ(bytes_of(manager.config_path()), old_bytes) << "step " << n;
            }
            std::set<std::string> now = files_under(data_.data());
            now.erase("debug/debug.log");
            std::set<std::string> expected = old_files;
            expected.erase("debug/debug.log");
            EXPECT_EQ(now, expected) << "a temporary file was left after failing step " << n;
        });
    EXPECT_GE(steps, 4); // write, fsync, close, rename at the least
    EXPECT_GE(failures, 4);
    ConfigManager again;
    EXPECT_EQ(again.load_config()["email"]["result_email"], "new@example.com");
    EXPECT_TRUE(again.config_valid);
}

TEST_P(FailingWrites, PreferencesSaveKeepsTheOldFileOrWritesTheNewOneWhole) {
    fs::create_directories(data_.data());
    const fs::path workbook = data_.data() / "【東図書館】library_data.xlsx";
    catalog::CatalogPreferences preferences(workbook);
    preferences.update({{"history_months", 6}});
    const std::string old_bytes = bytes_of(preferences.path);
    const auto old_files = files_under(data_.data());
    int failures = 0;

    every_failing_step(
        GetParam(),
        [&] {
            catalog::CatalogPreferences fresh(workbook);
            fresh.update({{"history_months", 12}});
            return true;
        },
        [&](long n, bool ok) {
            failures += !ok;
            if (ok) {
                EXPECT_EQ(catalog::CatalogPreferences(workbook).history_months(), 12) << "step " << n;
                catalog::CatalogPreferences(workbook).update({{"history_months", 6}});
            }
            EXPECT_EQ(bytes_of(preferences.path), old_bytes) << "step " << n;
            EXPECT_EQ(files_under(data_.data()), old_files) << "step " << n;
        });
    EXPECT_GE(failures, 4);
    EXPECT_EQ(catalog::CatalogPreferences(workbook).history_months(), 12);
    EXPECT_EQ(files_under(data_.data()), old_files);
}

TEST_P(FailingWrites, WorkbookSaveAndItsBackupNeverLeaveAPartialWorkbook) {
    ExcelManager excel;
    excel.set_library_name("東図書館");
    const std::string old_bytes = bytes_of(excel.excel_path);
    auto workbook = excel._load_workbook_for_edit();
    workbook->sheet(0).set_value(5, 3, xlsx::CellValue::text("星屑の庭 2"));
    int failures = 0;

    every_failing_step(
        GetParam(),
        [&] {
            excel._save_workbook_safely(*workbook, "update");
            return true;
        },
        [&](long n, bool ok) {
            failures += !ok;
            // The workbook under its name is the old one or the new one, never a partial file.
            const std::string now = bytes_of(excel.excel_path);
            if (now != old_bytes) {
                EXPECT_NO_THROW(ExcelManager::_validate_excel_file(excel.excel_path)) << "step " << n;
            }
            for (const auto& f : files_under(data_.data())) {
                EXPECT_EQ(f.find(".tmp"), std::string::npos) << f << " after failing step " << n;
                EXPECT_EQ(f.find(".partial"), std::string::npos) << f << " after failing step " << n;
                if (f.size() > 5 && f.substr(f.size() - 5) == ".xlsx") {
                    EXPECT_NO_THROW(ExcelManager::_validate_excel_file(data_.data() / f)) << f << " step " << n;
                }
            }
        });
    EXPECT_GE(failures, 1);
    // The saved workbook holds the change.
    auto reread = excel._load_workbook_for_edit();
    EXPECT_EQ(reread->sheet(0).value(5, 3).to_display_text(), "星屑の庭 2");
    for (const auto& f : files_under(data_.data()))
        EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

TEST_P(FailingWrites, LogsStaySilentAndKeepWholeLines) {
    write_debug_log("first line");
    write_audit_log("INFO", "first_event");
    every_failing_step(
        GetParam(),
        [&] {
            write_debug_log("second line");
            write_audit_log("INFO", "second_event", "run-1", {{"card_number", "1000200030"}});
            return true;
        },
        [&](long, bool ok) { EXPECT_TRUE(ok); });
    // Each line is there whole or not at all.
    for (const fs::path& log : {get_debug_log_path(), get_audit_log_path()}) {
        std::istringstream lines(bytes_of(log));
        for (std::string line; std::getline(lines, line);) {
            if (log == get_audit_log_path()) {
                EXPECT_TRUE(nlohmann::json::accept(line)) << line;
            } else {
                EXPECT_TRUE(line.find("line") != std::string::npos) << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Errors,
                         FailingWrites,
                         ::testing::Values(EIO, ENOSPC),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == EIO ? "EIO" : "ENOSPC");
                         });

} // namespace
} // namespace shelfwise
