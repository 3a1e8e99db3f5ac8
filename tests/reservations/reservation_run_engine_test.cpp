// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation run's statuses, lines and records in the cases a real site produces only with
// difficulty: failed searches, an unconfirmed result on the last card, a card that fails, a lost
// browser, a caller whose callback throws. The site is a small scripted stand-in.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <foundation/run_progress.h>
#include <reservations/reservation_run.h>

namespace shelfwise {
namespace {

using nlohmann::json;

// The row is fixed and order_group stays unset, so an item made here is a group of its own until a
// test fills in order_group and order_group_size.
CandidateItem wanted(const std::string& series, int volume, const std::string& user = {}) {
    CandidateItem item;
    item.row = 4;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.target_volume = volume;
    item.expected_series = "ジャンプ コミックス";
    item.preferred_user = user;
    return item;
}

// Uses the production labeller, so the keys of the scripted sets and of the outcomes map match
// what the run writes in its log: wanted("A", 1) gives "A 1巻".
std::string label(const CandidateItem& item) {
    return CandidateMatcher::_candidate_label(item);
}

// Every title "{series} {volume}"; searches find the volume unless told otherwise; an
// application shows on the list at once unless told otherwise.
class ScriptedSite final : public ReservationRunSite {
public:
    // Card number to the titles on that card, without the 巻 that labels carry. Applications are
    // added here, so a second run on the same site still sees the volumes of the first.
    std::map<std::string, std::vector<std::string>> lists;
    std::set<std::string> refused_cards;
    // An empty message is a case of its own: the search then gives up without throwing and leaves
    // its status on the item.
    std::map<std::string, std::string> search_errors; // label -> message
    std::set<std::string> not_reflected;              // labels the site takes but never shows
    std::set<std::string> answer_lost;                // labels taken by the site whose press then times out
    // Unlike answer_lost, the press itself is refused here, yet the volume still ends up on the
    // card's list.
    std::set<std::string> taken_before;               // labels someone else reserves just before the press
    bool install_ok = true;
    // Kept in the order they happen, so a test can count presses by the "apply" prefix and check
    // that "close_browser" comes last.
    std::vector<std::string> calls;
    std::vector<std::string> events;

    void begin_run(const std::string&) override {}
    CandidateSafetySettings safety_settings() const override { return {}; }
    bool ensure_browser() override { return install_ok; }
    void start_browser() override { calls.push_back("start"); }
    void close_browser() noexcept override { calls.push_back("close_browser"); }
    // The card opened last is the one that login, close_card and both submit methods act on. They
    // are given no card number, so open_card has to come first.
    void open_card(const json& user, int) override { card_ = user.value("card_number", ""); }
    void close_card() noexcept override { calls.push_back("close " + card_); }
    // The call is recorded before the refusal, so a card that fails to sign in still leaves its
    // "login" entry.
    void login(const json&) override {
        calls.push_back("login " + card_);
        if (refused_cards.count(card_) > 0) {
            throw AppError("利用者番号またはパスワードが正しくありません。");
        }
    }
    // Titles lack the 巻 of the labels, so it is added before the lookup: "A 1" is hidden when
    // not_reflected holds "A 1巻". The title stays in lists and is only left out of the answer.
    std::vector<ReservationRecord> read_reservations(const std::string& card, int) override {
        std::vector<ReservationRecord> records;
        for (const auto& title : lists[card]) {
            if (not_reflected.count(title + "巻") == 0) {
                records.push_back({{"書名", title}});
            }
        }
        return records;
    }
    // Ends in one of three ways: the full title when the volume is found, an exception carrying
    // the scripted message, or an empty string with the reason in _last_search_failure_status. The
    // item is taken by reference so that the caller can read that reason.
    std::string search_and_select(CandidateItem& item, bool) override {
        calls.push_back("search " + label(item));
        if (const auto it = search_errors.find(label(item)); it != search_errors.end()) {
            if (it->second.empty()) {
                item._last_search_failure_status = "候補複数のため手動確認";
                return {};
            }
            throw AppError(it->second);
        }
        // submit_single receives no item, so it applies for whatever the last successful search
        // left here. A failed search returns or throws earlier and leaves the previous selection
        // in place.
        selected_ = {item};
        return item.series_name + " " + std::to_string(item.target_volume);
    }
    bool submit_single(const json&) override { return apply(selected_); }
    bool submit_ordered(const std::vector<CandidateItem>& items, const json&) override { return apply(items); }
    // Reads through read_reservations, so a volume in not_reflected comes back unconfirmed
    // although apply put it on the list. The pairs keep the order they were given in, split
    // between the two results.
    CandidateVerification verify(const std::string& card,
                                 int index,
                                 const std::vector<std::pair<CandidateItem, std::string>>& pairs) override {
        CandidateVerification result;
        for (const auto& record : read_reservations(card, index)) {
            result.titles.push_back(record.at("書名"));
        }
        for (const auto& pair : pairs) {
            const std::string title = pair.first.series_name + " " + std::to_string(pair.first.target_volume);
            const bool shown = std::find(result.titles.begin(), result.titles.end(), title) != result.titles.end();
            (shown ? result.confirmed : result.unconfirmed).push_back(pair);
        }
        return result;
    }
    bool matches_existing_title(const CandidateItem& item, const std::string& title) override {
        return title == item.series_name + " " + std::to_string(item.target_volume);
    }
    // Describes the latest press only, since apply clears the flag each time. It lets the caller
    // tell a refusal from a press that went through, which the list alone cannot show because the
    // volume appears on it either way.
    bool last_submission_refused() const override { return refused_; }
    std::string search_query(const CandidateItem& item) const override { return item.keyword1; }
    void audit(const std::string&, const std::string& event, const json&) override { events.push_back(event); }

private:
    // Works in two passes so that a group is refused as a whole: if one volume of an ordered group
    // was taken before, none of the others is added and no "apply" call is recorded.
    bool apply(const std::vector<CandidateItem>& items) {
        refused_ = false;
        for (const auto& item : items) {
            if (taken_before.count(label(item)) > 0) {
                // On the list by another hand; the site answers 既に予約されています.
                lists[card_].push_back(item.series_name + " " + std::to_string(item.target_volume));
                refused_ = true;
            }
        }
        if (refused_) {
            return false;
        }
        for (const auto& item : items) {
            calls.push_back("apply " + label(item) + " on " + card_);
            lists[card_].push_back(item.series_name + " " + std::to_string(item.target_volume));
            // Thrown after the title is on the list, which is what makes the press count although
            // its answer is lost. Later volumes of the same group are not reached.
            if (answer_lost.count(label(item)) > 0) {
                throw TimeoutError("Timeout 45000ms exceeded while waiting for 予約申込みの結果");
            }
        }
        return true;
    }
    std::string card_;
    std::vector<CandidateItem> selected_;
    bool refused_ = false;
};

// Registration order matters: 1001 is tried before 1002. Tests that need a run with no card to
// follow pass TWO_CARDS[0] in an array of its own.
const json TWO_CARDS =
    json::array({{{"card_number", "1001"}, {"password", "a"}}, {{"card_number", "1002"}, {"password", "b"}}});

class ReservationRunEngine : public ::testing::Test {
protected:
    // Runs the engine with callbacks that record everything. An outcome is kept as status, " @"
    // and card, so "予約枠不足 @" means that no card was involved. A second outcome for the same label
    // would replace the first, and lines, outcomes and progress add up over several runs in one
    // test.
    void run(const std::vector<CandidateItem>& items,
             const json& cards = TWO_CARDS,
             int limit = 15,
             const std::optional<ReservationSnapshot>& recent = std::nullopt) {
        run_candidate_reservations(
            site,
            cards,
            items,
            [this](const std::string& line) { lines.push_back(line); },
            [this](const CandidateItem& item, const std::string& status, const std::string&, const std::string& user) {
                outcomes[label(item)] = status + " @" + user;
            },
            limit,
            recent,
            [this](const RunProgress& where) { progress.push_back(where); });
    }
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // Joined into one text so that a failed expectation can print the whole log.
    std::string log() const {
        std::string out;
        for (const auto& l : lines) {
            out += l + "\n";
        }
        return out;
    }

    // Each test gets a new fixture and so an empty site. A test that runs the engine more than
    // once has to reset what it does not want carried over.
    ScriptedSite site;
    std::vector<std::string> lines;
    std::map<std::string, std::string> outcomes;
    std::vector<RunProgress> progress;
};

// The bar of a run follows its own steps, card by card: a card signs in and reads its list
// unless the recent list serves it, every group searched goes on to its application and the
// check of the list, a group whose search found nothing goes no further, and 保存 comes last,
// once, with the bar full. Events in this order never move the bar back.
TEST_F(ReservationRunEngine, ProgressFollowsEachCardsStepsAndEndsWithSaving) {
    struct Case {
        const char* name;
        std::vector<CandidateItem> items;
        int limit;
        std::optional<ReservationSnapshot> recent;
        std::set<std::string> refused_cards;
        std::map<std::string, std::string> search_errors;
        std::vector<std::string> expected;
    };
    // In the first case the limit of 1 fills card 1 with A, so B moves to card 2. In the second
    // the limit of 15 lets card 1 take both groups: A stops after its search, B goes through to
    // the check, and card 2 never signs in because nothing is left for it. In the last case the
    // named card 9999 is not registered, so no card opens at all.
    const std::vector<Case> cases = {
        {"one volume a card: the second card takes the second",
         {wanted("A", 1), wanted("B", 1)},
         1,
         std::nullopt,
         {},
         {},
         {"カード 1/2・サインイン",
          "カード 1/2・予約一覧",
          "カード 1/2・検索",
          "カード 1/2・申込み",
          "カード 1/2・確認",
          "カード 2/2・サインイン",
          "カード 2/2・予約一覧",
          "カード 2/2・検索",
          "カード 2/2・申込み",
          "カード 2/2・確認",
          "保存"}},
        {"the recent lists spare the reading; a failed search applies for nothing",
         {wanted("A", 1), wanted("B", 1)},
         15,
         ReservationSnapshot{{"1001", {}}, {"1002", {}}},
         {},
         {{"A 1巻", "検索結果が1000件を超えました"}},
         {"カード 1/2・サインイン",
          "カード 1/2・検索",
          "カード 1/2・検索",
          "カード 1/2・申込み",
          "カード 1/2・確認",
          "保存"}},
        {"a card that cannot sign in hands its group to the next",
         {wanted("A", 1)},
         15,
         std::nullopt,
         {"1001"},
         {},
         {"カード 1/2・サインイン",
          "カード 2/2・サインイン",
          "カード 2/2・予約一覧",
          "カード 2/2・検索",
          "カード 2/2・申込み",
          "カード 2/2・確認",
          "保存"}},
        {"nothing left for any card after the assignment",
         {wanted("A", 1, "9999")},
         15,
         std::nullopt,
         {},
         {},
         {"保存"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new site, the volumes reserved by one case would already be on the cards'
        // lists in the next.
        site = ScriptedSite{};
        site.refused_cards = c.refused_cards;
        site.search_errors = c.search_errors;
        progress.clear();
        run(c.items, TWO_CARDS, c.limit, c.recent);
        std::vector<std::string> texts;
        int previous = 0;
        for (const auto& where : progress) {
            texts.push_back(run_progress_text(where));
            // Compares each step with the one before it. Equal values pass, so a step may leave
            // the bar where it is but not move it back.
            EXPECT_GE(run_progress_permille(where), previous) << texts.back();
            previous = run_progress_permille(where);
        }
        EXPECT_EQ(texts, c.expected) << log();
        EXPECT_EQ(previous, 1000);
    }
}

// Calls the engine directly because run() installs its own progress recorder. An exception from
// the progress callback is swallowed, whereas one from the outcome callback ends the run, as
// ThrowingCallbackPassesThroughAndClosesEverything shows.
TEST_F(ReservationRunEngine, AFailingProgressDisplayNeverStopsTheRun) {
    run_candidate_reservations(
        site,
        TWO_CARDS,
        {wanted("A", 1)},
        [](const std::string&) {},
        [this](const CandidateItem& item, const std::string& status, const std::string&, const std::string& user) {
            outcomes[label(item)] = status + " @" + user;
        },
        15,
        std::nullopt,
        [](const RunProgress&) { throw std::runtime_error("display gone"); });
    EXPECT_EQ(outcomes["A 1巻"], "予約済 @1001");
}

// A, B and C throw and get their status from the message, while D throws nothing and keeps the
// status the search left on the item. All five stay on card 1001, because a failed search does not
// cost the card its turn: E is still reserved there. The summary counts the four failures as 未完了.
TEST_F(ReservationRunEngine, FailedSearchesGetTheirStatusesAndTheRunGoesOn) {
    site.search_errors = {{"A 1巻", "検索結果が1000件を超えました"},
                          {"B 1巻", "Timeout 30000ms exceeded while waiting for 検索結果"},
                          {"C 1巻", "検索ワード2の入力欄が見つかりません"},
                          {"D 1巻", ""}};
    run({wanted("A", 1), wanted("B", 1), wanted("C", 1), wanted("D", 1), wanted("E", 1)});
    EXPECT_EQ(outcomes,
              (std::map<std::string, std::string>{{"A 1巻", "検索語要確認（1000件超過） @1001"},
                                                  {"B 1巻", "検索失敗（タイムアウト） @1001"},
                                                  {"C 1巻", "検索失敗 @1001"},
                                                  {"D 1巻", "候補複数のため手動確認 @1001"},
                                                  {"E 1巻", "予約済 @1001"}}));
    EXPECT_TRUE(logged("検索エラー: B 1巻 - Timeout 30000ms exceeded while waiting for 検索結果")) << log();
    EXPECT_TRUE(logged("予約結果: 成功 1冊 / 既予約 0冊 / 未完了 4冊"));
}

// After an application that the list does not show, the card is not used again. With no other card
// to take over, B and C are reported without a card number, since none was tried for them.
TEST_F(ReservationRunEngine, UnconfirmedResultOnTheLastCardStopsEverythingAfterIt) {
    site.not_reflected = {"A 1巻"};
    run({wanted("A", 1), wanted("B", 1), wanted("C", 1)}, json::array({TWO_CARDS[0]}));
    EXPECT_EQ(outcomes,
              (std::map<std::string, std::string>{{"A 1巻", "予約未成立（一覧未反映） @1001"},
                                                  {"B 1巻", "未処理（前候補の結果未確認） @"},
                                                  {"C 1巻", "未処理（前候補の結果未確認） @"}}));
    // Only A was pressed; B and C must not reach the site at all.
    EXPECT_EQ(std::count_if(
                  site.calls.begin(), site.calls.end(), [](const std::string& c) { return c.rfind("apply", 0) == 0; }),
              1);
    EXPECT_TRUE(logged("予約成立を確認できないため、確認結果を記録しました。後続候補を安全に処理できる登録ユーザーが残"
                       "っていません。"));
    EXPECT_TRUE(logged("申込み成立を確認できない候補があったため、未処理の候補が残りました。"));
}

// A keeps its outcome from card 1001. Had the run applied for it again on 1002, that result would
// have replaced this one in the map.
TEST_F(ReservationRunEngine, UnconfirmedResultMovesTheRestToTheNextCard) {
    site.not_reflected = {"A 1巻"};
    run({wanted("A", 1), wanted("B", 1)});
    EXPECT_EQ(outcomes["A 1巻"], "予約未成立（一覧未反映） @1001");
    EXPECT_EQ(outcomes["B 1巻"], "予約済 @1002");
    EXPECT_TRUE(logged("予約成立を確認できないため、確認結果を記録し、次の登録ユーザーで後続候補の処理を続けます。"));
}

// A names no card, so it moves on to 1002. B asks for 1001 and is not handed to another card when
// that one fails; it is reported against 1001.
TEST_F(ReservationRunEngine, FailedCardLeavesItsGroupsToTheNextOrReportsThem) {
    site.refused_cards = {"1001"};
    run({wanted("A", 1), wanted("B", 1, "1001")});
    EXPECT_EQ(outcomes["A 1巻"], "予約済 @1002");
    EXPECT_EQ(outcomes["B 1巻"], "未処理（ログイン・画面取得失敗） @1001");
    EXPECT_TRUE(logged("ユーザー ID末尾1001 の予約処理に失敗しました: 利用者番号またはパスワードが正しくありません。"))
        << log();
    EXPECT_TRUE(logged("ログインまたは画面取得に失敗したユーザーがあり、未処理の候補が残りました。予約枠不足かは確認で"
                       "きていません。"));
    EXPECT_EQ(std::count(site.events.begin(), site.events.end(), "reservation_user_failed"), 1);
    // Every card's session is closed, the failed one too, and the browser last.
    EXPECT_EQ(std::count(site.calls.begin(), site.calls.end(), "close 1001"), 1);
    EXPECT_EQ(site.calls.back(), "close_browser");
}

TEST_F(ReservationRunEngine, PressThatTimesOutIsStillVerifiedBeforeTheCardIsGivenUp) {
    // The site took the application although the press never got its answer: the volume is
    // confirmed from the list, and only then is the card left as failed.
    site.answer_lost = {"A 1巻"};
    run({wanted("A", 1), wanted("B", 1)});
    EXPECT_EQ(outcomes["A 1巻"], "予約済 @1001");
    EXPECT_EQ(outcomes["B 1巻"], "予約済 @1002");
    EXPECT_TRUE(logged("完了表示を確認できないため、予約状況一覧で実登録を確認します")) << log();
    EXPECT_TRUE(logged(
        "ユーザー ID末尾1001 の予約処理に失敗しました: Timeout 45000ms exceeded while waiting for 予約申込みの結果"));

    // Not shown on the list either: recorded as not reflected, never left without an outcome.
    outcomes.clear();
    // Empties the cards, which still hold A and B from the first half. The log and the recorded
    // calls are kept, so what follows checks outcomes only.
    site.lists.clear();
    site.answer_lost = {"C 1巻"};
    site.not_reflected = {"C 1巻"};
    run({wanted("C", 1), wanted("D", 1)}, json::array({TWO_CARDS[0]}));
    EXPECT_EQ(outcomes["C 1巻"], "予約未成立（一覧未反映） @1001");
    EXPECT_EQ(outcomes["D 1巻"], "未処理（前候補の結果未確認） @");
}

// The volumes ask for different cards, so the group has no single preference and is treated as
// unassigned. It still stays together, and the first registered card takes both volumes, including
// A 1巻, which had asked for 1002.
TEST_F(ReservationRunEngine, TwoPreferredCardsInOneGroupMeanRegistrationOrder) {
    auto v1 = wanted("A", 1, "1002");
    auto v2 = wanted("A", 2, "1001");
    v1.order_group = v2.order_group = "row-4";
    v1.order_group_size = v2.order_group_size = 2;
    run({v1, v2});
    EXPECT_EQ(outcomes["A 1巻"], "予約済 @1001");
    EXPECT_EQ(outcomes["A 2巻"], "予約済 @1001");
    EXPECT_TRUE(logged("ID末尾1001に割り当て: A 1巻、A 2巻（未指定のため登録順）")) << log();
}

TEST_F(ReservationRunEngine, PreferredCardIsServedFirstOnItsTurn) {
    // With one place per card, both cards are full after A and B. C is therefore left without a
    // place and without a card number in its outcome.
    run({wanted("A", 1), wanted("B", 1, "1002"), wanted("C", 1)}, TWO_CARDS, 1);
    // Card 1001 has room for one: the first free group. Card 1002 takes its own group first.
    EXPECT_EQ(outcomes["A 1巻"], "予約済 @1001");
    EXPECT_EQ(outcomes["B 1巻"], "予約済 @1002");
    EXPECT_EQ(outcomes["C 1巻"], "予約枠不足 @");
    EXPECT_TRUE(logged("ID末尾1002に割り当て: B 1巻（予約ユーザー指定）")) << log();
}

TEST_F(ReservationRunEngine, FullCardOnTheLastPlaceSaysNoOneFollows) {
    // Fifteen titles meet the default limit of 15 exactly, which leaves 15 - 15 = 0 places.
    for (int n = 1; n <= 15; ++n) {
        site.lists["1001"].push_back("Z " + std::to_string(n));
    }
    run({wanted("A", 1)}, json::array({TWO_CARDS[0]}));
    EXPECT_TRUE(logged("ID末尾1001は予約上限15件に達しています。次の登録ユーザーはいません。")) << log();
    EXPECT_TRUE(logged("現在の予約数: 15/15、今回割当可能: 0冊"));
    EXPECT_EQ(outcomes["A 1巻"], "予約枠不足 @");
}

// A failed install is thrown to the caller instead of being turned into statuses, so no item gets
// an outcome. The failure is still audited once.
TEST_F(ReservationRunEngine, MissingBrowserEndsTheRunBeforeAnyCard) {
    site.install_ok = false;
    try {
        run({wanted("A", 1)});
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), BROWSER_INSTALL_FAILED_MESSAGE);
    }
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(std::count(site.events.begin(), site.events.end(), "candidate_reservation_failed"), 1);
}

TEST_F(ReservationRunEngine, ThrowingCallbackPassesThroughAndClosesEverything) {
    // Not derived from std::exception, so a handler for that type would not catch it. The test
    // needs it to reach the caller unchanged, with the card and the browser closed on the way out.
    struct Refusal {};
    EXPECT_THROW(
        run_candidate_reservations(
            site,
            TWO_CARDS,
            {wanted("A", 1)},
            {},
            [](const CandidateItem&, const std::string&, const std::string&, const std::string&) { throw Refusal{}; }),
        Refusal);
    EXPECT_EQ(std::count(site.calls.begin(), site.calls.end(), "close 1001"), 1);
    EXPECT_EQ(site.calls.back(), "close_browser");
}

} // namespace
} // namespace shelfwise

namespace shelfwise {
namespace {

// Another hand reserved the volume between the run's look at the list and its press: the site
// refuses the press, the list shows the volume, and the run reports it as already reserved, never
// as its own reservation.
TEST_F(ReservationRunEngine, APressTheSiteRefusedIsNeverThisRunsReservation) {
    // The refused press still leaves the volume on the card's list, so the check of the list finds
    // it just as if the press had worked. Only the refusal separates ALREADY_RESERVED from
    // RESERVED here. The second title shows that the same card goes on afterwards.
    site.taken_before = {label(wanted("星屑の庭", 4))};
    run({wanted("星屑の庭", 4), wanted("白紙の地図", 2)});
    EXPECT_EQ(outcomes[label(wanted("星屑の庭", 4))],
              std::string(to_text(CandidateStatus::ALREADY_RESERVED)) + " @1001");
    EXPECT_EQ(outcomes[label(wanted("白紙の地図", 2))], std::string(to_text(CandidateStatus::RESERVED)) + " @1001");
    EXPECT_TRUE(logged("既に予約されていたため今回の予約には数えません: 星屑の庭 4巻")) << log();
    EXPECT_FALSE(logged("今回の予約完了: 星屑の庭 4巻")) << log();
    EXPECT_TRUE(logged("今回の予約完了: 白紙の地図 2巻")) << log();
    // The summary may spread the reserved titles over several lines with the same heading, so each
    // of them is checked.
    for (const auto& line : lines) {
        if (line.rfind("予約できた本", 0) == 0) {
            EXPECT_EQ(line.find("星屑の庭"), std::string::npos) << line;
        }
    }
}

} // namespace
} // namespace shelfwise
