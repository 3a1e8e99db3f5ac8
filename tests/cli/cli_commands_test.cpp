// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli's diagnostics and argument handling, in process (no site, no browser).

#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include <cli/cli_app.h>
#include <cli/console.h>
#include <cli/diagnostics.h>
#include <cli/library_commands.h>

namespace shelfwise::cli {
namespace {

using nlohmann::json;

struct Output {
    int status;
    std::string out;
    std::string err;
};

// Runs a command in process by handing run_cli two string streams, so a test can tell standard
// output from standard error. args starts at the command word, without a program name; an empty
// vector stands for a call with no arguments.
Output run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_cli(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(CliTitle, PrintsTheSeriesRecordAsOneLineOfJson) {
    const auto r = run({"title", "星屑の庭 3 (はるかコミックス)"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One object on one line, Japanese as it is, the stored keys in their order.
    ASSERT_EQ(r.out.back(), '\n');
    // The first newline must also be the last character, which rules out a second line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_EQ(r.out.find("\\u"), std::string::npos);
    const json j = json::parse(r.out);
    // rfind with position 0 is a starts-with test. It looks at the raw text because nlohmann::json
    // sorts its keys when parsing, so j can no longer show the order they were written in.
    EXPECT_EQ(r.out.rfind("{\"key\":\"星屑の庭|はるかコミックス\",\"display_name\":\"星屑の庭\",\"volume\":3,", 0), 0u)
        << r.out;
    EXPECT_EQ(j["imprint"], "はるかコミックス");
    EXPECT_EQ(j["series_rank"], 3);
}

TEST(CliTitle, WorkedExamples) {
    struct Case {
        const char* title;
        json expected; // a subset of the record, or null
    };
    // Season 2 volume 3 is expected to rank 2000003, while plain volume 3 in the test above ranks
    // 3. The year 2021 must stay in the display name and not become a volume, which leaves the
    // rank at -1.
    const Case cases[] = {
        {"Star Road Vol.5", {{"display_name", "Star Road"}, {"volume", 5}, {"volume_filter_prefix", "Vol."}}},
        {"星屑の庭 シーズン2 3", {{"display_name", "星屑の庭 シーズン2"}, {"volume", 3}, {"series_rank", 2000003}}},
        {"星屑の庭 はるか文芸コレクション 12",
         {{"display_name", "はるか文芸コレクション"}, {"volume", 12}, {"volume_in_series", true}}},
        // Without a volume the record is still given (titles without a volume are allowed).
        {"星屑の庭 2021", {{"display_name", "星屑の庭 2021"}, {"volume", nullptr}, {"series_rank", -1}}},
        {"星屑の庭 山田太郎/著", {{"display_name", "星屑の庭"}, {"volume", nullptr}}},
        {"   ", nullptr},
    };
    for (const auto& c : cases) {
        const json j = title_analysis_json(c.title);
        // A null expectation needs its own branch: items() of a null value yields nothing, so the
        // loop below would pass without checking a single key.
        if (c.expected.is_null()) {
            EXPECT_TRUE(j.is_null()) << c.title << ": " << j.dump();
            continue;
        }
        // Only the listed keys are compared. The "<missing>" default keeps an absent key apart
        // from one stored as null: with a null default, a record that lost its volume key would
        // still satisfy the rows expecting a null volume.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(j.value(key, json("<missing>")), value) << c.title << " " << key << ": " << j.dump();
    }
    // The loop calls the analysis directly; this checks that the command prints the null result as
    // a line of its own.
    EXPECT_EQ(run({"title", "   "}).out, "null\n");
}

TEST(CliMatch, DecisionsOfTheMatchRules) {
    struct Case {
        std::vector<std::string> args;
        bool matched;
        const char* reason;
        json existing_volume;
        const char* mode;
    };
    // The near misses matter most here: volume 3 must not match the last digit of 13, and 流星屑の庭
    // contains the series name as a substring yet does not count as that series. A space inside
    // the series name still matches, but in compact mode. After "--", a title that begins with
    // dashes is taken as a title and not as an option.
    const Case cases[] = {
        {{"--series", "星屑の庭", "--volume", "3", "星屑の庭 第3巻"}, true, "series_and_volume_match", 3, "exact"},
        {{"--series", "星屑の庭", "--volume", "3", "星屑の庭 13"}, false, "volume_mismatch", 13, "exact"},
        {{"--series", "星屑の庭", "--volume", "3", "星屑の庭 新装版 3"},
         false,
         "conflicting_edition",
         nullptr,
         "exact"},
        // Words the candidate asks for are no conflict, but the volume must follow the series.
        {{"--series", "星屑の庭", "--volume", "3", "--keyword2", "新装版", "星屑の庭 新装版 3"},
         false,
         "volume_not_detected",
         nullptr,
         "exact"},
        {{"--series", "星屑の庭", "--volume=3", "星屑の庭 2019 3"}, false, "conflicting_subseries", nullptr, "exact"},
        {{"--series", "星屑の庭", "--volume", "3", "流星屑の庭 3"}, false, "series_not_contained", nullptr, "none"},
        {{"--series", "星屑 の庭", "--volume", "3", "星屑の庭 3"}, true, "series_and_volume_match", 3, "compact"},
        {{"--series", "星屑の庭", "--volume", "3", "--", "--星屑の庭 3"}, true, "series_and_volume_match", 3, "exact"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"match"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run(args);
        // Rows that do not match expect status 0 too: the decision is in the JSON, not in the exit
        // status.
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(j["matched"], c.matched) << r.out;
        EXPECT_EQ(j["reason"], c.reason) << r.out;
        // A nullptr in the table compares equal only to JSON null, so those rows also require that
        // no volume is reported, even where the title ends in 3.
        EXPECT_EQ(j["existing_volume"], c.existing_volume) << r.out;
        EXPECT_EQ(j["series_match_mode"], c.mode) << r.out;
    }
}

TEST(CliMatch, FieldsInTheirOrderAndAVolumeThatIsNoNumber) {
    // A volume of "x" passes argument parsing and is answered with a reason in the record, unlike
    // a missing --volume, which is a usage error.
    const auto r = run({"match", "--series", "星屑の庭", "--volume", "x", "星屑の庭 3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    std::vector<std::string> keys;
    // ordered_json keeps the keys as they stand in the text; the plain json above sorts them and
    // serves only for looking up values.
    const auto ordered = nlohmann::ordered_json::parse(r.out);
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"matched",
                                        "reason",
                                        "candidate_series",
                                        "candidate_volume",
                                        "existing_volume",
                                        "candidate_raw",
                                        "existing_raw",
                                        "candidate_normalized",
                                        "existing_normalized",
                                        "matched_series_text",
                                        "series_match_mode"}));
    EXPECT_EQ(j["reason"], "invalid_candidate_volume");
    EXPECT_TRUE(j["candidate_volume"].is_null());
    EXPECT_TRUE(j["matched_series_text"].is_null());
}

TEST(CliArguments, UsageErrorsAndHelp) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("fetch"), std::string::npos);
    EXPECT_NE(help.out.find("match --series S --volume N"), std::string::npos);

    // Covers a missing or unknown command, unknown options, a surplus argument, an option whose
    // value is absent or empty, --all combined with --library, a repeated --library, and match or
    // title without something they require.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"fetch", "--now"},
        {"check", "extra"},
        {"fetch", "--library"},
        {"fetch", "--library="},
        {"fetch", "--all", "--library", "A"},
        {"check", "--library", "A", "--library", "B"},
        {"title"},
        {"match", "--volume", "3", "星屑の庭 3"},
        {"match", "--series", "星屑の庭", "星屑の庭 3"},
        {"match", "--series", "星屑の庭", "--volume", "3"},
        {"match", "--series", "星屑の庭", "--volume"},
        {"match", "--author", "x", "--series", "星屑の庭", "--volume", "3", "t"},
    };
    for (const auto& args : wrong) {
        const auto r = run(args);
        // front() on an empty vector is undefined, hence the guard for the row without arguments.
        EXPECT_EQ(r.status, EXIT_USAGE) << (args.empty() ? "" : args.front());
        // Usage text goes to standard error alone, so a script reading standard output receives
        // nothing.
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("使い方"), std::string::npos);
    }
}

TEST(CliArguments, LibraryChoiceOfFetchAndCheck) {
    struct Case {
        std::vector<std::string> args;
        bool all;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {{}, false, std::nullopt},
        {{"--all"}, true, std::nullopt},
        {{"--library", "デモ市立図書館"}, false, "デモ市立図書館"},
        {{"--library=西 分館"}, false, "西 分館"},
        // a name that looks like an option is still the name it follows
        {{"--library", "--all"}, false, "--all"},
    };
    for (const auto& c : cases) {
        // Called directly with the words after the command, so the choice can be checked without
        // starting a fetch.
        const LibraryChoice choice = parse_library_choice("fetch", c.args);
        EXPECT_EQ(choice.all, c.all);
        EXPECT_EQ(choice.name, c.name);
    }
}

// The progress line is for a person at a terminal: it rewrites itself on standard error, steps
// aside for every other line and is gone at the end; without a terminal nothing of it is written.
TEST(CliProgress, OneUpdatingLineOnATerminalAndNothingOtherwise) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        std::ostringstream out;
        std::ostringstream err;
        {
            // The inner block ends the console's life before err is read, because the last erase
            // in the expected text is written when the console is destroyed.
            Console console(out, err, terminal);
            console.progress({1, 2, RunStep::SIGN_IN, 1});
            // On a terminal this adds an erase and the same progress line again to standard error,
            // while the message itself goes to standard output.
            console.log("完了 (1/2)");
            console.progress({2, 2, RunStep::RESERVATIONS, 1});
        }
        EXPECT_EQ(out.str().find("カード"), std::string::npos); // standard output keeps its own lines
        if (!terminal) {
            EXPECT_EQ(err.str(), "");
            continue;
        }
        // Carriage return moves to the start of the line and ESC [K clears from there to its end.
        const std::string erase = "\r\x1b[K";
        EXPECT_EQ(err.str(),
                  erase + "[0%] カード 1/2・サインイン" + erase + "[0%] カード 1/2・サインイン" + erase +
                      "[71%] カード 2/2・予約一覧" + erase);
    }
}

// The terminal shows what the window's log area shows, as plain text; --verbose every line raw.
TEST(CliConsole, TheWindowsDisplayRuleAsPlainTextAndEveryLineWhenVerbose) {
    // Each raw line is paired with what is shown without --verbose; nullopt means it is hidden.
    // Shown lines lose their [WARN] tag and leading spaces, and wording about the window's button
    // is replaced by the command to type.
    const std::vector<std::pair<std::string, std::optional<std::string>>> lines = {
        {"[DEBUG] セレクタ確認", std::nullopt},
        {"[SUMMARY] 取得処理結果: 成功 1/2名", std::nullopt},
        {"[WARN] 処理中は図書館設定を変更できません。", "処理中は図書館設定を変更できません。"},
        {"Excelファイルに書き込み中...", "取得データを保存中..."},
        {"  ✅ ***0030: 接続成功", "✅ ***0030: 接続成功"},
        {"[WARN] 失敗したユーザーはExcelに反映されていません。時間を置いて再度「今すぐ取得」を実行してください。",
         "失敗したユーザーはExcelに反映されていません。時間を置いて再度 shelfwise-cli fetch を実行してください。"},
    };
    for (const bool verbose : {false, true}) {
        std::ostringstream out;
        std::ostringstream err;
        Console console(out, err, false, verbose);
        for (const auto& [raw, shown] : lines)
            console.log(raw);
        // Unlike log, say prints a [SUMMARY] line in both modes and keeps its tag.
        console.say("[SUMMARY] 【デモ】Excelファイルに書き込みました");
        std::vector<std::string> printed;
        std::istringstream in(out.str());
        // Only the length of the prefix is used, so it does not matter if the clock has moved on
        // since the line was printed.
        for (std::string line; std::getline(in, line);)
            printed.push_back(line.substr(Console::time_stamp_prefix().size()));
        std::vector<std::string> expected;
        for (const auto& [raw, shown] : lines) {
            if (verbose)
                expected.push_back(raw);
            else if (shown)
                expected.push_back(*shown);
        }
        expected.push_back("[SUMMARY] 【デモ】Excelファイルに書き込みました");
        EXPECT_EQ(printed, expected) << verbose;
        EXPECT_EQ(err.str(), "");
    }
}

TEST(CliJson, InvalidBytesBecomeReplacementCharacters) {
    // The literals are split because a hex escape takes every hex digit that follows, and b is
    // one. The byte FF is not valid UTF-8 and must come out as EF BF BD, which is U+FFFD;
    // nlohmann's default dump would throw on it.
    EXPECT_EQ(json_line(nlohmann::ordered_json("a\xff"
                                               "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

} // namespace
} // namespace shelfwise::cli
