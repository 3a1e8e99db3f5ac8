// SPDX-License-Identifier: GPL-3.0-or-later
#include "temp_data_folder.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/debug_logger.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

using nlohmann::json;

// Exercises the masking of personal data and the two log writers, from plain string functions up
// to files on disk. The mask, record and run id tests call their functions directly. The fixture
// tests write through write_debug_log and write_audit_log into a temporary data folder and read
// the files back with lines_of, in binary mode so that bytes are compared as written. They depend
// on process-wide state (the data folder, the ENABLE_DEBUG_LOG switch, the current directory), so
// a test that changes the switch or the directory also puts it back.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// GoogleTest builds a new fixture for each test, so the line counts below start from a folder of
// their own.
class DebugLoggerTest : public ::testing::Test {
protected:
    testing::TempDataFolder folder_;
};

// The last four characters stay behind a fixed ***: "12345" gives "***2345". Outer spaces are
// trimmed first, and blank input gives an empty string rather than a bare ***.
TEST(MaskTest, MaskUserId) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1234567890", "***7890"},
        {"123", "***123"},
        {"1234", "***1234"},
        {"12345", "***2345"},
        {"  987654  ", "***7654"},
        {"", ""},
        {"   ", ""},
        {"図書館カード番号", "***ード番号"}, // characters, not bytes
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(mask_user_id(in), want) << in;
    // A JSON number is masked through its decimal text, and null counts as no id.
    EXPECT_EQ(mask_user_id_value(json(1234567890)), "***7890");
    EXPECT_EQ(mask_user_id_value(json(nullptr)), "");
}

// A run of 7 to 12 digits keeps its last four, while a longer run is left whole rather than masked
// in part. A letter ends a run, so "a1234567b7654321" holds two runs that are masked separately.
TEST(MaskTest, DigitRuns) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"カード 12345678 で失敗", "カード ***5678 で失敗"},
        {"123456", "123456"},                          // 6 digits stay
        {"1234567", "***4567"},                        // 7
        {"123456789012", "***9012"},                   // 12
        {"1234567890123", "1234567890123"},            // 13 digits stay
        {"ＩＤ１２３４５６７８９", "ＩＤ***６７８９"}, // full-width digits
        {"a1234567b7654321", "a***4567b***4321"},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(mask_digit_runs(in), want) << in;
}

TEST(MaskTest, SanitizeByKey) {
    EXPECT_EQ(sanitize_audit_value("card_number", "0123456789"), "***6789");
    EXPECT_EQ(sanitize_audit_value("user_id", "12"), "***12");
    EXPECT_EQ(sanitize_audit_value("login_id", ""), "");
    // Keys match whatever their letter case, and under such a key a number is masked too, unlike
    // the one under "count" below.
    EXPECT_EQ(sanitize_audit_value("Card_Number", 1234567890), "***7890");
    // The whole value is replaced whatever its type, so a list or an object under such a key
    // leaves no element behind. passed_count falls under the same rule although it names a
    // counter.
    for (const std::string key : {"password", "gmail_password", "cookie_header", "passed_count", "TOKEN", "secret"}) {
        EXPECT_EQ(sanitize_audit_value(key, "x"), "[REDACTED]") << key;
        EXPECT_EQ(sanitize_audit_value(key, json::array({"a", "b"})), "[REDACTED]") << key;
        EXPECT_EQ(sanitize_audit_value(key, json{{"k", 1}}), "[REDACTED]") << key;
    }
    // Under other keys the sanitizer goes into lists and objects: text elements get the digit-run
    // masking, and nested keys such as user_id get the key rules again.
    EXPECT_EQ(sanitize_audit_value("candidate_ids", json::array({"id 12345678", "short 123"})),
              json::array({"id ***5678", "short 123"}));
    EXPECT_EQ(sanitize_audit_value("detail", json{{"user_id", "98765432"}, {"note", "ok"}}),
              (json{{"user_id", "***5432"}, {"note", "ok"}}));
    // A list under a card-number key is masked as one value (taken as text).
    EXPECT_EQ(sanitize_audit_value("user_ids", json::array({"1", "2"})), "***\"2\"]");
    EXPECT_EQ(sanitize_audit_value("count", 12345678), 12345678); // numbers are no texts
    EXPECT_EQ(sanitize_audit_value("flag", nullptr), nullptr);
}

TEST(MaskTest, RecordFormat) {
    // nlohmann::json sorts object keys, so run_id, b, a comes out as a, b, run_id, and the nested
    // x before y.
    const json record = {{"run_id", ""}, {"b", json::array({1, "二"})}, {"a", {{"y", true}, {"x", nullptr}}}};
    EXPECT_EQ(format_audit_record(record), R"({"a": {"x": null, "y": true}, "b": [1, "二"], "run_id": ""})");
    // The line break has to be escaped, as a raw one would spread a single record over two lines
    // of the log.
    EXPECT_EQ(format_audit_record(json{{"t", "a\"b\n\x01"}}), R"({"t": "a\"b\n\u0001"})");
    EXPECT_EQ(format_audit_record(json::object()), "{}");
}

TEST(RunIdTest, Format) {
    const text::Regex shape("^scrape-\\d{8}-\\d{6}-[0-9a-f]{8}$");
    std::set<std::string> tails;
    for (int i = 0; i < 50; ++i) {
        const std::string id = create_run_id("scrape");
        EXPECT_TRUE(shape.contains(id)) << id;
        // The set drops duplicates, so a size of 50 shows that no two ids share a hex tail, even
        // when they are made within the same second.
        tails.insert(id.substr(id.size() - 8));
    }
    EXPECT_EQ(tails.size(), 50u);
    EXPECT_TRUE(text::Regex("^run-\\d{8}-\\d{6}-[0-9a-f]{8}$").contains(create_run_id()));
}

TEST_F(DebugLoggerTest, DebugLogEntries) {
    EXPECT_EQ(get_debug_log_path(), folder_.data() / "debug" / "debug.log");
    write_debug_log("load_config called. Path: x");
    write_debug_log("二行\n目");
    const auto lines = lines_of(get_debug_log_path());
    // Two calls give three lines: a line break inside a message is written as it stands, and the
    // text after it has no timestamp.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(text::Regex("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] load_config called\\. Path: x$")
                    .contains(lines[0]))
        << lines[0];
    // The prefix takes 26 bytes: 25 for the bracketed timestamp with milliseconds and one for the
    // space.
    EXPECT_EQ(lines[1].substr(26), "二行");
    EXPECT_EQ(lines[2], "目");

    // The switch takes effect on the next call. It outlives this test, so it must be on again for
    // the tests that follow.
    ENABLE_DEBUG_LOG = false;
    write_debug_log("hidden");
    ENABLE_DEBUG_LOG = true;
    EXPECT_EQ(lines_of(get_debug_log_path()).size(), 3u);
}

TEST_F(DebugLoggerTest, AuditRecords) {
    // The level is upper-cased, an empty event becomes "unknown", and the "level" among the extra
    // fields does not replace the record's own.
    write_audit_log("warn",
                    "",
                    "scrape-20240501-093000-1f0c9a2b",
                    {{"card_number", "0123456789"},
                     {"password", "hunter2"},
                     {"message", "カード 12345678 で失敗"},
                     {"level", "ignored"}});
    write_audit_log("", "login_ok");
    const auto lines = lines_of(get_audit_log_path());
    ASSERT_EQ(lines.size(), 2u);
    const json first = json::parse(lines[0]);
    EXPECT_EQ(first["level"], "WARN");
    EXPECT_EQ(first["event"], "unknown");
    EXPECT_EQ(first["run_id"], "scrape-20240501-093000-1f0c9a2b");
    EXPECT_EQ(first["card_number"], "***6789");
    EXPECT_EQ(first["password"], "[REDACTED]");
    EXPECT_EQ(first["message"], "カード ***5678 で失敗");
    EXPECT_TRUE(text::Regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .contains(first["timestamp"].get<std::string>()));
    // The raw line is searched because parsed fields would not show a secret that turned up
    // elsewhere in the record.
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
    EXPECT_EQ(lines[0].find("0123456789"), std::string::npos);
    EXPECT_NE(lines[0].find("\"message\": \"カード ***5678 で失敗\", \"password\": "), std::string::npos);
    EXPECT_EQ(json::parse(lines[1])["level"], "INFO");
    EXPECT_EQ(json::parse(lines[1])["run_id"], "");
}

TEST_F(DebugLoggerTest, ThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    const std::string long_text(3000, 'x');
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; long_text is
        // shared by reference and stays unchanged until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                write_debug_log("t" + std::to_string(t) + " " + long_text);
                write_audit_log("INFO", "e", "", {{"t", t}, {"text", long_text}});
            }
        });
    }
    // The files are complete only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (auto& th : threads)
        th.join();
    const auto debug = lines_of(get_debug_log_path());
    ASSERT_EQ(debug.size(), 800u);
    // 3001 is the space plus 3000 x characters, so a line cut or mixed with another thread's text
    // fails here.
    for (const auto& l : debug)
        ASSERT_EQ(l.substr(l.size() - 3001), " " + long_text);
    const auto audit = lines_of(get_audit_log_path());
    ASSERT_EQ(audit.size(), 800u);
    for (const auto& l : audit)
        ASSERT_EQ(json::parse(l)["text"], long_text);
}

TEST_F(DebugLoggerTest, FailuresAreSwallowed) {
    // The data folder is a file: no log folder can be made, and nothing throws.
    platform::write_file_atomically(folder_.data(), "not a folder");
    EXPECT_EQ(get_debug_log_path(), std::filesystem::path("debug.log"));
    const auto cwd = std::filesystem::current_path();
    // The fallback paths are relative, so this makes the files land in the temporary root. The old
    // directory is restored before the checks, because a failing ASSERT_EQ leaves the test at
    // once.
    std::filesystem::current_path(folder_.root());
    write_debug_log("fallback");
    write_audit_log("INFO", "bad", "", {{"bad utf8", "\xff\xfe"}});
    // Extra fields that are not an object do not stop the record: two audit lines are expected
    // below.
    write_audit_log("INFO", "not an object", "", json::array({1, 2}));
    std::filesystem::current_path(cwd);
    EXPECT_EQ(lines_of(folder_.root() / "debug.log").size(), 1u);
    const auto audit = lines_of(folder_.root() / "audit.log");
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(json::parse(audit[0])["bad utf8"], "\uFFFD\uFFFD");
}

} // namespace
} // namespace shelfwise
