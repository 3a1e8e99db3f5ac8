// SPDX-License-Identifier: GPL-3.0-or-later
// Settings validation and saving: the URL typo table, the wait time, the app password, renaming,
// the unsaved mark, the five feedback states and their reset, the refusal during a run.

#include "settings_test_support.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QTimer>

#include <app/library_tab_rules.h>

namespace shelfwise::app {
namespace {

using namespace testing;

// These tests write a configuration file into a temporary data folder, build the application
// window on it, change entries as a user would, and call the window's save directly. The outcome
// is then read from several sides: the file parsed afresh from disk, the feedback labels and save
// buttons, the recorded dialogs, and the log lines searched here for an exact match. The
// SettingsRules tests need no window and feed tables of typed text straight to the parsing
// functions. In the window tests the file must exist before the window is built, so the fixture's
// open() comes first in each of them.
bool has_shown(const ShelfwiseApp& app, const std::string& line) {
    const auto lines = shown_lines(app);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The full title of a window without unsaved changes. The unsaved mark is this text plus " *", and
// the version number is part of it, so a changed version must be changed here too.
const std::string TITLE = "図書館データ連携ツール (Shelfwise v1.2.1)";

// Members are destroyed in reverse order, so window_ goes before folder and the window never
// outlives the data folder it was opened on. Keep folder declared first.
class SettingsSave : public ::testing::Test {
protected:
    TempDataFolder folder;

    // Writes the profiles before building the window, so the window starts from them. The list
    // must not be empty, because write_profiles makes its first entry the active profile. The
    // returned reference lives as long as window_; a second open() in the same test would leave
    // the earlier one dangling.
    ShelfwiseApp& open(const std::vector<ProfileSpec>& profiles, const std::string& gmail_password = {}) {
        write_profiles(profiles, gmail_password);
        window_ = std::make_unique<WindowUnderTest>();
        return *window_->app;
    }
    // Dereferences window_, so it may be used only after open().
    RecordingDialogs::Shared& dialogs() { return *window_->dialogs; }
    std::unique_ptr<WindowUnderTest> window_;
};

TEST(SettingsRules, UrlTypoTable) {
    struct Row {
        std::string typed;
        std::string saved;
        bool corrected;
    };
    const std::vector<Row> rows = {
        {"https:/www.lib.example.lg.jp/licsxp-opac/", "https://www.lib.example.lg.jp/licsxp-opac/", true},
        {"http:/www.lib.example/", "http://www.lib.example/", true},
        {"https://opac.city.example.lg.jps/licsxp-opac/", "https://opac.city.example.lg.jp/licsxp-opac/", true},
        {"https://opac.city.example.lg.jps", "https://opac.city.example.lg.jp", true},
        {"  https://a.lg.jps/x.lg.jps/  ", "https://a.lg.jp/x.lg.jp/", true},
        {"  https://opac.example/  ", "https://opac.example/", false},
        // Only the listed slips are mended; other schemes are left for the status to report.
        {"https:/opac.example/", "https:/opac.example/", false},
        {"ftp://opac.example/", "ftp://opac.example/", false},
    };
    for (const auto& r : rows) {
        const auto [url, corrected] = normalize_library_url(r.typed);
        EXPECT_EQ(url, r.saved) << r.typed;
        EXPECT_EQ(corrected, r.corrected) << r.typed;
    }
}

TEST(SettingsRules, WaitTimeReading) {
    // The whole text must be an integer once outer spaces are gone; a leading number is not picked
    // out, so "1.5" and "5分" read as 0, not 1 and 5. Full-width digits count, and a minus sign is
    // kept. The last row has twenty digits, more than a long long holds, and reads as 0 instead of
    // the largest value.
    const std::vector<std::pair<std::string, long long>> rows = {
        {"abc", 0},
        {"-5", -5},
        {" 15 ", 15},
        {"+3", 3},
        {"", 0},
        {"1.5", 0},
        {"１２", 12},
        {"-", 0},
        {"5分", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [typed, value] : rows)
        EXPECT_EQ(parse_wait_time_minutes(typed), value) << typed;
}

TEST(SettingsRules, CardNumberAsTyped) {
    struct Row {
        std::string typed, number;
        bool refused;
    };
    // Spaces, hyphens and the long vowel mark are dropped as separators, in half and full width,
    // so "1000-2000-30" becomes ten plain digits. Any other character refuses the whole input and
    // leaves the number empty; nothing is salvaged from "A1000200030". " - " consists of
    // separators alone, and having no digits left is a refusal too.
    const std::vector<Row> rows = {
        {"1000200030", "1000200030", false},
        {"１０００２０００３０", "1000200030", false},
        {"1000 2000 30", "1000200030", false},
        {"1000-2000-30", "1000200030", false},
        {"１０００－２０００　３０", "1000200030", false},
        {"1000ー2000", "10002000", false},
        {"A1000200030", "", true},
        {"1000.2000", "", true},
        {"١٢٣", "", true}, // other scripts' digits are not what a Japanese card carries
        {" - ", "", true},
    };
    for (const auto& r : rows) {
        const CardNumberInput card = normalize_card_number(r.typed);
        EXPECT_EQ(card.number, r.number) << r.typed;
        EXPECT_EQ(!card.error.empty(), r.refused) << r.typed;
    }
    // The table checks only that an error is present; the message itself is pinned here.
    EXPECT_EQ(normalize_card_number("A1").error, CARD_NUMBER_NOT_DIGITS);
}

TEST_F(SettingsSave, SavingTakesTheTypedValuesOverWithCorrections) {
    ShelfwiseApp& app = open({{"本館", "", {{"1000000011", "pw"}}}});
    // This address carries two slips at once, the single slash and the ".jps" ending, and one save
    // has to mend both.
    type_into(app.library_tab().target_url_entry, "https:/www.lib.example.lg.jps/licsxp-opac/");
    type_into(app.library_tab().subject_keyword_entry, "  取置のお知らせ  ");
    app.library_tab().library_monitor_switch->setChecked(true);
    // An unreadable wait time does not stop the save; it is stored as 0.
    type_into(app.library_tab().wait_time_entry, "abc");
    ASSERT_TRUE(app.settings().save());
    // The mended address is written back into the entry, so the window and the file agree after
    // the save.
    EXPECT_EQ(app.library_tab().target_url_entry->text().toStdString(), "https://www.lib.example.lg.jp/licsxp-opac/");
    EXPECT_TRUE(has_shown(app, "図書館URLの入力ミスを補正しました: https://www.lib.example.lg.jp/licsxp-opac/"));

    Config profile = stored_config()["libraries"][0];
    EXPECT_EQ(profile["target_url"], "https://www.lib.example.lg.jp/licsxp-opac/");
    EXPECT_EQ(profile["subject_keyword"], "取置のお知らせ");
    EXPECT_EQ(profile["monitor_enabled"], true);
    EXPECT_EQ(profile["wait_time_minutes"], 0);
    EXPECT_EQ(profile["users"].size(), 1u);

    type_into(app.library_tab().wait_time_entry, "-5");
    ASSERT_TRUE(app.settings().save());
    // A negative wait time is stored as typed, not raised to 0.
    EXPECT_EQ(stored_config()["libraries"][0]["wait_time_minutes"], -5);
}

TEST_F(SettingsSave, EmptyAppPasswordKeepsTheStoredOne) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {}}}, "stored-app-pw");
    auto* password = app.findChild<QLineEdit*>("gmail_password_entry");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->text().toStdString(), "stored-app-pw");
    // Taken as stored, in encrypted form, so the next comparison shows that an empty entry leaves
    // the very same stored text in place.
    const std::string token = stored_config()["email"]["gmail_password"];

    password->clear();
    ASSERT_TRUE(app.settings().save());
    EXPECT_EQ(stored_config()["email"]["gmail_password"], token);

    password->setText("  fresh-app-pw ");
    ASSERT_TRUE(app.settings().save());
    const std::string replaced = stored_config()["email"]["gmail_password"];
    EXPECT_NE(replaced, token);
    EXPECT_EQ(replaced.find("fresh"), std::string::npos); // never in the clear
    // Decrypting gives the password without the spaces typed around it, so trimming happens before
    // encryption.
    EXPECT_EQ(app.context().config_manager->get_decrypted_password(replaced), "fresh-app-pw");
}

TEST_F(SettingsSave, RenamingOntoAnotherProfileIsRefused) {
    ShelfwiseApp& app =
        open({{"本館", "https://a.example/", {{"1000000011", "pw"}}}, {"分館", "https://b.example/", {}}});
    // Read after the window has opened, so a later difference can come only from the refused
    // saves.
    const std::string before = stored_config().dump();
    // Changes only the text in the combo box; 本館 stays the selected profile, which makes this a
    // rename and not a switch.
    app.library_tab().library_name_combo->setEditText("分館");
    EXPECT_FALSE(app.settings().save());
    EXPECT_EQ(dialogs().shown.back().title, "入力エラー");
    EXPECT_EQ(dialogs().shown.back().text, "図書館名「分館」は既に登録されています。");
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "入力内容を確認してください");
    EXPECT_EQ(app.library_tab().save_user_button->text().toStdString(), "保存できません");
    EXPECT_EQ(stored_config().dump(), before);
    // The configuration in memory is checked as well as the file: a refused rename must not leave
    // a half-made change that a later save would write out.
    EXPECT_EQ(profile_names(app.context().config), (std::vector<std::string>{"本館", "分館"}));
    EXPECT_EQ(app.context().config["library_name"], "本館");

    app.library_tab().library_name_combo->setEditText("");
    EXPECT_FALSE(app.settings().save());
    EXPECT_EQ(dialogs().shown.back().text, "図書館名を入力してください。");
}

TEST_F(SettingsSave, RenamingToAFreeNameKeepsTheCardsAndPutsItFirst) {
    ShelfwiseApp& app =
        open({{"分館", "https://b.example/", {}}, {"本館", "https://a.example/", {{"1000000011", "pw"}}}});
    app.library_tab().library_name_combo->setEditText("本館");
    // 分館 is listed first and therefore active at the start. Selecting 本館 makes it the profile that
    // the next edit renames; without this step the rename would fall on 分館.
    app.profiles().select("本館");
    app.library_tab().library_name_combo->setEditText("中央図書館");
    ASSERT_TRUE(app.settings().save());
    const Config stored = stored_config();
    // The file held 分館, 本館. The renamed profile moves from second place to first, and the other
    // keeps its entry.
    EXPECT_EQ(profile_names(stored), (std::vector<std::string>{"中央図書館", "分館"}));
    EXPECT_EQ(card_numbers(stored["libraries"][0]["users"]), (std::vector<std::string>{"1000000011"}));
    EXPECT_EQ(app.profiles().selected_name(), "中央図書館");
    EXPECT_EQ(app.library_tab().library_name_combo->itemText(0).toStdString(), "中央図書館");
}

TEST_F(SettingsSave, OverlongNameIsCutWithAWarning) {
    ShelfwiseApp& app = open({{"本館", "", {}}});
    // Put past the field's own cut, as a pasted value would be when the field did not get to act.
    {
        // While blocked, the combo box emits no signals, so handlers connected to it do not see
        // the long text. The block ends with this scope, before the save, which therefore has to
        // do the cutting itself.
        const QSignalBlocker block(app.library_tab().library_name_combo);
        app.library_tab().library_name_combo->setEditText("abcdefghijklmnopqrstuvwxyz");
    }
    ASSERT_TRUE(app.settings().save());
    EXPECT_EQ(dialogs().shown.front().title, "文字数制限");
    // The 26 letters are cut to 24, so the name ends in "x". The save still succeeds; the dialog
    // is a warning, not a refusal.
    EXPECT_EQ(stored_config()["libraries"][0]["name"], "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(app.library_tab().library_name_combo->currentText().toStdString(), "abcdefghijklmnopqrstuvwx");
}

TEST_F(SettingsSave, UnsavedMarkAndFeedbackFollowChangesAndSaves) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {}}});
    EXPECT_EQ(app.windowTitle().toStdString(), TITLE);
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "変更後は設定を保存してください");

    // The Right key leaves the text as it was, yet the settings count as changed: the mark follows
    // key use in the entry, not a comparison with the saved value.
    QTest::keyClick(app.library_tab().target_url_entry, Qt::Key_Right);
    EXPECT_TRUE(app.settings().is_dirty());
    EXPECT_EQ(app.windowTitle().toStdString(), TITLE + " *");
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "未保存の変更があります");
    EXPECT_EQ(app.library_tab().save_feedback_label->property("fg").toString().toStdString(), "#f59e0b");

    ASSERT_TRUE(app.settings().save());
    EXPECT_FALSE(app.settings().is_dirty());
    EXPECT_EQ(app.windowTitle().toStdString(), TITLE);
    EXPECT_TRUE(has_shown(app, "✅ 設定を保存しました"));
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "設定を保存しました");
    auto* email_label = app.findChild<QLabel*>("email_save_feedback_label");
    ASSERT_NE(email_label, nullptr);
    EXPECT_EQ(email_label->text().toStdString(), "設定を保存しました");
    // The buttons on both tabs save the same settings, so one save has to update both.
    for (QPushButton* b : {app.library_tab().save_user_button, app.email_tab().save_email_button}) {
        EXPECT_EQ(b->text().toStdString(), "保存しました");
        EXPECT_EQ(b->property("save_color").toString().toStdString(), "#16a34a");
    }

    // Right after a save, an arrow key marks a change again.
    QTest::keyClick(app.library_tab().wait_time_entry, Qt::Key_Left);
    EXPECT_TRUE(app.settings().is_dirty());
}

TEST_F(SettingsSave, FeedbackStates) {
    ShelfwiseApp& app = open({{"本館", "", {}}});
    struct Row {
        std::string state;
        std::string fg, bg, text;
        bool enabled;
        std::string color, hover;
    };
    // The last row is a state name that is not known and must look exactly like "idle". Only
    // "saving" disables the buttons; after "error" they stay usable so that the user can try
    // again.
    const std::vector<Row> rows = {
        {"idle", "#667085", "#eef2f7", "設定を保存", true, "#2563eb", "#1d4ed8"},
        {"unsaved", "#f59e0b", "#fff7ed", "設定を保存", true, "#2563eb", "#1d4ed8"},
        {"saving", "#2563eb", "#dbeafe", "保存中...", false, "#64748b", "#64748b"},
        {"saved", "#16a34a", "#dcfce7", "保存しました", true, "#16a34a", "#15803d"},
        {"error", "#dc2626", "#fee2e2", "保存できません", true, "#dc2626", "#b91c1c"},
        {"something", "#667085", "#eef2f7", "設定を保存", true, "#2563eb", "#1d4ed8"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        app.settings().show_feedback(r.state, "状態 " + r.state);
        for (QLabel* label :
             {app.library_tab().save_feedback_label, app.findChild<QLabel*>("email_save_feedback_label")}) {
            EXPECT_EQ(label->text().toStdString(), "状態 " + r.state);
            EXPECT_EQ(label->property("fg").toString().toStdString(), r.fg);
            EXPECT_EQ(label->property("bg").toString().toStdString(), r.bg);
        }
        for (QPushButton* b : {app.library_tab().save_user_button, app.email_tab().save_email_button}) {
            EXPECT_EQ(b->text().toStdString(), r.text);
            EXPECT_EQ(b->isEnabled(), r.enabled);
            EXPECT_EQ(b->property("save_color").toString().toStdString(), r.color);
            EXPECT_EQ(b->property("save_hover").toString().toStdString(), r.hover);
        }
    }
    // An empty message leaves the labels as they are.
    app.settings().show_feedback("saved");
    // The text is still the one set by the last row of the loop, although the state has since
    // moved to "saved".
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "状態 something");

    app.show();
    app.tabview->setCurrentIndex(1);
    app.settings().show_feedback("saved", "設定を保存しました");
    save_screenshot(app, "library_tab_saved");
}

TEST_F(SettingsSave, FeedbackReturnsToIdleAfterTheLatestSave) {
    ShelfwiseApp& app = open({{"本館", "", {}}});
    ASSERT_TRUE(app.settings().save());
    // The timer is found by its object name among the window's children, so both the name and the
    // parent must be kept.
    QTimer* reset = app.findChild<QTimer*>(SettingsSaver::FEEDBACK_RESET_TIMER_NAME);
    ASSERT_NE(reset, nullptr);
    ASSERT_TRUE(reset->isActive());
    EXPECT_EQ(reset->interval(), 2200);
    EXPECT_TRUE(reset->isSingleShot());
    // A second save restarts the one pending reset instead of adding another.
    const auto timers = app.findChildren<QTimer*>().size();
    ASSERT_TRUE(app.settings().save());
    EXPECT_TRUE(reset->isActive());
    // The count was taken while the first reset was pending; a save that created its own timer
    // would raise it.
    EXPECT_EQ(app.findChildren<QTimer*>().size(), timers);
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "設定を保存しました");

    // Emits the signal by name, so the test need not wait out the 2200 ms interval.
    ASSERT_TRUE(QMetaObject::invokeMethod(reset, "timeout")); // as when it fires
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "変更後は設定を保存してください");
    EXPECT_EQ(app.library_tab().save_user_button->text().toStdString(), "設定を保存");
}

TEST_F(SettingsSave, SavingDuringARunIsRefusedAndButtonsStayLocked) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {}}});
    const std::string before = stored_config().dump();
    // Sets the running state alone, without starting a real fetch.
    app.runs().set_processing(true);
    type_into(app.library_tab().target_url_entry, "https://changed.example/");
    EXPECT_FALSE(app.settings().save());
    EXPECT_EQ(stored_config().dump(), before);
    EXPECT_FALSE(app.library_tab().save_user_button->isEnabled());
    // A feedback change during the run keeps the buttons locked.
    app.settings().show_feedback("error", "x");
    // The state "error" normally enables the buttons, as the table in FeedbackStates shows, so the
    // lock of the run has to take precedence over the state.
    EXPECT_FALSE(app.library_tab().save_user_button->isEnabled());
    EXPECT_FALSE(app.email_tab().save_email_button->isEnabled());
    app.runs().set_processing(false);
    // Ending the run must release the buttons by itself, with no further feedback change.
    EXPECT_TRUE(app.library_tab().save_user_button->isEnabled());
}

TEST_F(SettingsSave, WriteFailureIsReported) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {}}});
    // A folder where the file should be makes the replacement fail.
    const auto path = app.context().config_manager->config_path();
    // The file has to go first, since a folder cannot be created under a path that is a regular
    // file. The inner folder then keeps the configuration path a directory that is not empty.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path / "blocker");
    EXPECT_FALSE(app.settings().save());
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "設定ファイルの保存に失敗しました");
    EXPECT_EQ(app.library_tab().save_user_button->text().toStdString(), "保存できません");
    EXPECT_TRUE(has_shown(app, "❌ 設定ファイルの書き込みに失敗しました"));
}

} // namespace
} // namespace shelfwise::app

namespace shelfwise::app {
namespace {

using namespace testing;

// Another process (a command-line check) saves while the window is open with an unsaved edit: the
// window shows what it saved, keeps the edit, and its own save takes nothing back.
TEST_F(SettingsSave, AnotherProcessSaveIsTakenInAndSurvivesTheWindowsSave) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {{"1000000011", "pw1"}, {"1000000028", "pw2"}}}});
    // With both cards unverified the code is 2; the wait further down ends when it becomes 9,
    // after both are verified.
    ASSERT_EQ(app._get_system_status_code(), 2);
    type_into(app.library_tab().target_url_entry, "https://b.example/");
    auto* gmail = app.findChild<QLineEdit*>("gmail_id_entry");
    ASSERT_NE(gmail, nullptr);

    // A second store plays the other process: it loads and writes the file on its own, without
    // going through the window's copy.
    ConfigManager check;
    Config c = check.load_config();
    // The cards are changed in the list at the root, which mirrors the active profile. The final
    // checks read them under libraries[0], so the change has to reach the profile as well.
    for (auto& card : c["users"]) {
        card["connection_status"] = "verified";
        card["last_status"] = "success";
    }
    c["email"]["gmail_id"] = "family@example.com";
    ASSERT_TRUE(check.save_config(c));

    // Waiting this way keeps the event loop running, which the window needs in order to notice the
    // new file and reload. The limit is ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&app] { return app._get_system_status_code() == 9; }, 10000));
    EXPECT_EQ(gmail->text().toStdString(), "family@example.com") << "an untouched entry follows the file";
    EXPECT_EQ(app.library_tab().target_url_entry->text().toStdString(), "https://b.example/") << "the typed edit stays";
    // Taking in the file must not clear the unsaved mark, because the typed address is not stored
    // yet.
    EXPECT_TRUE(app.settings().is_dirty());
    for (const auto& line : listbox_lines(app))
        EXPECT_EQ(line.find("未接続"), std::string::npos) << line;

    ASSERT_TRUE(app.settings().save());
    const Config stored = stored_config();
    // The saved file has to combine both sides: the address from the window, and the card states
    // and mail address from the other store. A window that wrote back the values it had loaded at
    // the start would undo the latter.
    EXPECT_EQ(stored["libraries"][0]["target_url"], "https://b.example/");
    EXPECT_EQ(stored["libraries"][0]["users"][0]["connection_status"], "verified");
    EXPECT_EQ(stored["libraries"][0]["users"][1]["last_status"], "success");
    EXPECT_EQ(stored["email"]["gmail_id"], "family@example.com");
}

} // namespace
} // namespace shelfwise::app
