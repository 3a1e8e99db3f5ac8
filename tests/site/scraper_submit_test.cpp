// SPDX-License-Identifier: GPL-3.0-or-later
// Single reservations against the demo library site in headless Chromium: the confirmation page,
// the login the site asks for again, the dialogs and pages that tell the outcome, and the check
// against the reservation list. The site's own request record is the oracle of how many
// applications went out.

#include "submission_test_support.h"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include <foundation/errors.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using namespace site_test;

class SingleSubmission : public SubmissionTest {
protected:
    // A fresh site state and a newly signed-in page (resetting the site drops its sessions).
    void fresh_session(const json& patch = json::object()) {
        admin_post(*site_, "/__admin/fixture", read_json_file(SUBMISSION_FIXTURE));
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
    bool submit(const json& who = user()) {
        return scraper_->_submit_single_candidate_reservation(*page_, who, logger());
    }
    using Outcomes = std::vector<std::string>;
};

TEST_F(SingleSubmission, ConfirmationThenCompletionAlertReservesOnce) {
    open_confirmation("B0203");
    ASSERT_TRUE(submit()) << log_text();
    EXPECT_EQ(ledger_outcomes(), Outcomes{"reserved"});
    EXPECT_EQ(count_of(site_titles(), "星屑の庭 3"), 1);
    // The completion page's text may be read before its alert is raised; give the alert a moment.
    for (int i = 0; i < 100 && !has_line(lines(), "[ダイアログ] OK完了: type=success"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(scraper_->session().candidate_dialogs().status(), DialogClass::SUCCESS);

    const auto all = lines();
    EXPECT_TRUE(has_line(all, "[ダイアログ] 検出: type=confirmation message=予約します。よろしいですか？"))
        << log_text();
    EXPECT_TRUE(has_line(all, "[ダイアログ] 検出: type=success message=予約登録出来ました。")) << log_text();

    const auto steps = audits("reservation_step");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0]["step"], "reservation_confirmation_started");
    EXPECT_EQ(steps[1]["step"], "confirm_button_clicked");
    EXPECT_EQ(steps[2]["step"], "reservation_completed");
    // The record keeps the box last seen when the page's text decided: the completion alert may
    // come a moment after that text, so either the confirmation or the completion box is right.
    const std::string recorded = steps[2]["dialog_status"];
    EXPECT_TRUE(recorded == "success" || recorded == "confirmation") << recorded;
    for (const auto& s : steps) {
        EXPECT_EQ(s["user_id"], "***0066");
        EXPECT_EQ(s["level"], "INFO");
    }

    // The list confirms it at the first read: no pause, no second read.
    const int reads = request_count(*site_, "usrrsv");
    const auto item = volume_item("星屑の庭", 3);
    const CandidateVerification v =
        scraper_->_verify_candidate_reservations(*page_, CARD, 0, {{item, "星屑の庭 3"}}, logger());
    ASSERT_EQ(v.confirmed.size(), 1u);
    EXPECT_TRUE(v.unconfirmed.empty());
    EXPECT_EQ(count_of(v.titles, "星屑の庭 3"), 1);
    EXPECT_EQ(request_count(*site_, "usrrsv") - reads, 1);
}

TEST_F(SingleSubmission, LoginAskedAgainIsAnsweredAndNeverSendsAThirdTime) {
    struct Case {
        const char* reauth;
        std::string password;
        bool reserved;
        std::vector<std::string> ledger; // what the site did with each press of 予約を確定する
        const char* line;
    };
    const std::vector<Case> cases = {
        {"before_confirm", PASSWORD, true, {"reserved"}, nullptr},
        {"after_confirm", PASSWORD, true, {"reauthentication", "reserved"}, nullptr},
        {"before_confirm", "wrong", false, {}, "予約確定用の再認証に失敗しました"},
        {"after_confirm", "wrong", false, {"reauthentication"}, "予約確定用の再認証に失敗しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reauth) + " / " + c.password);
        fresh_session({{"reserve_reauth", c.reauth}});
        // A refused login is waited out to the page limit; keep that short.
        scraper_->set_page_wait_limit(OPACScraper::PageWait::reauthentication, c.password == PASSWORD ? 0 : 2000);
        open_confirmation("B0204");
        const int logins_before = request_count(*site_, "reserve_login");
        EXPECT_EQ(submit(user(c.password)), c.reserved) << log_text();
        EXPECT_EQ(ledger_outcomes(), c.ledger);
        EXPECT_EQ(request_count(*site_, "reserve_login") - logins_before, 1);
        EXPECT_EQ(count_of(site_titles(), "星屑の庭 4"), c.reserved ? 1 : 0);
        if (c.line) {
            EXPECT_TRUE(has_line(lines(), c.line)) << log_text();
        }
    }
    // The refused re-authentication before the confirmation is audited as such.
    bool audited = false;
    for (const auto& r : audits("reservation_failed")) {
        audited = audited || (r["step"] == "reauthentication" && r["reason"] == "reauthentication_failed" &&
                              r["level"] == "ERROR" && r["user_id"] == "***0066");
    }
    EXPECT_TRUE(audited);
}

TEST_F(SingleSubmission, OutcomeReadFromDialogsAndPages) {
    struct Case {
        const char* name;
        json scenario;
        bool answer;
        const char* ledger;
        bool on_list;
        const char* line_prefix; // a line the log must hold
        int result_wait_ms = 0;  // the wait for the result, when it is to run out (0: the product's)
    };
    const std::vector<Case> cases = {
        {"completion page without any dialog", {{"reserve_done_alert", ""}}, true, "reserved", true, nullptr},
        {"completion text 予約完了 only",
         {{"reserve_done_alert", ""}, {"reserve_done_text", "予約完了"}},
         true,
         "reserved",
         true,
         nullptr},
        {"red refusal of the site",
         {{"reserve_outcome", "error"}},
         false,
         "refused",
         false,
         "申込み完了を確認できない画面です: WOpacTifRsvCmpAction.do / 予約申込 / システムの都合により予約できません。"},
        {"reservation limit reached",
         {{"reservation_limit", 2}},
         false,
         "refused",
         false,
         "申込み完了を確認できない画面です: WOpacTifRsvCmpAction.do / 予約申込 / 予約件数が上限です。予約できません。"},
        {"page that says neither",
         {{"reserve_outcome", "silent"}},
         false,
         "reserved",
         true,
         "予約申込みの結果の表示を待ちましたが確認できませんでした（最大45秒、画面: WOpacTifRsvCmpAction.do）",
         2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_session(c.scenario);
        scraper_->set_page_wait_limit(OPACScraper::PageWait::submission_result, c.result_wait_ms);
        open_confirmation("B0205");
        EXPECT_EQ(submit(), c.answer) << log_text();
        // However the answer reads, exactly one application went out.
        EXPECT_EQ(ledger_outcomes(), Outcomes{c.ledger});
        EXPECT_EQ(count_of(site_titles(), "星屑の庭 5"), c.on_list ? 1 : 0);
        if (c.line_prefix) {
            EXPECT_TRUE(has_line_starting(lines(), c.line_prefix)) << log_text();
        }
        if (!c.answer) {
            const auto unconfirmed = audits("reservation_completion_unconfirmed");
            ASSERT_FALSE(unconfirmed.empty());
            EXPECT_EQ(unconfirmed.back()["level"], "WARN");
            EXPECT_EQ(unconfirmed.back()["reason"], "success_not_confirmed");
        }
    }
    // The silent page's volume is on the list all the same: the verification decides.
    const CandidateVerification v = scraper_->_verify_candidate_reservations(
        *page_, CARD, 0, {{volume_item("星屑の庭", 5), "星屑の庭 5"}}, logger());
    EXPECT_EQ(v.confirmed.size(), 1u);
}

TEST_F(SingleSubmission, EveryConfirmControlAndIntermediatePage) {
    // Every case ends on a result the site does send: its wait ends when it comes, so it keeps the
    // product's whole time (a twentieth of it ran out on a busy machine).
    scraper_->set_reservation_timing(1.0, [](std::chrono::milliseconds) {});
    struct Case {
        json scenario;
        const char* line; // a line the log must hold
    };
    const std::vector<Case> cases = {
        {{{"confirm_button", "image"}}, nullptr},
        {{{"confirm_button", "image_bare"}}, nullptr}, // named by nothing but its picture
        {{{"confirm_button", "link"}}, nullptr},
        {{{"confirm_button", "apply"}}, nullptr},
        {{{"reserve_intermediate", "cart"}}, "単冊予約の確認画面へ進みます"},
        {{{"reserve_intermediate", "confirm"}, {"confirm_button", "link"}}, "単冊予約の確認画面へ進みます"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario.dump());
        fresh_session(c.scenario);
        open_confirmation("B0203");
        EXPECT_TRUE(submit()) << log_text();
        EXPECT_EQ(ledger_outcomes(), Outcomes{"reserved"});
        if (c.line) {
            EXPECT_TRUE(has_line(lines(), c.line)) << log_text();
        }
    }
}

TEST_F(SingleSubmission, PageWithoutAConfirmButtonPressesNothing) {
    // The confirmation page as a site might draw it when the volume cannot be reserved online:
    // a link that mentions 予約する, and no control that confirms.
    open_confirmation("B0203");
    page_->evaluate(R"JS(() => {
      for (const el of document.querySelectorAll('input[type=submit]')) el.remove();
      document.body.insertAdjacentHTML('beforeend', '<a href="#" id="desk">予約するには窓口へ</a>');
    })JS");
    EXPECT_FALSE(submit()) << log_text();
    EXPECT_TRUE(ledger().empty());
    const auto all = lines();
    EXPECT_TRUE(has_line(all, "予約確定ボタンを押せませんでした")) << log_text();
    EXPECT_TRUE(has_line_starting(all, "画面上の操作候補: ")) << log_text();
    EXPECT_NE(log_text().find("予約するには窓口へ"), std::string::npos) << log_text();
    const auto failed = audits("reservation_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["step"], "confirm_button_click");
    EXPECT_EQ(failed[0]["reason"], "confirm_button_not_found");
}

TEST_F(SingleSubmission, HostileDialogsNeitherStallNorRepeat) {
    const std::vector<json> cases = {
        {{"dialog_noise", "huge"}},
        {{"dialog_noise", "control"}},
        {{"dialog_burst", 50}},
    };
    for (const auto& patch : cases) {
        SCOPED_TRACE(patch.dump());
        fresh_session(patch);
        open_confirmation("B0204");
        EXPECT_TRUE(submit()) << log_text();
        EXPECT_EQ(ledger_outcomes(), Outcomes{"reserved"});
        for (const auto& line : lines()) {
            EXPECT_LE(line.size(), 2000u) << line.substr(0, 200);
            EXPECT_EQ(
                std::count_if(line.begin(), line.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
                0)
                << line.substr(0, 200);
        }
    }
}

TEST_F(SingleSubmission, BrowserKilledRightAfterThePressIsDecidedByAFreshRead) {
    // A browser of this test's own, killed once the site has received the application.
    std::unique_ptr<browser::Browser> doomed = launch_browser(true);
    auto context = doomed->new_context({FETCH_USER_AGENT, 10000});
    auto page = context->new_page();
    scraper_->session()._install_candidate_dialog_handler(*page, logger());
    scraper_->session()._login(*page, user());
    scenario({{"slow_ms", {{"reserve_done", 4000}}}});
    page->goto_url(site_->base_url() + "WOpacTifRsvCfmDispAction.do?bibid=B0206");

    std::optional<bool> answer;
    std::string error;
    std::thread worker([&] {
        try {
            answer = scraper_->_submit_single_candidate_reservation(*page, user(), logger());
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ledger().empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ledger_outcomes(), Outcomes{"reserved"});
    ::kill(doomed->pid(), SIGKILL);
    worker.join();
    EXPECT_TRUE(!answer.has_value() || !*answer) << "reported as confirmed without any answer";
    page.reset();
    context.reset();
    doomed.reset();

    // A fresh context reads the list: the volume is there, and nothing was sent again.
    scenario({{"slow_ms", nullptr}});
    auto fresh = browser_->new_context({FETCH_USER_AGENT, 10000});
    auto reader = fresh->new_page();
    scraper_->session()._login(*reader, user());
    const CandidateVerification v = scraper_->_verify_candidate_reservations(
        *reader, CARD, 0, {{volume_item("星屑の庭", 6), "星屑の庭 6"}}, logger());
    EXPECT_EQ(v.confirmed.size(), 1u) << error;
    EXPECT_EQ(ledger_outcomes(), Outcomes{"reserved"});
    EXPECT_EQ(count_of(site_titles(), "星屑の庭 6"), 1);
}

TEST_F(SingleSubmission, VerificationReadsFiveTimesThreeSecondsApart) {
    const int reads = request_count(*site_, "usrrsv");
    const std::vector<std::pair<CandidateItem, std::string>> pairs = {
        {volume_item("月影の塔", 1), "月影の塔 1"}, // on the list
        {volume_item("星屑の庭", 3), "星屑の庭 3"}, // never there
    };
    const CandidateVerification v = scraper_->_verify_candidate_reservations(*page_, CARD, 0, pairs, logger());
    ASSERT_EQ(v.confirmed.size(), 1u);
    EXPECT_EQ(v.confirmed[0].second, "月影の塔 1");
    ASSERT_EQ(v.unconfirmed.size(), 1u);
    EXPECT_EQ(v.unconfirmed[0].second, "星屑の庭 3");
    EXPECT_EQ(count_of(v.titles, "月影の塔 1"), 1);
    EXPECT_EQ(request_count(*site_, "usrrsv") - reads, 5);
    EXPECT_EQ(pauses_, std::vector<int>(4, 3000));
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "予約状況一覧への反映を再確認します"), 4);
}

TEST_F(SingleSubmission, VolumeShownOnlyFromTheSecondReadIsConfirmedThere) {
    // The site takes the application silently and lists the volume only from its second read.
    fresh_session({{"reserve_outcome", "silent"}, {"reflect_after_reads", 2}});
    scraper_->set_page_wait_limit(OPACScraper::PageWait::submission_result, 2000);
    open_confirmation("B0203");
    EXPECT_FALSE(submit()) << log_text();
    {
        std::lock_guard lock(mutex_);
        pauses_.clear();
    }
    const CandidateVerification v = scraper_->_verify_candidate_reservations(
        *page_, CARD, 0, {{volume_item("星屑の庭", 3), "星屑の庭 3"}}, logger());
    EXPECT_EQ(v.confirmed.size(), 1u);
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(pauses_, std::vector<int>{3000});
    }
    EXPECT_EQ(ledger_outcomes(), Outcomes{"reserved"});
}

TEST_F(SingleSubmission, VerificationFailsWhenTheListFailsTwiceAfterAGoodRead) {
    // The list pages fail from the first pause on; a failed read waits out the page limit.
    scraper_->set_page_wait_limit(OPACScraper::PageWait::status_list, 1500);
    scraper_->set_reservation_timing(0.05, [this](std::chrono::milliseconds ms) {
        std::lock_guard lock(mutex_);
        if (pauses_.empty()) {
            admin_post(*site_, "/__admin/card?card=" + CARD, {{"fail_pages", {{"usrrsv", 2}}}});
        }
        pauses_.push_back(static_cast<int>(ms.count()));
    });
    const int reads = request_count(*site_, "usrrsv");
    try {
        scraper_->_verify_candidate_reservations(
            *page_,
            CARD,
            0,
            {{volume_item("月影の塔", 1), "月影の塔 1"}, {volume_item("星屑の庭", 3), "星屑の庭 3"}},
            logger());
        FAIL() << "the verification answered after two failed reads";
    } catch (const AppError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("予約成立の確認に必要な一覧を取得できませんでした: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(request_count(*site_, "usrrsv") - reads, 3);
    const auto all = lines();
    EXPECT_EQ(std::count_if(all.begin(),
                            all.end(),
                            [](const std::string& l) {
                                return l.rfind("予約状況一覧を取得できませんでした。申込みを繰り返さず確認を続けます: ",
                                               0) == 0;
                            }),
              2);
}

} // namespace
} // namespace shelfwise
