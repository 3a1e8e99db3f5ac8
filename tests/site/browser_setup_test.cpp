// SPDX-License-Identifier: GPL-3.0-or-later
// The browser check and its installer run, with small scripts standing in for the installer.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <foundation/errors.h>
#include <site/browser_launcher.h>

namespace shelfwise {
namespace {

// A setup that finds no browser anywhere, so that the installer runs.
BrowserSetup nothing_installed(std::vector<std::string> installer, int timeout_ms = 10000) {
    BrowserSetup setup;
    // Both settings are needed: the path does not exist, and switching off the PATH search keeps a
    // browser on the test machine from being found.
    setup.search_locations = {"/nonexistent/msedge.exe"};
    setup.search_path_variable = false;
    setup.installer_command = std::move(installer);
    setup.installer_timeout_ms = timeout_ms;
    return setup;
}

// The verdict comes back through result. Callers start it at the opposite of what they expect, so
// a value that was never written fails the test.
std::vector<std::string> run_check(const BrowserSetup& setup, bool& result) {
    std::vector<std::string> lines;
    result = ensure_browser_installed([&](const std::string& line) { lines.push_back(line); }, setup);
    return lines;
}

const std::vector<std::string> BANNER = {"",
                                         std::string(60, '='),
                                         "🔧 初回実行のためブラウザをセットアップしています...",
                                         "   この処理は数分かかる場合があります。お待ちください。",
                                         std::string(60, '='),
                                         ""};

TEST(BrowserSetup, PresentBrowserIsReportedWithoutAnyLine) {
    BrowserSetup setup;
    // The missing first location has to be skipped for the second. This test needs a browser at
    // /usr/bin/chromium on the machine.
    setup.search_locations = {"/nonexistent/msedge.exe", "/usr/bin/chromium"};
    setup.search_path_variable = false;
    bool ok = false;
    EXPECT_TRUE(run_check(setup, ok).empty());
    EXPECT_TRUE(ok);
}

TEST(BrowserSetup, ConfiguredBrowserPathComesFirst) {
    const auto setup = browser_setup_from_config({{"browser_path", "/usr/bin/chromium"}});
    EXPECT_EQ(setup.browser_path, "/usr/bin/chromium");
    const auto candidates = browser_candidates(setup);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "/usr/bin/chromium");
    // A value that is not a string counts as no configured path and does not throw.
    EXPECT_TRUE(browser_setup_from_config({{"browser_path", 3}}).browser_path.empty());
}

TEST(BrowserSetup, InstallerFailureReportsItsStandardError) {
    bool ok = true;
    const auto lines = run_check(nothing_installed({"/bin/sh", "-c", "echo 'no package source' >&2; exit 1"}), ok);
    EXPECT_FALSE(ok);
    // 1 + 6 + 3 = 10 lines; the last three are a blank, the error and a blank.
    ASSERT_EQ(lines.size(), 1 + BANNER.size() + 3);
    EXPECT_EQ(lines[0].rfind("[WARN] ", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + BANNER.size()), BANNER);
    EXPECT_EQ(lines[7], "");
    // The installer's standard error is passed on as it came, with the newline that echo added.
    EXPECT_EQ(lines[8], "❌ ブラウザインストールエラー: no package source\n");
    EXPECT_EQ(lines[9], "");
}

TEST(BrowserSetup, InstallerPastItsLimitIsStoppedAndReported) {
    bool ok = true;
    // The child of the shell holds the output open; the limit must end it too.
    const auto lines = run_check(nothing_installed({"/bin/sh", "-c", "sleep 30; echo done"}, 300), ok);
    EXPECT_FALSE(ok);
    // One line more than for an installer that ran and failed: after a timeout the manual step is
    // named too.
    ASSERT_EQ(lines.size(), 1 + BANNER.size() + 4);
    EXPECT_EQ(lines[8], "❌ ブラウザインストールがタイムアウトしました");
    EXPECT_EQ(lines[9], manual_browser_install_line());
    EXPECT_EQ(lines[9].rfind("   手動でインストールしてください: ", 0), 0u);
    EXPECT_EQ(lines[10], "");
}

TEST(BrowserSetup, SuccessfulInstallerReturnsTrue) {
    bool ok = false;
    const auto lines = run_check(nothing_installed({"/bin/sh", "-c", "echo installed"}), ok);
    EXPECT_TRUE(ok);
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end, so the check does not depend on how many lines come before; the ASSERT
    // above keeps the index in range.
    EXPECT_EQ(lines[lines.size() - 2], "✅ ブラウザのインストールが完了しました");
}

TEST(BrowserSetup, InstallerThatCannotStartAndMissingInstallerNameTheManualStep) {
    bool ok = true;
    auto lines = run_check(nothing_installed({"/nonexistent/installer", "install"}), ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(lines.size(), 1 + BANNER.size() + 4);
    // Failing to start differs from exiting with an error: here the manual step follows the error
    // line.
    EXPECT_EQ(lines[8].rfind("❌ ブラウザインストールエラー: ", 0), 0u);
    EXPECT_EQ(lines[9], manual_browser_install_line());

    // This platform has no installer of its own: the message says what to install.
    lines = run_check(nothing_installed({}), ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(lines.size(), 1 + BANNER.size() + 4);
    EXPECT_NE(lines[8].find("chromium"), std::string::npos) << lines[8];
}

TEST(BrowserSetup, LaunchWithoutAnyBrowserFailsWithTheLaunchMessage) {
    BrowserSetup setup;
    setup.search_locations = {"/nonexistent/msedge.exe"};
    setup.search_path_variable = false;
    try {
        launch_browser(true, 0, {}, setup);
        // Reached only if nothing was thrown; without it a launch that succeeded would pass the
        // test.
        FAIL();
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), BROWSER_LAUNCH_FAILED_MESSAGE);
    }
}

// Chromium cannot make its socket below a long temporary folder; the line says so with the path and
// the limit, and stays empty up to the limit.
TEST(BrowserSetup, TemporaryFolderTooLongForTheBrowserIsNamed) {
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards old only tells
    // whether the variable was set at all.
    const std::string saved = old ? old : "";
    for (const std::size_t length : {TEMP_FOLDER_PATH_LIMIT, TEMP_FOLDER_PATH_LIMIT + 1}) {
        // The folder must exist to be the temporary folder.
        std::string folder = "/tmp/" + std::string(length - 11, 'd') + "XXXXXX";
        // "/tmp/" is 5 bytes and the X's are 6, hence length - 11 for the filler: 5 + 51 + 6 = 62
        // at the limit. mkdtemp replaces the X's in place, so folder then holds the real path at
        // the same length.
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        ::setenv("TMPDIR", folder.c_str(), 1);
        // Taken while the folder still exists and before any check, so the folder is removed
        // whatever the line says.
        const std::string line = temp_folder_too_long_line();
        std::filesystem::remove(folder);
        if (length <= TEMP_FOLDER_PATH_LIMIT) {
            EXPECT_EQ(line, "") << length;
        } else {
            EXPECT_NE(line.find("一時フォルダのパスが長すぎるため、ブラウザを起動できませんでした（" + folder + "、" +
                                std::to_string(length) + "バイト。ブラウザが使える長さは62バイト"),
                      std::string::npos)
                << line;
        }
    }
    // An unset variable must be unset again, not left as an empty string.
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

} // namespace
} // namespace shelfwise
