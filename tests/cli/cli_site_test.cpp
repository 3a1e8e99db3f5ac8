// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli when the library's site or the workbook is not as it should be: the site stopped,
// a workbook held by LibreOffice (live or a stale lock file), a cancellation whose title matches
// nothing. The demo site's ledger and request counts show that a refusal pressed nothing.

#include "cli_support.h"
#include "demo_site_suite.h"

#include <algorithm>
#include <demo_opac_process.h>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <pty.h>
#include <regex>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <foundation/config_manager.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

const std::string LIBRARY = "デモ市立図書館";
const std::pair<std::string, std::string> CARD_1{"1000200030", "demo-pass-1"};
const std::pair<std::string, std::string> CARD_2{"1000200047", "demo-pass-2"};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The cards of the stored configuration marked as checked, as a successful check leaves them.
void mark_cards_verified() {
    ConfigManager manager;
    Config config = manager.load_config();
    for (long i = 0; i < static_cast<long>(config["users"].size()); ++i) {
        manager.set_user_connection_status(config, i, "verified");
        config["users"][static_cast<std::size_t>(i)]["last_status"] = "success";
    }
    ASSERT_TRUE(manager.save_config(config));
}

class CliSite : public testing::DemoSiteSuite {
protected:
    void SetUp() override { ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200); }

    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    TempDataFolder data_;
};

// A site that is not there says nothing about the cards: each card is told once, in Japanese with
// the host, the run exits 1, and a check leaves what was recorded of the cards as it was.
TEST_F(CliSite, StoppedSiteIsSaidOncePerCardAndLeavesTheCardsAsRecorded) {
    const testing::RefusingPort stopped;
    const std::string host = "127.0.0.1:" + std::to_string(stopped.port());
    const std::string url = "http://" + host + "/licsxp-opac/OpacInitLoginAction.do";
    testing::write_demo_config(LIBRARY, url, {CARD_1, CARD_2});
    mark_cards_verified();
    const std::string unreachable = "図書館のホームページ（" + host + "）に接続できません";

    const auto check = run_cli({"check"});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_EQ(count_of(check.out, unreachable), 2u) << check.out;
    EXPECT_TRUE(contains(check.out, "] ⚠️ ***0030: " + unreachable + "（カードの接続状態は変更しません）"))
        << check.out;
    EXPECT_TRUE(contains(check.out, "2名のユーザーは図書館のホームページに接続できなかったため確認できませんでした"))
        << check.out;
    for (const auto& card : testing::read_stored_config()["libraries"][0]["users"]) {
        EXPECT_EQ(card["connection_status"], "verified");
        EXPECT_EQ(card["last_status"], "success");
    }

    const auto fetch = run_cli({"fetch"});
    EXPECT_EQ(fetch.status, 1) << fetch.out << fetch.err;
    EXPECT_EQ(count_of(fetch.out, unreachable), 2u) << fetch.out;
    EXPECT_TRUE(contains(fetch.out, "] ❌ エラー (1/2): " + unreachable)) << fetch.out;
    EXPECT_TRUE(contains(fetch.err, "図書館のホームページに接続できなかったため、取得できませんでした。")) << fetch.err;
    EXPECT_FALSE(contains(fetch.out + fetch.err, "net::ERR")) << fetch.out << fetch.err;
    EXPECT_FALSE(fs::exists(workbook_path()));
}

// What the site received that changes something: applications, cart additions, cancellations.
json changes_received(const json& state) {
    json out = json::object();
    for (const auto& card : state["cards"])
        out[card["card_number"].get<std::string>()] = {
            card["applications"], card["cart_additions"], card["cancellations"]};
    return out;
}

std::string this_host() {
    char buffer[256] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

class CliHeldWorkbook : public CliSite {
protected:
    // Cards checked and a first workbook written; 星屑の庭 ticked for reservation.
    void SetUp() override {
        CliSite::SetUp();
        testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
        ASSERT_EQ(run_cli({"check"}).status, 0);
        const auto fetch = run_cli({"fetch"});
        ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
        lock_file_ = data_.data() / (".~lock.【" + LIBRARY + "】library_data.xlsx#");
    }
    void write_office_lock(const std::string& host) {
        std::ofstream out(lock_file_, std::ios::binary);
        out << "Hanako Yamada,hanako," << host << ",04.01.2027 07:12,file:///home/hanako/.config/libreoffice/4;";
    }
    // Every command that would write the workbook refuses, naming the lock file with `what`, and
    // the site is asked for nothing; a dry run goes on.
    void expect_refusals(const std::string& what) {
        const json before = admin_state();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"fetch"},
              std::vector<std::string>{"reserve"},
              std::vector<std::string>{"extend"},
              std::vector<std::string>{"cancel", "--card", "0030", "--title", "星屑の庭 5", "--yes"}}) {
            const auto run = run_cli(args);
            EXPECT_EQ(run.status, 2) << args[0] << run.out << run.err;
            EXPECT_TRUE(contains(run.out, lock_file_.string() + what)) << args[0] << run.out;
        }
        EXPECT_EQ(admin_state()["request_counts"], before["request_counts"]);

        const auto dry = run_cli({"reserve", "--dry-run"});
        EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
        EXPECT_FALSE(contains(dry.out, "ロックファイル")) << dry.out;
        EXPECT_EQ(changes_received(admin_state()), changes_received(before));
    }

    fs::path lock_file_;
};

// A LibreOffice that ended without closing the workbook left its lock file: this computer's, and
// no program uses the file. The refusal says it is stale and how to remove it.
TEST_F(CliHeldWorkbook, StaleLibreOfficeLockFileIsNamedAsStaleWithHowToRemoveIt) {
    write_office_lock(this_host());
    expect_refusals("（記録: hanako@" + this_host() +
                    "）。このコンピューターで取得データを開いているプログラムはないため、"
                    "LibreOfficeが異常終了したときの古いロックファイルです。");
    const auto fetch = run_cli({"fetch"});
    EXPECT_TRUE(contains(fetch.out, "LibreOfficeで開いていないことを確かめてから、このファイルを削除してください。"))
        << fetch.out;

    // Removed as told, the next fetch runs.
    fs::remove(lock_file_);
    EXPECT_EQ(run_cli({"fetch"}).status, 0);
}

// LibreOffice has the workbook open: its lock file and its lock on the file (as LibreOffice takes
// one), or a lock file written on another computer, which cannot be looked into.
TEST_F(CliHeldWorkbook, LiveLibreOfficeLockFileNamesWhoHasTheWorkbookOpen) {
    write_office_lock(this_host());
    const int fd = ::open(workbook_path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lk), 0);
    expect_refusals("（hanako@" + this_host() + " が開いています）。");
    ::close(fd);

    write_office_lock("another-pc");
    const auto fetch = run_cli({"fetch"});
    EXPECT_EQ(fetch.status, 2);
    EXPECT_TRUE(contains(fetch.out, lock_file_.string() + "（hanako@another-pc が開いています）。")) << fetch.out;
}

// A title that is not among the card's cancellable reservations (a typo): the titles the card can
// cancel, one a line, exit 1, and nothing pressed on the site.
TEST_F(CliSite, MistypedCancellationListsTheCardsCancellableTitlesAndPressesNothing) {
    testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
    const json before = admin_state();
    const auto run = run_cli({"cancel", "--card", "0030", "--title", "星屑の庭 55", "--yes"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto lines = testing::lines_of(run.out);
    std::size_t at = 0;
    while (at < lines.size() && !contains(lines[at], "で取り消せる予約")) {
        ++at;
    }
    ASSERT_LT(at, lines.size()) << run.out;
    EXPECT_TRUE(contains(lines[at], "カード ***0030 で取り消せる予約（")) << lines[at];
    std::vector<std::string> listed;
    for (std::size_t i = at + 1; i < lines.size(); ++i)
        listed.push_back(lines[i].substr(lines[i].find("] ") + 2));
    EXPECT_FALSE(listed.empty());
    EXPECT_LE(listed.size(), 20u);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "  星屑の庭 5"), listed.end()) << run.out;
    EXPECT_EQ(changes_received(admin_state()), changes_received(before));
}

// shelfwise-cli with its standard output and error on a new pseudo-terminal, as a person's
// terminal; everything it wrote there, once it has exited.
testing::CliRun run_on_terminal(const std::vector<std::string>& args) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const std::string exe = SHELFWISE_CLI_EXECUTABLE;
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    testing::CliRun run;
    if (pid < 0)
        return run;
    char buffer[4096];
    // Read until the terminal's other side is gone (EIO once the child and its children closed it).
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// On a terminal the progress line is erased before any other line and drawn again after it, so no
// line ever runs into it, and it is gone at the end; in a file nothing of it is written.
TEST_F(CliSite, ProgressLineStepsAsideOnATerminalAndNeverReachesAFile) {
    testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
    const auto run = run_on_terminal({"fetch"});
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string erase = "\r\x1b[K";
    ASSERT_TRUE(contains(run.out, erase + "[0%] カード 1/2・サインイン")) << run.out;
    // Every progress line is erased before anything else is written: no line runs on from it.
    const std::regex progress(R"(\[\d{1,3}%\] カード [^\r\n]*)");
    std::size_t drawn = 0;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), progress); it != std::sregex_iterator(); ++it) {
        ++drawn;
        const std::size_t end = static_cast<std::size_t>(it->position() + it->length());
        EXPECT_EQ(run.out.compare(end, erase.size(), erase), 0)
            << "after \"" << it->str() << "\": " << run.out.substr(end, 80);
    }
    EXPECT_GT(drawn, 2u);
    // The lines themselves still come, the workbook's path last.
    EXPECT_TRUE(contains(run.out, "データ取得結果: 成功2/2名")) << run.out;
    EXPECT_TRUE(contains(run.out, workbook_path().string() + "\r\n")) << run.out;

    const auto to_files = run_cli({"fetch"});
    ASSERT_EQ(to_files.status, 0);
    EXPECT_FALSE(contains(to_files.out + to_files.err, "%] カード")) << to_files.err;
    EXPECT_FALSE(contains(to_files.out + to_files.err, "\x1b[")) << to_files.err;
}

} // namespace
} // namespace shelfwise
