// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser.h"

#include <foundation/errors.h>

namespace shelfwise::browser {

std::unique_ptr<Browser> Browser::launch(const LaunchOptions& options) {
    std::unique_ptr<Browser> browser(new Browser());
    browser->process_ = std::make_unique<BrowserProcess>(options);
    browser->pid_ = browser->process_->pid();
    browser->profile_dir_ = browser->process_->profile_dir();
    browser->slow_mo_ms_ = options.slow_mo_ms;
    browser->connection_ = std::make_shared<Connection>(browser->process_->take_pipe());
    try {
        const json version =
            browser->connection_->call("Browser.getVersion", json::object(), "", options.launch_timeout_ms);
        browser->version_ = version.value("product", std::string());
        browser->connection_->call("Target.setDiscoverTargets", {{"discover", true}}, "", options.launch_timeout_ms);
    } catch (const std::exception& e) {
        const std::string tail = browser->process_->stderr_tail();
        const std::string executable = options.executable.empty() ? std::string("the browser") : options.executable;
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

void Browser::close() {
    if (!process_) {
        return;
    }
    if (connection_ && !connection_->is_closed()) {
        try {
            connection_->send_async("Browser.close", json::object(), "");
        } catch (...) {
        }
    }
    process_->terminate(5000);
    if (connection_) {
        connection_->close();
    }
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

std::unique_ptr<BrowserContext> Browser::new_context(const ContextOptions& options) {
    const json reply =
        connection_->call("Target.createBrowserContext", {{"disposeOnDetach", true}}, "", options.default_timeout_ms);
    return std::make_unique<BrowserContext>(
        connection_, reply.value("browserContextId", std::string()), options, slow_mo_ms_);
}

BrowserContext::BrowserContext(std::shared_ptr<Connection> connection,
                               std::string id,
                               ContextOptions options,
                               int slow_mo_ms)
    : connection_(std::move(connection)), id_(std::move(id)), options_(std::move(options)), slow_mo_ms_(slow_mo_ms) {}

BrowserContext::~BrowserContext() {
    close();
}

void BrowserContext::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (!connection_->is_closed()) {
        try {
            connection_->call("Target.disposeBrowserContext", {{"browserContextId", id_}}, "", 10000);
        } catch (const std::exception&) {
            // the browser is going away anyway
        }
    }
}

std::unique_ptr<Page> BrowserContext::new_page() {
    Connection& connection = *connection_;
    const int timeout = options_.default_timeout_ms;
    const json created =
        connection.call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", id_}}, "", timeout);
    const std::string target = created.value("targetId", std::string());
    const json attached =
        connection.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", timeout);
    auto page =
        std::make_unique<Page>(connection_, target, attached.value("sessionId", std::string()), timeout, slow_mo_ms_);
    page->set_user_agent(options_.user_agent);
    return page;
}

} // namespace shelfwise::browser
