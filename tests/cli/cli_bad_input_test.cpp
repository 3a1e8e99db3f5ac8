// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile and damaged files where the program reads: each case puts one thing in the way (a FIFO,
// a link to a device, a folder, a file nested past any limit, a card list without cards), runs
// the built shelfwise-cli or the reader concerned, and checks the exit code, the line shown and
// that no other file of the data folder changed.

#include "cli_support.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <foundation/config_manager.h>
#include <foundation/errors.h>
#include <manager/catalog_preferences.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using testing::run_cli;

// Puts an obstacle where the program expects a readable file and checks that it is refused with a
// message, without a hang and without damage to other files. The first test runs the built program
// once per case, each in its own data folder, and compares snapshots of that folder from before
// and after the run. The second calls the preferences and workbook readers directly, with one
// folder and one workbook for all its cases.
const std::string LIBRARY = "中央図書館";

fs::path workbook_path(const testing::TempDataFolder& data) {
    return data.data() / fs::path(u8"【中央図書館】library_data.xlsx");
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the program is started.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// nested(3) gives "[[[]]]". The text is well-formed JSON, so depth is the only thing a reader can
// object to.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Call it while a TempDataFolder exists: the second test then finds the workbook inside that
// folder.
void make_workbook() {
    ExcelManager excel;
    excel.update_excel(
        {{{"ログインID", "1000000011"}, {"書名", "星屑の庭 3"}, {"返却日", "2031/1/20"}}}, {}, {"1000000011"}, LIBRARY);
}

struct Case {
    std::string name;
    std::function<void(const testing::TempDataFolder&)> arrange;
    // Passed to the program as they stand. The status differs by cause: 2 where the configuration
    // has no usable card, 1 where a file cannot be read.
    std::vector<std::string> args;
    int status;
    std::string line;                 // shown on standard output or error
    std::vector<std::string> changed; // files that may change besides the key (relative to the data folder)
};

TEST(CliBadInput, FilesInTheProgramsWayWithTheirExitCodesAndLines) {
    // In the case nested past the limit, 100,000 levels stand against a limit of 256. That case
    // allows config.json.corrupt to appear, but config.json itself is still compared and must keep
    // its content.
    const std::vector<Case> cases = {
        {"a card list without a card",
         [](const auto& data) {
             // The users list holds a string, a null and a number, so it has entries but none with
             // a card number. The message differs from the one for an empty list in the next case.
             write_text(data.data() / "config.json",
                        R"({"libraries": [{"name": "中央図書館", "target_url": "http://127.0.0.1:9/licsxp-opac/",
                            "users": ["abc", null, 3]}], "library_name": "中央図書館"})");
         },
         {"check"},
         2,
         "接続確認できるカードがありません（カード番号のない登録だけです）。図書館設定でカードを登録し直してください",
         {}},
        {"no card at all",
         [](const auto&) { testing::write_demo_config(LIBRARY, "http://127.0.0.1:9/licsxp-opac/", {}); },
         {"check"},
         2,
         "ユーザーが登録されていません",
         {}},
        {"config.json a FIFO",
         [](const auto& data) { ASSERT_EQ(::mkfifo((data.data() / "config.json").c_str(), 0600), 0); },
         {"check"},
         1,
         "config.json: 通常のファイルではありません（パイプやデバイスなど）",
         {}},
        {"config.json a link to a device that never ends",
         [](const auto& data) { fs::create_symlink("/dev/zero", data.data() / "config.json"); },
         {"check"},
         1,
         "config.json: 通常のファイルではありません（パイプやデバイスなど）",
         {}},
        {"config.json nested past the limit",
         [](const auto& data) { write_text(data.data() / "config.json", nested(100000)); },
         {"check"},
         1,
         "JSONの入れ子が深すぎます（上限256段）",
         {"config.json.corrupt"}},
        {"the workbook a FIFO",
         [](const auto& data) {
             // The configuration has to be in order here, with a card, so that the command gets as
             // far as the workbook.
             testing::write_demo_config(LIBRARY, "http://127.0.0.1:9/licsxp-opac/", {{"1000000011", "pw"}});
             ASSERT_EQ(::mkfifo(workbook_path(data).c_str(), 0600), 0);
         },
         {"calendar"},
         1,
         "通常のファイルではありません（パイプやデバイスなど）",
         {}},
        {"a folder in the workbook's place",
         [](const auto& data) {
             testing::write_demo_config(LIBRARY, "http://127.0.0.1:9/licsxp-opac/", {{"1000000011", "pw"}});
             fs::create_directory(workbook_path(data));
         },
         {"calendar"},
         1,
         "ファイルの場所がフォルダになっています",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDataFolder data;
        fs::create_directories(data.data());
        c.arrange(data);
        // Taken after arrange(), so the files that the case itself puts there are part of the
        // expected state.
        const auto before = testing::snapshot_files(data.data(), "debug");
        const auto run = run_cli(c.args);
        EXPECT_EQ(run.status, c.status);
        // The line may come on either stream, so both are searched together.
        const std::string shown = run.out + run.err;
        EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
        // A C++ type name in the output would mean that a raw library error reached the user.
        EXPECT_EQ(shown.find("std::"), std::string::npos) << shown;
        // The program makes its key at every start when there is none.
        auto after = testing::snapshot_files(data.data(), "debug");
        auto expected = before;
        // The key and the allowed files are taken out of both snapshots, because they may be new,
        // changed or absent. Erasing a name that is not there does nothing.
        for (auto* files : {&after, &expected}) {
            files->erase(".secret_key");
            for (const auto& allowed : c.changed)
                files->erase(allowed);
        }
        EXPECT_EQ(after, expected) << "another file of the data folder changed";
    }
}

// The readers the reservation and the fetch go through, over the same kind of files.
TEST(CliBadInput, PreferencesAndWorkbookReadersRefuseWithTheirMessages) {
    // The folder has to exist before make_workbook(), and it outlives every case below.
    testing::TempDataFolder data;
    make_workbook();
    ExcelManager excel;
    const fs::path workbook = excel.get_read_path(LIBRARY);
    // The preferences file is found from the workbook's path, so the obstacles below are placed at
    // this derived path.
    const fs::path preferences = catalog::CatalogPreferences::path_for(workbook);
    // The bytes from before the first case are the reference for every case. The cast turns the u8
    // literal into the plain string that the snapshot uses as its key.
    const std::string workbook_bytes =
        testing::snapshot_files(data.data(), "debug")
            .at(std::string(reinterpret_cast<const char*>(u8"【中央図書館】library_data.xlsx")));

    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"nested 100,000 levels deep", [&] { write_text(preferences, nested(100000)); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(preferences.c_str(), 0600), 0); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/zero", preferences); }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        // Clears the obstacle of the previous case; on the first pass there is nothing to remove,
        // which is no error. For a link, the link goes and not the device behind it.
        fs::remove(preferences);
        arrange();
        try {
            // Reading happens in the constructor, so the refusal has to come from this line.
            const catalog::CatalogPreferences read(workbook);
            ADD_FAILURE() << "read without complaint";
        } catch (const ValueError& e) {
            // Only the start of the text has to be the fixed message; details may follow it.
            EXPECT_EQ(std::string(e.what()).rfind(catalog::BROKEN_PREFERENCES_MESSAGE, 0), 0u) << e.what();
        }
        // The same obstacle must also stop the refresh, which would otherwise be free to rewrite
        // the workbook.
        EXPECT_THROW(excel.refresh_reservation_candidates(LIBRARY), ValueError);
        EXPECT_EQ(testing::snapshot_files(data.data(), "debug")
                      .at(std::string(reinterpret_cast<const char*>(u8"【中央図書館】library_data.xlsx"))),
                  workbook_bytes)
            << "the workbook stays as it was";
    }
}

} // namespace
} // namespace shelfwise
