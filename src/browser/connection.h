// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The DevTools-protocol connection over the browser's debugging pipe: NUL-framed JSON messages,
// id allocation, pending calls with deadlines, flattened sessions and event delivery.
//
// One reader thread parses the browser's messages. Replies complete their pending call; events of
// one read are delivered after all replies of that read are handled, on the reader thread, so a
// listener never re-enters a half-handled reply. Listeners must not block on a reply: they may
// only send without waiting (send_async). A writer thread sends queued messages, so no caller,
// listener included, ever blocks on a full pipe.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/process.h>

namespace shelfwise::browser {

using json = nlohmann::json;

// Outcome of one command: the result object, or an error to throw in the caller's thread.
struct CallOutcome {
    json result;
    std::exception_ptr error;
};

using ReplyCallback = std::function<void(CallOutcome)>;
// (method, params) of one event of the session a listener subscribed to.
using EventListener = std::function<void(const std::string& method, const json& params)>;

class Connection {
public:
    // Takes over the pipe: commands are written to it, replies and events are read from it.
    explicit Connection(platform::PipeChannel pipe);
    // Takes ownership of the two handles (one may equal the other): commands are written to
    // write_end, replies and events are read from read_end.
    Connection(platform::NativeHandle read_end, platform::NativeHandle write_end);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one command and waits for its reply until timeout_ms passes (TimeoutError naming the
    // method and the limit) or the connection or the session closes (TargetClosedError). A cancel
    // flag that turns true ends the wait with CancelledError. Browser-side errors throw
    // ProtocolError with the browser's message.
    json call(const std::string& method,
              const json& params,
              const std::string& session_id,
              int timeout_ms,
              const std::atomic<bool>* cancel = nullptr);

    // One command of call_all(): its result lands in `result`; `on_result`, when set, sees it
    // first on the reader thread, before the events that came after the reply are delivered.
    struct BatchCall {
        std::string method;
        json params;
        std::function<void(const json& result)> on_result;
        json result;
    };
    // Sends the commands at once and waits until every one has been answered, so that they cost
    // one round trip together: the browser still runs them in their order. Fails as call() does,
    // with the first failure in their order, once every command has been answered or the time
    // limit has passed.
    void call_all(std::vector<BatchCall>& calls, const std::string& session_id, int timeout_ms);

    // Sends one command; the reply, if any, goes to on_reply (on the reader thread, or at once on
    // the caller's thread when the connection is already closed). Never blocks.
    void send_async(const std::string& method,
                    const json& params,
                    const std::string& session_id,
                    ReplyCallback on_reply = {});

    // Events of one session ("" for the browser's own) go to the listener until unsubscribe.
    int subscribe(const std::string& session_id, EventListener listener);
    void unsubscribe(int token);

    // Called once when the pipe closes, on the reader thread (at once, on the caller's thread, when
    // the connection has closed already). Every close listener has returned before any pending
    // call fails or a new call fails with TargetClosedError: a caller that catches that error
    // finds their work done. is_closed() is true before the first of them runs, as a listener's
    // work (a page marked closed) tells its waiters of the close too, and they ask is_closed()
    // whether the browser went with it. Like event listeners, they must not wait for a reply
    // (calls still pending then fail only after them).
    void on_close(std::function<void()> listener);

    // Fails every pending call of a session with TargetClosedError (the page went away).
    void fail_session(const std::string& session_id, const std::string& reason);

    bool is_closed() const { return lost_.load(); }
    // Stops both threads and closes the pipe; pending calls fail with TargetClosedError.
    void close();

private:
    struct Pending {
        std::string method;
        std::string session_id;
        ReplyCallback callback;
    };

    std::int64_t
    enqueue(const std::string& method, const json& params, const std::string& session_id, ReplyCallback on_reply);
    void reader_loop();
    void writer_loop();
    void handle_message(const std::string& text, std::vector<std::pair<std::string, json>>& events);
    void mark_closed(const std::string& reason);

    platform::PipeChannel pipe_;
    std::atomic<bool> closed_{false}; // new calls fail at once: the close listeners have run
    std::atomic<bool> lost_{false};   // the pipe is known closed
    std::atomic<bool> stopping_{false};
    bool closing_ = false; // under mutex_: the close listeners run or have run

    std::mutex mutex_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Pending> pending_;
    struct Subscription {
        std::string session_id;
        std::shared_ptr<EventListener> listener;
    };
    std::map<int, Subscription> subscriptions_;
    int next_token_ = 1;
    std::vector<std::function<void()>> close_listeners_;
    std::string close_reason_;

    std::mutex write_mutex_;
    std::condition_variable write_cv_;
    std::vector<std::string> write_queue_;

    std::thread reader_;
    std::thread writer_;
};

// The text of a target-closed error, with the reason the pipe or page went away.
std::string target_closed_message(const std::string& reason);

} // namespace shelfwise::browser
