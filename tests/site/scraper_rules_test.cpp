// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper's rules that need no page: addresses, selector overrides, transition errors, the
// screen name of messages, masking, the waiting-notice route and the once-per-process audit.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <browser/driver_errors.h>
#include <foundation/debug_logger.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::ordered_json;

// Every log of this executable goes into a folder of its own, set before the first scraper.
class LogFolder : public ::testing::Environment {
public:
    // mkdtemp rewrites the trailing XXXXXX in place, so pattern must be a writable string and
    // folder can be set only after the call. If the call fails, ASSERT_NE returns from SetUp with
    // folder empty and both environment variables untouched.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "scraper-rules-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    // The overload with an error_code reports a failed removal through ec instead of throwing out
    // of the teardown, and ec is ignored.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
};

// The call runs during static initialisation and GoogleTest then owns the environment, so the new
// has no matching delete here. The variable exists only to give the call a place at namespace
// scope.
[[maybe_unused]] auto* const log_folder = ::testing::AddGlobalTestEnvironment(new LogFolder);

// Only these two keys are configured. The scraper is returned as a temporary, so a caller that
// chains session() onto the call may use the result only within that same expression.
OPACScraper scraper_for(const std::string& target_url, ordered_json selectors = ordered_json::object()) {
    ordered_json config = {{"target_url", target_url}, {"selectors", selectors}};
    return OPACScraper(config);
}

// The count covers the log of the whole process, not just this test. It stays 1 whichever test
// built the first scraper, because a later construction adds no record.
TEST(ScraperRules, SafetySettingsAuditIsWrittenOncePerProcess) {
    {
        // The two scrapers have different settings, so a record for each configuration would make
        // the count 2 and fail the test.
        OPACScraper first;
        OPACScraper second(ordered_json{{"enable_strict_candidate_series_matching", true}});
    }
    std::ifstream in(get_audit_log_path());
    std::string line;
    int records = 0;
    while (std::getline(in, line)) {
        // The text is matched with the space after the colon, so a change in how the records are
        // spaced would give a count of 0.
        if (line.find("\"event\": \"safety_settings\"") != std::string::npos) {
            ++records;
        }
    }
    EXPECT_EQ(records, 1);
}

TEST(ScraperRules, BaseUrlComesFromTheTargetUrl) {
    struct Case {
        const char* target;
        const char* base;
    };
    // Each base is the target up to and including the last slash of its path, and an empty target
    // gives an empty base. The query must not move the cut: login.do?next=/a/b still gives /opac/,
    // although the last slash of the whole text comes later.
    const Case cases[] = {
        {"https://lib.example.jp/licsxp-opac/OpacInitLoginAction.do", "https://lib.example.jp/licsxp-opac/"},
        {"https://lib.example.jp/web/licsxp-opac/OpacInitLoginAction.do?x=licsxp-opac",
         "https://lib.example.jp/web/licsxp-opac/"},
        {"https://lib.example.jp/opac/login.do?x=1", "https://lib.example.jp/opac/"},
        {"https://lib.example.jp/opac/login.do?next=/a/b", "https://lib.example.jp/opac/"},
        {"https://lib.example.jp/opac/", "https://lib.example.jp/opac/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scraper_for(c.target).session()._get_base_url(), c.base) << c.target;
    }
}

TEST(ScraperRules, SelectorOverridesReplaceDefaultsOnlyWhenNonEmpty) {
    // An empty string and an empty array both stand for "no override". The array() calls fix the
    // type, since the JSON library otherwise decides from the contents of a brace list whether it
    // is an object or an array.
    OPACScraper scraper = scraper_for("https://x/licsxp-opac/OpacInitLoginAction.do",
                                      {{"borrowed_table_selector", "table.mine"},
                                       {"reservation_table_selector", ""},
                                       {"borrowed_zero_messages", ordered_json::array({"貸出はゼロです"})},
                                       {"reservation_zero_messages", ordered_json::array()}});
    EXPECT_EQ(scraper.session()._get_selector("borrowed_table_selector", "table.list"), "table.mine");
    EXPECT_EQ(scraper.session()._get_selector("reservation_table_selector", "table.list"), "table.list");
    EXPECT_EQ(scraper.session()._get_selector("missing", "d"), "d");
    EXPECT_EQ(
        scraper.session()._get_selector_list("borrowed_zero_messages", SiteSession::DEFAULT_BORROWED_ZERO_MESSAGES),
        std::vector<std::string>{"貸出はゼロです"});
    EXPECT_EQ(scraper.session()._get_selector_list("reservation_zero_messages",
                                                   SiteSession::DEFAULT_RESERVATION_ZERO_MESSAGES),
              SiteSession::DEFAULT_RESERVATION_ZERO_MESSAGES);

    // The overrides are those of the construction; a later configuration does not reach them.
    scraper.set_config({{"target_url", "https://y/opac/a.do"}, {"selectors", {{"borrowed_table_selector", "t"}}}});
    EXPECT_EQ(scraper.session()._get_selector("borrowed_table_selector", "table.list"), "table.mine");
    // The target address does follow the new configuration, so after set_config the scraper works
    // with the new base and the old selectors.
    EXPECT_EQ(scraper.session()._get_base_url(), "https://y/opac/");
}

TEST(ScraperRules, TransitionErrorsAreRecognisedByTheirWords) {
    struct Case {
        const char* text;
        bool transition;
    };
    // A shared prefix or word does not settle the matter. net::ERR_ABORTED counts as a transition
    // while net::ERR_CONNECTION_REFUSED does not, and "navigated or closed" counts while "Target
    // closed" does not.
    const Case cases[] = {
        {"Execution context was destroyed.", true},
        {"Cannot find context with specified id", true},
        {"Execution context was destroyed, most likely because of a navigation", true},
        {"Frame was detached", true},
        {"net::ERR_ABORTED at https://x/licsxp-opac/a.do", true},
        {"Navigation to \"a\" is interrupted by another navigation to \"b\"", true},
        {"Inspected target navigated or closed", true},
        {"net::ERR_CONNECTION_REFUSED at https://x/", false},
        {"net::ERR_CERT_AUTHORITY_INVALID at https://x/", false},
        {"Timeout 5000ms exceeded while evaluating a page script", false},
        {"Target closed: the browser has closed", false},
        {"ReferenceError: foo is not defined", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SiteSession::_is_page_transition_error(std::string(c.text)), c.transition) << c.text;
    }
}

// The fragment is dropped like the query. A path that ends in a slash has no screen and gives an
// empty name, while an address without a slash, such as about:blank, comes back whole.
TEST(ScraperRules, ScreenIsTheLastPathSegmentWithoutQuery) {
    EXPECT_EQ(SiteSession::_screen_name("https://x/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do?gamen=usrrsv"),
              "WOpacMnuTopToPwdLibraryAction.do");
    EXPECT_EQ(SiteSession::_screen_name("https://x/licsxp-opac/OpacInitLoginAction.do#top"), "OpacInitLoginAction.do");
    EXPECT_EQ(SiteSession::_screen_name("https://x/licsxp-opac/"), "");
    EXPECT_EQ(SiteSession::_screen_name("about:blank"), "about:blank");
}

// The last four characters follow a fixed three asterisks, so 1234567890 becomes ***7890 and the
// length is not shown. A value shorter than four characters is kept in full after the asterisks,
// and an object without a card number gives an empty text rather than bare asterisks.
TEST(ScraperRules, MaskedUserTakesACardOrANumber) {
    EXPECT_EQ(SiteSession::_masked_user(nlohmann::json{{"card_number", "1234567890"}, {"password", "x"}}), "***7890");
    EXPECT_EQ(SiteSession::_masked_user("123"), "***123");
    EXPECT_EQ(SiteSession::_masked_user(nlohmann::json::object()), "");
}

TEST(ScraperRules, WaitNoticeGoesToTheGivenCallbackElseTheRunsCallback) {
    OPACScraper scraper;
    std::vector<std::string> run_lines;
    std::vector<std::string> given_lines;
    // The run's callback holds a reference to run_lines, so the vectors are declared before the
    // scope and outlive it.
    const OPACScraper::RunScope run(scraper, {"", [&](const std::string& line) { run_lines.push_back(line); }});
    scraper.session()._log_page_wait("a");
    scraper.session()._log_page_wait("b", [&](const std::string& line) { given_lines.push_back(line); });
    // A given callback replaces the run's callback and is not called in addition to it: "b" must
    // be missing from run_lines. The debug log receives both lines.
    EXPECT_EQ(run_lines, std::vector<std::string>{"a"});
    EXPECT_EQ(given_lines, std::vector<std::string>{"b"});
    std::ifstream in(get_debug_log_path());
    const std::string debug_log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The closing bracket before the text and the line break after it pin the whole message. A
    // search for the letter alone would match almost any log line.
    EXPECT_NE(debug_log.find("] a\n"), std::string::npos);
    EXPECT_NE(debug_log.find("] b\n"), std::string::npos);
}

// The level is passed as "info" and recorded as "INFO", and the card number 1000200030 is recorded
// as ***0030.
TEST(ScraperRules, AuditRecordsCarryTheRunIdAndMaskCards) {
    OPACScraper scraper;
    const OPACScraper::RunScope run(scraper, {"scrape-20240501-093000-1f0c9a2b", {}});
    scraper.session()._audit("info", "user_scraping_started", {{"user_id", "1000200030"}, {"attempt", 1}});
    std::ifstream in(get_audit_log_path());
    std::string line, last;
    while (std::getline(in, line)) {
        // The audit log is shared by the tests of this process, so the latest matching record is
        // the one to judge. With no match, last stays empty and the checks below fail.
        if (line.find("user_scraping_started") != std::string::npos) {
            last = line;
        }
    }
    EXPECT_NE(last.find("\"run_id\": \"scrape-20240501-093000-1f0c9a2b\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"user_id\": \"***0030\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"level\": \"INFO\""), std::string::npos) << last;
}

// The cause of a card's failure decides the advice the family gets.
TEST(ScraperRules, FailureCausesByKindOfError) {
    using last_known::Cause;
    // The list is filled inside a lambda because the elements of an initializer list are const,
    // and a unique_ptr can be neither copied nor moved out of one.
    const std::vector<std::pair<std::unique_ptr<std::exception>, Cause>> cases = [] {
        std::vector<std::pair<std::unique_ptr<std::exception>, Cause>> c;
        c.emplace_back(std::make_unique<LoginRefusedError>("ログインエラー: パスワードが正しくありません"),
                       Cause::SIGN_IN_REFUSED);
        c.emplace_back(std::make_unique<SiteLayoutError>("貸出状況一覧を読み取れませんでした"), Cause::SITE_CHANGED);
        c.emplace_back(std::make_unique<PageTimeoutError>("貸出状況一覧 が45秒以内に表示されませんでした"),
                       Cause::SITE_NOT_ANSWERING);
        c.emplace_back(std::make_unique<TimeoutError>("Timeout 30000ms exceeded while waiting for Page.navigate"),
                       Cause::SITE_NOT_ANSWERING);
        c.emplace_back(std::make_unique<SiteUnreachableError>("図書館のホームページ（127.0.0.1:9）に接続できません"),
                       Cause::SITE_NOT_ANSWERING);
        // For a navigation error the text decides as well as the type: a refused connection means
        // the site is not answering, while the aborted load below counts as OTHER.
        c.emplace_back(std::make_unique<browser::NavigationError>(
                           "net::ERR_CONNECTION_REFUSED at http://127.0.0.1:9/licsxp-opac/OpacInitLoginAction.do"),
                       Cause::SITE_NOT_ANSWERING);
        c.emplace_back(std::make_unique<browser::NavigationError>("net::ERR_ABORTED at http://127.0.0.1:9/x"),
                       Cause::OTHER);
        c.emplace_back(std::make_unique<AppError>("IDまたはパスワードの入力欄が画面上に表示されていません"),
                       Cause::OTHER);
        c.emplace_back(std::make_unique<TargetClosedError>("Target closed"), Cause::OTHER);
        // The words of a sign-in error in a plain runtime_error do not make it a refused sign-in.
        c.emplace_back(std::make_unique<std::runtime_error>("ログインエラー"), Cause::OTHER);
        return c;
    }();
    // Each error is passed as a std::exception reference, so the cause has to be found from its
    // dynamic type and its text.
    for (const auto& [error, cause] : cases)
        EXPECT_EQ(SiteSession::_failure_cause(*error), cause) << error->what();
}

} // namespace
} // namespace shelfwise
