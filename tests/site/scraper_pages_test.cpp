// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper's navigation and waiting against the demo library site in headless Chromium.

#include <algorithm>
#include <chrono>
#include <demo_opac_process.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <browser/driver_errors.h>
#include <foundation/errors.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Used twice: the demo server gets this path when it starts, and SetUp parses the same file and
// posts it again, so the start state and the state after a reset come from one source.
const std::string FIXTURE = std::string(SHELFWISE_TESTDATA_DIR) + "/site/status_lists.json";
// Selector lists name several variants of one field. A page may match more than one of them, some
// hidden, which is why sign_in looks for the first visible match and does not take the first
// match.
const char* const CARD_FIELDS = "input[name=\"userid\"], input[name=\"username\"], input[name=\"usercd\"], "
                                "input#UserIdInput, input#usrcardnumber";
const char* const PASSWORD_FIELDS =
    "input[name=\"password\"], input[name=\"j_password\"], input#PasswordInput, input#password";
const char* const LOGIN_BUTTONS = "input[type=\"image\"][alt=\"ログイン\"], input[value=\"ログイン\"], "
                                  "button:has-text(\"ログイン\"), #loginBtn_u";

// The server and the browser live as long as the suite; the scraper, the context, the page and the
// notices belong to a single test. Because the server outlasts the tests, whatever a scenario
// changes there stays in force until the next SetUp posts the fixture.
class ScraperPages : public ::testing::Test {
protected:
    // The two environment variables have to be set before a scraper exists, because a scraper
    // already writes an audit record while it is constructed and would otherwise put it in the
    // user's real data folder.
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "scraper-pages-XXXXXX").string();
        // mkdtemp replaces the six X characters inside the string itself, so the lines after this
        // one read the finished folder name from the same variable.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        log_folder_ = new std::filesystem::path(pattern);
        ::setenv("LOCALAPPDATA", pattern.c_str(), 1);
        ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        demo_opac::DemoOpacOptions options;
        options.fixture_path = FIXTURE;
        site_ = new demo_opac::DemoOpacProcess(options);
        // release() gives up the smart pointer's ownership, so TearDownTestSuite has to delete the
        // browser.
        browser_ = launch_browser(true).release();
    }
    // Takes things down in the reverse order of their creation: the browser goes before the site
    // it talks to, and the folder goes once both have ended. The error code overload keeps a
    // failed removal from throwing out of the teardown.
    static void TearDownTestSuite() {
        delete browser_;
        delete site_;
        std::error_code ec;
        std::filesystem::remove_all(*log_folder_, ec);
        delete log_folder_;
    }

    void SetUp() override {
        std::ifstream in(FIXTURE);
        admin_post("/__admin/fixture", json::parse(in)); // fresh state and scenario for every test
        scraper_ = std::make_unique<OPACScraper>(ordered_json{{"target_url", site_->login_url()}});
        // Short waits keep the suite fast; the messages still name the product's 45 seconds.
        scraper_->set_page_timing(8000, 10000);
        // The scope refers to the scraper made just above, so the scraper must outlive it. The
        // callback collects the notice lines; GoogleTest builds a new fixture object for each
        // test, so the collection starts empty.
        run_.emplace(*scraper_, RunContext{{}, [this](const std::string& line) { notices_.push_back(line); }});
        context_ = browser_->new_context({FETCH_USER_AGENT, 10000});
        page_ = context_->new_page();
    }
    // The page is dropped before the context that made it. TearDown runs before the fixture object
    // is destroyed, so both are gone by the time the run scope and then the scraper end.
    void TearDown() override {
        page_.reset();
        context_.reset();
    }

    // A failed ASSERT leaves only this function: the failure is recorded, but the calling test
    // carries on with its next line. ASSERT also requires the void return type.
    static void admin_post(const std::string& path, const json& body) {
        httplib::Client client("127.0.0.1", site_->port());
        auto reply = client.Post(path.c_str(), body.dump(), "application/json");
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
    }
    // Call it before the step that loads the page concerned. Several settings can go into one
    // patch.
    static void scenario(const json& patch) { admin_post("/__admin/scenario", patch); }
    // Gives 0 for a page that has no entry in the counts. Callers compare two readings, so
    // requests made before the first one do not matter.
    static int request_count(const std::string& page_id) {
        httplib::Client client("127.0.0.1", site_->port());
        auto reply = client.Get("/__admin/state");
        const json state = json::parse(reply->body);
        return state["request_counts"].value(page_id, 0);
    }

    // The run scope must end first, since it refers to the scraper that the assignment destroys.
    // No new scope is opened for the replacement. Page and context stay, so a sign-in made with
    // the previous scraper still holds for the next one.
    void use_selectors(const ordered_json& selectors) {
        run_.reset();
        scraper_ =
            std::make_unique<OPACScraper>(ordered_json{{"target_url", site_->login_url()}, {"selectors", selectors}});
        // Timing belongs to the scraper object, so the replacement needs it set again. The same
        // goes for a limit set with set_page_wait_limit.
        scraper_->set_page_timing(8000, 10000);
    }

    // Signs in the way the login step will: open the form, fill the first visible fields,
    // press the first visible button, wait for the logout control.
    void sign_in(const std::string& card, const std::string& password) {
        scraper_->session()._open_login_form(*page_, site_->login_url(), CARD_FIELDS, PASSWORD_FIELDS);
        // Walks the matches in page order and skips hidden ones: with the first of three hidden,
        // index 1 is returned. If none is visible it throws, which ends the test with the selector
        // list in the message instead of filling or clicking something wrong.
        auto first_visible = [this](const char* selectors) {
            auto matches = page_->locator(selectors);
            const int n = matches.count();
            for (int i = 0; i < n; ++i) {
                if (matches.nth(i).is_visible()) {
                    return matches.nth(i);
                }
            }
            throw std::runtime_error(std::string("nothing visible: ") + selectors);
        };
        first_visible(CARD_FIELDS).fill(card);
        first_visible(PASSWORD_FIELDS).fill(password);
        first_visible(LOGIN_BUTTONS).click();
        // Without this wait the next step could navigate away while the sign-in is still under
        // way. The three alternatives cover the control as a link, an input or a button.
        page_->locator("a:has-text(\"ログアウト\"), input[value*=\"ログアウト\"], button:has-text(\"ログアウト\")")
            .wait_for(true, 10000);
    }

    // Takes the text of the first linked cell in a row and ignores later links there. A row
    // without a link adds nothing, so the result can be shorter than the list of rows.
    static std::vector<std::string> titles(const json& snapshot) {
        std::vector<std::string> out;
        for (const auto& row : snapshot["rows"]) {
            for (const auto& cell : row) {
                if (cell["has_link"].get<bool>()) {
                    out.push_back(cell["text"].get<std::string>());
                    break;
                }
            }
        }
        return out;
    }

    // Raw pointers, owned by the suite: SetUpTestSuite fills them and TearDownTestSuite deletes
    // them.
    static demo_opac::DemoOpacProcess* site_;
    static browser::Browser* browser_;
    static std::filesystem::path* log_folder_;
    std::unique_ptr<OPACScraper> scraper_;
    std::optional<OPACScraper::RunScope> run_; // ends before its scraper
    std::unique_ptr<browser::BrowserContext> context_;
    std::unique_ptr<browser::Page> page_;
    std::vector<std::string> notices_;
};

demo_opac::DemoOpacProcess* ScraperPages::site_ = nullptr;
browser::Browser* ScraperPages::browser_ = nullptr;
std::filesystem::path* ScraperPages::log_folder_ = nullptr;

// The second expectation proves that the scenario took effect. Without it, a page that showed an
// ordinary half-width 0 would pass as well and the full-width digit would go untested.
TEST_F(ScraperPages, LoanListWithFullWidthZeroCountYieldsNoRows) {
    scenario({{"count_digits", "fullwidth"}, {"zero_style", "count"}});
    sign_in("1000000001", "pw-one");
    const json snapshot = scraper_->session()._open_loan_status_page(*page_, 0);
    EXPECT_TRUE(snapshot["rows"].empty());
    EXPECT_NE(page_->body_text().find("０"), std::string::npos);
}

// The exact comparison fixes the order and the number of titles. The loop then looks at every
// cell, because titles() sees only linked ones and would miss the mark in a plain cell.
TEST_F(ScraperPages, ReservationListDropsTheCancelledRow) {
    sign_in("1000000001", "pw-one");
    const json snapshot = scraper_->session()._open_reservation_status_page(*page_, 0);
    EXPECT_EQ(titles(snapshot), (std::vector<std::string>{"星屑の庭 5", "海辺のラボ日誌 6", "風の測量士 4"}));
    for (const auto& row : snapshot["rows"]) {
        for (const auto& cell : row) {
            EXPECT_EQ(cell["text"].get<std::string>().find("取消"), std::string::npos);
        }
    }
}

// At first only one row is there. A snapshot taken too early would give fewer than three titles,
// so the size alone shows that the wait lasted until the list was complete.
TEST_F(ScraperPages, ListDrawnInStagesIsWaitedForUntilItMatchesItsCount) {
    scenario({{"staged_rows", {{"usrrsv", {{"interval_ms", 300}, {"initial", 1}}}}}});
    sign_in("1000000001", "pw-one");
    EXPECT_EQ(titles(scraper_->session()._open_reservation_status_page(*page_, 0)).size(), 3u);
}

TEST_F(ScraperPages, UnfinishedListTimesOutNamingScreenAndPendingCounts) {
    // Two of the three active rows (and the cancelled one between them), and no more drawn. They
    // come with the markup: rows drawn by the page's timer may come after the shortened wait on a
    // busy machine, and then the message names fewer.
    scenario({{"staged_rows", {{"usrrsv", {{"initial", 3}, {"stop_after", 3}}}}}});
    sign_in("1000000001", "pw-one");
    // Set after the sign-in, which therefore still runs with the usual limits.
    scraper_->set_page_wait_limit(OPACScraper::PageWait::status_list, 2000);
    try {
        // The user index counts from 0 while the message counts from 1: index 1 appears as ユーザー2.
        scraper_->session()._open_reservation_status_page(*page_, 1);
        // FAIL returns from the test without throwing, so the catch below cannot swallow it. An
        // exception of another type is not caught here and fails the test too.
        FAIL() << "the unfinished list was accepted";
    } catch (const PageTimeoutError& e) {
        const std::string text = e.what();
        // The three rows drawn are two active ones and one excluded one. The complete list has
        // three active rows, so one is still pending and the list is never accepted.
        EXPECT_EQ("ユーザー2の予約状況一覧の表示を待ちましたが確認できませんでした（最大45秒、画面: "
                  "WOpacMnuTopToPwdLibraryAction.do、状態: 読込=complete, 表示件数=3, 有効行=2, 除外行=1）",
                  text);
    }
}

// With no count on the page there is nothing to compare the rows with, so a single linked row is
// enough to end the wait.
TEST_F(ScraperPages, ListWithoutCountPhraseIsAcceptedWithOneLinkedRow) {
    scenario({{"count_digits", "none"}});
    sign_in("1000000002", "pw-two");
    EXPECT_EQ(titles(scraper_->session()._open_loan_status_page(*page_, 0)), std::vector<std::string>{"風の測量士 2"});
}

TEST_F(ScraperPages, ConfiguredZeroMessagesReplaceTheDefaults) {
    scenario({{"zero_style", "message"}, {"loan_zero_message", "ただいま借りている本はありません"}});
    // Comes before sign_in, which works through the current scraper.
    use_selectors({{"borrowed_zero_messages", ordered_json::array({"ただいま借りている本はありません"})}});
    sign_in("1000000001", "pw-one");
    EXPECT_TRUE(scraper_->session()._open_loan_status_page(*page_, 0)["rows"].empty());

    // An empty list counts as absent: the defaults do not know the site's wording, so at the
    // deadline the page shows neither a list table nor a known zero message, which is how a
    // rebuilt site looks.
    use_selectors({{"borrowed_zero_messages", ordered_json::array()}});
    // Must follow use_selectors, because the limit would be lost with the scraper it replaces. The
    // browser page is still signed in from above.
    scraper_->set_page_wait_limit(OPACScraper::PageWait::status_list, 1500);
    EXPECT_THROW(scraper_->session()._open_loan_status_page(*page_, 0), SiteLayoutError);
}

TEST_F(ScraperPages, FirstVisitRedirectIsOpenedAgainInTheSameContext) {
    // The login button becomes usable only after a delay, so a form reported as ready too early
    // would fail the last expectation of this test.
    scenario({{"first_visit_redirect", "once"}, {"login_button_delay_ms", 600}});
    scraper_->session()._open_login_form(*page_, site_->login_url(), CARD_FIELDS, PASSWORD_FIELDS);
    // Comparing the whole vector also proves that nothing else was logged: one redirect, one
    // notice.
    EXPECT_EQ(
        notices_,
        std::vector<std::string>{"初回アクセスで検索画面に転送されたため、同じセッションでログイン画面を開き直します"});
    // The form counts as ready only once its login control is enabled.
    EXPECT_TRUE(page_->locator(LOGIN_BUTTONS).is_enabled());
}

// The counterpart of the test above: one more attempt is made after a redirect, and a second
// redirect ends in an error instead of a loop.
TEST_F(ScraperPages, RedirectOnTheSecondVisitFailsWithTheRedirectMessage) {
    scenario({{"first_visit_redirect", "always"}});
    try {
        scraper_->session()._open_login_form(*page_, site_->login_url(), CARD_FIELDS, PASSWORD_FIELDS);
        FAIL();
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(),
                     "ログイン画面を開き直しても検索画面に転送されました。図書館サイトの接続状態を確認してください。");
    }
}

TEST_F(ScraperPages, SlowNavigationLogsOneNoticeAndIsRequestedOnce) {
    scenario({{"slow_ms", {{"login", 1500}}}});
    // The first value is the page timeout, the second the delay before a notice. The answer takes
    // 1500 ms and so falls between them: later than 300, which brings the notice, and well within
    // 8000, so the navigation succeeds.
    scraper_->set_page_timing(8000, 300);
    const int before = request_count("login");
    scraper_->session()._open_login_form(*page_, site_->login_url(), CARD_FIELDS, PASSWORD_FIELDS);
    // The wait for the fields that follows may log its own notice on a busy machine; the
    // navigation logs exactly one.
    EXPECT_EQ(
        std::count(notices_.begin(), notices_.end(), "表示待機中: ログイン画面（読み込みが遅いため待っています）"), 1);
    // Waiting must not turn into reloading: a second request would make the difference 2.
    EXPECT_EQ(request_count("login") - before, 1);
}

TEST_F(ScraperPages, NavigationWithoutResponseInTimeFailsWithThePageTimeout) {
    scenario({{"slow_ms", {{"login", 4000}}}});
    // The answer needs 4000 ms, so the 1000 ms timeout strikes first, and the notice delay of
    // 10000 ms is not reached. The message names 45 seconds whatever value is set here.
    scraper_->set_page_timing(1000, 10000);
    try {
        scraper_->session()._open_login_form(*page_, site_->login_url(), CARD_FIELDS, PASSWORD_FIELDS);
        FAIL();
    } catch (const PageTimeoutError& e) {
        EXPECT_STREQ(e.what(), "ログイン画面の読み込みが完了しませんでした（最大45秒、画面: OpacInitLoginAction.do）");
    }
}

TEST_F(ScraperPages, AbandonedNavigationIsStoppedAndTheSamePageGoesOn) {
    scenario({{"slow_ms", {{"login", 3000}}}});
    std::atomic<bool> cancel{false};
    // The thread sets the flag after 300 ms, long before the answer at 3000 ms and the deadline at
    // 8 s, so cancelling is what ends the navigation. It holds a reference to the local flag and
    // must therefore be joined before the test returns.
    std::thread abandon([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    EXPECT_THROW(scraper_->session()._goto_opac_page(*page_, site_->login_url(), "ログイン画面", deadline, &cancel),
                 browser::CancelledError);
    abandon.join();
    scenario({{"slow_ms", json::object()}});
    // Uses the page whose navigation was just abandoned. Reaching the login screen shows that the
    // page still works after the cancellation.
    scraper_->session()._open_login_form(*page_, site_->login_url(), CARD_FIELDS, PASSWORD_FIELDS);
    EXPECT_EQ(SiteSession::_screen_name(page_->url()), "OpacInitLoginAction.do");
}

TEST_F(ScraperPages, WaitReturnsTheReadyCheckAndPassesScriptErrorsOn) {
    page_->goto_url(site_->login_url());
    int calls = 0;
    // The script yields null each time, so only the ready check can end this wait. Its first call
    // returns a null value, which means keep waiting; the second returns a string, which the wait
    // hands back unchanged.
    const json ready = scraper_->session()._wait_for_opac_state(
        *page_, "() => null", nullptr, "テスト", std::nullopt, {}, [&calls]() -> json {
            return ++calls >= 2 ? json("dialog_answered") : json();
        });
    EXPECT_EQ(ready, "dialog_answered");
    // An exception inside the script reaches the caller as an evaluation error and is not treated
    // as a page that is not ready yet.
    EXPECT_THROW(
        scraper_->session()._wait_for_opac_state(*page_, "() => { throw new Error('broken'); }", nullptr, "テスト"),
        browser::EvaluationError);
}

TEST_F(ScraperPages, UnreachableSiteFailsWithTheNavigationsOwnError) {
    // The test counts on nothing listening on port 1 of the loopback address. The connection is
    // then refused long before the 8 seconds are over, and the navigation's error must come
    // through instead of a timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    EXPECT_THROW(scraper_->session()._goto_opac_page(
                     *page_, "http://127.0.0.1:1/licsxp-opac/OpacInitLoginAction.do", "ログイン画面", deadline),
                 browser::NavigationError);
}

// Throws on failure because ASSERT cannot be used in a function that returns a value. The caller
// removes the folder.
std::filesystem::path fresh_folder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// Edge in the 32-bit program folder only: found silently and preferred over the Chromium that
// is installed too. A wrapper script stands in for msedge.exe and starts the real browser.
TEST(BrowserLaunch, EdgeInTheProgramFolderIsPreferred) {
    const auto root = fresh_folder("edge-program-files-");
    const auto folder = root / "Microsoft" / "Edge" / "Application";
    std::filesystem::create_directories(folder);
    const auto edge = folder / "msedge.exe";
    {
        // The inner block closes the file before it is started: the script must be written out
        // completely, and Linux refuses to execute a file that is still open for writing.
        std::ofstream out(edge);
        // The script leaves a file named used beside itself, then exec replaces the shell with the
        // browser, so the process that was launched becomes the browser itself and receives all
        // arguments unchanged.
        out << "#!/bin/sh\ntouch \"$(dirname \"$0\")/used\"\nexec /usr/bin/chromium \"$@\"\n";
    }
    ::chmod(edge.c_str(), 0755);
    ::setenv("ProgramFiles(x86)", root.c_str(), 1);
    ::unsetenv("ProgramFiles");
    std::vector<std::string> lines;
    EXPECT_TRUE(ensure_browser_installed([&](const std::string& line) { lines.push_back(line); }));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(browser_candidates().front(), edge);
    {
        // The block ends the browser before its folder is removed.
        auto browser = launch_browser(true);
        EXPECT_TRUE(browser->is_connected());
    }
    // A connected browser alone proves little, since Chromium started directly would connect too.
    // The mark shows that the wrapper was run.
    EXPECT_TRUE(std::filesystem::exists(folder / "used"));
    ::unsetenv("ProgramFiles(x86)");
    std::filesystem::remove_all(root);
}

TEST(BrowserLaunch, BrokenCandidateFallsBackToTheNextBrowser) {
    const auto folder = fresh_folder("broken-browser-");
    const auto broken = folder / "msedge";
    {
        std::ofstream out(broken);
        out << "#!/bin/sh\necho 'cannot start' >&2\nexit 1\n";
    }
    ::chmod(broken.c_str(), 0755);
    // The candidates are narrowed down to the broken script and one working browser, so a
    // successful launch can only come from falling back after the script exits with 1.
    BrowserSetup setup;
    setup.browser_path = broken.string();
    setup.search_locations = {"/usr/bin/chromium"};
    setup.search_path_variable = false;
    auto browser = launch_browser(true, 0, {}, setup);
    EXPECT_TRUE(browser->is_connected());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace shelfwise
