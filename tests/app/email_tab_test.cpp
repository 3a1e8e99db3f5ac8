// SPDX-License-Identifier: GPL-3.0-or-later
// The メール設定 tab without a mail server: the address rules, the failure explanation, the entry
// corrections and the result-mail switch, the checks before a mail test, which profiles the
// monitor watches, the monitor's status reports and its detection while a run is active or for
// another profile.

#include "mail_tab_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <fstream>
#include <thread>

#include <app/email_tab.h>
#include <mail/email_monitor.h>

namespace shelfwise::app {
namespace {

using namespace testing;

// --- rules without a window ---------------------------------------------------------------------

TEST(EmailAddressRules, FormOfAnAddress) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"taro@example.com", true},
        {"a@b.c", true},
        {"taro.yamada+lib@mail.example.co.jp", true},
        {"", false},
        {"taro@examplecom", false}, // no dot after "@"
        {"taro@", false},
        {"@example.com", false},
        {"taro@@example.com", false},
        {"taro@example.", false},
        {"taro yamada@example.com", false},
        {"taro@example.com ", false}, // the whole text must match
        {"taro@exa\u3000mple.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_email_address(c.text), c.valid) << c.text;
}

TEST(EmailAddressRules, CorrectionOfBlanksAndProviderDomains) {
    // Each row gives the typed text, the expected result and whether it counts as changed. Blanks
    // go from anywhere in the text, not just the ends, and the known domains are matched without
    // regard to case. The third row loses a leading blank, a U+3000, the blanks around "@" and a
    // tab.
    const struct {
        const char* typed;
        const char* corrected;
        bool changed;
    } cases[] = {
        {"taro@example.com", "taro@example.com", false},
        {"taro@example.com ", "taro@example.com", true}, // a trailing blank alone is a change
        {" ta\u3000ro @ example.com\t", "taro@example.com", true},
        {"TaroYamada@GMAILCOM", "TaroYamada@gmail.com", true}, // the name keeps its case
        {"hanako@yahoocojp", "hanako@yahoo.co.jp", true},
        {"hanako@OutLookCom", "hanako@outlook.com", true},
        {"jiro@hotmailcom", "jiro@hotmail.com", true},
        {"jiro@icloudcom", "jiro@icloud.com", true},
        {"saburo@docomonejp", "saburo@docomo.ne.jp", true},
        {"taro@gmail.com", "taro@gmail.com", false},
        {"taro@mygmailcom", "taro@mygmailcom", false}, // only "@" + the domain is a typo
        {"gmailcom", "gmailcom", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const auto [corrected, changed] = normalize_email_address(c.typed);
        EXPECT_EQ(corrected, c.corrected) << c.typed;
        EXPECT_EQ(changed, c.changed) << c.typed;
    }
    // The six known misspellings are the gmail, yahoo, outlook, hotmail, icloud and docomo rows
    // above. Adding one changes this count and calls for a row of its own.
    EXPECT_EQ(email_domain_typos().size(), 6u);
}

TEST(EmailConnectionError, HeadingDetailAndPointsByKind) {
    // The leading tag and the blanks after it are dropped and the U+3000 inside becomes an
    // ordinary blank. The whole text is compared here, while the table below checks just the
    // beginning.
    const std::string auth = format_email_connection_error(
        "[ERROR]  ログインに失敗:\u3000A1 NO [AUTHENTICATIONFAILED] Authentication failed.");
    EXPECT_EQ(
        auth,
        "認証に失敗しました。\n\n【エラー詳細】\nログインに失敗: A1 NO [AUTHENTICATIONFAILED] Authentication failed."
        "\n\n【確認事項】\n1. メールアドレスに入力ミスがないか\n"
        "2. 通常のログインパスワードではなく、メールサービスで発行したアプリパスワードを入力しているか\n"
        "3. アプリパスワードをコピーした際の空白が混ざっていないか\n"
        "4. メールサービス側でIMAPが有効になっているか\n\n"
        "Shelfwiseのメール監視はメールサービスのIMAP接続を使用します。");

    // The message's wording picks the heading: signs of a refused sign-in first, then signs of a
    // network failure, otherwise the general heading. "LOGIN timed out" fits both of the first two
    // and gets the sign-in heading. If nothing is left once tag and blanks are removed, the detail
    // reads 詳細不明.
    const struct {
        const char* message;
        const char* heading;
        const char* detail;
    } cases[] = {
        {"[warn] ネットワーク接続エラー: Connection timed out",
         "メールサーバーへ接続できませんでした。",
         "ネットワーク接続エラー: Connection timed out"},
        {"getaddrinfo failed", "メールサーバーへ接続できませんでした。", "getaddrinfo failed"},
        {"LOGIN timed out", "認証に失敗しました。", "LOGIN timed out"}, // authentication wins
        {"[INFO] アプリパスワードが違います", "認証に失敗しました。", "アプリパスワードが違います"},
        {"[ERROR] 接続エラー: 証明書を確認できません",
         "メール接続テストに失敗しました。",
         "接続エラー: 証明書を確認できません"},
        {"  \u3000 ", "メール接続テストに失敗しました。", "詳細不明"},
        {"[ERROR]", "メール接続テストに失敗しました。", "詳細不明"},
    };
    for (const auto& c : cases) {
        const std::string text = format_email_connection_error(c.message);
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The comparison ends at "1. " because the points that follow depend on the kind of
        // failure.
        EXPECT_EQ(text.rfind(std::string(c.heading) + "\n\n【エラー詳細】\n" + c.detail + "\n\n【確認事項】\n1. ", 0),
                  0u)
            << c.message << "\n"
            << text;
    }
    // A message with no recognisable sign falls to the general kind, whose third point is checked
    // here.
    EXPECT_NE(format_email_connection_error("x").find("3. 一時的な通信不調でないか\n\n"), std::string::npos);
}

// --- the tab in a window ------------------------------------------------------------------------

class EmailTabTest : public ::testing::Test {
protected:
    // The window is a local of each test, so it is destroyed before these members, whose folder
    // and link hook it uses.
    TempDataFolder folder;
    OpenedLinks links;

    // Writes the default configuration as a side effect. Called as the window's constructor
    // argument, it has the file in place before the window is built.
    AppOptions options() {
        write_default_config(folder);
        AppOptions o = testing::without_first_run_wizard();
        // An endpoint where nothing listens, so a mail test that does start ends in a failure
        // without reaching any server.
        o.imap_endpoint = closed_endpoint();
        o.open_url = links.hook();
        return o;
    }
};

void lose_focus(QWidget* w) {
    // The event is sent directly and handled before sendEvent returns, so the result can be
    // checked at once and no widget needs real keyboard focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

TEST_F(EmailTabTest, LayoutAndNamedControls) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    EXPECT_EQ(app.tabview->tabText(2).toStdString(), "メール設定");
    ASSERT_NE(entry(app, "gmail_id_entry"), nullptr);
    EXPECT_EQ(entry(app, "gmail_id_entry")->width(), 500);
    EXPECT_EQ(entry(app, "gmail_password_entry")->echoMode(), QLineEdit::Password);
    // Checked apart from the echo mode, because that mode alone leaves the mask character to the
    // widget style.
    EXPECT_EQ(password_mask_of(entry(app, "gmail_password_entry")), QChar('*'));
    EXPECT_EQ(entry(app, "result_email_entry")->width(), 450);
    EXPECT_EQ(app.email_tab().test_email_button->text().toStdString(), "接続テスト");
    EXPECT_EQ(app.email_tab().save_email_button->objectName().toStdString(), "save_email_button");
    EXPECT_NE(app.findChild<QLabel*>("email_save_feedback_label"), nullptr);
    // Building the tab ran the switch's handler once without marking a change.
    EXPECT_FALSE(app.settings().is_dirty());

    auto* show = app.findChild<QCheckBox*>("show_gmail_password_button");
    show->setChecked(true);
    EXPECT_EQ(entry(app, "gmail_password_entry")->echoMode(), QLineEdit::Normal);
    show->setChecked(false);
    EXPECT_EQ(entry(app, "gmail_password_entry")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(app.settings().is_dirty()); // showing the password is no change
}

TEST_F(EmailTabTest, AddressCorrectedWhenTheEntryLosesFocus) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    QLineEdit* address = entry(app, "gmail_id_entry");
    QLineEdit* recipient = entry(app, "result_email_entry");
    // Setting the text from code marks no change, as the check below confirms, so the mark found
    // later comes from the correction alone.
    address->setText("Taro\u3000Yamada@GMAILCOM ");
    recipient->setText("hanako@yahoocojp");
    ASSERT_FALSE(app.settings().is_dirty());
    lose_focus(address);
    // The U+3000 and the trailing blank are gone and "@GMAILCOM" became "@gmail.com", while the
    // capitals in the name stay.
    EXPECT_EQ(address->text().toStdString(), "TaroYamada@gmail.com");
    EXPECT_EQ(recipient->text().toStdString(), "hanako@yahoo.co.jp"); // both entries are corrected
    EXPECT_TRUE(app.settings().is_dirty());

    // A correct address stays as it is and marks nothing.
    app.settings().clear_dirty();
    // The mark is cleared first; otherwise the one left by the earlier correction would hide
    // whether this second pass sets it again.
    lose_focus(recipient);
    EXPECT_FALSE(app.settings().is_dirty());
    // Leaving the password entry corrects nothing.
    address->setText("x@gmailcom");
    lose_focus(entry(app, "gmail_password_entry"));
    EXPECT_EQ(address->text().toStdString(), "x@gmailcom");
}

TEST_F(EmailTabTest, KeyReleasedInAnEntryMarksAChange) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    for (const char* name : {"gmail_id_entry", "gmail_password_entry", "result_email_entry"}) {
        // Cleared in each round, so each entry has to set the mark by itself rather than inherit
        // it from the one before.
        app.settings().clear_dirty();
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier); // even a key that edits nothing
        QApplication::sendEvent(entry(app, name), &release);
        EXPECT_TRUE(app.settings().is_dirty()) << name;
    }
}

// As the user does it: a click on the switch.
void switch_to(QCheckBox* send, bool on) {
    // click() flips the state, so it is sent only when the switch is not yet where it should be.
    // Unlike setChecked(), it also emits clicked(), which is what a real click does.
    if (send->isChecked() != on)
        send->click();
}

TEST_F(EmailTabTest, ResultMailSwitchCopiesTheAddressOnlyIntoAnEmptyRecipient) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    auto* send = app.findChild<QCheckBox*>("send_result_email_switch");
    entry(app, "gmail_id_entry")->setText("  taro@example.com ");
    switch_to(send, true);
    // The address is copied without its surrounding blanks.
    EXPECT_EQ(entry(app, "result_email_entry")->text().toStdString(), "taro@example.com");
    EXPECT_TRUE(app.settings().is_dirty());

    switch_to(send, false);
    // Clears the mark from the first two clicks, so the check after the next click shows that
    // switching on counts as a change even when nothing is copied.
    app.settings().clear_dirty();
    entry(app, "result_email_entry")->setText("family@example.com");
    switch_to(send, true);
    EXPECT_EQ(entry(app, "result_email_entry")->text().toStdString(), "family@example.com");
    EXPECT_TRUE(app.settings().is_dirty());

    // Switched off, nothing is copied; an empty address copies nothing either.
    entry(app, "result_email_entry")->clear();
    // The recipient is empty and an address is present, so the direction of the switch is the one
    // thing that prevents a copy here.
    switch_to(send, false);
    EXPECT_TRUE(entry(app, "result_email_entry")->text().isEmpty());
    entry(app, "gmail_id_entry")->clear();
    switch_to(send, true);
    EXPECT_TRUE(entry(app, "result_email_entry")->text().isEmpty());
}

TEST_F(EmailTabTest, FillingTheTabFromTheConfigurationIsNoUserChange) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    // An address, an empty recipient and the switch turned on: the very combination in which a
    // user's click would copy the address. Loading it must leave the recipient empty and mark
    // nothing, or merely opening the settings would alter them.
    app.context().config["email"] = Config{
        {"gmail_id", "taro@example.com"}, {"gmail_password", ""}, {"result_email", ""}, {"send_result_email", true}};
    app._load_config_to_ui();
    EXPECT_TRUE(app.findChild<QCheckBox*>("send_result_email_switch")->isChecked());
    EXPECT_EQ(entry(app, "gmail_id_entry")->text().toStdString(), "taro@example.com");
    EXPECT_TRUE(entry(app, "result_email_entry")->text().isEmpty()); // nothing copied
    EXPECT_FALSE(app.settings().is_dirty());
}

TEST_F(EmailTabTest, MailTestRefusesIncompleteOrMalformedInput) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    // Both entries are still empty, so the check for missing input answers first, before the form
    // of the address matters.
    app.email_tab().test_connection();
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].kind, "warning");
    EXPECT_EQ(w.dialogs->shown[0].title, "入力エラー");
    EXPECT_EQ(w.dialogs->shown[0].text, "メールアドレスとアプリパスワードを入力してください。");

    entry(app, "gmail_id_entry")->setText("taro@examplecom");
    // With a password filled in, the address without a dot after "@" is the one reason left to
    // refuse.
    entry(app, "gmail_password_entry")->setText("abcd efgh ijkl mnop");
    app.email_tab().test_connection();
    // Shown dialogs pile up in the recorder, so the second refusal is entry 1 and the total is 2.
    ASSERT_EQ(w.dialogs->shown.size(), 2u);
    EXPECT_EQ(w.dialogs->shown[1].text,
              "メールアドレスの形式が正しくありません。\n\n例: example@gmail.com\n"
              "「@」以降にドットが含まれているか確認してください。");
    // Nothing was started.
    EXPECT_EQ(app.email_tab().test_email_button->text().toStdString(), "接続テスト");
    EXPECT_TRUE(app.email_tab().test_email_button->isEnabled());
    EXPECT_FALSE(log_has(app, "メール接続を確認しています"));

    // During a run the test is refused before anything is read.
    app.runs().set_processing(true);
    // set_processing(true) stands in for a run without starting any worker. The refusal is a log
    // line and not a dialog, so the count stays at 2.
    app.email_tab().test_connection();
    EXPECT_EQ(w.dialogs->shown.size(), 2u);
    EXPECT_TRUE(log_has(app, "処理中は図書館設定を変更できません"));
    app.runs().set_processing(false);
}

TEST_F(EmailTabTest, MailTestFailureShowsTheExplanationAndRestoresTheButton) {
    WindowUnderTest w(options()); // nothing listens at the endpoint
    ShelfwiseApp& app = *w.app;
    entry(app, "gmail_id_entry")->setText("taro@example.com");
    entry(app, "gmail_password_entry")->setText("secret-app-password");
    app.email_tab().test_connection();
    // Read straight after the call, before any event is handled: the attempt goes on after
    // test_connection() returns, and the button stays disabled so that it cannot be started twice.
    // The outcome arrives while wait_until runs the event loop.
    EXPECT_EQ(app.email_tab().test_email_button->text().toStdString(), "確認中...");
    EXPECT_FALSE(app.email_tab().test_email_button->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !w.dialogs->shown.empty(); }));
    EXPECT_EQ(w.dialogs->shown[0].kind, "error");
    EXPECT_EQ(w.dialogs->shown[0].title, "接続テスト");
    EXPECT_NE(w.dialogs->shown[0].text.find("【エラー詳細】"), std::string::npos);
    // The level tags belong to the log wording and must not reach the user's dialog.
    EXPECT_EQ(w.dialogs->shown[0].text.find("[WARN]"), std::string::npos);
    EXPECT_EQ(w.dialogs->shown[0].text.find("[ERROR]"), std::string::npos);
    EXPECT_EQ(app.email_tab().test_email_button->text().toStdString(), "接続テスト");
    EXPECT_TRUE(app.email_tab().test_email_button->isEnabled());
    EXPECT_TRUE(log_has(app, "メール接続テスト: 失敗 - "));
    // The typed password must not appear in any line of the log, whatever the failure text
    // contains.
    for (const auto& l : shown_lines(app))
        EXPECT_EQ(l.find("secret-app-password"), std::string::npos) << l;
    app.tabview->setCurrentIndex(2);
    save_screenshot(app, "mail_tab_after_failed_test");
}

// --- which profiles the monitor watches ---------------------------------------------------------

TEST_F(EmailTabTest, ProfileWithAFailedCardIsExcludedAndTheOtherWatched) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    // Three cases side by side: one library with a verified card, one where a single failed card
    // among two rules out the whole library, and one with watching switched off. One library is
    // left, which is the count in the start line.
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "ご用意できました"),
                  profile("分館", Config::array({verified_card("2001"), verified_card("2002", "failed")}), true, "x"),
                  profile("県立図書館", Config::array(), false)},
                 "中央図書館",
                 "taro@example.com",
                 "app-password");
    app.mail_monitor().apply();
    ASSERT_NE(app.context().email_monitor, nullptr);
    EXPECT_TRUE(app.context().email_monitor->is_running());
    EXPECT_TRUE(log_has(app, "図書館「分館」は未接続のユーザーが含まれるため、メール監視対象から除外しました"));
    EXPECT_FALSE(log_has(app, "図書館「中央図書館」は未接続"));
    EXPECT_FALSE(log_has(app, "図書館「県立図書館」")); // not watched at all: no line
    EXPECT_TRUE(log_has(app, "メール監視を開始しました（対象: 1図書館）"));
    EXPECT_TRUE(w.dialogs->shown.empty());

    // Applying again replaces the monitor; with watching switched off nothing runs.
    for (auto& p : app.context().config["libraries"])
        p["monitor_enabled"] = false;
    // The flags above were changed in the configuration alone; it is apply() that acts on them.
    // With nothing left to watch, the old monitor is removed and the pointer becomes null.
    app.mail_monitor().apply();
    EXPECT_EQ(app.context().email_monitor, nullptr);
}

TEST_F(EmailTabTest, ActiveProfileCardsAreReadFromTheActiveView) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "k")},
                 "中央図書館",
                 "taro@example.com",
                 "app-password");
    // A card added to the active profile and not tested yet.
    app.context().config["users"].push_back(
        Config{{"card_number", "1002"}, {"password", "t"}, {"connection_status", "unverified"}});
    // The new card was added to the active view alone, while the library's own entry still lists
    // one verified card. Reading that entry would start a monitor, so its absence shows which of
    // the two was used.
    app.mail_monitor().apply();
    EXPECT_EQ(app.context().email_monitor, nullptr);
    EXPECT_TRUE(log_has(app, "図書館「中央図書館」は未接続のユーザーが含まれるため"));
}

TEST_F(EmailTabTest, IncompleteAccountOrMissingUrlStartsNoMonitor) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "k")},
                 "中央図書館",
                 "taro@example.com",
                 "");
    // The password is empty. Unlike an excluded library, an incomplete account is reported in a
    // dialog.
    app.mail_monitor().apply();
    EXPECT_EQ(app.context().email_monitor, nullptr);
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].kind, "warning");
    EXPECT_EQ(w.dialogs->shown[0].title, "警告");
    EXPECT_EQ(w.dialogs->shown[0].text, "メール設定（ID/パスワード）が不完全です。監視を停止します。");

    // Shown again at the next apply while the account stays incomplete.
    app.context().config["email"]["gmail_id"] = "";
    // Now the other half is missing: a password is present, stored in encrypted form as the
    // configuration expects, and the address is empty.
    app.context().config["email"]["gmail_password"] = app.context().config_manager->get_encrypted_password("pw");
    app.mail_monitor().apply();
    EXPECT_EQ(w.dialogs->shown.size(), 2u);

    app.context().config["email"]["gmail_id"] = "taro@example.com";
    // The account is complete again, so the library's address is the one thing left to object to.
    // Blanks alone count as not set. This case is only logged, which is why the dialog count stays
    // at 2.
    app.context().config["target_url"] = "  ";
    app.mail_monitor().apply();
    EXPECT_EQ(app.context().email_monitor, nullptr);
    EXPECT_EQ(w.dialogs->shown.size(), 2u);
    EXPECT_TRUE(log_has(app, "図書館URLが未設定のため、メール監視を停止しました"));
}

// --- status reports and detection ---------------------------------------------------------------

TEST_F(EmailTabTest, StatusReportsFromTheMonitorThreadSetOnlyTextAndColour) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app, {profile("中央図書館", Config::array({verified_card("1001")}), true, "k")}, "中央図書館", "", "");
    // Symbol, icon style and badge border are noted beforehand and compared after each report,
    // because a report may change just the label's text and its colour.
    const QString symbol = app.findChild<QLabel*>("status_icon")->text();
    const QString icon_style = app.findChild<QLabel*>("status_icon")->styleSheet();
    const QString border = app.findChild<QFrame*>("status_badge")->styleSheet();
    const struct {
        const char* state;
        const char* text;
        const char* color;
    } cases[] = {
        {"retrying", "システムの状態：メールを再確認中... ／ 対象：中央図書館", "orange"},
        {"error", "システムの状態：通信エラー（復旧を待機中...） ／ 対象：中央図書館", "orange"},
        {"ok", "システムの状態：準備完了（最終確認: 09:41） ／ 対象：中央図書館", "#00E676"},
    };
    for (const auto& c : cases) {
        std::thread monitor_thread([&] { app.mail_monitor().update_status(c.state, "09:41"); });
        // join() handles no window events, so update_status() must return without waiting for the
        // window. The label changes later, when wait_until runs the event loop.
        monitor_thread.join();
        ASSERT_TRUE(wait_until([&] { return app.findChild<QLabel*>("status_label")->text().toStdString() == c.text; },
                               std::chrono::seconds(5)))
            << app.findChild<QLabel*>("status_label")->text().toStdString();
        EXPECT_EQ(app.findChild<QLabel*>("status_label")->property("fg").toString().toStdString(), c.color);
        EXPECT_EQ(app.findChild<QLabel*>("status_icon")->text(), symbol);
        EXPECT_EQ(app.findChild<QLabel*>("status_icon")->styleSheet(), icon_style);
        EXPECT_EQ(app.findChild<QFrame*>("status_badge")->styleSheet(), border);
    }
    // During a run the report replaces "処理中...".
    app.runs().set_processing(true);
    // Called from the window's own thread this time, and the label is again awaited rather than
    // read at once.
    app.mail_monitor().update_status("retrying", "10:00");
    ASSERT_TRUE(wait_until(
        [&] { return app.findChild<QLabel*>("status_label")->text().startsWith("システムの状態：メールを再確認中"); },
        std::chrono::seconds(5)));
    app.runs().set_processing(false);
}

// Calls on_ready_notice from a thread of its own, as the monitor does, with the event loop
// running meanwhile.
bool detect_from_monitor_thread(ShelfwiseApp& app, const std::string& library) {
    // -1 means no answer yet, 0 that the notice was declined and 1 that it was handled. It is
    // atomic because one thread writes it while the other polls it.
    std::atomic<int> answer{-1};
    std::thread monitor_thread([&] { answer = app.mail_monitor().on_ready_notice(library) ? 1 : 0; });
    // The wait has to come before the join: the monitor thread is waiting for the window's reply,
    // which needs this thread's event loop. Joining first would leave each waiting for the other.
    const bool answered = wait_until([&] { return answer.load() >= 0; }, std::chrono::seconds(20));
    monitor_thread.join();
    // Checked after the join, because destroying a thread that was never joined ends the program.
    // It is an EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(answered);
    return answer.load() == 1;
}

TEST_F(EmailTabTest, NoticeDuringARunIsPostponed) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "k"),
                  profile("分館", Config::array({verified_card("2001")}), true, "k2")},
                 "中央図書館",
                 "",
                 "");
    app.runs().set_processing(true);
    // A false answer tells the monitor that the notice was not dealt with. The notice names the
    // library that is not active, so an unwanted switch would show in the checks below.
    EXPECT_FALSE(detect_from_monitor_thread(app, "分館"));
    EXPECT_TRUE(log_has(app,
                        "メールを検知しましたが、予約または取得処理中のため自動取得を保留しました。処理完了後に必要に"
                        "応じて「今すぐ取得」を実行してください。"));
    // Nothing switched, nothing started.
    EXPECT_EQ(app.context().config["library_name"], "中央図書館");
    EXPECT_TRUE(w.dialogs->shown.empty());
    app.runs().set_processing(false);
}

TEST_F(EmailTabTest, NoticeForAnotherProfileSwitchesToItBeforeTheFetch) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "k"),
                  profile("分館", Config::array({verified_card("2001"), verified_card("2002")}), true, "k2")},
                 "中央図書館",
                 "",
                 "");
    // The branch's workbook is open in the spreadsheet program: the fetch refuses to start, and
    // the notice still counts as handled.
    std::filesystem::create_directories(folder.data());
    std::ofstream(folder.data() / "【分館】library_data.xlsx") << "x";
    // The "~$" file beside the workbook is what makes it look open. The rest of its name must
    // equal the workbook's, library prefix included.
    std::ofstream(folder.data() / "~$【分館】library_data.xlsx") << "x";

    // True although the fetch is refused: the answer reports that the notice was taken up, not
    // that a fetch succeeded.
    EXPECT_TRUE(detect_from_monitor_thread(app, "分館"));
    EXPECT_EQ(app.context().config["library_name"], "分館");
    EXPECT_EQ(app.context().config["target_url"], "https://分館.example.jp/licsxp-opac/WOpacMnuTopInitAction.do");
    // The previous library has one card and this one two, so the count shows that the cards were
    // switched along with the name and address.
    EXPECT_EQ(app.context().config["users"].size(), 2u);
    EXPECT_EQ(app.findChild<QComboBox*>("library_name_combo")->currentText().toStdString(), "分館");
    EXPECT_NE(app.findChild<QLabel*>("status_label")->text().toStdString().find("対象：分館"), std::string::npos);
    // The fetch was asked for and refused because of the open workbook; no run is active.
    ASSERT_FALSE(w.dialogs->shown.empty());
    EXPECT_EQ(w.dialogs->shown.back().kind, "warning");
    EXPECT_FALSE(app.runs().is_running());
    for (const auto& d : w.dialogs->shown)
        EXPECT_EQ(d.text.find("不正"), std::string::npos) << d.text;
}

TEST_F(EmailTabTest, NoticeFromAReplacedMonitorIsDeclined) {
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "k"),
                  profile("分館", Config::array({verified_card("2001")}), true, "k2")},
                 "中央図書館",
                 "",
                 "");
    // The question is queued; before the window answers, the settings are applied again.
    std::atomic<int> answer{-1};
    // The thread is started by hand because detect_from_monitor_thread() runs the event loop at
    // once, and the window would answer before the settings could be applied again.
    std::thread monitor_thread([&] { answer = app.mail_monitor().on_ready_notice("分館") ? 1 : 0; });
    // A plain sleep handles no window events. It gives the thread time to queue its question while
    // the window cannot reply yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Runs ahead of the queued question, which then belongs to a monitor that has been replaced.
    app.mail_monitor().apply();
    ASSERT_TRUE(wait_until([&] { return answer.load() >= 0; }, std::chrono::seconds(20)));
    monitor_thread.join();
    // No run is active, and the same question was accepted in the test before. The apply() in
    // between is what turns the answer into a refusal, and the active library stays as it was.
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(app.context().config["library_name"], "中央図書館");
}

} // namespace
} // namespace shelfwise::app
