// SPDX-License-Identifier: GPL-3.0-or-later
// The inbox monitor against the real Dovecot (and scripted servers for broken behaviour), with a
// fake clock so that no test waits a real minute.

#include "mail_test_support.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include <mail/email_monitor.h>

using namespace shelfwise;
using namespace shelfwise::mail;
using namespace shelfwise::mail::test;

namespace {

// Most targets below use this keyword as it stands, and the two-library test prefixes it with the
// library's name, so changing it also means changing every encoded subject meant to match it.
const std::string KEYWORD = "予約資料がご用意できました";
// An encoded-word subject the tests expect to match KEYWORD, so the match is made on the decoded
// text. The refused-flag test repeats this literal in its script; change them together.
const std::string UTF8_NOTICE = "=?UTF-8?B?5LqI57SE6LOH5paZ44GM44GU55So5oSP44Gn44GN44G+44GX44Gf?=";

// Member order matters: monitor is declared last and so destroyed first, while the recorder whose
// callbacks it holds, the mailbox and the clock still exist.
struct MonitorFixture {
    Mailbox box;
    Recorder recorder;
    // Shared with the monitor. The destruction test reads the use count to learn whether the
    // monitor and its thread have let go of the clock, so the fixture must not keep a second
    // pointer.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<EmailMonitor> monitor;

    // An omitted endpoint means the real IMAP server, and an empty password_override means the
    // mailbox's own password, so an empty password cannot be tested through this constructor.
    explicit MonitorFixture(std::vector<MonitorTarget> targets,
                            std::optional<Endpoint> endpoint = std::nullopt,
                            StatusCodeCallback status_code = {},
                            const std::string& password_override = "")
        : box(Mailbox::create("monitor")) {
        monitor = std::make_unique<EmailMonitor>(box.user,
                                                 password_override.empty() ? box.password : password_override,
                                                 std::move(targets),
                                                 recorder.log(),
                                                 recorder.status(),
                                                 std::move(status_code),
                                                 endpoint ? *endpoint : MailServers::get().imap(),
                                                 clock);
        monitor->set_debug_mode(true);
    }
};

// The wait is in minutes: the delay test passes 2 and measures 120 seconds on the fake clock. With
// 0 the request goes out without a delay.
MonitorTarget target(const std::string& name, const std::string& keyword, int wait = 0) {
    return MonitorTarget{name, keyword, wait};
}

// Polls every 5 ms of real time, with a deadline on the steady clock, so a stuck monitor fails the
// test after 60 seconds whatever the fake clock says. The condition runs on the test's thread and
// may only read state that is safe to share with the monitor's thread.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

TEST(EmailMonitor, TwoNoticesAreFetchedOnceAndMarkedReadTheOtherMailIsLeftAlone) {
    // The status code decides whether the loop contacts the server: the window test below sees no
    // connection with 2 and a connection with 9. Tests that need the loop to check mail therefore
    // return 9.
    MonitorFixture f({target("市立図書館", KEYWORD)}, std::nullopt, [] { return 9; });
    f.box.deliver(message_with_subject(UTF8_NOTICE + " 1", "n1"));
    f.box.deliver(message_with_subject("お知らせ: 休館日", "other"));
    f.box.deliver(message_with_subject(UTF8_NOTICE + " 2", "n2"));

    // The callback runs on the monitor's thread, hence the atomic. The plain string beside it is
    // read only after stop_monitoring() has ended that thread.
    std::atomic<int> calls{0};
    std::string called_with;
    f.monitor->start_monitoring([&](const std::string& library) {
        called_with = library;
        ++calls;
        return true;
    });
    // The marking comes after the callback has returned true, so once this line is logged the
    // whole path of detection, request and marking has been walked.
    ASSERT_TRUE(f.recorder.wait_for("✅ 対象メールを 2 件既読にしました"));
    // Let a few more checks run: nothing new may be found.
    const double after_mark = f.clock->slept();
    // 200 fake seconds cover about three further checks at the interval of roughly one minute,
    // enough for a repeated detection to show up in the counts below.
    ASSERT_TRUE(wait_until([&] { return f.clock->slept() > after_mark + 200; }));
    f.monitor->stop_monitoring();
    EXPECT_FALSE(f.monitor->is_running());

    // Two notices for one library lead to a single request, because one fetch serves both; the two
    // are still counted and marked read individually.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(called_with, "市立図書館");
    EXPECT_EQ(f.recorder.count_containing("✅ 対象メールを 2 件検知しました"), 1);
    EXPECT_EQ(
        f.recorder.count_containing("図書館「市立図書館」のキーワード '" + KEYWORD + "' を含むメールを検知しました"),
        1);
    EXPECT_EQ(f.recorder.count_containing("メール監視による自動実行を開始します（待機時間なし）"), 1);
    EXPECT_EQ(f.recorder.count_containing("メールを検知したため、最新データの取得を開始します"), 1);
    EXPECT_TRUE(f.box.is_seen("n1"));
    EXPECT_TRUE(f.box.is_seen("n2"));
    EXPECT_FALSE(f.box.is_seen("other"));
    // The other mail is remembered and its subject is not asked for again.
    EXPECT_EQ(f.monitor->scanned_nonmatching_uids().size(), 1u);
    // With the loop stopped, a check can be run directly on the test's thread. Two notices are now
    // read and the third mail is remembered, so no subject is left to fetch.
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    EXPECT_TRUE(f.monitor->last_fetched_uids().empty());
    const auto states = f.recorder.state_snapshot();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "ok");
}

TEST(EmailMonitor, DeclinedRequestLeavesTheNoticesUnreadAndTheNextCheckFindsThemAgain) {
    MonitorFixture f({target("市立図書館", KEYWORD)}, std::nullopt, [] { return 9; });
    f.box.deliver(message_with_subject(UTF8_NOTICE, "n1"));
    std::atomic<int> calls{0};
    f.monitor->start_monitoring([&](const std::string&) {
        ++calls;
        return false;
    });
    // Returning false leaves the notice unread, and an unread notice is found again by the next
    // check. A second call is the proof that the request was not lost.
    ASSERT_TRUE(wait_until([&] { return calls >= 2; }));
    f.monitor->stop_monitoring();
    EXPECT_FALSE(f.box.is_seen("n1"));
    EXPECT_EQ(f.recorder.count_containing("既読にしました"), 0);
    // At least 2, not exactly 2: the loop may complete another check between the second call and
    // the stop.
    EXPECT_GE(f.recorder.count_containing("✅ 対象メールを 1 件検知しました"), 2);
}

TEST(EmailMonitor, WaitingTimeDelaysTheRequestAndAStopDuringItCancelsIt) {
    {
        MonitorFixture f({target("市立図書館", KEYWORD, 2)}, std::nullopt, [] { return 9; });
        f.box.deliver(message_with_subject(UTF8_NOTICE, "w1"));
        // Written on the monitor's thread and read by the test after the stop. If neither is set,
        // the difference is 0 and the 120-second expectation fails.
        std::atomic<double> detected_at{-1};
        std::atomic<double> requested_at{-1};
        auto clock = f.clock;
        auto base_log = f.recorder.log();
        // Replace the monitor to note the (fake) time of the detection line.
        f.monitor = std::make_unique<EmailMonitor>(
            f.box.user,
            f.box.password,
            std::vector<MonitorTarget>{target("市立図書館", KEYWORD, 2)},
            [&, base_log](const std::string& line) {
                if (line.find("2分後に開始") != std::string::npos) {
                    detected_at = clock->monotonic_seconds();
                }
                // Passing the line on to the recorder keeps wait_for() below working; without it
                // the test would never see the marking line.
                base_log(line);
            },
            f.recorder.status(),
            [] { return 9; },
            MailServers::get().imap(),
            clock);
        f.monitor->start_monitoring([&](const std::string&) {
            requested_at = clock->monotonic_seconds();
            return true;
        });
        ASSERT_TRUE(f.recorder.wait_for("件既読にしました"));
        f.monitor->stop_monitoring();
        // Both times are read from the fake clock, so real scheduling adds nothing and the gap can
        // be compared exactly: 2 minutes × 60 = 120 seconds.
        EXPECT_DOUBLE_EQ(requested_at - detected_at, 120.0);
        EXPECT_TRUE(f.box.is_seen("w1"));
    }
    {
        MonitorFixture f({target("市立図書館", KEYWORD, 2)}, std::nullopt, [] { return 9; });
        f.box.deliver(message_with_subject(UTF8_NOTICE, "w2"));
        std::atomic<bool> waiting{false};
        // The fake clock would run through the two minutes almost at once, before the stop could
        // arrive. The hook makes each sleep cost 20 ms of real time, but only once the waiting
        // line has been seen. It has to be set before the start because it runs on the monitor's
        // thread.
        f.clock->on_sleep = [&](double) {
            if (waiting) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // give the stop time to land
            }
        };
        std::atomic<int> calls{0};
        f.monitor->start_monitoring([&](const std::string&) {
            ++calls;
            return true;
        });
        ASSERT_TRUE(f.recorder.wait_for("2分後に開始"));
        waiting = true;
        // The hook and the callback refer to locals of this block, so the monitor's thread has to
        // end here, before they go out of scope.
        f.monitor->stop_monitoring();
        EXPECT_EQ(calls, 0);
        EXPECT_FALSE(f.box.is_seen("w2"));
        EXPECT_EQ(f.recorder.count_containing("最新データの取得を開始します"), 0);
    }
}

// The monitor's waits and its window-bound callback end at the stop, so stopping (or destroying) a
// running monitor returns once its thread has ended; the held sleeps would otherwise last minutes.
TEST(EmailMonitor, StopOrDestructionEndsTheWaitBetweenChecksAndJoinsTheThread) {
    // The first argument is the UIDVALIDITY the server reports; the callback answers the commands
    // handed to it, here always with an empty search result. No mail is found, so the loop goes
    // straight to its wait between checks.
    ScriptedTlsServer server(imap_script("1", [](const std::string& tag, const std::string&, auto& c) {
        c.write("* SEARCH\r\n" + tag + " OK done\r\n");
    }));
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        MonitorFixture f({target("市立図書館", KEYWORD)}, server.endpoint(), [] { return 9; });
        // Set before the start, since the monitor's thread reads it. From here a sleep does not
        // return until a stop is requested, so a stop that failed to reach the wait would hang the
        // test instead of passing by luck.
        f.clock->hold_until_stopped = true;
        f.monitor->start_monitoring([](const std::string&) { return true; });
        ASSERT_TRUE(wait_until([&] { return f.clock->held() > 0; })); // after the first check
        if (destroy) {
            // Destroying the monitor without calling stop_monitoring() first has to stop and join
            // by itself.
            f.monitor.reset();
            // The loop's thread held the clock through the monitor's state: joined, it holds nothing.
            EXPECT_EQ(f.clock.use_count(), 1);
        } else {
            EXPECT_TRUE(f.monitor->stop_monitoring());
            EXPECT_FALSE(f.monitor->is_running());
        }
        // One sleep was held and that same one was woken by the stop: the loop neither slept again
        // nor left the wait in another way.
        EXPECT_EQ(f.clock->held(), 1);
        EXPECT_EQ(f.clock->woken_by_stop(), 1);
        EXPECT_EQ(f.recorder.count_containing("エラー"), 0);
    }
    {
        // A detection callback waiting for another thread is told of the stop.
        MonitorFixture f({target("市立図書館", KEYWORD)}, std::nullopt, [] { return 9; });
        f.box.deliver(message_with_subject(UTF8_NOTICE, "s1"));
        std::atomic<bool> asked{false};
        // start_monitoring() also takes a callback with a stop token. One that blocks on another
        // thread needs it, or the stop would wait for a callback that never returns.
        f.monitor->start_monitoring([&](const std::string&, std::stop_token stop) {
            asked = true;
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            // The predicate is always false, so nothing but the stop token can end this wait.
            // std::condition_variable has no wait that takes a token, which is why the _any
            // variant is used.
            never.wait(lock, stop, [] { return false; });
            return true;
        });
        ASSERT_TRUE(wait_until([&] { return asked.load(); }));
        EXPECT_TRUE(f.monitor->stop_monitoring());
        // The callback did return true, but only after the stop, and a stopped monitor no longer
        // marks the notice. It stays unread for the next start.
        EXPECT_FALSE(f.box.is_seen("s1"));
    }
}

TEST(MonitorClock, RealSleepEndsAtTheStopRequest) {
    std::stop_source stop;
    std::atomic<bool> started{false};
    std::thread sleeper([&] {
        started = true;
        real_monitor_clock()->sleep_seconds(24 * 3600, stop.get_token());
    });
    // The flag is set just before the sleep begins, so the stop may land shortly before the sleep
    // or during it. Both have to end it.
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
    stop.request_stop();
    sleeper.join(); // a sleep the stop missed would hold this join for a day
    real_monitor_clock()->sleep_seconds(24 * 3600, stop.get_token()); // already stopped: no wait
}

TEST(EmailMonitor, NoServerContactWhileTheWindowIsNotReady) {
    std::atomic<int> code{2};
    ScriptedTlsServer server(imap_script("1", [](const std::string& tag, const std::string&, auto& c) {
        c.write("* SEARCH\r\n" + tag + " OK done\r\n");
    }));
    MonitorFixture f({target("市立図書館", KEYWORD)}, server.endpoint(), [&] { return code.load(); });
    f.monitor->start_monitoring([](const std::string&) { return true; });
    // Time passes while the window is not ready, so the loop is alive and going round; 600 fake
    // seconds would hold about ten checks.
    ASSERT_TRUE(wait_until([&] { return f.clock->slept() >= 600; }));
    EXPECT_EQ(server.connections(), 0);
    code = 9;
    ASSERT_TRUE(wait_until([&] { return server.connections() > 0; }));
    // A connection is counted before its check has finished, so the test also waits for the first
    // state before it stops the monitor.
    ASSERT_TRUE(wait_until([&] { return !f.recorder.state_snapshot().empty(); }));
    f.monitor->stop_monitoring();
    EXPECT_EQ(f.recorder.state_snapshot().front(), "ok");
}

TEST(EmailMonitor, AlreadyRunningIsSaidOnce) {
    // With status code 2 the loop runs without contacting the server, so the log lines about
    // starting are the only thing under test.
    MonitorFixture f({target("市立図書館", KEYWORD)}, std::nullopt, [] { return 2; });
    f.monitor->start_monitoring([](const std::string&) { return true; });
    f.monitor->start_monitoring([](const std::string&) { return true; });
    f.monitor->stop_monitoring();
    EXPECT_EQ(f.recorder.count_containing("メール監視を開始しました"), 1);
    EXPECT_EQ(f.recorder.count_containing("既にメール監視が実行中です"), 1);
}

TEST(EmailMonitor, NoticesForTwoLibrariesAreActedOnOneAtATime) {
    // Each keyword includes its library's name, so no subject can match both targets. No status
    // code is given because the checks are called directly, without the loop.
    MonitorFixture f({target("A市図書館", "A市図書館 " + KEYWORD), target("B町図書館", "B町図書館 " + KEYWORD)});
    f.box.deliver(message_with_subject("B町図書館 " + KEYWORD + " 1", "b1"));
    f.box.deliver(message_with_subject("A市図書館 " + KEYWORD, "a1"));
    f.box.deliver(message_with_subject("B町図書館 " + KEYWORD + " 2", "b2")); // the newest decides

    auto found = f.monitor->check_new_emails();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "B町図書館");
    EXPECT_EQ(f.monitor->found_uids().size(), 2u);
    EXPECT_TRUE(f.monitor->scanned_nonmatching_uids().empty()); // A's notice is neither taken nor forgotten
    // Marks just the notices of the last detection, b1 and b2. Marking a1 as well would lose
    // library A's request, as no later check would find it.
    f.monitor->mark_detected_emails_as_read();
    EXPECT_TRUE(f.box.is_seen("b1"));
    EXPECT_TRUE(f.box.is_seen("b2"));
    EXPECT_FALSE(f.box.is_seen("a1"));

    found = f.monitor->check_new_emails();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "A市図書館");
    EXPECT_EQ(f.monitor->found_uids().size(), 1u);
}

TEST(EmailMonitor, EmptyKeywordNeverMatches) {
    // The empty keyword stands first on purpose: a plain substring search finds an empty string in
    // every subject, so this target would take each mail before the second was tried.
    MonitorFixture f({target("空", ""), target("市立図書館", KEYWORD)});
    f.box.deliver(message_with_subject("何でもない件名", "x1"));
    f.box.deliver(message_with_subject("", "x2"));
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    EXPECT_EQ(f.monitor->scanned_nonmatching_uids().size(), 2u);
    EXPECT_TRUE(f.monitor->found_uids().empty());
}

TEST(EmailMonitor, SubjectsInTheJapaneseEncodingsAreRecognised) {
    MonitorFixture f({target("市立図書館", KEYWORD)});
    f.box.deliver(
        message_with_subject("=?ISO-2022-JP?B?GyRCLSEtYi1qGyhCGyRCTT1McztxTkEkLCQ0TVEwVSRHJC0kXiQ3JD8bKEI=?=", "j"));
    f.box.deliver(message_with_subject("=?Shift_JIS?B?h0CXXJbxjpGXv4KqgrKXcIjTgsWCq4LcgrWCvYeCh4ru4A==?=", "s"));
    f.box.deliver(message_with_subject(UTF8_NOTICE, "u"));
    f.box.deliver(message_with_subject("=?EUC-JP?B?zb3M87vxzsGkrKS0zdGw1aTHpK2k3qS3pL8=?=", "e"));
    // An unknown charset and a broken base64 part in one subject. It has to count as a mail that
    // does not match, without failing the check for the others.
    f.box.deliver(message_with_subject("=?x-unknown?B?5LqI57SE?= =?UTF-8?B?5Lq*?=", "bad"));
    // An unencoded keyword followed by 10 MiB of filler: a very long subject must still be read
    // and matched.
    f.box.deliver(message_with_subject(KEYWORD + std::string(10 * 1024 * 1024, 'x'), "huge"));
    const auto found = f.monitor->check_new_emails();
    ASSERT_TRUE(found.has_value()) << testing::PrintToString(f.recorder.snapshot());
    // Six mails were delivered. The subjects j, s, u, e and huge match, which makes 5; bad is the
    // one remembered as not matching.
    EXPECT_EQ(f.monitor->found_uids().size(), 5u);
    EXPECT_EQ(f.monitor->scanned_nonmatching_uids().size(), 1u);
    EXPECT_EQ(f.recorder.count_containing("✅ 対象メールを 5 件検知しました"), 1);
}

TEST(EmailMonitor, ChangedUidValidityForgetsBothMemories) {
    MonitorFixture f({target("市立図書館", KEYWORD)});
    f.box.deliver(message_with_subject("関係ないお知らせ", "o1"));
    f.box.deliver(message_with_subject(UTF8_NOTICE, "n1"));
    ASSERT_TRUE(f.monitor->check_new_emails().has_value());
    const auto first_validity = f.monitor->uid_validity();
    EXPECT_EQ(f.monitor->scanned_nonmatching_uids().size(), 1u);
    // The notice is still unread, since nothing marked it, so it is detected and fetched again;
    // the unrelated mail is skipped from memory.
    ASSERT_TRUE(f.monitor->check_new_emails().has_value());
    EXPECT_EQ(f.monitor->last_fetched_uids().size(), 1u); // only the notice is asked for again

    // UIDs mean something only together with their UIDVALIDITY. After renumbering, a remembered
    // UID may belong to a different mail, so keeping the old memory could hide a notice.
    f.box.renumber();
    ASSERT_TRUE(f.monitor->check_new_emails().has_value());
    EXPECT_NE(f.monitor->uid_validity(), first_validity);
    EXPECT_EQ(f.monitor->last_fetched_uids().size(), 2u); // the remembered mail is looked at again
}

TEST(EmailMonitor, MoreThanTwoHundredUnreadMailsAreLookedAtTwoHundredPerCheck) {
    MonitorFixture f({target("市立図書館", KEYWORD)});
    for (int i = 0; i < 230; ++i) {
        f.box.deliver(message_with_subject("ニュース " + std::to_string(i), "bulk" + std::to_string(i)));
    }
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    auto fetched = f.monitor->last_fetched_uids();
    // The new mailbox numbers its mails 1 to 230 in order of delivery. The first check takes the
    // newest 200, UIDs 230 down to 31.
    ASSERT_EQ(fetched.size(), 200u);
    EXPECT_EQ(fetched.front(), 230u); // newest first
    EXPECT_EQ(fetched.back(), 31u);
    EXPECT_EQ(f.monitor->scanned_nonmatching_uids().size(), 200u);

    // The 200 remembered mails no longer use up the limit, so this check reaches the remaining 230
    // - 200 = 30, UIDs 30 down to 1. Without the memory the older mails would never be looked at.
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    fetched = f.monitor->last_fetched_uids();
    ASSERT_EQ(fetched.size(), 30u);
    EXPECT_EQ(fetched.front(), 30u);
    EXPECT_EQ(fetched.back(), 1u);
    EXPECT_EQ(f.monitor->scanned_nonmatching_uids().size(), 230u);
}

TEST(EmailMonitor, WrongPasswordIsReportedAtTheFirstFailure) {
    MonitorFixture f({target("市立図書館", KEYWORD)}, std::nullopt, {}, "not-the-password");
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    EXPECT_EQ(f.clock->slept(), 0.0); // not retried
    EXPECT_TRUE(f.monitor->network_error_occurred());
    // A refused login counts as an error at once, unlike an outage, whose first two failed checks
    // give "retrying".
    EXPECT_EQ(f.recorder.state_snapshot(), std::vector<std::string>{"error"});
    const auto lines = f.recorder.snapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("メールチェックエラー: ", 0), 0u);
    EXPECT_NE(lines[0].find("認証に失敗しました。"), std::string::npos);
    EXPECT_NE(
        lines[0].find(
            "（連続1回のチェック失敗、重複通知0回集約。約1分間隔で再確認し、同じ障害の通知は30分ごとにまとめます）"),
        std::string::npos);
    // The same error again within 30 minutes is only counted.
    f.clock->advance(60);
    f.monitor->check_new_emails();
    EXPECT_EQ(f.recorder.snapshot().size(), 1u);
}

TEST(EmailMonitor, OutageIsRetriedQuietlyReportedAtTheThirdCheckSummarisedAndRecovered) {
    // The monitor connects through a proxy, so the test can cut and restore the line while the
    // real server keeps running.
    TcpProxy proxy(MailServers::get().imap().port);
    auto endpoint = MailServers::get().imap();
    endpoint.port = proxy.port();
    MonitorFixture f({target("市立図書館", KEYWORD)}, endpoint);
    f.box.deliver(message_with_subject("関係ないお知らせ", "o1"));
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    EXPECT_FALSE(f.monitor->network_error_occurred());

    proxy.set_down(true);
    for (int check = 1; check <= 2; ++check) {
        const double before = f.clock->slept();
        f.monitor->check_new_emails();
        EXPECT_EQ(f.clock->slept() - before, 5.0) << "one retry 5 s later";
        // The count is of checks, not of connection attempts: each of these checks tries twice, 5
        // seconds apart, and adds 1.
        EXPECT_EQ(f.monitor->consecutive_check_failures(), check);
        f.clock->advance(60);
    }
    EXPECT_EQ(f.recorder.count_containing("メールチェックエラー"), 0);
    EXPECT_EQ(f.recorder.count_containing("[デバッグ] メール再確認待ち (2回): "), 1);
    // The good check before the outage left no state, so the list holds just the two failed ones.
    EXPECT_EQ(f.recorder.state_snapshot(), (std::vector<std::string>{"retrying", "retrying"}));

    f.monitor->check_new_emails();
    EXPECT_EQ(f.recorder.count_containing("メールチェックエラー: "), 1);
    EXPECT_EQ(f.recorder.count_containing("（連続3回のチェック失敗、重複通知0回集約。"), 1);
    EXPECT_EQ(f.recorder.count_containing("メールサーバーへの接続が拒否されました"), 1);
    // Checks 4 to 6 fall within 30 minutes of the report made at check 3, so they are counted and
    // not reported.
    for (int i = 0; i < 3; ++i) {
        f.clock->advance(60);
        f.monitor->check_new_emails(); // summarised, not reported
    }
    EXPECT_EQ(f.recorder.count_containing("メールチェックエラー: "), 1);
    f.clock->advance(1800);
    f.monitor->check_new_emails();
    EXPECT_EQ(f.recorder.count_containing("メールチェックエラー: "), 2);
    // The seventh failure is the first after the 30 minutes. Its own repetition is included in the
    // summary: checks 4, 5, 6 and 7 make 4.
    EXPECT_EQ(f.recorder.count_containing("（連続7回のチェック失敗、重複通知4回集約。"), 1);
    f.clock->advance(60);
    f.monitor->check_new_emails();

    proxy.set_down(false);
    f.clock->advance(60);
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    // The counter began again after the second report, so the recovery line mentions only the one
    // failure that followed it, check 8.
    EXPECT_EQ(f.recorder.count_containing("メールチェックが復旧しました（重複エラー通知1回省略）"), 1);
    EXPECT_FALSE(f.monitor->network_error_occurred());
    EXPECT_EQ(f.monitor->consecutive_check_failures(), 0);
}

TEST(EmailMonitor, UntrustedServerCertificateIsReportedAndNotRetried) {
    auto endpoint = MailServers::get().imap();
    endpoint.ca_file = MailServers::get()["OTHER_CA_FILE"];
    MonitorFixture f({target("市立図書館", KEYWORD)}, endpoint);
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    // A certificate that does not verify will not do so 5 seconds later either, so the check ends
    // without the pause an outage gets.
    EXPECT_EQ(f.clock->slept(), 0.0);
    EXPECT_EQ(f.recorder.count_containing("暗号化通信の確認に失敗しました"), 1);
    const auto [ok, message] = f.monitor->test_connection();
    EXPECT_FALSE(ok);
    EXPECT_EQ(message.rfind("[ERROR] 接続エラー: ", 0), 0u) << message;
}

TEST(EmailMonitor, UidValidityThatIsNotANumberFailsTheCheck) {
    // The value starts with digits on purpose: a parser that stops at the first other character
    // would accept it as 12.
    ScriptedTlsServer server(imap_script("12x", [](const std::string& tag, const std::string&, auto& c) {
        c.write("* SEARCH 1\r\n" + tag + " OK done\r\n");
    }));
    MonitorFixture f({target("市立図書館", KEYWORD)}, server.endpoint());
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    EXPECT_EQ(f.recorder.count_containing("メールチェックエラー: 受信トレイのUIDVALIDITYを確認できませんでした"), 1);
}

TEST(EmailMonitor, CutInTheMiddleOfAFetchIsTransientAndRetriedOnANewConnection) {
    ScriptedTlsServer server(imap_script("5", [](const std::string& tag, const std::string& command, auto& c) {
        if (command.rfind("UID SEARCH", 0) == 0) {
            c.write("* SEARCH 1\r\n" + tag + " OK done\r\n");
        } else {
            // The literal announces 90 bytes, but only "Subject: " follows before the exception
            // ends the connection. The client has to treat the short read as a lost connection,
            // not as a short subject.
            c.write("* 1 FETCH (UID 1 BODY[HEADER.FIELDS (SUBJECT)] {90}\r\nSubject: ");
            throw std::runtime_error("cut");
        }
    }));
    MonitorFixture f({target("市立図書館", KEYWORD)}, server.endpoint());
    EXPECT_FALSE(f.monitor->check_new_emails().has_value());
    // The first attempt and its one retry, each on a connection of its own; both are cut, yet the
    // check gives a single "retrying".
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(f.clock->slept(), 5.0);
    EXPECT_EQ(f.recorder.state_snapshot(), std::vector<std::string>{"retrying"});
}

TEST(EmailMonitor, ConnectionTest) {
    const auto box = Mailbox::create("conn");
    Recorder r;
    EmailMonitor ok_monitor(box.user, box.password, {}, r.log(), {}, {}, MailServers::get().imap());
    EXPECT_EQ(ok_monitor.test_connection(), (std::pair<bool, std::string>{true, "接続成功"}));

    EmailMonitor wrong(box.user, "wrong", {}, r.log(), {}, {}, MailServers::get().imap());
    EXPECT_EQ(
        wrong.test_connection().second,
        "[ERROR] 認証に失敗しました。メールアドレスとパスワード（またはアプリパスワード）が正しいか確認してください。");

    // The same wrong password at an address of this domain yields a message about the app password
    // instead of the general one.
    const auto provider_box = Mailbox::create("conn", "gmail.com");
    EmailMonitor provider(provider_box.user, "wrong", {}, r.log(), {}, {}, MailServers::get().imap());
    EXPECT_EQ(provider.test_connection().second,
              "[ERROR] 認証エラー: メールサービスのアプリパスワードが正しくありません");

    TcpProxy closed(MailServers::get().imap().port);
    closed.set_down(true);
    auto endpoint = MailServers::get().imap();
    endpoint.port = closed.port();
    EmailMonitor unreachable(box.user, box.password, {}, r.log(), {}, {}, endpoint);
    const auto [reached, message] = unreachable.test_connection();
    EXPECT_FALSE(reached);
    // An unreachable server gives [WARN], while refused logins and certificate failures give
    // [ERROR].
    EXPECT_EQ(message.rfind("[WARN] ネットワーク接続エラー: ", 0), 0u) << message;
}

TEST(EmailMonitor, FailedAttemptFollowedByAGoodRetryIsNotAFailedCheck) {
    TcpProxy proxy(MailServers::get().imap().port);
    auto endpoint = MailServers::get().imap();
    endpoint.port = proxy.port();
    MonitorFixture f({target("市立図書館", KEYWORD)}, endpoint);
    f.box.deliver(message_with_subject(UTF8_NOTICE, "r1"));
    proxy.set_down(true);
    // The hook runs inside the pause before the retry, so the first attempt is certain to fail and
    // the second to find the server back.
    f.clock->on_sleep = [&](double) { proxy.set_down(false); }; // back during the 5-second pause
    const auto found = f.monitor->check_new_emails();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(f.clock->slept(), 5.0);
    EXPECT_EQ(f.monitor->consecutive_check_failures(), 0);
    EXPECT_FALSE(f.monitor->network_error_occurred());
    // The failed first attempt must leave no trace in the states, or the user would see trouble
    // that the retry had already settled.
    EXPECT_TRUE(f.recorder.state_snapshot().empty());
    EXPECT_EQ(f.recorder.count_containing("✅ 対象メールを 1 件検知しました"), 1);
}

TEST(EmailMonitor, RefusedSeenFlagIsLoggedAndTheNoticeStaysPending) {
    ScriptedTlsServer server(imap_script("77", [](const std::string& tag, const std::string& command, auto& c) {
        if (command.rfind("UID SEARCH", 0) == 0) {
            c.write("* SEARCH 4\r\n" + tag + " OK done\r\n");
        } else if (command.rfind("UID FETCH", 0) == 0) {
            const std::string header =
                "Subject: =?UTF-8?B?5LqI57SE6LOH5paZ44GM44GU55So5oSP44Gn44GN44G+44GX44Gf?=\r\n\r\n";
            // The length in braces has to be the exact byte count of the header, since an IMAP
            // client reads that many bytes and then expects the closing bracket.
            c.write("* 1 FETCH (UID 4 BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(header.size()) + "}\r\n" +
                    header + ")\r\n" + tag + " OK done\r\n");
        } else {
            // Whatever is neither a search nor a fetch is refused here, which includes the request
            // to set the read flag.
            c.write(tag + " NO [CANNOT] not allowed\r\n");
        }
    }));
    MonitorFixture f({target("市立図書館", KEYWORD)}, server.endpoint());
    ASSERT_TRUE(f.monitor->check_new_emails().has_value());
    f.monitor->mark_detected_emails_as_read();
    EXPECT_EQ(f.recorder.count_containing("メール既読化後処理エラー: 検知メールの既読化に失敗しました"), 1);
    // The UID is kept after the refusal, so the notice is not taken as dealt with.
    EXPECT_EQ(f.monitor->found_uids(), (std::set<std::uint64_t>{4}));
}
