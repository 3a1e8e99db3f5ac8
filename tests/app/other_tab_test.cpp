// SPDX-License-Identifier: GPL-3.0-or-later
// The その他 tab: the version and change-history rules, the shipped resource files, the optional
// links and the help page, and screenshots of the メール設定 and その他 tabs.

#include "mail_tab_support.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <fstream>
#include <regex>
#include <unistd.h>

#include <app/other_tab.h>
#include <platform/platform.h>

namespace shelfwise::app {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The resources folder of the source tree, located through a path fixed at compile time. The tests
// only read it or copy from it; whatever they write goes into a ResourceFolder.
const fs::path SHIPPED_RESOURCES = fs::path(SHELFWISE_SOURCE_DIR) / "resources";

// Parent folders are made first because an ofstream does not create them. Binary mode keeps line
// ends exactly as given, and an existing file is replaced.
void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a caller reads or runs it.
    std::ofstream(p, std::ios::binary) << content;
}

// A resource folder of the test's own.
class ResourceFolder {
public:
    // The process id keeps test programs running side by side apart. Two objects alive in one
    // process would share the folder, and the second would wipe the first one's files, so a test
    // holds one at a time.
    ResourceFolder() : root_(fs::temp_directory_path() / ("shelfwise-resources-" + std::to_string(::getpid()))) {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~ResourceFolder() {
        // With the error_code overload a failed removal is ignored; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

TEST(AppVersion, ReadFromTheVersionFile) {
    ResourceFolder folder;
    const struct {
        const char* content; // nullptr: no file
        const char* shown;
    } cases[] = {
        {"1.4.0\n", "v1.4.0"},
        {"  v2.0.1  ", "v2.0.1"},
        {"v", "v"},
        {" \n\t", "未設定"},
        {"", "未設定"},
        {nullptr, "v1.2.1"},
    };
    for (const auto& c : cases) {
        // Each case starts without the file, so the nullptr case meets a missing file and not the
        // one left by the case before it. Removing an absent file is no error.
        fs::remove(folder.root() / "VERSION");
        if (c.content)
            write(folder.root() / "VERSION", c.content);
        // Surrounding white space goes and a "v" is put in front unless one is there: "1.4.0\n"
        // gives "v1.4.0", while "  v2.0.1  " does not become "vv2.0.1". A blank file and a missing
        // file give different texts.
        EXPECT_EQ(read_app_version(folder.root()), c.shown) << (c.content ? c.content : "(no file)");
    }
    // Here the resource folder itself does not exist, as "missing" is never created; the result
    // must be the same as for a missing file.
    fs::create_directories(folder.root() / "VERSION_dir");
    EXPECT_EQ(read_app_version(folder.root() / "VERSION_dir" / "missing"), "v1.2.1");
}

TEST(ChangeHistory, DisplayRules) {
    const struct {
        const char* markdown;
        const char* shown;
    } cases[] = {
        {"# 更新履歴\n", "変更履歴はありません。"},
        {"   \n\n", "変更履歴はありません。"},
        {"##  更新履歴  \n\n", "変更履歴はありません。"},
        {"## v1.2.0 - 2026-03-01", "v1.2.0（2026-03-01）"}, // no note: nothing after the parentheses
        {"## v1.2.0 - 2026-03-01   メール監視を追加", "v1.2.0（2026-03-01） メール監視を追加"},
        {"v1.0-2025-12-24", "v1.0（2025-12-24）"},
        {"# 更新履歴\n\n## v1.1 - 2026-01-05 改善\n- 取得を高速化\n-   誤字を修正  \n\n## v1.0 - 2025-12-24\n- "
         "最初の版",
         "v1.1（2026-01-05） 改善\n・取得を高速化\n・誤字を修正\nv1.0（2025-12-24）\n・最初の版"},
        {"### 変更点\r\n* そのまま\r\n", "変更点\n* そのまま"},
        {"## v1.2 - 26-03-01", "v1.2 - 26-03-01"},      // a date not in full form is left as written
        {"- v1.0 - 2025-12-24", "・v1.0 - 2025-12-24"}, // bullets are not version lines
        {"更新履歴", "変更履歴はありません。"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(changelog_display_text(c.markdown), c.shown) << c.markdown;

    ResourceFolder folder;
    // Checked before the file is written: an unreadable history has its own sentence, different
    // from the one for a history without entries.
    EXPECT_EQ(read_changelog(folder.root()), "変更履歴を読み込めませんでした。");
    write(folder.root() / "docs" / "CHANGELOG.md", "## v3.0 - 2027-01-01\n");
    EXPECT_EQ(read_changelog(folder.root()), "v3.0（2027-01-01）");
}

TEST(ShippedResources, VersionHistoryAndHelpPageAreComplete) {
    EXPECT_TRUE(std::regex_match(read_app_version(SHIPPED_RESOURCES), std::regex(R"(v\d+\.\d+\.\d+)")));
    const std::string history = read_changelog(SHIPPED_RESOURCES);
    EXPECT_TRUE(std::regex_search(history, std::regex(R"(^v\d+\.\d+\.\d+（\d{4}-\d{2}-\d{2}）)"))) << history;
    // A bullet straight after a line break shows that at least one note follows a version line.
    EXPECT_NE(history.find("\n・"), std::string::npos);

    // Every image the help page refers to is shipped beside it.
    const fs::path help = SHIPPED_RESOURCES / OtherTab::HELP_RELATIVE_PATH;
    const std::string page = platform::read_file(help);
    EXPECT_NE(page.find("<html lang=\"ja\">"), std::string::npos);
    // The raw string needs the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain raw string early.
    const std::regex image(R"re(src="([^"]+)")re");
    int images = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), image); it != std::sregex_iterator(); ++it) {
        const std::string src = (*it)[1];
        // The address is resolved against the folder of the page, as a browser resolves a relative
        // one.
        EXPECT_TRUE(fs::is_regular_file(help.parent_path() / src)) << src;
        ++images;
    }
    // Without a minimum count the loop would pass on a page where the pattern matches nothing.
    EXPECT_GE(images, 4);
}

// Gives each test its own data folder, resource folder and link recorder. Resource files are put
// in place before the window is built; options() writes the config and hands the recorder to the
// app, so the addresses it asks to open land in links.urls.
class OtherTabTest : public ::testing::Test {
protected:
    TempDataFolder data;
    ResourceFolder resources;
    OpenedLinks links;
    // Taken while the fixture is constructed, before SetUp changes the folder. TearDown goes back
    // to it before the resource folder is deleted by its destructor.
    fs::path old_cwd = fs::current_path();

    // The test program has no resources folder beside it, so the working directory is the
    // resource folder.
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running, since a resources folder beside
        // the program would be in play instead of the test's own.
        ASSERT_FALSE(fs::exists(platform::executable_folder() / "resources"));
        fs::current_path(resources.root());
    }
    void TearDown() override { fs::current_path(old_cwd); }

    AppOptions options() {
        write_default_config(data);
        AppOptions o = testing::without_first_run_wizard();
        o.imap_endpoint = closed_endpoint();
        o.open_url = links.hook();
        return o;
    }
    void install_shipped_resources() {
        fs::copy(
            SHIPPED_RESOURCES, resources.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
};

TEST_F(OtherTabTest, VersionAndHistoryShownFromTheResourceFolder) {
    write(resources.root() / "VERSION", "3.1.4\n");
    write(resources.root() / "docs" / "CHANGELOG.md", "# 更新履歴\n## v3.1.4 - 2027-02-03 修正\n- 一覧の表示を修正\n");
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    EXPECT_EQ(app.windowTitle().toStdString(), "図書館データ連携ツール (Shelfwise v3.1.4)");
    EXPECT_EQ(app.findChild<QLabel*>("version_label")->text().toStdString(), "バージョン v3.1.4");
    auto* history = app.findChild<QPlainTextEdit*>("changelog_text");
    EXPECT_TRUE(history->isReadOnly());
    EXPECT_GE(history->minimumHeight(), 180);
    EXPECT_EQ(history->toPlainText().toStdString(), "v3.1.4（2027-02-03） 修正\n・一覧の表示を修正");
}

TEST_F(OtherTabTest, EmptySurveyLinkShowsTheNoticeAndOpensNothing) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    ASSERT_TRUE(OtherTab::SURVEY_URL.empty());
    app.runs().set_processing(true); // the link buttons work during a run
    app.findChild<QPushButton*>("survey_button")->click();
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].kind, "info");
    EXPECT_EQ(w.dialogs->shown[0].title, "匿名アンケート");
    EXPECT_EQ(w.dialogs->shown[0].text, "匿名アンケートのリンクは現在準備中です。");
    EXPECT_TRUE(links.urls.empty());

    // Nothing has been recorded up to here, so the single address checked next can only come from
    // this click, made while processing is still set.
    app.findChild<QPushButton*>("gmail_help_button")->click();
    ASSERT_EQ(links.urls.size(), 1u);
    EXPECT_EQ(links.urls[0], EmailTab::GMAIL_APP_PASSWORD_HELP_URL);
    EXPECT_TRUE(log_has(app, "Gmailの公式ヘルプを開きました: " + EmailTab::GMAIL_APP_PASSWORD_HELP_URL));
    app.runs().set_processing(false);
}

TEST_F(OtherTabTest, LinkThatCannotBeOpenedShowsTheError) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    // The recorder still notes the address when it reports failure, which is why one entry is
    // expected below.
    links.succeed = false;
    app.other_tab().open_optional_link("  https://example.com/form  ", "匿名アンケート");
    ASSERT_EQ(links.urls.size(), 1u);
    EXPECT_EQ(links.urls[0], "https://example.com/form");
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].kind, "error");
    // Searching backwards from position 0 makes this a prefix test; the detail after the line
    // break is left open.
    EXPECT_EQ(w.dialogs->shown[0].text.rfind("匿名アンケートを開けませんでした:\n", 0), 0u);
    EXPECT_TRUE(log_has(app, "匿名アンケートを開くエラー: "));
}

TEST_F(OtherTabTest, HelpPageOpenedAsAFileAddress) {
    install_shipped_resources();
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    app.runs().set_processing(true);
    app.findChild<QPushButton*>("open_help_button")->click();
    ASSERT_EQ(links.urls.size(), 1u);
    const fs::path page = fs::absolute(resources.root() / OtherTab::HELP_RELATIVE_PATH);
    EXPECT_EQ(links.urls[0], "file://" + page.string());
    EXPECT_TRUE(w.dialogs->shown.empty());
    // The log area names the page by its file name only.
    EXPECT_TRUE(log_has(app, "ヘルプを開きました: "));
    app.runs().set_processing(false);

    links.succeed = false;
    app.other_tab().open_help();
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].kind, "warning");
    EXPECT_EQ(w.dialogs->shown[0].text, "ブラウザーを起動できませんでした。既定のブラウザー設定を確認してください。");
    EXPECT_TRUE(log_has(app, "ヘルプを開くブラウザーを起動できませんでした"));
}

// The help page counts as opened only when the desktop's opener says so: a real opener program
// first on PATH, one that takes the page and one that fails (no handler for the address), each
// reached by a click on the button.
TEST_F(OtherTabTest, HelpIsOpenedOnlyWhenTheDesktopsOpenerSucceeds) {
    install_shipped_resources();
    const fs::path bin = resources.root() / "opener-bin";
    const fs::path asked = resources.root() / "opener-asked";
    // The member is initialised before the constructor body runs, so it holds the PATH from before
    // the change. The destructor restores it even when a failed check returns early, and only
    // after the window, declared later, is gone.
    struct PathFirst {
        std::string old = qEnvironmentVariable("PATH").toStdString();
        explicit PathFirst(const fs::path& folder) { qputenv("PATH", (folder.string() + ":" + old).c_str()); }
        ~PathFirst() { qputenv("PATH", old.c_str()); }
    } path_first(bin);
    AppOptions o = options();
    o.open_url = nullptr; // the desktop's own opener
    WindowUnderTest w(std::move(o));
    ShelfwiseApp& app = *w.app;
    app.show();
    auto* tabs = app.findChild<QTabWidget*>("tabview");
    // The tab is found by its label and clicked in the middle of its rectangle, so the test does
    // not depend on the tab order.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == "その他")
            QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
    auto* button = app.findChild<QPushButton*>("open_help_button");
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), 5000);
    const fs::path page = fs::absolute(resources.root() / OtherTab::HELP_RELATIVE_PATH);

    const struct {
        int exit_code;
        const char* logged;
        const char* not_logged;
    } cases[] = {
        {0, "ヘルプを開きました: ", "ヘルプを開くブラウザーを起動できませんでした"},
        {3,
         "ヘルプを開くブラウザーを起動できませんでした（xdg-open が終了コード 3 で終わりました）",
         "ヘルプを開きました"},
    };
    // Log, dialogs and the recorded address are cleared on each pass; otherwise the results of the
    // first case could satisfy the second.
    for (const auto& c : cases) {
        app.run_tab().log_text->clear();
        w.dialogs->shown.clear();
        fs::remove(asked);
        write(bin / "xdg-open",
              "#!/bin/sh\nprintf '%s' \"$1\" > '" + asked.string() + "'\nexit " + std::to_string(c.exit_code) + "\n");
        // The script needs the execute bit to be run as a program.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        QTest::mouseClick(button, Qt::LeftButton);
        // Waiting here keeps the event loop turning until the outcome is logged; the checks below
        // rely on the script having run by then.
        QTRY_VERIFY2_WITH_TIMEOUT(log_has(app, c.logged), c.logged, 10000);
        EXPECT_FALSE(log_has(app, c.not_logged)) << c.exit_code;
        EXPECT_EQ(platform::read_file(asked), "file://" + page.string()) << c.exit_code;
        EXPECT_EQ(w.dialogs->shown.size(), c.exit_code == 0 ? 0u : 1u) << c.exit_code;
    }
    // The failing case comes last and the list is cleared on each pass, so the last dialog is the
    // warning from that case.
    EXPECT_EQ(w.dialogs->shown.back().text,
              "ブラウザーを起動できませんでした。既定のブラウザー設定を確認してください。");
}

TEST_F(OtherTabTest, MissingHelpPageIsReported) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    // The shipped resources are not installed in this test, so the page is absent and no address
    // may reach the recorder.
    app.other_tab().open_help();
    EXPECT_TRUE(links.urls.empty());
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].title, "ヘルプ");
    EXPECT_EQ(w.dialogs->shown[0].text, "ヘルプファイルが見つかりません。アプリを再インストールしてください。");
    EXPECT_TRUE(log_has(app, "ヘルプファイルが見つかりません: "));
}

TEST_F(OtherTabTest, WizardButtonIsRefusedDuringARun) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    app.runs().set_processing(true);
    app.findChild<QPushButton*>("setup_wizard_button")->click();
    EXPECT_TRUE(log_has(app, "処理中は図書館設定を変更できません"));
    app.runs().set_processing(false);
}

// Screenshots of the two tabs with the shipped resources, for a person to look at and for the
// help page.
TEST_F(OtherTabTest, Screenshots) {
    install_shipped_resources();
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    app.show();
    entry(app, "gmail_id_entry")->setText("shelfwise.family@gmail.com");
    entry(app, "gmail_password_entry")->setText("abcdefghijklmnop");
    entry(app, "result_email_entry")->setText("shelfwise.family@gmail.com");
    // Tabs are chosen by position here, 2 for メール設定 and 3 for その他; a change in the tab order must
    // be followed in both places.
    app.tabview->setCurrentIndex(2);
    // Lets pending layout and paint events run so that the picture shows the newly chosen tab.
    QApplication::processEvents();
    EXPECT_TRUE(fs::exists(save_screenshot(app, "mail_tab")));
    app.tabview->setCurrentIndex(3);
    QApplication::processEvents();
    EXPECT_TRUE(fs::exists(save_screenshot(app, "other_tab")));
}

} // namespace
} // namespace shelfwise::app
