// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A suite of tests against one demo library site: the site starts before the suite's first test
// and stops after its last, as a start costs more than most tests do. By default it serves the
// bundled sample fixture; a suite that wants another one starts the site itself in its own
// SetUpTestSuite with start_site(options), and one with more to clean up calls stop_site() in its
// TearDownTestSuite. The tests put the site back (reset or a fixture of their own) in SetUp.

#include <demo_opac_process.h>
#include <httplib.h>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace shelfwise::testing {

class DemoSiteSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_site(sample_site()); }
    static void TearDownTestSuite() { stop_site(); }

    // The site serving the bundled sample fixture (its library, two cards and their lists).
    static demo_opac::DemoOpacOptions sample_site() {
        demo_opac::DemoOpacOptions options;
        options.fixture_path = demo_opac::DemoOpacProcess::fixture("sample.json");
        return options;
    }
    static void start_site(const demo_opac::DemoOpacOptions& options) {
        site_ = new demo_opac::DemoOpacProcess(options);
    }
    static void stop_site() {
        delete site_;
        site_ = nullptr;
    }

    // Posts body to one of the site's admin addresses; the answer's status, -1 when none came.
    static int admin_post(const std::string& path, const nlohmann::json& body) {
        httplib::Client client(site_->origin());
        auto reply = client.Post(path, body.dump(), "application/json");
        return reply ? reply->status : -1;
    }
    // The site's whole state (cards, lists, ledgers); null when it did not answer.
    static nlohmann::json admin_state() {
        httplib::Client client(site_->origin());
        auto reply = client.Get("/__admin/state");
        return reply ? nlohmann::json::parse(reply->body) : nlohmann::json();
    }

    inline static demo_opac::DemoOpacProcess* site_ = nullptr;
};

} // namespace shelfwise::testing
