// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The manager window tests' workbook: written by the program itself from a fetch of the demo
// library site (headless Chromium), with a fixture that adds a loan due in three days to the
// sample. The fetch runs once per day and build folder: the first test to need it fetches under
// a file lock and keeps the workbook under artifacts/app; the others copy it. Fixture dates are
// relative to today, hence one file per day.

#include "app_test_support.h"

#include <chrono>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <service/fetch_service.h>
#include <sys/file.h>

#include <foundation/config_manager.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app::testing {

inline constexpr const char* MANAGER_LIBRARY = "デモ市立図書館";

inline std::string today_text() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// The sample fixture with one more loan on the second card, due in three days.
inline std::filesystem::path manager_fixture(const std::filesystem::path& folder) {
    std::ifstream in(demo_opac::DemoOpacProcess::fixture("sample.json"));
    nlohmann::json fixture = nlohmann::json::parse(in);
    fixture["cards"][1]["loans"].push_back(
        {{"id", "L205"}, {"title", "古書店の猫 3"}, {"lent", "-11d"}, {"due", "+3d"}});
    const auto file = folder / "manager-fixture.json";
    std::ofstream(file) << fixture.dump(2);
    return file;
}

// The configuration of the demo library: address, both cards tested successfully.
inline void write_manager_config(const std::string& url) {
    ConfigManager store;
    Config config = store.load_config();
    config["library_name"] = MANAGER_LIBRARY;
    config["target_url"] = url;
    store.add_user(config, "1000200030", "demo-pass-1");
    store.add_user(config, "1000200047", "demo-pass-2");
    for (auto& card : config["users"]) {
        card["connection_status"] = "verified";
        card["last_status"] = "success";
    }
    ASSERT_TRUE(store.save_config(config));
}

// Fetches both cards into a throw-away data folder and copies the workbook to `target`.
inline void fetch_demo_workbook(const std::filesystem::path& target) {
    TempDataFolder folder("shelfwise-manager-fetch");
    demo_opac::DemoOpacOptions site_options;
    site_options.fixture_path = manager_fixture(folder.root()).string();
    demo_opac::DemoOpacProcess site(site_options);
    write_manager_config(site.login_url());
    ConfigManager store;
    Config config = store.load_config();
    OPACScraper scraper(config, false);
    scraper.set_browser_launcher([](bool, int slow_mo_ms) { return launch_browser(true, slow_mo_ms); });
    scraper.set_run_pause([](std::chrono::milliseconds) {});
    ExcelManager excel;
    FetchService service(store, config, scraper, excel);
    FetchRunUi ui;
    ui.log = [](const std::string&, bool) {};
    ui.show_warning = [](const std::string& t, const std::string& s) { ADD_FAILURE() << t << ": " << s; };
    ui.show_error = [](const std::string& t, const std::string& s) { ADD_FAILURE() << t << ": " << s; };
    ASSERT_EQ(service.precheck(ui), FetchPrecheck::READY);
    const FetchRunResult result = service.run(ui);
    ASSERT_EQ(result.outcome, FetchOutcome::WRITTEN) << result.error_text;
    const auto temp = target.string() + ".part";
    std::filesystem::copy_file(excel.excel_path, temp, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(temp, target);
}

// Today's fetched workbook (fetched now when there is none yet).
inline std::filesystem::path demo_workbook() {
    const auto folder = artefact_folder();
    // Named also by the test program's build time: a workbook fetched by an older build of the
    // program (without a sheet it now makes) is never taken for today's.
    const auto built = std::filesystem::last_write_time("/proc/self/exe").time_since_epoch().count();
    const auto target = folder / ("manager-demo-" + today_text() + "-" + std::to_string(built) + ".xlsx");
    const auto lock_path = folder / "manager-demo.lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + lock_path.string());
    ::flock(fd, LOCK_EX);
    if (!std::filesystem::exists(target))
        fetch_demo_workbook(target);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return target;
}

// A test's data folder with the demo library configured and today's workbook in place.
struct ManagerData {
    TempDataFolder folder;
    std::filesystem::path workbook;

    ManagerData() {
        const auto source = demo_workbook();
        write_manager_config("http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do");
        workbook = folder.data() / ExcelManager::filename_for_library(MANAGER_LIBRARY);
        std::filesystem::copy_file(source, workbook, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(workbook,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
};

} // namespace shelfwise::app::testing
