// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting-series guard: which reservations count as waiting, which candidates they hold back,
// and how the guard reads the cards (over a small in-memory site).

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <foundation/run_progress.h>
#include <reservations/reservation_guard.h>

namespace shelfwise {
namespace {

using nlohmann::json;

// One text serves as both key and name, so a test can type the series once and find it again in
// the results. An empty group leaves the candidate unordered, to be judged alone.
CandidateItem candidate(const std::string& series, int volume, const std::string& group = {}) {
    CandidateItem item;
    item.series_key = series;
    item.series_name = series;
    item.target_volume = volume;
    item.order_group = group;
    return item;
}

// The record holds a title and a status and no card number, because the snapshot's outer key
// already says which card it belongs to.
ReservationRecord reservation(const std::string& title, const std::string& status) {
    return {{"書名", title}, {"予約状況", status}};
}

// Turns candidates into texts such as "青の航路 8", so that one vector comparison checks order as well
// as membership and a failure prints readable names.
std::vector<std::string> names(const std::vector<CandidateItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        out.push_back(i.series_name + " " + std::to_string(i.target_volume));
    }
    return out;
}

// The rule works by exclusion: an empty status counts as waiting, so a reservation whose state is
// missing holds its series back instead of letting it through.
TEST(WaitingGuard, WaitingMeansNeitherCancelledNorReady) {
    struct Case {
        const char* status;
        bool waiting;
    };
    for (const auto& c : std::vector<Case>{{"予約中", true},
                                           {"待ち", true},
                                           {"回送中", true},
                                           {"準備中", true},
                                           {"貸出中", true},
                                           {"", true},
                                           {"取置中", false},
                                           {"取り置き中", false},
                                           {"取りおき", false},
                                           {"確保済", false},
                                           {"取消済", false},
                                           {"予約取消", false}}) {
        // The title is the same for each case, so the status alone decides the answer. It is also
        // streamed, to tell which row of the table failed.
        EXPECT_EQ(is_waiting_reservation(reservation("星屑の庭 5", c.status)), c.waiting) << c.status;
    }
}

TEST(WaitingGuard, SeriesWaitingOnAnyCardHoldsItsCandidates) {
    // The waiting volume is on the second card; the candidate may be meant for the first.
    const ReservationSnapshot snapshot = {{"1001", {reservation("青の航路 7", "取置中")}},
                                          {"1002", {reservation("星屑の庭 5", "待ち")}}};
    auto meant_for_first = candidate("星屑の庭", 6);
    meant_for_first.preferred_user = "1001";
    // Both series are on a card, but 青の航路 7 is ready for pickup, so volume 8 passes, while 星屑の庭 5
    // still waits and holds volume 6.
    const auto [allowed, held] = filter_waiting_series({meant_for_first, candidate("青の航路", 8)}, snapshot);
    EXPECT_EQ(names(allowed), (std::vector<std::string>{"青の航路 8"}));
    EXPECT_EQ(names(held), (std::vector<std::string>{"星屑の庭 6"}));
}

TEST(WaitingGuard, ReadyCancelledAndUnreadableTitlesHoldNothing) {
    // Four records, four reasons to hold nothing: ready, cancelled, an empty title, and a title of
    // one full-width space. The last two do wait by status but name no series to compare.
    const ReservationSnapshot snapshot = {
        {"1001", {reservation("星屑の庭 5", "取置中"), reservation("青の航路 2", "取消済")}},
        {"1002", {reservation("", "予約中"), reservation("　", "待ち")}}};
    const std::vector<CandidateItem> items = {candidate("星屑の庭", 6), candidate("青の航路", 3)};
    const auto [allowed, held] = filter_waiting_series(items, snapshot);
    EXPECT_EQ(names(allowed), names(items));
    EXPECT_TRUE(held.empty());
}

// A list row may lack the volume number. It must still hold the series, because the guard compares
// series and not volumes.
TEST(WaitingGuard, TitleWithoutVolumeStillNamesItsSeries) {
    const ReservationSnapshot snapshot = {{"1001", {reservation("星屑の庭", "予約中")}}};
    const auto [allowed, held] = filter_waiting_series({candidate("星屑の庭", 2)}, snapshot);
    EXPECT_TRUE(allowed.empty());
    EXPECT_EQ(names(held), (std::vector<std::string>{"星屑の庭 2"}));
}

TEST(WaitingGuard, SeriesAreComparedByTheirComparisonKey) {
    // Full-width digits and spacing do not make another series.
    const ReservationSnapshot snapshot = {{"1001", {reservation("ＳＰＹ×ＦＡＭＩＬＹ　３", "予約中")}}};
    // The waiting volume is 3 and the candidate is 4, so the match rests on the series alone,
    // after the full-width letters have been folded to the plain ones.
    const auto [allowed, held] = filter_waiting_series({candidate("SPY×FAMILY", 4)}, snapshot);
    EXPECT_TRUE(allowed.empty());
    EXPECT_EQ(held.size(), 1u);
}

TEST(WaitingGuard, OrderedGroupIsHeldWholeAndMovedToTheEnd) {
    // Volume 5 of the group shares its series with a waiting reservation under another name
    // spelling; volume 4 of the same group would pass on its own.
    auto v4 = candidate("月影の探偵", 4, "row-9");
    auto v5 = candidate("月影の探偵 外伝", 5, "row-9");
    const ReservationSnapshot snapshot = {{"1001", {reservation("月影の探偵 外伝 4", "予約中")}}};
    // The waiting title matches volume 5 directly. Volume 4 has another series name and is held
    // through the shared group, so it comes after volume 5 in the result although it came first in
    // the input.
    const auto [allowed, held] = filter_waiting_series({v4, candidate("白い灯台", 2), v5}, snapshot);
    EXPECT_EQ(names(allowed), (std::vector<std::string>{"白い灯台 2"}));
    EXPECT_EQ(names(held), (std::vector<std::string>{"月影の探偵 外伝 5", "月影の探偵 4"}));
}

TEST(WaitingGuard, NothingWaitingLetsEveryCandidateThroughInOrder) {
    const std::vector<CandidateItem> items = {
        candidate("C", 1), candidate("A", 2, "row-5"), candidate("A", 3, "row-5")};
    // C stands before A, and the group row-5 comes last in the input, so the comparison would show
    // any sorting by name or any move of a group that is not held.
    const auto [allowed, held] = filter_waiting_series(items, {});
    EXPECT_EQ(names(allowed), names(items));
    EXPECT_TRUE(held.empty());
}

// ---- reading the cards --------------------------------------------------------------------------

class ListSite final : public ReservationRunSite {
public:
    // Lists by card number. A card that has no entry here reads as an empty list.
    std::map<std::string, std::vector<ReservationRecord>> lists;
    // The card with this number is refused at sign-in; the others get in.
    std::string refused_card;
    // Browser, card, login and read calls in the order they came. The tests compare the whole
    // trace, so an extra, missing or misplaced call fails them.
    std::vector<std::string> calls;

    void begin_run(const std::string&) override {}
    CandidateSafetySettings safety_settings() const override { return {}; }
    bool ensure_browser() override { return true; }
    void start_browser() override { calls.push_back("start"); }
    void close_browser() noexcept override { calls.push_back("close_browser"); }
    void open_card(const json& user, int index) override {
        calls.push_back("open " + user.value("card_number", "") + " " + std::to_string(index));
    }
    void close_card() noexcept override { calls.push_back("close_card"); }
    void login(const json& user) override {
        calls.push_back("login");
        // The call is recorded before this check, so a refused login still appears in the trace.
        if (user.value("card_number", "") == refused_card) {
            throw AppError("利用者番号またはパスワードが正しくありません。");
        }
    }
    std::vector<ReservationRecord> read_reservations(const std::string& card, int) override {
        calls.push_back("read");
        return lists[card];
    }
    // The guard may read lists but must not search or apply. This call and the submit and verify
    // calls below throw, so that such a step does not pass unnoticed.
    std::string search_and_select(CandidateItem&, bool) override { throw std::logic_error("not in the guard"); }
    bool submit_single(const json&) override { throw std::logic_error("not in the guard"); }
    bool submit_ordered(const std::vector<CandidateItem>&, const json&) override {
        throw std::logic_error("not in the guard");
    }
    CandidateVerification
    verify(const std::string&, int, const std::vector<std::pair<CandidateItem, std::string>>&) override {
        throw std::logic_error("not in the guard");
    }
    bool matches_existing_title(const CandidateItem&, const std::string&) override { return false; }
    std::string search_query(const CandidateItem&) const override { return {}; }
    void audit(const std::string&, const std::string&, const json&) override {}
};

// The order matters: a card's position here is the index that open_card receives, so 1002 is
// opened with index 1.
const json CARDS =
    json::array({{{"card_number", "1001"}, {"password", "a"}}, {{"card_number", "1002"}, {"password", "b"}}});

TEST(WaitingGuard, ChecksEveryCardInItsOwnSessionAndReportsHeldCandidates) {
    ListSite site;
    // Just the second card has a reservation, so the hold can be found only if the guard goes on
    // past the empty first card.
    site.lists["1002"] = {reservation("星屑の庭 5", "予約中")};
    std::vector<std::string> lines;
    std::vector<std::string> updates;
    std::vector<std::string> progress;
    const auto [allowed, snapshot] = check_all_cards(
        site,
        CARDS,
        {candidate("星屑の庭", 6), candidate("青の航路", 1)},
        [&](const std::string& line) { lines.push_back(line); },
        [&](const CandidateItem& item, const std::string& status, const std::string& title, const std::string& user) {
            updates.push_back(item.series_name + "|" + status + "|" + title + "|" + user);
        },
        [&](const RunProgress& where) { progress.push_back(run_progress_text(where)); });

    EXPECT_EQ(names(allowed), (std::vector<std::string>{"青の航路 1"}));
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_TRUE(snapshot.at("1001").empty()); // a card without reservations still has its list
    EXPECT_EQ(snapshot.at("1002").size(), 1u);
    // The last two fields are empty because a held candidate has neither a search hit nor a card.
    EXPECT_EQ(updates, (std::vector<std::string>{"星屑の庭|予約待ちのため保留||"}));
    // The hold is logged after both card lines: the lists of all cards must be known before a
    // candidate can be judged.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "続巻の予約前確認：カード 1/2", "続巻の予約前確認：カード 2/2", "予約が残るため保留：星屑の庭 6巻"}));
    // One browser serves both cards, but the first card is closed before the second is opened, so
    // the sessions never overlap.
    EXPECT_EQ(site.calls,
              (std::vector<std::string>{"start",
                                        "open 1001 0",
                                        "login",
                                        "read",
                                        "close_card",
                                        "open 1002 1",
                                        "login",
                                        "read",
                                        "close_card",
                                        "close_browser"}));
    EXPECT_EQ(progress,
              (std::vector<std::string>{
                  "カード 1/2・サインイン", "カード 1/2・予約一覧", "カード 2/2・サインイン", "カード 2/2・予約一覧"}));
}

TEST(WaitingGuard, AnyCardThatCannotBeReadEndsTheGuard) {
    ListSite site;
    site.refused_card = "1001";
    std::vector<std::string> updates;
    EXPECT_THROW(
        {
            try {
                // The inner try checks the message and rethrows, so that the outer EXPECT_THROW
                // can still check the type.
                check_all_cards(
                    site,
                    CARDS,
                    {candidate("星屑の庭", 6)},
                    {},
                    [&](const CandidateItem&, const std::string& status, const std::string&, const std::string&) {
                        updates.push_back(status);
                    });
            } catch (const AppError& e) {
                EXPECT_STREQ(e.what(), "利用者番号またはパスワードが正しくありません。");
                throw;
            }
        },
        AppError);
    // With one list unknown, no candidate may be reported as held.
    EXPECT_TRUE(updates.empty());
    // The second card is never opened after the refusal, yet the card and the browser are both
    // closed on the way out.
    EXPECT_EQ(site.calls, (std::vector<std::string>{"start", "open 1001 0", "login", "close_card", "close_browser"}));
}

TEST(WaitingGuard, NoCardsIsAnError) {
    ListSite site;
    try {
        check_all_cards(site, json::array(), {candidate("A", 1)}, {});
        // Reached when the call returns normally, which would mean that an empty card array was
        // accepted.
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "登録カードがありません。");
    }
    EXPECT_TRUE(site.calls.empty()); // not even a browser
}

TEST(WaitingGuard, PreviewReportsNothing) {
    ListSite site;
    site.lists["1001"] = {reservation("星屑の庭 5", "待ち")};
    // No update callback is passed here, so the caller learns of the held candidates from the
    // result itself.
    const auto result = preview_waiting_series(site, CARDS, {candidate("星屑の庭", 6), candidate("A", 1)}, {});
    EXPECT_EQ(names(result.allowed), (std::vector<std::string>{"A 1"}));
    EXPECT_EQ(names(result.held_back), (std::vector<std::string>{"星屑の庭 6"}));
    // Card 1002 has no reservations but still counts, as it was read too.
    EXPECT_EQ(result.snapshot.size(), 2u);
}

} // namespace
} // namespace shelfwise
