// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli when the library's site or the workbook is not as it should be: the site stopped,
// a workbook held by LibreOffice (live or a stale lock file), a cancellation whose title matches
// nothing. The demo site's ledger and request counts show that a refusal pressed nothing.

#include "cli_support.h"

#include <demo_opac_process.h>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <foundation/config_manager.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::TempDataFolder;

const std::string LIBRARY = "デモ市立図書館";
const std::pair<std::string, std::string> CARD_1{"1000200030", "demo-pass-1"};
const std::pair<std::string, std::string> CARD_2{"1000200047", "demo-pass-2"};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The cards of the stored configuration marked as checked, as a successful check leaves them.
void mark_cards_verified() {
    ConfigManager manager;
    Config config = manager.load_config();
    for (long i = 0; i < static_cast<long>(config["users"].size()); ++i) {
        manager.set_user_connection_status(config, i, "verified");
        config["users"][static_cast<std::size_t>(i)]["last_status"] = "success";
    }
    ASSERT_TRUE(manager.save_config(config));
}

class CliSite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        demo_opac::DemoOpacOptions options;
        options.fixture_path = demo_opac::DemoOpacProcess::fixture("sample.json");
        site_ = new demo_opac::DemoOpacProcess(options);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200); }

    static int admin_post(const std::string& path, const json& body) {
        httplib::Client client(site_->origin());
        auto reply = client.Post(path, body.dump(), "application/json");
        return reply ? reply->status : -1;
    }
    static json admin_state() {
        httplib::Client client(site_->origin());
        auto reply = client.Get("/__admin/state");
        return reply ? json::parse(reply->body) : json();
    }
    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    static demo_opac::DemoOpacProcess* site_;
    TempDataFolder data_;
};

demo_opac::DemoOpacProcess* CliSite::site_ = nullptr;

// A site that is not there says nothing about the cards: each card is told once, in Japanese with
// the host, the run exits 1, and a check leaves what was recorded of the cards as it was.
TEST_F(CliSite, StoppedSiteIsSaidOncePerCardAndLeavesTheCardsAsRecorded) {
    std::string url;
    std::string host;
    {
        demo_opac::DemoOpacProcess stopped;
        url = stopped.login_url();
        host = "127.0.0.1:" + std::to_string(stopped.port());
        stopped.stop();
    }
    testing::write_demo_config(LIBRARY, url, {CARD_1, CARD_2});
    mark_cards_verified();
    const std::string unreachable = "図書館のホームページ（" + host + "）に接続できません";

    const auto check = run_cli({"check"});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_EQ(count_of(check.out, unreachable), 2u) << check.out;
    EXPECT_TRUE(contains(check.out, "] ⚠️ ***0030: " + unreachable + "（カードの接続状態は変更しません）"))
        << check.out;
    EXPECT_TRUE(contains(check.out, "2名のユーザーは図書館のホームページに接続できなかったため確認できませんでした"))
        << check.out;
    for (const auto& card : testing::read_stored_config()["libraries"][0]["users"]) {
        EXPECT_EQ(card["connection_status"], "verified");
        EXPECT_EQ(card["last_status"], "success");
    }

    const auto fetch = run_cli({"fetch"});
    EXPECT_EQ(fetch.status, 1) << fetch.out << fetch.err;
    EXPECT_EQ(count_of(fetch.out, unreachable), 2u) << fetch.out;
    EXPECT_TRUE(contains(fetch.out, "] ❌ エラー (1/2): " + unreachable)) << fetch.out;
    EXPECT_TRUE(contains(fetch.err, "図書館のホームページに接続できなかったため、取得できませんでした。")) << fetch.err;
    EXPECT_FALSE(contains(fetch.out + fetch.err, "net::ERR")) << fetch.out << fetch.err;
    EXPECT_FALSE(fs::exists(workbook_path()));
}

} // namespace
} // namespace shelfwise
