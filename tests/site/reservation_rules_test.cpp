// SPDX-License-Identifier: GPL-3.0-or-later
// The submission's rules that decide from texts alone: masking of the debug record, the order of
// the site's dialogs after an ordered application, which cart rows and selects belong to a group,
// and the diagnostic lines built from site text.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/text.h>
#include <site/reservation_support.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

namespace rs = reservation_support;

// Feeds hand-written HTML, dialog records, cart rows and select lists to the reservation helpers
// and compares the decisions and log lines they return, without opening a page. The masking,
// dialog and line tests call their helpers directly. The cart and receipt tests use a fixture,
// because their plans ask a callback whether item i accepts a row's text, and that callback goes
// through the matcher of a live scraper session. Items built here share one row and group, so a
// test varies only series and volume. Indices in a plan refer back to the lists passed in, so
// their order matters.
CandidateItem make_item(const std::string& series, int volume, const std::string& keyword2 = "") {
    CandidateItem item;
    item.row = 7;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.keyword2 = keyword2;
    item.target_volume = volume;
    item.order_group = "row-7";
    // Stays 3 however many items a test puts in its list; the planning calls take the real count
    // as an argument.
    item.order_group_size = 3;
    item.candidate_id = make_candidate_id(series, volume, item.row);
    return item;
}

// The real cart-row rule, through a scraper whose audit records land in a scratch folder.
class ReservationRules : public ::testing::Test {
protected:
    // Runs once, before the first fixture object and its scraper are constructed, so the
    // redirected folders are already in the environment by then. The last argument of setenv
    // replaces values that are already set.
    static void SetUpTestSuite() {
        const auto folder = std::filesystem::temp_directory_path() / "reservation-rules-test";
        std::filesystem::create_directories(folder);
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    // The callable keeps a reference to the list, not a copy, so the vector must outlive it. Its
    // index counts positions in that same list, so the item count given to a plan must be the size
    // of this vector.
    rs::RowAcceptor acceptor(const std::vector<CandidateItem>& items) {
        return [this, &items](std::size_t i, const std::string& text) {
            return scraper_.session().matcher()._candidate_cart_row_matches(items[i], text);
        };
    }
    // GoogleTest builds a new fixture object for each test, so session state does not carry over
    // from one test to the next.
    OPACScraper scraper_;
};

// Two rules meet here. A field recognised as secret loses its whole value to ***MASKED***, while a
// run of 6 to 12 digits elsewhere becomes ***MASKED_NUMBER***. The field rule wins: 1000200030 in
// usrcardnumber gives ***MASKED***, but in keyword it gives ***MASKED_NUMBER***.
TEST(ReservationRulesMasking, DebugHtmlTable) {
    struct Case {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The expected texts also fix what must survive: quote style, letter case and attribute order
    // stay as they were, and an unterminated value is masked without a closing quote being added.
    const std::vector<Case> cases = {
        {"ordinary input keeps its value",
         R"(<input type="text" name="title" value="星屑の庭">)",
         R"(<input type="text" name="title" value="星屑の庭">)"},
        {"password type, double quotes",
         R"(<input type="password" name="x" value="s3cret">)",
         R"(<input type="password" name="x" value="***MASKED***">)"},
        {"password type, single quotes, upper case",
         R"(<INPUT TYPE='password' VALUE='s3cret'>)",
         R"(<INPUT TYPE='password' VALUE='***MASKED***'>)"},
        {"card field",
         R"(<input name="usrcardnumber" value="1000200030">)",
         R"(<input name="usrcardnumber" value="***MASKED***">)"},
        {"login id, value before the id",
         R"(<input value="abc" id="LoginId">)",
         R"(<input value="***MASKED***" id="LoginId">)"},
        {"user field unquoted", R"(<input name=userid value=abc>)", R"(<input name=userid value=***MASKED***>)"},
        {"field named password",
         R"(<input name="password" value="pw">)",
         R"(<input name="password" value="***MASKED***">)"},
        {"data attribute is no value",
         R"(<input name="card" data-value="keep" value="x">)",
         R"(<input name="card" data-value="keep" value="***MASKED***">)"},
        {"card number in an ordinary field",
         R"(<input name="keyword" value="1000200030">)",
         R"(<input name="keyword" value="***MASKED_NUMBER***">)"},
        {"ten digits in text", "<p>カード 1000200030 です</p>", "<p>カード ***MASKED_NUMBER*** です</p>"},
        {"six and twelve digits", "123456 / 123456789012", "***MASKED_NUMBER*** / ***MASKED_NUMBER***"},
        {"five and thirteen digits stay", "12345 / 1234567890123", "12345 / 1234567890123"},
        {"full-width digits", "番号１０００２０００３０", "番号***MASKED_NUMBER***"},
        {"other tags untouched",
         R"(<inputs value="x" name="card"><p>a</p>)",
         R"(<inputs value="x" name="card"><p>a</p>)"},
        {"unterminated tag", R"(<input name="pass" value="abc)", R"(<input name="pass" value="***MASKED***)"},
        {"self-closing", R"(<input type="password" value="a"/>)", R"(<input type="password" value="***MASKED***"/>)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OPACScraper::_mask_reservation_debug_html(c.html), c.expected) << c.name;
    }
    // Broken bytes and a huge page neither crash nor leave a number behind.
    std::string big = std::string("\xff\xfe<input name=\"card\" value=\"1000200030\">") + std::string(200000, 'x');
    // Each round adds 17 bytes with an input tag that never closes, about 34,000 bytes in all, so
    // the masking must get past thousands of false tag starts and still find the number before
    // each one.
    for (int i = 0; i < 2000; ++i) {
        big += " 1000200030<input";
    }
    const std::string masked = OPACScraper::_mask_reservation_debug_html(big);
    EXPECT_EQ(masked.find("1000200030"), std::string::npos);
}

// A lone confirmation leaves the sequence undecided, and what follows it settles the outcome. A
// failed OK press outranks the dialog's class: a success box after a confirmation gives
// ACCEPT_FAILED when its press failed.
TEST(ReservationRulesDialogs, OrderedSequenceTable) {
    using D = DialogClass;
    using O = OrderedOutcome;
    struct Dialog {
        DialogClass classification;
        bool accepted;
    };
    struct Case {
        std::vector<Dialog> dialogs;
        OrderedOutcome outcome; // at the limit when no dialog decides
        std::string line_prefix;
    };
    const std::vector<Case> cases = {
        {{{D::CONFIRMATION, true}, {D::SUCCESS, true}},
         O::SUCCESS_DIALOG,
         "順番予約の完了通知「予約登録出来ました。」を確認しました"},
        {{{D::SUCCESS, true}}, O::SUCCESS_WITHOUT_CONFIRMATION, "確認前に完了ダイアログが表示されたため"},
        {{{D::CONFIRMATION, true}, {D::CONFIRMATION, true}},
         O::UNEXPECTED_DIALOG,
         "順番予約の確認ダイアログが重複して"},
        {{{D::CONFIRMATION, true}, {D::REFUSAL, true}}, O::ERROR_DIALOG, "順番予約のエラー通知を確認しました: "},
        {{{D::REFUSAL, true}}, O::ERROR_DIALOG, "順番予約のエラー通知を確認しました: "},
        {{{D::UNKNOWN, true}}, O::UNKNOWN_DIALOG, "判別できない予約ダイアログを検出しました: "},
        {{{D::CONFIRMATION, false}}, O::ACCEPT_FAILED, "順番予約ダイアログのOK処理に失敗しました: type=confirmation"},
        {{{D::CONFIRMATION, true}, {D::SUCCESS, false}},
         O::ACCEPT_FAILED,
         "順番予約ダイアログのOK処理に失敗しました: type=success"},
        {{{D::CONFIRMATION, true}}, O::CONFIRMATION_ONLY, "順番予約の確認ダイアログは承認しましたが"},
        {{}, O::NONE, ""},
    };
    for (const auto& c : cases) {
        // A new sequence for each case, because it remembers whether a confirmation has already
        // been taken.
        rs::OrderedDialogSequence sequence;
        std::optional<rs::OrderedDialogStep> step;
        for (const auto& d : c.dialogs) {
            CandidateDialogRecord record;
            // The text is made from the class name and the class is set by hand, so the classifier
            // plays no part in this table.
            record.message = std::string("ダイアログ ") + to_text(d.classification);
            record.classification = d.classification;
            record.accept_success = d.accepted;
            step = sequence.take(record);
            if (step) {
                break;
            }
        }
        // Only a run in which no dialog decided is asked for its result at the limit: one accepted
        // confirmation then gives CONFIRMATION_ONLY, and no dialog at all gives NONE.
        const rs::OrderedDialogStep decided = step ? *step : sequence.at_limit();
        EXPECT_EQ(decided.outcome, c.outcome) << to_text(c.outcome);
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with check; the rest of the line may carry the dialog's own text.
        EXPECT_EQ(decided.log_line.rfind(c.line_prefix, 0), 0u) << decided.log_line;
    }
}

TEST(ReservationRulesDialogs, HostileMessagesMakeShortCleanLines) {
    std::string message = "エラー";
    // Appends 102,400 bytes, 3,200 of each value from 0 to 31. They are pushed one at a time
    // because appending a C string would stop at the NUL.
    for (int i = 0; i < 100 * 1024; ++i) {
        message.push_back(static_cast<char>(i % 32)); // control characters, NUL included
    }
    message += "予約できません";
    rs::OrderedDialogSequence sequence;
    CandidateDialogRecord record;
    record.message = message;
    // The classifier returns an empty optional when no class fits; the record then carries
    // UNKNOWN.
    record.classification = SiteSession::_classify_candidate_reservation_dialog(message).value_or(DialogClass::UNKNOWN);
    record.accept_success = true;
    EXPECT_EQ(record.classification, DialogClass::REFUSAL);
    const auto step = sequence.take(record);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->outcome, OrderedOutcome::ERROR_DIALOG);
    EXPECT_LE(text::length(step->log_line), 240u);
    for (char c : step->log_line) {
        // Without the cast, the bytes of Japanese UTF-8 text would be negative where char is
        // signed and would count as control characters.
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "control character in the line";
    }

    // Fifty boxes in a row: the first that fits no class decides.
    rs::OrderedDialogSequence many;
    std::optional<rs::OrderedDialogStep> first;
    int taken = 0;
    // The counter rises before the condition is tested again, so the deciding dialog is counted
    // too: box 0 is the confirmation and decides nothing, box 1 is unknown and ends the loop with
    // taken at 2.
    for (int i = 0; i < 50 && !first; ++i, ++taken) {
        CandidateDialogRecord r;
        r.message = "お知らせ " + std::to_string(i);
        r.classification = i == 0 ? DialogClass::CONFIRMATION : DialogClass::UNKNOWN;
        r.accept_success = true;
        first = many.take(r);
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outcome, OrderedOutcome::UNKNOWN_DIALOG);
    EXPECT_EQ(taken, 2);
}

TEST(ReservationRulesDialogs, ErrorPageWords) {
    // The word 予約 stands in failing and passing texts alike, so it must not count as an error by
    // itself.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"受取順を選択してください", true},
        {"予約件数が上限です", true},
        {"システムエラー", true},
        {"予約できません", true},
        {"処理に失敗しました", true},
        {"予約を受け付けました。", false},
        {"", false},
    };
    for (const auto& [page, error] : cases) {
        EXPECT_EQ(rs::OrderedDialogSequence::page_shows_error(page), error) << page;
    }
}

TEST_F(ReservationRules, CartRowsTickExactlyTheGroup) {
    const std::vector<CandidateItem> group = {
        make_item("星屑の庭", 3), make_item("星屑の庭", 4), make_item("星屑の庭", 5)};
    // The leading number is the row's place in the cart, not a volume. The last row starts with 5,
    // a wanted volume, but holds volume 6 and must stay unticked.
    const std::vector<std::string> rows = {
        "1 星屑の庭 5 はるか書房",
        "2 月影の塔 2 ほしぞら社", // another series waiting in the cart
        "3 星屑の庭 3 はるか書房",
        "4 星屑の庭 4 はるか書房",
        "5 星屑の庭 6 はるか書房", // a later volume of the same series
    };
    const auto plan = rs::plan_cart_rows(rows, group.size(), acceptor(group));
    EXPECT_FALSE(plan.ambiguous);
    EXPECT_TRUE(plan.complete);
    // The flags run parallel to the rows: indices 0, 2 and 3 hold volumes 5, 3 and 4.
    EXPECT_EQ(plan.tick, (std::vector<bool>{true, false, true, true, false}));

    // The same volume twice in the cart cannot be told apart.
    auto twice = rows;
    // Volume 4 now stands in the fourth and the sixth row, so one item accepts two rows.
    twice.push_back("6 星屑の庭 4 はるか書房");
    EXPECT_TRUE(rs::plan_cart_rows(twice, group.size(), acceptor(group)).ambiguous);

    // Two items accepting one row (volumes whose titles cannot be told apart).
    const std::vector<CandidateItem> alike = {make_item("星屑の庭", 3), make_item("星屑の庭", 3)};
    EXPECT_TRUE(rs::plan_cart_rows({"1 星屑の庭 3"}, alike.size(), acceptor(alike)).ambiguous);

    // A missing volume: the plan is incomplete and names it.
    const auto missing = rs::plan_cart_rows({rows[0], rows[2]}, group.size(), acceptor(group));
    EXPECT_FALSE(missing.complete);
    // Holds positions in the group, not volume numbers: the two rows passed carry volumes 5 and 3,
    // so volume 4 at index 1 is left over.
    EXPECT_EQ(missing.missing, (std::vector<std::size_t>{1}));
}

TEST_F(ReservationRules, CartOfTwoHundredRows) {
    const std::vector<CandidateItem> group = {make_item("星屑の庭", 101), make_item("星屑の庭", 150)};
    std::vector<std::string> rows;
    for (int v = 1; v <= 200; ++v) {
        rows.push_back(std::to_string(v) + " 星屑の庭 " + std::to_string(v) + " はるか書房");
    }
    const auto plan = rs::plan_cart_rows(rows, group.size(), acceptor(group));
    ASSERT_TRUE(plan.complete);
    // The count shows that volumes sharing digits with the wanted ones, such as 1, 10, 11 or 15,
    // are not ticked as well.
    EXPECT_EQ(std::count(plan.tick.begin(), plan.tick.end(), true), 2);
    // Volume v sits at index v - 1, so volume 101 is at 100 and volume 150 at 149.
    EXPECT_TRUE(plan.tick[100]);
    EXPECT_TRUE(plan.tick[149]);
}

TEST_F(ReservationRules, ReceiptOrderByVolume) {
    // Given out of order: the places follow the volumes.
    const auto sorted =
        rs::sorted_by_volume({make_item("星屑の庭", 5), make_item("星屑の庭", 3), make_item("星屑の庭", 4)});
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].target_volume, 3);
    EXPECT_EQ(sorted[2].target_volume, 5);

    // The first option is a prompt, not a place, and must not disturb the search for 1 to 3.
    const std::vector<std::string> places = {"選択してください", "1", "2", "3"};
    const std::vector<rs::ReceiptSelect> selects = {
        {{"01", "02"}, "受取館"}, // not a place select
        {places, "星屑の庭 5 はるか書房"},
        {places, "星屑の庭 3 はるか書房"},
        {{"1", "2"}, "星屑の庭 4 はるか書房"}, // lacks place 3: skipped
        {places, " 星屑の庭 4 はるか書房 "},
    };
    // An item's position in the sorted list decides its place: volume 3 at index 0 gets place 1.
    // Passing the unsorted list would hand out places in the wrong order.
    const auto plan = rs::plan_receipt_order(selects, sorted.size(), acceptor(sorted));
    ASSERT_TRUE(plan.complete);
    ASSERT_EQ(plan.choices.size(), 3u);
    // Choices come in the order of the selects, not of the places, and each names its select by
    // index. Index 3 is passed over although it offers place 2, which volume 4 needs, because it
    // cannot offer all three places.
    EXPECT_EQ(plan.choices[0].select, 1u);
    EXPECT_EQ(plan.choices[0].place, 3);
    EXPECT_EQ(plan.choices[1].select, 2u);
    EXPECT_EQ(plan.choices[1].place, 1);
    EXPECT_EQ(plan.choices[2].select, 4u);
    EXPECT_EQ(plan.choices[2].place, 2);
    EXPECT_FALSE(plan.stray);

    // A further select that offers the places for a row no volume still wants (the same volume
    // again, or one the group does not hold) would apply for it too.
    for (const char* row : {"星屑の庭 3 はるか書房", "月影の塔 2"}) {
        auto more = selects;
        more.push_back({places, row});
        const auto with_stray = rs::plan_receipt_order(more, sorted.size(), acceptor(sorted));
        // The plan stays complete with a stray select present, so completeness alone does not show
        // that only the group would be applied for; both flags have to be read.
        EXPECT_TRUE(with_stray.complete) << row;
        EXPECT_TRUE(with_stray.stray) << row;
    }

    // Selects without the wanted options, or rows of other volumes, leave places open.
    EXPECT_FALSE(rs::plan_receipt_order({{{"1", "2"}, "星屑の庭 3"}}, sorted.size(), acceptor(sorted)).complete);
    EXPECT_FALSE(rs::plan_receipt_order({{places, "月影の塔 2"}}, sorted.size(), acceptor(sorted)).complete);
    // An empty group does not count as complete, even though no volume is left without a place.
    EXPECT_FALSE(rs::plan_receipt_order({}, 0, acceptor(sorted)).complete);
}

TEST(ReservationRulesLines, VisibleActionsAndUnconfirmedPage) {
    EXPECT_EQ(rs::visible_actions_line({"検索", "戻る"}), "画面上に予約確定に使えそうなボタンを検出できませんでした");
    // Runs of blanks shrink to one before duplicates are dropped, so the first two labels become a
    // single entry; 戻る is left out as in the case above.
    EXPECT_EQ(rs::visible_actions_line({"予約を確定する  btn", "予約を確定する btn", "ログイン", "戻る"}),
              "画面上の操作候補: 予約を確定する btn / ログイン");
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back("予約" + std::to_string(i) + std::string(60, 'x'));
    }
    const std::string line = rs::visible_actions_line(many);
    EXPECT_EQ(line.rfind("画面上の操作候補: 予約0", 0), 0u);
    // Six labels of 63 characters with five separators would make 393, so the list is cut and
    // fills its limit of 240 after the heading.
    EXPECT_EQ(text::length(line), text::length("画面上の操作候補: ") + 240);
    EXPECT_EQ(line.find("予約6"), std::string::npos); // six labels at most

    // Only the last part of the address is kept, followed by the telling lines of the page,
    // trimmed, in page order and without repeats. Four are listed; 上限, which comes after them,
    // does not appear.
    EXPECT_EQ(
        rs::unconfirmed_page_line("http://h/licsxp-opac/WOpacTifRsvCmpAction.do",
                                  "利用者メニュー\n予約申込\n\n処理が終了しました。\n予約申込\n 予約状況一覧へ \n"
                                  "受付番号\nエラー\n上限"),
        "申込み完了を確認できない画面です: WOpacTifRsvCmpAction.do / 予約申込 / 予約状況一覧へ / 受付番号 / エラー");
    // The query stays with the last path part, and a fixed phrase stands in when no wording on the
    // page tells the result.
    EXPECT_EQ(rs::unconfirmed_page_line("http://h/a/b.do?x=1", "なにもなし"),
              "申込み完了を確認できない画面です: b.do?x=1 / 結果を示す文言を検出できません");
    const std::string hostile = rs::unconfirmed_page_line("u", std::string("予約\x01\x02") + std::string(100000, 'y'));
    EXPECT_LE(text::length(hostile), 300u);
    EXPECT_EQ(hostile.find('\x01'), std::string::npos);
}

} // namespace
} // namespace shelfwise
