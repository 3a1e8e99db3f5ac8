// SPDX-License-Identifier: GPL-3.0-or-later
#include "page.h"

#include "driver_errors.h"
#include "locator.h"

#include <algorithm>
#include <thread>

#include <foundation/errors.h>

namespace shelfwise::browser {

namespace {

using clock = std::chrono::steady_clock;

const char* wait_until_name(WaitUntil w) {
    switch (w) {
    case WaitUntil::commit:
        return "commit";
    case WaitUntil::domcontentloaded:
        return "domcontentloaded";
    case WaitUntil::load:
        return "load";
    }
    // Reached only by a value outside the enumerators; the switch covers each named one.
    return "commit";
}

// These are the browser's own spellings in Page.lifecycleEvent and are compared exactly. Commit
// has no lifecycle name here, so callers deal with it before they look one up.
const char* lifecycle_name(WaitUntil w) {
    return w == WaitUntil::load ? "load" : "DOMContentLoaded";
}

// With 250 ms left this gives about 250; 80 ms too late it gives 1, so the call that follows still
// gets a positive limit.
int remaining_ms(clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 1));
}

} // namespace

std::vector<std::uint8_t> decode_base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    // Four characters carry three bytes, so 8 characters reserve 6. Padding makes this slightly
    // too much, never too little.
    out.reserve(text.size() * 3 / 4);
    unsigned value = 0;
    // `bits` is the number of collected bits beyond one whole byte, hence the start at -8. For
    // "TWFu", T (19) brings it to -2 and W (22) to 4, so a byte is ready: (19 << 6 | 22) >> 4 =
    // 77, "M". It then drops to -4, and F and u complete "a" and "n".
    int bits = -8;
    for (const char c : text) {
        const auto pos = alphabet.find(c);
        if (pos == std::string::npos) {
            continue; // padding and line breaks
        }
        // Bits shifted out at the top belong to bytes already written, and unsigned shifts discard
        // them by definition.
        value = (value << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<std::uint8_t>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

// --- Navigation ---------------------------------------------------------------------------

Navigation::Navigation(std::shared_ptr<PageState> state, std::string url, WaitUntil wait_until, int timeout_ms)
    : state_(std::move(state)), url_(std::move(url)), wait_until_(wait_until), timeout_ms_(timeout_ms),
      deadline_(clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 1))) {}

// Takes the browser's answer to Page.navigate, which comes before the document has loaded. It only
// records facts; finished_locked() judges them together with the events in the shared state.
void Navigation::on_reply(CallOutcome outcome) {
    {
        std::lock_guard lock(state_->mutex);
        // Set for failures too, because get() and cancel() wait for this flag to learn that the
        // browser has dealt with the command.
        replied_ = true;
        if (outcome.error) {
            // The first error stays: a reply that arrives after a time-out must not replace the
            // TimeoutError the caller is about to get.
            if (!error_) {
                error_ = outcome.error;
            }
        } else {
            const std::string error_text = outcome.result.value("errorText", std::string());
            loader_id_ = outcome.result.value("loaderId", std::string());
            if (!error_text.empty() && !error_) {
                error_ = std::make_exception_ptr(NavigationError(error_text + " at " + url_));
            }
        }
    }
    state_->cv.notify_all();
}

// Has to be called with the state's mutex held. It settles the outcome once; `done_` then keeps
// it, so later events cannot turn a finished navigation into another result.
bool Navigation::finished_locked() {
    if (done_) {
        return true;
    }
    if (error_) {
        done_ = true;
    } else if (state_->closed) {
        error_ = std::make_exception_ptr(TargetClosedError(target_closed_message(state_->close_reason)));
        done_ = true;
    } else if (replied_) {
        if (loader_id_.empty()) {
            done_ = true; // same-document navigation
        } else {
            const bool committed = state_->committed_loaders.count(loader_id_) > 0;
            const auto& seen = state_->lifecycle[loader_id_];
            if (wait_until_ == WaitUntil::commit) {
                done_ = committed;
            } else if (seen.count(lifecycle_name(wait_until_))) {
                // Tested before the check for an interruption: a document that reached the wanted
                // state counts as a success even if another has replaced it since.
                done_ = true;
            } else if (committed && state_->current_loader != loader_id_) {
                // The browser committed this document, but the main frame has moved on to another
                // loader, so the awaited event may never come. Failing now saves the caller the
                // rest of the timeout.
                error_ = std::make_exception_ptr(NavigationError(
                    "Navigation to \"" + url_ + "\" is interrupted by another navigation to \"" + state_->url + "\""));
                done_ = true;
            }
        }
    }
    // The clock is consulted last, so a navigation that has reached its goal by the time it is
    // examined wins over an expired deadline.
    if (!done_ && clock::now() >= deadline_) {
        timed_out_ = true;
        error_ = std::make_exception_ptr(TimeoutError("Timeout " + std::to_string(timeout_ms_) +
                                                      "ms exceeded. navigating to \"" + url_ + "\", waiting until \"" +
                                                      wait_until_name(wait_until_) + "\""));
        done_ = true;
    }
    return done_;
}

// True means only that the navigation has ended, well or badly; get() tells which. A negative `ms`
// counts as 0, which gives a single look without waiting.
bool Navigation::wait_for(int ms) {
    const auto until = std::min(deadline_, clock::now() + std::chrono::milliseconds(std::max(ms, 0)));
    std::unique_lock lock(state_->mutex);
    while (!finished_locked()) {
        if (clock::now() >= until) {
            return false;
        }
        state_->cv.wait_until(lock, std::min(until, clock::now() + std::chrono::milliseconds(50)));
    }
    return true;
}

void Navigation::get() {
    std::unique_lock lock(state_->mutex);
    while (!finished_locked()) {
        state_->cv.wait_until(lock, std::min(deadline_, clock::now() + std::chrono::milliseconds(50)));
    }
    // Only a navigation the browser has not answered yet is stopped, and `stopped_` keeps a second
    // get() from doing it again.
    if (timed_out_ && !replied_ && !stopped_) {
        // A navigation that ran out of time is stopped, so that it cannot land later on top of
        // whatever the caller does next.
        stopped_ = true;
        // on_reply() and the event handlers take this same mutex, so it is given up while the
        // connection is used.
        lock.unlock();
        // The state holds the connection weakly, and a Navigation can outlive its page; without a
        // connection there is nothing left to stop.
        if (auto connection = state_->connection_owner.lock()) {
            connection->send_async("Page.stopLoading", json::object(), state_->session_id);
        }
        lock.lock();
        const auto until = clock::now() + std::chrono::seconds(2);
        // Waits up to 2 seconds for the stopped command's reply. Whatever it says, the
        // TimeoutError set earlier stays the result.
        while (!replied_ && !state_->closed && clock::now() < until) {
            state_->cv.wait_until(lock, std::min(until, clock::now() + std::chrono::milliseconds(50)));
        }
    }
    if (error_) {
        // The stored error is kept, so calling get() again throws the same one.
        std::rethrow_exception(error_);
    }
}

void Navigation::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        // A navigation that has already been settled keeps its real result, and a second cancel
        // returns without waiting for the first.
        if (done_ || cancelled_) {
            return;
        }
        cancelled_ = true;
    }
    if (auto connection = state_->connection_owner.lock()) {
        connection->send_async("Page.stopLoading", json::object(), state_->session_id);
    }
    // The navigation's own end (its reply) is awaited, so nothing of it is left running.
    const auto until = clock::now() + std::chrono::seconds(5);
    std::unique_lock lock(state_->mutex);
    while (!replied_ && !state_->closed && clock::now() < until) {
        state_->cv.wait_until(lock, std::min(until, clock::now() + std::chrono::milliseconds(50)));
    }
    // Replaces whatever the reply stored, typically an aborted load, so that a following get()
    // reports the cancellation and not a network failure.
    error_ = std::make_exception_ptr(CancelledError("Navigation to \"" + url_ + "\" was cancelled"));
    done_ = true;
}

// --- Page ---------------------------------------------------------------------------------

Page::Page(std::shared_ptr<Connection> connection,
           std::string target_id,
           std::string session_id,
           int default_timeout_ms,
           int slow_mo_ms,
           const std::string& user_agent)
    : connection_(std::move(connection)), target_id_(std::move(target_id)), session_id_(std::move(session_id)),
      slow_mo_ms_(slow_mo_ms), state_(std::make_shared<PageState>()) {
    state_->connection = connection_.get();
    // Presumably distinct from the raw pointer above in use: navigations lock this one, since they
    // may run after the page has let go of the connection.
    state_->connection_owner = connection_;
    state_->weak_self = state_;
    state_->session_id = session_id_;
    state_->target_id = target_id_;
    state_->default_timeout_ms = default_timeout_ms;
    std::weak_ptr<PageState> weak = state_;
    // The listeners only touch the shared state, which outlives the page when they still run.
    session_token_ = connection_->subscribe(session_id_, [weak](const std::string& m, const json& p) {
        if (auto s = weak.lock()) {
            handle_event(s.get(), m, p);
        }
    });
    // The end of a page is announced by Target events outside its own session, so they need a
    // second subscription; handle_browser_event picks out the ones for this page.
    browser_token_ = connection_->subscribe("", [weak](const std::string& m, const json& p) {
        if (auto s = weak.lock()) {
            handle_browser_event(s.get(), m, p);
        }
    });
    // This callback has no token to unsubscribe with. It relies on the weak pointer and does
    // nothing once the state is gone.
    connection_->on_close([weak] {
        if (auto s = weak.lock()) {
            {
                std::lock_guard lock(s->mutex);
                s->closed = true;
                s->close_reason = "the browser has closed";
            }
            s->cv.notify_all();
        }
    });
    // One round trip for the whole set-up: the browser runs the commands in their order, and the
    // frame tree is taken in on the reader thread, so the main frame is known before the script
    // context that Runtime.enable reports for it.
    std::weak_ptr<PageState> frame_owner = state_;
    std::vector<Connection::BatchCall> setup;
    setup.push_back({"Page.enable", json::object(), {}, {}});
    // Without this command the browser sends no Page.lifecycleEvent, and waits for "load" or
    // "DOMContentLoaded" would run into their timeouts.
    setup.push_back({"Page.setLifecycleEventsEnabled", {{"enabled", true}}, {}, {}});
    setup.push_back({"Page.getFrameTree",
                     json::object(),
                     [frame_owner](const json& tree) {
                         const auto s = frame_owner.lock();
                         if (!s || !tree.contains("frameTree")) {
                             return;
                         }
                         const json frame = tree["frameTree"].value("frame", json::object());
                         std::lock_guard lock(s->mutex);
                         s->main_frame_id = frame.value("id", std::string());
                         // A loader that is already set came from a navigation event and is newer
                         // than this snapshot, so the snapshot fills in the document only when
                         // nothing is known yet.
                         if (s->current_loader.empty()) {
                             s->current_loader = frame.value("loaderId", std::string());
                             s->url = frame.value("url", std::string("about:blank"));
                         }
                     },
                     {}});
    if (!user_agent.empty()) {
        setup.push_back({"Emulation.setUserAgentOverride", {{"userAgent", user_agent}}, {}, {}});
    }
    setup.push_back({"Runtime.enable", json::object(), {}, {}});
    // -1 picks the default timeout, which is read from the shared state; it therefore has to be
    // stored there before this line.
    connection_->call_all(setup, session_id_, resolve_timeout(-1));
}

Page::~Page() {
    // The listeners go first, so the events caused by closing the target are no longer delivered
    // to this page's handlers. close() sets the closed flag itself and does not need them.
    connection_->unsubscribe(session_token_);
    connection_->unsubscribe(browser_token_);
    close();
}

void Page::handle_event(PageState* s, const std::string& method, const json& params) {
    // Dialogs are passed on before the mutex is taken, so their handler is entered without holding
    // it.
    if (method == "Page.javascriptDialogOpening") {
        handle_dialog_opening(s, params);
        return;
    }
    std::lock_guard lock(s->mutex);
    if (method == "Page.frameNavigated") {
        const auto& frame = params["frame"];
        // A frame with a parent is an iframe; its navigations leave the page's address, loader and
        // counters alone.
        if (!frame.contains("parentId")) {
            s->main_frame_id = frame.value("id", s->main_frame_id);
            s->current_loader = frame.value("loaderId", std::string());
            // Past loaders are remembered so that a Navigation can tell "committed, then replaced"
            // from "not committed yet".
            s->committed_loaders.insert(s->current_loader);
            ++s->document_events;
            s->url = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
        }
    } else if (method == "Page.frameStartedLoading") {
        if (params.value("frameId", std::string()) == s->main_frame_id) {
            // A counter, where a flag would not do: a load that starts and ends between two looks
            // still leaves the number higher than the one in a LoadMark.
            ++s->loading_starts;
            s->loading = true;
        }
    } else if (method == "Page.frameStoppedLoading") {
        if (params.value("frameId", std::string()) == s->main_frame_id) {
            s->loading = false;
            ++s->document_events;
        }
        s->cv.notify_all();
    } else if (method == "Page.navigatedWithinDocument") {
        if (params.value("frameId", std::string()) == s->main_frame_id) {
            // Anchor jumps and history changes alter the address but keep the document, so the
            // loader and the event counter stay as they are.
            s->url = params.value("url", s->url);
        }
    } else if (method == "Page.lifecycleEvent") {
        if (params.value("frameId", std::string()) == s->main_frame_id) {
            const std::string loader = params.value("loaderId", std::string());
            const std::string name = params.value("name", std::string());
            if (name == "init") {
                // "init" opens a document's life cycle, so names left under the same loader must
                // not make it look loaded already.
                s->lifecycle[loader].clear();
            }
            s->lifecycle[loader].insert(name);
            if (name == "DOMContentLoaded" || name == "load") {
                ++s->document_events;
            }
            // Only the recent documents matter; the map stays small on long runs.
            while (s->lifecycle.size() > 16) {
                auto victim = s->lifecycle.begin();
                if (victim->first == loader || victim->first == s->current_loader) {
                    ++victim;
                }
                if (victim == s->lifecycle.end()) {
                    break;
                }
                s->lifecycle.erase(victim);
            }
        }
    } else if (method == "Runtime.executionContextCreated") {
        const auto& context = params["context"];
        const auto& aux = context.value("auxData", json::object());
        // Only the main frame's default context is used. Contexts of iframes and isolated worlds
        // are passed over, so scripts run where the page's own scripts do.
        if (aux.value("isDefault", false) && aux.value("frameId", std::string()) == s->main_frame_id) {
            s->context_id = context.value("id", 0);
        }
    } else if (method == "Runtime.executionContextDestroyed") {
        // The id is compared because the end of an old context can be reported after the new one
        // was created; clearing without a check would lose the new context.
        if (params.value("executionContextId", -1) == s->context_id) {
            s->context_id = 0;
        }
    } else if (method == "Runtime.executionContextsCleared") {
        // 0 stands for "no context": wait_for_context blocks on it until the next context is
        // reported.
        s->context_id = 0;
    } else if (method == "Inspector.targetCrashed") {
        s->closed = true;
        s->close_reason = "the page crashed";
    } else {
        // Events of no interest here leave early and do not wake the waiting threads.
        return;
    }
    s->cv.notify_all();
    if (s->closed) {
        s->connection->fail_session(s->session_id, s->close_reason);
    }
}

void Page::handle_browser_event(PageState* s, const std::string& method, const json& params) {
    // This listener can see events about other pages, so each is matched by id: a detachment by
    // the session, a destroyed or crashed target by the target.
    const bool ours =
        (method == "Target.detachedFromTarget" && params.value("sessionId", std::string()) == s->session_id) ||
        (method == "Target.targetDestroyed" && params.value("targetId", std::string()) == s->target_id) ||
        (method == "Target.targetCrashed" && params.value("targetId", std::string()) == s->target_id);
    if (!ours) {
        return;
    }
    {
        std::lock_guard lock(s->mutex);
        s->closed = true;
        s->close_reason = method == "Target.targetCrashed" ? "the page crashed" : "the page has been closed";
    }
    s->cv.notify_all();
    s->connection->fail_session(s->session_id, s->close_reason);
}

void Page::set_user_agent(const std::string& user_agent) {
    // An empty string is ignored, so it cannot be used to take back an override set earlier.
    if (!user_agent.empty()) {
        send("Emulation.setUserAgentOverride", {{"userAgent", user_agent}});
    }
}

void Page::set_default_timeout(int ms) {
    std::lock_guard lock(state_->mutex);
    state_->default_timeout_ms = ms;
}

int Page::default_timeout() const {
    std::lock_guard lock(state_->mutex);
    return state_->default_timeout_ms;
}

int Page::resolve_timeout(int timeout_ms) const {
    // Any negative value means the page's default, and 0 becomes 1, so zero does not mean "no
    // limit". With a default of 30000: -1 gives 30000, 0 gives 1, 500 gives 500.
    return timeout_ms >= 0 ? std::max(timeout_ms, 1) : default_timeout();
}

void Page::slow_down() const {
    if (slow_mo_ms_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slow_mo_ms_));
    }
}

void Page::ensure_open() const {
    // This is a check at one moment: the lock is released on return, and the page may close before
    // the caller's next statement.
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
        throw TargetClosedError(target_closed_message(state_->close_reason));
    }
}

json Page::send(const std::string& method, const json& params, int timeout_ms) {
    ensure_open();
    return connection_->call(method, params, session_id_, resolve_timeout(timeout_ms));
}

void Page::send_in_order(std::vector<Connection::BatchCall> calls, int timeout_ms) {
    ensure_open();
    connection_->call_all(calls, session_id_, resolve_timeout(timeout_ms));
}

std::shared_ptr<Navigation> Page::start_navigation(const std::string& url, const GotoOptions& options) {
    ensure_open();
    slow_down();
    const int timeout = resolve_timeout(options.timeout_ms);
    // Created before the command is sent, because its deadline is to cover the request too and the
    // callback needs it. The callback's shared pointer keeps it alive until the reply, even if the
    // caller has dropped it.
    auto navigation = std::make_shared<Navigation>(state_, url, options.wait_until, timeout);
    connection_->send_async("Page.navigate", {{"url", url}}, session_id_, [navigation](CallOutcome outcome) {
        navigation->on_reply(std::move(outcome));
    });
    return navigation;
}

void Page::goto_url(const std::string& url, const GotoOptions& options) {
    auto navigation = start_navigation(url, options);
    if (options.cancel) {
        // With a cancellation flag the wait is cut into 20 ms pieces, so a request to cancel is
        // noticed within about that time. Without one, get() does all the waiting.
        while (!navigation->wait_for(20)) {
            if (options.cancel->load()) {
                // If the navigation finished just before this, cancel() changes nothing and get()
                // below reports the real outcome; otherwise get() throws CancelledError.
                navigation->cancel();
                break;
            }
        }
    }
    navigation->get();
}

void Page::wait_for_load_state(WaitUntil wanted, int timeout_ms) {
    const int timeout = resolve_timeout(timeout_ms);
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    std::unique_lock lock(state_->mutex);
    while (true) {
        if (state_->closed) {
            throw TargetClosedError(target_closed_message(state_->close_reason));
        }
        // The current document has been committed by definition, so there is nothing to wait for.
        if (wanted == WaitUntil::commit) {
            return;
        }
        // The loader is looked up again in every round, so when another navigation commits
        // meanwhile, the wait goes on with the new document.
        const auto& seen = state_->lifecycle[state_->current_loader];
        // A new tab's blank page may have loaded before life-cycle events were switched on, so it
        // counts as loaded while at most one document is on record. The lookup above can itself
        // add that one entry, which is why the test allows 1.
        if (seen.count(lifecycle_name(wanted)) || (state_->url == "about:blank" && state_->lifecycle.size() <= 1)) {
            return;
        }
        if (clock::now() >= deadline) {
            throw TimeoutError("Timeout " + std::to_string(timeout) +
                               "ms exceeded while waiting for the load state \"" + wait_until_name(wanted) + "\"");
        }
        state_->cv.wait_until(lock, std::min(deadline, clock::now() + std::chrono::milliseconds(50)));
    }
}

Page::LoadMark Page::load_mark() const {
    std::lock_guard lock(state_->mutex);
    // Has to be taken before the action that may navigate; a mark taken afterwards could already
    // include the load it is meant to detect.
    return LoadMark{state_->loading_starts, state_->current_loader};
}

bool Page::wait_for_navigation_since(const LoadMark& mark, WaitUntil wanted, int grace_ms, int timeout_ms) {
    const auto start = clock::now();
    // The grace period limits how long a load may take to begin, the deadline how long everything
    // may take, both from the same start. With 500 and 10000: no load by 500 ms gives false, while
    // one begun at 300 ms may run until 10000.
    const auto grace_end = start + std::chrono::milliseconds(std::max(0, grace_ms));
    const auto deadline = start + std::chrono::milliseconds(std::max(0, timeout_ms));
    std::unique_lock lock(state_->mutex);
    while (true) {
        if (state_->closed) {
            throw TargetClosedError(target_closed_message(state_->close_reason));
        }
        const bool began = state_->loading_starts > mark.starts;
        if (began) {
            // A load that began is not enough, since the old document stays current until the new
            // one commits. Its recorded "load" must not be taken for the new document's.
            const bool new_document = state_->current_loader != mark.loader;
            if (new_document && (wanted == WaitUntil::commit ||
                                 state_->lifecycle[state_->current_loader].count(lifecycle_name(wanted)))) {
                return true;
            }
            if (!state_->loading && !new_document) {
                return true; // the load ended without replacing the document (a download, a 204, an error)
            }
        } else if (clock::now() >= grace_end) {
            return false;
        }
        if (clock::now() >= deadline) {
            return false;
        }
        // The grace period's end is not among the limits of this wait; the 20 ms slices are what
        // bring the loop round to notice it.
        state_->cv.wait_until(lock, std::min(deadline, clock::now() + std::chrono::milliseconds(20)));
    }
}

int Page::document_events() const {
    std::lock_guard lock(state_->mutex);
    return state_->document_events;
}

bool Page::wait_for_document_event(int seen, int timeout_ms) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, std::chrono::milliseconds(std::max(0, timeout_ms)), [&] {
        // `seen` is a count read earlier through document_events(). An event that happened between
        // that reading and this call makes the numbers differ at once, so it is not missed.
        return state_->document_events != seen || state_->closed;
    }) && !state_->closed;
}

// `deadline` governs the wait, while `timeout_ms` is only quoted in the message. The id can go
// stale as soon as the lock is released; the browser then answers with an error that Locator's
// waits treat as transient.
int Page::wait_for_context(clock::time_point deadline, int timeout_ms) {
    std::unique_lock lock(state_->mutex);
    while (state_->context_id == 0) {
        if (state_->closed) {
            throw TargetClosedError(target_closed_message(state_->close_reason));
        }
        if (clock::now() >= deadline) {
            throw TimeoutError("Timeout " + std::to_string(timeout_ms) +
                               "ms exceeded while waiting for the page's script context");
        }
        state_->cv.wait_until(lock, std::min(deadline, clock::now() + std::chrono::milliseconds(50)));
    }
    return state_->context_id;
}

json Page::evaluate(const std::string& script, const json& arg, int timeout_ms) {
    // The browser expects each argument as an object with a "value" member, so the data travels as
    // JSON and is not pasted into the script text.
    return evaluate_function(script, json::array({json{{"value", arg}}}), timeout_ms);
}

json Page::evaluate_function(const std::string& function, const json& arguments, int timeout_ms) {
    ensure_open();
    const int timeout = resolve_timeout(timeout_ms);
    // One deadline covers both the wait for a context and the call: with a limit of 5000 and 1200
    // ms spent waiting, the script gets about 3800.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout);
    const int context = wait_for_context(deadline, timeout);
    // returnByValue asks for the result as JSON instead of a reference to an object in the page,
    // and awaitPromise makes an async function deliver its final value.
    const json params = {{"functionDeclaration", function},
                         {"executionContextId", context},
                         {"arguments", arguments},
                         {"returnByValue", true},
                         {"awaitPromise", true}};
    json reply;
    try {
        reply = connection_->call("Runtime.callFunctionOn", params, session_id_, remaining_ms(deadline));
    } catch (const TimeoutError&) {
        // Thrown anew so that the message names the caller's whole limit and not the remainder
        // passed to the call.
        throw TimeoutError("Timeout " + std::to_string(timeout) + "ms exceeded while evaluating a page script");
    }
    if (reply.contains("exceptionDetails")) {
        const auto& details = reply["exceptionDetails"];
        std::string text = details.value("text", std::string("script error"));
        // The description holds the error's own message and is preferred; "text" is a general
        // phrase, used when the script threw something without a description.
        if (details.contains("exception") && details["exception"].contains("description")) {
            text = details["exception"]["description"].get<std::string>();
        }
        throw EvaluationError(text);
    }
    const auto& result = reply["result"];
    // A script that returns undefined yields a result without "value"; the caller sees null, the
    // same as for an explicit null.
    if (result.contains("value")) {
        return result["value"];
    }
    return nullptr;
}

json Page::evaluate_on_element(const std::string& locate_script,
                               const json& locate_arg,
                               const std::string& script,
                               const json& arg,
                               int timeout_ms) {
    // One call finds the element and runs the script on it: the element never leaves the page,
    // so no handle needs releasing and no navigation can come between the two.
    static const std::string head = "async function (locateArg, arg) {\nconst el = (";
    // `typeof` may answer "function" for elements such as <object>, so both kinds are accepted as
    // a found element.
    static const std::string middle =
        ")(locateArg);\n"
        "if (el === null || (typeof el !== 'object' && typeof el !== 'function')) return { missing: true };\n"
        "return { value: await (";
    static const std::string tail = ").call(el, el, arg) };\n}";
    // The pieces form "const el = (locate)(locateArg); ... return { value: await (script).call(el,
    // el, arg) }". Both scripts stand inside parentheses, so they must be function expressions
    // without a closing semicolon. `script` receives the element as `this` and as its first
    // argument, and may be async.
    const json reply = evaluate_function(head + locate_script + middle + script + tail,
                                         json::array({json{{"value", locate_arg}}, json{{"value", arg}}}),
                                         timeout_ms);
    if (!reply.is_object() || reply.value("missing", false)) {
        throw ElementError("No element matches the locator");
    }
    // The result is wrapped in "value" so that a script returning null is not mistaken for a
    // missing element. An undefined result leaves no "value" behind and becomes null.
    return reply.contains("value") ? reply["value"] : json(nullptr);
}

Locator Page::locator(const std::string& selectors) {
    return Locator(this, selectors);
}

std::string Page::url() const {
    std::lock_guard lock(state_->mutex);
    return state_->url;
}

std::string Page::title() {
    const json value = evaluate("() => document.title");
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string Page::body_text(int timeout_ms) {
    // The body can still be null while a document is being parsed; that gives an empty text and
    // not a script error.
    const json value = evaluate("() => document.body ? document.body.innerText : ''", nullptr, timeout_ms);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string Page::content(int timeout_ms) {
    // The root element's outerHTML leaves out the doctype, so it is serialised separately and put
    // in front.
    const json value = evaluate(R"JS(() => {
        let markup = '';
        if (document.doctype) markup = new XMLSerializer().serializeToString(document.doctype);
        if (document.documentElement) markup += document.documentElement.outerHTML;
        return markup;
    })JS",
                                nullptr,
                                timeout_ms);
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::vector<std::uint8_t> Page::screenshot(bool full_page, int timeout_ms) {
    const int timeout = resolve_timeout(timeout_ms);
    json params = {{"format", "png"}};
    if (full_page) {
        const json metrics = send("Page.getLayoutMetrics", json::object(), timeout);
        // cssContentSize is measured in CSS pixels, the unit the clip below uses; contentSize
        // serves browsers that do not report it.
        const json size = metrics.contains("cssContentSize") ? metrics["cssContentSize"] : metrics["contentSize"];
        params["captureBeyondViewport"] = true;
        // The clip spans the whole document from its top left corner. Width and height are at
        // least 1, so an empty page still gives a valid area to capture.
        params["clip"] = {{"x", 0},
                          {"y", 0},
                          {"width", std::max(1.0, size.value("width", 1.0))},
                          {"height", std::max(1.0, size.value("height", 1.0))},
                          {"scale", 1}};
    }
    const json reply = send("Page.captureScreenshot", params, timeout);
    return decode_base64(reply.value("data", std::string()));
}

bool Page::is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

void Page::close() {
    {
        std::lock_guard lock(state_->mutex);
        // Makes close() repeatable: the flag is tested and set under one lock, so a single caller
        // goes on to close the target, and a page already gone is left alone.
        if (state_->closed) {
            return;
        }
        state_->closed = true;
        state_->close_reason = "the page has been closed";
    }
    state_->cv.notify_all();
    if (!connection_->is_closed()) {
        try {
            // The connection is called directly because send() would refuse: the page is already
            // marked closed. Exceptions derived from std::exception stay in here, which matters as
            // the destructor calls close().
            connection_->call("Target.closeTarget", {{"targetId", target_id_}}, "", 5000);
        } catch (const std::exception&) {
            // a page that is already gone needs no closing
        }
    }
    connection_->fail_session(session_id_, "the page has been closed");
}

} // namespace shelfwise::browser
