// SPDX-License-Identifier: GPL-3.0-or-later
// The connection test's sign-in loop and recording, and the fetch run's checks, failures and
// summary lines, without a browser or a site.

#include "service_test_support.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>
#include <service/card_check.h>
#include <service/fetch_service.h>
#include <sys/file.h>

#include <foundation/errors.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

using testing::RecordingUi;
using testing::TempDataFolder;

// Card configs built here feed the sign-in loop, whose login check, line sink and pause are
// lambdas that record what they receive. The outcome tests pass positions straight to the
// recording functions and read the config back. The fetch tests share one fixture: they edit its
// config in place, call precheck() and then run() on a lazily built service, and read the lines
// and dialogs gathered by a RecordingUi. The password is derived from the number, so card("123")
// carries "pw-123" and a card paired with the wrong password shows up in the comparison.
Config card(const std::string& number) {
    return Config{{"card_number", number}, {"password", "pw-" + number}};
}

TEST(ConnectionTest, SignsInEveryCardInOrderAndReportsTheFailedPositions) {
    // Position 1 is left out on purpose: the progress lines count 1/3 to 3/3, while the result
    // must carry the positions stored in the pairs, not the loop's own index.
    const std::vector<ConnectionTestPair> pairs = {{0, card("1000200030")}, {2, card("1000200047")}, {3, card("123")}};
    std::vector<std::string> lines;
    std::vector<std::string> checked;
    std::vector<std::chrono::milliseconds> pauses;
    const auto failed = test_users_login(
        pairs,
        [&checked](const Config& c) {
            const std::string number = c["card_number"];
            checked.push_back(number + "/" + c["password"].get<std::string>());
            // The three cards cover three outcomes: true, false and an exception. The exception
            // must not end the loop or escape it; it counts as a failure of that card.
            if (number == "123")
                throw AppError("ログインに失敗しました: Gmail ID");
            return number == "1000200030";
        },
        [&lines](const std::string& line) { lines.push_back(line); },
        [&pauses](std::chrono::milliseconds ms) { pauses.push_back(ms); });

    // Position 2 returned false and position 3 threw; both land in the same list.
    EXPECT_EQ(failed, (std::vector<long>{2, 3}));
    EXPECT_EQ(checked,
              (std::vector<std::string>{"1000200030/pw-1000200030", "1000200047/pw-1000200047", "123/pw-123"}));
    // A number is masked to its last four characters, so 1000200030 shows as ***0030, and the
    // shorter 123 shows whole behind the stars. A refused sign-in and a thrown error have
    // different lines, and the thrown text appears unchanged.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "🔍 接続確認開始: 3名のユーザーをテスト中...",
                  "接続確認中 (1/3): ***0030",
                  "  ✅ ***0030: 接続成功",
                  "接続確認中 (2/3): ***0047",
                  "  ❌ ***0047: 接続失敗",
                  "接続確認中 (3/3): ***123",
                  "⚠️ ユーザー ***123 テストエラー: ログインに失敗しました: Gmail ID"}));
    // One pause between two cards, none after the last.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>(2, CONNECTION_TEST_PAUSE)));
}

TEST(ConnectionTest, PositionTestedTwiceFailsOnceAndOneCardHasNoPause) {
    int pauses = 0;
    const auto count_pause = [&pauses](std::chrono::milliseconds) { ++pauses; };
    // The {} stands where the line callback goes: the loop has to work without one.
    const auto failed = test_users_login(
        {{1, card("1")}, {1, card("1")}}, [](const Config&) { return false; }, {}, count_pause);
    // Both attempts at position 1 fail, yet it is listed once. The pause goes by attempts, not
    // positions, so two pairs give one pause.
    EXPECT_EQ(failed, (std::vector<long>{1}));
    EXPECT_EQ(pauses, 1);

    // count_pause holds a reference to this counter, so it must be reset before the second call.
    pauses = 0;
    EXPECT_TRUE(test_users_login(
                    {{0, card("1")}}, [](const Config&) { return true; }, {}, count_pause)
                    .empty());
    EXPECT_EQ(pauses, 0);
}

TEST(ConnectionTest, PairsOnlyPositionsThatExist) {
    const Config users = Config::array({card("a"), card("b"), card("c")});
    // With three cards, 5 is past the end and -1 is below zero, so both are dropped. The order
    // asked for is kept: 2 comes before 0.
    const auto pairs = connection_test_pairs(users, {2, 5, -1, 0});
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].position, 2);
    EXPECT_EQ(pairs[0].card["card_number"], "c");
    EXPECT_EQ(pairs[1].position, 0);
    // The second config has no "users" key at all, which gives an empty list instead of an error.
    EXPECT_EQ(all_card_positions(Config{{"users", users}}), (std::vector<long>{0, 1, 2}));
    EXPECT_TRUE(all_card_positions(Config::object()).empty());
}

TEST(ConnectionTest, RecordsTheOutcomeAndChoosesTheSummary) {
    TempDataFolder folder;
    ConfigManager manager;
    Config config = manager.load_config();
    for (const char* number : {"1000200030", "1000200047", "1000200054"})
        manager.add_user(config, number, "pw");

    // Two of three tested and both signed in: the third is still untested.
    record_connection_test_outcome(manager, config, {0, 1, 7}, {});
    // Position 7 matches no card and is ignored. A card that was not tested keeps "unverified" and
    // gains no last_status key, which tells it apart from one that was tested and failed.
    EXPECT_EQ(config["users"][0]["connection_status"], "verified");
    EXPECT_EQ(config["users"][1]["last_status"], "success");
    EXPECT_EQ(config["users"][2]["connection_status"], "unverified");
    EXPECT_FALSE(config["users"][2].contains("last_status"));
    EXPECT_EQ(connection_test_summary(manager, config, 0), "✅ 指定されたユーザーの接続確認が完了しました");

    record_connection_test_outcome(manager, config, {2}, {});
    // Only position 2 was tested this time, yet the summary speaks of all users: it goes by the
    // status stored for every card, including what the earlier call recorded for 0 and 1.
    EXPECT_EQ(connection_test_summary(manager, config, 0), "✅ 全ユーザーの接続確認が完了しました（すべて成功）");

    record_connection_test_outcome(manager, config, {0, 1, 2}, {1});
    // A failure takes back the "verified" that an earlier test gave this card; the others keep
    // theirs.
    EXPECT_EQ(config["users"][1]["connection_status"], "unverified");
    EXPECT_EQ(config["users"][1]["last_status"], "failed");
    EXPECT_EQ(config["users"][0]["connection_status"], "verified");
    EXPECT_EQ(connection_test_summary(manager, config, 1),
              "⚠️ 接続確認完了: 1名のユーザーが接続できませんでした");
}

TEST(ConnectionTest, ErrorTextNamesNoGmail) {
    // The word goes wherever it stands before ID, twice in this string, but text that is nothing
    // else stays, so the message never ends up empty here.
    EXPECT_EQ(connection_test_error_text("Gmail ID と Gmail IDのパスワード"), "ID と IDのパスワード");
    EXPECT_EQ(connection_test_error_text("Gmail"), "Gmail");
}

// The fetch run over an object graph like the window's, the browser replaced where a test needs.
class FetchServiceTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, not in the order written here:
    // manager_ must exist before config_ is loaded from it, and config_ before scraper_ copies or
    // reads it.
    FetchServiceTest() : config_(manager_.load_config()), scraper_(config_) {}

    void add_cards() {
        manager_.add_user(config_, "1000200030", "demo-pass-1");
        manager_.add_user(config_, "1000200047", "demo-pass-2");
    }
    // Built on first use and then kept, so precheck() and run() in one test reach the same object.
    // It works on the fixture's own config_, so a change made after this call is still seen by the
    // next run.
    FetchService& service() {
        if (!service_)
            service_ = std::make_unique<FetchService>(manager_, config_, scraper_, excel_);
        return *service_;
    }

    // Declared first so that the temporary data folder is in place before the manager loads
    // anything, and is removed only after the other members are gone.
    TempDataFolder folder_;
    ConfigManager manager_;
    Config config_;
    OPACScraper scraper_;
    ExcelManager excel_;
    std::unique_ptr<FetchService> service_;
    RecordingUi ui_;
};

TEST_F(FetchServiceTest, PrecheckRefusesWithoutAddressOrCards) {
    // Address and cards are both missing here; the address is checked first, so a single dialog
    // appears.
    EXPECT_EQ(service().precheck(ui_.ui()), FetchPrecheck::NO_URL);
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].kind, "warning");
    EXPECT_EQ(ui_.dialogs[0].title, "警告");
    EXPECT_EQ(ui_.dialogs[0].text, "図書館のURLが設定されていません。\n[図書館設定]タブでURLを入力してください。");

    config_["target_url"] = "http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do";
    EXPECT_EQ(service().precheck(ui_.ui()), FetchPrecheck::NO_CARDS);
    ASSERT_EQ(ui_.dialogs.size(), 2u);
    EXPECT_EQ(ui_.dialogs[1].text, "ユーザーが登録されていません");
    // These two refusals speak through dialogs alone and leave the log empty.
    EXPECT_TRUE(ui_.lines.empty());
}

TEST_F(FetchServiceTest, PrecheckRefusesAWorkbookHeldElsewhereAndHandsTheConfigurationOver) {
    config_["target_url"] = "http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do";
    config_["library_name"] = "";
    add_cards();
    EXPECT_EQ(service().precheck(ui_.ui()), FetchPrecheck::READY);
    EXPECT_EQ(scraper_.config()["target_url"], config_["target_url"]);

    // No library name: the default library's workbook is the one checked.
    excel_.set_library_name(std::string(DEFAULT_LIBRARY_NAME), true);
    const auto path = excel_.get_read_path(std::string(DEFAULT_LIBRARY_NAME));
    // There is no O_CREAT, so the workbook must already exist after set_library_name. A flock
    // belongs to the open file description, so this lock conflicts with a separate open even
    // within the same process.
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The answer is kept and the descriptor closed before any check, since a failing ASSERT
    // returns at once and would leave the lock held.
    const FetchPrecheck held = service().precheck(ui_.ui());
    ::close(fd);
    EXPECT_EQ(held, FetchPrecheck::WORKBOOK_LOCKED);
    // The window's line, then which program's mark was found.
    ASSERT_EQ(ui_.lines.size(), 2u);
    EXPECT_EQ(ui_.lines[0].text, "Excelファイルが開かれているため、今すぐ取得を中止しました。");
    EXPECT_EQ(ui_.lines[1].text,
              "[WARN] 取得データのExcelファイルが別のプログラムで開かれています。閉じてからもう一度実行してください: " +
                  path.string());
    // The count covers both prechecks: the READY one before added neither a line nor a dialog.
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].title, "Excelを閉じてください");
    EXPECT_EQ(ui_.dialogs[0].text,
              "取得データのExcelファイルが開かれているため、今すぐ取得を開始できません。\n\nExcelを閉じてから、"
              "もう一度「今すぐ取得」を押してください。\n\n対象ファイル:\n" +
                  path.string());
}

TEST_F(FetchServiceTest, BrowserThatCannotStartEndsTheRunWithTheErrorDialog) {
    config_["target_url"] = "http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do";
    add_cards();
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void, which does not fit the launcher's signature.
    scraper_.set_browser_launcher(
        [](bool, int) -> std::unique_ptr<browser::Browser> { throw AppError("ブラウザを起動できませんでした"); });
    ASSERT_EQ(service().precheck(ui_.ui()), FetchPrecheck::READY);
    const FetchRunResult result = service().run(ui_.ui());

    // The launcher's exception is caught inside run() and comes back as FAILED with its text.
    EXPECT_EQ(result.outcome, FetchOutcome::FAILED);
    EXPECT_EQ(result.error_text, "ブラウザを起動できませんでした");
    EXPECT_EQ(ui_.index_of("図書館データ取得開始: 2名"), 0);
    EXPECT_GE(ui_.index_of("エラー: ブラウザを起動できませんでした"), 1);
    // -1 means that no such line was logged: the run ended before the writing step.
    EXPECT_EQ(ui_.index_of("Excelファイルに書き込み中"), -1);
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].kind, "error");
    EXPECT_EQ(ui_.dialogs[0].title, "エラー");
    EXPECT_EQ(ui_.dialogs[0].text, "処理中にエラーが発生しました。\nブラウザを起動できませんでした");
    EXPECT_FALSE(
        std::filesystem::exists(folder_.data() / ("【" + std::string(DEFAULT_LIBRARY_NAME) + "】library_data.xlsx")));
}

TEST_F(FetchServiceTest, SiteErrorTextIsShownAndNothingIsWritten) {
    // An address the run is given but the configuration lacks at run time: the site automation
    // answers with its error text.
    config_["target_url"] = "http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do";
    add_cards();
    ASSERT_EQ(service().precheck(ui_.ui()), FetchPrecheck::READY);
    // Cleared only after the precheck passed, because precheck() would itself refuse an empty
    // address.
    config_["target_url"] = "";
    const FetchRunResult result = service().run(ui_.ui());
    EXPECT_EQ(result.outcome, FetchOutcome::SITE_ERROR);
    EXPECT_EQ(result.error_text, "図書館のURLが指定されていません");
    EXPECT_GE(ui_.index_of("エラー: 図書館のURLが指定されていません"), 0);
    ASSERT_EQ(ui_.dialogs.size(), 1u);
    EXPECT_EQ(ui_.dialogs[0].title, "エラー");
    // A site error is shown as its bare text, whereas an exception gets the general sentence in
    // front.
    EXPECT_EQ(ui_.dialogs[0].text, "図書館のURLが指定されていません");
    EXPECT_EQ(ui_.index_of("[SUMMARY]"), -1);
}

TEST_F(FetchServiceTest, SummaryLinesFromTheLastRun) {
    // Without a summary from a run, nothing is logged.
    service().log_scrape_result_summary(ui_.ui(), std::nullopt);
    EXPECT_TRUE(ui_.lines.empty());

    ScrapeSummary summary;
    summary.total_users = 3;
    summary.success_count = 1;
    summary.failed_count = 2;
    summary.retried_count = 3;
    summary.retry_success_count = 1;
    // Each entry opens with the card's position counted from one and the end of its number,
    // printed as "1/3 ID末尾0030". The texts "x" and "y" do not reach the log.
    summary.failed_users = {{1, "0030", "x", last_known::Cause::OTHER}, {3, "123", "y", last_known::Cause::OTHER}};
    service().log_scrape_result_summary(ui_.ui(), summary);
    ASSERT_EQ(ui_.lines.size(), 3u);
    EXPECT_EQ(ui_.lines[0].text, "[SUMMARY] 取得処理結果: 成功 1/3名, 失敗 2名, 再処理 3名（成功 1名）");
    EXPECT_FALSE(ui_.lines[0].error);
    EXPECT_EQ(ui_.lines[1].text, "[SUMMARY] 取得失敗ユーザー: 1/3 ID末尾0030, 3/3 ID末尾123");
    EXPECT_TRUE(ui_.lines[1].error);
    EXPECT_EQ(ui_.lines[2].text,
              "[WARN] 失敗したユーザーはExcelに反映されていません。時間を置いて再度「今すぐ取得」を実行してください。");
    EXPECT_TRUE(ui_.lines[2].error);

    // Advice fitted to each cause follows, one line per cause naming its cards; a changed site has
    // had its own line during the run, and other causes have the general line only.
    summary.total_users = 4;
    summary.failed_count = 4;
    summary.failed_users = {{1, "0030", "x", last_known::Cause::SIGN_IN_REFUSED},
                            {2, "0047", "y", last_known::Cause::SITE_NOT_ANSWERING},
                            {3, "0099", "z", last_known::Cause::SITE_CHANGED},
                            {4, "0100", "w", last_known::Cause::SIGN_IN_REFUSED}};
    ui_.lines.clear();
    service().log_scrape_result_summary(ui_.ui(), summary);
    // Three general lines plus two of advice: cards 1 and 4 share a cause and so one line, card 2
    // has its own, card 3 adds none.
    ASSERT_EQ(ui_.lines.size(), 5u);
    EXPECT_EQ(
        ui_.lines[3].text,
        "[WARN] ID末尾0030、ID末尾0100: 図書館のサイトがサインインを受け付けませんでした。「図書館設定」でカード番号と"
        "パスワードを確認し、カードの接続確認を実行してください。");
    EXPECT_EQ(ui_.lines[4].text,
              "[WARN] ID末尾0047: "
              "図書館のサイトが応答しませんでした。サイトの混雑や停止が考えられます。時間を置いて再度お試し"
              "ください。");
    EXPECT_TRUE(ui_.lines[3].error && ui_.lines[4].error);

    // Failed cards without their list: the warning alone.
    summary.failed_users.clear();
    ui_.lines.clear();
    service().log_scrape_result_summary(ui_.ui(), summary);
    // failed_count is still 4, which is enough for the warning; the line naming cards and the
    // advice need the entries themselves.
    ASSERT_EQ(ui_.lines.size(), 2u);
    EXPECT_EQ(ui_.lines[1].text.rfind("[WARN] ", 0), 0u);
}

} // namespace
} // namespace shelfwise
