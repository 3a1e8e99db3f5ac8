// SPDX-License-Identifier: GPL-3.0-or-later
// Ordered applications through the demo site's cart in headless Chromium: which rows are ticked,
// the receipt order, the dialog sequences the site answers with, the login asked again after the
// application, and the masked debug record. The site's ledger says what was applied for.

#include "submission_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <site/reservation_support.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using namespace site_test;

// All items share row 9 and one group name, so whichever of them a test submits form one ordered
// group. The group size stays 3 even when fewer are submitted. The id is made last because it is
// computed from the row, so two calls with the same volume give equal ids.
CandidateItem group_item(int volume) {
    CandidateItem item = volume_item("星屑の庭", volume);
    item.row = 9;
    item.order_group = "row-9";
    item.order_group_size = 3;
    item.candidate_id = make_candidate_id(item.series_key, volume, item.row);
    return item;
}

class OrderedSubmission : public SubmissionTest {
protected:
    // A fresh site whose card holds `cart` in its cart, and a newly signed-in page.
    void fresh_session(const std::vector<std::string>& cart, const json& patch = json::object()) {
        admin_post(*site_, "/__admin/fixture", read_json_file(SUBMISSION_FIXTURE));
        admin_post(*site_, "/__admin/card?card=" + CARD, {{"cart", cart}});
        if (!patch.empty()) {
            scenario(patch);
        }
        page_.reset();
        context_ = browser_->new_context({FETCH_USER_AGENT, 10000});
        page_ = context_->new_page();
        scraper_->session()._install_candidate_dialog_handler(*page_, logger());
        scraper_->session()._login(*page_, user());
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    bool submit(const std::vector<CandidateItem>& items, const json& who = user()) {
        return scraper_->_submit_ordered_candidate_cart(*page_, items, who, logger());
    }
    static std::vector<std::string> site_cart() {
        const json state = admin_state(*site_);
        for (const auto& card : state["cards"]) {
            if (card["card_number"] == CARD) {
                std::vector<std::string> ids;
                for (const auto& id : card["cart"]) {
                    ids.push_back(id.is_string() ? id.get<std::string>() : id.value("bibid", std::string()));
                }
                return ids;
            }
        }
        return {};
    }
    // (bibid, place) of the ledger's ordered entries with the outcome.
    static std::vector<std::pair<std::string, int>> ordered_entries(const std::string& outcome) {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& e : ledger()) {
            if (e.value("kind", std::string()) == "ordered" && e.value("outcome", std::string()) == outcome) {
                const json& order = e.contains("order") ? e["order"] : json();
                out.emplace_back(e.value("bibid", std::string()), order.is_number() ? order.get<int>() : 0);
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The bibids of the ledger's ordered entries with the outcome (the site gives places only to
    // what it reserved).
    static std::vector<std::string> ordered_bibids(const std::string& outcome) {
        std::vector<std::string> out;
        for (const auto& [bibid, place] : ordered_entries(outcome)) {
            out.push_back(bibid);
        }
        return out;
    }
    void send_group_in(const std::vector<json>& scenarios);
    const std::vector<std::string> group_ids_ = {"B0203", "B0204", "B0205"};
    const std::vector<CandidateItem> group_ = {group_item(5), group_item(3), group_item(4)}; // given out of order
    using Placed = std::vector<std::pair<std::string, int>>;
    const Placed placed_ = {{"B0203", 1}, {"B0204", 2}, {"B0205", 3}};
};

TEST_F(OrderedSubmission, GroupRowsTickedOthersLeftAndPlacesFollowTheVolumes) {
    // Another series and a later volume of the same one wait in the cart as well; a select-all
    // box beside the rows changes every row when it changes.
    for (const auto& [select_all, ticked] : std::vector<std::pair<std::string, bool>>{
             {"header", true}, {"footer", true}, {"outside", false}, {"header", false}}) {
        SCOPED_TRACE(select_all + (ticked ? " ticked" : ""));
        fresh_session({"B0205", "B0302", "B0203", "B0206", "B0204"},
                      {{"cart_select_all", select_all}, {"cart_ticked", ticked}});
        ASSERT_TRUE(submit(group_)) << log_text();
        EXPECT_EQ(ordered_entries("reserved"), placed_);
        EXPECT_EQ(ledger().size(), 3u);
        EXPECT_EQ(site_cart(), (std::vector<std::string>{"B0302", "B0206"}));
    }
    fresh_session({"B0205", "B0302", "B0203", "B0206", "B0204"});
    ASSERT_TRUE(submit(group_)) << log_text();
    EXPECT_EQ(ordered_entries("reserved"), placed_);
    EXPECT_EQ(ledger().size(), 3u);
    EXPECT_EQ(site_cart(), (std::vector<std::string>{"B0302", "B0206"}));

    const auto all = lines();
    EXPECT_TRUE(has_line(all, "予約カートへ進みました")) << log_text();
    EXPECT_TRUE(has_line(all, "受取順 1: 星屑の庭 3巻")) << log_text();
    EXPECT_TRUE(has_line(all, "受取順 2: 星屑の庭 4巻")) << log_text();
    EXPECT_TRUE(has_line(all, "受取順 3: 星屑の庭 5巻")) << log_text();
    EXPECT_TRUE(has_line(all, "順番予約の完了通知「予約登録出来ました。」を確認しました")) << log_text();

    // The list shows the set; the verification confirms every volume.
    std::vector<std::pair<CandidateItem, std::string>> pairs;
    for (const auto& item : group_) {
        pairs.emplace_back(item, "星屑の庭 " + std::to_string(item.target_volume));
    }
    const CandidateVerification v = scraper_->_verify_candidate_reservations(*page_, CARD, 0, pairs, logger());
    EXPECT_EQ(v.confirmed.size(), 3u);
}

TEST_F(OrderedSubmission, CartOpenedByItsButtonOrByItsAddress) {
    // From a result list the bottom カートを見る is pressed; from the menu the address is opened.
    fresh_session({"B0203", "B0204", "B0205"});
    page_->goto_url(site_->base_url() +
                    "WOpacTifTilListDispAction.do?kw1=%E6%98%9F%E5%B1%91&kw2=&add=&startIndex=0&listcnt=10");
    // Taken after the result list has loaded, so that only the opening of the cart is measured.
    const int direct_before = request_count(*site_, "cart");
    ASSERT_TRUE(scraper_->_open_candidate_cart(*page_, logger()));
    EXPECT_EQ(request_count(*site_, "cart") - direct_before, 1);
    // The missing line tells the two ways apart: the cart was reached by the button and not by its
    // address.
    EXPECT_FALSE(has_line(lines(), "予約カート画面へ直接移動しました"));

    page_->goto_url(site_->base_url() + "WOpacMnuTopInitAction.do");
    ASSERT_TRUE(scraper_->_open_candidate_cart(*page_, logger()));
    EXPECT_NE(page_->url().find("WOpacCommonToYoyCartDispAction.do"), std::string::npos);
    // Opening the cart, by either way, must not apply for anything.
    EXPECT_TRUE(ledger().empty());
}

TEST_F(OrderedSubmission, DialogSequencesDecideTheAnswer) {
    struct Case {
        const char* dialogs;
        bool answer;
        const char* ledger_outcome; // of every volume; empty: nothing was sent
        const char* line;           // the line that names the outcome
    };
    // The answer and the ledger are stated separately because they may disagree. With done_only
    // and double_confirm the site reserves all three volumes, yet the answer is false, since the
    // boxes did not come as one confirmation followed by one completion.
    const std::vector<Case> cases = {
        {"normal", true, "reserved", "順番予約の完了通知「予約登録出来ました。」を確認しました"},
        {"done_only", false, "reserved", "確認前に完了ダイアログが表示されたため、成功扱いにしません"},
        {"double_confirm", false, "reserved", "順番予約の確認ダイアログが重複して表示されました"},
        {"error", false, "refused", "順番予約のエラー通知を確認しました: エラーが発生しました。予約登録できません。"},
        {"select_message", false, "", nullptr},
        // No completion box within the limit: one press all the same, nothing pressed again.
        {"no_completion",
         false,
         "reserved",
         "順番予約の確認ダイアログは承認しましたが、続く完了通知「予約登録出来ました。」を確認できませんでした。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialogs);
        const std::string name = c.dialogs;
        // no_completion is not a dialog sequence of the site. It is made by emptying the text of
        // the completion alert, while the other names are passed on as they are.
        fresh_session({"B0203", "B0204", "B0205"},
                      name == "no_completion" ? json{{"ordered_done_alert", ""}} : json{{"ordered_dialogs", name}});
        EXPECT_EQ(submit(group_), c.answer) << log_text();
        // One press, whatever it led to.
        const std::string outcome = c.ledger_outcome;
        // One press writes one entry for each of the three volumes, so a second press would make
        // six.
        EXPECT_EQ(ledger().size(), outcome.empty() ? 0u : 3u);
        if (outcome == "reserved") {
            EXPECT_EQ(ordered_entries(outcome), placed_);
        } else if (!outcome.empty()) {
            // A refused entry has no place to compare, so only the ids are checked.
            EXPECT_EQ(ordered_bibids(outcome), group_ids_);
        }
        // select_message names no line of its own; the general line checked below is enough for
        // it.
        if (c.line) {
            EXPECT_TRUE(has_line(lines(), c.line)) << log_text();
        }
        if (!c.answer) {
            // Whatever the cause, an answer of false must also leave a description of the page in
            // the log.
            EXPECT_TRUE(has_line_starting(lines(), "申込み完了を確認できない画面です: ")) << log_text();
        }
    }
}

TEST_F(OrderedSubmission, WaitWithoutDialogsReadsThePage) {
    // A page that asks for a choice while no box comes is a refusal; a quiet one runs out.
    scraper_->session().candidate_dialogs().reset();
    EXPECT_EQ(scraper_->_wait_after_ordered_reservation_submit(*page_, logger()), OrderedOutcome::NONE);
    page_->evaluate(R"JS(() => {
      document.body.insertAdjacentHTML('beforeend', '<p><font color="red">受取順を選択してください。</font></p>');
    })JS");
    EXPECT_EQ(scraper_->_wait_after_ordered_reservation_submit(*page_, logger()), OrderedOutcome::ERROR_PAGE);
}

TEST_F(OrderedSubmission, IncompleteOrAmbiguousCartSendsNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> cart;
        std::vector<CandidateItem> items;
        const char* line;
    };
    // The first cart has three rows, as many as the group has items, but volume 4 is missing:
    // counting rows would not be enough. In the second case both items are volume 3 and claim the
    // row B0203, so no one-to-one match exists.
    const std::vector<Case> cases = {
        {"a volume missing",
         {"B0203", "B0205", "B0302"},
         group_,
         "カートに全対象巻がそろっていないため申し込みを中止しました"},
        {"two items accept one row",
         {"B0203", "B0204"},
         {group_item(3), group_item(3)},
         "カート内の対象を一意に特定できませんでした"},
        {"empty cart", {}, group_, "カートに全対象巻がそろっていないため申し込みを中止しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_session(c.cart);
        EXPECT_FALSE(submit(c.items)) << log_text();
        EXPECT_TRUE(has_line(lines(), c.line)) << log_text();
        EXPECT_TRUE(ledger().empty());
        // It has to stop before the order form is even requested, not merely before the final
        // press.
        EXPECT_EQ(request_count(*site_, "order_form"), 0);
        // Compared in the cart's own order, so neither a removed nor a moved row goes unnoticed.
        EXPECT_EQ(site_cart(), c.cart);
    }
}

TEST_F(OrderedSubmission, SelectsWithoutTheWantedPlacesSendNothing) {
    for (const char* options : {"short", "text"}) {
        SCOPED_TRACE(options);
        fresh_session({"B0203", "B0204", "B0205"}, {{"order_options", options}});
        EXPECT_FALSE(submit(group_)) << log_text();
        EXPECT_TRUE(has_line(lines(), "受取順を設定できる資料行を特定できませんでした")) << log_text();
        EXPECT_TRUE(ledger().empty());
        // The form is open by then, but it must not be sent when a place cannot be chosen for
        // every volume.
        EXPECT_EQ(request_count(*site_, "order_done"), 0);
    }
}

TEST_F(OrderedSubmission, LoginAfterTheApplicationIsAnsweredAndTheOrderSetAgain) {
    // Both presses end in the site's completion box, which does come: its wait keeps the product's
    // time (a twentieth of it ran out on a busy machine).
    scraper_->set_reservation_timing(1.0, [](std::chrono::milliseconds) {});
    fresh_session({"B0203", "B0204", "B0205"}, {{"ordered_reauth", true}});
    ASSERT_TRUE(submit(group_)) << log_text();
    EXPECT_EQ(ordered_bibids("reauthentication"), group_ids_);
    EXPECT_EQ(ordered_entries("reserved"), placed_);
    EXPECT_EQ(ledger().size(), 6u); // two presses, never a third
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "受取順 1: 星屑の庭 3巻"), 2);

    // A refused login ends it after the first press; what it waits out is shortened again.
    replace_scraper(false);
    fresh_session({"B0203", "B0204", "B0205"}, {{"ordered_reauth", true}});
    scraper_->set_page_wait_limit(OPACScraper::PageWait::reauthentication, 2000);
    EXPECT_FALSE(submit(group_, user("wrong"))) << log_text();
    EXPECT_TRUE(has_line(lines(), "予約確定用の再認証に失敗しました")) << log_text();
    EXPECT_EQ(ordered_bibids("reauthentication"), group_ids_);
    EXPECT_EQ(ledger().size(), 3u);
}

// Each scenario sends the group alone, in its places, and logs no line past 2,000 bytes.
void OrderedSubmission::send_group_in(const std::vector<json>& scenarios) {
    for (const auto& patch : scenarios) {
        SCOPED_TRACE(patch.dump());
        fresh_session({"B0203", "B0204", "B0205"}, patch);
        EXPECT_TRUE(submit(group_)) << log_text();
        EXPECT_EQ(ordered_entries("reserved"), placed_);
        EXPECT_EQ(ledger().size(), 3u);
        for (const auto& line : lines()) {
            EXPECT_LE(line.size(), 2000u) << line.substr(0, 200);
        }
    }
}

// Two tests, as the untick of every other row of a large ticked cart is two hundred real clicks,
// which on a busy machine took the dialog cases with them past the test's limit.
TEST_F(OrderedSubmission, LargeCart) {
    send_group_in({
        {{"cart_extra_rows", 197}}, // 200 rows in all
        {{"cart_extra_rows", 197}, {"cart_select_all", "header"}, {"cart_ticked", true}},
    });
}

TEST_F(OrderedSubmission, HostileDialogs) {
    send_group_in({{{"dialog_noise", "huge"}}, {{"dialog_noise", "control"}}, {{"dialog_burst", 50}}});
}

TEST_F(OrderedSubmission, FailedApplicationLeavesThreeOwnerOnlyDebugFiles) {
    // Debug files go to the working directory: a scratch one for this test.
    const auto previous = std::filesystem::current_path();
    const auto scratch = *data_folder_ / "debug-cwd";
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    replace_scraper(true);
    fresh_session({"B0203", "B0204", "B0205"}, {{"ordered_dialogs", "done_only"}});
    EXPECT_FALSE(submit(group_)) << log_text();
    std::filesystem::current_path(previous);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "debug_screenshots")) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 3u) << log_text();
    struct stat folder_stat {};
    ASSERT_EQ(::stat((scratch / "debug_screenshots").c_str(), &folder_stat), 0);
    EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);
    bool saw_state = false;
    for (const auto& f : files) {
        const std::string name = f.filename().string();
        EXPECT_EQ(name.rfind("ordered_reservation_", 0), 0u) << name;
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        const std::string content = read_text(f);
        if (name.size() > 11 && name.substr(name.size() - 11) == "_state.json") {
            saw_state = true;
            const json state = json::parse(content);
            EXPECT_EQ(state["reason"], "success_without_confirmation");
            EXPECT_FALSE(state["dialog_history"].empty());
            EXPECT_FALSE(state["reservation_actions"].empty());
        }
    }
    EXPECT_TRUE(saw_state);
    EXPECT_TRUE(has_line_starting(lines(),
                                  "順番予約のデバッグ情報を保存しました: " + (scratch / "debug_screenshots").string() +
                                      "/ordered_reservation_"))
        << log_text();
}

TEST_F(OrderedSubmission, PageIsMaskedBeforeItsPicture) {
    // What the screenshot shows is the page as it stands after the save: no card number in its
    // text, no secret in its fields.
    const auto previous = std::filesystem::current_path();
    const auto scratch = *data_folder_ / "mask-cwd";
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    replace_scraper(true);
    page_->evaluate(R"JS((card) => {
      document.body.insertAdjacentHTML('afterbegin',
        '<p id="who"></p><input id="usrcardnumber" name="usrcardnumber"><input type="password" id="pw">' +
        '<input id="memo" name="memo"><input id="plain" name="title" value="星屑の庭 3">');
      document.getElementById('who').textContent = 'カード ' + card + ' / 12345 / 1234567890123';
      document.getElementById('usrcardnumber').value = card;
      document.getElementById('pw').value = 'pw-zeta-66';
      document.getElementById('memo').value = 'メモ ' + card;
    })JS",
                    CARD);
    scraper_->_save_ordered_reservation_debug_state(*page_, "timeout", logger());
    std::filesystem::current_path(previous);

    const json fields = page_->evaluate(R"JS(() => ({
      who: document.getElementById('who').textContent,
      card: document.getElementById('usrcardnumber').value,
      pw: document.getElementById('pw').value,
      memo: document.getElementById('memo').value,
      plain: document.getElementById('plain').value,
      body: document.body.innerText,
    }))JS");
    EXPECT_EQ(fields["who"], "カード ***MASKED_NUMBER*** / 12345 / 1234567890123");
    EXPECT_EQ(fields["card"], "***MASKED***");
    EXPECT_EQ(fields["pw"], "***MASKED***");
    EXPECT_EQ(fields["memo"], "メモ ***MASKED_NUMBER***");
    EXPECT_EQ(fields["plain"], "星屑の庭 3");
    EXPECT_EQ(fields["body"].get<std::string>().find(CARD), std::string::npos);

    // Nor do the files hold the number or the password.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "debug_screenshots")) {
        ++files;
        const std::string content = read_text(entry.path());
        EXPECT_EQ(content.find(CARD), std::string::npos) << entry.path();
        EXPECT_EQ(content.find("pw-zeta-66"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(files, 3u) << log_text();
}

} // namespace
} // namespace shelfwise
