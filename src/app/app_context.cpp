// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_context.h"

#include <service/fetch_service.h>

#include <foundation/debug_logger.h>
#include <mail/email_monitor.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {

// The dialogs are moved out of the options, so the caller's pointer is empty afterwards.
AppContext::AppContext(AppOptions& options)
    : dialogs(options.dialogs ? std::move(options.dialogs) : make_message_box_dialogs()),
      config_manager(std::make_unique<ConfigManager>()) {
    // With an error code, a failed check does not throw and counts as a missing file. It runs
    // before loading, so it records the state found at the start.
    std::error_code ec;
    config_missing = !std::filesystem::exists(config_manager->config_path(), ec);
    config = config_manager->load_config();
    write_debug_log("Application Initialized");
    ui_colors = default_ui_colors();

    scraper = std::make_unique<OPACScraper>(config, IS_DEBUG_MODE);
    if (options.prepare_scraper)
        options.prepare_scraper(*scraper);
    excel_manager = std::make_unique<ExcelManager>();
    // The service is built from the four objects above, so they must be made first.
    fetch_service = std::make_unique<FetchService>(*config_manager, config, *scraper, *excel_manager);
    if (options.prepare_fetch_service)
        options.prepare_fetch_service(*fetch_service);
}

AppContext::~AppContext() {
    if (email_monitor)
        email_monitor->stop_monitoring();
    email_monitor.reset();
}

} // namespace shelfwise::app
