// SPDX-License-Identifier: GPL-3.0-or-later
// The driver against the real headless Chromium: launch, evaluation, navigation conditions and
// their failures, dialogs, isolation of contexts, and the browser dying under a command.

#include "test_server.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <browser/browser.h>
#include <browser/driver_errors.h>

namespace shelfwise::browser {
namespace {

using testing::TestServer;
using Pages = std::vector<std::pair<std::string, std::string>>;

// One server and one browser process serve the whole suite, while each test gets a new context and
// page, so cookies, recorded dialogs and dialog settings do not carry over. Tests that kill or
// close the browser launch their own under DriverLifetime, since doing so here would break the
// tests that follow.
class DriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Only /plain is given here. The other paths the tests use, such as /hang, /landed and
        // /cookie, are answered by the test server itself.
        server_ = new TestServer(Pages{{"/plain",
                                        "<!DOCTYPE html><html><head><title>Plain page</title></head>"
                                        "<body><h1>貸出状況一覧</h1><p>two  words</p></body></html>"}});
        // The smart pointer gives up the browser to a static raw pointer, so it lives until
        // TearDownTestSuite() deletes it.
        browser_ = Browser::launch(LaunchOptions{}).release();
    }
    static void TearDownTestSuite() {
        // The browser goes first, which ends its connections to the server before the server is
        // destroyed.
        delete browser_;
        delete server_;
    }
    void SetUp() override {
        context_ = browser_->new_context({"", 10000});
        page_ = context_->new_page();
    }
    void TearDown() override {
        // The page is released before the context that made it.
        page_.reset();
        context_.reset();
    }

    static TestServer* server_;
    static Browser* browser_;
    std::unique_ptr<BrowserContext> context_;
    std::unique_ptr<Page> page_;
};

TestServer* DriverTest::server_ = nullptr;
Browser* DriverTest::browser_ = nullptr;

TEST_F(DriverTest, EvaluationTakesOneJsonArgumentAndReturnsJson) {
    EXPECT_EQ(page_->evaluate("(a) => a.x + 1", {{"x", 41}}), 42);
    // The argument holds a quote and a bracket that would end a string and a call if it were
    // pasted into the script's source. It has to come back unchanged, and no alert may have been
    // raised.
    const json back = page_->evaluate("(a) => ({echo: a, n: a.length})", "\"); alert('x'); (\"");
    EXPECT_EQ(back["echo"], "\"); alert('x'); (\"");
    EXPECT_TRUE(page_->dialogs().empty()); // the argument stayed a value
    // JSON has no undefined, so it arrives as null.
    EXPECT_TRUE(page_->evaluate("() => undefined").is_null());
    // A promise is awaited, and its settled value is what comes back.
    EXPECT_EQ(page_->evaluate("async () => { await new Promise(r => setTimeout(r, 10)); return [1, 'a']; }"),
              json::array({1, "a"}));
    EXPECT_THROW(page_->evaluate("() => { throw new Error('boom'); }"), EvaluationError);
}

// A script looked at again in the page: the first value that means more than "not yet" comes
// back (a value still pending by its member counts as not yet); when none comes in the wait, the
// last value does; a script that throws on a later look fails as evaluate() does, and so does a
// navigation that takes the document away.
TEST_F(DriverTest, ScriptLookedAtAgainInThePageGivesTheFirstValueThatMeansMore) {
    page_->goto_url(server_->url("/plain"));
    const std::string late_paragraph = "() => { const e = document.getElementById('late'); "
                                       "return e ? { text: e.textContent } : null; }";
    // evaluate() looks just once, so it reports null while the paragraph does not exist yet.
    EXPECT_TRUE(page_->evaluate(late_paragraph).is_null());
    // Only starts a timer and returns at once; the paragraph appears about 200 ms later, while
    // evaluate_until() is already looking.
    page_->evaluate("() => { setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; "
                    "p.textContent = 'ready'; document.body.append(p); }, 200); }");
    EXPECT_EQ(page_->evaluate_until(late_paragraph, nullptr, 20000), json({{"text", "ready"}}));

    // Adds a row every 30 ms and stops at three, so the count passes through 1 and 2 while the
    // next script watches.
    page_->evaluate("() => { let n = 0; const t = setInterval(() => { const r = document.createElement('i'); "
                    "r.className = 'row'; document.body.append(r); if (++n === 3) clearInterval(t); }, 30); }");
    const std::string rows = "() => { const n = document.querySelectorAll('.row').length; "
                             "return n === 3 ? { rows: n } : { pending: 'rows=' + n }; }";
    // The last argument names the member that marks a value as not yet final: {"pending":
    // "rows=2"} keeps the wait going, and {"rows": 3} ends it.
    EXPECT_EQ(page_->evaluate_until(rows, nullptr, 20000, "pending"), json({{"rows", 3}}));

    // The value stays pending for the whole 150 ms. Running out of time is no error here: the last
    // value is returned for the caller to judge.
    EXPECT_EQ(page_->evaluate_until("() => ({ pending: 'never' })", nullptr, 150, "pending"),
              json({{"pending", "never"}}));
    EXPECT_EQ(page_->evaluate_until("() => 0", nullptr, 150), 0);
    // Even with no time to wait the script is looked at once, and its value is returned.
    EXPECT_EQ(page_->evaluate_until("() => []", nullptr, 0), json::array());
    // The first look only sets a mark and returns null, and the second one throws. The error can
    // therefore only come from a later look.
    EXPECT_THROW(page_->evaluate_until(
                     "() => { if (window.looked) throw new Error('late boom'); window.looked = true; return null; }",
                     nullptr,
                     20000),
                 EvaluationError);

    // The timer lets this evaluation return before the page moves away, so the document disappears
    // under the evaluate_until() that follows.
    page_->evaluate("(to) => { setTimeout(() => { location.href = to; }, 50); }", server_->url("/landed"));
    // The script would give null for all 20 seconds, so a ProtocolError shows that the loss of the
    // document ended the wait and not the limit.
    EXPECT_THROW(page_->evaluate_until("() => null", nullptr, 20000), ProtocolError);
}

TEST_F(DriverTest, PageReportsAddressTitleTextMarkupAndScreenshot) {
    page_->goto_url(server_->url("/plain"));
    EXPECT_EQ(page_->url(), server_->url("/plain"));
    EXPECT_EQ(page_->title(), "Plain page");
    EXPECT_NE(page_->body_text().find("貸出状況一覧"), std::string::npos);
    const std::string markup = page_->content();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the markup begins with the doctype.
    EXPECT_EQ(markup.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(markup.find("<h1>貸出状況一覧</h1>"), std::string::npos);
    const auto png = page_->screenshot(true);
    // Stops the test if the image is too short for the byte checks below, which compare the start
    // of the PNG signature.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[0], 0x89);
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(png[2], 'N');
}

TEST_F(DriverTest, DialogRaisedWhileAnEvaluationWaitsIsAnsweredByThePolicy) {
    page_->set_dialog_policy(DialogAction::accept);
    // confirm() stalls the script until it is answered, so evaluate() gets its result only because
    // the dialog is answered while the call is still waiting.
    EXPECT_EQ(page_->evaluate("(m) => confirm(m)", "予約しますか？"), true);
    page_->set_dialog_policy(DialogAction::dismiss);
    // Two dialogs in one evaluation: the alert has to be answered before the script reaches the
    // confirm, whose dismissal gives false.
    EXPECT_EQ(page_->evaluate("() => { alert('注意'); return confirm('もう一度'); }"), false);
    const auto dialogs = page_->dialogs();
    // One dialog from the first evaluation and two from the second, kept in the order they were
    // raised.
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0].type, "confirm");
    EXPECT_EQ(dialogs[0].message, "予約しますか？");
    EXPECT_TRUE(dialogs[0].accepted);
    EXPECT_EQ(dialogs[1].type, "alert");
    EXPECT_FALSE(dialogs[2].accepted);

    // A handler decides by the text; it runs while the script is stalled.
    page_->clear_dialogs();
    page_->set_dialog_handler([](const Dialog& d) {
        return d.message.find("OK") != std::string::npos ? DialogAction::accept : DialogAction::dismiss;
    });
    // Atomic because the listener may run on another thread than the test's.
    std::atomic<int> confirmed{0};
    page_->set_dialog_answer_listener([&confirmed](const Dialog& d) {
        if (d.answered) {
            ++confirmed;
        }
    });
    // The text of the first question contains OK and is accepted; the second does not and is
    // dismissed. One script thus gets both answers.
    EXPECT_EQ(page_->evaluate("() => [confirm('OK?'), confirm('NG?')]"), json::array({true, false}));
    // Each answer was taken before the script could go on, so both are confirmed by now.
    const auto recorded = page_->dialogs();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(recorded[0].answered);
    EXPECT_TRUE(recorded[1].answered);
    // Ids grow in the order in which the dialogs were raised.
    EXPECT_LT(recorded[0].id, recorded[1].id);
    EXPECT_EQ(page_->pending_dialog_answers(), 0);
    EXPECT_EQ(confirmed, 2);
}

TEST_F(DriverTest, NavigationToAPageThatNeverAnswersTimesOutNamingTheLimit) {
    // /hang sends no response, so not even the earlier of the two conditions, commit, can be
    // reached. Both must end at the limit of 700 ms.
    for (const auto wait_until : {WaitUntil::commit, WaitUntil::domcontentloaded}) {
        try {
            page_->goto_url(server_->url("/hang"), {wait_until, 700, nullptr});
            FAIL() << "navigation did not time out";
        } catch (const TimeoutError& e) {
            EXPECT_NE(std::string(e.what()).find("Timeout 700ms"), std::string::npos) << e.what();
        }
    }
}

TEST_F(DriverTest, EvaluationThatNeverEndsTimesOutNamingTheLimit) {
    try {
        // The promise never settles, so only the limit of this one call can end the wait.
        page_->evaluate("() => new Promise(() => {})", nullptr, 300);
        FAIL() << "evaluation did not time out";
    } catch (const TimeoutError& e) {
        EXPECT_NE(std::string(e.what()).find("Timeout 300ms"), std::string::npos) << e.what();
    }
    EXPECT_EQ(page_->evaluate("() => 7"), 7); // the page is still usable
}

TEST_F(DriverTest, CommitEndsAtTheResponseAndDomContentLoadedAtTheParsedDocument) {
    page_->goto_url(server_->url("/plain"), {WaitUntil::commit, 5000, nullptr});
    EXPECT_EQ(page_->url(), server_->url("/plain"));
    // A commit does not promise a parsed document, so the title is read only after this wait.
    page_->wait_for_load_state(WaitUntil::domcontentloaded, 5000);
    EXPECT_EQ(page_->title(), "Plain page");
}

TEST_F(DriverTest, EachStageOfALoadWakesAWaiterForDocumentEvents) {
    page_->goto_url(server_->url("/plain"));
    // Lets the first page finish loading before the count is taken. A late event of that load
    // would otherwise wake the waiter in place of the next navigation.
    page_->wait_for_load_state(WaitUntil::load, 5000);
    // Read before the navigation starts, so an event that arrives before the waiter has begun to
    // wait still shows as a higher count.
    const int before = page_->document_events();
    bool woken = false;
    std::thread waiter([&] { woken = page_->wait_for_document_event(before, 20000); });
    page_->goto_url(server_->url("/landed"), {WaitUntil::commit, 5000, nullptr});
    // The join also makes the plain bool readable here, since the waiter's thread has ended.
    waiter.join();
    EXPECT_TRUE(woken);
    page_->wait_for_load_state(WaitUntil::load, 5000);
    // With a count of 3 before, for example, it must be at least 6 once the second page has
    // loaded.
    EXPECT_GE(page_->document_events(), before + 3); // committed, parsed, loaded
}

TEST_F(DriverTest, ServerRedirectIsFollowedAndScriptRedirectCutsTheNavigation) {
    // A redirect by the server belongs to the same navigation, so there is no error and the page
    // reports the final address.
    page_->goto_url(server_->url("/redirect"));
    EXPECT_EQ(page_->url(), server_->url("/landed"));

    try {
        page_->goto_url(server_->url("/cut"), {WaitUntil::domcontentloaded, 8000, nullptr});
        FAIL() << "the cut navigation was reported as complete";
    } catch (const NavigationError& e) {
        const std::string text = e.what();
        // Either text is accepted, since both report a navigation that was cut off before it was
        // complete.
        EXPECT_TRUE(text.find("interrupted by another navigation") != std::string::npos ||
                    text.find("net::ERR_ABORTED") != std::string::npos)
            << text;
    }
    // The navigation that took over goes on after the error, so the page is given time to arrive
    // before its address is checked.
    page_->wait_for_load_state(WaitUntil::domcontentloaded, 5000);
    EXPECT_EQ(page_->url(), server_->url("/landed"));
}

TEST_F(DriverTest, CancelledNavigationStopsAndReportsCancellation) {
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    // The flag is set after about 200 ms, well inside the limit of 20 seconds, so the cancellation
    // and not a time-out has to end the call. The flag is passed by address and must outlive the
    // navigation.
    EXPECT_THROW(page_->goto_url(server_->url("/hang"), {WaitUntil::commit, 20000, &cancel}), CancelledError);
    canceller.join();
    // A cancelled navigation must leave the page able to load the next one.
    page_->goto_url(server_->url("/plain"));
    EXPECT_EQ(page_->title(), "Plain page");
}

TEST_F(DriverTest, StartedNavigationCanBeWaitedForInSteps) {
    auto navigation = page_->start_navigation(server_->url("/hang"), {WaitUntil::commit, 1500, nullptr});
    // Gives false after 100 ms because the navigation has not finished; this neither cancels it
    // nor uses up its result.
    EXPECT_FALSE(navigation->wait_for(100)); // still running: the caller may log and wait again
    // Waits on until the navigation's own limit of 1500 ms and then throws the error that ended
    // it.
    EXPECT_THROW(navigation->get(), TimeoutError);
}

TEST_F(DriverTest, TwoContextsDoNotShareCookies) {
    auto other_context = browser_->new_context();
    auto other = other_context->new_page();
    page_->goto_url(server_->url("/set-cookie"));
    page_->goto_url(server_->url("/cookie"));
    // Makes sure the cookie really was stored in the first context. Without this, the empty list
    // in the other one would prove nothing.
    EXPECT_NE(page_->body_text().find("cookie=[card=A123]"), std::string::npos) << page_->body_text();
    other->goto_url(server_->url("/cookie"));
    EXPECT_NE(other->body_text().find("cookie=[]"), std::string::npos) << other->body_text();
}

TEST_F(DriverTest, ContextUserAgentReachesPagesAndServer) {
    const std::string agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/120.0.0.0 Safari/537.36";
    auto context = browser_->new_context({agent, 10000});
    auto page = context->new_page();
    page->goto_url(server_->url("/plain"));
    EXPECT_EQ(page->evaluate("() => navigator.userAgent"), agent);
}

// A context made ahead goes only to a caller asking for the same options, and comes as fresh as
// one made on asking: a blank page with the context's user agent and no cookies of another.
TEST_F(DriverTest, PreparedContextGoesOnlyToTheSameOptionsAndIsFresh) {
    const std::string agent = "Mozilla/5.0 (prepared) Chrome/120.0.0.0";
    page_->goto_url(server_->url("/set-cookie"));
    // Makes a context ahead with the custom agent; the request that follows asks for other options
    // and must not be given it.
    browser_->prepare_context({agent, 10000});
    {
        auto other = browser_->new_context({"", 10000});
        auto page = other->new_page();
        page->goto_url(server_->url("/plain"));
        EXPECT_NE(page->evaluate("() => navigator.userAgent"), agent);
    }
    // Prepared once more and then asked for with equal options, the case in which the context made
    // ahead may be handed out.
    browser_->prepare_context({agent, 10000});
    auto context = browser_->new_context({agent, 10000});
    auto page = context->new_page();
    EXPECT_EQ(page->url(), "about:blank");
    page->goto_url(server_->url("/cookie"));
    EXPECT_EQ(page->evaluate("() => navigator.userAgent"), agent);
    EXPECT_NE(page->body_text().find("cookie=[]"), std::string::npos) << page->body_text();
    // The user agent has to hold for later pages of the context too, not only for its first.
    auto second = context->new_page();
    second->goto_url(server_->url("/plain"));
    EXPECT_EQ(second->evaluate("() => navigator.userAgent"), agent);
}

TEST_F(DriverTest, ClosedPageFailsWithTargetClosed) {
    page_->close();
    EXPECT_THROW(page_->evaluate("() => 1"), TargetClosedError);
}

// The browser killed in the middle of commands: every waiting call fails at once with a
// target-closed error, the process is reaped and its profile folder is gone.
TEST(DriverLifetime, BrowserKilledMidCommandFailsEveryPendingCall) {
    TestServer server;
    auto browser = Browser::launch(LaunchOptions{});
    // The process id and the profile folder are noted now because they are checked after the
    // browser object is gone.
    const pid_t pid = browser->pid();
    const auto profile = browser->profile_dir();
    ASSERT_TRUE(std::filesystem::exists(profile));
    auto context = browser->new_context({"", 60000});
    auto page = context->new_page();
    auto second = context->new_page();

    std::atomic<int> closed_errors{0};
    std::atomic<int> other_errors{0};
    // Runs an action on its own thread and counts how it ended. The action is copied into the
    // thread because the parameter is gone once this lambda returns, while the counters are shared
    // by reference.
    auto run = [&](auto&& action) {
        return std::thread([&, action] {
            try {
                action();
            } catch (const TargetClosedError&) {
                ++closed_errors;
            } catch (...) {
                ++other_errors;
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(run([&] { page->evaluate("() => new Promise(() => {})", nullptr, 60000); }));
    threads.push_back(run([&] { second->evaluate("() => new Promise(() => {})", nullptr, 60000); }));
    // A navigation waits next to the two evaluations, so both kinds of waiting call are covered.
    threads.push_back(run([&] { second->goto_url(server.url("/hang"), {WaitUntil::commit, 60000, nullptr}); }));
    // Gives the three commands time to reach the browser, so that they are under way when it is
    // killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // SIGKILL cannot be caught, so the browser gets no chance to close its pipe in order or to
    // clean up its files.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(closed_errors, 3);
    EXPECT_EQ(other_errors, 0);
    EXPECT_FALSE(browser->is_connected());
    EXPECT_THROW(page->evaluate("() => 1"), TargetClosedError);
    EXPECT_THROW(context->new_page(), TargetClosedError);

    second.reset();
    page.reset();
    context.reset();
    browser.reset();
    int status = 0;
    // With WNOHANG a child still running would give 0 and an unreaped one its process id. Only a
    // child already waited for gives -1 with ECHILD.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1); // already reaped: no zombie left
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(std::filesystem::exists(profile));
    // The folder that holds the profile has to go as well, not just the profile.
    EXPECT_FALSE(std::filesystem::exists(profile.parent_path()));
    // Lets go of the requests to /hang before the server is destroyed at the end of the test.
    server.release_hanging();
}

TEST(DriverLifetime, ClosingWhileAContextIsBeingPreparedEndsTheBrowser) {
    auto browser = Browser::launch(LaunchOptions{});
    const pid_t pid = browser->pid();
    const auto profile = browser->profile_dir();
    // The context is not asked for afterwards, so close() has to cope with a preparation that may
    // still be running.
    browser->prepare_context({"", 60000});
    browser->close();
    EXPECT_FALSE(browser->is_connected());
    // Signal 0 only asks whether the process exists. A zombie would still count as existing, so -1
    // means the browser has ended and has been reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(profile.parent_path()));
}

TEST(DriverLifetime, ClosingTheBrowserEndsItAndRemovesItsProfile) {
    auto browser = Browser::launch(LaunchOptions{});
    EXPECT_NE(browser->version().find("Chrome"), std::string::npos) << browser->version();
    const pid_t pid = browser->pid();
    const auto profile = browser->profile_dir();
    {
        // This page and context are released before the browser closes, the ordinary order; the
        // pair made after the block is left alive on purpose.
        auto context = browser->new_context();
        auto page = context->new_page();
        EXPECT_EQ(page->evaluate("() => 1 + 1"), 2);
    }
    auto context = browser->new_context();
    auto survivor = context->new_page();
    browser->close();
    EXPECT_FALSE(browser->is_connected());
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(profile.parent_path()));
    // A page and a context may outlive their browser; they only fail.
    browser.reset();
    // The browser object is destroyed by now, so the page must not depend on it to fail in the
    // expected way.
    EXPECT_THROW(survivor->evaluate("() => 1"), TargetClosedError);
    survivor.reset();
    context.reset();
}

TEST(DriverLifetime, CommandLineUsesThePipeAndNeverAPort) {
    LaunchOptions options;
    options.args = {"--lang=ja"};
    // Only builds the list of arguments, so both modes can be compared without starting a browser.
    const auto headless = browser_arguments(options, "/tmp/profile");
    options.headless = false;
    const auto visible = browser_arguments(options, "/tmp/profile");
    for (const auto* args : {&headless, &visible}) {
        EXPECT_NE(std::find(args->begin(), args->end(), "--remote-debugging-pipe"), args->end());
        EXPECT_NE(std::find(args->begin(), args->end(), "--user-data-dir=/tmp/profile"), args->end());
        EXPECT_NE(std::find(args->begin(), args->end(), "--lang=ja"), args->end());
        EXPECT_NE(std::find(args->begin(), args->end(), "--disable-background-networking"), args->end());
        // Compares two truth values: the switch must be there when the tests run as root and must
        // be absent for any other user.
        EXPECT_EQ(std::find(args->begin(), args->end(), "--no-sandbox") != args->end(), ::geteuid() == 0);
        for (const auto& arg : *args) {
            // Looks for the name alone, so the switch is found with or without a value after it.
            EXPECT_EQ(arg.find("--remote-debugging-port"), std::string::npos);
        }
    }
    EXPECT_NE(std::find(headless.begin(), headless.end(), "--headless=new"), headless.end());
    // The bare prefix is searched for, so no form of the switch, such as --headless=new, may
    // appear for a visible window.
    for (const auto& arg : visible) {
        EXPECT_EQ(arg.find("--headless"), std::string::npos);
    }
}

// A visible window needs a display: a private X server stands in for the desktop.
TEST(DriverLifetime, VisibleWindowRunsWithoutHeadlessMode) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // The X server picks a free display number itself and writes it to this pipe, so the test
    // needs no fixed number that might be taken.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::close(fds[0]);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);
        // The descriptor comes from a plain pipe(), so it stays open across the exec and its
        // number is still valid in the X server.
        const std::string display_fd = std::to_string(fds[1]);
        ::execl("/usr/bin/Xvfb",
                "Xvfb",
                "-displayfd",
                display_fd.c_str(),
                "-nolisten",
                "tcp",
                "-screen",
                "0",
                "1280x800x24",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string display;
    char c;
    // Reads up to the newline that ends the number. If the X server cannot be started, the child
    // exits and the pipe closes; the parent has already closed its own writing end, so the read
    // gives 0 and the empty string stops the test.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        display.push_back(c);
    }
    ::close(fds[0]);
    ASSERT_FALSE(display.empty());
    const char* old_display = std::getenv("DISPLAY");
    // Copied before the variable is changed, since the pointer from getenv() may no longer hold
    // the old value after setenv().
    const std::string saved = old_display ? old_display : "";
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    {
        // The block ends the page, the context and the browser before the environment is restored
        // and their display is taken away.
        LaunchOptions options;
        options.headless = false;
        auto browser = Browser::launch(options);
        auto context = browser->new_context();
        auto page = context->new_page();
        const std::string agent = page->evaluate("() => navigator.userAgent").get<std::string>();
        // Chromium names itself HeadlessChrome in this string when it runs without a window.
        EXPECT_EQ(agent.find("HeadlessChrome"), std::string::npos) << agent;
        EXPECT_GT(page->evaluate("() => window.outerWidth").get<int>(), 0);
    }
    // After the change the old pointer only tells whether the variable was set at all; its text
    // comes from the copy. A variable that was unset is removed again, not left empty.
    if (old_display) {
        ::setenv("DISPLAY", saved.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    ::kill(xvfb, SIGTERM);
    // Waits for the X server to end, so it does not stay behind as a zombie.
    int status = 0;
    ::waitpid(xvfb, &status, 0);
}

TEST(DriverLifetime, MissingExecutableFailsToLaunch) {
    LaunchOptions options;
    options.executable = "/nonexistent/chromium";
    // A path that does not exist has to surface as an exception from launch() itself, not as a
    // browser object that fails later.
    EXPECT_THROW(Browser::launch(options), AppError);
}

} // namespace
} // namespace shelfwise::browser
