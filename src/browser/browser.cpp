// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser.h"

#include <foundation/errors.h>

namespace shelfwise::browser {

// Starts a browser process, talks to it over a pipe and hands out isolated contexts and their
// pages. launch() succeeds only after the browser has answered its first two commands; a failure
// there becomes an AppError that quotes the process's stderr. The connection is shared with
// contexts and pages, so it outlives the Browser object if they do, though closed by then. One
// context with a first page can be prepared in the background, and new_context() uses it up if its
// options match. Closing has a fixed order: ask the browser to quit, terminate the process, close
// the connection, then wait for the background work.
std::unique_ptr<Browser> Browser::launch(const LaunchOptions& options) {
    std::unique_ptr<Browser> browser(new Browser());
    browser->process_ = std::make_unique<BrowserProcess>(options);
    // Process id and profile directory are copied, so pid() and profile_dir() still answer after
    // close() has destroyed the process object.
    browser->pid_ = browser->process_->pid();
    browser->profile_dir_ = browser->process_->profile_dir();
    browser->slow_mo_ms_ = options.slow_mo_ms;
    browser->connection_ = std::make_shared<Connection>(browser->process_->take_pipe());
    try {
        // Both are sent at once: the browser answers them as soon as it is up.
        std::vector<Connection::BatchCall> start;
        start.push_back({"Browser.getVersion", json::object(), {}, {}});
        start.push_back({"Target.setDiscoverTargets", {{"discover", true}}, {}, {}});
        browser->connection_->call_all(start, "", options.launch_timeout_ms);
        browser->version_ = start.front().result.value("product", std::string());
    } catch (const std::exception& e) {
        const std::string tail = browser->process_->stderr_tail();
        const std::string executable = options.executable.empty() ? std::string("the browser") : options.executable;
        // The throw below also destroys the Browser, whose close() runs once more; with the
        // connection already closed it skips the quit command.
        browser->connection_->close();
        browser->process_->terminate(0);
        throw AppError("The browser " + executable + " did not start: " + e.what() +
                       (tail.empty() ? std::string() : "\n" + tail));
    }
    return browser;
}

Browser::~Browser() {
    close();
}

// A null process_ marks a closed browser, so repeated calls, including the destructor's, do
// nothing.
void Browser::close() {
    if (!process_) {
        return;
    }
    if (connection_ && !connection_->is_closed()) {
        try {
            // Sent without waiting for a reply, and a failure is ignored because terminate()
            // follows in either case.
            connection_->send_async("Browser.close", json::object(), "");
        } catch (...) {
        }
    }
    process_->terminate(5000);
    if (connection_) {
        connection_->close();
    }
    // A context still being prepared fails at once now that the connection is closed.
    prepared_.reset();
    process_.reset();
}

bool Browser::is_connected() const {
    return connection_ && !connection_->is_closed();
}

platform::ProcessId Browser::pid() const {
    return pid_;
}

std::filesystem::path Browser::profile_dir() const {
    return profile_dir_;
}

namespace {

// With disposeOnDetach the browser itself discards the context when the connection ends, even if
// close() never reached it.
std::unique_ptr<BrowserContext>
create_context(const std::shared_ptr<Connection>& connection, const ContextOptions& options, int slow_mo_ms) {
    const json reply =
        connection->call("Target.createBrowserContext", {{"disposeOnDetach", true}}, "", options.default_timeout_ms);
    return std::make_unique<BrowserContext>(
        connection, reply.value("browserContextId", std::string()), options, slow_mo_ms);
}

} // namespace

std::unique_ptr<BrowserContext> Browser::new_context(const ContextOptions& options) {
    if (auto prepared = take_prepared(options)) {
        return prepared;
    }
    return create_context(connection_, options, slow_mo_ms_);
}

void Browser::prepare_context(const ContextOptions& options) {
    // Waits for an earlier preparation still running; its context is then destroyed, whether or
    // not it matches the empty options.
    take_prepared({}); // one prepared context at a time
    if (!is_connected()) {
        return;
    }
    auto prepared = std::make_unique<Prepared>();
    prepared->options = options;
    // The task captures copies and the shared connection, not this. The future of std::async
    // blocks in its destructor until the task ends, which is why close() shuts the connection
    // before dropping prepared_.
    prepared->context = std::async(std::launch::async, [connection = connection_, options, slow_mo_ms = slow_mo_ms_]() {
        auto context = create_context(connection, options, slow_mo_ms);
        context->make_first_page();
        return context;
    });
    prepared_ = std::move(prepared);
}

std::unique_ptr<BrowserContext> Browser::take_prepared(const ContextOptions& options) {
    if (!prepared_) {
        return nullptr;
    }
    // Empties the slot first, so a preparation is used at most once, even when it failed or does
    // not match.
    const std::unique_ptr<Prepared> prepared = std::move(prepared_);
    std::unique_ptr<BrowserContext> context;
    try {
        // Blocks until the background task is done and rethrows whatever it threw.
        context = prepared->context.get();
    } catch (...) {
        return nullptr; // made anew by the caller, whose own attempt says what is wrong
    }
    // A context prepared with a timeout of 30000 is not given to a caller asking for 10000. An
    // option added to ContextOptions that affects the context has to be compared here too.
    if (prepared->options.user_agent != options.user_agent ||
        prepared->options.default_timeout_ms != options.default_timeout_ms || !context->first_page_ready()) {
        return nullptr; // disposed of here
    }
    return context;
}

BrowserContext::BrowserContext(std::shared_ptr<Connection> connection,
                               std::string id,
                               ContextOptions options,
                               int slow_mo_ms)
    : connection_(std::move(connection)), id_(std::move(id)), options_(std::move(options)), slow_mo_ms_(slow_mo_ms) {}

BrowserContext::~BrowserContext() {
    close();
}

// Runs from the destructor, so a failed dispose call is swallowed instead of thrown. closed_ is
// set first, which limits it to one attempt, and the held page goes before the context it belongs
// to.
void BrowserContext::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    first_page_.reset();
    if (!connection_->is_closed()) {
        try {
            connection_->call("Target.disposeBrowserContext", {{"browserContextId", id_}}, "", 10000);
        } catch (const std::exception&) {
            // the browser is going away anyway
        }
    }
}

// Parks a page for the next new_page() call. Repeating it keeps an open parked page, because
// new_page() returns that very one.
void BrowserContext::make_first_page() {
    first_page_ = new_page();
}

bool BrowserContext::first_page_ready() const {
    return first_page_ && !first_page_->is_closed();
}

// Moving the parked page out clears the member, so the second call creates a new target. A parked
// page that has closed meanwhile is dropped and replaced.
std::unique_ptr<Page> BrowserContext::new_page() {
    if (first_page_) {
        auto page = std::move(first_page_);
        if (!page->is_closed()) {
            return page;
        }
    }
    Connection& connection = *connection_;
    const int timeout = options_.default_timeout_ms;
    const json created =
        connection.call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", id_}}, "", timeout);
    const std::string target = created.value("targetId", std::string());
    // In flattened mode the page's messages share this connection and are told apart by the
    // sessionId, which the Page therefore receives.
    const json attached =
        connection.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", timeout);
    return std::make_unique<Page>(
        connection_, target, attached.value("sessionId", std::string()), timeout, slow_mo_ms_, options_.user_agent);
}

} // namespace shelfwise::browser
