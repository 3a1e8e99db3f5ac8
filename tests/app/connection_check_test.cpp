// SPDX-License-Identifier: GPL-3.0-or-later
// The card connection test through the window against the demo library site (headless Chromium):
// all cards signing in makes the status ready, one refused card keeps it at code 2, and a chosen
// subset leaves the other cards untested.

#include "demo_site_suite.h"
#include "settings_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <demo_opac_process.h>

#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise::app {
namespace {

using namespace testing;

// Compares complete lines, so a line with anything before or after the expected text does not
// count. Where the wording around a text may vary, the tests search inside the line instead.
bool has_shown(const ShelfwiseApp& app, const std::string& line) {
    const auto lines = shown_lines(app);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

AppOptions headless_options() {
    AppOptions options = testing::without_first_run_wizard();
    // No display here: the test's browsers start headless (the product shows them).
    options.prepare_scraper = [](OPACScraper& scraper) {
        // The launcher ignores the scraper's own bool and passes true, while the slow-motion delay
        // goes through unchanged.
        scraper.set_browser_launcher([](bool, int slow_mo_ms) { return launch_browser(true, slow_mo_ms); });
    };
    return options;
}

class ConnectionCheck : public shelfwise::testing::DemoSiteSuite {
protected:
    // The profile is written before the window is built, so the window starts with these cards
    // already stored. The returned reference points into window_ and dies with it, so it must not
    // be used after window_ is reset or open() is called again.
    ShelfwiseApp& open(const std::vector<CardSpec>& cards) {
        write_profiles({{"デモ市立図書館", site_->login_url(), cards}});
        window_ = std::make_unique<WindowUnderTest>(headless_options());
        window_->app->show();
        return *window_->app;
    }
    // Starts on tab 1 so that index 0 afterwards proves that start() itself moved to the first
    // tab. A run must be active as soon as start() returns. A failed ASSERT here leaves this
    // helper but not the calling test, which goes on with its own checks.
    void run_test(ShelfwiseApp& app) {
        app.tabview->setCurrentIndex(1);
        app.card_check().start();
        ASSERT_TRUE(app.runs().is_running());
        EXPECT_EQ(app.tabview->currentIndex(), 0);
        EXPECT_FALSE(app.library_tab().test_all_button->isEnabled());
        // qWaitFor keeps handling window events while it waits, for up to 180000 ms, which is
        // three minutes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.runs().is_running(); }, 180000));
        app.runs().join_worker(RunWorker::CARD_CHECK);
    }
    RecordingDialogs::Shared& dialogs() { return *window_->dialogs; }

    // Declared before window_, so it is destroyed after it: the window is gone before its data
    // folder.
    TempDataFolder folder;
    std::unique_ptr<WindowUnderTest> window_;
};

TEST_F(ConnectionCheck, EveryCardSignsInAndTheStatusBecomesReady) {
    ShelfwiseApp& app = open({{"1000200030", "demo-pass-1"}, {"1000200047", "demo-pass-2"}});
    ASSERT_EQ(app._get_system_status_code(), 2);
    // The answer is queued before the run because run_test() has no step that could reply to the
    // question.
    dialogs().answers.push_back(Answer::YES); // no card chosen: test them all
    // The bar beside the log names each card as its sign-in begins and is gone afterwards.
    auto* bar = app.findChild<QProgressBar*>("run_progress_bar");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> bar_texts;
    // The text is read at the moment the value changes, so the label must be set before the value.
    // Two cards give exactly two entries; any further value change would add a third and fail the
    // comparison.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&bar_texts, bar](int) {
        bar_texts.push_back(bar->format().toStdString());
    });
    run_test(app);
    EXPECT_EQ(bar_texts, (std::vector<std::string>{"カード 1/2・サインイン", "カード 2/2・サインイン"}));
    EXPECT_FALSE(bar->isVisible());

    EXPECT_EQ(dialogs().shown.front().text,
              "ユーザーが選択されていません。\n登録されている【全ユーザー】の接続確認を行いますか？");
    EXPECT_TRUE(has_shown(app, "接続確認先URL: " + site_->login_url()));
    EXPECT_TRUE(has_shown(app, "🔍 接続確認開始: 2名のユーザーをテスト中..."));
    EXPECT_TRUE(has_shown(app, "✅ 全ユーザーの接続確認が完了しました（すべて成功）"));
    EXPECT_EQ(app._get_system_status_code(), 9);
    EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(),
              "システムの状態：準備完了 ／ 対象：デモ市立図書館");
    EXPECT_TRUE(app.run_tab().execute_button->isEnabled());
    EXPECT_TRUE(app.library_tab().test_all_button->isEnabled());
    EXPECT_TRUE(app.card_check().failed_cards().empty());
    // The same result is looked up twice: in the live configuration, where the active library's
    // cards stand at the top level, and in the stored one, where they are inside the library's
    // entry.
    for (const Config& config : {app.context().config, stored_config()["libraries"][0]}) {
        for (const auto& card : config["users"]) {
            EXPECT_EQ(card["connection_status"], "verified");
            EXPECT_EQ(card["last_status"], "success");
        }
    }
    EXPECT_EQ(listbox_lines(app), (std::vector<std::string>{"1. カード番号: 1000200030", "2. カード番号: 1000200047"}));
    save_screenshot(app, "connection_check_all_ready");
}

TEST_F(ConnectionCheck, ARefusedCardKeepsTheStatusAtTwo) {
    ShelfwiseApp& app = open({{"1000200030", "demo-pass-1"}, {"1000200047", "wrong-password"}});
    dialogs().answers.push_back(Answer::YES);
    run_test(app);

    EXPECT_TRUE(has_shown(app, "✅ ***0030: 接続成功"));
    // The cause, as the site said it, on the line under the card's and as its row's tooltip.
    const std::string cause = "ログインエラー: 利用者番号またはパスワードが正しくありません。";
    // The position of the failed card's line is needed here, not just its presence, because the
    // cause has to be on the very next line.
    const auto lines = shown_lines(app);
    const auto failed_line = std::find(lines.begin(), lines.end(), "❌ ***0047: 接続失敗");
    ASSERT_NE(failed_line, lines.end());
    // Guards the next check, which reads the element after the failed line.
    ASSERT_NE(failed_line + 1, lines.end());
    EXPECT_NE((failed_line + 1)->find(cause), std::string::npos) << *(failed_line + 1);
    EXPECT_TRUE(has_shown(app, "⚠️ 接続確認完了: 1名のユーザーが接続できませんでした"));
    EXPECT_EQ(app._get_system_status_code(), 2);
    EXPECT_FALSE(app.run_tab().execute_button->isEnabled());
    // Failed cards are kept as positions counted from 0, so the second card is 1 here although the
    // list shows it as "2.".
    EXPECT_EQ(app.card_check().failed_cards(), (std::set<long>{1}));
    const Config stored = stored_config()["libraries"][0]["users"];
    EXPECT_EQ(stored[0]["last_status"], "success");
    EXPECT_EQ(stored[1]["connection_status"], "unverified");
    EXPECT_EQ(stored[1]["last_status"], "failed");
    EXPECT_EQ(listbox_lines(app)[1], "2. カード番号: 1000200047 （未接続）");
    EXPECT_EQ(app.library_tab().user_listbox->item(1)->foreground().color(), QColor("#ff4444"));
    EXPECT_EQ(app.library_tab().user_listbox->item(1)->toolTip().toStdString(), cause);
    EXPECT_TRUE(app.library_tab().user_listbox->item(0)->toolTip().isEmpty());
    app.tabview->setCurrentIndex(1);
    save_screenshot(app, "connection_check_one_refused");
}

TEST_F(ConnectionCheck, ChosenCardsOnlyAndTheRestStaysUntested) {
    ShelfwiseApp& app =
        open({{"1000200030", "demo-pass-1"}, {"9999999999", "never-tested"}, {"1000200047", "demo-pass-2"}});
    // Rows 2 and 0 are chosen, out of order and with a gap, so a run that simply took the first
    // two cards would be noticed.
    select_card_rows(app, {2, 0});
    run_test(app);
    EXPECT_TRUE(dialogs().shown.empty()); // no question with a selection
    EXPECT_TRUE(has_shown(app, "🔍 接続確認開始: 2名のユーザーをテスト中..."));
    EXPECT_TRUE(has_shown(app, "✅ 指定されたユーザーの接続確認が完了しました"));
    const Config& users = app.context().config["users"];
    EXPECT_EQ(users[0]["last_status"], "success");
    // The key must be missing altogether: an untested card gets no result at all, not even an
    // empty one.
    EXPECT_FALSE(users[1].contains("last_status"));
    EXPECT_EQ(users[2]["last_status"], "success");
    // Both tested cards succeeded, yet the code stays 2 because one card of the library has not
    // been tested.
    EXPECT_EQ(app._get_system_status_code(), 2);
}

TEST_F(ConnectionCheck, ChecksBeforeTheTestStarts) {
    ShelfwiseApp& app = open({});
    app.card_check().start();
    EXPECT_EQ(dialogs().shown.back().text, "ユーザーが登録されていません");
    EXPECT_FALSE(app.runs().is_running());
    // Closes the first window before the second is built. Without this, open() would construct the
    // new window while the old one still existed, since the assignment releases the old one last.
    // The reference app is dead from here on.
    window_.reset();

    // Answering no to the all-cards question starts nothing, but the settings were saved first.
    ShelfwiseApp& second = open({{"1000200030", "demo-pass-1"}});
    second.library_tab().library_monitor_switch->setChecked(true);
    second.settings().mark_dirty();
    dialogs().answers.push_back(Answer::NO);
    second.card_check().start();
    EXPECT_FALSE(second.runs().is_running());
    EXPECT_FALSE(second.settings().is_dirty());
    EXPECT_FALSE(second.windowTitle().endsWith(" *"));
    // The switch was changed only in the window, so finding it in the stored file proves the save
    // happened despite the answer no.
    EXPECT_EQ(stored_config()["libraries"][0]["monitor_enabled"], true);

    // No answer is queued for this attempt: the missing address has to end it with a message of
    // its own.
    second.library_tab().target_url_entry->clear();
    second.card_check().start();
    EXPECT_EQ(dialogs().shown.back().text, "図書館のURLが設定されていません");
    EXPECT_FALSE(second.runs().is_running());
}

} // namespace
} // namespace shelfwise::app
