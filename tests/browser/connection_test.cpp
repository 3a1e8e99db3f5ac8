// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol connection against a scripted peer on a socket pair, for what a real browser
// cannot be made to do on demand: split frames, replies and events in one read, error replies,
// replies that never come, a pipe that closes under waiting calls.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <browser/connection.h>
#include <browser/driver_errors.h>

namespace shelfwise::browser {
namespace {

// The browser's end of the pipe: reads NUL-framed commands and answers by a script.
class ScriptedPeer {
public:
    using Script = std::function<void(ScriptedPeer&, const json& command)>;

    // The thread starts last, once both descriptors are stored, because loop() reads peer_
    // straight away.
    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours_ = fds[0];
        peer_ = fds[1];
        thread_ = std::thread([this] { loop(); });
    }
    // The shutdown wakes the read() that loop() is blocked in, so the join can return. Each test
    // declares its peer before its connection, so the connection is destroyed first and the peer
    // after it.
    ~ScriptedPeer() {
        close_pipe();
        thread_.join();
    }
    // Gives out the connection's end of the pair. This class does not close it, neither here nor
    // in the destructor.
    int take_connection_fd() { return ours_; }
    void write_raw(const std::string& bytes) {
        // MSG_NOSIGNAL makes a write to a closed socket return an error; otherwise SIGPIPE would
        // end the whole test process.
        if (::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
            // the connection side is gone
        }
    }
    // The NUL is built as a one-character string because the literal "\0" would be taken as an
    // empty C string and add nothing.
    void send(const json& message) { write_raw(message.dump() + std::string(1, '\0')); }
    void close_pipe() {
        // A test may close the pipe early and the destructor closes it again, so the exchange lets
        // the shutdown happen once. It is a shutdown and not a close because the thread still
        // reads from the descriptor and closes it itself when loop() ends.
        if (!closed_.exchange(true)) {
            ::shutdown(peer_, SHUT_RDWR);
        }
    }

private:
    void loop() {
        std::string buffer;
        char chunk[4096];
        while (true) {
            // A read may bring part of a frame or several frames at once. Zero (the other side
            // closed, or close_pipe() ran) and an error both end the loop.
            const ssize_t n = ::read(peer_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            // Takes out every complete frame and leaves an unfinished tail for the next read: from
            // A NUL B NUL C, the script runs for A and then B, while C stays in the buffer.
            while ((end = buffer.find('\0')) != std::string::npos) {
                const json command = json::parse(buffer.substr(0, end));
                buffer.erase(0, end + 1);
                // The script runs on this thread, so a script that sleeps also delays the commands
                // behind it.
                script_(*this, command);
            }
        }
        ::close(peer_);
    }

    Script script_;
    int ours_ = -1;
    int peer_ = -1;
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

TEST(ConnectionScripted, SplitFramesAreJoinedAndErrorsBecomeProtocolErrors) {
    ScriptedPeer peer([](ScriptedPeer& p, const json& c) {
        if (c["method"] == "Runtime.callFunctionOn") {
            p.send(
                {{"id", c["id"]}, {"error", {{"code", -32000}, {"message", "Cannot find context with specified id"}}}});
            return;
        }
        const std::string reply = json{{"id", c["id"]}, {"result", {{"product", "Chrome/999"}}}}.dump();
        // With id 1 the first piece is {"id":1 and has no NUL, so it is neither valid JSON nor a
        // whole frame. The connection has to keep it until the rest arrives.
        p.write_raw(reply.substr(0, 7));
        // Without the pause both pieces could arrive in one read, and the joining would not be
        // exercised.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        p.write_raw(reply.substr(7) + std::string(1, '\0'));
    });
    const int fd = peer.take_connection_fd();
    Connection connection(fd, fd);
    EXPECT_EQ(connection.call("Browser.getVersion", json::object(), "", 2000)["product"], "Chrome/999");
    try {
        // The exception carries the message member of the error reply word for word, without its
        // code.
        connection.call("Runtime.callFunctionOn", json::object(), "S1", 2000);
        FAIL();
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Cannot find context with specified id");
    }
}

TEST(ConnectionScripted, EventsOfOneReadAreDeliveredAfterItsReplies) {
    ScriptedPeer peer([](ScriptedPeer& p, const json& c) {
        // The event comes first in the bytes, the reply second, in one write.
        const std::string event =
            json{{"method", "Page.javascriptDialogOpening"}, {"sessionId", "S1"}, {"params", {{"message", "x"}}}}
                .dump();
        const std::string reply = json{{"id", c["id"]}, {"result", json::object()}}.dump();
        // A single write, so that one read on the other side can pick up both frames.
        p.write_raw(event + std::string(1, '\0') + reply + std::string(1, '\0'));
    });
    const int fd = peer.take_connection_fd();
    Connection connection(fd, fd);
    std::atomic<bool> replied{false};
    std::atomic<bool> reply_before_event{false};
    std::atomic<bool> event_seen{false};
    // Copies the reply flag at the moment the event is delivered, so it is true only if the
    // reply's callback has already run. It is stored before event_seen because the test's thread
    // stops waiting on event_seen and then reads it.
    connection.subscribe("S1", [&](const std::string& method, const json&) {
        reply_before_event = replied.load();
        event_seen = method == "Page.javascriptDialogOpening";
    });
    // A listener of another session on the same connection, which would catch events handed out
    // without regard to their session.
    connection.subscribe("S2", [&](const std::string&, const json&) { ADD_FAILURE() << "wrong session"; });
    connection.send_async("Runtime.evaluate", json::object(), "S1", [&](CallOutcome) { replied = true; });
    // Waits at most 200 times 5 ms, about a second, so a lost event fails the checks below instead
    // of hanging the test.
    for (int i = 0; i < 200 && !event_seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(event_seen);
    EXPECT_TRUE(reply_before_event);
}

TEST(ConnectionScripted, ListenerMaySendWithoutWaitingFromTheReaderThread) {
    std::atomic<int> answers{0};
    json held_id;
    ScriptedPeer peer([&](ScriptedPeer& p, const json& c) {
        if (c["method"] == "Runtime.evaluate") {
            // The script is stalled by a dialog: its reply comes only once the dialog is answered.
            held_id = c["id"];
            p.send({{"method", "Page.javascriptDialogOpening"}, {"sessionId", "S1"}, {"params", json::object()}});
        } else if (c["method"] == "Page.handleJavaScriptDialog") {
            // Counted before the replies go out, so the count is already 1 when the waiting call
            // returns.
            ++answers;
            p.send({{"id", c["id"]}, {"result", json::object()}});
            p.send({{"id", held_id}, {"result", {{"value", true}}}});
        }
    });
    const int fd = peer.take_connection_fd();
    Connection connection(fd, fd);
    // Runs on the reader thread. A waiting call() here would block the very thread that has to
    // read its reply, so the dialog is answered with send_async() and no callback.
    connection.subscribe("S1", [&](const std::string&, const json&) {
        connection.send_async("Page.handleJavaScriptDialog", {{"accept", true}}, "S1");
    });
    // This returns only if the listener's command got out, because the peer holds back the reply
    // to the evaluation until the dialog is answered. Otherwise it would end in a time-out after
    // 5000 ms.
    EXPECT_EQ(connection.call("Runtime.evaluate", json::object(), "S1", 5000), json({{"value", true}}));
    EXPECT_EQ(answers, 1);
}

TEST(ConnectionScripted, UnansweredCallTimesOutAndALateReplyIsDropped) {
    std::atomic<int> calls{0};
    json first_id;
    ScriptedPeer peer([&](ScriptedPeer& p, const json& c) {
        if (++calls == 1) {
            first_id = c["id"];
            return; // never answered in time
        }
        // The second command sets off the late reply to the first and then its own reply. The
        // stale one is read first, so a connection that gave any reply to whichever call is
        // waiting would return {"late": true} below.
        p.send({{"id", first_id}, {"result", {{"late", true}}}});
        p.send({{"id", c["id"]}, {"result", {{"second", true}}}});
    });
    const int fd = peer.take_connection_fd();
    Connection connection(fd, fd);
    try {
        // After 80 ms the call gives up, and the error names both the limit and the method.
        connection.call("Page.navigate", json::object(), "S1", 80);
        FAIL();
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "Timeout 80ms exceeded while waiting for Page.navigate");
    }
    EXPECT_EQ(connection.call("Page.reload", json::object(), "S1", 2000), json({{"second", true}}));
}

// Commands sent together: all are written before any answer comes, each result lands with its
// command (the first one's also seen on the reader thread before the event that followed its
// reply), the first failure in their order is thrown, and one that is never answered names itself
// in the time-out while a late answer reaches nothing.
TEST(ConnectionScripted, CommandsSentTogetherAreAnsweredOneByOne) {
    std::mutex mutex;
    std::vector<json> held;
    ScriptedPeer peer([&](ScriptedPeer& p, const json& c) {
        std::lock_guard lock(mutex);
        held.push_back(c);
        // Returns before the answering below, so an unanswered command must not be the last of its
        // three, or the other two would get no reply either.
        if (c["method"] == "Unanswered") {
            return;
        }
        // Holding back every answer until the third command arrives shows that call_all() writes
        // the whole batch first. If it waited for the first result before sending the second
        // command, the count would stay at 1 and the batch would time out.
        if (held.size() < 3) {
            return; // answered once all three are here
        }
        for (const json& command : held) {
            if (command["method"] == "Unanswered") {
                continue;
            }
            if (command["method"] == "Fails") {
                p.send({{"id", command["id"]}, {"error", {{"code", -32000}, {"message", "refused"}}}});
                continue;
            }
            p.send({{"id", command["id"]}, {"result", {{"echo", command["params"]["n"]}}}});
            // Puts the event right behind the first command's reply and ahead of the second's.
            if (command["params"]["n"] == 1) {
                p.send({{"method", "After.first"}, {"sessionId", "S1"}, {"params", json::object()}});
            }
        }
        // Starts the count again at zero for the next batch of three.
        held.clear();
    });
    const int fd = peer.take_connection_fd();
    Connection connection(fd, fd);
    std::atomic<bool> first_result_before_event{false};
    std::atomic<bool> first_result_seen{false};
    connection.subscribe("S1", [&](const std::string& method, const json&) {
        if (method == "After.first") {
            first_result_before_event = first_result_seen.load();
        }
    });
    std::vector<Connection::BatchCall> calls;
    // Only the first command needs a callback, as the event follows its reply. The flag it sets is
    // what the listener above reads.
    calls.push_back({"One", {{"n", 1}}, [&](const json& r) { first_result_seen = r["echo"] == 1; }, {}});
    calls.push_back({"Two", {{"n", 2}}, {}, {}});
    calls.push_back({"Three", {{"n", 3}}, {}, {}});
    connection.call_all(calls, "S1", 5000);
    EXPECT_EQ(calls[0].result, json({{"echo", 1}}));
    EXPECT_EQ(calls[1].result, json({{"echo", 2}}));
    EXPECT_EQ(calls[2].result, json({{"echo", 3}}));
    EXPECT_TRUE(first_result_before_event);

    std::vector<Connection::BatchCall> failing;
    failing.push_back({"Passes", {{"n", 4}}, {}, {}});
    failing.push_back({"Fails", {{"n", 5}}, {}, {}});
    failing.push_back({"AlsoPasses", {{"n", 6}}, {}, {}});
    try {
        // The failure sits in the middle: the call throws, yet the third result is still filled
        // in, so a failed command does not cost the later ones their answers.
        connection.call_all(failing, "S1", 5000);
        FAIL();
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "refused");
    }
    EXPECT_EQ(failing[2].result, json({{"echo", 6}}));

    std::vector<Connection::BatchCall> stuck;
    stuck.push_back({"Passes", {{"n", 7}}, {}, {}});
    stuck.push_back({"Unanswered", {{"n", 8}}, {}, {}});
    stuck.push_back({"Passes", {{"n", 9}}, {}, {}});
    try {
        // The peer answers 7 and 9 and skips 8, so the error has to name the one command still
        // open, not simply the first or the last of the batch.
        connection.call_all(stuck, "S1", 300);
        FAIL();
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "Timeout 300ms exceeded while waiting for Unanswered");
    }
}

// The close listeners run before any waiting call learns of the close: a caller that catches the
// target-closed error finds their work done (a page marked closed), on its own thread too. The
// connection says it is closed before they run: a page waiter woken by one asks it.
TEST(ConnectionScripted, ClosedPipeFailsEveryPendingCallAtOnceAfterTheCloseListeners) {
    std::atomic<int> received{0};
    ScriptedPeer peer([&](ScriptedPeer&, const json&) { ++received; });
    const int fd = peer.take_connection_fd();
    Connection connection(fd, fd);
    std::atomic<int> closed_errors{0};
    std::atomic<int> closed_errors_after_listener{0};
    std::atomic<int> close_listener_calls{0};
    std::atomic<bool> closed_seen_by_listener{false};
    connection.on_close([&] {
        // Stored before the counter goes up, so whoever sees the count at 1 can also rely on this
        // flag.
        closed_seen_by_listener = connection.is_closed();
        ++close_listener_calls;
    });
    std::vector<std::thread> waiting;
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // limit of a minute makes sure that it is the close, not a time-out, that ends these
        // calls.
        waiting.emplace_back([&, i] {
            try {
                connection.call("Runtime.evaluate", json::object(), "S" + std::to_string(i), 60000);
            } catch (const TargetClosedError&) {
                ++closed_errors;
                // Checked at the moment the error is caught: the listener must have finished by
                // then, not merely by the end of the test.
                if (close_listener_calls == 1) {
                    ++closed_errors_after_listener;
                }
            }
        });
    }
    // Closing the pipe before all three commands have reached the peer could find some calls not
    // yet pending.
    while (received < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    peer.close_pipe();
    for (auto& t : waiting) {
        t.join();
    }
    EXPECT_EQ(closed_errors, 3);
    EXPECT_EQ(closed_errors_after_listener, 3);
    EXPECT_EQ(close_listener_calls, 1);
    EXPECT_TRUE(closed_seen_by_listener);
    EXPECT_TRUE(connection.is_closed());
    EXPECT_THROW(connection.call("Browser.getVersion", json::object(), "", 60000), TargetClosedError);
    bool callback_failed = false;
    // The flag is a plain bool read on the next line, so on a closed connection the callback has
    // to run before send_async() returns.
    connection.send_async(
        "Browser.getVersion", json::object(), "", [&](CallOutcome o) { callback_failed = static_cast<bool>(o.error); });
    EXPECT_TRUE(callback_failed);
    // A listener added once the connection has closed runs at once, on the caller's thread.
    bool late_listener_ran = false;
    connection.on_close([&] { late_listener_ran = true; });
    EXPECT_TRUE(late_listener_ran);
}

TEST(ConnectionScripted, FailingASessionFailsOnlyItsCalls) {
    std::atomic<int> received{0};
    ScriptedPeer peer([&](ScriptedPeer& p, const json& c) {
        ++received;
        // Only the KEEP command is answered, after 150 ms. The GONE command gets no reply, so
        // nothing but fail_session() can end it early.
        if (c["sessionId"] == "KEEP") {
            std::thread([&p, id = c["id"]] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                p.send({{"id", id}, {"result", {{"kept", true}}}});
            }).detach();
        }
    });
    const int fd = peer.take_connection_fd();
    Connection connection(fd, fd);
    std::atomic<bool> gone_failed{false};
    std::thread gone([&] {
        try {
            connection.call("Runtime.evaluate", json::object(), "GONE", 60000);
        } catch (const TargetClosedError&) {
            gone_failed = true;
        }
    });
    // The call for GONE must be pending before its session is failed.
    while (received < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The failure comes after about 30 ms, while the call for KEEP is still waiting for its reply
    // at 150 ms. That call therefore lives through the failure of the other session.
    std::thread fail([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        connection.fail_session("GONE", "the page has been closed");
    });
    EXPECT_EQ(connection.call("Runtime.evaluate", json::object(), "KEEP", 5000), json({{"kept", true}}));
    gone.join();
    fail.join();
    EXPECT_TRUE(gone_failed);
}

} // namespace
} // namespace shelfwise::browser
