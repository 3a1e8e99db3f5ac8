// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli cancel end to end: the built program against the demo library site, the site's
// ledger of cancellations as the oracle and the workbook read back by python3-openpyxl.

#include "cli_support.h"
#include "demo_site_suite.h"

#include <cstdlib>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/file.h>

#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

// Runs the cancel command of the built program against a demo library site and compares what it
// prints with what the site recorded. The site is started once for the suite, and SetUp() loads
// the same cards and reservations into it before each test, next to a new data folder and
// configuration. The site's own list of received cancellations decides whether something was
// really cancelled, and its request counts show whether the program contacted it at all. The
// workbook is read back by a Python script, not by the program's own code.
const std::string LIBRARY = "デモ市立図書館";
const std::pair<std::string, std::string> CARD_1{"1000300011", "pw-cancel-11"};
const std::pair<std::string, std::string> CARD_2{"1000300022", "pw-cancel-22"};
// Shares its last four digits with CARD_1.
const std::pair<std::string, std::string> CARD_3{"2000300011", "pw-cancel-33"};

// An empty group is a reservation on its own. Reservations with the same group form an ordered
// set, and cancelling one takes the others along.
json reservation(const std::string& id, const std::string& title, const std::string& group = "") {
    return json{{"id", id}, {"title", title}, {"status", "予約中"}, {"position", 3}, {"group", group}};
}

// The first card has one single reservation and a set of three, the second has one, and the third
// has none. The third is there so that the digits 0011 fit two cards.
json fixture() {
    return json{{"today", "2026-12-20"},
                {"cards",
                 json::array({{{"card_number", CARD_1.first},
                               {"password", CARD_1.second},
                               {"reservations",
                                json::array({reservation("600101", "雨の図鑑"),
                                             reservation("600102", "星屑の庭 5", "S1"),
                                             reservation("600103", "星屑の庭 6", "S1"),
                                             reservation("600104", "星屑の庭 7", "S1")})}},
                              {{"card_number", CARD_2.first},
                               {"password", CARD_2.second},
                               {"reservations", json::array({reservation("600201", "砂の城")})}},
                              {{"card_number", CARD_3.first}, {"password", CARD_3.second}}})}};
}

// Returns what the script prints on standard output, or an empty text if it could not be started,
// which then fails as JSON in the caller.
std::string run_python(const std::string& script, const fs::path& argument) {
    const std::string command = "/usr/bin/python3 '" + script + "' '" + argument.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The lines of out that contain part.
std::vector<std::string> lines_with(const std::string& out, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& line : testing::lines_of(out)) {
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

class CliCancel : public testing::DemoSiteSuite {
protected:
    // The variable is set in the test's own environment, from which the programs it starts inherit
    // it.
    static void SetUpTestSuite() {
        // The program's pauses after each press at zero: the site's ledger and lists decide.
        ::setenv("SHELFWISE_TEST_NO_PAUSES", "1", 1);
        start_site(demo_opac::DemoOpacOptions{});
    }
    // Loads the reservations anew, so a test may cancel them without an effect on the next one.
    // The configuration needs the site's address, so the site has to be running by now.
    void SetUp() override {
        ASSERT_EQ(admin_post("/__admin/fixture", fixture()), 200);
        testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2, CARD_3});
    }

    // The numbers of every cancellation the site received, card by card.
    static std::vector<std::string> ledger_ids() {
        std::vector<std::string> ids;
        // Kept in a variable because the loops below run over references into it; a temporary
        // would be gone before the first pass.
        const json state = admin_state();
        for (const auto& card : state["cards"]) {
            for (const auto& entry : card["cancellations"])
                ids.push_back(entry["id"]);
        }
        return ids;
    }
    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    // Created with the fixture object and therefore before SetUp(), which writes the configuration
    // into this folder.
    TempDataFolder data_;
};

TEST_F(CliCancel, WithoutYesThePlanIsPrintedAndNothingIsCancelled) {
    const auto run = run_cli({"cancel", "--card", "0022", "--title", "砂の城"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The first count rules out further planned lines and the second checks the text of the one
    // that is there.
    EXPECT_EQ(lines_with(run.out, "] 取消予定: ").size(), 1u) << run.out;
    EXPECT_EQ(lines_with(run.out, "] 取消予定: ***0022 砂の城").size(), 1u) << run.out;

    // One volume of an ordered set plans the whole set; the volumes it brings along are marked.
    const auto set = run_cli({"cancel", "--card=" + CARD_1.first, "--title=星屑の庭　６"});
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    const auto plan = lines_with(set.out, "] 取消予定: ");
    ASSERT_EQ(plan.size(), 3u) << set.out;
    // Volume 6 was asked for and carries no mark, while 5 and 7 are marked as cancelled along with
    // it.
    EXPECT_NE(plan[0].find("***0011 星屑の庭 5（順番予約のため同時に取消）"), std::string::npos) << plan[0];
    EXPECT_NE(plan[1].find("***0011 星屑の庭 6"), std::string::npos) << plan[1];
    EXPECT_EQ(plan[1].find("順番予約"), std::string::npos) << plan[1];
    EXPECT_NE(plan[2].find("***0011 星屑の庭 7（順番予約のため同時に取消）"), std::string::npos) << plan[2];
    EXPECT_EQ(set.out.find(CARD_1.first), std::string::npos) << "the card number is shown masked";

    EXPECT_TRUE(ledger_ids().empty());
    // A counter that the site has not started yet is absent from the state and is read as 0.
    EXPECT_EQ(admin_state()["request_counts"].value("cancel_confirm", 0), 0);
    EXPECT_FALSE(fs::exists(workbook_path())) << "no fetch without --yes";
}

TEST_F(CliCancel, WithYesTheSetIsCancelledAndTheWorkbookShowsTheNewState) {
    // Naming volume 5 alone has to cancel volumes 5 to 7, with one result line each.
    const auto run = run_cli({"cancel", "--card", CARD_1.first, "--title", "星屑の庭 5", "--yes"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto results = lines_with(run.out, "取消結果: ");
    ASSERT_EQ(results.size(), 3u) << run.out;
    EXPECT_NE(results[0].find("✅ 取消結果: ***0011 星屑の庭 5 - 取消済"), std::string::npos) << results[0];
    EXPECT_NE(results[2].find("✅ 取消結果: ***0011 星屑の庭 7 - 取消済"), std::string::npos) << results[2];
    // The site received one cancellation per volume, in the order of the set. The single
    // reservation 600101 on the same card is not among them.
    EXPECT_EQ(ledger_ids(), (std::vector<std::string>{"600102", "600103", "600104"}));

    ASSERT_TRUE(fs::exists(workbook_path())) << run.out;
    const json book =
        json::parse(run_python(std::string(SHELFWISE_SOURCE_DIR) + "/tests/cli/workbook_oracle.py", workbook_path()));
    const std::string sheet = "【" + LIBRARY + "】予約";
    ASSERT_TRUE(book["rows"].contains(sheet)) << book["sheets"].dump();
    // The sheet is searched as one text. The first card's other reservation and the second card's
    // are both still listed, and no volume of the set is, so the workbook was written after the
    // cancellation.
    const std::string cells = book["rows"][sheet].dump();
    EXPECT_NE(cells.find("雨の図鑑"), std::string::npos) << cells;
    EXPECT_NE(cells.find("砂の城"), std::string::npos) << cells;
    EXPECT_EQ(cells.find("星屑の庭"), std::string::npos) << cells;
}

TEST_F(CliCancel, AnUnconfirmedCancellationOrAFailedPreparationExitsOne) {
    // With this setting the cancellation reaches the site, as the last check of this test shows,
    // but the program cannot confirm it. It has to report that and exit with 1, not claim success.
    ASSERT_EQ(admin_post("/__admin/scenario", {{"cancel_outcome", "stays"}}), 200);
    const auto stays = run_cli({"cancel", "--card", "0022", "--title", "砂の城", "--yes"});
    EXPECT_EQ(stays.status, 1) << stays.out << stays.err;
    EXPECT_EQ(lines_with(stays.out,
                         "⚠️ 取消結果: ***0022 砂の城 - 取消未確認（図書館側の確認が必要）")
                  .size(),
              1u)
        << stays.out;

    // No reservation has this title, so the run fails while preparing and before anything is sent.
    const auto missing = run_cli({"cancel", "--card", "0022", "--title", "存在しない本", "--yes"});
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_EQ(lines_with(missing.out,
                         "[ERROR] 予約取消の準備に失敗しました: "
                         "存在しない本：現在の取消可能な予約を一意に特定できません。再取得してください。")
                  .size(),
              1u)
        << missing.out;
    // The single entry comes from the first run; the second one added nothing.
    EXPECT_EQ(ledger_ids(), std::vector<std::string>{"600201"});
}

TEST_F(CliCancel, RefusalsStartNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    };
    // The card can be given by its last four digits. 9999 fits no card, and 0011 fits both
    // 1000300011 and 2000300011, so the program must refuse and not choose one.
    const std::vector<Case> cases = {
        {"an unknown card",
         {"cancel", "--card", "9999", "--title", "砂の城", "--yes"},
         "[ERROR] 取消対象のカードが登録されていません。"},
        {"last four digits shared by two cards",
         {"cancel", "--card", "0011", "--title", "雨の図鑑"},
         "[ERROR] 末尾が 0011 のカードが複数登録されています。"},
    };
    // Compared again at the end: equal counts mean that none of the refused runs sent a counted
    // request to the site.
    const json counts_before = admin_state()["request_counts"];
    for (const auto& c : cases) {
        const auto run = run_cli(c.args);
        // Status 2 stands for a refusal before the start, in contrast to 1 for a failed run and 64
        // for wrong arguments.
        EXPECT_EQ(run.status, 2) << c.name << run.out << run.err;
        EXPECT_EQ(lines_with(run.out, c.line).size(), 1u) << c.name << run.out;
    }

    // Another run holding the data folder, then the workbook open in a spreadsheet program.
    {
        // Stands in for another run by holding an exclusive lock on run.lock. The file is created
        // if needed, since no run may have made it yet.
        const int fd = ::open((data_.data() / "run.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        // The lock has to be held for the whole run, so the descriptor is closed only afterwards,
        // and before the next case.
        const auto run = run_cli({"cancel", "--card", "0022", "--title", "砂の城", "--yes"});
        ::close(fd);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(lines_with(run.out, "] [WARN] 別の処理").size(), 1u) << run.out;
    }
    {
        // Makes the workbook exist, since the open() below does not create it and there would be
        // nothing to lock.
        ExcelManager excel;
        excel.set_library_name(LIBRARY, true);
    }
    const int fd = ::open(workbook_path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Even a run without --yes, which would only print the plan, is refused while the workbook is
    // locked.
    const auto held = run_cli({"cancel", "--card", "0022", "--title", "砂の城"});
    ::close(fd);
    EXPECT_EQ(held.status, 2) << held.out << held.err;
    EXPECT_EQ(lines_with(held.out, "Excelファイルが別のプログラムで開かれています").size(), 1u) << held.out;

    EXPECT_EQ(admin_state()["request_counts"], counts_before);
    EXPECT_TRUE(ledger_ids().empty());
}

TEST_F(CliCancel, ArgumentsAreChecked) {
    // In order: no options, no title, no card, an option without its value, an unknown option, and
    // a card given twice. A title may be repeated, but a card may not.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"cancel"},
                                               {"cancel", "--card", "0022"},
                                               {"cancel", "--title", "砂の城"},
                                               {"cancel", "--card", "0022", "--title"},
                                               {"cancel", "--card", "0022", "--title", "x", "--force"},
                                               {"cancel", "--card", "1", "--card", "2", "--title", "x"}}) {
        const auto run = run_cli(args);
        // Status 64 is the conventional code for a usage error, and the correct form is printed on
        // the error stream.
        EXPECT_EQ(run.status, 64) << run.err;
        EXPECT_NE(run.err.find("cancel --card CARD --title TITLE"), std::string::npos) << run.err;
    }
    const auto help = run_cli({"--help"});
    // Help that was asked for goes to standard output, unlike the usage text shown after an error.
    EXPECT_NE(help.out.find("cancel --card CARD --title TITLE [--title TITLE ...] [--yes]"), std::string::npos);
}

} // namespace
} // namespace shelfwise
