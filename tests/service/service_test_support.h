// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the service tests: a throw-away data folder, a recording front end, a
// configuration pointed at a site and a scraper that does not dawdle.

#include "temp_data_folder.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <service/fetch_service.h>

#include <foundation/config_manager.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise::testing {

// Everything a run showed, in order.
struct RecordingUi {
    struct Line {
        std::string text;
        bool error;
    };
    struct Dialog {
        std::string kind; // "warning" or "error"
        std::string title;
        std::string text;
    };
    std::mutex mutex;
    std::vector<Line> lines;
    std::vector<Dialog> dialogs;

    FetchRunUi ui() {
        FetchRunUi ui;
        ui.log = [this](const std::string& text, bool error) {
            const std::lock_guard lock(mutex);
            lines.push_back({text, error});
        };
        ui.show_warning = [this](const std::string& title, const std::string& text) {
            const std::lock_guard lock(mutex);
            dialogs.push_back({"warning", title, text});
        };
        ui.show_error = [this](const std::string& title, const std::string& text) {
            const std::lock_guard lock(mutex);
            dialogs.push_back({"error", title, text});
        };
        return ui;
    }
    // Position of the first line beginning with prefix, or -1.
    long index_of(const std::string& prefix) const {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].text.rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        }
        return -1;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            out.push_back(l.text);
        return out;
    }
};

// Points config at one library site: its name, its login address and the cards (number, plain
// password), the passwords kept as the manager keeps them. Nothing is saved.
inline void point_at_site(ConfigManager& manager,
                          Config& config,
                          const std::string& library,
                          const std::string& url,
                          const std::vector<std::pair<std::string, std::string>>& cards) {
    config["library_name"] = library;
    config["target_url"] = url;
    for (const auto& [number, password] : cards)
        manager.add_user(config, number, password);
}

// A scraper of config for runs in process: its browsers start headless, no pause between pages,
// and a press that leads nowhere is waited out for a tenth of the real time.
inline std::unique_ptr<OPACScraper> quick_headless_scraper(const Config& config) {
    auto scraper = std::make_unique<OPACScraper>(config);
    scraper->set_browser_launcher([](bool, int slow_mo_ms) { return launch_browser(true, slow_mo_ms); });
    scraper->set_run_pause([](std::chrono::milliseconds) {});
    scraper->set_reservation_timing(0.1, [](std::chrono::milliseconds) {});
    return scraper;
}

} // namespace shelfwise::testing
