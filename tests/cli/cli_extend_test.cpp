// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli extend [--due-within DAYS] [--dry-run] end to end: the built program, headless
// Chromium and the demo library site, whose ledger of extension requests is the oracle of what
// was asked for. Fixture dates count from the site's today, the local date the program uses too.

#include "cli_support.h"
#include "demo_site_suite.h"

#include <cstdlib>
#include <ctime>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <service/run_lock.h>
#include <sys/file.h>

#include <foundation/config_manager.h>
#include <manager/library_catalog.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

const std::string LIBRARY = "延長テスト図書館";
const std::pair<std::string, std::string> CARD_1{"3000400012", "extend-pass-1"};
const std::pair<std::string, std::string> CARD_2{"3000400029", "extend-pass-2"};

// The local date, the day the site's fixture dates count from.
std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Card 1: due today, in 2 days (the default's last day), in 3 days, one reserved by another user
// (due tomorrow) and one at the site's most extensions, whose row offers no 延長 control.
// Card 2: one loan due in 5 days.
json fixture() {
    const json loans_1 = json::array({
        json{{"id", "E0"}, {"title", "今日返す本"}, {"lent", "-14d"}, {"due", "+0d"}},
        json{{"id", "E2"}, {"title", "二日後の本"}, {"lent", "-12d"}, {"due", "+2d"}},
        json{{"id", "E3"}, {"title", "三日後の本"}, {"lent", "-11d"}, {"due", "+3d"}},
        json{{"id", "ER"}, {"title", "予約ありの本"}, {"lent", "-13d"}, {"due", "+1d"}, {"refuse", "reserved"}},
        json{{"id", "EM"},
             {"title", "延長済みの本"},
             {"lent", "-20d"},
             {"due", "+1d"},
             {"extensions", 1},
             {"control", "none"}},
    });
    const json loans_2 = json::array({json{{"id", "F5"}, {"title", "五日後の本"}, {"lent", "-9d"}, {"due", "+5d"}}});
    return json{{"library_name", LIBRARY},
                {"cards",
                 json::array({json{{"card_number", CARD_1.first}, {"password", CARD_1.second}, {"loans", loans_1}},
                              json{{"card_number", CARD_2.first}, {"password", CARD_2.second}, {"loans", loans_2}}})}};
}

class CliExtend : public testing::DemoSiteSuite {
protected:
    static void SetUpTestSuite() {
        // The program's pauses after each press at zero: the ledger and the lists decide.
        ::setenv("SHELFWISE_TEST_NO_PAUSES", "1", 1);
        start_site(demo_opac::DemoOpacOptions{});
    }
    static void TearDownTestSuite() {
        delete prepared_;
        prepared_ = nullptr;
        stop_site();
    }
    void SetUp() override { ASSERT_EQ(admin_post("/__admin/fixture", fixture()), 200); }

    // The site's ledger of a card: its extension requests and their outcomes, in order.
    static json events_of(const std::string& card) {
        const json state = admin_state();
        for (const auto& c : state["cards"]) {
            if (c["card_number"] == card)
                return c["events"];
        }
        return json();
    }
    // How often the site was asked to extend the loan, and how often it extended it.
    static std::pair<int, int> asked_and_extended(const std::string& card, const std::string& loan) {
        int asked = 0;
        int extended = 0;
        for (const auto& e : events_of(card)) {
            if (e.value("loan", "") != loan)
                continue;
            asked += e.value("action", "") == "requested";
            extended += e.value("action", "") == "extended";
        }
        return {asked, extended};
    }

    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    // Cards checked and a first workbook written. Both program runs are made once, into a folder
    // of the suite's, and every test starts from a copy of it (taken again on a new day, as the
    // fixture's dates count from the site's today).
    void prepare() {
        const std::string today = local_date();
        if (!prepared_ || prepared_day_ != today) {
            delete prepared_;
            prepared_ = nullptr;
            auto* folder = new TempDataFolder("shelfwise-extend-prepared");
            testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
            const auto check = run_cli({"check"});
            const auto fetch = run_cli({"fetch"});
            // The suite's folder no longer takes the program's data: this test's folder does again.
            folder->release_variables();
            prepared_ = folder;
            prepared_day_ = today;
            ASSERT_EQ(check.status, 0) << check.out << check.err;
            ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
            ASSERT_EQ(admin_post("/__admin/fixture", fixture()), 200);
        }
        fs::copy(prepared_->data(), data_.data(), fs::copy_options::recursive);
    }

    static TempDataFolder* prepared_;
    static std::string prepared_day_;
    TempDataFolder data_;
};

TempDataFolder* CliExtend::prepared_ = nullptr;
std::string CliExtend::prepared_day_;

// The days' boundaries: a loan due today is always asked for, one due on the last day of DAYS too,
// one due the day after is not. A dry run says so and neither asks the site nor writes a file.
TEST_F(CliExtend, DryRunSaysWhatWouldBeAskedWithinTheDaysAndChangesNothing) {
    prepare();
    const auto files_before = testing::snapshot_files(data_.data(), "debug");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> asked; // titles it would ask for
        std::vector<std::string> later; // titles due later
    };
    const Case cases[] = {
        {{"--due-within", "0"}, {"今日返す本"}, {"予約ありの本", "二日後の本", "三日後の本", "五日後の本"}},
        {{}, {"今日返す本", "予約ありの本", "二日後の本"}, {"三日後の本", "五日後の本"}},
        {{"--due-within=3"}, {"今日返す本", "二日後の本", "三日後の本"}, {"五日後の本"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"extend", "--dry-run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_cli(args);
        const std::string label = c.args.empty() ? "(default)" : c.args.back();
        ASSERT_EQ(run.status, 0) << label << run.out << run.err;
        for (const auto& title : c.asked)
            EXPECT_TRUE(contains(run.out, "[予行] 延長を申し込む予定: " + title + "（ID末尾")) << label << run.out;
        for (const auto& title : c.later)
            EXPECT_TRUE(contains(run.out, "[予行] 対象外: " + title + "（ID末尾")) << label << run.out;
        // The row without a 延長 control (its title holds the word 延長) is never one it would press.
        EXPECT_TRUE(contains(run.out,
                             c.args == std::vector<std::string>{"--due-within", "0"}
                                 ? "[予行] 対象外: 延長済みの本（ID末尾0012）"
                                 : "[予行] 延長できません: 延長済みの本（ID末尾0012） 延長不可（延長ボタンなし"))
            << label << run.out;
    }
    for (const auto& card : {CARD_1.first, CARD_2.first})
        EXPECT_EQ(events_of(card), json::array()) << card;
    EXPECT_EQ(testing::snapshot_files(data_.data(), "debug"), files_before);
}

// A run asks for the loans due within the days, counts one extended only when the list shows its
// new date, says the site's refusal with its reason, and the fetch after it writes the new dates
// and the outcomes into the workbook.
TEST_F(CliExtend, RunExtendsTheLoansDueSoonAndTheWorkbookHoldsTheNewDates) {
    prepare();
    const auto run = run_cli({"extend"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "延長しました: 今日返す本（ID末尾0012） 新しい返却期限 ")) << run.out;
    EXPECT_TRUE(contains(run.out, "延長しました: 二日後の本（ID末尾0012） 新しい返却期限 ")) << run.out;
    EXPECT_TRUE(contains(run.out, "延長できません: 予約ありの本（ID末尾0012） 延長不可")) << run.out;
    EXPECT_TRUE(contains(run.out, "延長できません: 延長済みの本（ID末尾0012） 延長不可")) << run.out;
    EXPECT_TRUE(contains(run.out, "対象外: 三日後の本（ID末尾0012） 返却期限 ")) << run.out;
    EXPECT_TRUE(contains(run.out, "対象外: 五日後の本（ID末尾0029） 返却期限 ")) << run.out;
    EXPECT_EQ(testing::lines_of(run.out).back(), workbook_path().string());

    const std::pair<int, int> once_extended{1, 1};
    const std::pair<int, int> never{0, 0};
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E0"), once_extended);
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E2"), once_extended);
    EXPECT_EQ(asked_and_extended(CARD_1.first, "ER"), std::make_pair(1, 0));
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E3"), never);
    EXPECT_EQ(asked_and_extended(CARD_1.first, "EM"), never);
    EXPECT_EQ(events_of(CARD_2.first), json::array());

    // The site's new due dates are the workbook's.
    std::map<std::string, std::string> site_due;
    const json state = admin_state();
    for (const auto& c : state["cards"]) {
        for (const auto& loan : c["loans"])
            site_due[loan["title"].get<std::string>()] = loan["due"].get<std::string>();
    }
    const auto catalog = catalog::load_catalog(workbook_path());
    int seen = 0;
    for (const auto& loan : catalog.loans) {
        if (loan.title == "今日返す本" || loan.title == "二日後の本") {
            EXPECT_EQ(loan.due, site_due[loan.title]) << loan.title;
            EXPECT_TRUE(contains(run.out, loan.title + "（ID末尾0012） 新しい返却期限 " + loan.due)) << run.out;
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);

    // The attempts are kept owner-only, without the card number.
    const fs::path attempts = data_.data() / "extension_attempts.json";
    ASSERT_TRUE(fs::exists(attempts));
    EXPECT_EQ(fs::status(attempts).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(contains(testing::snapshot_files(data_.data())["extension_attempts.json"], CARD_1.first));

    // A second run the same day, over more days: the loan the site refused is not asked again,
    // the extended ones are due later now, and the new one in range is asked for.
    const auto again = run_cli({"extend", "--due-within", "3"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(contains(again.out, "延長できません: 予約ありの本（ID末尾0012） 図書館が ")) << again.out;
    EXPECT_TRUE(contains(again.out, "対象外: 今日返す本（ID末尾0012）")) << again.out;
    EXPECT_EQ(asked_and_extended(CARD_1.first, "ER"), std::make_pair(1, 0));
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E0"), once_extended);
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E2"), once_extended);
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E3"), once_extended);
    EXPECT_EQ(asked_and_extended(CARD_1.first, "EM"), never);
    // Each press is in the audit log.
    const std::string audit = testing::snapshot_files(data_.data())["debug/audit.log"];
    std::size_t pressed = 0;
    for (const auto& line : testing::lines_of(audit))
        pressed += contains(line, "loan_extension_attempt") && contains(line, "\"pressed\": true");
    EXPECT_EQ(pressed, 4u) << audit;
}

// 自動延長 switched on for the library: a plain fetch extends the loans due within its days after
// reading the lists, and the workbook holds the dates the site gives after it; the family is told
// what was extended and what must go back. A second fetch the same day asks nothing again.
TEST_F(CliExtend, FetchWithAutomaticExtensionExtendsTheLoansDueSoon) {
    prepare();
    {
        ConfigManager manager;
        Config config = manager.load_config();
        Config profile = config["libraries"][0];
        profile["auto_extend_enabled"] = true;
        profile["auto_extend_due_within_days"] = 2;
        manager.replace_library_profile(config, LIBRARY, profile);
        ASSERT_TRUE(manager.save_config(config));
    }
    const auto run = run_cli({"fetch"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E0"), std::make_pair(1, 1));
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E2"), std::make_pair(1, 1));
    EXPECT_EQ(asked_and_extended(CARD_1.first, "ER"), std::make_pair(1, 0));
    for (const auto* never : {"E3", "EM"})
        EXPECT_EQ(asked_and_extended(CARD_1.first, never), std::make_pair(0, 0)) << never;
    EXPECT_EQ(events_of(CARD_2.first), json::array());
    EXPECT_TRUE(contains(run.out, "・自動延長しました: 今日返す本（ID末尾0012）")) << run.out;
    EXPECT_TRUE(contains(run.out, "・自動延長しました: 二日後の本（ID末尾0012）")) << run.out;
    // Due tomorrow and refused: its due line says it must go back, once.
    EXPECT_TRUE(contains(run.out, "・明日が返却期限: 予約ありの本（ID末尾0012） ※延長できません")) << run.out;
    EXPECT_FALSE(contains(run.out, "・自動延長できません")) << run.out;

    // The workbook was written from the lists read after the extensions.
    std::map<std::string, std::string> site_due;
    const json state = admin_state();
    for (const auto& c : state["cards"])
        for (const auto& loan : c["loans"])
            site_due[loan["title"].get<std::string>()] = loan["due"].get<std::string>();
    int seen = 0;
    for (const auto& loan : catalog::load_catalog(workbook_path()).loans) {
        EXPECT_EQ(loan.due, site_due[loan.title]) << loan.title;
        ++seen;
    }
    EXPECT_EQ(seen, 6);

    const auto again = run_cli({"fetch"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(asked_and_extended(CARD_1.first, "ER"), std::make_pair(1, 0));
    EXPECT_EQ(asked_and_extended(CARD_1.first, "E0"), std::make_pair(1, 1));
    EXPECT_FALSE(contains(again.out, "・自動延長しました")) << again.out;

    // extend's own fetch leaves 自動延長 out: extend has just asked for what it would.
    const auto extend_run = run_cli({"extend"});
    ASSERT_EQ(extend_run.status, 0) << extend_run.out << extend_run.err;
    EXPECT_FALSE(contains(extend_run.out, "自動延長")) << extend_run.out;
}

// Exit codes: refusals before anything started (2, one line, the site asked nothing), a card that
// cannot be signed in to (3, the other card's loans still handled), a wrong command line (64).
TEST_F(CliExtend, ExitCodes) {
    testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
    const auto unchecked = run_cli({"extend"});
    EXPECT_EQ(unchecked.status, 2) << unchecked.out << unchecked.err;
    EXPECT_TRUE(contains(unchecked.out, "接続確認が済んでいないカードがあります")) << unchecked.out;
    ASSERT_EQ(run_cli({"check"}).status, 0);
    const auto no_workbook = run_cli({"extend"});
    EXPECT_EQ(no_workbook.status, 2) << no_workbook.out << no_workbook.err;
    EXPECT_EQ(testing::lines_of(no_workbook.out).size(), 1u) << no_workbook.out;
    EXPECT_TRUE(contains(no_workbook.out, "取得データがありません")) << no_workbook.out;
    ASSERT_EQ(run_cli({"fetch"}).status, 0);
    {
        const int fd = ::open(workbook_path().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const auto held = run_cli({"extend"});
        ::close(fd);
        EXPECT_EQ(held.status, 2) << held.out;
        EXPECT_EQ(testing::lines_of(held.out).size(), 1u) << held.out;
    }
    {
        const auto other = RunLock::try_acquire();
        ASSERT_TRUE(other);
        const auto refused = run_cli({"extend"});
        EXPECT_EQ(refused.status, 2) << refused.out;
        EXPECT_TRUE(contains(refused.out, "が実行中のため開始しませんでした")) << refused.out;
    }
    const auto unknown = run_cli({"extend", "--library", "どこにもない図書館"});
    EXPECT_EQ(unknown.status, 2) << unknown.out << unknown.err;
    for (const auto& bad : {"-1", "x", "2日"}) {
        const auto wrong = run_cli({"extend", "--due-within", bad});
        EXPECT_EQ(wrong.status, 64) << bad << wrong.err;
        EXPECT_TRUE(contains(wrong.err, "--due-within")) << bad << wrong.err;
    }
    // An unknown option is answered with extend's own options.
    const auto unknown_option = run_cli({"extend", "--days", "3"});
    EXPECT_EQ(unknown_option.status, 64) << unknown_option.err;
    EXPECT_TRUE(contains(unknown_option.err, "使えるオプションは --due-within DAYS, --dry-run, --library NAME"))
        << unknown_option.err;
    EXPECT_EQ(events_of(CARD_1.first), json::array());

    // Card 2 refuses every sign-in from now on: card 1's loans are still extended.
    ASSERT_EQ(admin_post("/__admin/card?card=" + CARD_2.first, json{{"refuse_logins", 100}}), 200);
    const auto partial = run_cli({"extend", "--due-within", "0"});
    EXPECT_EQ(partial.status, 3) << partial.out << partial.err;
    EXPECT_TRUE(contains(partial.out, "延長しました: 今日返す本（ID末尾0012）")) << partial.out;
    EXPECT_TRUE(contains(partial.out, "ID末尾0029")) << partial.out;
}

} // namespace
} // namespace shelfwise
