// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A running browser and its isolated contexts. Each context has its own cookies and storage; its
// pages share the context's user agent and default time limit.

#include "browser_process.h"
#include "connection.h"
#include "locator.h"
#include "page.h"

#include <future>
#include <memory>
#include <string>

namespace shelfwise::browser {

struct ContextOptions {
    std::string user_agent;         // empty: the browser's own
    int default_timeout_ms = 30000; // for page operations given no time limit of their own
};

class Browser;

class BrowserContext {
public:
    BrowserContext(std::shared_ptr<Connection> connection, std::string id, ContextOptions options, int slow_mo_ms);
    ~BrowserContext(); // closes the context and with it its pages
    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

    // A new blank page. Pages and contexts may outlive their browser: once it has closed, every
    // call on them fails with TargetClosedError.
    std::unique_ptr<Page> new_page();
    void set_default_timeout(int ms) { options_.default_timeout_ms = ms; }
    const std::string& id() const { return id_; }
    void close();

    // Makes the page that the next new_page() hands out, so that it is ready before it is asked for.
    void make_first_page();
    // Whether that page is there and open.
    bool first_page_ready() const;

private:
    std::shared_ptr<Connection> connection_;
    std::string id_;
    ContextOptions options_;
    int slow_mo_ms_;
    bool closed_ = false;
    std::unique_ptr<Page> first_page_;
};

class Browser {
public:
    // Starts the browser and waits until it answers (launch_timeout_ms). Fails with AppError
    // naming the executable and what the browser wrote, when it cannot be started.
    static std::unique_ptr<Browser> launch(const LaunchOptions& options);
    // Ends the browser: asks it to close, then ends its processes; the profile folder is removed.
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    std::unique_ptr<BrowserContext> new_context(const ContextOptions& options = {});
    // Starts making a fresh context and its first blank page in the background, for the next
    // new_context() with the same options: a caller that goes through fresh contexts one after
    // the other finds the next one ready instead of waiting for the browser to start the page's
    // process. The page loads nothing until it is used. A prepared context that is not taken
    // (other options, the browser closing) is disposed of; one that failed is made anew.
    void prepare_context(const ContextOptions& options);
    void close();
    bool is_connected() const;
    std::string version() const { return version_; }
    platform::ProcessId pid() const;
    std::filesystem::path profile_dir() const;
    int slow_mo_ms() const { return slow_mo_ms_; }
    Connection& connection() { return *connection_; }

private:
    Browser() = default;
    // The prepared context when its options are these (waiting for it to be ready), else none;
    // either way none is left prepared.
    std::unique_ptr<BrowserContext> take_prepared(const ContextOptions& options);

    struct Prepared {
        ContextOptions options;
        std::future<std::unique_ptr<BrowserContext>> context;
    };
    std::unique_ptr<Prepared> prepared_;

    std::unique_ptr<BrowserProcess> process_;
    std::shared_ptr<Connection> connection_;
    std::string version_;
    int slow_mo_ms_ = 0;
    platform::ProcessId pid_ = 0;
    std::filesystem::path profile_dir_;
};

} // namespace shelfwise::browser
