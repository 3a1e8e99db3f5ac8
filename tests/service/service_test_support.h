// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the service tests: a throw-away data folder and a recording front end.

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

} // namespace shelfwise::testing
