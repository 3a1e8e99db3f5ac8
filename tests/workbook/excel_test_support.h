// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared fixture of the ExcelManager tests: a private data folder per test (LOCALAPPDATA points
// into a fresh temporary directory), and small readers for files and sheets.

#include "temp_data_folder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>
#include <xlsx/xlsx.h>

namespace shelfwise::testing {

namespace fs = std::filesystem;

// Builds the records the workbook tests feed in and reads back the files they leave. The record
// helpers use the same Japanese keys that the sheets show as headers. Paths and UTF-8 strings are
// converted in both directions, so that Japanese file names come through unchanged. Paths from the
// fixture are usable only after its SetUp has run, and the folder lasts until TearDown.
inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A path built from char8_t text is read as UTF-8 whatever the locale; one built from a plain
// string need not be.
inline fs::path u8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

inline std::string name_of(const fs::path& p) {
    auto s = p.filename().u8string();
    return std::string(s.begin(), s.end());
}

// A missing folder gives an empty list, and subfolders are not searched. The size check comes
// first, since the subtraction would wrap around for names shorter than the suffix.
inline std::vector<fs::path> files_in(const fs::path& folder, const std::string& suffix = "") {
    std::vector<fs::path> out;
    if (!fs::exists(folder))
        return out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string n = name_of(e.path());
        if (e.is_regular_file() && n.size() >= suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e.path());
    }
    return out;
}

inline LoanRecord loan(const std::string& card, const std::string& title, const std::string& due) {
    return {{"ログインID", card}, {"書名", title}, {"返却日", due}};
}

// Rank and pickup deadline are always present as keys, with empty text when not given.
inline ReservationRecord reservation(const std::string& card,
                                     const std::string& title,
                                     const std::string& status,
                                     const std::string& rank = "",
                                     const std::string& pickup = "") {
    return {{"ログインID", card}, {"書名", title}, {"予約状況", status}, {"順位", rank}, {"取置期限日", pickup}};
}

// yyyy/m/d of today plus days, in local time (the form the library site shows).
inline std::string site_date(int days_from_today) {
    auto t = std::chrono::system_clock::now() + std::chrono::hours(24 * days_from_today);
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // Month and day are not padded: 1 May 2024 gives "2024/5/1".
    return std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday);
}

inline std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // -1 lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class DataFolderTest : public ::testing::Test {
protected:
    // A fixture that overrides this must call it before using data_dir().
    void SetUp() override {
        folder_.emplace("shelfwise-workbook");
        root_ = folder_->root();
    }
    void TearDown() override { folder_.reset(); }

    fs::path data_dir() const { return root_ / "Shelfwise"; }
    xlsx::Workbook read(const fs::path& p) const { return xlsx::read_file(p); }

    fs::path root_;

private:
    std::optional<shelfwise::testing::TempDataFolder> folder_;
};

} // namespace shelfwise::testing
