// The whole fetch run against the demo library site in headless Chromium, with the result mail
// sent to the loopback SMTP server and read back by Python's mail parser.

#include "../mail/mail_test_support.h"
#include "service_test_support.h"

#include <cstdio>
#include <demo_opac_process.h>
#include <fstream>
#include <httplib.h>
#include <random>

#include <gtest/gtest.h>
#include <service/fetch_service.h>

#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingUi;
using testing::TempDataFolder;

const std::string LIBRARY = "デモ市立図書館";

std::string unique_recipient() {
    return "family-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()) + "@example.net";
}

// Stored messages whose envelope (the second line) names the recipient.
std::vector<fs::path> stored_for(const std::string& recipient) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(mail::test::MailServers::get()["SMTP_STORE"])) {
        if (e.path().extension() != ".eml")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        if (second.find(recipient) != std::string::npos)
            found.push_back(e.path());
    }
    return found;
}

json parse_with_python(const fs::path& eml) {
    const std::string command =
        "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/tests/mail/read_stored_mail.py' '" + eml.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    return json::parse(out);
}

class FetchRunMail : public ::testing::Test {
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

    FetchRunMail() : config_(manager_.load_config()) {}

    void SetUp() override {
        httplib::Client client(site_->origin());
        auto reply = client.Post("/__admin/reset", "{}", "application/json");
        ASSERT_TRUE(reply && reply->status == 200);
        config_["library_name"] = LIBRARY;
        config_["target_url"] = site_->login_url();
        manager_.add_user(config_, "1000200030", "demo-pass-1");
        manager_.add_user(config_, "1000200047", "demo-pass-2");
        const auto& servers = mail::test::MailServers::get();
        config_["email"]["send_result_email"] = true;
        config_["email"]["gmail_id"] = servers.user();
        config_["email"]["gmail_password"] = manager_.get_encrypted_password(servers.password());
    }

    FetchRunResult run() {
        OPACScraper scraper(config_);
        FetchService service(manager_, config_, scraper, excel_);
        service.set_smtp_endpoint(mail::test::MailServers::get().smtp());
        EXPECT_EQ(service.precheck(ui_.ui()), FetchPrecheck::READY);
        return service.run(ui_.ui());
    }

    static demo_opac::DemoOpacProcess* site_;
    TempDataFolder folder_;
    ConfigManager manager_;
    Config config_;
    ExcelManager excel_;
    RecordingUi ui_;
};

demo_opac::DemoOpacProcess* FetchRunMail::site_ = nullptr;

TEST_F(FetchRunMail, CardFailingTwiceStillGivesWorkbookAndMailThenTheSummary) {
    httplib::Client client(site_->origin());
    ASSERT_TRUE(client.Post("/__admin/card?card=1000200047", R"({"refuse_logins": 2})", "application/json"));
    const std::string recipient = unique_recipient();
    config_["email"]["result_email"] = recipient;

    const FetchRunResult result = run();
    ASSERT_EQ(result.outcome, FetchOutcome::WRITTEN) << result.error_text;
    EXPECT_TRUE(result.mail_sent);
    EXPECT_EQ(result.borrowed_count, 4);
    EXPECT_EQ(result.reserved_count, 2);
    EXPECT_TRUE(ui_.dialogs.empty());

    const std::string path = excel_.excel_path.string();
    const auto size = fs::file_size(excel_.excel_path);
    std::string size_text = std::to_string(size);
    for (int at = static_cast<int>(size_text.size()) - 3; at > 0; at -= 3)
        size_text.insert(static_cast<std::size_t>(at), ",");
    const long sending = ui_.index_of("処理結果をメール送信中...");
    const long attach = ui_.index_of("[ATTACH] 添付ファイル: " + path + " (" + size_text + " bytes)");
    const long sent = ui_.index_of("✅ 処理結果を " + recipient + " に送信しました");
    const long summary = ui_.index_of("[SUMMARY] 取得処理結果: 成功 1/2名, 失敗 1名, 再処理 1名（成功 0名）");
    const long failed = ui_.index_of("[SUMMARY] 取得失敗ユーザー: 2/2 ID末尾0047");
    const long warning = ui_.index_of("[WARN] 失敗したユーザーはExcelに反映されていません。");
    ASSERT_GE(sending, 0) << ::testing::PrintToString(ui_.texts());
    EXPECT_EQ(attach, sending + 1);
    EXPECT_EQ(sent, attach + 1);
    EXPECT_EQ(summary, sent + 1);
    EXPECT_EQ(failed, summary + 1);
    EXPECT_EQ(warning, failed + 1);
    EXPECT_EQ(static_cast<std::size_t>(warning) + 1, ui_.lines.size());
    EXPECT_TRUE(ui_.lines[static_cast<std::size_t>(failed)].error);
    EXPECT_TRUE(ui_.lines[static_cast<std::size_t>(warning)].error);

    const auto stored = stored_for(recipient);
    ASSERT_EQ(stored.size(), 1u);
    const json message = parse_with_python(stored[0]);
    EXPECT_EQ(message["subject"], "【Shelfwise 図書館連携 処理完了通知】");
    ASSERT_EQ(message["parts"].size(), 2u);
    const std::string body = message["parts"][0]["text"];
    EXPECT_NE(body.find("貸出中: 4冊\n予約中: 2冊\n"), std::string::npos) << body;
    EXPECT_NE(body.find("【⚠️ 今日返却期限の本】\n・星屑の庭 3\n・星屑の庭 4\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("【📚 取置中の予約】　取置中：1冊\n・[ID: 1000200030] 星屑の庭 5  (期限: "), std::string::npos)
        << body;
    EXPECT_EQ(message["parts"][1]["filename"], "【" + LIBRARY + "】library_data.xlsx");
    EXPECT_EQ(message["parts"][1]["size"], size);
}

TEST_F(FetchRunMail, IncompleteMailSettingsSendNothing) {
    config_["email"]["result_email"] = "";
    const FetchRunResult result = run();
    ASSERT_EQ(result.outcome, FetchOutcome::WRITTEN) << result.error_text;
    EXPECT_FALSE(result.mail_sent);
    const long incomplete =
        ui_.index_of("⚠️ メール送信が有効ですが、必要な設定が不足しています");
    EXPECT_GT(incomplete, ui_.index_of("予約候補シートを更新しました: "));
    EXPECT_EQ(ui_.index_of("処理結果をメール送信中..."), -1);
    EXPECT_EQ(ui_.index_of("[SUMMARY] 取得処理結果: 成功 2/2名"), incomplete + 1);
}

} // namespace
} // namespace shelfwise
