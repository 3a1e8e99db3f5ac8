// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection.h"

#include "driver_errors.h"

#include <utility>

#include <foundation/errors.h>

namespace shelfwise::browser {

// Speaks the browser's debugging protocol as JSON messages ended by a NUL, with one thread reading
// the pipe and another writing it. A command gets an id, its callback is stored in pending_ under
// that id, and its text goes to write_queue_ for the writer; the reader finds the callback again
// by the id in the reply. call() and call_all() wrap this in a wait, using callbacks that fill a
// shared waiter. Messages without an id are events and go to the listeners of their session.
// mutex_ guards the calls, subscriptions and close state, write_mutex_ the queue. Closing runs the
// close listeners first and then fails what is still pending.
std::string target_closed_message(const std::string& reason) {
    return "Target closed: " + (reason.empty() ? std::string("the browser connection was closed") : reason);
}

Connection::Connection(platform::NativeHandle read_end, platform::NativeHandle write_end)
    : Connection(platform::PipeChannel(read_end, write_end)) {}

// The threads start in the body, once the members they use have been constructed.
Connection::Connection(platform::PipeChannel pipe) : pipe_(std::move(pipe)) {
    reader_ = std::thread([this] { reader_loop(); });
    writer_ = std::thread([this] { writer_loop(); });
}

Connection::~Connection() {
    close();
}

// The shutdown is meant to bring the reader out of its read, so it must come before the joins; the
// pipe itself is closed last, when neither thread uses it any more.
void Connection::close() {
    stopping_ = true;
    pipe_.shutdown();
    write_cv_.notify_all();
    // A listener or reply callback may call this on the reader thread, and a thread cannot join
    // itself. That thread is left joinable here.
    const auto self = std::this_thread::get_id();
    if (reader_.joinable() && reader_.get_id() != self) {
        reader_.join();
    }
    if (writer_.joinable() && writer_.get_id() != self) {
        writer_.join();
    }
    if (reader_.joinable() || writer_.joinable()) {
        return; // called from one of our own threads; the destructor finishes the job
    }
    // The reader normally did this on its way out, and then this returns at once because closing_
    // is set.
    mark_closed("the connection was closed");
    pipe_.close();
}

void Connection::send_async(const std::string& method,
                            const json& params,
                            const std::string& session_id,
                            ReplyCallback on_reply) {
    enqueue(method, params, session_id, std::move(on_reply));
}

// Registers the callback, then queues the text, and returns the id under which the call can be
// dropped from pending_. On a closed connection the callback gets its error before this returns,
// and the result is 0, an id no call has since they count from 1.
std::int64_t Connection::enqueue(const std::string& method,
                                 const json& params,
                                 const std::string& session_id,
                                 ReplyCallback on_reply) {
    json message;
    std::int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            if (on_reply) {
                CallOutcome outcome;
                outcome.error = std::make_exception_ptr(TargetClosedError(target_closed_message(close_reason_)));
                on_reply(std::move(outcome));
            }
            return 0;
        }
        id = next_id_++;
        // Stored before the text is queued, so that even the fastest reply finds its callback. Two
        // threads may queue their texts in another order than their ids; replies are matched by
        // id, so this does no harm.
        pending_[id] = Pending{method, session_id, std::move(on_reply)};
    }
    message["id"] = id;
    message["method"] = method;
    message["params"] = params.is_null() ? json::object() : params;
    if (!session_id.empty()) {
        message["sessionId"] = session_id;
    }
    // Invalid UTF-8 in a parameter is replaced instead of making dump() throw. JSON escapes
    // control characters, so the NUL added next is the only one in the text and can mark its end.
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\0');
    {
        std::lock_guard lock(write_mutex_);
        write_queue_.push_back(std::move(text));
    }
    write_cv_.notify_one();
    return id;
}

json Connection::call(const std::string& method,
                      const json& params,
                      const std::string& session_id,
                      int timeout_ms,
                      const std::atomic<bool>* cancel) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        CallOutcome outcome;
    };
    // Shared with the callback, which may still run after this call has timed out and returned.
    auto waiter = std::make_shared<Waiter>();
    const std::int64_t id = enqueue(method, params, session_id, [waiter](CallOutcome outcome) {
        std::lock_guard lock(waiter->mutex);
        waiter->outcome = std::move(outcome);
        waiter->done = true;
        waiter->cv.notify_all();
    });
    // A limit of zero or less counts as 1 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1));
    std::unique_lock lock(waiter->mutex);
    while (!waiter->done) {
        if (cancel && cancel->load()) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        auto slice = deadline - now;
        // Nothing signals the condition variable when the flag changes, so the wait is cut into
        // slices of at most 20 ms. With 50 ms left and no reply that gives waits of about 20, 20
        // and 10 ms, with the flag looked at before each.
        if (cancel) {
            slice = std::min<std::chrono::steady_clock::duration>(slice, std::chrono::milliseconds(20));
        }
        waiter->cv.wait_for(lock, slice);
    }
    if (!waiter->done) {
        // Released before mutex_ is taken: on a closed connection enqueue() runs the callback with
        // mutex_ held, and the callback takes the waiter's mutex, so holding both here in the
        // opposite order could deadlock.
        lock.unlock();
        {
            std::lock_guard plock(mutex_);
            pending_.erase(id);
        }
        // A flag that is set by now wins over the time limit, even if the deadline ended the wait.
        if (cancel && cancel->load()) {
            throw CancelledError("Cancelled while waiting for " + method);
        }
        throw TimeoutError("Timeout " + std::to_string(timeout_ms) + "ms exceeded while waiting for " + method);
    }
    if (waiter->outcome.error) {
        std::rethrow_exception(waiter->outcome.error);
    }
    return std::move(waiter->outcome.result);
}

// Failures are kept by position, so the error thrown is the first in the order of the calls, not
// the first to arrive. The callbacks hold pointers into the vector, so it must not be resized
// until this returns.
void Connection::call_all(std::vector<BatchCall>& calls, const std::string& session_id, int timeout_ms) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t answered = 0;
        bool abandoned = false; // the caller has returned: the calls are gone
        std::vector<std::exception_ptr> errors;
    };
    if (calls.empty()) {
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->errors.resize(calls.size());
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        BatchCall* call = &calls[i];
        // The callback may outlive a caller that gave up waiting: it reaches the call only while
        // the caller still waits for its answer.
        ids.push_back(enqueue(call->method, call->params, session_id, [waiter, call, i](CallOutcome outcome) {
            std::lock_guard lock(waiter->mutex);
            if (waiter->abandoned) {
                return;
            }
            if (outcome.error) {
                waiter->errors[i] = outcome.error;
            } else {
                try {
                    if (call->on_result) {
                        // Runs with the waiter's mutex held, so the caller cannot return while it
                        // works on the call. What it throws becomes this call's failure, and the
                        // result is then not stored.
                        call->on_result(outcome.result);
                    }
                    call->result = std::move(outcome.result);
                } catch (...) {
                    waiter->errors[i] = std::current_exception();
                }
            }
            // Failed calls count as answered too, otherwise one error would make the whole batch
            // wait for the time limit.
            ++waiter->answered;
            waiter->cv.notify_all();
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1));
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait_until(lock, deadline, [&] { return waiter->answered == calls.size(); });
    if (waiter->answered < calls.size()) {
        // Set while the mutex is still held: a callback that gets the mutex later touches neither
        // the calls nor the errors, which is why the errors can be read below without the lock.
        waiter->abandoned = true;
        lock.unlock();
        std::string method;
        {
            std::lock_guard plock(mutex_);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Erasing succeeds only for calls still waiting, so the message names the first of
                // those. If the first of three was answered and the other two were not, it names
                // the second.
                if (pending_.erase(ids[i]) > 0 && method.empty()) {
                    method = calls[i].method;
                }
            }
        }
        // A failure that has already arrived says more than the timeout, so it is thrown in its
        // place.
        for (const auto& error : waiter->errors) {
            if (error) {
                std::rethrow_exception(error);
            }
        }
        throw TimeoutError("Timeout " + std::to_string(timeout_ms) + "ms exceeded while waiting for " +
                           (method.empty() ? calls.front().method : method));
    }
    for (const auto& error : waiter->errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

// Tokens count up from 1 and are not used again, so an old token cannot remove a newer
// subscription.
int Connection::subscribe(const std::string& session_id, EventListener listener) {
    std::lock_guard lock(mutex_);
    const int token = next_token_++;
    subscriptions_[token] = Subscription{session_id, std::make_shared<EventListener>(std::move(listener))};
    return token;
}

void Connection::unsubscribe(int token) {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(token);
}

// The test is on closed_, not closing_: a listener added while others are running still joins the
// list, and mark_closed() picks it up on its next round. The late listener is called outside the
// lock, so it may use the connection.
void Connection::on_close(std::function<void()> listener) {
    bool already = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            already = true;
        } else {
            close_listeners_.push_back(listener);
        }
    }
    if (already) {
        listener();
    }
}

// The callbacks are moved out under the lock and run after it is released, since they take locks
// of their own and may call back into the connection. The match is exact, so an empty id stands
// for the browser's own calls.
void Connection::fail_session(const std::string& session_id, const std::string& reason) {
    std::vector<ReplyCallback> failed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.session_id == session_id) {
                failed.push_back(std::move(it->second.callback));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& callback : failed) {
        if (callback) {
            CallOutcome outcome;
            outcome.error = std::make_exception_ptr(TargetClosedError(target_closed_message(reason)));
            callback(std::move(outcome));
        }
    }
}

void Connection::mark_closed(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        // Both the reader and close() come here; the first one sets the reason and does the work.
        if (closing_) {
            return;
        }
        closing_ = true;
        lost_ = true;
        close_reason_ = reason;
        subscriptions_.clear();
    }
    // The close listeners run before any call fails, so a caller that catches the target-closed
    // error finds their work done. A listener added while they run runs here too.
    std::map<std::int64_t, Pending> failed;
    while (true) {
        std::vector<std::function<void()>> listeners;
        {
            std::lock_guard lock(mutex_);
            if (close_listeners_.empty()) {
                // Set under the same lock that empties pending_, so a call is either in the
                // swapped map and fails below, or finds closed_ set and fails in enqueue(). Calls
                // made while the listeners run are still accepted and land in that map.
                closed_ = true;
                failed.swap(pending_);
                break;
            }
            listeners.swap(close_listeners_);
        }
        for (auto& listener : listeners) {
            try {
                listener();
            } catch (...) {
                // a faulty listener must not keep the waiting calls from failing
            }
        }
    }
    write_cv_.notify_all();
    for (auto& [id, pending] : failed) {
        if (pending.callback) {
            CallOutcome outcome;
            outcome.error = std::make_exception_ptr(TargetClosedError(target_closed_message(reason)));
            pending.callback(std::move(outcome));
        }
    }
}

// Completes replies at once but only collects events, which the reader delivers later. Text that
// is not a JSON object is dropped.
void Connection::handle_message(const std::string& text, std::vector<std::pair<std::string, json>>& events) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return;
    }
    if (message.contains("id")) {
        const auto id = message["id"].get<std::int64_t>();
        ReplyCallback callback;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(id);
            if (it == pending_.end()) {
                return; // the caller gave up waiting
            }
            // Taken out of the map before it runs, so a callback runs once at most, and without
            // mutex_ held.
            callback = std::move(it->second.callback);
            pending_.erase(it);
        }
        if (!callback) {
            return;
        }
        CallOutcome outcome;
        if (message.contains("error")) {
            const auto& error = message["error"];
            std::string text_of_error = error.value("message", std::string("protocol error"));
            // A message "Invalid parameters" with the data "depth: integer expected" becomes
            // "Invalid parameters (depth: integer expected)".
            if (error.contains("data") && error["data"].is_string()) {
                text_of_error += " (" + error["data"].get<std::string>() + ")";
            }
            // A session the browser no longer knows is a page that has gone away.
            if (text_of_error.find("Session with given id not found") != std::string::npos) {
                outcome.error = std::make_exception_ptr(TargetClosedError(target_closed_message(text_of_error)));
            } else {
                outcome.error = std::make_exception_ptr(ProtocolError(text_of_error));
            }
        } else {
            outcome.result = message.value("result", json::object());
        }
        callback(std::move(outcome));
        return;
    }
    if (message.contains("method")) {
        std::string session = message.value("sessionId", std::string());
        json event = json::object();
        event["method"] = message["method"];
        event["params"] = message.value("params", json::object());
        events.emplace_back(std::move(session), std::move(event));
    }
}

// A read may end in the middle of a message, so the rest stays in the buffer for the next one. If
// it holds {a}, a NUL and {b, the message {a} is handled, start becomes 4, and erasing four
// characters leaves {b.
void Connection::reader_loop() {
    std::string buffer;
    char chunk[65536];
    std::string reason = "the browser closed the debugging pipe";
    while (true) {
        const std::ptrdiff_t n = pipe_.read_some(chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0) {
                reason = "reading the debugging pipe failed";
            }
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::vector<std::pair<std::string, json>> events;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = buffer.find('\0', start);
            if (end == std::string::npos) {
                break;
            }
            handle_message(buffer.substr(start, end - start), events);
            start = end + 1;
        }
        buffer.erase(0, start);
        // Replies first, events afterwards: a listener never sees a half-handled reply.
        for (auto& [session, event] : events) {
            // Copied under the lock and called without it, so a listener may subscribe,
            // unsubscribe or send. The shared pointer keeps a listener alive through its call even
            // if it is unsubscribed meanwhile.
            std::vector<std::shared_ptr<EventListener>> listeners;
            {
                std::lock_guard lock(mutex_);
                for (auto& [token, subscription] : subscriptions_) {
                    if (subscription.session_id == session) {
                        listeners.push_back(subscription.listener);
                    }
                }
            }
            const std::string method = event["method"].get<std::string>();
            for (auto& listener : listeners) {
                try {
                    (*listener)(method, event["params"]);
                } catch (...) {
                    // a faulty listener must not take the connection down
                }
            }
        }
    }
    // After close() the pipe ends because of our own shutdown, so the browser is not given as the
    // cause.
    if (stopping_) {
        reason = "the connection was closed";
    }
    mark_closed(reason);
}

void Connection::writer_loop() {
    while (true) {
        std::vector<std::string> batch;
        {
            std::unique_lock lock(write_mutex_);
            write_cv_.wait(lock, [this] { return stopping_ || closed_ || !write_queue_.empty(); });
            // Returns only with an empty queue, so commands queued before a stop are still tried.
            if (write_queue_.empty() && (stopping_ || closed_)) {
                return;
            }
            // Taking the whole queue at once frees write_mutex_ before the slow part, so enqueue()
            // does not wait for a write to the pipe.
            batch.swap(write_queue_);
        }
        for (const auto& text : batch) {
            if (!pipe_.write_all(text)) {
                // Any I/O error counts as a close; the reader reports it to the waiting calls.
                pipe_.shutdown();
                return;
            }
        }
    }
}

} // namespace shelfwise::browser
