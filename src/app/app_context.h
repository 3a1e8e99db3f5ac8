// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// AppContext: the objects that live as long as the window program and that every window and tab
// works with: the message boxes, the configuration store and the live configuration, the site
// automation, the workbook, the fetch service and the mail monitor. They belong to the window's
// thread; a worker gets what it needs of them from the window's thread before it starts.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <app/dialogs.h>
#include <app/ui_style.h>
#include <foundation/config_manager.h>
#include <mail/endpoint.h>

namespace shelfwise {
class OPACScraper;
class ExcelManager;
class FetchService;
namespace mail {
class EmailMonitor;
class MonitorClock;
} // namespace mail
} // namespace shelfwise

namespace shelfwise::app {

// What tests and benchmarks put between the steps of the manager window's background work.
struct ManagerHooks {
    std::function<void(const std::string& query)> before_search; // on the search's thread
    std::function<void()> before_load;                           // on the worker, before reading
};

// What tests and the start-up benchmark change; the product uses the defaults.
struct AppOptions {
    std::unique_ptr<Dialogs> dialogs;                  // default: modal message boxes
    std::function<void(OPACScraper&)> prepare_scraper; // called once after the scraper is made
    std::function<void(FetchService&)> prepare_fetch_service;
    // Whether a start without a configuration file opens the set-up wizard shortly after the
    // window is shown. Tests that do not exercise the wizard turn it off, since its modal dialog
    // would wait for an answer whenever a busy machine lets the timer fire first.
    bool first_run_wizard = true;

    // --- mail tab and other tab ------------------------------------------------------------
    std::optional<mail::Endpoint> imap_endpoint;       // default: the provider's IMAP server
    std::shared_ptr<mail::MonitorClock> monitor_clock; // default: the real clock
    std::function<bool(const std::string&)> open_url;  // default: the desktop's web browser

    // --- reservation entry points ----------------------------------------------------------
    // Opens a file with the program the system associates with it; default: the desktop's.
    std::function<bool(const std::filesystem::path&)> open_file;
    ManagerHooks manager_hooks;
};

struct AppContext {
    static constexpr bool IS_DEBUG_MODE = false;

    // Loads the configuration and makes the shared objects; the options' dialogs are taken over.
    explicit AppContext(AppOptions& options);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<ConfigManager> config_manager;
    // Whether the configuration file was missing at the start (only that opens the first-run wizard).
    bool config_missing = false;
    Config config;
    UiColors ui_colors;
    std::unique_ptr<OPACScraper> scraper;
    std::unique_ptr<ExcelManager> excel_manager;
    std::unique_ptr<FetchService> fetch_service;
    std::unique_ptr<mail::EmailMonitor> email_monitor;
};

} // namespace shelfwise::app
