// SPDX-License-Identifier: GPL-3.0-or-later
// Sign-in, status records and the fetch run over several cards, against the demo library site in
// headless Chromium.

#include "site_test_support.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <foundation/errors.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace site_test;

const std::string FIXTURE = std::string(SHELFWISE_TESTDATA_DIR) + "/site/fetch_cards.json";
// Compared as the complete text of the exception and of the summary, so anything added around the
// site's words makes those tests fail.
const std::string REFUSAL = "ログインエラー: 利用者番号またはパスワードが正しくありません。";

json card(const std::string& number, const std::string& password) {
    return json{{"card_number", number}, {"password", password}};
}

// The order matters: the log numbers the cards 1/3 to 3/3 in this sequence, and the records of the
// run are expected in it too.
json three_cards() {
    return json::array(
        {card("1000000011", "pw-alpha-11"), card("1000000022", "pw-beta-22"), card("1000000033", "pw-gamma-33")});
}

// The start time of a process (clock ticks after boot), from /proc; 0 when it is gone.
unsigned long long start_time_of(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain blanks or brackets, so only
    // the last closing bracket marks where the plain fields begin.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // after the command: field 3 (state) onwards; the start time is field 22
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    // Each turn reads one field, starting with number 3. If the text ends before field 22 the loop
    // stops and the result stays 0.
    for (int index = 3; index <= 22 && rest >> field; ++index) {
        if (index == 22) {
            start = std::stoull(field);
        }
    }
    return start;
}

// Processes of a browser's group that are still alive (zombies waiting for their reaper do not
// count). The group's number is only handed out again once all of its members are gone, so when
// another process now owns the leader's pid, nothing of that browser is left.
std::vector<std::string> live_group_members(pid_t group, unsigned long long leader_start) {
    std::vector<std::string> out;
    // A start time of 0 means that the leader is gone, but its children may still run, so the scan
    // goes on. Only a different non-zero time ends it: with leader_start 500, a process started at
    // 900 is a stranger that got the number later.
    const unsigned long long now_at_pid = start_time_of(group);
    if (now_at_pid != 0 && now_at_pid != leader_start) {
        return out;
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return out;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only the entries of /proc whose names are all digits are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_text("/proc/" + name + "/stat");
        const auto close = stat.rfind(')');
        // A process can end between the directory listing and this read, and then there is no
        // record to parse.
        if (close == std::string::npos) {
            continue;
        }
        // fields after the command: state ppid pgrp ...
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        long pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != "Z") {
            // Gives text such as "1234 1234 (chrome) S" for the failure message; the number
            // appears twice because the record itself begins with it.
            out.push_back(name + " " + stat.substr(0, close + 1) + " " + state);
        }
    }
    ::closedir(proc);
    return out;
}

// The tests share a demo site and one browser. Those that check a single step drive a page of the
// shared browser through the scraper's session; those that check a whole run let the scraper start
// its own browsers through the launcher of make_scraper. That launcher and the callbacks leave
// process ids, pauses and log lines in the members, which the tests read afterwards.
class ScraperFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_folder_ = new std::filesystem::path(make_data_folder("scraper-fetch"));
        demo_opac::DemoOpacOptions options;
        options.fixture_path = FIXTURE;
        site_ = new demo_opac::DemoOpacProcess(options);
        // release() hands the browser over to the static pointer, so TearDownTestSuite has to
        // delete it.
        browser_ = launch_browser(true).release();
    }
    static void TearDownTestSuite() {
        // The browser goes before the site it has pages from, and the folder goes last. The
        // contexts of the tests are already closed, since each belonged to a test object.
        delete browser_;
        delete site_;
        std::error_code ec;
        std::filesystem::remove_all(*data_folder_, ec);
        delete data_folder_;
    }

    void SetUp() override {
        // Posting the fixture is the one step between tests that can undo the refusals, delays and
        // page styles an earlier test set on the shared site.
        load_fixture(read_json_file(FIXTURE));
        scraper_ = make_scraper(site_->login_url());
    }

    void load_fixture(const json& fixture) { admin_post(*site_, "/__admin/fixture", fixture); }
    void scenario(const json& patch) { admin_post(*site_, "/__admin/scenario", patch); }

    // A scraper whose runs start headless browsers (recording how they were asked for) and record
    // their pauses instead of waiting.
    std::unique_ptr<OPACScraper> make_scraper(const std::string& target_url) {
        auto scraper = std::make_unique<OPACScraper>(
            ordered_json{{"target_url", target_url}, {"library_name", "テスト市立図書館"}});
        scraper->set_page_timing(8000, 10000);
        // The window mode asked for is recorded but not followed: the browser always starts
        // headless, so a test for a visible window needs no display.
        scraper->set_browser_launcher([this](bool headless, int slow_mo_ms) {
            auto started = launch_browser(true, slow_mo_ms);
            // The lock is taken after the launch, so it is not held while a browser starts. The
            // three lists grow together, and one index means the same browser in each.
            std::lock_guard lock(mutex_);
            headless_requests_.push_back(headless);
            browser_pids_.push_back(started->pid());
            // The start time is read while the process is fresh; live_group_members needs it later
            // to tell this browser from another process with the same number.
            browser_starts_.push_back(start_time_of(started->pid()));
            return started;
        });
        // The pause is noted in milliseconds and returns at once, so tests can check the waiting
        // times without spending them.
        scraper->set_run_pause([this](std::chrono::milliseconds ms) {
            std::lock_guard lock(mutex_);
            pauses_.push_back(static_cast<int>(ms.count()));
        });
        return scraper;
    }

    ScrapeResult run(const json& cards) {
        return scraper_->scrape_all_users(cards, site_->login_url(), {{}, [this](const std::string& line) {
                                                                          std::lock_guard lock(mutex_);
                                                                          lines_.push_back(line);
                                                                      }});
    }

    std::unique_ptr<browser::Page> fresh_page() {
        // Each call opens a new context, so a sign-in from an earlier page does not carry over.
        // The member keeps the context alive while the test uses the returned page.
        context_ = browser_->new_context({FETCH_USER_AGENT, 10000});
        return context_->new_page();
    }

    // Keeps the order of the records; one without an event name gives an empty text, which then
    // shows up in the comparison.
    static std::vector<std::string> events(const std::vector<json>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) {
            out.push_back(r.value("event", std::string()));
        }
        return out;
    }

    static demo_opac::DemoOpacProcess* site_;
    static browser::Browser* browser_;
    static std::filesystem::path* data_folder_;
    std::unique_ptr<OPACScraper> scraper_;
    std::unique_ptr<browser::BrowserContext> context_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int> pauses_;
    std::vector<bool> headless_requests_;
    std::vector<pid_t> browser_pids_;
    std::vector<unsigned long long> browser_starts_;
};

demo_opac::DemoOpacProcess* ScraperFetch::site_ = nullptr;
browser::Browser* ScraperFetch::browser_ = nullptr;
std::filesystem::path* ScraperFetch::data_folder_ = nullptr;

// --- Sign-in ---------------------------------------------------------------------------------------

TEST_F(ScraperFetch, SignsInWhateverFieldsButtonAndLogoutControlTheSiteUses) {
    // The first three members are values for the site's scenario, the last is the page where the
    // sign-in starts.
    struct Case {
        const char* fields;
        const char* button;
        const char* logout;
        const char* login_page;
    };
    const std::vector<Case> cases = {
        {"userid", "input", "link", "OpacInitLoginAction.do"},
        {"usercd", "image", "button", "OpacInitLoginAction.do"},
        {"ids", "button", "image", "OpacInitLoginAction.do"},
        // a hidden card-number field comes before the visible one
        {"hidden_first", "id", "link", "OpacInitLoginAction.do"},
        // no button: Enter in the password field submits. (The LICS-XP entry page is only taken as
        // ready once its login control shows, so this form is reached at the other address.)
        {"userid", "none", "link", "OpacLoginDispAction.do"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + "/" + c.button + "/" + c.logout);
        scenario({{"login_fields", c.fields}, {"login_button", c.button}, {"logout_style", c.logout}});
        // The address is fixed when a scraper is made, so each case builds its own.
        auto scraper = make_scraper(site_->base_url() + c.login_page);
        auto page = fresh_page();
        ASSERT_NO_THROW(scraper->session()._login(*page, card("1000000011", "pw-alpha-11")));
        // Reaching the menu page shows that the site accepted the sign-in, beyond _login merely
        // not throwing.
        EXPECT_NE(page->url().find("WOpacMnuTopInitAction.do"), std::string::npos) << page->url();
    }
}

TEST_F(ScraperFetch, RefusalCarriesTheSiteTextWhereverTheSiteShowsIt) {
    for (const char* style : {"font", "error_class", "error_id", "msg_error", "error_msg"}) {
        SCOPED_TRACE(style);
        // The sign-in data is correct here; the refusal comes from the scenario, and only the
        // place of the message in the page changes between the rounds.
        scenario({{"refuse_login", true}, {"error_style", style}});
        auto page = fresh_page();
        try {
            scraper_->session()._login(*page, card("1000000011", "pw-alpha-11"));
            // Reached only when _login returns normally, which would mean that the refusal went
            // unnoticed.
            ADD_FAILURE() << "signed in although refused";
        } catch (const AppError& e) {
            EXPECT_EQ(std::string(e.what()), REFUSAL);
        }
    }
}

TEST_F(ScraperFetch, PasswordFieldBesideALogoutLinkIsNotSignedIn) {
    scenario({{"password_with_logout", true}});
    // The shortened limit lets the time-out arrive after three seconds. It changes the wait but
    // not the wording, so the message below still speaks of 45 seconds.
    scraper_->set_page_wait_limit(OPACScraper::PageWait::login_result, 3000);
    auto page = fresh_page();
    try {
        scraper_->session()._login(*page, card("1000000011", "pw-alpha-11"));
        ADD_FAILURE() << "taken as signed in";
    } catch (const PageTimeoutError& e) {
        // The text names only the page and not its full address. The password field outweighs the
        // logout link here, so the wait ends without a verdict.
        EXPECT_EQ(
            std::string(e.what()),
            "ログイン後の画面の表示を待ちましたが確認できませんでした（最大45秒、画面: WOpacMnuTopInitAction.do）");
    }
}

// The page after the sign-in read while the parser still waits for a script: the logout control
// above is parsed, the password field below not yet. It is judged once the whole page is there (a
// busy machine's parser stops anywhere in a page).
TEST_F(ScraperFetch, SignInIsJudgedOnlyOnTheWholePage) {
    // A script address that takes the connection and never answers keeps the parser at the script.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    // The port is left at zero, which asks the system for a free one; getsockname below reads back
    // which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No accept follows. The system completes connections for a listening socket by itself, so the
    // browser connects, sends its request and keeps waiting for an answer.
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string script_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/late.js";

    auto page = fresh_page();
    // Stand-alone arguments for the script; what counts is that a password selector is given whose
    // field has not been parsed yet.
    const json arg = {
        {"password_selector", "input[type=password]"}, {"error_selector", ".error"}, {"error_words", {"エラー"}}};
    const json tree = page->send("Page.getFrameTree");
    // The page is written straight into the main frame, without navigation. The logout link stands
    // before the blocking script and the password field after it, so the parser stops exactly
    // between the two.
    page->send("Page.setDocumentContent",
               {{"frameId", tree["frameTree"]["frame"]["id"]},
                {"html",
                 "<html><body><a href=\"#\">ログアウト</a><script src=\"" + script_url +
                     "\"></script><form><input type=\"password\"></form></body></html>"}});
    // These two checks prove the half-parsed state. Without them the null below could also come
    // from a page that was already complete.
    EXPECT_EQ(page->evaluate("() => document.readyState"), "loading");
    EXPECT_EQ(page->evaluate("() => document.querySelectorAll('input').length"), 0);
    // Null stands for no verdict yet. A script that judged by the logout link alone would already
    // report a sign-in here.
    EXPECT_EQ(page->evaluate(SiteSession::login_result_script(), arg), nullptr);
    ::close(silent);
}

// For the first 1.5 seconds the page offers a notice but no logout control. Taking that notice for
// a refusal would make _login throw.
TEST_F(ScraperFetch, RedNoticeWithoutErrorWordsIsIgnored) {
    // The notice shows at once; the logout control only after a while.
    scenario({{"login_notice", "本日は17時まで開館しています。"}, {"logout_delay_ms", 1500}});
    auto page = fresh_page();
    EXPECT_NO_THROW(scraper_->session()._login(*page, card("1000000011", "pw-alpha-11")));
}

TEST_F(ScraperFetch, EmptyAddressFailsBeforeAnyPageIsOpened) {
    auto scraper = make_scraper("");
    auto page = fresh_page();
    const int logins_before = request_count(*site_, "login");
    try {
        scraper->session()._login(*page, card("1000000011", "pw-alpha-11"));
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(std::string(e.what()), "図書館のURLが設定されていません");
    }
    // A new page stays on about:blank until something navigates it, so this shows that the address
    // was checked before the page was used.
    EXPECT_EQ(page->url(), "about:blank");
    EXPECT_EQ(request_count(*site_, "login"), logins_before);
}

// --- Status records ----------------------------------------------------------------------------------

TEST_F(ScraperFetch, ListsBecomeRecordsInPageOrder) {
    auto page = fresh_page();
    scraper_->session()._login(*page, card("1000000011", "pw-alpha-11"));
    // The last argument is the position of the card counted from zero; messages show it increased
    // by one, so 0 is reported as ユーザー1.
    const auto loans = scraper_->session()._get_borrowed_books(*page, "1000000011", 0);
    ASSERT_EQ(loans.size(), 2u);
    // The whole record is compared, so an additional or missing key fails as well.
    EXPECT_EQ(loans[0], (LoanRecord{{"ログインID", "1000000011"}, {"書名", "星屑の庭 3"}, {"返却日", "2026/12/20"}}));
    EXPECT_EQ(loans[1].at("書名"), "海辺のラボ日誌 1");
    EXPECT_EQ(loans[1].at("返却日"), "2026/12/24");

    const auto reservations = scraper_->session()._get_reservations(*page, "1000000011", 0);
    ASSERT_EQ(reservations.size(), 3u); // the cancelled one is left out
    // All five keys are present even when the site has nothing to show: a book being held has an
    // empty rank, and a waiting one below has an empty holding date.
    EXPECT_EQ(reservations[0],
              (ReservationRecord{{"ログインID", "1000000011"},
                                 {"書名", "星屑の庭 5"},
                                 {"予約状況", "取置中"},
                                 {"順位", ""},
                                 {"取置期限日", "2026/12/26"}}));
    EXPECT_EQ(reservations[1].at("予約状況"), "予約中");
    EXPECT_EQ(reservations[1].at("順位"), "3");
    EXPECT_EQ(reservations[1].at("取置期限日"), "");
    EXPECT_EQ(reservations[2].at("書名"), "月の港 7");
    EXPECT_EQ(reservations[2].at("予約状況"), "取置中"); // 確保済 on the site
    // A holding date without a year is passed on as month and day; no year is added.
    EXPECT_EQ(reservations[2].at("取置期限日"), "12/27");
}

TEST_F(ScraperFetch, EmptyListsGiveNoRecords) {
    // An empty list is a valid answer: both calls have to return without records instead of
    // waiting for rows or throwing.
    scenario({{"zero_style", "both"}});
    auto page = fresh_page();
    scraper_->session()._login(*page, card("1000000033", "pw-gamma-33"));
    EXPECT_TRUE(scraper_->session()._get_borrowed_books(*page, "1000000033", 2).empty());
    EXPECT_TRUE(scraper_->session()._get_reservations(*page, "1000000033", 2).empty());
}

TEST_F(ScraperFetch, ListTimeOutIsReportedWithThePrefixAndNotRetried) {
    admin_post(*site_, "/__admin/card?card=1000000011", {{"fail_pages", {{"usrlend", 5}}}});
    // Shortened so that the time-out comes after 2.5 seconds; as with the sign-in, the message
    // keeps its 45 seconds.
    scraper_->set_page_wait_limit(OPACScraper::PageWait::status_list, 2500);
    auto page = fresh_page();
    scraper_->session()._login(*page, card("1000000011", "pw-alpha-11"));
    const int before = request_count(*site_, "usrlend");
    try {
        scraper_->session()._get_borrowed_books(*page, "1000000011", 0);
        ADD_FAILURE();
    } catch (const PageTimeoutError& e) {
        // rfind with position 0 finds the text only at the very start, which makes this a prefix
        // check. The page name at the end is left open.
        EXPECT_EQ(
            std::string(e.what()).rfind("貸出情報の取得に失敗しました: ユーザー1の貸出状況一覧の表示を待ちましたが"
                                        "確認できませんでした（最大45秒、画面: ",
                                        0),
            0u)
            << e.what();
    }
    // One request means that the step passed the time-out on. Repeating is the business of the
    // run, which starts the whole card again.
    EXPECT_EQ(request_count(*site_, "usrlend") - before, 1);
}

// --- The fetch run -----------------------------------------------------------------------------------

TEST_F(ScraperFetch, ThreeCardsSecondFailingOnce) {
    // Only the first sign-in of this card is refused, so its second attempt succeeds.
    admin_post(*site_, "/__admin/card?card=1000000022", {{"refuse_logins", 1}});
    const int sessions_before = admin_state(*site_)["session_count"].get<int>();
    const ScrapeResult result = run(three_cards());

    EXPECT_EQ(result.error, "");
    // Two loans from the first card, one from the second and none from the third. The failed
    // attempt must leave nothing behind, or this number would be higher.
    ASSERT_EQ(result.loans.size(), 3u);
    EXPECT_EQ(result.loans[0].at("ログインID"), "1000000011");
    EXPECT_EQ(result.loans[1].at("ログインID"), "1000000011");
    EXPECT_EQ(result.loans[2].at("ログインID"), "1000000022");
    ASSERT_EQ(result.reservations.size(), 4u);
    EXPECT_EQ(result.reservations[3].at("書名"), "風の測量士 3");
    EXPECT_EQ(result.reservations[3].at("順位"), "12");

    ASSERT_TRUE(result.summary);
    const ScrapeSummary& summary = *result.summary;
    EXPECT_EQ(summary.total_users, 3);
    // A card that succeeds on its second attempt counts as a success and not as a failure;
    // retried_count tells about it separately.
    EXPECT_EQ(summary.success_count, 3);
    EXPECT_EQ(summary.failed_count, 0);
    EXPECT_EQ(summary.retried_count, 1);
    EXPECT_EQ(summary.retry_success_count, 1);
    EXPECT_TRUE(summary.failed_users.empty());

    const std::string log = joined(lines_);
    EXPECT_EQ(lines_.front(), "[run_id=" + result.run_id + "] データ取得を開始します");
    EXPECT_EQ(result.run_id.rfind("scrape-", 0), 0u);
    EXPECT_TRUE(has_line(lines_, "🔍 データ取得開始: 3名のユーザーを順次処理中...")) << log;
    EXPECT_TRUE(has_line(lines_, "⚠️ エラー (2/3): " + REFUSAL + " / 一度だけ再処理します")) << log;
    EXPECT_TRUE(has_line(lines_, "再処理中 (2/3): ID末尾0022（1回のみ）")) << log;
    EXPECT_TRUE(has_line_starting(lines_, "完了 (1/3): ID末尾0011, 貸出2冊, 予約3冊 (所要時間: ")) << log;
    bool retried_line = false;
    for (const auto& l : lines_) {
        // The elapsed time in the middle varies, so the start and the end of the line are checked
        // separately. The size comparison comes first, because the unsigned subtraction would wrap
        // on a shorter line.
        if (l.rfind("完了 (2/3): ID末尾0022, 貸出1冊, 予約1冊 (所要時間: ", 0) == 0) {
            const std::string tail = "秒)（再処理成功）";
            retried_line = l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        }
    }
    EXPECT_TRUE(retried_line) << log;
    EXPECT_TRUE(has_line_starting(lines_, "完了 (3/3): ID末尾0033, 貸出0冊, 予約0冊 (所要時間: ")) << log;
    EXPECT_EQ(lines_.back(), "データ取得結果: 成功3/3名, 失敗0名（再処理1名、再処理成功1名）");
    // 3000 before the second card, 2000 before its retry and 3000 before the third. Nothing
    // follows the last card.
    EXPECT_EQ(pauses_, (std::vector<int>{3000, 2000, 3000}));
    // A refused sign-in does not cost the browser: all four attempts run in the one started here.
    EXPECT_EQ(headless_requests_, (std::vector<bool>{true}));
    // one fresh context, so one new site session, per card and attempt
    EXPECT_EQ(admin_state(*site_)["session_count"].get<int>() - sessions_before, 4);

    const auto records = audit_records(result.run_id);
    // The first attempt of card 2 leaves only its start record, so two starts follow each other
    // directly. A failure record is written only when no attempt remains.
    EXPECT_EQ(events(records),
              (std::vector<std::string>{"scraping_started",
                                        "user_scraping_started",
                                        "user_scraping_completed",
                                        "user_scraping_started",
                                        "user_scraping_started",
                                        "user_scraping_completed",
                                        "user_scraping_started",
                                        "user_scraping_completed",
                                        "scraping_completed"}));
    EXPECT_EQ(records[0]["user_count"], 3);
    EXPECT_EQ(records[0]["library_name"], "テスト市立図書館");
    EXPECT_EQ(records[4]["user_id"], "***0022");
    EXPECT_EQ(records[4]["attempt"], 2);
    EXPECT_EQ(records[5]["borrowed_count"], 1);
    EXPECT_EQ(records[5]["history_count"], "not_collected_separately");
    EXPECT_TRUE(records[5]["elapsed_seconds"].is_number());
    EXPECT_EQ(records[8]["borrowed_count"], 3);
    EXPECT_EQ(records[8]["reserved_count"], 4);
    EXPECT_EQ(records[8]["success_user_count"], 3);
    EXPECT_EQ(records[8]["failed_user_count"], 0);
}

TEST_F(ScraperFetch, FirstOfTwoCardsFailingTwice) {
    // Two refusals use up the first attempt and the single retry, so this card fails for good
    // while the next one still runs.
    admin_post(*site_, "/__admin/card?card=1000000011", {{"refuse_logins", 2}});
    const ScrapeResult result = run(json::array({card("1000000011", "pw-alpha-11"), card("1000000022", "pw-beta-22")}));

    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.loans.size(), 1u);
    EXPECT_EQ(result.loans[0].at("ログインID"), "1000000022");
    const ScrapeSummary& summary = *result.summary;
    EXPECT_EQ(summary.success_count, 1);
    EXPECT_EQ(summary.failed_count, 1);
    EXPECT_EQ(summary.retried_count, 1);
    EXPECT_EQ(summary.retry_success_count, 0);
    ASSERT_EQ(summary.failed_users.size(), 1u);
    // Counted from 1, unlike the index that the list readers take.
    EXPECT_EQ(summary.failed_users[0].index, 1);
    // The summary holds the bare last four characters; the audit records put three asterisks
    // before them.
    EXPECT_EQ(summary.failed_users[0].masked_id, "0011");
    EXPECT_EQ(summary.failed_users[0].error, REFUSAL);
    EXPECT_TRUE(has_line(lines_, "❌ エラー (1/2): " + REFUSAL)) << joined(lines_);
    EXPECT_EQ(lines_.back(), "失敗ユーザー: 1/2 ID末尾0011");
    // Here the retry comes first: 2000 before the second attempt of card 1, then 3000 before card
    // 2.
    EXPECT_EQ(pauses_, (std::vector<int>{2000, 3000}));

    const auto records = audit_records(result.run_id);
    // The flag is needed because the loop would pass silently if no failure record existed.
    bool failed_record = false;
    for (const auto& r : records) {
        if (r["event"] == "user_scraping_failed") {
            failed_record = true;
            EXPECT_EQ(r["user_id"], "***0011");
            EXPECT_EQ(r["step"], "fetch_user_data");
            EXPECT_EQ(r["error_type"], "LoginRefusedError");
            EXPECT_EQ(r["error"], REFUSAL);
            // Every failure record in the loop has to carry attempt 2, so a record for the first
            // attempt would fail here.
            EXPECT_EQ(r["attempt"], 2);
        }
    }
    EXPECT_TRUE(failed_record);
    // One successful card is enough for the run to end as completed.
    EXPECT_EQ(records.back()["event"], "scraping_completed");
}

TEST_F(ScraperFetch, EveryCardFailing) {
    // A card number shorter than four characters is named whole.
    const ScrapeResult result = run(json::array({card("123", "nope"), card("1000000022", "wrong-password")}));
    EXPECT_TRUE(result.loans.empty());
    EXPECT_TRUE(result.reservations.empty());
    // This general text is set only when no card succeeded; with one success the error stays empty
    // and the failures are found in the summary.
    EXPECT_EQ(result.error,
              "全てのユーザーのデータ取得に失敗しました。設定されたURLやネットワーク環境を確認してください。");
    EXPECT_EQ(result.summary->failed_count, 2);
    EXPECT_TRUE(has_line(lines_, "失敗ユーザー: 1/2 ID末尾123, 2/2 ID末尾0022")) << joined(lines_);
    // A retry pause for each card with the pause between the cards in the middle: 2000, 3000,
    // 2000.
    EXPECT_EQ(pauses_, (std::vector<int>{2000, 3000, 2000}));
    const auto records = audit_records(result.run_id);
    ASSERT_FALSE(records.empty());
    // The closing record changes from completed to failed when all cards fail, and it carries the
    // reason and the number of cards.
    EXPECT_EQ(records.back()["event"], "scraping_failed");
    EXPECT_EQ(records.back()["reason"], "all_users_failed");
    EXPECT_EQ(records.back()["step"], "summary");
    EXPECT_EQ(records.back()["failed_user_count"], 2);
}

TEST_F(ScraperFetch, EmptyCardListAndEmptyAddress) {
    // No cards is not an error: the run ends as completed, has a summary of zeros and makes no
    // pause.
    const ScrapeResult empty = run(json::array());
    EXPECT_TRUE(empty.loans.empty());
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(empty.summary->total_users, 0);
    const auto records = audit_records(empty.run_id);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["event"], "scraping_completed");
    EXPECT_EQ(records.back()["borrowed_count"], 0);
    EXPECT_EQ(records.back()["success_user_count"], 0);
    EXPECT_TRUE(pauses_.empty());

    auto scraper = make_scraper(site_->login_url());
    // The address passed to the run decides, although this scraper was built with a valid one. No
    // callbacks are given.
    const ScrapeResult no_address = scraper->scrape_all_users(three_cards(), "", {});
    EXPECT_EQ(no_address.error, "図書館のURLが指定されていません");
    // The run stops before any card is counted, so there is no summary; a caller has to test for
    // it before reading it.
    EXPECT_FALSE(no_address.summary);
    const auto refused = audit_records(no_address.run_id);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back()["event"], "scraping_failed");
    EXPECT_EQ(refused.back()["reason"], "target_url_missing");
    EXPECT_EQ(headless_requests_.size(), 1u); // only the first run started a browser
}

TEST_F(ScraperFetch, ConnectionTestAsksForAVisibleWindow) {
    EXPECT_TRUE(scraper_->check_single_user(card("1000000022", "pw-beta-22")));
    EXPECT_FALSE(scraper_->check_single_user(card("1000000022", "not-the-password")));
    // Both checks asked for a visible window; the launcher only noted this and started headless
    // browsers.
    EXPECT_EQ(headless_requests_, (std::vector<bool>{false, false}));
    for (std::size_t b = 0; b < browser_pids_.size(); ++b) {
        // Checked for the successful and the refused sign-in alike, since the browser has to end
        // with its whole process group on both paths.
        const auto left = live_group_members(browser_pids_[b], browser_starts_[b]);
        EXPECT_TRUE(left.empty()) << joined(left);
    }
    auto failing = make_scraper(site_->login_url());
    // A browser that fails to start must come back as false, like a refused sign-in, and not as an
    // exception.
    failing->set_browser_launcher(
        [](bool, int) -> std::unique_ptr<browser::Browser> { throw AppError(BROWSER_LAUNCH_FAILED_MESSAGE); });
    EXPECT_FALSE(failing->check_single_user(card("1000000022", "pw-beta-22")));
}

// The browser process dies while the second of three cards is being read: the run notices, starts
// a new browser for the retry, returns every card's records and leaves no browser behind.
TEST_F(ScraperFetch, BrowserKilledWhileTheSecondCardIsRead) {
    // Card 2's loan list is held back long enough for the browser to be killed while the run waits
    // for it, however busy the machine is. The kill follows the site seeing that request, and the
    // hold is lifted first, so the retry in the new browser gets the list at once.
    const std::string second = "1000000022";
    admin_post(*site_, "/__admin/scenario?card=" + second, {{"slow_ms", {{"usrlend", 20000}}}});
    // Ends the watcher when the run finishes without the awaited request; otherwise the join below
    // would never return.
    std::atomic<bool> stop{false};
    std::atomic<bool> killed{false};
    // The run occupies the test's thread, so a second thread asks the site every 50 ms whether the
    // request has arrived. It reacts to the request itself and not to elapsed time.
    std::thread watcher([&] {
        while (!stop && !killed) {
            // An exception that left the thread function would end the whole test program. A
            // failed admin request is simply tried again in the next round.
            try {
                bool requested = false;
                const json state = admin_state(*site_);
                for (const auto& request : state["request_log"]) {
                    // Page and card both have to match, because the first card asks for the same
                    // list earlier in the run.
                    requested = requested || (request.value("page", std::string()) == "usrlend" &&
                                              request.value("card", std::string()) == second);
                }
                if (requested) {
                    admin_post(*site_, "/__admin/scenario?card=" + second, {{"slow_ms", {{"usrlend", 0}}}});
                    // The launcher writes this list from the run while the watcher reads it, so
                    // both take the lock. The front entry is the browser the run began with.
                    std::lock_guard lock(mutex_);
                    ::kill(browser_pids_.front(), SIGKILL);
                    killed = true;
                }
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const ScrapeResult result = run(three_cards());
    // The flag has to be set before the join. The fatal check waits until after it, because
    // leaving the test with an unjoined thread would terminate the program.
    stop = true;
    watcher.join();
    ASSERT_TRUE(killed);

    const std::string log = joined(lines_);
    EXPECT_TRUE(has_line_starting(lines_, "完了 (1/3): ID末尾0011, 貸出")) << log;
    EXPECT_TRUE(has_line_starting(lines_, "⚠️ エラー (2/3): 貸出情報の取得に失敗しました: "))
        << log;
    EXPECT_TRUE(
        has_line(lines_, "⚠️ ブラウザとの接続が切れたため、ブラウザを起動し直します"))
        << log;
    EXPECT_EQ(result.error, "");
    // The full numbers of the undisturbed run: card 1 keeps what it had before the kill, and the
    // broken attempt of card 2 adds nothing twice.
    EXPECT_EQ(result.loans.size(), 3u);
    EXPECT_EQ(result.reservations.size(), 4u);
    const ScrapeSummary& summary = *result.summary;
    EXPECT_EQ(summary.success_count, 3);
    EXPECT_EQ(summary.retried_count, 1);
    EXPECT_EQ(summary.retry_success_count, 1);
    // The killed browser and its replacement, no more. The loop then looks for survivors of both,
    // as the children of a killed leader could still be running.
    ASSERT_EQ(browser_pids_.size(), 2u);
    for (std::size_t b = 0; b < browser_pids_.size(); ++b) {
        const auto left = live_group_members(browser_pids_[b], browser_starts_[b]);
        EXPECT_TRUE(left.empty()) << joined(left);
    }
}

// In debug mode each failed attempt leaves its page record in debug_screenshots of the working
// directory; the run's browser is asked for the 500 ms slow motion.
TEST_F(ScraperFetch, DebugModeSavesAPageRecordForEachFailedAttempt) {
    // The working directory belongs to the whole process, so it is remembered here and put back
    // below, before the files are checked by their full paths.
    const auto previous = std::filesystem::current_path();
    const auto work = *data_folder_ / "debug-work";
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    {
        // The second argument switches debug mode on. The block makes sure that the scraper is
        // gone before the working directory changes back.
        OPACScraper debug_scraper(ordered_json{{"target_url", site_->login_url()}}, true);
        debug_scraper.set_page_timing(8000, 10000);
        std::vector<int> slow_motion;
        debug_scraper.set_browser_launcher([&slow_motion](bool, int slow_mo_ms) {
            // The requested slow motion is noted, but the browser starts without it, so the test
            // does not pay for the delay.
            slow_motion.push_back(slow_mo_ms);
            return launch_browser(true, 0);
        });
        debug_scraper.set_run_pause([](std::chrono::milliseconds) {});
        const ScrapeResult result =
            debug_scraper.scrape_all_users(json::array({card("1000000022", "wrong-password")}), site_->login_url(), {});
        EXPECT_FALSE(result.error.empty());
        // A single entry also shows that both attempts used the same browser.
        EXPECT_EQ(slow_motion, (std::vector<int>{500}));
    }
    std::filesystem::current_path(previous);
    // The names carry the card's place counted from 1 and the attempt, so the second attempt does
    // not overwrite the files of the first.
    for (const char* name : {"error_user1_attempt1.png",
                             "error_user1_attempt1.html",
                             "error_user1_attempt1_links.txt",
                             "error_user1_attempt2.png"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(work / "debug_screenshots" / name)) << name;
    }
    // The page of the second attempt still holds the login form's text, which shows that the saved
    // record is the real page and not an empty file.
    const std::string html = read_text(work / "debug_screenshots" / "error_user1_attempt2.html");
    EXPECT_NE(html.find("ログイン"), std::string::npos);
    EXPECT_EQ(html.find("wrong-password"), std::string::npos); // the field's value is not markup
}

// Neither log may hold a password or a whole card number, whatever the run went through.
TEST_F(ScraperFetch, LogsHoldNoPasswordsOrCardNumbers) {
    // One refusal sends card 1 through the retry and two send card 3 into final failure, so the
    // log lines of both paths are among those searched.
    admin_post(*site_, "/__admin/card?card=1000000011", {{"refuse_logins", 1}});
    admin_post(*site_, "/__admin/card?card=1000000033", {{"refuse_logins", 2}});
    scenario({{"slow_ms", {{"usrrsv", 300}}}});
    scraper_->set_page_timing(8000, 100); // waiting notices go to the debug log too
    run(three_cards());
    scraper_->check_single_user(card("1000000022", "pw-beta-22"));

    const std::string debug_log = read_text(get_debug_log_path());
    const std::string audit_log = read_text(get_audit_log_path());
    // These two checks make sure that there is text to search; in an empty log the absence of a
    // secret would prove nothing.
    ASSERT_FALSE(audit_log.empty());
    ASSERT_NE(debug_log.find("scrape_all_users started"), std::string::npos);
    for (const char* secret :
         {"pw-alpha-11", "pw-beta-22", "pw-gamma-33", "wrong-password", "1000000011", "1000000022", "1000000033"}) {
        EXPECT_EQ(debug_log.find(secret), std::string::npos) << secret << " in debug.log";
        EXPECT_EQ(audit_log.find(secret), std::string::npos) << secret << " in audit.log";
    }
    for (const auto& line : lines_) {
        EXPECT_EQ(line.find("pw-"), std::string::npos) << line;
        // These eight characters begin all three card numbers. The allowed last four, such as
        // 0011, do not contain them, so masked lines pass and a whole number fails.
        EXPECT_EQ(line.find("10000000"), std::string::npos) << line;
    }
}

} // namespace
} // namespace shelfwise
