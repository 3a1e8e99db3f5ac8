// SPDX-License-Identifier: GPL-3.0-or-later
// The mail tab against the real test mail servers (Dovecot on loopback): the mail connection test
// with a good and a refused sign-in, and a ready notice found by the window's monitor while a run
// is active or the manager window is open (postponed, left unread) and afterwards (the profile switches, the fetch is
// asked for, the notice is marked read), and the monitor following a deleted profile.

#include "../mail/mail_test_support.h"
#include "mail_tab_support.h"

#include <QComboBox>
#include <QPushButton>
#include <cstdlib>
#include <fstream>

#include <app/manager_window.h>
#include <mail/email_monitor.h>
#include <platform/platform.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {
namespace {

using namespace testing;
using mail::test::FakeClock;
using mail::test::Mailbox;
using mail::test::MailServers;

class MailWindowTest : public ::testing::Test {
protected:
    TempDataFolder folder;
    OpenedLinks links;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    static void SetUpTestSuite() { ::setenv("SHELFWISE_MAIL_SERVERS_DIR", SHELFWISE_MAIL_SERVERS_DIR_OF_FIXTURE, 0); }

    AppOptions options() {
        write_default_config(folder);
        AppOptions o = testing::without_first_run_wizard();
        o.imap_endpoint = MailServers::get().imap();
        o.monitor_clock = clock;
        o.open_url = links.hook();
        return o;
    }
};

TEST_F(MailWindowTest, ConnectionTestSucceedsWithTheTypedAccount) {
    const Mailbox box = Mailbox::create("mailtab");
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    const std::string saved_before = platform::read_file(app.context().config_manager->config_path());
    entry(app, "gmail_id_entry")->setText(QString::fromStdString(box.user + " "));
    entry(app, "gmail_password_entry")->setText(QString::fromStdString(box.password));
    app.email_tab().test_connection();
    EXPECT_EQ(app.email_tab().test_email_button->text().toStdString(), "確認中...");
    ASSERT_TRUE(wait_until([&] { return !w.dialogs->shown.empty(); }));
    EXPECT_EQ(w.dialogs->shown[0].kind, "info");
    EXPECT_EQ(w.dialogs->shown[0].title, "接続テスト");
    EXPECT_EQ(w.dialogs->shown[0].text, "メールサーバーへの接続に成功しました。");
    EXPECT_TRUE(log_has(app, "メール接続を確認しています..."));
    EXPECT_TRUE(log_has(app, "メール接続テスト: 成功"));
    EXPECT_EQ(app.email_tab().test_email_button->text().toStdString(), "接続テスト");
    EXPECT_TRUE(app.email_tab().test_email_button->isEnabled());
    // The trailing blank was corrected before the test; nothing was saved.
    EXPECT_EQ(entry(app, "gmail_id_entry")->text().toStdString(), box.user);
    EXPECT_EQ(platform::read_file(app.context().config_manager->config_path()), saved_before);
}

TEST_F(MailWindowTest, RefusedSignInShowsTheAuthenticationHeading) {
    const Mailbox box = Mailbox::create("mailtab-bad");
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    entry(app, "gmail_id_entry")->setText(QString::fromStdString(box.user));
    entry(app, "gmail_password_entry")->setText("wrong-app-password");
    app.email_tab().test_connection();
    ASSERT_TRUE(wait_until([&] { return !w.dialogs->shown.empty(); }));
    const auto& shown = w.dialogs->shown[0];
    EXPECT_EQ(shown.kind, "error");
    EXPECT_EQ(shown.text.rfind("認証に失敗しました。\n\n【エラー詳細】\n認証に失敗しました。", 0), 0u) << shown.text;
    EXPECT_EQ(shown.text.find("[ERROR]"), std::string::npos);
    EXPECT_NE(shown.text.find("1. メールアドレスに入力ミスがないか"), std::string::npos);
    EXPECT_TRUE(log_has(app, "メール接続テスト: 失敗 - "));
    for (const auto& l : shown_lines(app))
        EXPECT_EQ(l.find("wrong-app-password"), std::string::npos) << l;
}

TEST_F(MailWindowTest, ReadyNoticePostponedDuringARunThenFetchedForItsLibrary) {
    const Mailbox box = Mailbox::create("mailtab-watch");
    box.deliver(mail::test::message_with_subject("Branch library: your reservation is ready", "notice-1"));
    box.deliver(mail::test::message_with_subject("Newsletter", "other-1"));

    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "Central: ready"),
                  profile("分館", Config::array({verified_card("2001")}), true, "Branch library")},
                 "中央図書館",
                 box.user,
                 box.password);
    // The branch's workbook is open in the spreadsheet program: the fetch will refuse to start.
    std::filesystem::create_directories(folder.data());
    std::ofstream(folder.data() / "【分館】library_data.xlsx") << "x";
    std::ofstream(folder.data() / "~$【分館】library_data.xlsx") << "x";

    app.runs().set_processing(true); // a fetch or reservation run is active
    app.mail_monitor().apply();
    ASSERT_NE(app.context().email_monitor, nullptr);
    EXPECT_TRUE(log_has(app, "メール監視を開始しました（対象: 2図書館）"));
    const std::string postponed = "予約または取得処理中のため自動取得を保留しました";
    ASSERT_TRUE(wait_until([&] { return log_count(app, postponed) >= 2; })); // found again at the next check
    EXPECT_FALSE(box.is_seen("notice-1"));
    EXPECT_EQ(app.context().config["library_name"], "中央図書館");
    EXPECT_TRUE(w.dialogs->shown.empty()); // no fetch was asked for

    // The run is over, but the manager window is open over the active library's workbook: the
    // notice still waits, and neither the library nor the workbook changes under the window.
    {
        ExcelManager excel;
        excel.update_excel({}, {}, {"1001"}, "中央図書館");
    }
    app.runs().set_processing(false);
    app._open_library_manager();
    ASSERT_NE(app.library_manager(), nullptr);
    const int postponed_before = log_count(app, postponed);
    ASSERT_TRUE(wait_until([&] { return log_count(app, postponed) >= postponed_before + 2; }));
    EXPECT_FALSE(box.is_seen("notice-1"));
    EXPECT_EQ(app.context().config["library_name"], "中央図書館");
    EXPECT_TRUE(w.dialogs->shown.empty()) << w.dialogs->shown[0].text;
    ASSERT_TRUE(wait_until([&] { return !app.library_manager()->busy; }));
    app.library_manager()->close_window();

    ASSERT_TRUE(wait_until([&] { return box.is_seen("notice-1"); }));
    EXPECT_FALSE(box.is_seen("other-1"));
    EXPECT_EQ(app.context().config["library_name"], "分館");
    EXPECT_EQ(app.findChild<QComboBox*>("library_name_combo")->currentText().toStdString(), "分館");
    ASSERT_FALSE(w.dialogs->shown.empty());
    EXPECT_EQ(w.dialogs->shown.back().kind, "warning"); // the open workbook stopped the fetch
    EXPECT_FALSE(app.runs().is_running());
    app.context().email_monitor->stop_monitoring();
}

// Deleting a watched profile restarts the monitor without it: the deleted library's notice is no
// longer a match, so it neither starts a fetch of the active library nor is marked read.
TEST_F(MailWindowTest, DeletedProfileIsNoLongerWatched) {
    const Mailbox box = Mailbox::create("mailtab-deleted");
    WindowUnderTest w(options());
    ShelfwiseApp& app = *w.app;
    set_profiles(app,
                 {profile("中央図書館", Config::array({verified_card("1001")}), true, "Central: ready"),
                  profile("分館", Config::array({verified_card("2001")}), true, "Branch library")},
                 "分館",
                 box.user,
                 box.password);
    app.mail_monitor().apply();
    ASSERT_TRUE(log_has(app, "メール監視を開始しました（対象: 2図書館）"));

    app.findChild<QComboBox*>("library_name_combo")->setCurrentText("分館");
    w.dialogs->answers.push_back(Answer::YES);
    app.profiles().remove();
    ASSERT_TRUE(log_has(app, "図書館「分館」を削除しました"));
    EXPECT_TRUE(log_has(app, "メール監視を開始しました（対象: 1図書館）"));
    ASSERT_NE(app.context().email_monitor, nullptr);
    EXPECT_EQ(app.context().config["library_name"], "中央図書館");

    box.deliver(mail::test::message_with_subject("Branch library: your reservation is ready", "branch-1"));
    // The monitor remembers a subject it has looked at and found no match in.
    ASSERT_TRUE(wait_until([&] { return !app.context().email_monitor->scanned_nonmatching_uids().empty(); }));
    EXPECT_FALSE(box.is_seen("branch-1"));
    EXPECT_EQ(app.context().config["library_name"], "中央図書館");
    app.context().email_monitor->stop_monitoring();
}

} // namespace
} // namespace shelfwise::app
