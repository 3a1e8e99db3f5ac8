// SPDX-License-Identifier: GPL-3.0-or-later
// The IMAP session against the real Dovecot, and against scripted servers for what Dovecot
// cannot be made to do.

#include "mail_test_support.h"

#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <mail/imap_session.h>
#include <mail/mail_errors.h>
#include <mail/mime_header.h>

using namespace shelfwise;
using namespace shelfwise::mail;
using namespace shelfwise::mail::test;

namespace {
// The text that the encoded subject in the first test must decode to. Other tests put it unencoded
// at the start of a subject, as raw UTF-8.
const std::string KEYWORD = "予約資料がご用意できました";
}

TEST(ImapSession, SearchesAndReadsSubjectsWithoutMarkingThemSeen) {
    const auto box = Mailbox::create("session");
    box.deliver(message_with_subject("=?UTF-8?B?5LqI57SE6LOH5paZ44GM44GU55So5oSP44Gn44GN44G+44GX44Gf?=", "m1"));
    box.deliver(message_with_subject("plain subject", "m2"));
    // The age is set as the file's modification time, which Dovecot reports as the date received
    // and which SINCE is compared with.
    box.deliver(message_with_subject("old one", "m3"), 40);

    ImapSession session(MailServers::get().imap());
    session.login(box.user, box.password);
    const auto validity = session.select_inbox();
    ASSERT_TRUE(validity.has_value());
    EXPECT_FALSE(validity->empty());
    const auto all = session.uid_search("ALL", "search refused");
    EXPECT_EQ(all.size(), 3u);
    std::tm today{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &today);
    // The cut-off is today minus 30 days, so a mail aged 40 days falls before it while the two
    // delivered just now fall after it.
    const auto recent =
        session.uid_search("(UNSEEN SINCE " + imap_date(days_before(today, 30)) + ")", "search refused");
    EXPECT_EQ(recent.size(), 2u); // the 40-day-old mail is left out

    const auto parts = session.uid_fetch_subject_headers(recent, "fetch refused");
    ASSERT_EQ(parts.size(), 2u);
    std::vector<std::string> subjects;
    for (const auto& p : parts) {
        ASSERT_TRUE(p.uid.has_value());
        ASSERT_TRUE(p.data.has_value());
        subjects.push_back(decode_subject(*p.data));
    }
    // This comparison depends on order: the headers must come back with m1 ahead of m2.
    EXPECT_EQ(subjects, (std::vector<std::string>{KEYWORD, "plain subject"}));
    // The session is ended before the flags are checked, because is_seen reads them from the file
    // names in the Maildir rather than through IMAP.
    session.logout();
    EXPECT_FALSE(box.is_seen("m1"));
    EXPECT_FALSE(box.is_seen("m2"));
}

TEST(ImapSession, StoresTheSeenFlagAndReadsStatus) {
    const auto box = Mailbox::create("store");
    box.deliver(message_with_subject("a", "s1"));
    box.deliver(message_with_subject("b", "s2"));
    ImapSession session(MailServers::get().imap());
    session.login(box.user, box.password);
    session.select_inbox();
    const auto uids = session.uid_search("ALL", "x");
    ASSERT_EQ(uids.size(), 2u);
    // The second UID belongs to the second mail delivered, so afterwards s2 must carry the flag
    // and s1 must not. Checking both shows that the store reached one message and no other.
    EXPECT_TRUE(session.uid_store_seen(uids[1]));
    EXPECT_NE(session.status("INBOX", "(MESSAGES)").find("MESSAGES 2"), std::string::npos);
    session.logout();
    EXPECT_FALSE(box.is_seen("s1"));
    EXPECT_TRUE(box.is_seen("s2"));
}

// Every one of the four messages must still yield a usable subject. The limit of 70,000 bytes
// shows that long headers come back cut, and the prefix check shows that the cut takes the end and
// leaves the keyword at the start readable.
TEST(ImapSession, HugeHeaderDoesNotHideTheOtherMessages) {
    const auto box = Mailbox::create("huge");
    // A 10 MB subject: more than the transport keeps of one response.
    box.deliver(message_with_subject(KEYWORD + std::string(10 * 1024 * 1024, 'x'), "big"));
    box.deliver(message_with_subject(KEYWORD + " small", "small"));
    // Long subjects that each fit in a line but together exceed what one response may hold.
    box.deliver(message_with_subject(KEYWORD + std::string(600 * 1024, 'y'), "long1"));
    // Each of the two long subjects has 614,400 filler bytes, so together they pass 1.2 million.
    box.deliver(message_with_subject(KEYWORD + std::string(600 * 1024, 'z'), "long2"));
    ImapSession session(MailServers::get().imap());
    session.login(box.user, box.password);
    session.select_inbox();
    const auto uids = session.uid_search("ALL", "x");
    ASSERT_EQ(uids.size(), 4u);
    const auto parts = session.uid_fetch_subject_headers(uids, "x");
    ASSERT_EQ(parts.size(), 4u);
    for (const auto& p : parts) {
        ASSERT_TRUE(p.data.has_value());
        EXPECT_LE(p.data->size(), 70'000u);
        EXPECT_EQ(decode_subject(*p.data).rfind(KEYWORD, 0), 0u);
    }
    EXPECT_FALSE(box.is_seen("big"));
}

TEST(ImapSession, RefusedSignInIsNotTransient) {
    const auto box = Mailbox::create("badpw");
    ImapSession session(MailServers::get().imap());
    try {
        session.login(box.user, "wrong-" + box.password);
        // FAIL returns from the test, so a login that wrongly succeeds is reported here and never
        // reaches the catch block. An exception of another type is not caught here and fails the
        // test through gtest.
        FAIL() << "sign-in should be refused";
    } catch (const MailError& e) {
        EXPECT_EQ(e.code(), 67);
        EXPECT_NE(std::string(e.what()).find("authentication"), std::string::npos) << e.what();
        // A refused password must not count as transient, since trying again with the same one
        // cannot help.
        EXPECT_FALSE(is_transient_mail_error(e));
        EXPECT_NE(explain_mail_error(e).find("認証に失敗しました"), std::string::npos);
    }
}

TEST(ImapSession, ServerCertificateFromAnUnknownAuthorityIsRefused) {
    const auto box = Mailbox::create("ca");
    // This is a copy, so changing the CA file leaves the shared server settings as they are for
    // other tests.
    auto endpoint = MailServers::get().imap();
    endpoint.ca_file = MailServers::get()["OTHER_CA_FILE"];
    ImapSession session(endpoint);
    try {
        session.login(box.user, box.password);
        FAIL() << "an unknown CA must be refused";
    } catch (const MailError& e) {
        EXPECT_EQ(e.code(), 60);
        EXPECT_FALSE(is_transient_mail_error(e));
        EXPECT_NE(explain_mail_error(e).find("暗号化通信の確認に失敗しました"), std::string::npos) << e.what();
    }
}

TEST(ImapSession, HostNameIsVerified) {
    // The certificate names localhost and 127.0.0.1 only; the same server under another name of
    // this machine must be refused even though the CA is trusted.
    const auto box = Mailbox::create("host");
    // The proxy passes the bytes on untouched, so the client still meets Dovecot's own
    // certificate, now under an address it does not name. Being declared before the session, the
    // proxy also outlives it.
    TcpProxy other_address(MailServers::get().imap().port, "127.0.0.2");
    auto endpoint = MailServers::get().imap();
    endpoint.host = "127.0.0.2";
    endpoint.port = other_address.port();
    ImapSession session(endpoint);
    try {
        session.login(box.user, box.password);
        FAIL() << "a certificate for another name must be refused";
    } catch (const MailError& e) {
        EXPECT_EQ(e.code(), 60) << e.what();
        EXPECT_FALSE(is_transient_mail_error(e)) << e.what();
    }
}

TEST(ImapSession, ConnectionCutInTheMiddleOfAFetch) {
    ScriptedTlsServer server(imap_script("42", [](const std::string& tag, const std::string& command, auto& c) {
        if (command.rfind("UID SEARCH", 0) == 0) {
            c.write("* SEARCH 1 2\r\n" + tag + " OK done\r\n");
        } else if (command.rfind("UID FETCH", 0) == 0) {
            // The literal announces 40 bytes but "Subject: cut" is 12, so the client is still
            // waiting for 28 when the connection ends.
            c.write("* 1 FETCH (UID 1 BODY[HEADER.FIELDS (SUBJECT)] {40}\r\nSubject: cut");
            throw std::runtime_error("cut"); // ends the connection without a word
        } else {
            c.write(tag + " BAD unknown\r\n");
        }
    }));
    ImapSession session(server.endpoint());
    session.login("u", "p");
    session.select_inbox();
    const auto uids = session.uid_search("ALL", "x");
    try {
        session.uid_fetch_subject_headers(uids, "fetch refused");
        FAIL() << "a cut connection must fail the fetch";
    } catch (const MailError& e) {
        // Unlike a refused password or certificate, a cut connection must count as transient.
        EXPECT_TRUE(is_transient_mail_error(e)) << e.what();
        EXPECT_NE(explain_mail_error(e).find("メールの応答を受信し終える前に接続が終了しました"), std::string::npos)
            << e.what();
    }
}

TEST(ImapSession, MalformedFetchResponsesAreSkipped) {
    ScriptedTlsServer server(imap_script("42", [](const std::string& tag, const std::string& command, auto& c) {
        if (command.rfind("UID FETCH", 0) == 0) {
            // Writes an IMAP literal with its true length: "Subject: ok" and its two line ends
            // make 15 bytes, so it is announced as {15}. The third response below announces 900 by
            // hand and delivers far fewer.
            auto lit = [](const std::string& v) { return "{" + std::to_string(v.size()) + "}\r\n" + v; };
            c.write("* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] " + lit("Subject: noid\r\n\r\n") +
                    ")\r\n" // no UID
                    "* 2 FETCH (UID 2 BODY[HEADER.FIELDS (SUBJECT)] " +
                    lit("Subject: ok\r\n\r\n") + ")\r\n" +
                    "* 3 FETCH (UID 3 BODY[HEADER.FIELDS (SUBJECT)] {900}\r\nSubject: short\r\n)\r\n" + tag +
                    " OK done\r\n");
        } else {
            c.write(tag + " BAD unknown\r\n");
        }
    }));
    ImapSession session(server.endpoint());
    session.login("u", "p");
    session.select_inbox();
    const auto parts = session.uid_fetch_subject_headers({1, 2, 3}, "x");
    // The response without a UID is kept, with its uid left empty, so callers have to check uid
    // before using it. The one whose literal is too short is dropped.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_FALSE(parts[0].uid.has_value());
    EXPECT_EQ(parts[1].uid, 2u);
    EXPECT_EQ(decode_subject(*parts[1].data), "ok");
}

TEST(ImapSession, OverLongResponseLineFailsCleanly) {
    ScriptedTlsServer server(imap_script("42", [](const std::string& tag, const std::string& command, auto& c) {
        if (command.rfind("UID SEARCH", 0) == 0) {
            // One line of more than 2 MB, a single number with 2,097,152 digits.
            c.write("* SEARCH " + std::string(2 * 1024 * 1024, '7') + "\r\n" + tag + " OK done\r\n");
        } else {
            c.write(tag + " BAD unknown\r\n");
        }
    }));
    ImapSession session(server.endpoint());
    session.login("u", "p");
    session.select_inbox();
    // The failure must surface as a MailError; an out-of-range error from reading the number would
    // fail this test.
    EXPECT_THROW(session.uid_search("ALL", "x"), MailError);
}

TEST(ImapSession, ServerThatTricklesIsCutOffByTheTimeLimit) {
    // The greeting is 67 bytes long and would take over a minute. Data keeps arriving each second,
    // so a limit on silence alone would not end the exchange; the limit has to cover its total
    // time.
    ScriptedTlsServer server([](ScriptedTlsServer::Connection& c) {
        // One byte a second, for longer than the limit.
        c.trickle("* OK " + std::string(60, '.') + "\r\n", std::chrono::milliseconds(1000));
    });
    ImapSession session(server.endpoint()); // the product's 30-second limit
    try {
        session.login("u", "p");
        FAIL() << "the time limit must end the exchange";
    } catch (const MailError& e) {
        EXPECT_EQ(e.code(), 28) << e.what();
        EXPECT_TRUE(is_transient_mail_error(e));
        EXPECT_NE(explain_mail_error(e).find("時間内に返りませんでした"), std::string::npos) << e.what();
    }
}

TEST(ImapSession, LongSearchAnswerKeepsEveryUid) {
    // A busy inbox answers one SEARCH line far longer than a transport buffer; the newest UIDs come
    // last and must not be lost.
    std::string line = "* SEARCH";
    for (int uid = 1; uid <= 6000; ++uid) {
        // Each entry takes seven characters, so 6000 of them after "* SEARCH" make a line of
        // 42,008 bytes.
        line += " " + std::to_string(100000 + uid);
    }
    ScriptedTlsServer server(imap_script("42", [line](const std::string& tag, const std::string& command, auto& c) {
        if (command.rfind("UID SEARCH", 0) == 0) {
            c.write(line + "\r\n" + tag + " OK done\r\n");
        } else {
            c.write(tag + " BAD unknown\r\n");
        }
    }));
    ImapSession session(server.endpoint());
    session.login("u", "p");
    session.select_inbox();
    const auto uids = session.uid_search("ALL", "x");
    ASSERT_EQ(uids.size(), 6000u);
    // The count together with both ends shows that nothing was cut off at the front or the back.
    EXPECT_EQ(uids.front(), 100001u);
    EXPECT_EQ(uids.back(), 106000u);
}

TEST(ImapSession, StopRequestEndsAnExchangeTheServerNeverAnswers) {
    ScriptedTlsServer server([](ScriptedTlsServer::Connection& c) {
        std::string line;
        // Reads and drops what the client sends. The loop ends when the client's side closes, not
        // when the server is told to stop, so the session is declared after the server and is
        // destroyed first.
        while (c.read_line(line)) {
        } // no greeting, ever
    });
    std::stop_source stop;
    ImapSession session(server.endpoint(), ImapSession::DEFAULT_TIMEOUT_SECONDS, stop.get_token());
    std::thread stopper([&] {
        // Waiting for the connection makes the stop fall into an exchange that is under way, not
        // before it has begun.
        while (server.connections() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop.request_stop();
    });
    try {
        session.login("u", "p");
        // ADD_FAILURE instead of FAIL: FAIL would return at once and destroy a thread that has not
        // been joined, which terminates the whole process.
        ADD_FAILURE() << "the stop must end the exchange";
    } catch (const MailError& e) {
        // Aborted by the stop, not cut off by the time limit (28).
        EXPECT_EQ(e.code(), 42) << e.what();
    }
    stopper.join();
}
