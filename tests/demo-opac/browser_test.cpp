// SPDX-License-Identifier: GPL-3.0-or-later
// What the demo site's scripts do in a real headless Chromium: the dialogs of single and ordered
// submissions in the order they come, result rows drawn late with the bottom controls last, and a
// result page that never settles. The ledger in the admin state is the oracle for what was sent.
#include "catalog.h"
#include "site_client.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <browser/browser.h>

namespace shelfwise::demo_opac {
namespace {

using browser::Browser;
using browser::BrowserContext;
using browser::Dialog;
using browser::DialogAction;
using browser::Page;
using nlohmann::json;

constexpr const char* CARD = "1234567890";

// Twelve books with a common title start, so a search for it fills a result page of ten. The cart
// holds S1, S3 and S4: the ordered tests pick S3 and S4, S1 shows what stays behind, and S5,
// outside the cart, serves the single reservations.
json site(json scenario) {
    json items = json::array();
    for (int v = 1; v <= 12; ++v) {
        items.push_back({{"id", "S" + std::to_string(v)},
                         {"title", "星屑の庭 " + std::to_string(v)},
                         {"series", "ジャンプ コミックス"},
                         {"publisher", "星雲社"}});
    }
    return json{
        {"today", "2026-12-20"},
        {"scenario", scenario},
        {"catalog", items},
        {"cards", json::array({json{{"card_number", CARD}, {"password", "pw-1"}, {"cart", {"S1", "S3", "S4"}}}})}};
}

// Asks the site anew on each call, so it can be used inside `eventually` to wait for a change in
// the ledger.
json card_state() {
    return admin_get(shared_site(), "/__admin/state")["cards"][0];
}

// Polls `done` every 50 ms for up to `limit_ms`; true once it holds. A poll that fails because
// the page is between two documents counts as not yet.
bool eventually(const std::function<bool()>& done, int limit_ms = 15000) {
    // `done` is tried at least once, and the limit is looked at only between polls, so one slow
    // poll can outlast it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        try {
            if (done()) {
                return true;
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Joins type and message, as in "confirm:...", so that one comparison checks the kind, the wording
// and the order of the dialogs.
std::vector<std::string> dialog_kinds(const Page& page) {
    std::vector<std::string> out;
    for (const Dialog& d : page.dialogs()) {
        out.push_back(d.type + ":" + d.message);
    }
    return out;
}

// One browser serves the whole suite, while each test gets a new context and page, and with them a
// new sign-in and an empty dialog list. Tests that loop over scenarios call SetUp() again for the
// same effect.
class DemoOpacBrowser : public ::testing::Test {
protected:
    // The static raw pointer takes over ownership from launch(); TearDownTestSuite deletes it.
    static void SetUpTestSuite() { browser_ = Browser::launch(browser::LaunchOptions{}).release(); }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
    }
    void SetUp() override {
        context_ = browser_->new_context({"", 15000});
        page_ = context_->new_page();
        // Accepting is the default for every test. One that wants to decline a confirmation has to
        // switch the policy after SetUp().
        page_->set_dialog_policy(DialogAction::accept);
    }
    void TearDown() override {
        page_.reset();
        context_.reset();
    }

    void open(const std::string& address) { page_->goto_url(shared_site().base_url() + address); }
    void sign_in() {
        open("OpacInitLoginAction.do");
        page_->locator("input[name=userid]").fill(CARD);
        page_->locator("input[name=password]").fill("pw-1");
        page_->locator("input[value=ログイン]").click();
        // Waits for the menu page, so that the next address is not opened while the login is still
        // under way.
        ASSERT_TRUE(eventually([&] { return page_->url().find("WOpacMnuTopInitAction.do") != std::string::npos; }));
    }
    // From the cart: tick S3 and S4, open the receipt-order form, give S4 place 1 and S3 place 2,
    // and press 順番予約申込み.
    void apply_in_order() {
        open(CART_PATH);
        page_->locator("input[type=checkbox][value=S3]").check();
        page_->locator("input[type=checkbox][value=S4]").check();
        page_->locator("input[value=受取順を指定して予約]").click();
        // The selects belong to the page that the button opens, so they must be there before they
        // are used.
        ASSERT_TRUE(eventually([&] { return page_->locator("select[name=order_S4]").count() == 1; }));
        page_->locator("select[name=order_S4]").select_option({"1"});
        page_->locator("select[name=order_S3]").select_option({"2"});
        // Does not wait for a result: what follows the press depends on the scenario, so each
        // caller polls for its own sign of it.
        page_->locator("input[value=順番予約申込み]").click();
    }

    static constexpr const char* CART_PATH = "WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1";
    static Browser* browser_;
    std::unique_ptr<BrowserContext> context_;
    std::unique_ptr<Page> page_;
};

Browser* DemoOpacBrowser::browser_ = nullptr;

// Runs the same application under each setting of the switch, then compares the dialogs raised
// with the entries in the site's ledger.
TEST_F(DemoOpacBrowser, OrderedApplicationDialogsComeInTheOrderOfTheSwitch) {
    const std::string question = "confirm:順番予約を申し込みます。よろしいですか？";
    const std::string done = "alert:予約登録出来ました。";
    struct Case {
        const char* variant;
        std::vector<std::string> dialogs;
        const char* outcome; // of the ledger entries, "" when nothing was sent
    };
    // Two confirmations in "double_confirm" still mean one submission, and "select_message" raises
    // no dialog and sends nothing although both places were chosen.
    const Case cases[] = {
        {"normal", {question, done}, "reserved"},
        {"double_confirm", {question, question, done}, "reserved"},
        {"done_only", {done}, "reserved"},
        {"error", {question, "alert:エラーが発生しました。予約登録できません。"}, "refused"},
        {"select_message", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        load_fixture(site({{"ordered_dialogs", c.variant}}));
        SetUp();
        sign_in();
        apply_in_order();
        if (c.dialogs.empty()) {
            EXPECT_TRUE(
                eventually([&] { return page_->body_text().find("受取順を選択してください。") != std::string::npos; }));
        } else {
            // Waits for at least the expected number, not exactly that many, so that a surplus
            // dialog shows up in the comparison below and not as a timeout.
            EXPECT_TRUE(eventually([&] { return page_->dialogs().size() >= c.dialogs.size(); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for a dialog too many
        }
        EXPECT_EQ(dialog_kinds(*page_), c.dialogs);
        const json card = card_state();
        if (*c.outcome == '\0') {
            EXPECT_TRUE(card["applications"].empty());
            continue;
        }
        // The ledger has one entry for each book, so one application for S3 and S4 makes two,
        // refused or not.
        ASSERT_EQ(card["applications"].size(), 2u);
        EXPECT_EQ(card["applications"][0]["outcome"], c.outcome);
        if (std::string(c.outcome) == "reserved") {
            // S3 stands before S4 in the cart, so finding book 4 first shows that the chosen
            // places decide the order.
            EXPECT_EQ(card["reservations"][0]["title"], "星屑の庭 4"); // place 1
            EXPECT_EQ(card["reservations"][1]["title"], "星屑の庭 3");
            EXPECT_EQ(card["cart"], json::array({"S1"}));
        }
    }
}

// The first press ends at a login page and reserves nothing. After the login the order form comes
// back empty and has to be filled and sent a second time.
TEST_F(DemoOpacBrowser, LoginAfterTheOrderedApplicationNeedsTheFormFilledAndPressedAgain) {
    load_fixture(site({{"ordered_reauth", true}}));
    sign_in();
    apply_in_order();
    ASSERT_TRUE(eventually([&] { return page_->body_text().find("ログイン認証") != std::string::npos; }));
    EXPECT_EQ(card_state()["applications"][0]["outcome"], "reauthentication");
    // This login form names its fields differently from the one in sign_in(), which would also
    // open its own address and leave the application.
    page_->locator("input#usrcardnumber").fill(CARD);
    page_->locator("input#password").fill("pw-1");
    page_->locator("input[value=ログイン]").click();
    ASSERT_TRUE(eventually([&] { return page_->locator("select[name=order_S4]").count() == 1; }));
    // The places chosen before the login are lost. Pressing again without choosing them would not
    // repeat the application.
    EXPECT_EQ(page_->locator("select[name=order_S4]").input_value(), "");
    page_->locator("select[name=order_S4]").select_option({"1"});
    page_->locator("select[name=order_S3]").select_option({"2"});
    page_->locator("input[value=順番予約申込み]").click();
    // A confirmation for each press, one completion.
    EXPECT_TRUE(eventually([&] { return page_->dialogs().size() >= 3; }));
    EXPECT_EQ(dialog_kinds(*page_).back(), "alert:予約登録出来ました。");
    EXPECT_TRUE(eventually([&] { return card_state()["reservations"].size() == 2; }));
    // Two books, each entered once for the press that led to the login and once for the press that
    // succeeded.
    EXPECT_EQ(card_state()["applications"].size(), 4u);
}

// Presses each form of the button twice, first declining the confirmation and then accepting it.
// Only the second press may reach the ledger.
TEST_F(DemoOpacBrowser, EveryConfirmButtonFormSendsOnlyAfterItsConfirmation) {
    const std::pair<const char*, const char*> cases[] = {
        {"image", "input[src*=kakutei]"},
        {"image_bare", "input[src*=kakutei]"},
        {"link", "a.kakutei"},
        {"apply", "button"},
    };
    for (const auto& [variant, selector] : cases) {
        SCOPED_TRACE(variant);
        load_fixture(site({{"confirm_button", variant}}));
        SetUp();
        // Set before the press, since the policy answers a dialog as soon as it appears.
        page_->set_dialog_policy(DialogAction::dismiss);
        sign_in();
        open("WOpacTifRsvCfmDispAction.do?bibid=S5");
        page_->locator(selector).click();
        ASSERT_TRUE(eventually([&] { return page_->dialogs().size() == 1; }));
        // A request sent in spite of the refusal would need a moment to reach the ledger; without
        // the pause the check could run too early to see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(card_state()["applications"].empty()); // dismissed: nothing sent

        page_->set_dialog_policy(DialogAction::accept);
        page_->locator(selector).click();
        // The page still remembers the declined confirmation, so the second press brings the total
        // to three: declined, accepted, completed.
        EXPECT_TRUE(eventually([&] { return page_->dialogs().size() == 3; }));
        EXPECT_EQ(dialog_kinds(*page_).back(), "alert:予約登録出来ました。");
        EXPECT_EQ(card_state()["applications"].size(), 1u);
    }
}

TEST_F(DemoOpacBrowser, FiftyAlertsInARowAreAllRaised) {
    load_fixture(site({{"dialog_burst", 50}, {"reserve_confirm_dialog", ""}}));
    sign_in();
    open("WOpacTifRsvCfmDispAction.do?bibid=S5");
    page_->locator("input[value=予約を確定する]").click();
    // 51 is the completion alert and the fifty notices after it. No confirmation comes first in
    // this scenario, as the check of the first dialog shows.
    EXPECT_TRUE(eventually([&] { return page_->dialogs().size() == 51; }));
    const auto kinds = dialog_kinds(*page_);
    ASSERT_EQ(kinds.size(), 51u);
    EXPECT_EQ(kinds.front(), "alert:予約登録出来ました。");
    EXPECT_EQ(kinds.back(), "alert:お知らせ（50/50）: 受取館の開館時間をご確認ください。");
    EXPECT_EQ(card_state()["applications"].size(), 1u);
}

TEST_F(DemoOpacBrowser, SpoiltDialogTextsReachTheBrowser) {
    load_fixture(site({{"dialog_noise", "huge"}}));
    sign_in();
    open("WOpacTifRsvCfmDispAction.do?bibid=S5");
    page_->locator("input[value=予約を確定する]").click();
    ASSERT_TRUE(eventually([&] { return page_->dialogs().size() == 2; }));
    // The page sends 100 KB; Chromium hands on a dialog message cut to about 10,000 characters.
    for (const Dialog& d : page_->dialogs()) {
        // size() counts bytes, not characters: the ten characters of 予約登録出来ました。 alone take 30
        // bytes in UTF-8.
        EXPECT_GT(d.message.size(), 10000u) << d.type;
    }
    // The noise follows the real message here, so the start of the text survives the cut.
    EXPECT_EQ(page_->dialogs()[1].message.rfind("予約登録出来ました。", 0), 0u);

    load_fixture(site({{"dialog_noise", "control"}}));
    // A new page, because the dialogs of the first half would otherwise count towards the two
    // awaited below.
    SetUp();
    sign_in();
    open("WOpacTifRsvCfmDispAction.do?bibid=S5");
    page_->locator("input[value=予約を確定する]").click();
    ASSERT_TRUE(eventually([&] { return page_->dialogs().size() == 2; }));
    const std::string done = page_->dialogs()[1].message;
    // In this variant the noise comes first: a bell character and a terminal colour sequence reach
    // the test unchanged, so a search for the message at the very start of the text would miss it.
    EXPECT_EQ(done.rfind("\x07\x1b[31m予約登録出来ました。", 0), 0u) << done;
    EXPECT_EQ(card_state()["applications"].size(), 1u);
}

TEST_F(DemoOpacBrowser, LateRowsComeBeforeTheBottomControls) {
    load_fixture(site({{"staged_rows", {{"result", {{"interval_ms", 150}, {"initial", 0}}}}}}));
    open("WOpacTifTilListDispAction.do?kw1=" + url_encode("星屑の庭") + "&startIndex=0&listcnt=10");
    // Reads the row count and the bottom button in one call, so both describe the same moment. Two
    // calls could see the button and miss a row drawn in between.
    const char* probe = "() => ({rows: document.querySelectorAll('td.ops').length,"
                        " bottom: !!document.querySelector('input[value=\"カートを見る\"]')})";
    json first = page_->evaluate(probe);
    // Fewer than ten rows at first shows that the page is still being drawn; without that the
    // order could not be observed.
    EXPECT_LT(first["rows"].get<int>(), 10);
    bool bottom_before_rows = false;
    ASSERT_TRUE(eventually([&] {
        const json now = page_->evaluate(probe);
        // Stays true once set, so a single poll that sees the button above an unfinished list
        // fails the test, even if the rows are complete later.
        bottom_before_rows = bottom_before_rows || (now["bottom"].get<bool>() && now["rows"].get<int>() < 10);
        return now["bottom"].get<bool>();
    }));
    EXPECT_FALSE(bottom_before_rows);
    EXPECT_EQ(page_->evaluate(probe)["rows"], 10);
}

TEST_F(DemoOpacBrowser, ChurningResultPageNeverReadsTheSameTwice) {
    load_fixture(site({{"result_churn_ms", 300}}));
    open("WOpacTifTilListDispAction.do?kw1=" + url_encode("星屑の庭") + "&startIndex=0&listcnt=10");
    // The text length and its last 300 characters stand for the page, so a change near the bottom
    // or in the length makes two readings differ.
    const char* signature = "() => { const t = document.body.innerText; return t.length + ':' + t.slice(-300); }";
    std::string last = page_->evaluate(signature);
    for (int i = 0; i < 5; ++i) {
        // Longer than the 300 ms between changes, so at least one change should fall between two
        // readings.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string now = page_->evaluate(signature);
        EXPECT_NE(now, last) << "poll " << i;
        last = now;
    }
    // The button that ends a finished list in the test above never appears here, so waiting for it
    // would not end either.
    EXPECT_EQ(page_->locator("input[value=\"カートを見る\"]").count(), 0);
}

} // namespace
} // namespace shelfwise::demo_opac
