// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the site tests that run against the demo library site: a data folder of their
// own for the logs, the site's admin endpoints, and reading the logs back.

#include <demo_opac_process.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <foundation/debug_logger.h>

namespace shelfwise::site_test {

using nlohmann::json;

// A temporary folder that LOCALAPPDATA (and XDG_DATA_HOME) point at, so that the logs land there.
inline std::filesystem::path make_data_folder(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    // mkdtemp overwrites the six X's in place, so pattern must be a writable string and holds the
    // real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    ::setenv("LOCALAPPDATA", pattern.c_str(), 1);
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    return pattern;
}

inline json read_json_file(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// A failed ASSERT returns from this function only; the caller carries on unless it checks for a
// fatal failure.
inline void admin_post(const demo_opac::DemoOpacProcess& site, const std::string& path, const json& body) {
    httplib::Client client("127.0.0.1", site.port());
    auto reply = client.Post(path.c_str(), body.dump(), "application/json");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << path << ": " << reply->body;
}

inline json admin_state(const demo_opac::DemoOpacProcess& site) {
    httplib::Client client("127.0.0.1", site.port());
    auto reply = client.Get("/__admin/state");
    if (!reply || reply->status != 200) {
        throw std::runtime_error("admin state unavailable");
    }
    return json::parse(reply->body);
}

// A page without an entry counts as 0, so tests can check that it was not requested.
inline int request_count(const demo_opac::DemoOpacProcess& site, const std::string& page_id) {
    return admin_state(site)["request_counts"].value(page_id, 0);
}

// A file that cannot be opened reads as empty text.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The audit records of one run, in the order written.
inline std::vector<json> audit_records(const std::string& run_id) {
    std::vector<json> out;
    std::ifstream in(get_audit_log_path());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        // With exceptions off, a malformed line becomes a discarded value and is skipped instead
        // of ending the read.
        json record = json::parse(line, nullptr, false);
        if (!record.is_discarded() && record.value("run_id", std::string()) == run_id) {
            out.push_back(std::move(record));
        }
    }
    return out;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const auto& l : lines) {
        if (l == wanted) {
            return true;
        }
    }
    return false;
}

inline bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (l.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Every line gets a newline, the last one too: "a" and "b" give "a\nb\n".
inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

// A suite against one demo site (no cards until a test loads a fixture) whose logs go to a data
// folder of its own: both are made before the suite's first test and removed after its last.
class SiteLogSuite : public ::testing::Test {
protected:
    static void start_site_and_folder(const char* folder_name) {
        data_folder_ = new std::filesystem::path(make_data_folder(folder_name));
        site_ = new demo_opac::DemoOpacProcess(demo_opac::DemoOpacOptions{});
    }
    static void stop_site_and_folder() {
        delete site_;
        site_ = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(*data_folder_, ec);
        delete data_folder_;
        data_folder_ = nullptr;
    }

    inline static demo_opac::DemoOpacProcess* site_ = nullptr;
    inline static std::filesystem::path* data_folder_ = nullptr;
};

} // namespace shelfwise::site_test
