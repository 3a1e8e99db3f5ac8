// SPDX-License-Identifier: GPL-3.0-or-later
// No secret in anything the program writes. After real runs against the demo library site
// (shelfwise-cli check, fetch, reserve --dry-run, reserve and cancel --yes, then a fetch with a
// failing card and a loan extension in debug mode), every file in the data folder, the working
// directory (debug page records), the temporary folder and the captured console output is searched
// for the card passwords, the mail password and the full card numbers, raw and percent-, Base64-,
// JSON- and HTML-escaped, inside xlsx members and PNG text chunks too. Allowed: the card numbers in
// config.json, in the workbooks' ログインID cells, as a candidate outcome's user_id and as the
// history backup log's login_id (the passwords in config.json are Fernet tokens, which hold no
// form of the password).

#include "cli_support.h"
#include "demo_site_suite.h"
#include "secrets_scan.h"

#include <cstdlib>
#include <demo_opac_process.h>
#include <fstream>
#include <httplib.h>
#include <set>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include <foundation/config_manager.h>
#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;
using testing::Secret;
using testing::TempDataFolder;

const std::string LIBRARY = "デモ市立図書館";
// Passwords with characters that every escaping changes.
const std::pair<std::string, std::string> CARD_1{"1000200030", "Pa$s/w+rd\"1&<x>"};
const std::pair<std::string, std::string> CARD_2{"1000200047", "kagi%2F=z@2 'q'"};
const std::string MAIL_PASSWORD = "mail-app/secret+9=";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run_python(const std::string& script, const fs::path& argument) {
    const std::string command = "/usr/bin/python3 '" + script + "' '" + argument.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool is_workbook(const fs::path& p) {
    return p.extension() == ".xlsx";
}

// text with every occurrence of allowed overwritten (offsets stay as they were).
std::string without(std::string text, const std::string& allowed) {
    for (std::size_t at = text.find(allowed); at != std::string::npos; at = text.find(allowed, at + allowed.size()))
        text.replace(at, allowed.size(), std::string(allowed.size(), '#'));
    return text;
}

// Where a card number has to be stored besides config.json and the ログインID cells: the
// history backup log's login_id (one reading-history row per line) and the card used in a
// candidate row's hidden per-volume outcomes (巻別予約結果).
std::string without_required_card_fields(std::string text, const std::vector<Secret>& cards) {
    for (const auto& card : cards) {
        text = without(std::move(text), "\"login_id\": \"" + card.value + "\"");
        text = without(std::move(text), "\"user_id\": \"" + card.value + "\"");
    }
    return text;
}

// Cells of a workbook that hold a full card number outside a ログインID column (a column whose
// cell above reads "ログインID") and outside the card fields of a 巻別予約結果 column, as
// "sheet!row,column" texts.
std::vector<std::string> card_numbers_outside_login_cells(const fs::path& workbook, const std::vector<Secret>& cards) {
    const json book =
        json::parse(run_python(std::string(SHELFWISE_SOURCE_DIR) + "/tests/cli/workbook_oracle.py", workbook));
    std::vector<std::string> found;
    for (const auto& [sheet, rows] : book["rows"].items()) {
        std::set<std::size_t> login_columns;
        std::set<std::size_t> outcome_columns;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                std::string cell = rows[r][c].get<std::string>();
                if (cell == "ログインID") {
                    login_columns.insert(c);
                    continue;
                }
                if (cell == "巻別予約結果") {
                    outcome_columns.insert(c);
                    continue;
                }
                if (outcome_columns.count(c))
                    cell = without_required_card_fields(std::move(cell), cards);
                for (const auto& card : cards)
                    if (cell.find(card.value) != std::string::npos && !(login_columns.count(c) && cell == card.value))
                        found.push_back(workbook.filename().string() + " " + sheet + "!" + std::to_string(r + 1) + "," +
                                        std::to_string(c + 1) + " (" + card.label + ")");
            }
        }
    }
    return found;
}

class CliSecretsScan : public testing::DemoSiteSuite {
protected:
    static void SetUpTestSuite() {
        // The program's pauses after each press at zero: the site's ledger and lists decide.
        ::setenv("SHELFWISE_TEST_NO_PAUSES", "1", 1);
        start_site(sample_site());
    }

    void SetUp() override {
        // The sample site with this test's passwords.
        json fixture = json::parse(read_all(demo_opac::DemoOpacProcess::fixture("sample.json")));
        for (auto& card : fixture["cards"])
            card["password"] = card["card_number"] == CARD_1.first ? CARD_1.second : CARD_2.second;
        ASSERT_EQ(admin_post("/__admin/fixture", fixture), 200);

        fs::create_directories(work_dir());
        fs::create_directories(temp_dir());
        if (const char* old = std::getenv("TMPDIR"))
            old_tmpdir_ = old;
        ::setenv("TMPDIR", temp_dir().c_str(), 1);
        old_cwd_ = fs::current_path();
        fs::current_path(work_dir());
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        if (old_tmpdir_)
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    fs::path work_dir() const { return data_.root() / "work"; }
    fs::path temp_dir() const { return data_.root() / "tmp"; }
    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    // A run of shelfwise-cli whose console output is kept for the scan.
    testing::CliRun cli(const std::vector<std::string>& args) {
        auto run = run_cli(args);
        consoles_.push_back({args, run.out + run.err});
        return run;
    }

    // The demo site's two cards with this test's passwords, and the mail password.
    void configure() {
        testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
        ConfigManager manager;
        Config config = manager.load_config();
        config["email"]["gmail_id"] = "family@example.com";
        config["email"]["gmail_password"] = manager.get_encrypted_password(MAIL_PASSWORD);
        ASSERT_TRUE(manager.save_config(config));
    }

    struct Scan {
        std::vector<std::string> hits;
        std::size_t files = 0;
        std::size_t workbooks = 0;
    };
    // Every file under the data folder (which holds the working and temporary folders), the
    // consoles of the command line's runs and the log lines of the runs in process.
    Scan scan_everything() const;

    TempDataFolder data_{"shelfwise-secrets"};
    fs::path old_cwd_;
    std::optional<std::string> old_tmpdir_;
    std::vector<std::pair<std::vector<std::string>, std::string>> consoles_;
    std::vector<std::string> lines_;
};

CliSecretsScan::Scan CliSecretsScan::scan_everything() const {
    const std::vector<Secret> passwords{
        {"card 1 password", CARD_1.second}, {"card 2 password", CARD_2.second}, {"mail password", MAIL_PASSWORD}};
    const std::vector<Secret> cards{{"card 1 number", CARD_1.first}, {"card 2 number", CARD_2.first}};

    Scan scan;
    std::vector<std::string>& hits = scan.hits;
    for (const fs::path& root : {data_.root()}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            ++scan.files;
            const fs::path& file = entry.path();
            const bool config_file = file == data_.data() / "config.json";
            const bool workbook = is_workbook(file);
            scan.workbooks += workbook;
            for (const auto& view : testing::views_of(file)) {
                for (const auto& hit : testing::find_secrets(view, passwords))
                    hits.push_back(hit.describe());
                // Card numbers: config.json keeps them; a workbook's cells are judged cell by cell
                // below, its other parts here.
                const bool cell_part =
                    view.part.rfind("zip:xl/worksheets/", 0) == 0 || view.part == "zip:xl/sharedStrings.xml";
                if (config_file || (workbook && (view.part.empty() || cell_part)))
                    continue;
                testing::ScanView checked = view;
                if (file.filename() == "history_backup.jsonl")
                    checked.bytes = without_required_card_fields(std::move(checked.bytes), cards);
                for (const auto& hit : testing::find_secrets(checked, cards))
                    hits.push_back(hit.describe());
            }
            if (workbook)
                for (const auto& cell : card_numbers_outside_login_cells(file, cards))
                    hits.push_back("cell " + cell);
        }
    }
    for (const auto& [args, console] : consoles_) {
        const testing::ScanView view{"console of shelfwise-cli " + args.front(), "", console};
        for (const auto& hit : testing::find_secrets(view, passwords))
            hits.push_back(hit.describe());
        for (const auto& hit : testing::find_secrets(view, cards))
            hits.push_back(hit.describe());
    }
    std::string in_process;
    for (const auto& l : lines_)
        in_process += l + "\n";
    for (const auto& hit : testing::find_secrets({"extension log lines", "", in_process}, passwords))
        hits.push_back(hit.describe());
    for (const auto& hit : testing::find_secrets({"extension log lines", "", in_process}, cards))
        hits.push_back(hit.describe());

    return scan;
}

// The command line's runs and the debug-mode runs are tests of their own, each scanning what it
// left: together they start a dozen browsers, which took minutes on a busy machine.
TEST_F(CliSecretsScan, CommandLineRunsWriteNoPasswordOrFullCardNumber) {
    configure();
    // check, fetch, a rehearsal and a real reservation of the ticked series, and a cancellation.
    ASSERT_EQ(cli({"check"}).status, 0);
    const auto fetch = cli({"fetch"});
    ASSERT_EQ(fetch.status, 0) << fetch.out << fetch.err;
    {
        catalog::CatalogPreferences preferences(workbook_path());
        for (const auto& entry : catalog::load_catalog(workbook_path()).candidates) {
            const auto name = entry.values.find("シリーズ名");
            if (name != entry.values.end() && name->second.to_display_text() == "星屑の庭")
                preferences.update({{"checked", true}}, entry.key);
        }
    }
    const auto dry = cli({"reserve", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    const auto reserve = cli({"reserve"});
    EXPECT_EQ(reserve.status, 0) << reserve.out << reserve.err;
    const auto cancel = cli({"cancel", "--card", CARD_1.first, "--title", "海辺のラボ日誌 6", "--yes"});
    EXPECT_EQ(cancel.status, 0) << cancel.out << cancel.err;

    const Scan scan = scan_everything();
    // The scan saw what it is meant to see: the workbook and its backups.
    EXPECT_GE(scan.workbooks, 2u);
    EXPECT_GT(scan.files, 10u);
    EXPECT_EQ(scan.hits, std::vector<std::string>{});
}

TEST_F(CliSecretsScan, DebugRecordsOfAFailingCardAndAnExtensionHoldNoPasswordOrFullCardNumber) {
    configure();
    // In process: a fetch in which the second card fails twice (page records in the working
    // directory) and a loan extension.
    ASSERT_EQ(admin_post("/__admin/card?card=" + CARD_2.first, {{"refuse_logins", 2}}), 200);
    {
        ConfigManager manager;
        const Config config = manager.load_config();
        OPACScraper scraper(config, true);
        scraper.set_page_timing(8000, 10000);
        scraper.set_browser_launcher([](bool, int) { return launch_browser(true, 0); });
        scraper.set_run_pause([](std::chrono::milliseconds) {});
        const json cards = json::parse(manager.get_decrypted_users(config).dump());
        const ScrapeResult result = scraper.scrape_all_users(cards, site_->login_url());
        EXPECT_TRUE(result.error.empty()) << result.error;
        const auto extended =
            scraper.execute_loan_extensions(cards,
                                            {{1, CARD_1.first, "星屑の庭 3", ""}},
                                            {result.run_id, [&](const std::string& line) { lines_.push_back(line); }});
        EXPECT_EQ(extended.size(), 1u);
    }
    ASSERT_TRUE(fs::is_directory(work_dir() / "debug_screenshots"));

    const Scan scan = scan_everything();
    EXPECT_GT(scan.files, 2u);
    EXPECT_EQ(scan.hits, std::vector<std::string>{});
}

// The scanner itself finds each form where it is hidden.
TEST(SecretsScanner, FindsEveryFormAtItsOffset) {
    const std::string secret = "Pa$s/w+rd\"1&";
    for (const auto& form : testing::forms_of(secret)) {
        const std::string bytes = "prefix-" + form.text + "-suffix";
        const auto hits = testing::find_secrets({"f", "", bytes}, {{"s", secret}});
        ASSERT_FALSE(hits.empty()) << form.label;
        EXPECT_EQ(hits.front().offset, 7u) << form.label;
    }
    // Base64 of a longer text that holds the secret at each of the three alignments.
    static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int shift = 0; shift < 3; ++shift) {
        const std::string data = std::string("xyz").substr(0, static_cast<std::size_t>(shift)) + "{" + secret + "}";
        std::string encoded;
        for (std::size_t i = 0; i < data.size(); i += 3) {
            std::uint32_t n = 0;
            for (std::size_t k = 0; k < 3; ++k)
                n = (n << 8) | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0u);
            for (int k = 3; k >= 0; --k)
                encoded += ALPHABET[(n >> (6 * k)) & 63];
        }
        EXPECT_FALSE(testing::find_secrets({"f", "", encoded}, {{"s", secret}}).empty()) << shift;
    }
    EXPECT_TRUE(testing::find_secrets({"f", "", "nothing to see"}, {{"s", secret}}).empty());
}

} // namespace
} // namespace shelfwise
