// SPDX-License-Identifier: GPL-3.0-or-later
// The result mail sent to the real SMTP server on loopback, read back from its store and parsed
// by Python's mail parser.

#include "mail_test_support.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <mail/email_sender.h>

using namespace shelfwise;
using namespace shelfwise::mail;
using namespace shelfwise::mail::test;
namespace fs = std::filesystem;

namespace {

// The process id, a per-process counter and a random number keep this address apart from those of
// other tests and parallel runs. All of them share one store, so a test can count its own mails,
// and an empty result from stored_for means that this test sent nothing.
std::string unique_recipient() {
    static int n = 0;
    return "reader-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + "-" +
           std::to_string(std::random_device{}()) + "@example.net";
}

// Stored messages whose envelope names the recipient.
std::vector<fs::path> stored_for(const std::string& recipient) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(MailServers::get()["SMTP_STORE"])) {
        if (e.path().extension() != ".eml") {
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::string first, second;
        std::getline(in, first);
        // The envelope is looked for in the second line of a stored file; the first is read just
        // to step over it. An address that appears further down, such as in the To header, does
        // not count as a match.
        std::getline(in, second);
        if (second.find(recipient) != std::string::npos) {
            found.push_back(e.path());
        }
    }
    return found;
}

nlohmann::json parse_with_python(const fs::path& eml) {
    const std::string cmd =
        "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/tests/mail/read_stored_mail.py' '" + eml.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    // If popen fails, the loop is skipped and rc becomes -1, so the expectation below fails.
    // Parsing the empty output then throws, which gtest also reports as a failure of the calling
    // test.
    while (p && !std::feof(p)) {
        const auto n = std::fread(buf.data(), 1, buf.size(), p);
        out.append(buf.data(), n);
    }
    // pclose gives the script's wait status, which is 0 when the script ran to its end and exited
    // with 0. What it printed goes into the failure message.
    const int rc = p ? ::pclose(p) : -1;
    EXPECT_EQ(rc, 0) << out;
    return nlohmann::json::parse(out);
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    static constexpr char HEX[] = "0123456789abcdef";
    for (unsigned char c : digest) {
        // The high four bits come first, then the low four: a byte of 0xAF adds "a" and then "f".
        hex += HEX[c >> 4];
        hex += HEX[c & 15];
    }
    return hex;
}

// Owns one folder for the length of a test. The path is built before the constructor body creates
// it, and the destructor removes it with whatever the test put inside, also when an ASSERT leaves
// the test early.
struct TempDir {
    fs::path path = fs::temp_directory_path() /
                    ("shelfwise-mail-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(EmailSender, ResultMailArrivesWithEveryLineAndTheWorkbookAttached) {
    const auto& servers = MailServers::get();
    TempDir dir;
    const fs::path workbook = dir.path / "【市立図書館】library_data.xlsx";
    std::string bytes;
    // The fixed seed yields the same 150,000 bytes on each run. They are spread over the whole
    // byte range, so an attachment treated as text would not survive unchanged.
    std::mt19937 rng(7);
    for (int i = 0; i < 150'000; ++i) {
        bytes += static_cast<char>(rng() % 256);
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // workbook before the sender opens it.
    std::ofstream(workbook, std::ios::binary) << bytes;

    const std::string to = unique_recipient();
    EmailSender sender(servers.user(), servers.password(), servers.smtp());
    // The second entry covers the fallbacks: no ID is printed as 不明, a title of 45 letters is cut
    // to 30, and an empty date leaves "(期限: )" with nothing after the colon.
    const std::vector<OnHoldEntry> on_hold = {{std::string("0012345678"), "ふしぎな図書館 第3巻", "2026-12-28", ""},
                                              {std::nullopt, std::string(45, 'T'), "", ""}};
    const auto [ok, error] = sender.send_result_email(to, 4, 2, {"きょうの本"}, on_hold, workbook.string());
    ASSERT_TRUE(ok) << error.value_or("");
    EXPECT_FALSE(error.has_value());

    const auto stored = stored_for(to);
    // Has to be an ASSERT: with an empty result, stored[0] below would read past the end.
    ASSERT_EQ(stored.size(), 1u);
    const auto mail = parse_with_python(stored[0]);
    EXPECT_EQ(mail["subject"], "【Shelfwise 図書館連携 処理完了通知】");
    EXPECT_EQ(mail["from"], servers.user());
    EXPECT_EQ(mail["to"], to);
    EXPECT_EQ(mail["content_type"], "multipart/mixed");
    ASSERT_EQ(mail["parts"].size(), 2u);
    const auto& text = mail["parts"][0];
    EXPECT_EQ(text["content_type"], "text/plain");
    EXPECT_EQ(text["charset"], "utf-8");
    EXPECT_EQ(text["text"],
              "Shelfwise - 処理完了通知\n\n【処理結果】\n貸出中: 4冊\n予約中: 2冊\n"
              "\n【⚠️ 今日返却期限の本】\n・きょうの本\n"
              "\n【📚 取置中の予約】\u3000取置中：2冊\n"
              "・[ID: 0012345678] ふしぎな図書館 第3巻  (期限: 2026-12-28)\n"
              "・[ID: 不明] " +
                  std::string(30, 'T') +
                  "  (期限: )\n"
                  "\n詳細はExcelファイルをご確認ください。\n");
    const auto& file = mail["parts"][1];
    EXPECT_EQ(file["content_type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(file["transfer_encoding"], "base64");
    EXPECT_EQ(file["disposition"], "attachment");
    EXPECT_EQ(file["filename"], "【市立図書館】library_data.xlsx");
    // Size and digest are compared with the bytes held in memory, so both a shortened and an
    // altered attachment are noticed.
    EXPECT_EQ(file["size"], bytes.size());
    EXPECT_EQ(file["sha256"], sha256_hex(bytes));
}

// With both lists empty, the due-today and on-hold sections vanish together with their headings,
// while the two counts stay and show 0. The closing sentence about the Excel file is there even
// without an attachment.
TEST(EmailSender, WithoutAttachmentTheMailHasOnlyItsText) {
    const auto& servers = MailServers::get();
    const std::string to = unique_recipient();
    EmailSender sender(servers.user(), servers.password(), servers.smtp());
    ASSERT_TRUE(sender.send_result_email(to, 0, 0, {}, {}).first);
    const auto stored = stored_for(to);
    ASSERT_EQ(stored.size(), 1u);
    const auto mail = parse_with_python(stored[0]);
    ASSERT_EQ(mail["parts"].size(), 1u);
    EXPECT_EQ(mail["parts"][0]["text"],
              "Shelfwise - 処理完了通知\n\n【処理結果】\n貸出中: 0冊\n予約中: "
              "0冊\n\n詳細はExcelファイルをご確認ください。\n");
}

// A path that cannot be found has to stop the whole mail, not just drop the attachment. The error
// ends with the path as it was passed in.
TEST(EmailSender, MissingAttachmentSendsNothing) {
    const auto& servers = MailServers::get();
    const std::string to = unique_recipient();
    const std::string path = "/nonexistent/folder/library_data.xlsx";
    EmailSender sender(servers.user(), servers.password(), servers.smtp());
    const auto [ok, error] = sender.send_result_email(to, 1, 1, {}, {}, path);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.value_or(""), "添付ファイルが見つかりません: " + path);
    EXPECT_TRUE(stored_for(to).empty());
}

TEST(EmailSender, WrongPasswordIsExplainedAndNothingIsSent) {
    const auto& servers = MailServers::get();
    const std::string to = unique_recipient();
    EmailSender sender(servers.user(), "wrong-password", servers.smtp());
    const auto [ok, error] = sender.send_result_email(to, 1, 1, {}, {});
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error.has_value());
    // The server's own words come first.
    EXPECT_NE(error->find("535 5.7.8 Authentication credentials invalid"), std::string::npos) << *error;
    EXPECT_NE(error->find("（原因候補: "
                          "認証に失敗しました。メールアドレス、メールサービスで発行したアプリパスワード、SMTP/"
                          "IMAP設定を確認してください。）"),
              std::string::npos)
        << *error;
    EXPECT_TRUE(stored_for(to).empty());
}

// The server and the credentials are the working ones; the CA file alone is exchanged, so the
// refusal can be put down to the certificate check.
TEST(EmailSender, UntrustedServerCertificateIsRefused) {
    const auto& servers = MailServers::get();
    auto endpoint = servers.smtp();
    endpoint.ca_file = servers["OTHER_CA_FILE"];
    const std::string to = unique_recipient();
    EmailSender sender(servers.user(), servers.password(), endpoint);
    const auto [ok, error] = sender.send_result_email(to, 1, 1, {}, {});
    EXPECT_FALSE(ok);
    EXPECT_NE(error.value_or("").find("暗号化通信の確認に失敗しました"), std::string::npos) << error.value_or("");
    EXPECT_TRUE(stored_for(to).empty());
}

TEST(EmailSender, RefusedRecipientIsNotMistakenForADroppedConnection) {
    const auto& servers = MailServers::get();
    EmailSender sender(servers.user(), servers.password(), servers.smtp());
    // Sign-in uses valid credentials, so the exchange gets as far as the malformed recipient. The
    // error must carry the server's 553 and the general hint, not the text for a lost connection.
    const auto [ok, error] = sender.send_result_email("a@@b", 1, 1, {}, {});
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("553"), std::string::npos) << *error; // the server's reply
    EXPECT_EQ(error->find("接続が切断されました"), std::string::npos) << *error;
    EXPECT_NE(error->find("（原因候補: 一時的な通信不調、メールサービス側の制限、または設定内容の問題が考えられます。"),
              std::string::npos)
        << *error;
}
