// SPDX-License-Identifier: GPL-3.0-or-later
// The library calendar read back by python3-icalendar (tests/workbook/calendar_oracle.py), and
// the "what to do now" lines, including refusals read from a real loan sheet.

#include "excel_test_support.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include <foundation/text.h>
#include <workbook/attention.h>
#include <workbook/library_calendar.h>

namespace shelfwise::testing {
namespace {

using nlohmann::json;

// Drives the calendar writer and the "what to do now" lines with made-up loans and reservations at
// fixed clock times. The fixture writes an .ics file into the test's data folder, a Python process
// parses it and prints JSON, and the tests compare that JSON, so they judge what another program
// reads, not the bytes written. Folding, escaping and the attention lines are called directly,
// without the Python step. The last test takes its refusals from a workbook, which has to be
// filled with loans before extension results can be recorded on them.
const std::string LIBRARY = "デモ市立図書館";

// stderr is joined to stdout, so a Python traceback lands in the text, makes the JSON parse fail
// and is shown as the failure message. The path stands between single quotes in the shell command:
// brackets and spaces are fine, a single quote in it would end the argument early.
json read_with_icalendar(const fs::path& ics) {
    const std::string command =
        "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/tests/workbook/calendar_oracle.py' '" + ics.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // A pipe that did not open skips the loop and leaves the text empty, which then fails as JSON
    // below. The byte count from fread is used because the buffer is not null-terminated.
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    // With exceptions off, bad JSON comes back as a discarded value, so the raw output can be
    // reported. It has to be EXPECT: the ASSERT macros return without a value and do not compile
    // in a function that returns one.
    const json parsed = json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
}

// The pointer leads into the calendar passed in, so that object must outlive it. If several events
// share a summary, the first in file order is returned; nullptr means there is none.
const json* event_with_summary(const json& calendar, const std::string& summary) {
    for (const auto& e : calendar["events"]) {
        if (e["summary"] == summary)
            return &e;
    }
    return nullptr;
}

// iCalendar ends its lines with CRLF and limits them to 75 octets without the break. The UTF-8
// check looks at the physical lines before unfolding, since a character cut by a fold would be
// whole again afterwards.
void expect_well_formed(const json& calendar) {
    EXPECT_TRUE(calendar["ends_with_crlf"]);
    EXPECT_FALSE(calendar["bare_lf"]);
    EXPECT_LE(calendar["max_line_octets"].get<int>(), 75);
    EXPECT_TRUE(calendar["lines_utf8"]) << "a fold cut a character";
}

class LibraryCalendar : public DataFolderTest {
protected:
    // The workbook path only tells where the calendar goes: no workbook is made there, and its 【x】
    // does not show up in the calendar's name. The default time is fixed so that results do not
    // depend on the day the tests run.
    fs::path write(const std::string& library,
                   const std::vector<LoanRecord>& loans,
                   const std::vector<ReservationRecord>& reservations,
                   const calendar::RefusedLoans& refused = {},
                   std::chrono::system_clock::time_point now = local_time(2024, 5, 18, 9, 0)) {
        return calendar::write_library_calendar(
            data_dir() / "【x】library_data.xlsx", library, loans, reservations, refused, now);
    }
};

TEST_F(LibraryCalendar, DueDaysAndPickupsAsAllDayEventsWithMaskedCardsAndEveningReminders) {
    fs::create_directories(data_dir());
    const fs::path path = write(LIBRARY,
                                {loan("1000200030", "星屑の庭 3", "2024/5/20"),
                                 loan("1000200047", "海辺の町", "2024/05/20"),
                                 loan("1000200030", "星屑の庭 4", "2024/5/31"),
                                 loan("1000200030", "日付の読めない本", "未定")},
                                {reservation("1000200030", "星屑の庭 5", "取置中", "", "2024/5/22"),
                                 reservation("1000200047", "星屑の庭 5", "取置中", "", "2024/5/22"),
                                 reservation("1000200030", "期限のない取置", "取置中", "", ""),
                                 reservation("1000200047", "待っている本", "予約中", "3", "2024/6/1")},
                                {{"1000200047", "海辺の町"}});
    EXPECT_EQ(name_of(path), "【" + LIBRARY + "】library_calendar.ics");
    EXPECT_EQ(path.parent_path(), data_dir());
    // The mask drops everything but the nine permission bits. What remains must be 0600: the file
    // lists what people borrow, so group and others get no access.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const json cal = read_with_icalendar(path);
    expect_well_formed(cal);
    EXPECT_EQ(cal["version"], "2.0");
    EXPECT_EQ(cal["calname"], "【" + LIBRARY + "】図書館の期限");
    // Eight records make three events. The loans of 2024/5/20 and 2024/05/20 are one day, 5/31 is
    // the second, and the two holds of one book on 5/22 are the third. The unreadable date, the
    // hold without a deadline and the reservation still waiting give none.
    ASSERT_EQ(cal["events"].size(), 3u) << cal.dump(1);

    const json* may20 = event_with_summary(cal, "返却期限 2冊");
    ASSERT_NE(may20, nullptr) << cal.dump(1);
    EXPECT_EQ((*may20)["start"], "2024-05-20");
    // The end of an all-day event is exclusive, so an event for the 20th alone ends on the 21st.
    EXPECT_EQ((*may20)["end"], "2024-05-21");
    const std::string text = (*may20)["description"];
    // The refused book comes first: it is the one that must go back.
    EXPECT_NE(text.find("・海辺の町（***0047）　※延長不可・要返却\n・星屑の庭 3（***0030）"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("1000200030"), std::string::npos) << "full card number in the calendar";
    // The offset is -21600 seconds. Counted from midnight at the start of the 20th, the reminder
    // rings at 18:00 on the 19th, while there is still time to plan the trip.
    EXPECT_EQ((*may20)["alarm_seconds"], json::array({-6 * 3600}));

    const json* may31 = event_with_summary(cal, "返却期限 1冊");
    ASSERT_NE(may31, nullptr);
    EXPECT_EQ((*may31)["start"], "2024-05-31");

    // One trip to the library for the same book held for two cards.
    const json* pickup = event_with_summary(cal, "取置期限 星屑の庭 5");
    ASSERT_NE(pickup, nullptr);
    EXPECT_EQ((*pickup)["start"], "2024-05-22");
    EXPECT_NE((*pickup)["description"].get<std::string>().find("・星屑の庭 5（***0030、***0047）"), std::string::npos);
    EXPECT_EQ((*pickup)["alarm_seconds"], json::array({-6 * 3600}));
}

TEST_F(LibraryCalendar, UidsStayTheSameAcrossFetchesAndReturnedBooksLeaveTheFile) {
    fs::create_directories(data_dir());
    // Writes the calendar anew and returns its UIDs by start date and summary. The date belongs in
    // the key because a summary such as "返却期限 1冊" can occur on several days, and the later one
    // would replace the earlier in the map.
    auto uids = [&](const std::vector<LoanRecord>& loans,
                    const std::vector<ReservationRecord>& reservations,
                    std::chrono::system_clock::time_point now) {
        std::map<std::string, std::string> by_summary;
        const json cal = read_with_icalendar(write(LIBRARY, loans, reservations, {}, now));
        for (const auto& e : cal["events"])
            by_summary[e["start"].get<std::string>() + " " + e["summary"].get<std::string>()] = e["uid"];
        return by_summary;
    };
    const auto first = uids({loan("1000200030", "A", "2024/5/20"),
                             loan("1000200047", "B", "2024/5/20"),
                             loan("1000200030", "C", "2024/5/27")},
                            {reservation("1000200030", "D", "取置中", "", "2024/5/22")},
                            local_time(2024, 5, 18, 9, 0));
    // A day later: B went back, the rest is listed in another order.
    const auto second = uids({loan("1000200030", "C", "2024/5/27"), loan("1000200030", "A", "2024/5/20")},
                             {reservation("1000200030", "D", "取置中", "", "2024/5/22")},
                             local_time(2024, 5, 19, 21, 30));
    // The sizes are asserted first, though it is the at() calls below that would throw if an
    // expected event were missing or renamed.
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    // The 20th, now with one book, is the same event; so are the 27th and the pickup.
    EXPECT_EQ(second.at("2024-05-20 返却期限 1冊"), first.at("2024-05-20 返却期限 2冊"));
    EXPECT_EQ(second.at("2024-05-27 返却期限 1冊"), first.at("2024-05-27 返却期限 1冊"));
    EXPECT_EQ(second.at("2024-05-22 取置期限 D"), first.at("2024-05-22 取置期限 D"));
    // Without this check a writer that gave every event the same UID would pass the comparisons
    // above.
    std::set<std::string> distinct;
    for (const auto& [summary, uid] : first)
        distinct.insert(uid);
    EXPECT_EQ(distinct.size(), 3u);

    // Nothing left: a calendar with no events, still a valid file.
    const json empty = read_with_icalendar(write(LIBRARY, {}, {}));
    EXPECT_TRUE(empty["events"].empty());
    expect_well_formed(empty);

    // The UID belongs to the library: another library's calendar does not overwrite this one's.
    const json other = read_with_icalendar(write("隣町図書館", {loan("1", "A", "2024/5/20")}, {}));
    // Same due date and same kind of event as in the first calendar, so only the library's name
    // can make the difference.
    EXPECT_NE(other["events"][0]["uid"], first.at("2024-05-20 返却期限 2冊"));
}

TEST_F(LibraryCalendar, BadInputStillGivesAValidFileWithReadableText) {
    fs::create_directories(data_dir());
    // One round adds 36 bytes or 16 characters, so the loop stops after 834 rounds with 30024
    // bytes or 13344 characters. Either way there is more than the 10000 kept by the slice.
    std::string long_title;
    while (long_title.size() < 30000)
        long_title += "長い題名, 区切り; 逆斜線\\ ";
    long_title = text::slice(long_title, 0, 10000);
    const std::string control_title = std::string("改行\nと\tタブ\x01と\x7F") + "😀🎉の本";
    std::vector<LoanRecord> loans;
    // All thousand loans fall on one day and must share one event. The card endings run from 10 to
    // 59: for i = 999, 999 % 50 is 49, which gives 1000200059 and the masked ***0059 looked for
    // below.
    for (int i = 0; i < 1000; ++i)
        loans.push_back(loan("10002000" + std::to_string(10 + i % 50), "第" + std::to_string(i) + "巻", "2024/6/3"));
    loans.push_back(loan("1000200030", long_title, "2024/6/4"));
    loans.push_back(loan("1000200030", control_title, "2024/6/5"));
    const std::vector<ReservationRecord> reservations = {
        reservation("1000200030", long_title, "取置中", "", "2024/6/6"),
        reservation("1000200030", "\xff\xfe壊れた文字列", "取置中", "", "2024/6/7")};

    const fs::path path = write("a/b:c*d?\"e<f>g|h\x01"
                                "図書館",
                                loans,
                                reservations);
    // The characters that file systems reserve and the control byte are dropped, not replaced, so
    // the letters a to h close up.
    EXPECT_EQ(name_of(path), "【abcdefgh図書館】library_calendar.ics");
    const json cal = read_with_icalendar(path);
    expect_well_formed(cal);
    ASSERT_EQ(cal["events"].size(), 5u) << cal.dump().substr(0, 2000);

    const json* thousand = event_with_summary(cal, "返却期限 1000冊");
    ASSERT_NE(thousand, nullptr);
    const std::string many = (*thousand)["description"];
    EXPECT_NE(many.find("・第999巻（***0059）"), std::string::npos);
    // A thousand book lines joined by line breaks would hold only 999 of them, so the description
    // carries one break more than that.
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 1000);

    // Commas, semicolons and backslashes come back exactly as written.
    const json* long_pickup = event_with_summary(cal, "取置期限 " + text::collapse_whitespace(long_title));
    ASSERT_NE(long_pickup, nullptr);
    // This summary fits two events, the long title on 6/4 and the control characters on 6/5. The
    // loop below therefore finds the second one by its description.
    EXPECT_NE(event_with_summary(cal, "返却期限 1冊"), nullptr);
    bool control_seen = false;
    for (const auto& e : cal["events"]) {
        const std::string d = e["description"];
        if (d.find("😀🎉の本") != std::string::npos) {
            control_seen = true;
            EXPECT_NE(d.find("・改行 と タブ と 😀🎉の本（***0030）"), std::string::npos) << d;
        }
    }
    EXPECT_TRUE(control_seen);
    EXPECT_NE(event_with_summary(cal, "取置期限 \xEF\xBF\xBD\xEF\xBF\xBD壊れた文字列"), nullptr);
}

TEST(CalendarLines, FoldingKeepsCharactersWhole) {
    // A continuation line starts with one space, and that space counts towards its 75 octets. So
    // 76 letters give 75 and 1 + 1 = 2, and 150 give 75, 1 + 74 = 75 and 1 + 1 = 2. A character
    // that does not fit moves over whole: 73 + 3 is 76, so the lines are 73 and 1 + 3 = 4.
    const struct {
        std::string line;
        std::vector<std::size_t> octets; // of each physical line, without CRLF
    } cases[] = {
        {std::string(75, 'a'), {75}},
        {std::string(76, 'a'), {75, 2}},
        {std::string(150, 'a'), {75, 75, 2}},
        // 24 three-octet characters fill 72 octets; the 25th would need 75..77: it still fits.
        {std::string(72, 'x') + "字", {75}},
        {std::string(73, 'x') + "字", {73, 4}},
        {std::string(74, 'x') + "😀", {74, 5}},
    };
    for (const auto& c : cases) {
        const std::string folded = calendar::fold_line(c.line);
        std::vector<std::size_t> sizes;
        std::string unfolded;
        // Every physical line, the last included, must end in CRLF, or the assertion stops the
        // test.
        for (std::size_t at = 0; at < folded.size();) {
            const std::size_t end = folded.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            sizes.push_back(end - at);
            // Unfolds as a reader would: the first line is taken whole, later ones lose their
            // leading space.
            unfolded += folded.substr(at == 0 ? at : at + 1, at == 0 ? end - at : end - at - 1);
            at = end + 2;
        }
        EXPECT_EQ(sizes, c.octets) << c.line;
        EXPECT_EQ(unfolded, c.line);
    }
    // A lone LF and a CRLF both become the two characters \n, so a pasted Windows text does not
    // get double breaks. Other control characters turn into a space.
    EXPECT_EQ(calendar::escape_text("a,b;c\\d\ne\r\nf\x02g"), "a\\,b\\;c\\\\d\\ne\\nf g");
}

TEST(Attention, MostUrgentFirstAndNothingWhenNothingIsDue) {
    const auto now = local_time(2024, 5, 20, 10, 0);
    const std::vector<LoanRecord> loans = {loan("1000200030", "来週の本", "2024/5/27"),
                                           loan("1000200047", "明日の本", "2024/5/21"),
                                           loan("1000200030", "今日の本", "2024/5/20"),
                                           loan("1000200047", "延長できなかった本", "2024/5/20"),
                                           loan("1000200030", "遅れている本", "2024/5/18"),
                                           loan("1000200030", "日付不明", "")};
    const std::vector<ReservationRecord> reservations = {
        reservation("1000200030", "取置の本", "取置中", "", "2024/5/24"),
        reservation("1000200047", "今日までの取置", "取置中", "", "2024/5/20"),
        reservation("1000200047", "期限なし", "取置中"),
        reservation("1000200030", "まだ順番待ち", "予約中", "2", "2024/5/20")};
    // With today at 5/20, the loan due on 5/27 and the one without a date give no line, nor does
    // the reservation still waiting, although its date is today.
    const auto lines = attention::attention_lines(loans, reservations, {{"1000200047", "延長できなかった本"}}, now);
    // The refused loan comes before the other one due today, although the input lists it later,
    // because it cannot be put off. The two adjacent literals after it form one string, so the
    // list has eight entries, heading included.
    const std::vector<std::string> expected = {
        "【いま対応が必要なこと】",
        "・⚠️ 返却期限を過ぎています（5/18）: 遅れている本（ID末尾0030）",
        "・⚠️ 今日が返却期限: 延長できなかった本（ID末尾0047） "
        "※延長できません（予約あり・延長済み）。返却してください",
        "・⚠️ 今日が返却期限: 今日の本（ID末尾0030）",
        "・⚠️ 今日が受取期限: 今日までの取置（ID末尾0047）",
        "・明日が返却期限: 明日の本（ID末尾0047）",
        "・取置中（受取期限 5/24）: 取置の本（ID末尾0030）",
        "・取置中: 期限なし（ID末尾0047）",
    };
    EXPECT_EQ(lines, expected);

    EXPECT_TRUE(attention::attention_lines({loan("1000200030", "来週の本", "2024/5/27")},
                                           {reservation("1000200030", "順番待ち", "予約中", "1")},
                                           {},
                                           now)
                    .empty());
    // A title that would swamp the line is cut; control characters do not break it.
    const auto cut =
        attention::attention_lines({loan("1", std::string(5000, 'x') + "\n\x01", "2024/5/20")}, {}, {}, now);
    // The heading and one loan. The size is asserted because the next line reads the second entry.
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1], "・⚠️ 今日が返却期限: " + std::string(40, 'x') + "…（ID末尾1）");
}

TEST_F(LibraryCalendar, RefusalsAreReadFromTheLoanSheetsExtensionResults) {
    ExcelManager excel;
    excel.update_excel({loan("1000200030", "星屑の庭 3", "2024/5/20"),
                        loan("1000200030", "星屑の庭 4", "2024/5/20"),
                        loan("1000200047", "星屑の庭 3", "2024/5/20")},
                       {},
                       {"1000200030", "1000200047"},
                       LIBRARY);
    // Loans without recorded results count as not refused, so a fresh sheet gives an empty set.
    EXPECT_TRUE(attention::read_extension_refusals(excel.excel_path).empty());
    excel.record_loan_extension_results(
        {{{"login_id", "1000200030"}, {"title", "星屑の庭 3"}, {"status", "延長不可"}, {"message", "…"}},
         {{"login_id", "1000200030"}, {"title", "星屑の庭 4"}, {"status", "延長完了"}, {"new_due_date", "2024/06/03"}},
         {{"login_id", "1000200047"}, {"title", "星屑の庭 3"}, {"status", "延長失敗"}}},
        LIBRARY);
    // Card and title together identify a loan: "星屑の庭 3" is on both cards, but only the first
    // card's copy was refused. The status 延長失敗 is a failed attempt, not a refusal, and stays out.
    const calendar::RefusedLoans expected = {{"1000200030", "星屑の庭 3"}};
    EXPECT_EQ(attention::read_extension_refusals(excel.excel_path), expected);
    EXPECT_TRUE(attention::read_extension_refusals(data_dir() / "missing.xlsx").empty());
}

} // namespace
} // namespace shelfwise::testing
