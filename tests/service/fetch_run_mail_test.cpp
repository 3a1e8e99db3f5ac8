// SPDX-License-Identifier: GPL-3.0-or-later
// The whole fetch run against the demo library site in headless Chromium, with the result mail
// sent to the loopback SMTP server and read back by Python's mail parser.

#include "../mail/mail_test_support.h"
#include "demo_site_suite.h"
#include "service_test_support.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <demo_opac_process.h>
#include <fstream>
#include <httplib.h>
#include <map>
#include <random>

#include <gtest/gtest.h>
#include <service/fetch_service.h>

#include <site/scraper.h>
#include <workbook/excel_manager.h>
#include <workbook/last_known.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingUi;
using testing::TempDataFolder;

// Runs complete fetches against the demo site and checks what comes out: the log in its order, the
// workbook, the calendar file, the store of last reads and the mail. FetchRunMail::run() builds a
// new scraper and service for each fetch, while config_, excel_ and ui_ live as long as the test,
// so settings changed between runs take effect and the log keeps growing. Mail goes to a local
// server, where a test finds its own messages by a recipient made up for it. Python scripts read
// the calendar, mail and workbook back, independently of the code that wrote them.
const std::string LIBRARY = "デモ市立図書館";

// The store can hold messages of other tests, so the address is the key by which stored_for()
// picks the right ones. The process id and a random number keep it distinct.
std::string unique_recipient() {
    return "family-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()) + "@example.net";
}

// Stored messages whose envelope (the second line) names the recipient.
std::vector<fs::path> stored_for(const std::string& recipient) {
    std::vector<fs::path> found;
    // The iterator gives files in no fixed order, so a caller with two messages for one recipient
    // cannot take the second as the later one.
    for (const auto& e : fs::directory_iterator(mail::test::MailServers::get()["SMTP_STORE"])) {
        if (e.path().extension() != ".eml")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        // The first line is read just to get past it. The message itself is not searched, so a
        // recipient named in its headers or text alone does not count.
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        if (second.find(recipient) != std::string::npos)
            found.push_back(e.path());
    }
    return found;
}

// Going through char8_t tells fs::path that the bytes are UTF-8, so the Japanese file names do not
// depend on how a plain char string is interpreted.
fs::path u8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

// The calendar file as python3-icalendar reads it (tests/workbook/calendar_oracle.py).
json read_calendar(const fs::path& ics) {
    // The single quotes keep a path with spaces together for the shell; a path that itself holds a
    // single quote would break the command.
    const std::string command =
        "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/tests/workbook/calendar_oracle.py' '" + ics.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // The output is appended piece by piece until fread gives 0. If popen fails, out stays empty
    // and json::parse throws, which GoogleTest reports as a failure of the test.
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    return json::parse(out);
}

// "YYYY-MM-DD" of today plus days, local time.
std::string iso_day(int days) {
    // Moves the time in steps of 24 hours, so iso_day(6) on 10 June gives 16 June. The ten
    // characters and the terminator take 11 of the 16 bytes below.
    const std::time_t t = std::time(nullptr) + days * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Gives the message as JSON with its subject and a list of parts. Part 0 is the body; the workbook
// and the calendar follow as parts 1 and 2, with filename and size or content type.
json parse_with_python(const fs::path& eml) {
    const std::string command =
        "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/tests/mail/read_stored_mail.py' '" + eml.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    return json::parse(out);
}

// Fetches with the result mail switched on. SetUp fills in the account but leaves result_email to
// the tests, which set a recipient, leave it empty or turn the mail off.
class FetchRunMail : public testing::DemoSiteSuite {
protected:
    // manager_ has to stay declared before config_, because members are built in that order and
    // load_config() needs a finished manager.
    FetchRunMail() : config_(manager_.load_config()) {}

    void SetUp() override {
        ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200);
        testing::point_at_site(manager_,
                               config_,
                               LIBRARY,
                               site_->login_url(),
                               {{"1000200030", "demo-pass-1"}, {"1000200047", "demo-pass-2"}});
        const auto& servers = mail::test::MailServers::get();
        config_["email"]["send_result_email"] = true;
        config_["email"]["gmail_id"] = servers.user();
        // The password goes in as encrypted by the same manager_ that the service is later given.
        config_["email"]["gmail_password"] = manager_.get_encrypted_password(servers.password());
    }

    // A failed precheck is recorded with EXPECT, since an ASSERT cannot be used in a function that
    // returns a value. The scraper keeps its own pauses unless the caller asks for none.
    FetchRunResult run(bool without_pauses = false) {
        OPACScraper scraper(config_);
        if (without_pauses)
            scraper.set_run_pause([](std::chrono::milliseconds) {});
        FetchService service(manager_, config_, scraper, excel_);
        // Set before run(), because the mail is sent within it.
        service.set_smtp_endpoint(mail::test::MailServers::get().smtp());
        EXPECT_EQ(service.precheck(ui_.ui()), FetchPrecheck::READY);
        return service.run(ui_.ui());
    }

    // excel_ keeps a clock that a test has set for the later runs too, and ui_ keeps adding lines.
    // A test that looks at one of several runs therefore notes ui_.lines.size() beforehand and
    // reads from there.
    TempDataFolder folder_;
    ConfigManager manager_;
    Config config_;
    ExcelManager excel_;
    RecordingUi ui_;
};

TEST_F(FetchRunMail, CardFailingTwiceStillGivesWorkbookAndMailThenTheSummary) {
    httplib::Client client(site_->origin());
    // Two refusals use up the first attempt and the retry, so the card fails for good in this run.
    // The summary below says so: 再処理 1名（成功 0名）.
    ASSERT_TRUE(client.Post("/__admin/card?card=1000200047", R"({"refuse_logins": 2})", "application/json"));
    const std::string recipient = unique_recipient();
    config_["email"]["result_email"] = recipient;

    const FetchRunResult result = run();
    ASSERT_EQ(result.outcome, FetchOutcome::WRITTEN) << result.error_text;
    EXPECT_TRUE(result.mail_sent);
    // Both counts come from the first card alone, as the second was not read.
    EXPECT_EQ(result.borrowed_count, 4);
    EXPECT_EQ(result.reserved_count, 2);
    EXPECT_TRUE(ui_.dialogs.empty());

    const std::string path = excel_.excel_path.string();
    const auto size = fs::file_size(excel_.excel_path);
    std::string size_text = std::to_string(size);
    // Inserts the commas from the right, so that positions still to come do not shift: 1234567
    // becomes 1234,567 at 4 and then 1,234,567 at 1. A number of three digits starts at 0 and is
    // left as it is.
    for (int at = static_cast<int>(size_text.size()) - 3; at > 0; at -= 3)
        size_text.insert(static_cast<std::size_t>(at), ",");
    // index_of() gives the position of a line in the log, or -1 if there is none. Comparing these
    // positions checks the order of the lines as well as their presence.
    const long sending = ui_.index_of("処理結果をメール送信中...");
    const long attach = ui_.index_of("[ATTACH] 添付ファイル: " + path + " (" + size_text + " bytes)");
    const fs::path calendar = excel_.excel_path.parent_path() / u8("【" + LIBRARY + "】library_calendar.ics");
    EXPECT_EQ(result.calendar_path, calendar);
    const long calendar_saved =
        ui_.index_of("カレンダーファイルを保存しました: 【" + LIBRARY + "】library_calendar.ics");
    const long calendar_attach = ui_.index_of("[ATTACH] 添付ファイル: " + calendar.string() + " (");
    const long sent = ui_.index_of("✅ 処理結果を " + recipient + " に送信しました");
    const long attention = ui_.index_of("【いま対応が必要なこと】");
    const long summary = ui_.index_of("[SUMMARY] 取得処理結果: 成功 1/2名, 失敗 1名, 再処理 1名（成功 0名）");
    const long failed = ui_.index_of("[SUMMARY] 取得失敗ユーザー: 2/2 ID末尾0047");
    const long warning = ui_.index_of("[WARN] 失敗したユーザーはExcelに反映されていません。");
    // The positions that follow are given relative to this one, so a -1 here would make them
    // meaningless.
    ASSERT_GE(sending, 0) << ::testing::PrintToString(ui_.texts());
    EXPECT_GE(calendar_saved, 0);
    EXPECT_LT(calendar_saved, sending);
    EXPECT_EQ(attach, sending + 1);
    EXPECT_EQ(calendar_attach, attach + 1);
    EXPECT_EQ(sent, calendar_attach + 1);
    // What needs the family now closes the run, before the summary (hidden in the window's log).
    // A card never read successfully has nothing to show, and says so first.
    const std::vector<std::string> expected_attention = {
        "【いま対応が必要なこと】",
        "カード ***0047 を取得できませんでした（サインインが拒否されました）。まだ一度も取得できていないため、"
        "このカードの貸出・予約はお知らせできません。",
        "・⚠️ 今日が返却期限: 星屑の庭 3（ID末尾0030）",
        "・⚠️ 今日が返却期限: 星屑の庭 4（ID末尾0030）",
        "・明日が返却期限: 海辺のラボ日誌 5（ID末尾0030）",
        "・明日が返却期限: はじめての天体観測（ID末尾0030）",
    };
    // Ends the test if the heading is not where it should be, because attention serves as an index
    // into ui_.lines from here on.
    ASSERT_EQ(attention, sent + 1);
    for (std::size_t i = 0; i < expected_attention.size(); ++i)
        EXPECT_EQ(ui_.lines[static_cast<std::size_t>(attention) + i].text, expected_attention[i]);
    // The six expected lines take offsets 0 to 5, so the pickup line is at 6 and the summary at 7.
    // The pickup date moves with the day of the run, so just the text before and after it is
    // compared.
    const std::string pickup_line = ui_.lines[static_cast<std::size_t>(attention) + 6].text;
    EXPECT_EQ(pickup_line.rfind("・取置中（受取期限 ", 0), 0u) << pickup_line;
    EXPECT_NE(pickup_line.find("）: 星屑の庭 5（ID末尾0030）"), std::string::npos) << pickup_line;
    EXPECT_EQ(summary, attention + 7);
    EXPECT_EQ(failed, summary + 1);
    EXPECT_EQ(warning, failed + 1);
    // The advice fitted to a refused sign-in closes the run.
    const long advice = ui_.index_of("[WARN] ID末尾0047: 図書館のサイトがサインインを受け付けませんでした。");
    EXPECT_EQ(advice, warning + 1);
    // Nothing may be logged after the advice: its index plus 1 is the number of lines.
    EXPECT_EQ(static_cast<std::size_t>(advice) + 1, ui_.lines.size());
    EXPECT_TRUE(ui_.lines[static_cast<std::size_t>(failed)].error);
    EXPECT_TRUE(ui_.lines[static_cast<std::size_t>(warning)].error);
    EXPECT_TRUE(ui_.lines[static_cast<std::size_t>(advice)].error);

    const auto stored = stored_for(recipient);
    ASSERT_EQ(stored.size(), 1u);
    const json message = parse_with_python(stored[0]);
    EXPECT_EQ(message["subject"], "【Shelfwise 図書館連携 処理完了通知】");
    ASSERT_EQ(message["parts"].size(), 3u);
    const std::string body = message["parts"][0]["text"];
    std::string expected_opening = "Shelfwise - 処理完了通知\n\n";
    // The mail opens with the same attention lines as the log, in the same order, so one list
    // serves both checks. rfind(text, 0) == 0 means that the body starts with the text.
    for (const auto& line : expected_attention)
        expected_opening += line + "\n";
    EXPECT_EQ(body.rfind(expected_opening + pickup_line + "\n\n【処理結果】\n", 0), 0u) << body;
    EXPECT_NE(body.find("貸出中: 4冊\n予約中: 2冊\n"), std::string::npos) << body;
    EXPECT_NE(body.find("【⚠️ 今日返却期限の本】\n・星屑の庭 3\n・星屑の庭 4\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("【📚 取置中の予約】　取置中：1冊\n・[ID: 1000200030] 星屑の庭 5  (期限: "), std::string::npos)
        << body;
    EXPECT_EQ(message["parts"][1]["filename"], "【" + LIBRARY + "】library_data.xlsx");
    // Compared with the size on disk after the run, so a later save that changed the file's length
    // would show here.
    EXPECT_EQ(message["parts"][1]["size"], size);
    EXPECT_EQ(message["parts"][2]["filename"], "【" + LIBRARY + "】library_calendar.ics");
    EXPECT_EQ(message["parts"][2]["content_type"], "text/calendar");
    std::ifstream written(calendar, std::ios::binary);
    // The parentheses around the first argument keep this from being parsed as a function
    // declaration. Binary mode leaves the line ends as they were written.
    const std::string calendar_bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(message["parts"][2]["text"], calendar_bytes);
}

// Two fetches a day apart as the family sees them: a refused extension recorded between them
// marks the book as one that must go back, a returned book leaves its day's event, and every
// event keeps its UID so that a subscribed calendar updates in place.
TEST_F(FetchRunMail, CalendarEventsKeepTheirUidsAcrossFetchesAndARefusalIsMarked) {
    // The calendar is written with the mail switched off too, so this test needs no recipient.
    config_["email"]["send_result_email"] = false;
    const FetchRunResult first = run();
    ASSERT_EQ(first.outcome, FetchOutcome::WRITTEN) << first.error_text;
    // Both fetches must read every card: a card missing from either would read as a returned book.
    ASSERT_TRUE(first.failed_cards.empty()) << ::testing::PrintToString(ui_.texts());
    const json before = read_calendar(first.calendar_path);

    // The fixture posted below differs from the first one by the returned book alone, so the mark
    // on 星屑の庭 4 after the second fetch has to come from this record.
    excel_.record_loan_extension_results(
        {{{"login_id", "1000200030"}, {"title", "星屑の庭 4"}, {"status", "延長不可"}, {"message", "予約あり"}}},
        LIBRARY);
    std::ifstream in(demo_opac::DemoOpacProcess::fixture("sample.json"));
    const json original = json::parse(in);
    json returned = original;
    auto& loans = returned["cards"][0]["loans"];
    // L103 is 海辺のラボ日誌 5, due tomorrow. remove_if moves the loans that stay to the front and erase
    // cuts off the rest.
    loans.erase(std::remove_if(loans.begin(), loans.end(), [](const json& l) { return l["id"] == "L103"; }),
                loans.end());
    httplib::Client client(site_->origin());
    ASSERT_TRUE(client.Post("/__admin/fixture", returned.dump(), "application/json"));
    const std::size_t first_lines = ui_.lines.size();
    const FetchRunResult second = run();
    // Put back before the next assertion: the site outlives this test, and an ASSERT that ended it
    // early would leave the changed fixture for the tests after it.
    ASSERT_TRUE(client.Post("/__admin/fixture", original.dump(), "application/json"));
    ASSERT_EQ(second.outcome, FetchOutcome::WRITTEN) << second.error_text;
    ASSERT_TRUE(second.failed_cards.empty()) << ::testing::PrintToString(ui_.texts());
    const json after = read_calendar(second.calendar_path);

    // Keys an event by its day and adds " pickup" when the summary starts with 取置, so that a due
    // date and a pickup deadline on one day do not overwrite each other.
    auto by_day = [](const json& calendar) {
        std::map<std::string, json> events;
        for (const auto& e : calendar["events"])
            events[e["start"].get<std::string>() +
                   (e["summary"].get<std::string>().rfind("取置", 0) == 0 ? " pickup" : "")] = e;
        return events;
    };
    const auto old_events = by_day(before);
    const auto new_events = by_day(after);
    const std::string today = iso_day(0), tomorrow = iso_day(1), pickup = iso_day(6) + " pickup";
    // The three events are the books due today, the books due tomorrow and the pickup deadline six
    // days ahead. If one of these days were missing, at() below would throw.
    ASSERT_EQ(old_events.size(), 3u) << before.dump(1);
    ASSERT_EQ(new_events.size(), 3u) << after.dump(1);
    for (const auto& day : {today, tomorrow, pickup})
        EXPECT_EQ(new_events.at(day)["uid"], old_events.at(day)["uid"]) << day;
    // Due today are 星屑の庭 3 and 4 and 風の測量士 2; due tomorrow are 海辺のラボ日誌 5, はじめての天体観測 and 風の測量士 3.
    // The return takes tomorrow's count from 3 to 2.
    EXPECT_EQ(old_events.at(today)["summary"], "返却期限 3冊");
    EXPECT_EQ(old_events.at(tomorrow)["summary"], "返却期限 3冊");
    EXPECT_EQ(new_events.at(tomorrow)["summary"], "返却期限 2冊");
    EXPECT_NE(old_events.at(tomorrow)["description"].get<std::string>().find("海辺のラボ日誌 5"), std::string::npos);
    EXPECT_EQ(new_events.at(tomorrow)["description"].get<std::string>().find("海辺のラボ日誌 5"), std::string::npos);
    EXPECT_NE(new_events.at(today)["description"].get<std::string>().find("・星屑の庭 4（***0030）　※延長不可・要返却"),
              std::string::npos);
    EXPECT_EQ(new_events.at(pickup)["summary"], "取置期限 星屑の庭 5");

    std::vector<std::string> closing;
    // ui_ still holds the first run, whose attention lines come before the refusal was recorded,
    // so the search is limited to the lines of the second.
    for (std::size_t i = first_lines; i < ui_.lines.size(); ++i)
        closing.push_back(ui_.lines[i].text);
    const auto refused = std::find(closing.begin(),
                                   closing.end(),
                                   "・⚠️ 今日が返却期限: 星屑の庭 4（ID末尾0030） "
                                   "※延長できません（予約あり・延長済み）。返却してください");
    ASSERT_NE(refused, closing.end()) << ::testing::PrintToString(closing);
    // Refused books come first among the day's: they cannot be kept.
    EXPECT_EQ(*(refused - 1), "【いま対応が必要なこと】");
}

TEST_F(FetchRunMail, IncompleteMailSettingsSendNothing) {
    // The empty recipient is the one setting missing; SetUp has switched the mail on and filled in
    // the account. The fetch itself must still end as WRITTEN.
    config_["email"]["result_email"] = "";
    const FetchRunResult result = run();
    ASSERT_EQ(result.outcome, FetchOutcome::WRITTEN) << result.error_text;
    EXPECT_FALSE(result.mail_sent);
    const long incomplete =
        ui_.index_of("⚠️ メール送信が有効ですが、必要な設定が不足しています");
    EXPECT_GT(incomplete, ui_.index_of("予約候補シートを更新しました: "));
    EXPECT_EQ(ui_.index_of("処理結果をメール送信中..."), -1);
    const long attention = ui_.index_of("【いま対応が必要なこと】");
    // The attention lines follow the warning directly, where they would otherwise follow the line
    // about the sent mail.
    EXPECT_EQ(attention, incomplete + 1);
    EXPECT_GT(ui_.index_of("[SUMMARY] 取得処理結果: 成功 2/2名"), attention);
}

} // namespace
} // namespace shelfwise

namespace shelfwise {
namespace {

// One card meets a rebuilt loan list: the run says so once in the log, the workbook is written
// from the other card, and the mail carries the same plain line.
TEST_F(FetchRunMail, ARebuiltListIsNamedOnceInTheLogAndInTheMail) {
    httplib::Client client(site_->origin());
    // The query limits the changed page to the second card, so the first still gives rows and the
    // run ends as WRITTEN.
    ASSERT_TRUE(client.Post("/__admin/scenario?card=1000200047", R"({"site_renewal": "titles"})", "application/json"));
    const std::string recipient = unique_recipient();
    config_["email"]["result_email"] = recipient;

    const FetchRunResult result = run();
    ASSERT_EQ(result.outcome, FetchOutcome::WRITTEN) << result.error_text;
    const std::string notice = "⚠️ 「" + LIBRARY +
                               "」のホームページの作りが変わった可能性があります。貸出状況一覧を読み取れなかったため、"
                               "取得できませんでした。図書館のページが新しくなった場合は、Shelfwiseの更新が必要です。";
    const std::vector<std::string> lines = ui_.texts();
    // std::count compares whole lines, so the notice has to stand alone on its line, without a
    // prefix.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1) << ::testing::PrintToString(lines);

    const auto stored = stored_for(recipient);
    ASSERT_EQ(stored.size(), 1u);
    const std::string body = parse_with_python(stored[0])["parts"][0]["text"];
    // The line break ties the match to the end of a line. The notice must come before the results
    // heading, and the search from at + 1 shows that it is not repeated.
    const auto at = body.find(notice + "\n");
    ASSERT_NE(at, std::string::npos) << body;
    EXPECT_LT(at, body.find("【処理結果】"));
    EXPECT_EQ(body.find(notice, at + 1), std::string::npos);
}

} // namespace
} // namespace shelfwise

namespace shelfwise {
namespace {

// Works like the two readers above, but takes the script relative to the source folder and returns
// the output unparsed. If the process cannot be started, the result is an empty string.
std::string python_output(const std::string& script, const fs::path& argument) {
    const std::string command =
        "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/" + script + "' '" + argument.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    return out;
}

// A file that cannot be opened gives an empty string. A check that something is absent therefore
// needs a second one that something is present, as for the state file below.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The events of a calendar file by day, with every description joined.
std::string descriptions_of(const json& calendar) {
    // Each event becomes a line with its start and summary, followed by its description, so that a
    // test can search the whole calendar as one text.
    std::string all;
    for (const auto& e : calendar["events"])
        all += e["start"].get<std::string>() + " " + e["summary"].get<std::string>() + "\n" +
               e["description"].get<std::string>() + "\n";
    return all;
}

// A card that refuses its sign-in in one fetch (its password changed on the site) is not forgotten
// by what the family reads: the calendar, the "what to do now" lines and the mail keep its last
// read, marked with its time, while the sheets keep to the cards read now. The next successful
// fetch drops every mark, and a card taken out of the profile leaves nothing behind.
TEST_F(FetchRunMail, AFailedCardKeepsItsLastReadInTheCalendarSummaryAndMailButNotInTheSheets) {
    // The first fetch at 9:00 today, so that the mark reads the same whenever the test runs.
    std::time_t t = std::time(nullptr);
    std::tm morning{};
    localtime_r(&t, &morning);
    morning.tm_hour = 9;
    morning.tm_min = 0;
    morning.tm_sec = 0;
    const auto nine = std::chrono::system_clock::from_time_t(std::mktime(&morning));
    // The three runs are set to 9:00, 11:00 and 13:00 of one day. After the second the mark must
    // still read 9:00: it tells when the card was last read, not when the fetch failed.
    excel_.set_clock([nine] { return nine; });
    // tm_mon counts from 0, hence the + 1. On 5 January the mark reads （前回取得: 1月5日 9:00）, without
    // leading zeros.
    const std::string mark =
        "（前回取得: " + std::to_string(morning.tm_mon + 1) + "月" + std::to_string(morning.tm_mday) + "日 9:00）";
    config_["email"]["send_result_email"] = false;
    ASSERT_EQ(run().outcome, FetchOutcome::WRITTEN);

    const fs::path state = folder_.data() / "last_known_cards.json";
    ASSERT_TRUE(fs::is_regular_file(state));
    // Compared for equality and not just for the two bits, so a permission for group or others
    // fails the check as well.
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string stored = file_text(state);
    // Neither passwords nor full card numbers may be in the store. The title looked for after the
    // loop shows that the file does hold the second card's loans, so these absences are not those
    // of an empty file.
    for (const char* secret : {"demo-pass-1", "demo-pass-2", "1000200030", "1000200047"})
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    EXPECT_NE(stored.find("風の測量士 2"), std::string::npos);

    // Later the same day the second card's password has changed on the site.
    excel_.set_clock([nine] { return nine + std::chrono::hours(2); });
    httplib::Client client(site_->origin());
    ASSERT_TRUE(client.Post("/__admin/card?card=1000200047", R"({"refuse_logins": 2})", "application/json"));
    const std::string recipient = unique_recipient();
    config_["email"]["send_result_email"] = true;
    config_["email"]["result_email"] = recipient;
    std::size_t from = ui_.lines.size();
    const FetchRunResult failed = run();
    ASSERT_EQ(failed.outcome, FetchOutcome::WRITTEN) << failed.error_text;
    const std::vector<std::string> all_lines = ui_.texts();
    const std::vector<std::string> lines(all_lines.begin() + static_cast<long>(from), all_lines.end());

    // This wording announces earlier data, which the 9:00 run has provided. For a card that had
    // not been read before, the line ends differently, as in the first test of this fixture.
    const std::string opening =
        "カード ***0047 を取得できませんでした（サインインが拒否されました）。以下は前回取得時点の情報です。";
    const auto heading = std::find(lines.begin(), lines.end(), "【いま対応が必要なこと】");
    ASSERT_NE(heading, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(heading + 1, lines.end());
    EXPECT_EQ(*(heading + 1), opening);
    const std::string due_line = "・⚠️ 今日が返却期限: 風の測量士 2（ID末尾0047）" + mark;
    EXPECT_NE(std::find(heading, lines.end(), due_line), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(heading, lines.end(), "・明日が返却期限: 風の測量士 3（ID末尾0047）" + mark), lines.end());
    // std::find matches whole lines, so this also shows that a book of the card read just now
    // carries no mark.
    EXPECT_NE(std::find(heading, lines.end(), "・⚠️ 今日が返却期限: 星屑の庭 3（ID末尾0030）"),
              lines.end());
    const auto part_warning = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("[WARN] 失敗したユーザーはExcelに反映されていません。", 0) == 0;
    });
    ASSERT_NE(part_warning, lines.end());
    ASSERT_NE(part_warning + 1, lines.end());
    EXPECT_EQ(*(part_warning + 1),
              "[WARN] ID末尾0047: 図書館のサイトがサインインを受け付けませんでした。「図書館設定」でカード番号と"
              "パスワードを確認し、カードの接続確認を実行してください。");

    const std::string events = descriptions_of(read_calendar(failed.calendar_path));
    // The event counts both sources together: 星屑の庭 3 and 4 from this fetch and 風の測量士 2 from the
    // last read make 3.
    EXPECT_NE(events.find(iso_day(0) + " 返却期限 3冊\n"), std::string::npos) << events;
    EXPECT_NE(events.find("・風の測量士 2（***0047）" + mark + "\n"), std::string::npos) << events;
    EXPECT_NE(events.find("・風の測量士 3（***0047）" + mark), std::string::npos) << events;
    // The line break right after the card shows that no mark follows.
    EXPECT_NE(events.find("・星屑の庭 3（***0030）\n"), std::string::npos) << events;

    const auto mails = stored_for(recipient);
    ASSERT_EQ(mails.size(), 1u);
    const std::string body = parse_with_python(mails[0])["parts"][0]["text"];
    EXPECT_EQ(body.rfind("Shelfwise - 処理完了通知\n\n【いま対応が必要なこと】\n" + opening + "\n", 0), 0u) << body;
    EXPECT_NE(body.find(due_line + "\n"), std::string::npos) << body;
    // The mail's list of books due today mixes both sources too, and the mark stands on the line
    // from the earlier read.
    EXPECT_NE(body.find("\n・星屑の庭 4\n・風の測量士 2" + mark + "\n"), std::string::npos) << body;
    // The counts stay those of this fetch: they say what the sheets hold.
    EXPECT_NE(body.find("貸出中: 4冊\n予約中: 2冊\n"), std::string::npos) << body;

    // The sheets, read by openpyxl, hold only what the site showed now.
    const json book = json::parse(python_output("tests/cli/workbook_oracle.py", excel_.excel_path));
    for (const char* sheet : {"近日返却分", "予約", "読書履歴"}) {
        const auto& rows = book["rows"]["【" + LIBRARY + "】" + sheet];
        ASSERT_FALSE(rows.empty()) << sheet;
        const std::string all = rows.dump();
        EXPECT_EQ(all.find("前回取得"), std::string::npos) << sheet;
        // The reading history still holds the second card's rows from the first fetch, so there
        // the card number is looked for in the newest block alone, further down.
        if (std::string(sheet) != "読書履歴") {
            EXPECT_EQ(all.find("1000200047"), std::string::npos) << sheet << ": " << all;
        }
    }
    const auto& history = book["rows"]["【" + LIBRARY + "】読書履歴"];
    std::size_t second_block = 0;
    // The fifth column holds 処理日時. The loop keeps the last row where it is neither empty nor the
    // heading and takes that as the start of the second fetch's block; rows from there on must not
    // name the failed card.
    for (std::size_t i = 0; i < history.size(); ++i)
        if (history[i].size() > 4 && history[i][4] != "" && history[i][4] != "処理日時")
            second_block = i;
    for (std::size_t i = second_block; i < history.size(); ++i)
        EXPECT_NE(history[i][0], "1000200047") << history.dump();

    // The card signs in again: its rows are current, and no mark is left anywhere.
    excel_.set_clock([nine] { return nine + std::chrono::hours(3); });
    from = ui_.lines.size();
    const FetchRunResult again = run();
    ASSERT_EQ(again.outcome, FetchOutcome::WRITTEN) << again.error_text;
    const auto after = ui_.texts();
    // Starts at from, because the lines of the second run do hold both texts.
    for (std::size_t i = from; i < after.size(); ++i) {
        EXPECT_EQ(after[i].find("前回取得"), std::string::npos) << after[i];
        EXPECT_EQ(after[i].find("取得できませんでした"), std::string::npos) << after[i];
    }
    const std::string recovered = descriptions_of(read_calendar(again.calendar_path));
    EXPECT_EQ(recovered.find("前回取得"), std::string::npos) << recovered;
    EXPECT_NE(recovered.find("・風の測量士 2（***0047）\n"), std::string::npos) << recovered;
    const auto second_mails = stored_for(recipient);
    ASSERT_EQ(second_mails.size(), 2u);
    // The directory gives no order, so the newer message is recognised as the one whose path
    // differs from the mail found after the second run.
    for (const auto& m : second_mails) {
        if (m != mails[0]) {
            EXPECT_EQ(parse_with_python(m)["parts"][0]["text"].get<std::string>().find("前回取得"), std::string::npos);
        }
    }
}

// A card deleted from the profile after it failed has nothing shown for it any more, and the
// store forgets it.
// 自動延長 on for the library, over loans due today: the fetch extends the ones the site lets
// extend, and the result mail says what was extended; the one the site refused keeps its
// "return it" mark on its due line. The site's ledger says what was asked for.
TEST_F(FetchRunMail, AutomaticExtensionIsToldInTheResultMail) {
    config_["libraries"][0]["name"] = LIBRARY;
    config_["libraries"][0]["auto_extend_enabled"] = true;
    // With 0 days, loans due today are included and one due tomorrow is not, as the check on L103
    // shows.
    config_["libraries"][0]["auto_extend_due_within_days"] = 0;
    const std::string recipient = unique_recipient();
    config_["email"]["result_email"] = recipient;
    // true replaces the scraper's pauses with an empty function, so the run does not wait between
    // its steps on the site.
    const FetchRunResult result = run(true);
    ASSERT_EQ(result.outcome, FetchOutcome::WRITTEN) << result.error_text;
    ASSERT_TRUE(result.mail_sent);

    httplib::Client client(site_->origin());
    const auto reply = client.Get("/__admin/state");
    ASSERT_TRUE(reply);
    std::map<std::string, std::pair<int, int>> ledger; // loan -> (asked, extended)
    const json state = json::parse(reply->body);
    for (const auto& card : state["cards"])
        for (const auto& e : card["events"]) {
            // Each comparison adds 1 or 0, so a pair counts the requests and the extensions
            // granted. An event without a loan id goes under the empty key, apart from the ids
            // looked up below.
            ledger[e.value("loan", "")].first += e.value("action", "") == "requested";
            ledger[e.value("loan", "")].second += e.value("action", "") == "extended";
        }
    // (1, 1) is asked once and extended, (1, 0) asked once and refused. A loan without events
    // would read as (0, 0) here, since operator[] adds the missing entry; count() below does not.
    EXPECT_EQ(ledger["L101"], std::make_pair(1, 1));
    EXPECT_EQ(ledger["L102"], std::make_pair(1, 0));
    EXPECT_EQ(ledger["L201"], std::make_pair(1, 1));
    EXPECT_EQ(ledger.count("L103"), 0u); // due tomorrow: beyond 0 days

    const auto mails = stored_for(recipient);
    ASSERT_EQ(mails.size(), 1u);
    const std::string body = parse_with_python(mails[0])["parts"][0]["text"];
    // The search stops before the new due date, which depends on the day of the run. The leading
    // line break ties the text to the start of a line.
    EXPECT_NE(body.find("\n・自動延長しました: 星屑の庭 3（ID末尾0030） 返却期限 "), std::string::npos) << body;
    EXPECT_NE(body.find("\n・自動延長しました: 風の測量士 2（ID末尾0047） 返却期限 "), std::string::npos) << body;
    EXPECT_NE(body.find("\n・⚠️ 今日が返却期限: 星屑の庭 4（ID末尾0030） "
                        "※延長できません（予約あり・延長済み）。返却して"
                        "ください\n"),
              std::string::npos)
        << body;
    // An extended loan is no longer due today, so its due line must be gone and not merely joined
    // by the line about the extension.
    EXPECT_EQ(body.find("今日が返却期限: 星屑の庭 3"), std::string::npos) << body;
}

TEST_F(FetchRunMail, ACardDeletedFromTheProfileLeavesNoEventAndNoStoredState) {
    config_["email"]["send_result_email"] = false;
    // This fetch reads both cards, so there is a last read to fall back on when the second card
    // fails.
    ASSERT_EQ(run().outcome, FetchOutcome::WRITTEN);
    httplib::Client client(site_->origin());
    ASSERT_TRUE(client.Post("/__admin/card?card=1000200047", R"({"refuse_logins": 2})", "application/json"));
    const FetchRunResult failed = run();
    ASSERT_EQ(failed.outcome, FetchOutcome::WRITTEN);
    // The event has to be there before the card is removed, or its absence afterwards would prove
    // nothing.
    ASSERT_NE(descriptions_of(read_calendar(failed.calendar_path)).find("***0047"), std::string::npos);

    // Index 1 is the second card in the order given to point_at_site(). config_ is changed in
    // place, and the next run() builds its scraper and service from it.
    manager_.remove_user(config_, 1);
    const std::size_t from = ui_.lines.size();
    const FetchRunResult after = run();
    ASSERT_EQ(after.outcome, FetchOutcome::WRITTEN) << after.error_text;
    const std::string events = descriptions_of(read_calendar(after.calendar_path));
    EXPECT_EQ(events.find("***0047"), std::string::npos) << events;
    EXPECT_NE(events.find("***0030"), std::string::npos) << events;
    const auto lines = ui_.texts();
    // The bare digits cover both forms in which the log names a card, ***0047 and ID末尾0047.
    for (std::size_t i = from; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("0047"), std::string::npos) << lines[i];
    // Loaded from disk, so the checks see what the run saved. The entry of the remaining card
    // shows that the store was not simply emptied.
    const last_known::Store store = last_known::Store::load(folder_.data() / "last_known_cards.json");
    EXPECT_FALSE(store.last_read(LIBRARY, "1000200047"));
    EXPECT_FALSE(store.failure(LIBRARY, "1000200047"));
    EXPECT_TRUE(store.last_read(LIBRARY, "1000200030"));
}

} // namespace
} // namespace shelfwise
