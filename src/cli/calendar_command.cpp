// SPDX-License-Identifier: GPL-3.0-or-later
#include "calendar_command.h"

#include "cli_app.h"

#include <exception>
#include <filesystem>
#include <ostream>

#include <foundation/config_manager.h>
#include <foundation/file_errors.h>
#include <manager/library_catalog.h>
#include <platform/platform.h>
#include <workbook/attention.h>
#include <workbook/excel_manager.h>
#include <workbook/last_known.h>
#include <workbook/library_calendar.h>

namespace shelfwise::cli {

int command_calendar(Console& console, std::ostream& out) {
    ConfigManager manager;
    const Config config = manager.load_config();
    if (!manager.config_valid) {
        console.dialog("エラー", "設定ファイルを読み込めませんでした。\n" + manager.last_load_error);
        return EXIT_FAILED;
    }
    const auto name_it = config.find("library_name");
    std::string library = name_it != config.end() && name_it->is_string() ? name_it->get<std::string>() : "";
    if (library.empty())
        library = DEFAULT_LIBRARY_NAME;

    ExcelManager excel;
    const std::filesystem::path workbook = excel.get_read_path(library);
    std::error_code ec;
    if (!std::filesystem::exists(workbook, ec)) {
        console.dialog("エラー", "取得データがありません。先に shelfwise-cli fetch を実行してください。");
        return EXIT_FAILED;
    }
    catalog::Catalog lists;
    try {
        lists = catalog::load_catalog(workbook);
    } catch (const std::exception& e) {
        console.dialog("エラー",
                       std::string("取得データのExcelファイルを読み込めませんでした。\n") + user_error_text(e));
        return EXIT_FAILED;
    }
    std::vector<LoanRecord> loans;
    for (const auto& loan : lists.loans)
        loans.push_back({{"ログインID", loan.card}, {"書名", loan.title}, {"返却日", loan.due}});
    std::vector<ReservationRecord> reservations;
    for (const auto& r : lists.reservations) {
        reservations.push_back({{"ログインID", r.card},
                                {"書名", r.title},
                                {"予約状況", r.status},
                                {"順位", r.rank},
                                {"取置期限日", r.due}});
    }
    // The workbook leaves out the cards that failed in the last fetch; the calendar keeps what
    // they were last known to have, as the fetch wrote it.
    std::vector<std::string> cards;
    if (const auto users = config.find("users"); users != config.end() && users->is_array())
        for (const auto& card : *users)
            if (card.is_object() && card.contains("card_number") && card["card_number"].is_string())
                cards.push_back(card["card_number"].get<std::string>());
    try {
        const auto failed = last_known::Store::load(last_known::Store::default_path()).failed_cards(library, cards);
        last_known::append_last_known(failed, loans, reservations);
    } catch (const std::exception&) {
        // Without the data folder there is no last known state to add; the workbook still is.
    }
    try {
        const std::filesystem::path written = calendar::write_library_calendar(
            workbook, library, loans, reservations, attention::read_extension_refusals(workbook), excel.now());
        out << platform::path_to_utf8(written) << '\n';
    } catch (const std::exception& e) {
        console.dialog("エラー", std::string("カレンダーファイルを保存できませんでした。\n") + user_error_text(e));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace shelfwise::cli
