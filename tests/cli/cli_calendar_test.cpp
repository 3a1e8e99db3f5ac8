// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli calendar: the built program writes the calendar from the workbook alone (the
// configured site address leads nowhere), read back by python3-icalendar.

#include "cli_support.h"

#include <cstdio>

#include <gtest/gtest.h>

#include <workbook/excel_manager.h>
#include <workbook/last_known.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;

// Checks that the calendar command builds its file from local data alone. Each test writes a
// configuration, fills a workbook through ExcelManager in the test's own process, and then runs
// the built program on the same data folder. read_calendar() hands the resulting file to a Python
// script and returns the script's JSON, so the file is judged by a parser independent of the
// program. Due dates come from site_date(), relative to the current day.
json read_calendar(const fs::path& ics) {
    // Error output is joined to standard output, so a Python traceback ends up in the failure
    // message below.
    const std::string command =
        "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/tests/workbook/calendar_oracle.py' '" + ics.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    // Exceptions are switched off. If the script could not be started or printed something else,
    // the result is a discarded value and the expectation fails with the raw text.
    const json parsed = json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
}

// Gives a local date without leading zeros, such as 2031/1/20 from tm_year 131, tm_mon 0 and
// tm_mday 20. tm_year counts from 1900 and tm_mon from 0, hence the two additions.
std::string site_date(int days) {
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900) + "/" + std::to_string(tm.tm_mon + 1) + "/" + std::to_string(tm.tm_mday);
}

// u8string() may return a string of char8_t, which does not convert to std::string, so the bytes
// are copied over one by one.
std::string u8_text(const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

TEST(CliCalendar, WrittenFromTheWorkbookWithoutTheSite) {
    const testing::TempDataFolder folder("shelfwise-cli-calendar");
    // Characters a file name cannot hold (but a sheet title can); the calendar is named as the
    // workbook is.
    const std::string library = "みなと<区>|立\"図書館";
    // Port 9 (discard): any attempt to reach the site would fail the command.
    testing::write_demo_config(library,
                               "http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do",
                               {{"1000200030", "demo-pass-1"}, {"1000200047", "demo-pass-2"}});

    // Run before any workbook exists: the command has to fail and point to the fetch, not write an
    // empty calendar.
    const testing::CliRun missing = run_cli({"calendar"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("取得データがありません。先に shelfwise-cli fetch を実行してください。"),
              std::string::npos)
        << missing.err;

    ExcelManager excel;
    // Two books on two cards are due today and one tomorrow, which gives one event per day and not
    // per book. The held reservation has a deadline and adds a third event; the waiting one has
    // none and adds nothing.
    excel.update_excel({{{"ログインID", "1000200030"}, {"書名", "星屑の庭 3"}, {"返却日", site_date(0)}},
                        {{"ログインID", "1000200047"}, {"書名", "風の測量士 2"}, {"返却日", site_date(0)}},
                        {{"ログインID", "1000200030"}, {"書名", "海辺のラボ日誌 5"}, {"返却日", site_date(1)}}},
                       {{{"ログインID", "1000200030"},
                         {"書名", "星屑の庭 5"},
                         {"予約状況", "取置中"},
                         {"順位", ""},
                         {"取置期限日", site_date(6)}},
                        {{"ログインID", "1000200047"},
                         {"書名", "風の測量士 4"},
                         {"予約状況", "待ち"},
                         {"順位", "1"},
                         {"取置期限日", ""}}},
                       {"1000200030", "1000200047"},
                       library);
    // This refused extension is what puts the "must be returned" mark on the book in the
    // description checked below.
    excel.record_loan_extension_results(
        {{{"login_id", "1000200047"}, {"title", "風の測量士 2"}, {"status", "延長不可"}, {"message", "予約あり"}}},
        library);

    const testing::CliRun ran = run_cli({"calendar"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const auto lines = testing::lines_of(ran.out);
    ASSERT_EQ(lines.size(), 1u) << ran.out;
    // The characters < > | and " are dropped from the library name, so みなと<区>|立"図書館 becomes
    // みなと区立図書館.
    const fs::path expected = excel.excel_path.parent_path() / fs::path(u8"【みなと区立図書館】library_calendar.ics");
    EXPECT_EQ(lines[0], u8_text(expected));

    const json cal = read_calendar(expected);
    // The iCalendar standard asks for lines of at most 75 octets. That is counted in bytes, so
    // Japanese text has to be folded after far fewer characters.
    EXPECT_LE(cal["max_line_octets"].get<int>(), 75);
    ASSERT_EQ(cal["events"].size(), 3u) << cal.dump(1);
    // Looked up by summary, so the checks do not depend on the order of the events.
    std::map<std::string, json> by_summary;
    for (const auto& e : cal["events"])
        by_summary[e["summary"]] = e;
    ASSERT_TRUE(by_summary.count("返却期限 2冊")) << cal.dump(1);
    ASSERT_TRUE(by_summary.count("返却期限 1冊"));
    ASSERT_TRUE(by_summary.count("取置期限 星屑の庭 5"));
    const std::string today = by_summary["返却期限 2冊"]["description"];
    // The book that cannot be extended comes first although it was given second. Cards are shown
    // by their last four digits only, 1000200047 as ***0047.
    EXPECT_NE(today.find("・風の測量士 2（***0047）　※延長不可・要返却\n・星屑の庭 3（***0030）"), std::string::npos)
        << today;

    // Written again from the same workbook: the same events under the same UIDs.
    const json again = read_calendar(expected);
    // The calendar was read just before this run and is read again after it, so the comparison is
    // between two separate writes.
    ASSERT_EQ(run_cli({"calendar"}).status, 0);
    const json third = read_calendar(expected);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(third["events"][i]["uid"], again["events"][i]["uid"]);

    // The command takes no options, so an extra one is a usage error with status 64.
    const testing::CliRun extra = run_cli({"calendar", "--all"});
    EXPECT_EQ(extra.status, 64);
}

// The workbook lacks a card that failed in its fetch; the calendar written again from it keeps
// that card's last read, marked, as the fetch's own calendar did, and a card taken out of the
// profile since has nothing added.
TEST(CliCalendar, KeepsTheLastReadOfACardThatFailedInTheLastFetch) {
    const testing::TempDataFolder folder("shelfwise-cli-calendar");
    const std::string library = "デモ市立図書館";
    testing::write_demo_config(library,
                               "http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do",
                               {{"1000200030", "demo-pass-1"}, {"1000200047", "demo-pass-2"}});
    // Today at 9:30 local time. The date comes from localtime_r and only the hour and minute are
    // replaced, so the expected text can be built from the same fields.
    std::tm nine{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &nine);
    nine.tm_hour = 9;
    nine.tm_min = 30;
    last_known::Store store;
    // The first card is in the configuration above and the second is not, so only the first may
    // appear in the calendar.
    for (const char* card : {"1000200047", "1000200099"}) {
        store.record_success(
            library,
            card,
            {{{"ログインID", card}, {"書名", std::string("前回の本 ") + card}, {"返却日", site_date(0)}}},
            {},
            std::chrono::system_clock::from_time_t(std::mktime(&nine)));
        // Recorded after the success, so the card's latest state is a failure while the rows read
        // earlier are still there to be shown.
        store.record_failure(library, card, last_known::Cause::SIGN_IN_REFUSED);
    }
    store.save(last_known::Store::default_path());
    ExcelManager excel;
    // The only row belongs to card 1000200030, so a book of the other card can reach the calendar
    // only through the saved store.
    excel.update_excel({{{"ログインID", "1000200030"}, {"書名", "星屑の庭 3"}, {"返却日", site_date(0)}}},
                       {},
                       {"1000200030", "1000200047"},
                       library);

    ASSERT_EQ(run_cli({"calendar"}).status, 0);
    const json cal =
        read_calendar(excel.excel_path.parent_path() / fs::path(u8"【デモ市立図書館】library_calendar.ics"));
    ASSERT_EQ(cal["events"].size(), 1u) << cal.dump(1);
    // One book from the workbook and one from the store make 2; the card taken out of the profile
    // would have made it 3.
    EXPECT_EQ(cal["events"][0]["summary"], "返却期限 2冊");
    const std::string description = cal["events"][0]["description"];
    EXPECT_NE(description.find("・前回の本 1000200047（***0047）（前回取得: " + std::to_string(nine.tm_mon + 1) + "月" +
                               std::to_string(nine.tm_mday) + "日 9:30）"),
              std::string::npos)
        << description;
    // Both the title recorded for that card and its masked number contain 0099, so either one
    // would be found here.
    EXPECT_EQ(description.find("0099"), std::string::npos) << description;
}

} // namespace
} // namespace shelfwise
