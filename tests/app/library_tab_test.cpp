// SPDX-License-Identifier: GPL-3.0-or-later
// The 図書館設定 tab: profiles (choosing, adding, updating, deleting), cards and the card listbox,
// change tracking of its controls.

#include "settings_test_support.h"

#include <QCheckBox>
#include <QTabWidget>

#include <app/library_tab_rules.h>

namespace shelfwise::app {
namespace {

using namespace testing;

// Compares whole lines, so a missing mark or a different ending counts as not shown.
bool has_shown(const ShelfwiseApp& app, const std::string& line) {
    const auto lines = shown_lines(app);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives each test its own data folder and one window on top of it. The folder is declared before
// the window, and members are destroyed in reverse order, so the window goes while its folder
// still exists.
class LibraryTab : public ::testing::Test {
protected:
    TempDataFolder folder;

    // The profiles must be written before the window is built, since the window is expected to
    // start with them loaded. The returned reference, like the one from dialogs(), is valid only
    // until window_ is reset or replaced.
    ShelfwiseApp& open(const std::vector<ProfileSpec>& profiles) {
        write_profiles(profiles);
        window_ = std::make_unique<WindowUnderTest>();
        return *window_->app;
    }
    RecordingDialogs::Shared& dialogs() { return *window_->dialogs; }
    std::unique_ptr<WindowUnderTest> window_;
};

// Three cards in the tested state. Each password ends in the last two digits of its card number,
// so a test can tell whether the right pair reached the entry fields.
const std::vector<CardSpec> THREE_CARDS = {
    {"1000000011", "pw-11", "verified", "success"},
    {"1000000022", "pw-22", "verified", "success"},
    {"1000000033", "pw-33", "verified", "success"},
};

TEST(LibraryTabRules, NameIsCutAtTwentyFourCharacters) {
    // The input has 30 kana and the expected text has the first 24, which end at ね.
    EXPECT_EQ(cut_library_name("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ"),
              "あいうえおかきくけこさしすせそたちつてとなにぬね");
    EXPECT_EQ(cut_library_name("123456789012345678901234"), "123456789012345678901234");
    EXPECT_EQ(cut_library_name("1234567890123456789012345"), "123456789012345678901234");
    // Characters, not bytes or UTF-16 units: 25 emoji keep 24.
    std::string emoji;
    for (int i = 0; i < 25; ++i)
        emoji += "📚";
    // Each of these emoji takes four bytes in UTF-8, so 24 of them are 96 bytes. They take two
    // UTF-16 units each, so a cut by units would keep just 12.
    EXPECT_EQ(cut_library_name(emoji), emoji.substr(0, 24 * 4));
}

TEST(LibraryTabRules, NewProfileNamesCountFromOne) {
    // Builds the smallest profile list the naming rule needs: objects with a name and nothing
    // else.
    const auto names = [](std::vector<std::string> taken) {
        Config libraries = Config::array();
        for (const auto& n : taken)
            libraries.push_back(Config{{"name", n}});
        return new_library_profile_name(libraries);
    };
    EXPECT_EQ(names({"A"}), "新規図書館");
    EXPECT_EQ(names({"新規図書館"}), "新規図書館 1");
    EXPECT_EQ(names({"新規図書館", "新規図書館 1"}), "新規図書館 2");
    // The plain name is tried first. A taken number 1 does not matter while the name without a
    // number is free.
    EXPECT_EQ(names({"新規図書館 1"}), "新規図書館");
}

TEST_F(LibraryTab, StartSelectsTheFirstProfileAndFillsTheTab) {
    ShelfwiseApp& app = open({{"中央図書館", "https://opac.example.lg.jp/", THREE_CARDS, true, "準備できました", 5},
                              {"分館", "https://branch.example/", {}}});
    EXPECT_EQ(app.library_tab().library_name_combo->currentText().toStdString(), "中央図書館");
    EXPECT_EQ(app.library_tab().library_name_combo->count(), 2);
    EXPECT_EQ(app.library_tab().target_url_entry->text().toStdString(), "https://opac.example.lg.jp/");
    EXPECT_TRUE(app.library_tab().library_monitor_switch->isChecked());
    EXPECT_EQ(app.library_tab().subject_keyword_entry->text().toStdString(), "準備できました");
    EXPECT_EQ(app.library_tab().wait_time_entry->text().toStdString(), "5");
    EXPECT_EQ(listbox_lines(app),
              (std::vector<std::string>{
                  "1. カード番号: 1000000011", "2. カード番号: 1000000022", "3. カード番号: 1000000033"}));
    EXPECT_EQ(app._get_system_status_code(), 9);
    EXPECT_FALSE(app.settings().is_dirty());
    EXPECT_TRUE(has_shown(app, "図書館プロファイルを読み込みました: 中央図書館（監視: 有効）"));

    app.tabview->setCurrentIndex(1);
    app.resize(1000, 800);
    app.show();
    save_screenshot(app, "library_tab");
}

TEST_F(LibraryTab, ChoosingAProfileKeepsUnsavedCardsOfTheOther) {
    ShelfwiseApp& app = open({{"A", "https://a.example/", THREE_CARDS}, {"B", "https://b.example/", {}}});
    type_into(app.library_tab().card_number_entry, "2000000044");
    type_into(app.library_tab().password_entry, "pw-44");
    app.library_tab().add_user();
    ASSERT_EQ(app.context().config["users"].size(), 4u);

    app.library_tab().library_name_combo->setEditText("B");
    app.profiles().select("B");
    EXPECT_EQ(app.context().config["library_name"], "B");
    EXPECT_EQ(app.library_tab().target_url_entry->text().toStdString(), "https://b.example/");
    EXPECT_EQ(app.library_tab().user_listbox->count(), 0);
    EXPECT_EQ(app._get_system_status_code(), 0);
    EXPECT_EQ(app.library_tab().subject_keyword_entry->text().toStdString(), "予約資料がご用意できました");

    app.profiles().select("A");
    EXPECT_EQ(app.library_tab().user_listbox->count(), 4);
    // A typed name that no profile has switches nothing.
    app.profiles().select("どこにもない");
    EXPECT_EQ(app.context().config["library_name"], "A");
}

TEST_F(LibraryTab, TypingIntoTheNameFieldKeepsTwentyFourCharacters) {
    ShelfwiseApp& app = open({{"A", "", {}}});
    QLineEdit* field = app.library_tab().library_name_combo->lineEdit();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "abcdefghijklmnopqrstuvwxyz1234");
    EXPECT_EQ(app.library_tab().library_name_combo->currentText().toStdString(), "abcdefghijklmnopqrstuvwx");
    EXPECT_TRUE(app.settings().is_dirty());
}

TEST_F(LibraryTab, AddingAProfileKeepsTheCardsOfTheActiveOneAndCountsNames) {
    ShelfwiseApp& app =
        open({{"本館", "https://a.example/", THREE_CARDS}, {"新規図書館", "", {}}, {"新規図書館 1", "", {}}});
    app.profiles().add();

    EXPECT_EQ(app.context().config["library_name"], "新規図書館 2");
    EXPECT_EQ(app.library_tab().library_name_combo->currentText().toStdString(), "新規図書館 2");
    EXPECT_EQ(app.library_tab().library_name_combo->count(), 4);
    EXPECT_EQ(app.library_tab().user_listbox->count(), 0);
    EXPECT_TRUE(app.library_tab().target_url_entry->text().isEmpty());
    EXPECT_TRUE(has_shown(app, "新しいプロファイル '新規図書館 2' を作成・保存しました。"));
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "図書館を追加しました");

    for (const Config& config : {app.context().config, stored_config()}) {
        const Config* old = profile_named(config, "本館");
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(card_numbers((*old)["users"]), (std::vector<std::string>{"1000000011", "1000000022", "1000000033"}));
        const Config* added = profile_named(config, "新規図書館 2");
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE((*added)["users"].empty());
        EXPECT_EQ((*added)["subject_keyword"], "予約資料がご用意できました");
        EXPECT_EQ((*added)["monitor_enabled"], false);
        EXPECT_EQ((*added)["wait_time_minutes"], 0);
    }
}

TEST_F(LibraryTab, ProfileChangesThatCannotBeSaved) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}, {"分館", "", {}}});
    // A folder in the file's place makes every save fail.
    const auto path = app.context().config_manager->config_path();
    std::filesystem::remove(path);
    std::filesystem::create_directories(path / "blocker");

    app.profiles().add();
    EXPECT_EQ(profile_names(app.context().config), (std::vector<std::string>{"本館", "分館"}));
    EXPECT_EQ(app.context().config["library_name"], "本館");
    EXPECT_EQ(app.library_tab().library_name_combo->currentText().toStdString(), "本館");
    EXPECT_EQ(app.library_tab().user_listbox->count(), 3);
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "図書館を追加できませんでした");
    EXPECT_TRUE(has_shown(app, "❌ 図書館プロファイルの追加に失敗しました"));

    dialogs().answers.push_back(Answer::YES);
    app.profiles().remove();
    EXPECT_TRUE(has_shown(app, "❌ 削除の反映（保存）に失敗しました"));
    // The deletion stays in memory; the form still shows the deleted profile.
    EXPECT_EQ(profile_names(app.context().config), (std::vector<std::string>{"分館"}));
    EXPECT_EQ(app.library_tab().library_name_combo->currentText().toStdString(), "本館");

    app.profiles().update();
    EXPECT_TRUE(has_shown(app, "❌ プロファイルの保存に失敗しました"));
}

TEST_F(LibraryTab, UpdatingAProfileValidatesAndSaves) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}, {"分館", "", {}}});
    app.library_tab().library_name_combo->setEditText("本館・改");
    type_into(app.library_tab().target_url_entry, "https://c.example/");
    app.profiles().update();
    const Config stored = stored_config();
    EXPECT_EQ(profile_names(stored), (std::vector<std::string>{"本館・改", "分館"}));
    EXPECT_EQ(stored["libraries"][0]["target_url"], "https://c.example/");
    EXPECT_EQ(stored["libraries"][0]["users"].size(), 3u);
    EXPECT_TRUE(has_shown(app, "✅ 図書館プロファイルを更新・保存しました"));
    EXPECT_FALSE(app.settings().is_dirty());
}

TEST_F(LibraryTab, DeletingTheOnlyProfileIsRefusedAfterTheQuestion) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}});
    dialogs().answers.push_back(Answer::YES);
    app.profiles().remove();
    ASSERT_EQ(dialogs().shown.size(), 2u);
    EXPECT_EQ(dialogs().shown[0].title, "削除の確認");
    EXPECT_EQ(dialogs().shown[0].text,
              "図書館「本館」の設定（URLやユーザー情報を含む）を削除しますか？\n※この操作は元に戻せません。");
    EXPECT_EQ(dialogs().shown[1].title, "削除できません");
    EXPECT_EQ(profile_names(app.context().config), (std::vector<std::string>{"本館"}));
    EXPECT_EQ(profile_names(stored_config()), (std::vector<std::string>{"本館"}));
}

TEST_F(LibraryTab, DeletingAProfileSelectsTheFirstRemaining) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}, {"分館", "https://b.example/", {}}});
    app.settings().mark_dirty();
    dialogs().answers.push_back(Answer::YES);
    app.profiles().remove();
    EXPECT_EQ(profile_names(stored_config()), (std::vector<std::string>{"分館"}));
    EXPECT_EQ(app.context().config["library_name"], "分館");
    EXPECT_EQ(app.library_tab().library_name_combo->count(), 1);
    EXPECT_EQ(app.library_tab().target_url_entry->text().toStdString(), "https://b.example/");
    EXPECT_TRUE(has_shown(app, "図書館「本館」を削除しました"));
    EXPECT_FALSE(app.settings().is_dirty());
    EXPECT_EQ(app.library_tab().save_feedback_label->text().toStdString(), "図書館を削除しました");
    // The title keeps its unsaved mark until a later save.
    EXPECT_TRUE(app.windowTitle().endsWith(" *"));
}

TEST_F(LibraryTab, DeletingATypedUnknownNameEmptiesTheFormOnly) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}, {"分館", "", {}}});
    const std::string before = stored_config().dump();
    app.library_tab().library_name_combo->setEditText("未保存の名前");
    dialogs().answers.push_back(Answer::YES);
    app.profiles().remove();
    EXPECT_TRUE(app.library_tab().library_name_combo->currentText().isEmpty());
    EXPECT_TRUE(app.library_tab().target_url_entry->text().isEmpty());
    EXPECT_EQ(app.library_tab().user_listbox->count(), 0);
    EXPECT_EQ(stored_config().dump(), before);
    EXPECT_EQ(profile_names(app.context().config), (std::vector<std::string>{"本館", "分館"}));
    // The active profile keeps its cards even though the form no longer shows them.
    app.profiles().select("本館");
    EXPECT_EQ(app.library_tab().user_listbox->count(), 3);
}

TEST_F(LibraryTab, DeletingACardChoosesItsNeighbour) {
    struct Case {
        std::vector<CardSpec> cards;
        int chosen;
        std::vector<std::string> left;
        std::optional<long> next;
        std::string entry;
        std::string entry_password;
        std::string line;
    };
    const std::vector<Case> cases = {
        {THREE_CARDS,
         1,
         {"1000000011", "1000000033"},
         1,
         "1000000033",
         "pw-33",
         "ユーザー ***0022 を削除しました。続けて ***0033 を選択しました。"},
        {THREE_CARDS,
         2,
         {"1000000011", "1000000022"},
         1,
         "1000000022",
         "pw-22",
         "ユーザー ***0033 を削除しました。続けて ***0022 を選択しました。"},
        {{THREE_CARDS[0]},
         0,
         {},
         std::nullopt,
         "",
         "",
         "ユーザー ***0011 を削除しました。登録ユーザーはいなくなりました。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ShelfwiseApp& app = open({{"本館", "https://a.example/", c.cards}});
        select_card_rows(app, {c.chosen});
        ASSERT_EQ(app.library_tab().selected_user_index, c.chosen);
        dialogs().answers.push_back(Answer::YES);
        app.library_tab().delete_user();
        EXPECT_EQ(dialogs().shown.back().text, "ユーザー " + c.cards[c.chosen].number + " を削除しますか？");
        EXPECT_EQ(card_numbers(app.context().config["users"]), c.left);
        EXPECT_EQ(app.library_tab().selected_user_index, c.next);
        EXPECT_EQ(app.library_tab().card_number_entry->text().toStdString(), c.entry);
        EXPECT_EQ(app.library_tab().password_entry->text().toStdString(), c.entry_password);
        EXPECT_TRUE(has_shown(app, c.line));
        EXPECT_TRUE(app.settings().is_dirty());
        window_.reset();
    }
}

TEST_F(LibraryTab, DeletingWithoutAChoiceOrAnswerNoChangesNothing) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}});
    app.library_tab().delete_user();
    EXPECT_EQ(dialogs().shown.back().title, "選択エラー");
    EXPECT_EQ(dialogs().shown.back().text, "削除するユーザーをリストから選択してください");
    select_card_rows(app, {0});
    dialogs().answers.push_back(Answer::NO);
    app.library_tab().delete_user();
    EXPECT_EQ(app.context().config["users"].size(), 3u);
    EXPECT_FALSE(app.settings().is_dirty());
}

TEST_F(LibraryTab, MovingCardsStopsAtTheEnds) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}});
    const std::vector<std::string> start = {"1000000011", "1000000022", "1000000033"};
    select_card_rows(app, {0});
    app.library_tab().move_user_up();
    EXPECT_EQ(card_numbers(app.context().config["users"]), start);
    select_card_rows(app, {2});
    app.library_tab().move_user_down();
    EXPECT_EQ(card_numbers(app.context().config["users"]), start);
    EXPECT_FALSE(app.settings().is_dirty());

    // The chosen card moves and stays chosen: twice up from the end reaches the top.
    app.library_tab().move_user_up();
    app.library_tab().move_user_up();
    EXPECT_EQ(card_numbers(app.context().config["users"]),
              (std::vector<std::string>{"1000000033", "1000000011", "1000000022"}));
    EXPECT_EQ(app.library_tab().selected_user_index, 0);
    EXPECT_EQ(listbox_lines(app)[0], "1. カード番号: 1000000033");
    EXPECT_TRUE(app.settings().is_dirty());
    // Moves stay in memory until a save.
    EXPECT_EQ(card_numbers(stored_config()["libraries"][0]["users"]), start);
}

TEST_F(LibraryTab, ListboxMarksUntestedCardsInRed) {
    ShelfwiseApp& app = open({{"本館",
                               "https://a.example/",
                               {{"1000000011", "pw", "verified", "success"},
                                {"1000000022", "pw", nullptr, nullptr},
                                {"1000000033", "pw", "unverified", "failed"}}}});
    EXPECT_EQ(listbox_lines(app),
              (std::vector<std::string>{"1. カード番号: 1000000011",
                                        "2. カード番号: 1000000022 （未接続）",
                                        "3. カード番号: 1000000033 （未接続）"}));
    EXPECT_EQ(app.library_tab().user_listbox->item(0)->foreground().color(), QColor("#2c3e50"));
    EXPECT_EQ(app.library_tab().user_listbox->item(1)->foreground().color(), QColor("#ff4444"));
    EXPECT_EQ(app.library_tab().user_listbox->item(2)->foreground().color(), QColor("#ff4444"));
}

TEST_F(LibraryTab, ListboxShowsFourRowsAndScrollsForMore) {
    std::vector<CardSpec> cards;
    for (int i = 1; i <= 6; ++i)
        cards.push_back({"10000000" + std::to_string(10 + i), "pw"});
    ShelfwiseApp& app = open({{"本館", "https://a.example/", cards}});
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    int fully_visible = 0;
    for (int row = 0; row < app.library_tab().user_listbox->count(); ++row)
        if (app.library_tab().user_listbox->viewport()->rect().contains(
                app.library_tab().user_listbox->visualItemRect(app.library_tab().user_listbox->item(row))))
            ++fully_visible;
    EXPECT_EQ(fully_visible, 4);
}

TEST_F(LibraryTab, UpdatingAVerifiedCardPutsItBackToUntested) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}});
    ASSERT_EQ(app._get_system_status_code(), 9);
    app.library_tab().update_user();
    EXPECT_EQ(dialogs().shown.back().text, "更新するユーザーをリストから選択してください");

    select_card_rows(app, {1});
    EXPECT_EQ(app.library_tab().card_number_entry->text().toStdString(), "1000000022");
    EXPECT_EQ(app.library_tab().password_entry->text().toStdString(), "pw-22");
    type_into(app.library_tab().password_entry, "  new-pw  ");
    app.library_tab().update_user();
    EXPECT_EQ(app.context().config["users"][1]["connection_status"], "unverified");
    EXPECT_EQ(app.context().config_manager->get_decrypted_password(
                  app.context().config["users"][1]["password"].get<std::string>()),
              "  new-pw  ")
        << "a password is kept exactly as typed";
    EXPECT_EQ(listbox_lines(app)[1], "2. カード番号: 1000000022 （未接続）");
    EXPECT_EQ(app._get_system_status_code(), 2);
    EXPECT_TRUE(has_shown(app, "ユーザー ***0022 を更新しました（再度接続確認が必要です）"));
}

TEST_F(LibraryTab, UpdatingACardChosenInAnotherProfileChangesNothingAndSaysSo) {
    // The third card of A was chosen; B has one card, so that position names no card of B.
    ShelfwiseApp& app = open({{"A", "https://a.example/", THREE_CARDS},
                              {"B", "https://b.example/", {{"3000000055", "pw-55", "verified", "success"}}}});
    select_card_rows(app, {2});
    app.library_tab().library_name_combo->setEditText("B");
    app.profiles().select("B");
    ASSERT_EQ(app.library_tab().user_listbox->count(), 1);
    type_into(app.library_tab().card_number_entry, "3000000066");
    type_into(app.library_tab().password_entry, "pw-66");
    app.library_tab().update_user();
    ASSERT_FALSE(dialogs().shown.empty());
    EXPECT_EQ(dialogs().shown.back().title, "選択エラー");
    EXPECT_EQ(dialogs().shown.back().text, "更新するユーザーをリストから選択してください");
    EXPECT_FALSE(has_shown(app, "ユーザー ***0066 を更新しました（再度接続確認が必要です）"));
    ASSERT_EQ(app.context().config["users"].size(), 1u);
    EXPECT_EQ(app.context().config["users"][0]["card_number"], "3000000055");
    EXPECT_EQ(app.context().config["users"][0]["connection_status"], "verified");
}

TEST_F(LibraryTab, AddingACardNeedsBothFields) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", {}}});
    type_into(app.library_tab().card_number_entry, "1000000011");
    app.library_tab().add_user();
    EXPECT_EQ(dialogs().shown.back().title, "入力エラー");
    EXPECT_EQ(dialogs().shown.back().text, "カード番号とパスワードを入力してください");
    EXPECT_TRUE(app.context().config["users"].empty());

    type_into(app.library_tab().password_entry, " pw ");
    app.library_tab().add_user();
    ASSERT_EQ(app.context().config["users"].size(), 1u);
    EXPECT_EQ(app.context().config_manager->get_decrypted_password(
                  app.context().config["users"][0]["password"].get<std::string>()),
              " pw ");
    EXPECT_EQ(app.context().config["users"][0]["connection_status"], "unverified");
    EXPECT_TRUE(app.library_tab().card_number_entry->text().isEmpty());
    EXPECT_TRUE(app.library_tab().password_entry->text().isEmpty());
    EXPECT_EQ(app._get_system_status_code(), 2);
    // The same number again is accepted.
    type_into(app.library_tab().card_number_entry, "1000000011");
    type_into(app.library_tab().password_entry, "pw");
    app.library_tab().add_user();
    EXPECT_EQ(app.context().config["users"].size(), 2u);
    // Full-width digits with spaces and hyphens are stored as the site wants them; letters are
    // refused with the reason, and nothing is stored.
    type_into(app.library_tab().card_number_entry, "１０００－０００　０２２");
    type_into(app.library_tab().password_entry, "pw");
    app.library_tab().add_user();
    ASSERT_EQ(app.context().config["users"].size(), 3u);
    EXPECT_EQ(app.context().config["users"][2]["card_number"], "1000000022");
    type_into(app.library_tab().card_number_entry, "No.1000000033");
    type_into(app.library_tab().password_entry, "pw");
    app.library_tab().add_user();
    EXPECT_EQ(app.context().config["users"].size(), 3u);
    EXPECT_EQ(dialogs().shown.back().title, "入力エラー");
    EXPECT_EQ(dialogs().shown.back().text, CARD_NUMBER_NOT_DIGITS);
    EXPECT_EQ(app.library_tab().card_number_entry->text().toStdString(), "No.1000000033") << "left to mend";
}

TEST_F(LibraryTab, PasswordIsShownOnlyWhileTicked) {
    ShelfwiseApp& app = open({{"本館", "", {}}});
    EXPECT_EQ(app.library_tab().password_entry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password_mask_of(app.library_tab().password_entry), QChar('*'));
    app.library_tab().show_password_button->setChecked(true);
    EXPECT_EQ(app.library_tab().password_entry->echoMode(), QLineEdit::Normal);
    app.library_tab().show_password_button->setChecked(false);
    EXPECT_EQ(app.library_tab().password_entry->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(app.settings().is_dirty());
}

TEST_F(LibraryTab, OnlyKeysAndCardChangesMarkTheSettingsAsChanged) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}});
    // The mail-watch switch alone is not a change: closing asks nothing.
    app.library_tab().library_monitor_switch->click();
    EXPECT_FALSE(app.settings().is_dirty());
    EXPECT_TRUE(app._on_closing());
    EXPECT_TRUE(dialogs().shown.empty());

    // An arrow key edits nothing but counts.
    for (QLineEdit* entry : {app.library_tab().target_url_entry,
                             app.library_tab().card_number_entry,
                             app.library_tab().password_entry,
                             app.library_tab().subject_keyword_entry,
                             app.library_tab().wait_time_entry,
                             app.library_tab().library_name_combo->lineEdit()}) {
        app.settings().mark_saved();
        ASSERT_FALSE(app.settings().is_dirty());
        QTest::keyClick(entry, Qt::Key_Left);
        EXPECT_TRUE(app.settings().is_dirty()) << entry->objectName().toStdString();
    }
}

TEST_F(LibraryTab, SettingChangesAreRefusedDuringARun) {
    ShelfwiseApp& app = open({{"本館", "https://a.example/", THREE_CARDS}, {"分館", "", {}}});
    app.runs().set_processing(true);
    EXPECT_FALSE(app.library_tab().add_user_button->isEnabled());
    EXPECT_FALSE(app.library_tab().library_name_combo->isEnabled());
    app.profiles().add();
    select_card_rows(app, {0});
    app.library_tab().move_user_down();
    app.profiles().select("分館");
    EXPECT_EQ(profile_names(app.context().config).size(), 2u);
    EXPECT_EQ(card_numbers(app.context().config["users"])[0], "1000000011");
    EXPECT_EQ(app.context().config["library_name"], "本館");
    EXPECT_TRUE(app.settings().setting_change_blocked());
    app.runs().set_processing(false);
}

} // namespace
} // namespace shelfwise::app
