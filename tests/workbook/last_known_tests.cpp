// SPDX-License-Identifier: GPL-3.0-or-later
// The store of each card's last successful read: what it keeps and forgets, the file it writes,
// and the files it refuses to read.

#include "temp_data_folder.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <workbook/attention.h>
#include <workbook/last_known.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using last_known::Cause;
using last_known::Store;

// Records successful and failed reads in a store, saves and loads it again, and checks both the
// data and the sentences made from it. A success replaces a card's lists, while a failure only
// adds a cause and leaves the last lists in place. Those lists later appear beside fresh loans,
// marked with the time they were read. All times are fixed local times, so the expected texts do
// not depend on the day of the run.
const std::string LIB = "デモ市立図書館";

std::chrono::system_clock::time_point local_time_of(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Carries 冊数 as well, a key the store is expected to drop.
LoanRecord loan(const std::string& card, const std::string& title, const std::string& due) {
    return {{"ログインID", card}, {"書名", title}, {"返却日", due}, {"冊数", "1"}};
}

ReservationRecord held(const std::string& card, const std::string& title, const std::string& deadline) {
    return {{"ログインID", card}, {"書名", title}, {"予約状況", "取置中"}, {"順位", ""}, {"取置期限日", deadline}};
}

// Truncates an existing file, so each case starts from its own content alone.
void write(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

class LastKnownStore : public ::testing::Test {
protected:
    // Has to stay above path_: members are initialised in the order of declaration, and the
    // default path is meant to be worked out with the temporary data folder in place.
    testing::TempDataFolder folder_;
    fs::path path_ = Store::default_path();
};

TEST_F(LastKnownStore, KeepsEachCardsOwnListsUntilItsNextSuccessAndGivesThemBackMarked) {
    Store store;
    const std::vector<LoanRecord> loans = {loan("111122223333", "本A", "2027/1/3"),
                                           loan("999900047", "本B", "2027/1/3")};
    const std::vector<ReservationRecord> reservations = {held("999900047", "本C", "2027/1/9")};
    // Both calls get the lists of all cards; the store picks out the entries of the card named.
    // That is why 999900047 comes back with one loan, 本B, and not two.
    store.record_success(LIB, "999900047", loans, reservations, local_time_of(2027, 1, 3, 9, 0));
    store.record_success(LIB, "111122223333", loans, reservations, local_time_of(2027, 1, 3, 9, 0));
    // Recorded after the success, so the card now has both a cause and the lists of its last good
    // read.
    store.record_failure(LIB, "999900047", Cause::SIGN_IN_REFUSED);
    store.save(path_);

    const Store read = Store::load(path_);
    EXPECT_FALSE(read.failure(LIB, "111122223333"));
    EXPECT_EQ(read.failure(LIB, "999900047"), Cause::SIGN_IN_REFUSED);
    // Both cards are asked for, but only the one with a recorded failure is returned.
    const auto failed = read.failed_cards(LIB, {"111122223333", "999900047"});
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_TRUE(failed[0].last);
    EXPECT_EQ(failed[0].last->fetched_at, "2027-01-03 09:00");
    ASSERT_EQ(failed[0].last->loans.size(), 1u);
    const LoanRecord& back = failed[0].last->loans[0];
    EXPECT_EQ(back.at("ログインID"), "999900047");
    EXPECT_EQ(back.at("書名"), "本B");
    // The running number belongs to one particular listing and is not stored.
    EXPECT_EQ(back.count("冊数"), 0u);
    // The mark travels inside the returned record, so a record taken from the store can be told
    // from a fresh one, which gives an empty mark below.
    EXPECT_EQ(last_known::read_at_mark(back), "（前回取得: 1月3日 9:00）");
    ASSERT_EQ(failed[0].last->reservations.size(), 1u);
    EXPECT_EQ(last_known::read_at_mark(loans[0]), "");

    // A card that never succeeded has a failure and nothing to show; another library knows nothing.
    Store fresh = read;
    fresh.record_failure(LIB, "5555", Cause::SITE_NOT_ANSWERING);
    const auto never = fresh.failed_cards(LIB, {"5555"});
    ASSERT_EQ(never.size(), 1u);
    EXPECT_FALSE(never[0].last);
    EXPECT_TRUE(fresh.failed_cards("別の図書館", {"999900047"}).empty());

    // The next success clears the failure and replaces the lists.
    fresh.record_success(LIB, "999900047", {}, {}, local_time_of(2027, 1, 4, 18, 5));
    EXPECT_FALSE(fresh.failure(LIB, "999900047"));
    // The empty lists of a success count as a result: the card has been read and has nothing on
    // loan, which differs from never having been read.
    EXPECT_EQ(fresh.last_read(LIB, "999900047")->fetched_at, "2027-01-04 18:05");
    EXPECT_TRUE(fresh.last_read(LIB, "999900047")->loans.empty());
}

TEST_F(LastKnownStore, TheFileIsOwnerOnlyAndHoldsNeitherCardNumbersNorPasswords) {
    Store store;
    LoanRecord with_password = loan("1000200047", "本", "2027/1/3");
    store.record_success(LIB, "1000200047", {with_password}, {held("1000200047", "取置本", "")}, {});
    store.record_failure(LIB, "1000200047", Cause::OTHER);
    store.save(path_);
    // The mask leaves the permission bits alone, and they must equal 0600 exactly.
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(path_, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(content.find("1000200047"), std::string::npos) << content;
    // Not even the last four digits, which the messages show, may stand in the file.
    EXPECT_EQ(content.find("0047"), std::string::npos) << content;
    EXPECT_EQ(content.find("password"), std::string::npos) << content;
    // Shows that the lists did get written; otherwise the searches above would also pass on an
    // empty file.
    EXPECT_NE(content.find("取置本"), std::string::npos);
}

TEST_F(LastKnownStore, DeletedCardsAndProfilesAreForgotten) {
    Store store;
    store.record_success(LIB, "1", {loan("1", "a", "")}, {}, {});
    store.record_success(LIB, "2", {loan("2", "b", "")}, {}, {});
    store.record_success("古い図書館", "3", {loan("3", "c", "")}, {}, {});
    // Limits the cards of one library only: card 2 goes here, while card 3 belongs to another
    // library and goes with the next call.
    store.keep_only(LIB, {"1"});
    store.keep_libraries({LIB});
    store.save(path_);
    const Store read = Store::load(path_);
    EXPECT_TRUE(read.last_read(LIB, "1"));
    EXPECT_FALSE(read.last_read(LIB, "2"));
    EXPECT_FALSE(read.last_read("古い図書館", "3"));
}

// Whatever is found at the file's place, loading gives an empty store and never throws; the next
// save replaces a damaged file.
TEST_F(LastKnownStore, FilesItShouldNotReadGiveAnEmptyStore) {
    // 200 open brackets, to go beyond the nesting the loader accepts.
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "[";
    // The wrong-types case is valid JSON of the right version, so it gets past the parser and
    // fails only when the entries are read. The last case is one byte over the size limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{\"version\": 1, \"libraries\": "},
        {"another version", R"({"version": 2, "libraries": {}})"},
        {"nested too deep", deep},
        {"wrong types", R"({"version": 1, "libraries": {"x": [1, 2]}})"},
        {"too large", std::string(last_known::MAX_FILE_BYTES + 1, ' ')},
    };
    for (const auto& [name, content] : cases) {
        write(path_, content);
        const Store store = Store::load(path_);
        EXPECT_TRUE(store.failed_cards("x", {"1"}).empty()) << name;
        EXPECT_FALSE(store.last_read(LIB, "1")) << name;
    }
    fs::remove(path_);
    // A directory opens differently from a file, and after its removal the path is checked with
    // nothing there at all.
    fs::create_directory(path_);
    EXPECT_FALSE(Store::load(path_).last_read(LIB, "1"));
    fs::remove(path_);
    EXPECT_FALSE(Store::load(path_).last_read(LIB, "1"));
    // A FIFO would block a plain read for ever.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_FALSE(Store::load(path_).last_read(LIB, "1"));
    fs::remove(path_);

    write(path_, "garbage");
    Store store = Store::load(path_);
    store.record_success(LIB, "1", {loan("1", "a", "")}, {}, {});
    store.save(path_);
    EXPECT_TRUE(Store::load(path_).last_read(LIB, "1"));
}

TEST(LastKnownTexts, TimesCausesAndSentences) {
    // The year and the leading zeros of month, day and hour are dropped, the minutes keep theirs;
    // a text that is not such a time is returned unchanged.
    EXPECT_EQ(last_known::shown_time("2027-01-03 09:00"), "1月3日 9:00");
    EXPECT_EQ(last_known::shown_time("2027-12-31 23:59"), "12月31日 23:59");
    EXPECT_EQ(last_known::shown_time("昨日"), "昨日");
    // Names and causes have to convert both ways, since the cause is kept across saving and
    // loading.
    for (const Cause c : {Cause::SIGN_IN_REFUSED, Cause::SITE_NOT_ANSWERING, Cause::SITE_CHANGED, Cause::OTHER})
        EXPECT_EQ(last_known::cause_from_name(last_known::cause_name(c)), c);
    // A name this version does not know becomes OTHER and does not make the reading fail.
    EXPECT_EQ(last_known::cause_from_name("future_cause"), Cause::OTHER);

    // Without a last read the sentence can only say that nothing is known about the card. The
    // number is shortened to its last four digits.
    last_known::FailedCard card{"1000200047", Cause::SIGN_IN_REFUSED, std::nullopt};
    EXPECT_EQ(last_known::failed_card_sentence(card, false),
              "カード ***0047 を取得できませんでした（サインインが拒否されました）。まだ一度も取得できていないため、"
              "このカードの貸出・予約はお知らせできません。");
    card.last = last_known::Snapshot{"2027-01-03 09:00", {}, {}};
    card.cause = Cause::SITE_NOT_ANSWERING;
    // The flag says whether items of this card follow. With true the sentence introduces them;
    // with false it says that nothing needed attention at the last read, and names the time.
    EXPECT_EQ(
        last_known::failed_card_sentence(card, true),
        "カード ***0047 を取得できませんでした（図書館のサイトが応答しませんでした）。以下は前回取得時点の情報です。");
    EXPECT_EQ(
        last_known::failed_card_sentence(card, false),
        "カード ***0047 を取得できませんでした（図書館のサイトが応答しませんでした）。前回取得時点（1月3日 9:00）では"
        "対応が必要なものはありませんでした。");
}

// The "what to do now" lines name the failed card first, mark its items, and appear for a failed
// card even when nothing is due.
TEST(LastKnownTexts, WhatToDoNowOpensWithTheFailedCard) {
    Store store;
    // Serves as the time of the reads and, with two hours added below, as the present, so "today"
    // is 3 January 2027 throughout.
    const auto nine = local_time_of(2027, 1, 3, 9, 0);
    store.record_success(LIB, "1000200047", {loan("1000200047", "風の測量士 2", "2027/1/3")}, {}, nine);
    // Due on 3 February, so this failed card has a last read but nothing to do, which calls for
    // the other form of the sentence.
    store.record_success(LIB, "1000200099", {loan("1000200099", "来月の本", "2027/2/3")}, {}, nine);
    store.record_failure(LIB, "1000200047", Cause::SIGN_IN_REFUSED);
    store.record_failure(LIB, "1000200099", Cause::SIGN_IN_REFUSED);
    const auto failed = store.failed_cards(LIB, {"1000200047", "1000200099"});
    std::vector<LoanRecord> loans = {loan("1000200030", "星屑の庭 3", "2027/1/3")};
    std::vector<ReservationRecord> reservations;
    // Adds the last known loans of the failed cards to the fresh ones, marked with their read
    // time. It has to run before the lines are made, or those books would be missing from them.
    last_known::append_last_known(failed, loans, reservations);
    const auto lines = attention::attention_lines(loans, reservations, {}, nine + std::chrono::hours(2), failed);
    // The sentences about failed cards come first, in the order of the cards. Of the items, only
    // the one taken from the store carries a mark; the fresh loan ending in 0030 has none.
    const std::vector<std::string> expected = {
        "【いま対応が必要なこと】",
        "カード ***0047 を取得できませんでした（サインインが拒否されました）。以下は前回取得時点の情報です。",
        "カード ***0099 を取得できませんでした（サインインが拒否されました）。前回取得時点（1月3日 "
        "9:00）では対応が必要な"
        "ものはありませんでした。",
        "・⚠️ 今日が返却期限: 星屑の庭 3（ID末尾0030）",
        "・⚠️ 今日が返却期限: 風の測量士 2（ID末尾0047）（前回取得: 1月3日 9:00）",
    };
    EXPECT_EQ(lines, expected);
    // Looks only at the stored lists of failed cards, so the fresh loan due the same day is not
    // among the titles.
    EXPECT_EQ(last_known::due_today_titles(failed, nine),
              (std::vector<std::string>{"風の測量士 2（前回取得: 1月3日 9:00）"}));

    // Nothing due and no failed card: nothing at all.
    EXPECT_TRUE(attention::attention_lines({loan("1", "来月", "2027/2/3")}, {}, {}, nine, {}).empty());
}

} // namespace
} // namespace shelfwise
