// SPDX-License-Identifier: GPL-3.0-or-later
// The row and plan rules of reservation cancellation, over rows as the page script collects them.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <foundation/errors.h>
#include <reservations/reservation_cancellation.h>

namespace shelfwise {
namespace {

using nlohmann::json;

// A collected row: number, the text of its first link, the number cell's mark, and its control.
json raw_row(const std::string& id,
             const std::string& title,
             const std::string& mark = "",
             const json& control = json{{"onclick", ""}, {"disabled", false}}) {
    // Work on a copy, because control is a const reference and its onclick may be filled in below.
    json c = control;
    // An empty onclick stands for the call of the row's own number, so plain rows need only an id
    // and a title. The is_object check comes first because indexing a JSON null by key would turn
    // it into an object, and a row without a control would gain one.
    if (c.is_object() && c["onclick"] == "") {
        c["onclick"] = "yoykCancel('" + id + "')";
    }
    // The mark opens the text, as in the number cell. The row number after it is 1 for every row,
    // so tests of ordered sets rest on the marks and the list order alone.
    return json{{"id", id}, {"title", title}, {"text", mark + "1\t" + title + "\t予約中\t中央図書館"}, {"control", c}};
}

// Turns the outcome into a string, so that a table of cases can compare messages. Only AppError is
// caught; an exception of another type escapes and fails the test. has_records defaults to true,
// which is what makes an empty array a failure here.
std::string failure_of(const json& raw, bool has_records = true) {
    try {
        rows_from_page_data(raw, has_records);
    } catch (const AppError& e) {
        return e.what();
    }
    return "(no failure)";
}

// Keeps the plan's order and any repeats, so comparing the result with a list also checks that
// each number comes once and in list order.
std::vector<std::string> ids(const std::vector<CancellationPlanEntry>& plan) {
    std::vector<std::string> out;
    for (const auto& e : plan) {
        out.push_back(e.id);
    }
    return out;
}

TEST(CancelCall, OnlyTheExactCallOfTheRowsOwnNumberCounts) {
    struct Case {
        const char* onclick;
        bool accepted;
    };
    // The accepted spellings differ only in quote style, white space, one javascript: prefix and
    // one closing semicolon. The number is compared whole: for 500101, both 5001011 and 50010 are
    // refused. A second prefix, a second semicolon or anything else around the call refuses it
    // too.
    const Case cases[] = {
        {"yoykCancel('500101')", true},
        {"yoykCancel(\"500101\")", true},
        {"javascript:yoykCancel('500101');", true},
        {"  yoykCancel( '500101' ) ;  ", true},
        {"yoykCancel('500102')", false},           // another row's number
        {"yoykCancel('5001011')", false},          // a longer number
        {"yoykCancel('50010')", false},            // a prefix of it
        {"yoykCancel(500101)", false},             // unquoted
        {"yoykCancel('500101\")", false},          // quotes that do not pair
        {"yoykCancel('500101', '500102')", false}, // a second argument
        {"yoykCancel('500101');yoykCancel('500102')", false},
        {"yoykCancel('500101');alert(document.cookie)", false},
        {"yoykCancel('500101')//", false},
        {"if(1)yoykCancel('500101')", false},
        {"xyoykCancel('500101')", false},
        {"yoykcancel('500101')", false},
        {"javascript:javascript:yoykCancel('500101')", false},
        {"yoykCancel('500101');;", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_cancel_call_for(c.onclick, "500101"), c.accepted) << c.onclick;
    }
}

TEST(CancelRows, ListsThatCannotBeTrustedStopWithTheirMessage) {
    // The onclick is not empty, so raw_row leaves it alone. It names 500102, which the case below
    // also puts in the list: a call that fits some other listed row is still a mismatch.
    const json wrong_call =
        raw_row("500101", "星屑の庭 5", "", {{"onclick", "yoykCancel('500102')"}, {"disabled", false}});
    struct Case {
        const char* name;
        json rows;
        std::string message;
    };
    // Each list holds one kind of fault, so the expected message does not depend on which check
    // runs first. The faults concern the list as a whole: one bad row refuses all rows, including
    // the good ones beside it.
    const std::vector<Case> cases = {
        {"records but no numbered row", json::array(), CANCEL_NO_NUMBERS_MESSAGE},
        {"two rows with one number",
         json::array({raw_row("500101", "星屑の庭 5"), raw_row("500101", "星屑の庭 6")}),
         CANCEL_DUPLICATE_NUMBER_MESSAGE},
        {"a number with letters", json::array({raw_row("5001A1", "星屑の庭 5")}), CANCEL_NUMBER_FORMAT_MESSAGE},
        {"an empty number", json::array({raw_row("", "星屑の庭 5")}), CANCEL_NUMBER_FORMAT_MESSAGE},
        {"full-width digits", json::array({raw_row("５００１０１", "星屑の庭 5")}), CANCEL_NUMBER_FORMAT_MESSAGE},
        {"a number of 40 digits",
         json::array({raw_row(std::string(40, '7'), "星屑の庭 5")}),
         CANCEL_NUMBER_FORMAT_MESSAGE},
        {"a control calling another row's number",
         json::array({wrong_call, raw_row("500102", "星屑の庭 6")}),
         CANCEL_CONTROL_MISMATCH_MESSAGE},
        {"a control with script after the call",
         json::array({raw_row(
             "500101", "星屑の庭 5", "", {{"onclick", "yoykCancel('500101');location='x'"}, {"disabled", false}})}),
         CANCEL_CONTROL_MISMATCH_MESSAGE},
        // A cancelled row still takes part in the number checks.
        {"a cancelled row repeating a number",
         json::array({raw_row("500101", "星屑の庭 5"),
                      json{{"id", "500101"}, {"title", "星屑の庭 5"}, {"text", "取消済"}, {"control", nullptr}}}),
         CANCEL_DUPLICATE_NUMBER_MESSAGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(c.rows), c.message) << c.name;
    }
}

TEST(CancelRows, ControlsDecideWhetherARowIsEnabled) {
    // The last row has no control key at all, while the two before it have a null one; both forms
    // must read as a row without a control. The cancelled rows are told by their text, in two
    // different wordings.
    const json raw = json::array({
        raw_row("500101", "有効な行"),
        // A disabled control is not checked against its row.
        raw_row("500102", "無効な行", "", {{"onclick", "yoykCancel('999999')"}, {"disabled", true}}),
        json{{"id", "500103"}, {"title", "ボタンのない行"}, {"text", "ボタンのない行"}, {"control", nullptr}},
        json{{"id", "500104"}, {"title", "取消済の行"}, {"text", "取消済の行\t取消し済"}, {"control", nullptr}},
        json{{"id", "500105"}, {"title", ""}, {"text", "リンクなし 取消完了"}},
    });
    const auto rows = rows_from_page_data(raw, true);
    // ASSERT rather than EXPECT, because the checks below index up to rows[4].
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(rows[0].action, "yoykCancel('500101')");
    EXPECT_FALSE(rows[1].enabled);
    // The call of a disabled control is kept as read, although it names another number; only
    // enabled tells whether the row can be pressed.
    EXPECT_EQ(rows[1].action, "yoykCancel('999999')");
    EXPECT_FALSE(rows[2].enabled);
    EXPECT_EQ(rows[2].action, "");
    EXPECT_FALSE(rows[0].cancelled);
    EXPECT_TRUE(rows[3].cancelled);
    EXPECT_TRUE(rows[4].cancelled);
    EXPECT_EQ(rows[4].title, "");
}

TEST(CancelRows, AnEmptyListReadsAsNoRows) {
    // The false says that the page shows no records, so an empty array is a true answer. The same
    // array with true is refused with CANCEL_NO_NUMBERS_MESSAGE.
    EXPECT_TRUE(rows_from_page_data(json::array(), false).empty());
    EXPECT_TRUE(rows_from_page_data(nullptr, false).empty());
}

TEST(CancelRows, OrderedSetsFollowTheBoxDrawingMarks) {
    struct Case {
        const char* name;
        std::vector<std::string> marks; // one per row; rows are numbered 1, 2, ...
        std::vector<std::vector<std::string>> groups;
    };
    // Every member of a set carries the full group, itself included, and a plain row carries only
    // its own number. Traced for the marks ┌ │ (none) │: row 1 opens a set, row 2 joins it, row 3
    // closes it by having no mark, so row 4 finds no open set and stands alone as 4.
    const std::vector<Case> cases = {
        {"plain rows", {"", ""}, {{"1"}, {"2"}}},
        {"a set of three", {"┌", "│", "└"}, {{"1", "2", "3"}, {"1", "2", "3"}, {"1", "2", "3"}}},
        {"a set of two then a plain row", {"┌", "└", ""}, {{"1", "2"}, {"1", "2"}, {"3"}}},
        {"two sets back to back", {"┌", "└", "┌", "└"}, {{"1", "2"}, {"1", "2"}, {"3", "4"}, {"3", "4"}}},
        {"a plain row ends an open set", {"┌", "│", "", "│"}, {{"1", "2"}, {"1", "2"}, {"3"}, {"4"}}},
        {"marks without an opening", {"│", "└"}, {{"1"}, {"2"}}},
        {"an opening inside a set starts a new one", {"┌", "┌", "└"}, {{"1"}, {"2", "3"}, {"2", "3"}}},
        {"a lone opening", {"", "┌"}, {{"1"}, {"2"}}},
    };
    for (const auto& c : cases) {
        json raw = json::array();
        for (std::size_t i = 0; i < c.marks.size(); ++i) {
            // The ids are the positions counted from 1, which lets the expected groups above be
            // written as plain row numbers.
            raw.push_back(raw_row(std::to_string(i + 1), "本 " + std::to_string(i + 1), c.marks[i]));
        }
        const auto rows = rows_from_page_data(raw, true);
        ASSERT_EQ(rows.size(), c.groups.size()) << c.name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].group, c.groups[i]) << c.name << ", row " << i + 1;
        }
    }
}

TEST(CancelTitles, ExactTitleIgnoresWidthAndWhiteSpaceButNotCase) {
    // The ideographic space is dropped and the full-width ５ becomes 5, so both sides reduce to the
    // same string.
    EXPECT_EQ(exact_title("星屑の庭　５"), exact_title("星屑の庭5"));
    EXPECT_EQ(exact_title(" ＡＢＣ  物語\t上 "), "ABC物語上");
    EXPECT_NE(exact_title("abc"), exact_title("ABC"));
    EXPECT_EQ(exact_title(""), "");
}

// The rows are a non-const member, built anew for each test, so a test may append to them or
// replace them without affecting the others.
class CancelPlan : public ::testing::Test {
protected:
    // 1: plain; 2-4: a set of three; 5: plain with a twin title on 6 (cancelled); 7: disabled.
    std::vector<ReservationRow> rows = rows_from_page_data(
        json::array({raw_row("100001", "雨の図鑑"),
                     raw_row("100002", "星屑の庭 5", "┌"),
                     raw_row("100003", "星屑の庭 6", "│"),
                     raw_row("100004", "星屑の庭 7", "└"),
                     raw_row("100005", "ＡＢＣ 物語"),
                     json{{"id", "100006"}, {"title", "ABC物語"}, {"text", "ABC物語 取消済"}, {"control", nullptr}},
                     raw_row("100007", "森の歌", "", {{"onclick", "yoykCancel('100007')"}, {"disabled", true}})}),
        true);
    const std::string card = "1000200030";

    // Reads the fixture's rows at the time of the call, so changes a test has made to them count.
    // As in failure_of, only AppError is turned into a string.
    std::string failure_of_plan(const std::vector<CancellationTarget>& targets) {
        try {
            select_plan(rows, targets, card);
        } catch (const AppError& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

TEST_F(CancelPlan, OneVolumeOfAnOrderedSetPlansTheWholeSetInListOrder) {
    // The middle volume is named on purpose: the plan must reach back to 100002 as well as on to
    // 100004.
    const auto plan = select_plan(rows, {{card, "星屑の庭 6"}}, card);
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"100002", "100003", "100004"}));
    for (const auto& e : plan) {
        EXPECT_EQ(e.card, card);
        EXPECT_EQ(e.group, (std::vector<std::string>{"100002", "100003", "100004"}));
    }
    // Two volumes of the same set, and a plain one chosen after them: each once, in list order.
    const auto more = select_plan(rows, {{card, "星屑の庭 7"}, {card, "星屑の庭 5"}, {card, "雨の図鑑"}}, card);
    // 雨の図鑑 is asked for last but comes first in the plan, since the order follows the list and not
    // the targets. The two volumes of one set add its three numbers only once.
    EXPECT_EQ(ids(more), (std::vector<std::string>{"100001", "100002", "100003", "100004"}));
}

TEST_F(CancelPlan, ATitleDifferingInWidthOrSpacesIsFoundAndCancelledTwinsDoNotCount) {
    // 100005 has the full-width title and 100006 the plain one; both reduce to ABC物語. Only 100005
    // is still active, so the match counts as unique.
    EXPECT_EQ(ids(select_plan(rows, {{card, "ABC物語"}}, card)), std::vector<std::string>{"100005"});
    EXPECT_EQ(ids(select_plan(rows, {{card, "星屑の庭５"}}, card)).size(), 3u);
}

TEST_F(CancelPlan, ChoicesThatCannotBeMadeSafelyStop) {
    // The new row is read as a list of its own, hence the [0], and its group holds only 100008.
    // From here 雨の図鑑 is active twice, on 100001 and 100008.
    rows.push_back(rows_from_page_data(json::array({raw_row("100008", "雨の図鑑")}), true)[0]);
    EXPECT_EQ(failure_of_plan({{card, "雨の図鑑"}}), std::string("雨の図鑑") + CANCEL_NOT_UNIQUE_SUFFIX);
    // This title is on exactly one row, but its control is disabled; that gives the same message
    // as a title found twice or not at all.
    EXPECT_EQ(failure_of_plan({{card, "森の歌"}}), std::string("森の歌") + CANCEL_NOT_UNIQUE_SUFFIX);
    EXPECT_EQ(failure_of_plan({{card, "存在しない本"}}), std::string("存在しない本") + CANCEL_NOT_UNIQUE_SUFFIX);
    // An empty title never matches the rows whose first link is missing.
    rows.push_back(rows_from_page_data(json::array({raw_row("100009", "")}), true)[0]);
    // The message is the title as given followed by the suffix, so an empty title leaves the
    // suffix alone.
    EXPECT_EQ(failure_of_plan({{card, ""}}), std::string(CANCEL_NOT_UNIQUE_SUFFIX));
}

TEST_F(CancelPlan, AnOrderedSetWithAMemberThatCannotBeCancelledStops) {
    rows = rows_from_page_data(
        json::array({raw_row("200001", "第1巻", "┌"),
                     raw_row("200002", "第2巻", "│", {{"onclick", "yoykCancel('200002')"}, {"disabled", true}}),
                     raw_row("200003", "第3巻", "└")}),
        true);
    // The chosen volume could be cancelled by itself. The disabled second one stops the whole
    // plan, so that a set is not cancelled in part.
    EXPECT_EQ(failure_of_plan({{card, "第1巻"}}), CANCEL_SET_NOT_CANCELLABLE_MESSAGE);
}

// The same command again after a run that stopped between two presses: what was cancelled is
// said and left out, the rest of the set is planned whole, and its presses go ahead.
TEST_F(CancelPlan, ARerunAfterAStoppedRunPlansWhatIsLeftAndNamesWhatWasCancelled) {
    json first = raw_row("200001", "第1巻", "┌");
    // The cancelled row keeps its ┌, so it still opens the set and 200001 stays in the group of
    // the two rows left.
    first["text"] = "┌ 1\t第1巻\t取消済\t中央図書館";
    first["control"] = nullptr;
    rows = rows_from_page_data(
        json::array({first,
                     raw_row("200002", "第2巻", "│"),
                     raw_row("200003", "第3巻", "└"),
                     json{{"id", "200004"}, {"title", "雨の図鑑"}, {"text", "雨の図鑑 取消済"}, {"control", nullptr}}}),
        true);
    std::vector<std::string> already;
    const auto plan = select_plan(rows, {{card, "第1巻"}, {card, "第2巻"}, {card, "雨の図鑑"}}, card, &already);
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"200002", "200003"}));
    for (const auto& e : plan)
        EXPECT_EQ(e.group, (std::vector<std::string>{"200001", "200002", "200003"}));
    // Only titles that were asked for and found cancelled are named, in the order of the targets.
    // 第2巻 is missing because its row is still active.
    EXPECT_EQ(already, (std::vector<std::string>{"第1巻", "雨の図鑑"}));
    // The set of numbers cancelled in this run is empty, yet the press is allowed: 200001 was
    // already cancelled when the plan was made, so its state is no change.
    EXPECT_TRUE(may_press(rows, plan[0], plan, {}));
    // Everything asked for cancelled already: an empty plan, nothing refused.
    already.clear();
    EXPECT_TRUE(select_plan(rows, {{card, "第1巻"}}, card, &already).empty() == false)
        << "the set's rest stays planned";
    // A plain reservation has no other members to plan, so the result is an empty plan and not an
    // exception.
    EXPECT_TRUE(select_plan(rows, {{card, "雨の図鑑"}}, card, &already).empty());
    // A title on no row at all is still refused: it may be mistyped.
    EXPECT_EQ(failure_of_plan({{card, "存在しない本"}}), std::string("存在しない本") + CANCEL_NOT_UNIQUE_SUFFIX);
}

// The fresh read before each press, against a plan made for the set 100002-100004 and 100001.
TEST_F(CancelPlan, APressIsAllowedOnlyWhileTheRowAndItsWholeSetAreAsConfirmed) {
    const auto plan = select_plan(rows, {{card, "星屑の庭 6"}, {card, "雨の図鑑"}}, card);
    // The decisions below pick plan entries by index: 0 is the plain 100001, and 1 to 3 are the
    // set from 100002 to 100004.
    ASSERT_EQ(ids(plan), (std::vector<std::string>{"100001", "100002", "100003", "100004"}));
    const auto read = [](const json& raw) { return rows_from_page_data(raw, true); };
    const json plain = raw_row("100001", "雨の図鑑");
    const json set1 = raw_row("100002", "星屑の庭 5", "┌");
    const json set2 = raw_row("100003", "星屑の庭 6", "│");
    const json set3 = raw_row("100004", "星屑の庭 7", "└");
    // Tells apart the three answers of may_press: true is a press, false means that the row is no
    // longer active and can be passed over, and an AppError stops with its message. The last
    // argument holds the numbers this run has cancelled itself.
    const auto decision = [&](const json& raw, std::size_t entry, const std::set<std::string>& done = {}) {
        try {
            return std::string(may_press(read(raw), plan[entry], plan, done) ? "press" : "not active");
        } catch (const AppError& e) {
            return std::string(e.what());
        }
    };
    json renamed = set2;
    // Only the title field changes; the number, mark and control stay, so the refusal comes from
    // the title.
    renamed["title"] = "星屑の庭 6 特装版";
    json disabled = set3;
    disabled["control"]["disabled"] = true;
    // The │ mark makes the new row a member once it stands between set2 and set3; the fresh group
    // then has four numbers against three in the plan.
    json joined = raw_row("100009", "星屑の庭 8", "│");
    json last_of_two = set2;
    // The second volume now closes the set, as it would be drawn if 100004 had left the list.
    last_of_two["text"] = "└ 星屑の庭 6";

    EXPECT_EQ(decision(json::array({plain, set1, set2, set3}), 0), "press");
    // A row that has gone from the list is not an error: it gives false, as there is nothing left
    // to press.
    EXPECT_EQ(decision(json::array({set1, set2, set3}), 0), "not active");
    EXPECT_EQ(decision(json::array({plain, set1, set2, set3}), 1), "press");
    // A change anywhere in the set stops the first press of the set already.
    EXPECT_EQ(decision(json::array({plain, set1, renamed, set3}), 1), CANCEL_ROW_CHANGED_MESSAGE);
    EXPECT_EQ(decision(json::array({plain, set1, set2, disabled}), 1), CANCEL_ROW_CHANGED_MESSAGE);
    EXPECT_EQ(decision(json::array({plain, set1, set2, joined, set3}), 1), CANCEL_SET_CHANGED_MESSAGE);
    EXPECT_EQ(decision(json::array({plain, set1, last_of_two}), 1), CANCEL_SET_CHANGED_MESSAGE);
    // Cancelled elsewhere: the volume itself is no longer active, and the rest of its set stops.
    json first_gone = set2;
    // This is the second volume's row, redrawn with ┌ because 100002 has gone and it now opens the
    // set.
    first_gone["text"] = "┌ 星屑の庭 6";
    EXPECT_EQ(decision(json::array({plain, first_gone, set3}), 1), "not active");
    // The same list as above, but asked for 100003: its group has shrunk from three numbers to
    // two, and the empty done set does not account for 100002.
    EXPECT_EQ(decision(json::array({plain, first_gone, set3}), 2), CANCEL_SET_CHANGED_MESSAGE);
    // What this run cancelled itself is no change, whether the site drops the row or marks it.
    EXPECT_EQ(decision(json::array({plain, first_gone, set3}), 2, {"100002"}), "press");
    json marked = set1;
    marked["text"] = "┌ 星屑の庭 5 取消済";
    marked["control"] = nullptr;
    // Here the cancelled row stays in the list and in the group, but reads as cancelled. Listing
    // 100002 as done lets the press of 100003 go ahead.
    EXPECT_EQ(decision(json::array({plain, marked, set2, set3}), 2, {"100002"}), "press");
}

} // namespace
} // namespace shelfwise
