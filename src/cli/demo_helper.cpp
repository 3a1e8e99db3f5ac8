// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-demo-helper: the two steps of scripts/demo that need the program's own code.
//
//   shelfwise-demo-helper config URL FIXTURE
//       writes config.json in the data folder: one library profile named after the fixture's
//       library, its login address URL, and the fixture's cards with their passwords stored as
//       Fernet tokens under the data folder's key (the plain passwords are never written).
//   shelfwise-demo-helper summary
//       prints where the active library's workbook is and a short table of its sheets, read back
//       through the program's own xlsx reader: rows per sheet, the loans due today and the
//       reservation candidates.

#include <ctime>
#include <exception>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <platform/platform.h>
#include <workbook/excel_manager.h>
#include <workbook/series_analysis.h>
#include <xlsx/xlsx.h>

namespace shelfwise {
namespace {

// Prepares a configuration from a fixture and, in a separate run, prints a summary of the
// workbook. write_config loads the configuration, replaces one library profile, adds the fixture's
// cards and saves. print_summary takes the library's name from the saved configuration, finds its
// workbook and prints the sheet sizes, the loans due today and the reservation candidates. It
// finds columns by header text through column_of and cell, so a missing column gives blank text
// instead of an error. main chooses the step by its word and argument count and turns exceptions
// into exit code 1.
int write_config(const std::string& url, const std::string& fixture_path) {
    std::ifstream in(fixture_path);
    if (!in) {
        std::cerr << "fixture not readable: " << fixture_path << "\n";
        return 1;
    }
    // Malformed JSON throws here, before the configuration is touched; main prints the message.
    const nlohmann::json fixture = nlohmann::json::parse(in);
    const std::string library = text_member(fixture, "library_name");

    ConfigManager manager;
    Config config = manager.load_config();
    // An existing first profile is the starting point, so settings other than the name, address
    // and cards carry over.
    Config profile = config["libraries"].empty() ? Config::object() : config["libraries"][0];
    profile["name"] = library.empty() ? std::string(DEFAULT_LIBRARY_NAME) : library;
    profile["target_url"] = url;
    // Emptied so that cards of an earlier run do not remain beside the fixture's.
    profile["users"] = Config::array();
    // The name in use before the change, read now because the profile may be getting a different
    // one.
    const std::string previous = config.value("library_name", std::string(DEFAULT_LIBRARY_NAME));
    manager.replace_library_profile(config, previous, profile);
    // Runs after the profile is replaced, since the replacement brings an empty card list. A
    // fixture without "cards" adds none.
    for (const auto& card : fixture.value("cards", nlohmann::json::array()))
        manager.add_user(config, text_member(card, "card_number"), text_member(card, "password"));
    // Until this succeeds, the changes exist only in the config object in memory.
    if (!manager.save_config(config)) {
        std::cerr << "config.json could not be written\n";
        return 1;
    }
    std::cout << "設定ファイル: " << platform::path_to_utf8(manager.config_path()) << " (図書館 "
              << profile["name"].get<std::string>() << ", カード " << config["users"].size()
              << "枚, パスワードは暗号化して保存)\n";
    return 0;
}

// Column numbers of the header texts in one row.
std::optional<int> column_of(const xlsx::Worksheet& sheet, int header_row, const std::string& header) {
    // Columns count from 1. The header must match exactly, and the first of two equal headers
    // wins.
    for (int c = 1; c <= sheet.max_column(); ++c) {
        if (sheet.value(header_row, c).to_display_text() == header)
            return c;
    }
    return std::nullopt;
}

std::string cell(const xlsx::Worksheet& sheet, int row, std::optional<int> col) {
    // Takes column_of's result as it is, so callers need not check whether the header was found.
    return col ? sheet.value(row, *col).to_display_text() : std::string();
}

bool ends_with(const std::string& text, const std::string& suffix) {
    // The length is compared first; otherwise the unsigned subtraction would wrap around for a
    // text shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Pads to a display width, counting East Asian wide characters as two columns.
std::string pad(const std::string& text, std::size_t width) {
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 character tells its length: below 0x80 one byte, below 0xE0
        // two, below 0xF0 three, else four.
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Characters of three or more bytes, such as kana and kanji, count as two columns. "シート"
        // is nine bytes but six columns, so a width of 34 adds 28 spaces.
        shown += length >= 3 ? 2 : 1;
        i += length;
    }
    // A text that fills the width still gets one space, so that it does not run into the next
    // column.
    return shown >= width ? text + " " : text + std::string(width - shown, ' ');
}

int print_summary() {
    ConfigManager manager;
    const Config config = manager.load_config();
    std::string library = config.value("library_name", std::string());
    // An empty name is treated like a missing one; both fall back to the default library.
    if (library.empty())
        library = DEFAULT_LIBRARY_NAME;
    ExcelManager excel;
    const auto path = excel.get_read_path(library);
    std::cout << "取得データ (Excelファイル): " << platform::path_to_utf8(path) << "\n";
    const xlsx::Workbook workbook = xlsx::read_file(path, xlsx::ReadMode::ValuesOnly);

    std::cout << "\n" << pad("シート", 34) << "行数\n";
    for (const auto& name : workbook.sheet_names())
        std::cout << "  " << pad(name, 32) << workbook.sheet(name).max_row() << "\n";

    const std::tm now = platform::local_time(std::time(nullptr));
    // tm counts years from 1900 and months from 0, so 125 and 2 stand for March 2025.
    const CalendarDate today{std::chrono::year(now.tm_year + 1900),
                             std::chrono::month(static_cast<unsigned>(now.tm_mon + 1)),
                             std::chrono::day(static_cast<unsigned>(now.tm_mday))};
    for (const auto& name : workbook.sheet_names()) {
        // The sheet is known by the end of its name, whatever comes before it. Without such a
        // sheet the heading for today's loans is not printed either.
        if (!ends_with(name, "近日返却分"))
            continue;
        const auto& sheet = workbook.sheet(name);
        // Row 2 of this sheet holds the headers and the data starts in row 3; on the candidate
        // sheet below they are rows 3 and 4.
        const auto card = column_of(sheet, 2, "ログインID");
        const auto title = column_of(sheet, 2, "書名");
        const auto due = column_of(sheet, 2, "返却日");
        std::cout << "\n今日が返却期限の本:\n";
        int count = 0;
        for (int row = 3; row <= sheet.max_row(); ++row) {
            const auto date = SeriesAnalysis::_parse_date(cell(sheet, row, due));
            // A blank or unreadable date gives no value, so its row is skipped.
            if (date && *date == today) {
                // The card number is masked before it reaches the output.
                std::cout << "  ・" << cell(sheet, row, title) << " (" << mask_user_id(cell(sheet, row, card))
                          << ", 返却日 " << cell(sheet, row, due) << ")\n";
                ++count;
            }
        }
        if (count == 0)
            std::cout << "  (なし)\n";
    }

    std::cout << "\n予約候補 (次に予約する巻):\n";
    const auto* candidates = workbook.find_sheet(ExcelManager::CANDIDATE_SHEET_NAME);
    int listed = 0;
    // A workbook without the candidate sheet is no error: the list then reads as empty.
    if (candidates) {
        const auto series = column_of(*candidates, 3, "シリーズ名");
        const auto edition = column_of(*candidates, 3, "版・叢書");
        const auto next = column_of(*candidates, 3, "次に予約する巻");
        for (int row = 4; row <= candidates->max_row(); ++row) {
            const std::string name = cell(*candidates, row, series);
            // Rows without a series name are not candidates and are left out of the count.
            if (name.empty())
                continue;
            const std::string label = cell(*candidates, row, edition);
            const std::string volume = cell(*candidates, row, next);
            // Without an edition the brackets go too, and a missing next volume shows as a dash.
            std::cout << "  ・" << name << (label.empty() ? "" : " [" + label + "]") << "  次巻 "
                      << (volume.empty() ? "—" : volume) << "\n";
            ++listed;
        }
    }
    if (listed == 0)
        std::cout << "  (なし)\n";
    return 0;
}

} // namespace
} // namespace shelfwise

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        // argc counts the program's name, so config needs exactly two words after it and summary
        // none; anything else gets the usage line.
        if (command == "config" && argc == 4)
            return shelfwise::write_config(argv[2], argv[3]);
        if (command == "summary" && argc == 2)
            return shelfwise::print_summary();
        std::cerr << "usage: shelfwise-demo-helper config URL FIXTURE | summary\n";
        return 64;
    } catch (const std::exception& e) {
        std::cerr << "shelfwise-demo-helper: " << e.what() << "\n";
        return 1;
    }
}
