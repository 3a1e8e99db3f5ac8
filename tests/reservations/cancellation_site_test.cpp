// SPDX-License-Identifier: GPL-3.0-or-later
// Reservation cancellation against the demo library site in headless Chromium. The oracle is the
// site's own ledger of the cancellations it received: in every scenario, nothing outside the plan
// is ever cancelled, and after a change between the stages nothing is pressed for the changed set.

#include "../site/site_test_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <reservations/reservation_cancellation.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace site_test;

// The audit test expects this number as "***0011", its last four digits. CARD_B ends in other
// digits, so the two cards stay distinct when masked.
const std::string CARD_A = "1000300011";
const std::string CARD_B = "1000300022";

// Rows with the same non-empty group form an ordered set; the default empty group makes a plain
// reservation.
json reservation(const std::string& id, const std::string& title, const std::string& group = "") {
    return json{{"id", id}, {"title", title}, {"status", "予約中"}, {"position", 2}, {"group", group}};
}

// Card A: a plain reservation, an ordered set of three, another plain one and a cancelled row;
// card B: two plain reservations.
json base_fixture() {
    // Row 600106 is built by hand because the helper only makes rows with the status 予約中. It
    // carries neither position nor group.
    return json{{"today", "2026-12-20"},
                {"cards",
                 json::array({{{"card_number", CARD_A},
                               {"password", "pw-cancel-11"},
                               {"reservations",
                                json::array({reservation("600101", "雨の図鑑"),
                                             reservation("600102", "星屑の庭 5", "S1"),
                                             reservation("600103", "星屑の庭 6", "S1"),
                                             reservation("600104", "星屑の庭 7", "S1"),
                                             reservation("600105", "森の歌"),
                                             json{{"id", "600106"}, {"title", "霧の地図"}, {"status", "取消済"}}})}},
                              {{"card_number", CARD_B},
                               {"password", "pw-cancel-22"},
                               {"reservations",
                                json::array({reservation("600201", "砂の城"), reservation("600202", "湖の舟")})}}})}};
}

// The cards as handed to both stages. Numbers and passwords must match those in base_fixture, and
// a target whose card is not in this list counts as an unknown card.
json cards() {
    return json::array({{{"card_number", CARD_A}, {"password", "pw-cancel-11"}},
                        {{"card_number", CARD_B}, {"password", "pw-cancel-22"}}});
}

// Finds card A's reservation with this number in a fixture for editing.
json& reservation_of(json& fixture, const std::string& id) {
    // The search runs over the cards in order and returns the first match by reference into the
    // fixture, so edits must be made before the fixture is loaded. Once a case has changed an id,
    // the old number no longer finds the row.
    for (auto& card : fixture["cards"]) {
        for (auto& r : card["reservations"]) {
            if (r["id"] == id) {
                return r;
            }
        }
    }
    // A mistyped number fails the test here; otherwise the case would run on an unedited fixture
    // and prove nothing.
    throw std::runtime_error("no reservation " + id);
}

// Keeps the plan's order, so comparisons with this list check the order of the presses to come as
// well as their selection.
std::vector<std::string> ids(const std::vector<CancellationPlanEntry>& plan) {
    std::vector<std::string> out;
    for (const auto& e : plan) {
        out.push_back(e.id);
    }
    return out;
}

// Shared base of the scenarios. The site and the folder live for the whole suite, while each test
// gets a fresh fixture and scraper. A test loads or edits site data, calls prepare, passes the
// plan to execute, and then compares the results with what the site recorded. The plan is kept in
// last_plan_ so that TearDown can hold it against the ledger even where the test itself does not.
class CancellationSite : public SiteLogSuite {
protected:
    static void SetUpTestSuite() { start_site_and_folder("cancellation-site"); }
    static void TearDownTestSuite() { stop_site_and_folder(); }

    // The audit log is counted last, so that audits() later starts at the first line written after
    // this setup.
    void SetUp() override {
        load(base_fixture());
        scraper_ = std::make_unique<OPACScraper>(ordered_json{{"target_url", site_->login_url()}});
        scraper_->set_page_timing(8000, 10000);
        // A press that leads nowhere is waited out for a fraction of the real time.
        scraper_->set_reservation_timing(0.03, [](std::chrono::milliseconds) {});
        audit_lines_before_ = audit_lines().size();
    }

    // Only the plan of the latest prepare is compared. Tests that loop over several scenarios
    // reload the fixture each round, which starts the ledger anew, so ledger and plan belong to
    // the same round. With no plan prepared, last_plan_ is empty and any ledger entry at all is a
    // failure.
    void TearDown() override {
        // The safety property of every scenario: the site received no cancellation outside the plan.
        std::set<std::string> planned;
        // The key joins card and number, for example "1000300022/600201", so a right number
        // cancelled on the wrong card is still caught.
        for (const auto& e : last_plan_) {
            planned.insert(e.card + "/" + e.id);
        }
        for (const auto& entry : ledger()) {
            EXPECT_TRUE(planned.count(entry["card"].get<std::string>() + "/" + entry["id"].get<std::string>()))
                << "cancelled outside the plan: " << entry.dump();
        }
    }

    // Loading replaces the site's data and also starts its ledger and request counts again; the
    // looping tests depend on this when they expect one request or three entries in each round. It
    // must come before prepare, which reads the lists.
    static void load(const json& fixture) { admin_post(*site_, "/__admin/fixture", fixture); }

    // The assignment happens only when the preparation returns. If it throws, last_plan_ keeps its
    // former value, which is why the refusal test clears it first.
    std::vector<CancellationPlanEntry> prepare(const std::vector<CancellationTarget>& targets) {
        last_plan_ = prepare_cancellations(*scraper_, cards(), targets, log(), progress());
        return last_plan_;
    }
    // Turns the outcome into text so that a table can state it: the message of an AppError, or
    // "(no failure)" when a plan came back. Other exception types pass through and fail the test.
    std::string preparation_failure(const std::vector<CancellationTarget>& targets) {
        try {
            prepare(targets);
        } catch (const AppError& e) {
            return e.what();
        }
        return "(no failure)";
    }
    // Starts the second stage with its own progress callback, so the forward-only check begins
    // afresh. Results are expected in the order of the plan.
    std::vector<CancellationResult> execute(const std::vector<CancellationPlanEntry>& plan) {
        return execute_cancellations(*scraper_, cards(), plan, log(), progress());
    }
    // The bar's texts of the stages so far, each event checked to keep the bar moving forward.
    ProgressCallback progress() {
        // Called once per stage. Without this reset the low first value of the execution would be
        // compared with the end of the preparation and fail. The texts are not cleared, so
        // progress_ holds both stages one after the other.
        last_permille_ = -1;
        return [this](const RunProgress& where) {
            // The text is stored before the check so that a failure message can print the event
            // that caused it. Equal values pass: 400 after 400 is accepted, 390 after 400 is not.
            progress_.push_back(run_progress_text(where));
            EXPECT_GE(run_progress_permille(where), last_permille_) << progress_.back();
            last_permille_ = run_progress_permille(where);
        };
    }

    // The lambda captures the fixture, so it must not be called after the test has ended. The lock
    // keeps lines arriving on different threads from corrupting the vector.
    LogCallback log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }

    // Every cancellation the site received, of all cards, in arrival order, each with its card.
    static std::vector<json> ledger() {
        std::vector<json> out;
        // The state is held in a named variable because looping directly over a member of the
        // returned temporary would leave the loop with a dangling reference.
        const json state = admin_state(*site_);
        for (const auto& card : state["cards"]) {
            // Taken by value on purpose: the card number is added to the copy, while the state
            // itself is const.
            for (json entry : card["cancellations"]) {
                entry["card"] = card["card_number"];
                out.push_back(entry);
            }
        }
        // The site groups its entries by card, so collecting gives card order, not time order. In
        // the card order test, card A's 600101 would come first, although it arrived after 600201
        // and 600202; sorting by seq restores the arrival order.
        std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return a["seq"] < b["seq"]; });
        return out;
    }
    // An id here means that the request arrived, not that the row went away: a cancellation the
    // site ignored is listed too.
    static std::vector<std::string> ledger_ids() {
        std::vector<std::string> out;
        for (const auto& e : ledger()) {
            out.push_back(e["id"]);
        }
        return out;
    }
    // What the site still holds for one card, in list order. Rows already marked cancelled are
    // included, which is why 600106 shows up in the expected list. An unknown card gives an empty
    // list.
    static std::vector<std::string> site_reservations(const std::string& card_number) {
        std::vector<std::string> out;
        const json state = admin_state(*site_);
        for (const auto& card : state["cards"]) {
            if (card["card_number"] == card_number) {
                for (const auto& r : card["reservations"]) {
                    out.push_back(r["id"]);
                }
            }
        }
        return out;
    }
    // Reads the whole log, including lines of earlier tests in the suite. If the log cannot be
    // opened, the result is empty.
    static std::vector<std::string> audit_lines() {
        std::vector<std::string> out;
        std::ifstream in(get_audit_log_path());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    // The audit records this test wrote with the given event.
    std::vector<json> audits(const std::string& event) const {
        std::vector<json> out;
        const auto all = audit_lines();
        // Skipping by line count works only while the log is appended to; if it were truncated
        // during a test, new records would be missed.
        for (std::size_t i = audit_lines_before_; i < all.size(); ++i) {
            json record = json::parse(all[i], nullptr, false);
            // The discarded check has to come first: parsing runs without exceptions, so a broken
            // line gives a discarded value, and value() throws on anything that is not an object.
            if (!record.is_discarded() && record.value("event", "") == event) {
                out.push_back(record);
            }
        }
        return out;
    }

    std::unique_ptr<OPACScraper> scraper_;
    std::vector<CancellationPlanEntry> last_plan_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> progress_;
    int last_permille_ = -1;
    std::size_t audit_lines_before_ = 0;
};

TEST_F(CancellationSite, TheSecondVolumeOfAnOrderedSetCancelsTheWholeSetAndNothingElse) {
    // The target is typed with a full-width space and digit while the site's title has plain ones,
    // so the match has to treat the two forms as equal. Naming volume 6 alone must bring in
    // volumes 5 and 7, which share its group.
    const auto plan = prepare({{CARD_A, "星屑の庭　６"}});
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"600102", "600103", "600104"}));
    EXPECT_TRUE(ledger().empty()) << "preparation only reads";
    EXPECT_EQ(request_count(*site_, "cancel_confirm"), 0);

    const auto results = execute(plan);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
        EXPECT_EQ(r.result, CANCEL_RESULT_DONE) << r.id;
        EXPECT_EQ(r.card, CARD_A);
    }
    EXPECT_EQ(ledger_ids(), (std::vector<std::string>{"600102", "600103", "600104"}));
    // Each of the three went through the site's confirmation page rather than being cancelled
    // directly by the first press.
    for (const auto& e : ledger()) {
        EXPECT_EQ(e["via"], "confirm_page");
    }
    // The set is gone, both plain rows are untouched, and the row cancelled long before stays
    // listed.
    EXPECT_EQ(site_reservations(CARD_A), (std::vector<std::string>{"600101", "600105", "600106"}));

    // One submit and one result record per reservation, the card masked.
    const auto submits = audits("reservation_cancel_submit");
    const auto outcomes = audits("reservation_cancel_result");
    ASSERT_EQ(submits.size(), 3u);
    ASSERT_EQ(outcomes.size(), 3u);
    // Index 1 is the middle volume, which shows that the submit records follow the order of the
    // plan.
    EXPECT_EQ(submits[1]["reservation_id"], "600103");
    EXPECT_EQ(submits[1]["title"], "星屑の庭 6");
    EXPECT_EQ(submits[1]["user_id"], "***0011");
    EXPECT_EQ(outcomes[2]["result"], CANCEL_RESULT_DONE);
    EXPECT_EQ(outcomes[2]["level"], "INFO");
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix without scanning the id.
    EXPECT_TRUE(submits[0]["run_id"].get<std::string>().rfind("cancel-", 0) == 0);
    // Looks at the complete log, not just this test's share. The fragment "pw-cancel" is common to
    // both cards' passwords, so neither may appear.
    for (const auto& line : audit_lines()) {
        EXPECT_EQ(line.find(CARD_A), std::string::npos) << line;
        EXPECT_EQ(line.find("pw-cancel"), std::string::npos) << line;
    }
}

TEST_F(CancellationSite, CardsAreHandledInTheOrderOfTheirFirstTarget) {
    // Card B is named first and again last, with spaces around its number that must be trimmed.
    // Its two targets join into one group ahead of card A. Within the card the site's list
    // decides: 600201 precedes 600202 although 湖の舟 was asked for first. The progress texts below
    // count items only for card B; card A, with a single reservation, shows no item count.
    const auto plan = prepare({{CARD_B, "湖の舟"}, {CARD_A, "雨の図鑑"}, {" " + CARD_B + " ", "砂の城"}});
    ASSERT_EQ(ids(plan), (std::vector<std::string>{"600201", "600202", "600101"}));
    EXPECT_EQ(plan[0].card, CARD_B);
    EXPECT_EQ(plan[2].card, CARD_A);
    const auto results = execute(plan);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
        EXPECT_EQ(r.result, CANCEL_RESULT_DONE) << r.id;
    }
    EXPECT_EQ(ledger_ids(), (std::vector<std::string>{"600201", "600202", "600101"}));
    // Preparation reads each card; execution reads before and after every press.
    EXPECT_EQ(progress_,
              (std::vector<std::string>{"カード 1/2・サインイン",
                                        "カード 1/2・予約一覧",
                                        "カード 2/2・サインイン",
                                        "カード 2/2・予約一覧",
                                        "カード 1/2・サインイン",
                                        "カード 1/2・2件中1件目・予約一覧",
                                        "カード 1/2・2件中1件目・申込み",
                                        "カード 1/2・2件中1件目・確認",
                                        "カード 1/2・2件中2件目・予約一覧",
                                        "カード 1/2・2件中2件目・申込み",
                                        "カード 1/2・2件中2件目・確認",
                                        "カード 2/2・サインイン",
                                        "カード 2/2・予約一覧",
                                        "カード 2/2・申込み",
                                        "カード 2/2・確認"}));
}

// A case's name as a test name: letters and digits, the rest as underscores.
std::string test_name(std::string name) {
    // Works on its own copy, so "a title of 100 KB" becomes "a_title_of_100_KB". The cast is
    // needed because isalnum is undefined for negative char values. Names must still differ after
    // the replacement, since GoogleTest refuses duplicate test names.
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

// Each case of the tables below is a test of its own: every case starts browsers, and a table of
// them in one test takes minutes on a busy machine.
struct UntrustedCase {
    const char* name;
    // Edits a fresh base fixture before it is loaded. It does nothing where the targets themselves
    // are what is wrong.
    std::function<void(json&)> spoil;
    std::vector<CancellationTarget> targets;
    // The complete expected text, compared exactly; "(no failure)" stands for a preparation that
    // returns, with an empty plan.
    std::string message;
};

// Two kinds of refusal are told apart. A target without exactly one cancellable row is refused by
// its title. A malformed or duplicate number, or a control that does not match its row, refuses
// the whole list, even when the target is a different, sound row: 600105 gets a bad number while
// 雨の図鑑, row 600101, is asked for.
std::vector<UntrustedCase> untrusted_cases() {
    const std::string big_title(100 * 1024, 'x');
    return {
        {"no targets", [](json&) {}, {}, CANCEL_UNKNOWN_CARD_MESSAGE},
        {"a card that is not registered", [](json&) {}, {{"9999999999", "雨の図鑑"}}, CANCEL_UNKNOWN_CARD_MESSAGE},
        {"a title reserved twice",
         [](json& f) { reservation_of(f, "600105")["title"] = "雨の図鑑"; },
         {{CARD_A, "雨の図鑑"}},
         std::string("雨の図鑑") + CANCEL_NOT_UNIQUE_SUFFIX},
        // Cancelled already (a run stopped half-way): named in the log and left out, not refused.
        {"a title only a cancelled row has", [](json&) {}, {{CARD_A, "霧の地図"}}, "(no failure)"},
        {"a disabled control",
         [](json& f) { reservation_of(f, "600105")["cancel_enabled"] = false; },
         {{CARD_A, "森の歌"}},
         std::string("森の歌") + CANCEL_NOT_UNIQUE_SUFFIX},
        {"a missing control",
         [](json& f) { reservation_of(f, "600105")["cancel_control"] = "none"; },
         {{CARD_A, "森の歌"}},
         std::string("森の歌") + CANCEL_NOT_UNIQUE_SUFFIX},
        {"a set with a member that cannot be cancelled",
         [](json& f) { reservation_of(f, "600104")["cancel_enabled"] = false; },
         {{CARD_A, "星屑の庭 5"}},
         CANCEL_SET_NOT_CANCELLABLE_MESSAGE},
        {"two rows with one number",
         [](json& f) { reservation_of(f, "600105")["id"] = "600101"; },
         {{CARD_A, "森の歌"}},
         CANCEL_DUPLICATE_NUMBER_MESSAGE},
        {"a number with letters",
         [](json& f) { reservation_of(f, "600105")["id"] = "6001O5"; },
         {{CARD_A, "雨の図鑑"}},
         CANCEL_NUMBER_FORMAT_MESSAGE},
        {"a number of 40 digits",
         [](json& f) { reservation_of(f, "600105")["id"] = std::string(40, '6'); },
         {{CARD_A, "雨の図鑑"}},
         CANCEL_NUMBER_FORMAT_MESSAGE},
        {"a control calling another row's number",
         [](json& f) { reservation_of(f, "600105")["cancel_onclick"] = "yoykCancel('600101')"; },
         {{CARD_A, "雨の図鑑"}},
         CANCEL_CONTROL_MISMATCH_MESSAGE},
        {"an onclick with quotes and script",
         [](json& f) {
             // The first call does name the row's own number, but the extra script after it must
             // still make the control count as a mismatch.
             reservation_of(f, "600101")["cancel_onclick"] = "yoykCancel('600101');yoykCancel(\"600105\");alert('x')";
         },
         {{CARD_A, "森の歌"}},
         CANCEL_CONTROL_MISMATCH_MESSAGE},
        {"a title of 100 KB", [](json&) {}, {{CARD_A, big_title}}, big_title + CANCEL_NOT_UNIQUE_SUFFIX},
    };
}

class UntrustedLists : public CancellationSite, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UntrustedLists, StopThePreparation) {
    // A copy is required: the table is a temporary, and a reference into it would dangle after
    // this statement.
    const UntrustedCase c = untrusted_cases().at(GetParam());
    json fixture = base_fixture();
    c.spoil(fixture);
    load(fixture);
    last_plan_.clear();
    EXPECT_EQ(preparation_failure(c.targets), c.message) << c.name;
    // Holds for the case without a failure too, where the only target is already cancelled and
    // leaves nothing to plan.
    EXPECT_TRUE(last_plan_.empty()) << c.name;
    EXPECT_TRUE(ledger().empty()) << c.name;
    EXPECT_EQ(request_count(*site_, "cancel_confirm"), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(CancellationSite,
                         UntrustedLists,
                         ::testing::Range<std::size_t>(0, untrusted_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // The name points at a string literal, so it stays valid after the
                             // temporary table is destroyed.
                             return test_name(untrusted_cases().at(info.param).name);
                         });

struct StageChangeCase {
    const char* name;
    json change; // applied to the reservation from the second read of the list on
    std::string changed_id;
    std::vector<std::string> results; // for 600101, then the set 600102-600104
    // The numbers expected in the site's ledger, in order of arrival; empty when nothing may be
    // pressed.
    std::vector<std::string> cancelled;
};

// The expectations encode how far a change reaches. A plain row that is gone or marked cancelled
// is reported as not active and the run goes on to the set. A renamed plain row ends the card, so
// the unchanged set gets the same error. Within the set, an altered row gives the row message,
// while a changed membership gives the set message; either way none of its volumes is pressed.
// 600101 comes before the set, so it is already cancelled by then.
std::vector<StageChangeCase> stage_change_cases() {
    const std::string row_changed = std::string(CANCEL_RESULT_ERROR_PREFIX) + CANCEL_ROW_CHANGED_MESSAGE;
    const std::string set_changed = std::string(CANCEL_RESULT_ERROR_PREFIX) + CANCEL_SET_CHANGED_MESSAGE;
    return {
        {"a plain reservation cancelled elsewhere",
         {{"after_read", 1}, {"remove", true}},
         "600101",
         {CANCEL_RESULT_NOT_ACTIVE, CANCEL_RESULT_DONE, CANCEL_RESULT_DONE, CANCEL_RESULT_DONE},
         {"600102", "600103", "600104"}},
        {"a plain reservation marked cancelled elsewhere",
         {{"after_read", 1}, {"status", "取消済"}},
         "600101",
         {CANCEL_RESULT_NOT_ACTIVE, CANCEL_RESULT_DONE, CANCEL_RESULT_DONE, CANCEL_RESULT_DONE},
         {"600102", "600103", "600104"}},
        {"a plain reservation renamed",
         {{"after_read", 1}, {"title", "雨の図鑑 新装版"}},
         "600101",
         {row_changed, row_changed, row_changed, row_changed},
         {}},
        {"the last volume of the set renamed",
         {{"after_read", 1}, {"title", "星屑の庭 7 限定版"}},
         "600104",
         {CANCEL_RESULT_DONE, row_changed, row_changed, row_changed},
         {"600101"}},
        {"the middle volume no longer cancellable",
         {{"after_read", 1}, {"cancel_enabled", false}},
         "600103",
         {CANCEL_RESULT_DONE, row_changed, row_changed, row_changed},
         {"600101"}},
        {"a plain reservation joining the set",
         {{"after_read", 1}, {"group", "S1"}},
         "600105",
         {CANCEL_RESULT_DONE, set_changed, set_changed, set_changed},
         {"600101"}},
        {"the first volume of the set cancelled elsewhere",
         {{"after_read", 1}, {"remove", true}},
         "600102",
         {CANCEL_RESULT_DONE, CANCEL_RESULT_NOT_ACTIVE, set_changed, set_changed},
         {"600101"}},
        {"the last volume leaving the set",
         {{"after_read", 1}, {"group", ""}},
         "600104",
         {CANCEL_RESULT_DONE, set_changed, set_changed, set_changed},
         {"600101"}},
    };
}

class StageChanges : public CancellationSite, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(StageChanges, StopThePressesForTheChangedSet) {
    const StageChangeCase c = stage_change_cases().at(GetParam());
    json fixture = base_fixture();
    // The change is stored with the row and takes effect after the first read, so the preparation
    // still sees the original list and the execution sees the altered one.
    reservation_of(fixture, c.changed_id)["change"] = c.change;
    load(fixture);
    const auto plan = prepare({{CARD_A, "雨の図鑑"}, {CARD_A, "星屑の庭 5"}});
    // Stops the test before any press if the plan is not the original four, since the results
    // below are matched by position.
    ASSERT_EQ(ids(plan), (std::vector<std::string>{"600101", "600102", "600103", "600104"})) << c.name;
    const auto results = execute(plan);
    std::vector<std::string> got;
    for (const auto& r : results) {
        got.push_back(r.result);
    }
    EXPECT_EQ(got, c.results) << c.name;
    EXPECT_EQ(ledger_ids(), c.cancelled) << c.name;
}

INSTANTIATE_TEST_SUITE_P(CancellationSite,
                         StageChanges,
                         ::testing::Range<std::size_t>(0, stage_change_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return test_name(stage_change_cases().at(info.param).name);
                         });

// Dismissing the box means the site receives nothing, so the outcome stays unconfirmed. The four
// results are the three volumes of card A, where the second and third are skipped after the first,
// and then card B's own attempt.
TEST_F(CancellationSite, AConfirmBoxIsDismissedAndTheCardStopsAtTheUnconfirmedCancellation) {
    admin_post(*site_, "/__admin/scenario", {{"cancel_flow", "dialog"}});
    const auto plan = prepare({{CARD_A, "星屑の庭 5"}, {CARD_B, "砂の城"}});
    const auto results = execute(plan);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].result, CANCEL_RESULT_UNCONFIRMED);
    EXPECT_EQ(results[1].result, CANCEL_RESULT_SKIPPED);
    EXPECT_EQ(results[2].result, CANCEL_RESULT_SKIPPED);
    // The other card is still handled.
    EXPECT_EQ(results[3].id, "600201");
    EXPECT_EQ(results[3].result, CANCEL_RESULT_UNCONFIRMED);
    EXPECT_TRUE(ledger().empty());
    EXPECT_EQ(audits("reservation_cancel_result").at(0)["level"], "WARN");
}

// Each round is refused at the confirmation page: it is requested once, for the first reservation,
// and the final step is not requested at all. The targets are given in reverse, yet 600101 is
// tried first because the plan follows the site's list.
TEST_F(CancellationSite, AConfirmationPageNotBoundToTheNumberIsNotConfirmed) {
    for (const char* style : {"other_number", "two_buttons", "other_label"}) {
        // Reloading makes the counts below belong to one style; without it the second round would
        // see two confirmation requests.
        load(base_fixture());
        admin_post(*site_, "/__admin/scenario", {{"cancel_confirm_page", style}});
        const auto results = execute(prepare({{CARD_A, "森の歌"}, {CARD_A, "雨の図鑑"}}));
        ASSERT_EQ(results.size(), 2u) << style;
        EXPECT_EQ(results[0].id, "600101") << style;
        EXPECT_EQ(results[0].result, CANCEL_RESULT_UNCONFIRMED) << style;
        EXPECT_EQ(results[1].result, CANCEL_RESULT_SKIPPED) << style;
        EXPECT_EQ(request_count(*site_, "cancel_confirm"), 1) << style;
        EXPECT_EQ(request_count(*site_, "cancel_done"), 0) << style;
        EXPECT_TRUE(ledger().empty()) << style;
    }
}

// The outcome is judged by reading the list again, not by the press having gone through. Here the
// site records the request as ignored and keeps the row, so the next reservation is skipped.
TEST_F(CancellationSite, ARowThatStaysAfterThePressIsNotTakenAsCancelled) {
    admin_post(*site_, "/__admin/scenario", {{"cancel_outcome", "stays"}});
    const auto results = execute(prepare({{CARD_A, "雨の図鑑"}, {CARD_A, "森の歌"}}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].result, CANCEL_RESULT_UNCONFIRMED);
    EXPECT_EQ(results[1].result, CANCEL_RESULT_SKIPPED);
    ASSERT_EQ(ledger().size(), 1u);
    EXPECT_EQ(ledger()[0]["outcome"], "ignored");
}

TEST_F(CancellationSite, OtherWaysOfTheSiteToAnswerAPress) {
    struct Case {
        const char* name;
        json scenario;
        const char* via;
    };
    const Case cases[] = {
        {"the row stays marked cancelled", {{"cancel_outcome", "marked"}}, "confirm_page"},
        {"cancelled at once, without a confirmation page", {{"cancel_flow", "direct"}}, "direct"},
    };
    // Both answers count as done: a row that remains but is marked cancelled, and a row cancelled
    // without a confirmation page. Volume 7 again stands for its whole set, hence three entries
    // per round.
    for (const auto& c : cases) {
        load(base_fixture());
        admin_post(*site_, "/__admin/scenario", c.scenario);
        const auto results = execute(prepare({{CARD_A, "星屑の庭 7"}}));
        ASSERT_EQ(results.size(), 3u) << c.name;
        for (const auto& r : results) {
            EXPECT_EQ(r.result, CANCEL_RESULT_DONE) << c.name << " " << r.id;
        }
        ASSERT_EQ(ledger().size(), 3u) << c.name;
        EXPECT_EQ(ledger()[0]["via"], c.via) << c.name;
    }
}

TEST_F(CancellationSite, AListPageThatFailsEndsOnlyThatCard) {
    // Reads of card A: 1 preparation, 2 before the first press, 3 after it (fails).
    scraper_->set_page_wait_limit(OPACScraper::PageWait::status_list, 2500);
    json fixture = base_fixture();
    // Index 0 is card A, so card B's reads are unaffected. The inner list holds the numbers of the
    // reads that fail, here only the third.
    fixture["cards"][0]["scenario"] = {{"fail_reads", {{"usrrsv", {3}}}}};
    load(fixture);
    const auto results = execute(prepare({{CARD_A, "雨の図鑑"}, {CARD_A, "森の歌"}, {CARD_B, "湖の舟"}}));
    ASSERT_EQ(results.size(), 3u);
    // Only the start of the message is compared, as the detail after the colon is not fixed by
    // this test.
    const std::string prefix = std::string(CANCEL_RESULT_ERROR_PREFIX) + "予約情報の取得に失敗しました: ";
    EXPECT_EQ(results[0].result.rfind(prefix, 0), 0u) << results[0].result;
    // The second reservation takes over the error of the first without being pressed: 600105 is
    // missing from the ledger below.
    EXPECT_EQ(results[1].result, results[0].result);
    EXPECT_EQ(results[2].result, CANCEL_RESULT_DONE);
    // The press before the failed read reached the site; the result does not claim it.
    EXPECT_EQ(ledger_ids(), (std::vector<std::string>{"600101", "600202"}));
}

TEST_F(CancellationSite, AListOfFiveHundredRowsCancelsExactlyTheChosenOne) {
    // A page of five hundred rows can take seconds to draw on a busy machine; nothing here waits
    // for something that never comes, so the list gets the product's own time.
    scraper_->set_page_timing(45000, 10000);
    json fixture = base_fixture();
    // A reference into the fixture, so the new array replaces card B's list in place before
    // loading.
    json& list = fixture["cards"][1]["reservations"];
    list = json::array();
    for (int i = 0; i < 500; ++i) {
        // Numbers and titles run in step, so i = 417 gives 800417. Titles such as "長い一覧の本 41" are
        // beginnings of the target, so only a match on the whole title finds a single row.
        list.push_back(reservation(std::to_string(800000 + i), "長い一覧の本 " + std::to_string(i)));
    }
    load(fixture);
    const auto plan = prepare({{CARD_B, "長い一覧の本 417"}});
    ASSERT_EQ(ids(plan), std::vector<std::string>{"800417"});
    const auto results = execute(plan);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, CANCEL_RESULT_DONE);
    EXPECT_EQ(ledger_ids(), std::vector<std::string>{"800417"});
    // 500 rows less the one cancelled.
    EXPECT_EQ(site_reservations(CARD_B).size(), 499u);
}

TEST_F(CancellationSite, AnEmptyListReadsAsNoRows) {
    json fixture = base_fixture();
    fixture["cards"][1]["reservations"] = json::array();
    load(fixture);
    // The message is the one for a title without a matching row, which shows that an empty list
    // counts as a successful read and not as a page that failed to load.
    EXPECT_EQ(preparation_failure({{CARD_B, "砂の城"}}), std::string("砂の城") + CANCEL_NOT_UNIQUE_SUFFIX);
}

} // namespace
} // namespace shelfwise
