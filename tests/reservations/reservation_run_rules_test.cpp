// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation run's rules on their own: grouping, preferred card, slots, labels, search
// error statuses and the summary in chunks of eight.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <reservations/reservation_run.h>

namespace shelfwise {
namespace {

using namespace reservation_run;

// The row is the same for every item unless a test changes it, and order_group_size is left alone:
// the rules tested here see a group through its name and its members.
CandidateItem item(const std::string& series, int volume, const std::string& group = {}, const std::string& user = {}) {
    CandidateItem i;
    i.series_key = series;
    i.series_name = series;
    i.target_volume = volume;
    i.order_group = group;
    i.preferred_user = user;
    i.row = 4;
    return i;
}

// Short form for comparing order, such as "A3" for volume 3 of A; it is not the label the run
// prints.
std::vector<std::string> labels(const std::vector<CandidateItem>& group) {
    std::vector<std::string> out;
    for (const auto& i : group) {
        out.push_back(i.series_name + std::to_string(i.target_volume));
    }
    return out;
}

TEST(ReservationRunRules, GroupsKeepFirstAppearanceAndSortVolumesStably) {
    // Ordered groups gather wherever their members stand; others stay groups of one.
    const std::vector<CandidateItem> items = {item("A", 5, "row-4"),
                                              item("B", 2),
                                              item("A", 3, "row-4"),
                                              item("C", 9, "row-7"),
                                              item("B", 1),
                                              item("C", 8, "row-7"),
                                              item("A", 4, "row-4")};
    // The place of a group is that of its first member: row-4 opens the list, B 2 follows, then
    // row-7, then B 1. The two B items share a series but have no group name, so they are neither
    // joined nor sorted.
    const auto groups = group_candidate_items(items);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(labels(groups[0]), (std::vector<std::string>{"A3", "A4", "A5"}));
    EXPECT_EQ(labels(groups[1]), (std::vector<std::string>{"B2"}));
    EXPECT_EQ(labels(groups[2]), (std::vector<std::string>{"C8", "C9"}));
    EXPECT_EQ(labels(groups[3]), (std::vector<std::string>{"B1"}));

    // Equal volumes keep their order (the row tells them apart here).
    auto first = item("D", 2, "row-9");
    first.row = 9;
    auto second = item("D", 2, "row-9");
    second.row = 10;
    // Row 10 is passed in before row 9, so a sort that fell back on the row would swap them.
    // Volume 1 moves to the front, which puts the tied pair at places 1 and 2.
    const auto tied = group_candidate_items({second, item("D", 1, "row-9"), first});
    ASSERT_EQ(tied.size(), 1u);
    EXPECT_EQ(tied[0][1].row, 10);
    EXPECT_EQ(tied[0][2].row, 9);
}

// One member without a group name is enough to make the group unordered, even when the other has
// one. An empty group is accepted and is not ordered.
TEST(ReservationRunRules, OrderedGroupNeedsMoreThanOneItemAndAGroupName) {
    EXPECT_TRUE(is_ordered_candidate_group({item("A", 1, "row-4"), item("A", 2, "row-4")}));
    EXPECT_FALSE(is_ordered_candidate_group({item("A", 1, "row-4")}));
    EXPECT_FALSE(is_ordered_candidate_group({item("A", 1), item("A", 2, "row-4")}));
    EXPECT_FALSE(is_ordered_candidate_group({}));
}

// Blank values do not count as a choice, so a card named by one volume serves the whole group.
// Repeats of the same card do not make it ambiguous.
TEST(ReservationRunRules, PreferredCardIsTheOneDistinctValue) {
    struct Case {
        std::vector<std::string> users;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"", ""}, ""},
        {{"1001", ""}, "1001"},
        {{" 1001 ", "1001"}, "1001"}, // trimmed before comparing
        {{"1001", "1002"}, ""},       // two cards named: assigned by registration order
        {{"", "1002", "1002"}, "1002"},
        {{"1001", "1002", "1001"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<CandidateItem> group;
        for (const auto& u : c.users) {
            // The size is read before the item is added, so the volumes run 1, 2, 3.
            group.push_back(item("A", static_cast<int>(group.size()) + 1, "row-4", u));
        }
        EXPECT_EQ(preferred_candidate_user(group), c.expected) << ::testing::PrintToString(c.users);
    }
}

// A card can hold more than the limit, for example 16 against 15; the result is then 0 and not -1.
TEST(ReservationRunRules, SlotsNeverGoBelowZero) {
    struct Case {
        int count, limit, expected;
    };
    for (const auto& c :
         std::vector<Case>{{0, 15, 15}, {13, 15, 2}, {14, 15, 1}, {15, 15, 0}, {16, 15, 0}, {3, 3, 0}, {0, 0, 0}}) {
        EXPECT_EQ(available_candidate_slots(c.count, c.limit), c.expected) << c.count << "/" << c.limit;
    }
    // Without a second argument the limit is 15.
    EXPECT_EQ(available_candidate_slots(10), 5);
}

// The message text is all there is to go by, so the order of the checks matters. "Timeout 1000ms
// exceeded" fits two rules and gets the status of the first, while a 30000ms timeout does not
// contain "1000" and falls through to the timeout status.
TEST(ReservationRunRules, SearchErrorsAreClassifiedByTheirMessage) {
    struct Case {
        const char* message;
        const char* status;
    };
    for (const auto& c : std::vector<Case>{
             {"検索結果が1000件を超えました。", "検索語要確認（1000件超過）"},
             {"Timeout 30000ms exceeded while waiting for 検索結果", "検索失敗（タイムアウト）"},
             {"Timeout 1000ms exceeded", "検索語要確認（1000件超過）"}, // "1000" is looked for first
             {"timeout while loading", "検索失敗"},                     // the word is matched as written
             {"検索ワード2の入力欄が見つかりません", "検索失敗"},
         }) {
        EXPECT_EQ(search_error_status(c.message), c.status) << c.message;
    }
}

// Exactly three volumes are all named with no remainder. Five give three names and 5 - 3 = 2 in
// the closing count.
TEST(ReservationRunRules, AssignmentNamesThreeVolumesAndCountsTheRest) {
    EXPECT_EQ(assignment_labels({item("星屑の庭", 4)}), "星屑の庭 4巻");
    EXPECT_EQ(assignment_labels({item("A", 1), item("A", 2), item("A", 3)}), "A 1巻、A 2巻、A 3巻");
    EXPECT_EQ(assignment_labels({item("A", 1), item("A", 2), item("A", 3), item("A", 4), item("A", 5)}),
              "A 1巻、A 2巻、A 3巻、ほか2冊");
}

// A given id is left untouched. A derived one comes from the series key, the volume and the row,
// so the same candidate on another row is a different input. It is 12 characters long.
TEST(ReservationRunRules, CandidateIdIsDerivedOnlyWhenMissing) {
    auto given = item("key", 3);
    given.candidate_id = "abc";
    ensure_candidate_id(given);
    EXPECT_EQ(given.candidate_id, "abc");

    auto derived = item("key", 3);
    derived.row = 12;
    ensure_candidate_id(derived);
    EXPECT_EQ(derived.candidate_id, make_candidate_id("key", 3, 12));
    EXPECT_EQ(derived.candidate_id.size(), 12u);
}

// Seventeen values give 8 + 8 + 1, and each line repeats the heading so that it can be read alone.
// Exactly eight must not produce an empty second line, and no values produce no line.
TEST(ReservationRunRules, SummaryListsComeInChunksOfEight) {
    std::vector<std::string> values;
    for (int n = 1; n <= 17; ++n) {
        values.push_back("v" + std::to_string(n));
    }
    const auto lines = chunked_summary_lines("予約できた本", values);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "予約できた本: v1、v2、v3、v4、v5、v6、v7、v8");
    EXPECT_EQ(lines[1], "予約できた本: v9、v10、v11、v12、v13、v14、v15、v16");
    EXPECT_EQ(lines[2], "予約できた本: v17");
    EXPECT_EQ(chunked_summary_lines("x", std::vector<std::string>(8, "a")).size(), 1u);
    EXPECT_TRUE(chunked_summary_lines("x", {}).empty());
}

// Success outranks already reserved, which outranks failure, whatever order they arrive in. A 1
// ends as a success after two failures and an "already reserved", and A 2 stays already reserved
// despite the later failure. Each volume is counted once, so the totals are 1, 1 and 1.
TEST(ReservationRunRules, SummaryKeepsEachVolumeInItsBestList) {
    CandidateRunSummary summary;
    const auto a1 = item("A", 1);
    const auto a2 = item("A", 2);
    const auto b1 = item("B", 1);
    summary.record_failure(a1, "検索失敗");
    summary.record_success(a1); // a later success replaces the failure
    summary.record_failure(a1, "予約枠不足");
    summary.record_already_reserved(a1); // nor does "already reserved" outrank a success
    summary.record_already_reserved(a2);
    summary.record_failure(a2, "検索失敗");
    summary.record_failure(b1, "検索失敗");
    summary.record_failure(b1, "予約枠不足"); // the latest reason, in the first place

    EXPECT_EQ(summary.lines(),
              (std::vector<std::string>{"予約結果: 成功 1冊 / 既予約 1冊 / 未完了 1冊",
                                        "予約できた本: A 1巻",
                                        "予約済みだった本: A 2巻",
                                        "予約できなかった本: B 1巻（予約枠不足）"}));
    // The totals line is written even for a run with no results, while headings with nothing under
    // them are left out.
    EXPECT_EQ(CandidateRunSummary().lines(),
              (std::vector<std::string>{"予約結果: 成功 0冊 / 既予約 0冊 / 未完了 0冊"}));
}

} // namespace
} // namespace shelfwise
