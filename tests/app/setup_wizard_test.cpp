// SPDX-License-Identifier: GPL-3.0-or-later
// The set-up wizard: the first-run wizard replacing the default profile, adding a card to an
// existing profile, the steps' validators, cancelling. Each step's dialog is saved as a screenshot.

#include "settings_test_support.h"

#include <QCheckBox>
#include <QTabWidget>

namespace shelfwise::app {
namespace {

using namespace testing;
using Step = WizardDriver::Step;

// Drives the four-step set-up wizard in an application window over a temporary data folder, then
// checks what was stored. A test calls open() to write the starting profiles and build the window,
// creates a WizardDriver with one entry per expected dialog, and then lets the wizard open,
// through the event loop after show() or by calling start(). The driver has to exist first, since
// start() returns when the dialogs are over. Results are read from the file, the live context, the
// widgets and the recorded dialogs.
class SetupWizard : public ::testing::Test {
protected:
    // Declared before window_, so it is destroyed after it and the data folder outlasts the
    // window.
    TempDataFolder folder;

    // Writes the profiles before building the window that loads them; an empty list writes
    // nothing. The returned reference ends with window_.reset() or the next open().
    ShelfwiseApp& open(const std::vector<ProfileSpec>& profiles) {
        if (!profiles.empty())
            write_profiles(profiles);
        // Without a configuration file the first-run wizard opens by itself, as in the product.
        window_ = std::make_unique<WindowUnderTest>(profiles.empty() ? AppOptions{} : without_first_run_wizard());
        return *window_->app;
    }
    RecordingDialogs::Shared& dialogs() { return *window_->dialogs; }
    std::unique_ptr<WindowUnderTest> window_;
};

TEST(SetupValidators, NameAndUrl) {
    // The blanks go first, then the cut to 24 characters: of the 30 typed ones, x is the last to
    // stay.
    EXPECT_EQ(validate_setup_library_name("  abcdefghijklmnopqrstuvwxyz1234 ").value, "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(validate_setup_library_name("本館").error, "");
    // Two slips are mended together: the single slash after https: becomes two, and lg.jps becomes
    // lg.jp.
    const auto fixed = validate_setup_library_url("https:/www.lib.example.lg.jps/");
    EXPECT_EQ(fixed.value, "https://www.lib.example.lg.jp/");
    EXPECT_EQ(fixed.error, "");
    // The last address has the same single slash but a host without www and is refused, so that
    // slip is not mended for every host.
    for (const char* bad : {"www.lib.example/", "ftp://lib.example/", "httpx://lib.example/", "https:/lib.example/"})
        EXPECT_EQ(validate_setup_library_url(bad).error,
                  "URLは http:// または https:// で始まる形式で入力してください。")
            << bad;
}

TEST_F(SetupWizard, FirstRunReplacesTheDefaultProfile) {
    // No configuration file: the wizard opens by itself shortly after the start.
    ShelfwiseApp& app = open({});
    app.show();
    const std::string typed_name = "デモ市立図書館テスト用の長い名前をさらに長くしてみた";
    // Each entry holds the text to type, the cancel flag, a screenshot name and a check. The check
    // sees the dialog before the typing, so the error caused by one entry is examined in the next:
    // the empty name is refused, and the second entry reads the message.
    WizardDriver driver({
        {"",
         false,
         "",
         [](SetupInputDialog& d) {
             // Step 1 starts with the profile shown; an emptied entry is refused with the heading.
             EXPECT_EQ(d.entry()->text().toStdString(), "My図書館");
         }},
        {typed_name,
         false,
         "wizard_step1_name",
         [](SetupInputDialog& d) {
             EXPECT_EQ(d.error_label()->text().toStdString(), "図書館名を入力してください。");
             save_screenshot(d, "wizard_step1_error");
         }},
        {"ftp://opac.example/", false, "", nullptr},
        {"https:/www.opac.example.lg.jps/licsxp-opac/OpacInitLoginAction.do",
         false,
         "wizard_step2_url",
         [](SetupInputDialog& d) {
             EXPECT_EQ(d.error_label()->text().toStdString(),
                       "URLは http:// または https:// で始まる形式で入力してください。");
             save_screenshot(d, "wizard_step2_url_error");
         }},
        {"  1000200030 ", false, "wizard_step3_card"},
        {"demo-pass-1",
         false,
         "wizard_step4_password",
         [](SetupInputDialog& d) {
             EXPECT_EQ(d.entry()->echoMode(), QLineEdit::Password);
             EXPECT_EQ(password_mask_of(d.entry()), QChar('*'));
             EXPECT_EQ(d.submit_button()->text().toStdString(), "登録");
             d.show_password_box()->setChecked(true);
             EXPECT_EQ(d.entry()->echoMode(), QLineEdit::Normal);
         }},
    });
    // The wizard runs inside this wait. The driver alone is not enough to wait for, as the last
    // dialog may still be open when its final entry has been used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.done() && !QApplication::activeModalWidget(); }, 10000));

    // Six dialogs for four steps: a refused entry opens the same step again, here once for the
    // name and once for the address.
    EXPECT_EQ(driver.titles(),
              (std::vector<std::string>{"セットアップ 1/4",
                                        "セットアップ 1/4",
                                        "セットアップ 2/4",
                                        "セットアップ 2/4",
                                        "セットアップ 3/4",
                                        "セットアップ 4/4"}));
    // 26 characters were typed and 24 are kept. The limit counts characters, not bytes: each of
    // these takes three bytes in UTF-8.
    const std::string cut_name = "デモ市立図書館テスト用の長い名前をさらに長くして";
    const Config stored = stored_config();
    ASSERT_EQ(profile_names(stored), (std::vector<std::string>{cut_name}));
    const Config& profile = stored["libraries"][0];
    EXPECT_EQ(profile["target_url"], "https://www.opac.example.lg.jp/licsxp-opac/OpacInitLoginAction.do");
    ASSERT_EQ(profile["users"].size(), 1u);
    EXPECT_EQ(profile["users"][0]["card_number"], "1000200030");
    EXPECT_EQ(profile["users"][0]["connection_status"], "unverified");
    // The file holds an encrypted token, so the password can be compared only after decrypting it.
    EXPECT_EQ(app.context().config_manager->get_decrypted_password(profile["users"][0]["password"].get<std::string>()),
              "demo-pass-1");
    EXPECT_EQ(profile["monitor_enabled"], false);

    EXPECT_EQ(app._get_system_status_code(), 2);
    EXPECT_EQ(app.tabview->currentIndex(), 1);
    EXPECT_EQ(app.library_tab().library_name_combo->currentText().toStdString(), cut_name);
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "セットアップを保存しました");
    EXPECT_FALSE(app.windowTitle().endsWith(" *"));
    ASSERT_FALSE(dialogs().shown.empty());
    EXPECT_EQ(dialogs().shown.back().title, "セットアップ完了");
    EXPECT_EQ(dialogs().shown.back().text,
              "初期情報を登録しました。\n\n続けて「接続確認」を行い、ログインできることを確認してください。");
    save_screenshot(app, "wizard_after_first_run");
}

// A name that already exists updates that profile and moves it to the front. Address and card
// change; monitor switch, keyword and waiting time stay.
TEST_F(SetupWizard, AnExistingProfileGetsTheCardReplacedOrAddedFirst) {
    struct Case {
        std::string card;
        std::vector<std::string> numbers;
    };
    // Card 1000000022 is already there and is replaced in second place, so the order stays the
    // same. Card 1000000099 is new and goes in front of the other two.
    for (const Case& c : {Case{"1000000022", {"1000000011", "1000000022"}},
                          Case{"1000000099", {"1000000099", "1000000011", "1000000022"}}}) {
        SCOPED_TRACE(c.card);
        ShelfwiseApp& app =
            open({{"分館", "https://b.example/", {{"2000000001", "b", "verified", "success"}}},
                  {"本館",
                   "https://a.example/",
                   {{"1000000011", "pw-11", "verified", "success"}, {"1000000022", "old", "verified", "success"}},
                   true,
                   "取置のお知らせ",
                   30}});
        WizardDriver driver({{"本館"}, {"https://a2.example/"}, {c.card}, {"new-pw"}});
        app.setup_wizard().start();
        ASSERT_TRUE(driver.done());

        const Config stored = stored_config();
        EXPECT_EQ(profile_names(stored), (std::vector<std::string>{"本館", "分館"}));
        const Config& profile = stored["libraries"][0];
        EXPECT_EQ(card_numbers(profile["users"]), c.numbers);
        EXPECT_EQ(profile["target_url"], "https://a2.example/");
        EXPECT_EQ(profile["monitor_enabled"], true);
        EXPECT_EQ(profile["subject_keyword"], "取置のお知らせ");
        EXPECT_EQ(profile["wait_time_minutes"], 30);
        // Only the entered card loses its test result: it becomes unverified and has no
        // last_status key.
        for (const auto& card : profile["users"]) {
            const bool fresh = card["card_number"] == c.card;
            EXPECT_EQ(card["connection_status"], fresh ? "unverified" : "verified");
            EXPECT_EQ(card.contains("last_status"), !fresh);
            if (fresh) {
                EXPECT_EQ(app.context().config_manager->get_decrypted_password(card["password"].get<std::string>()),
                          "new-pw");
            }
        }
        EXPECT_EQ(card_numbers(stored["libraries"][1]["users"]), (std::vector<std::string>{"2000000001"}));
        EXPECT_EQ(app.context().config["library_name"], "本館");
        EXPECT_EQ(app.library_tab().user_listbox->count(), static_cast<int>(c.numbers.size()));
        EXPECT_EQ(app._get_system_status_code(), 2);
        // open() rewrites the configuration file before it replaces window_, so the old window has
        // to go before the next pass.
        window_.reset();
    }
}

// An unknown name creates a profile at the front, with the standard keyword because the wizard
// asks for none.
TEST_F(SetupWizard, ANewNameIsPutFirstBeforeTheOthers) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {{"1000000011", "pw"}}}, {"分館", "", {}}});
    // Enter submits a step as the forward button does.
    Step password{"pw-e"};
    password.press_enter = true;
    WizardDriver driver({{"東図書館"}, {"http://east.example/"}, {"3000000001"}, password});
    app.setup_wizard().start();
    ASSERT_TRUE(driver.done());
    const Config stored = stored_config();
    EXPECT_EQ(profile_names(stored), (std::vector<std::string>{"東図書館", "本館", "分館"}));
    EXPECT_EQ(card_numbers(stored["libraries"][1]["users"]), (std::vector<std::string>{"1000000011"}));
    EXPECT_EQ(stored["libraries"][0]["subject_keyword"], "予約資料がご用意できました");
}

// A default profile without address or cards is dropped, not kept behind the new one, even when a
// configuration file exists and the wizard is started by a call.
TEST_F(SetupWizard, LaterRunOverTheUntouchedDefaultAlsoReplacesIt) {
    ShelfwiseApp& app = open({{"My図書館", "", {}}});
    WizardDriver driver({{"本館"}, {"https://a.example/"}, {"1000000011"}, {"pw"}});
    app.setup_wizard().start();
    ASSERT_TRUE(driver.done());
    EXPECT_EQ(profile_names(stored_config()), (std::vector<std::string>{"本館"}));
}

TEST_F(SetupWizard, CancellingAnyStepStoresNothing) {
    for (int cancel_at = 0; cancel_at < 4; ++cancel_at) {
        SCOPED_TRACE(cancel_at);
        ShelfwiseApp& app = open({{"本館", "https://a.example/", {{"1000000011", "pw"}}}});
        const std::string before = stored_config().dump();
        std::vector<Step> steps = {{"東図書館"}, {"http://east.example/"}, {"3000000001"}, {"pw-e"}};
        // Keeps the steps up to the cancelled one: with cancel_at 2, name and address are
        // submitted and the card dialog is cancelled.
        steps.resize(static_cast<std::size_t>(cancel_at) + 1);
        steps.back().cancel = true;
        WizardDriver driver(steps);
        app.setup_wizard().start();
        ASSERT_TRUE(driver.done());
        EXPECT_EQ(stored_config().dump(), before);
        EXPECT_EQ(profile_names(app.context().config), (std::vector<std::string>{"本館"}));
        EXPECT_TRUE(dialogs().shown.empty());
        window_.reset();
    }
}

TEST_F(SetupWizard, CancelledFirstRunOpensAgainAtTheNextStart) {
    {
        ShelfwiseApp& app = open({});
        app.show();
        WizardDriver driver({{"", true}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver.done(); }, 10000));
        // A cancelled first run must leave no file, because a configuration file would keep the
        // wizard from opening by itself at the next start.
        EXPECT_FALSE(std::filesystem::exists(app.context().config_manager->config_path()));
        EXPECT_EQ(profile_names(app.context().config), (std::vector<std::string>{"My図書館"}));
        window_.reset();
    }
    ShelfwiseApp& again = open({});
    again.show();
    WizardDriver driver({{"", true}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.done(); }, 10000));
}

TEST_F(SetupWizard, SaveFailureIsShownAndTheFileStays) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {}}});
    const auto path = app.context().config_manager->config_path();
    // The configuration is already loaded, so its file can be swapped for a directory of the same
    // name. The blocker keeps that directory non-empty, and a file cannot be put in place of a
    // non-empty directory.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path / "blocker");
    WizardDriver driver({{"東図書館"}, {"http://east.example/"}, {"3000000001"}, {"pw-e"}});
    app.setup_wizard().start();
    ASSERT_TRUE(driver.done());
    ASSERT_FALSE(dialogs().shown.empty());
    EXPECT_EQ(dialogs().shown.back().kind, "error");
    EXPECT_EQ(dialogs().shown.back().title, "セットアップ");
    EXPECT_EQ(dialogs().shown.back().text, "設定ファイルの保存に失敗しました。");
    EXPECT_TRUE(std::filesystem::is_directory(path / "blocker"));
    EXPECT_EQ(app.tabview->currentIndex(), 0);
}

// While a run is marked as active, start() returns without opening a dialog, so the driver's
// single entry stays unused.
TEST_F(SetupWizard, RefusedDuringARun) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {}}});
    app.runs().set_processing(true);
    WizardDriver driver({{"x", true}});
    app.setup_wizard().start();
    EXPECT_FALSE(driver.done());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    app.runs().set_processing(false);
}

} // namespace
} // namespace shelfwise::app
