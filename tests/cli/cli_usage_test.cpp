// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli as a person or a scheduler first meets it: help, version, usage errors and the
// refusals that need no site, each as exit code and first line, from the built program.

#include "cli_support.h"

#include <fstream>

#include <gtest/gtest.h>

#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

using testing::run_cli;

enum class Stream { OUT, ERR };

struct Case {
    std::vector<std::string> args;
    int status;
    Stream stream;
    std::string first_line; // of that stream; the time stamp of a log line left out
    std::string second_line = {};
};

// The line without a leading "[YYYY-MM-DD HH:MM:SS] ".
std::string without_stamp(const std::string& line) {
    if (line.size() > 22 && line[0] == '[' && line[20] == ']' && line[21] == ' ')
        return line.substr(22);
    return line;
}

std::string shipped_version() {
    std::ifstream in(std::string(SHELFWISE_SOURCE_DIR) + "/resources/VERSION");
    std::string version;
    std::getline(in, version);
    return text::strip(version);
}

TEST(CliUsage, CommandLinesWithTheirExitCodesAndFirstLines) {
    testing::TempDataFolder data;
    const std::vector<Case> cases = {
        {{"--help"}, 0, Stream::OUT, "使い方: shelfwise-cli <コマンド> [オプション]"},
        {{"--version"}, 0, Stream::OUT, "shelfwise-cli v" + shipped_version()},
        {{"fetch", "--help"}, 0, Stream::OUT, "使い方: shelfwise-cli fetch [--library NAME | --all] [--verbose]"},
        {{"fetch", "--all", "-h"}, 0, Stream::OUT, "使い方: shelfwise-cli fetch [--library NAME | --all] [--verbose]"},
        {{"check", "--help"}, 0, Stream::OUT, "使い方: shelfwise-cli check [--library NAME | --all] [--verbose]"},
        {{"reserve", "--dry-run", "--help"}, 0, Stream::OUT, "使い方: shelfwise-cli reserve [--dry-run] [--verbose]"},
        {{"cancel", "--help"},
         0,
         Stream::OUT,
         "使い方: shelfwise-cli cancel --card CARD --title TITLE [--title TITLE ...] [--yes] [--verbose]"},
        {{"calendar", "--help"}, 0, Stream::OUT, "使い方: shelfwise-cli calendar"},
        // the help of title, not the analysis of the text "--help"
        {{"title", "--help"}, 0, Stream::OUT, "使い方: shelfwise-cli title TEXT"},
        {{"match", "--help"},
         0,
         Stream::OUT,
         "使い方: shelfwise-cli match --series S --volume N [--keyword1 K1] [--keyword2 K2] [--edition E] "
         "[--reference R] TEXT"},
        {{}, 64, Stream::ERR, "コマンドを指定してください。"},
        {{"frobnicate"}, 64, Stream::ERR, "不明なコマンドです: frobnicate"},
        {{"fetch", "--now"},
         64,
         Stream::ERR,
         "fetch: 不明な引数です: --now (使えるオプションは --library NAME, --all, --verbose です)",
         "使い方: shelfwise-cli fetch [--library NAME | --all] [--verbose]"},
        {{"fetch", "--library", "デモ", "市立", "図書館"},
         64,
         Stream::ERR,
         "fetch: 不明な引数です: 市立",
         "図書館名に空白があるときは、図書館名全体を引用符で囲んでください: --library \"デモ 市立 図書館\""},
        {{"cancel", "--card", "0030", "--title", "星屑の庭", "5", "--yes"},
         64,
         Stream::ERR,
         "cancel: 不明な引数です: 5",
         "書名に空白があるときは、書名全体を引用符で囲んでください: --title \"星屑の庭 5\""},
        {{"cancel", "--card", "0030", "--title=星屑の庭", "5"},
         64,
         Stream::ERR,
         "cancel: 不明な引数です: 5",
         "書名に空白があるときは、書名全体を引用符で囲んでください: --title \"星屑の庭 5\""},
        {{"cancel", "--card", "0030", "--force"}, 64, Stream::ERR, "cancel: 不明な引数です: --force"},
        {{"reserve", "--now"},
         64,
         Stream::ERR,
         "reserve: 不明な引数です: --now (使えるオプションは --dry-run と --verbose です)"},
        {{"calendar", "x"}, 64, Stream::ERR, "calendar: 不明な引数です: x (calendar に引数はありません)"},
        {{"title", "--verbose"}, 0, Stream::OUT, R"({"key":"verbose",)"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const auto run = run_cli(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const auto lines = testing::lines_of(c.stream == Stream::OUT ? run.out : run.err);
        ASSERT_FALSE(lines.empty()) << run.out << run.err;
        if (c.first_line.back() == ',')
            EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
        else
            EXPECT_EQ(without_stamp(lines[0]), c.first_line);
        if (!c.second_line.empty()) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1], c.second_line);
        }
        // Help and version are the command's answer, on standard output alone; errors on standard error alone.
        EXPECT_TRUE((c.stream == Stream::OUT ? run.err : run.out).empty()) << run.out << run.err;
    }
}

// The help names the folder this program reads, not the Windows variable, wherever it runs.
TEST(CliUsage, HelpNamesTheDataFolderItUses) {
    const auto run = run_cli({"--help"});
    EXPECT_EQ(run.status, 0);
    const std::string folder = platform::path_to_utf8(platform::data_folder());
    EXPECT_NE(run.out.find("同じデータフォルダ (" + folder + ") のものを使います。"), std::string::npos) << run.out;
}

} // namespace
} // namespace shelfwise
