// SPDX-License-Identifier: GPL-3.0-or-later
// A fetch through the window against the demo library site: the button, the processing state,
// the worker's lines in the log area, the summary, the refusal while the workbook is held, and the
// checks before a run. Screenshots of the 実行 tab at start, during the run and after it are saved
// as artefacts.

#include "app_test_support.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <unistd.h>

#include <service/fetch_service.h>
#include <service/run_lock.h>
#include <sys/file.h>

#include <foundation/debug_logger.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {
namespace {

using testing::shown_lines;

bool has_line(const ShelfwiseApp& app, const std::string& prefix) {
    for (const auto& l : shown_lines(app))
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The configuration file of a ready library: the demo site's address and its two cards, both
// tested successfully.
void write_ready_config(const std::string& url, bool with_cards = true) {
    ConfigManager store;
    Config config = store.load_config();
    config["library_name"] = "デモ市立図書館";
    config["target_url"] = url;
    if (with_cards) {
        store.add_user(config, "1000200030", "demo-pass-1");
        store.add_user(config, "1000200047", "demo-pass-2");
        for (auto& card : config["users"]) {
            card["connection_status"] = "verified";
            card["last_status"] = "success";
        }
    }
    ASSERT_TRUE(store.save_config(config));
}

void refuse_logins(const demo_opac::DemoOpacProcess& site, const std::string& card, int count) {
    httplib::Client client("127.0.0.1", site.port());
    const auto reply = client.Post(
        ("/__admin/card?card=" + card).c_str(), nlohmann::json{{"refuse_logins", count}}.dump(), "application/json");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
}

AppOptions headless_options() {
    AppOptions options = testing::without_first_run_wizard();
    options.prepare_scraper = [](OPACScraper& scraper) {
        // No display here: every browser of a run starts headless, and the pauses between cards
        // are skipped.
        scraper.set_browser_launcher([](bool, int slow_mo_ms) { return launch_browser(true, slow_mo_ms); });
        scraper.set_run_pause([](std::chrono::milliseconds) {});
    };
    return options;
}

TEST(WindowFetch, ButtonToSummaryAgainstTheDemoSite) {
    testing::TempDataFolder folder;
    demo_opac::DemoOpacOptions site_options;
    site_options.fixture_path = demo_opac::DemoOpacProcess::fixture("sample.json");
    demo_opac::DemoOpacProcess site(site_options);
    write_ready_config(site.login_url());

    std::vector<std::filesystem::path> opened;
    AppOptions options = headless_options();
    options.open_file = [&opened](const std::filesystem::path& file) {
        opened.push_back(file);
        return true;
    };
    testing::WindowUnderTest w(std::move(options));
    ShelfwiseApp& app = *w.app;
    app.show();
    ASSERT_EQ(app._get_system_status_code(), 9);
    ASSERT_TRUE(app.run_tab().execute_button->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(has_line(app, "設定ファイルを正常に読み込みました。"), 3000);
    testing::save_screenshot(app, "run_1_start");

    // The progress bar beside the log follows the run's own events and is gone when it ends.
    auto* bar = app.findChild<QProgressBar*>("run_progress_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    std::vector<std::string> bar_texts;
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&bar_texts, bar](int) {
        bar_texts.push_back(bar->format().toStdString());
    });

    QTest::mouseClick(app.run_tab().execute_button, Qt::LeftButton);
    EXPECT_TRUE(app.runs().is_running());
    EXPECT_FALSE(app.run_tab().execute_button->isEnabled());
    EXPECT_FALSE(app.run_tab().execute_candidate_button->isEnabled());
    EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(),
              "ステータス: 実行中... ／ 対象：デモ市立図書館");

    // A second trigger during the run is refused.
    app._execute_scraping();
    EXPECT_TRUE(has_line(app, "既に実行中です。処理が完了するまでお待ちください。"));

    QTRY_VERIFY_WITH_TIMEOUT(has_line(app, "図書館データ取得開始: 2名"), 30000);
    QTest::qWait(1500);
    testing::save_screenshot(app, "run_2_during");

    QTRY_VERIFY_WITH_TIMEOUT(!app.runs().is_running(), 240000);
    QTest::qWait(100);
    testing::save_screenshot(app, "run_3_after");
    app.runs().join_worker(RunWorker::FETCH);

    EXPECT_TRUE(w.dialogs->shown.empty()) << w.dialogs->shown[0].title << ": " << w.dialogs->shown[0].text;
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar_texts,
              (std::vector<std::string>{"カード 1/2・サインイン",
                                        "カード 1/2・貸出一覧",
                                        "カード 1/2・予約一覧",
                                        "カード 2/2・サインイン",
                                        "カード 2/2・貸出一覧",
                                        "カード 2/2・予約一覧",
                                        "保存"}));
    EXPECT_TRUE(has_line(app, "全ユーザー合計: 貸出計 6冊, 予約計 4冊"));
    EXPECT_TRUE(has_line(app, "取得データを保存中..."));
    EXPECT_TRUE(has_line(app, "取得データを保存しました"));
    EXPECT_TRUE(has_line(app, "予約候補を更新しました: "));
    for (const auto& l : shown_lines(app)) {
        EXPECT_EQ(l.find("[SUMMARY]"), std::string::npos) << l;
        EXPECT_EQ(l.find("1000200030"), std::string::npos) << "card numbers are never shown in full: " << l;
    }
    // The summary lines reach the debug log, after the workbook lines.
    const std::string debug = read_text(get_debug_log_path());
    const auto saved = debug.find("UI_LOG 取得データファイルへの書き込み完了");
    const auto summary = debug.find("UI_LOG [SUMMARY] 取得処理結果: 成功 2/2名, 失敗 0名");
    ASSERT_NE(saved, std::string::npos);
    ASSERT_NE(summary, std::string::npos);
    EXPECT_LT(saved, summary);

    // Back to idle with the status of a ready library.
    EXPECT_TRUE(app.run_tab().execute_button->isEnabled());
    EXPECT_TRUE(app.run_tab().execute_candidate_button->isEnabled());
    EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(),
              "システムの状態：準備完了 ／ 対象：デモ市立図書館");
    const auto workbook = app.context().excel_manager->excel_path;
    ASSERT_TRUE(std::filesystem::exists(workbook)) << workbook;

    // The workbook held by another program: log line and dialog with its path, no run.
    const int fd = ::open(workbook.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    const std::size_t lines_before = shown_lines(app).size();
    QTest::mouseClick(app.run_tab().execute_button, Qt::LeftButton);
    ::close(fd);
    EXPECT_FALSE(app.runs().is_running());
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].kind, "warning");
    EXPECT_EQ(w.dialogs->shown[0].title, "Excelを閉じてください");
    EXPECT_NE(w.dialogs->shown[0].text.find("\n\n対象ファイル:\n" + workbook.string()), std::string::npos)
        << w.dialogs->shown[0].text;
    const auto after = shown_lines(app);
    // The window's line, then which program's mark was found.
    ASSERT_EQ(after.size(), lines_before + 2);
    EXPECT_EQ(after[after.size() - 2], "Excelファイルが開かれているため、今すぐ取得を中止しました。");
    EXPECT_EQ(after.back().rfind("取得データのExcelファイルが別のプログラムで開かれています。", 0), 0u) << after.back();

    // A run of another process (a scheduled shelfwise-cli) holds the run lock; the finished run
    // let go of the window's own. The button and the mail monitor's detection both stand back.
    const auto other_run = RunLock::try_acquire();
    ASSERT_TRUE(other_run) << "the window still holds the run lock after its run";
    httplib::Client admin("127.0.0.1", site.port());
    const auto counts_before = nlohmann::json::parse(admin.Get("/__admin/state")->body)["request_counts"];
    // An unsaved edit stays unsaved: nothing is written while the other run holds the lock.
    const std::string config_before = read_text(app.context().config_manager->config_path());
    app.library_tab().subject_keyword_entry->setText("取置のお知らせ");
    QTest::keyClick(app.library_tab().subject_keyword_entry, Qt::Key_End);
    QTest::mouseClick(app.run_tab().execute_button, Qt::LeftButton);
    EXPECT_FALSE(app.runs().is_running());
    EXPECT_EQ(shown_lines(app).back(), "既に実行中です。処理が完了するまでお待ちください。");
    EXPECT_EQ(read_text(app.context().config_manager->config_path()), config_before);
    EXPECT_TRUE(app.settings().is_dirty());
    EXPECT_FALSE(app.mail_monitor().on_ready_notice("デモ市立図書館"));
    EXPECT_NE(shown_lines(app).back().find("自動取得を保留しました"), std::string::npos) << shown_lines(app).back();
    EXPECT_FALSE(app.runs().is_running());
    EXPECT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(admin.Get("/__admin/state")->body)["request_counts"], counts_before);
    // 取得データを開く opens the workbook as it is, without saving the candidate sheet in front
    // into a file the other run may be writing.
    const std::string workbook_bytes = read_text(workbook);
    app._open_reservation_candidates();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], workbook);
    EXPECT_EQ(read_text(workbook), workbook_bytes);
    EXPECT_EQ(w.dialogs->shown.size(), 1u);
}

TEST(WindowFetch, FailedCardsAreSummarisedAndAnAllFailedRunShowsTheErrorDialog) {
    testing::TempDataFolder folder;
    demo_opac::DemoOpacOptions site_options;
    site_options.fixture_path = demo_opac::DemoOpacProcess::fixture("sample.json");
    demo_opac::DemoOpacProcess site(site_options);
    write_ready_config(site.login_url());
    testing::WindowUnderTest w(headless_options());
    ShelfwiseApp& app = *w.app;
    app.show();

    // The second card is refused at the first attempt and at its retry.
    refuse_logins(site, "1000200047", 2);
    QTest::mouseClick(app.run_tab().execute_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app.runs().is_running(), 240000);
    app.runs().join_worker(RunWorker::FETCH);
    QTest::qWait(50);
    testing::save_screenshot(app, "run_4_one_card_failed");
    EXPECT_TRUE(w.dialogs->shown.empty());
    EXPECT_TRUE(has_line(app, "取得データを保存しました"));
    const std::string warn =
        "失敗したユーザーはExcelに反映されていません。時間を置いて再度「今すぐ取得」を実行してください。";
    // The advice fitted to a refused sign-in follows the general line; the card is named first
    // among what needs the family now, with nothing to show since it was never read.
    const std::string advice =
        "ID末尾0047: 図書館のサイトがサインインを受け付けませんでした。「図書館設定」でカード番号と"
        "パスワードを確認し、カードの接続確認を実行してください。";
    const auto shown = shown_lines(app);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], warn);
    ASSERT_EQ(shown.back(), advice);
    EXPECT_TRUE(
        has_line(app,
                 "カード ***0047 を取得できませんでした（サインインが拒否されました）。まだ一度も取得できていない"
                 "ため、このカードの貸出・予約はお知らせできません。"));
    const QString all = app.run_tab().log_text->toPlainText();
    QTextCursor at(app.run_tab().log_text->document());
    at.setPosition(static_cast<int>(all.lastIndexOf(QString::fromStdString(warn))) + 1);
    EXPECT_EQ(at.charFormat().foreground().color(), QColor("#b91c1c")) << "marked as an error";
    const std::string debug = read_text(get_debug_log_path());
    EXPECT_NE(debug.find("UI_LOG [SUMMARY] 取得処理結果: 成功 1/2名, 失敗 1名"), std::string::npos);
    EXPECT_NE(debug.find("UI_LOG [SUMMARY] 取得失敗ユーザー: 2/2 ID末尾"), std::string::npos);

    // Every card refused: the error dialog, posted from the worker, and no workbook lines.
    refuse_logins(site, "1000200030", 2);
    refuse_logins(site, "1000200047", 2);
    const std::size_t before = shown_lines(app).size();
    QTest::mouseClick(app.run_tab().execute_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!app.runs().is_running(), 240000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs->shown.empty(), 5000);
    app.runs().join_worker(RunWorker::FETCH);
    testing::save_screenshot(app, "run_5_all_failed");
    ASSERT_EQ(w.dialogs->shown.size(), 1u);
    EXPECT_EQ(w.dialogs->shown[0].kind, "error");
    EXPECT_EQ(w.dialogs->shown[0].title, "エラー");
    EXPECT_FALSE(w.dialogs->shown[0].text.empty());
    const auto lines = shown_lines(app);
    EXPECT_TRUE(std::find(lines.begin() + static_cast<long>(before),
                          lines.end(),
                          "エラー: " + w.dialogs->shown[0].text) != lines.end());
    for (auto it = lines.begin() + static_cast<long>(before); it != lines.end(); ++it)
        EXPECT_EQ(it->find("取得データを保存"), std::string::npos) << *it;
    EXPECT_TRUE(app.run_tab().execute_button->isEnabled());
    EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(),
              "システムの状態：準備完了 ／ 対象：デモ市立図書館");
}

TEST(WindowFetch, ChecksBeforeARunShowTheirDialogs) {
    struct Case {
        std::string url;
        bool cards;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {"", true, "図書館のURLが設定されていません。\n[図書館設定]タブでURLを入力してください。"},
             {"http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do", false, "ユーザーが登録されていません"}}) {
        testing::TempDataFolder folder;
        write_ready_config(c.url, c.cards);
        testing::WindowUnderTest w(headless_options());
        ShelfwiseApp& app = *w.app;
        app._execute_scraping();
        EXPECT_FALSE(app.runs().is_running());
        ASSERT_EQ(w.dialogs->shown.size(), 1u);
        EXPECT_EQ(w.dialogs->shown[0].kind, "warning");
        EXPECT_EQ(w.dialogs->shown[0].title, "警告");
        EXPECT_EQ(w.dialogs->shown[0].text, c.text);
        EXPECT_TRUE(app.run_tab().execute_candidate_button->isEnabled()) << "no processing state was entered";
    }
}

} // namespace
} // namespace shelfwise::app
