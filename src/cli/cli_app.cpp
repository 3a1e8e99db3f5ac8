#include "cli_app.h"

#include "calendar_command.h"
#include "cancel_command.h"
#include "console.h"
#include "diagnostics.h"
#include "reserve_command.h"

#include <exception>
#include <memory>
#include <optional>
#include <ostream>

#include <service/connection_test.h>
#include <service/fetch_service.h>
#include <service/run_lock.h>

#include <foundation/config_manager.h>
#include <foundation/debug_logger.h>
#include <site/scraper.h>
#include <workbook/excel_manager.h>

namespace shelfwise::cli {

namespace {

struct UsageError {
    std::string message;
};

// The configuration as the window would load it; nullopt (with the reason on the console) when
// the file could not be read, so that nothing is run on, or saved over, a damaged file.
std::optional<Config> load_configuration(ConfigManager& manager, Console& console) {
    Config config = manager.load_config();
    if (!manager.config_valid) {
        console.dialog("エラー", "設定ファイルを読み込めませんでした。\n" + manager.last_load_error);
        return std::nullopt;
    }
    return config;
}

int command_fetch(Console& console) {
    ConfigManager manager;
    auto config = load_configuration(manager, console);
    if (!config)
        return EXIT_FAILED;
    OPACScraper scraper(*config);
    ExcelManager excel;
    FetchService service(manager, *config, scraper, excel);
    const FetchRunUi ui = console.fetch_ui();
    switch (service.precheck(ui)) {
    case FetchPrecheck::READY:
        break;
    case FetchPrecheck::WORKBOOK_LOCKED:
        return EXIT_WORKBOOK_OPEN;
    default:
        return EXIT_FAILED;
    }
    const auto run_lock = RunLock::try_acquire();
    if (!run_lock) {
        console.log(ANOTHER_RUN_ACTIVE_MESSAGE, true);
        return EXIT_ANOTHER_RUN;
    }
    write_debug_log("shelfwise-cli fetch started");
    const FetchRunResult result = service.run(ui);
    return result.outcome == FetchOutcome::WRITTEN ? EXIT_OK : EXIT_FAILED;
}

int command_check(Console& console) {
    write_debug_log("shelfwise-cli check start");
    ConfigManager manager;
    auto loaded = load_configuration(manager, console);
    if (!loaded)
        return EXIT_FAILED;
    Config& config = *loaded;
    const std::vector<long> positions = all_card_positions(config);
    if (positions.empty()) {
        console.dialog("警告", "ユーザーが登録されていません");
        return EXIT_FAILED;
    }
    const auto url_it = config.find("target_url");
    const std::string url = url_it != config.end() && url_it->is_string() ? url_it->get<std::string>() : "";
    if (url.empty()) {
        console.dialog("警告", "図書館のURLが設定されていません");
        return EXIT_FAILED;
    }
    // The outcome is saved into the configuration, which another run may be saving too.
    const auto run_lock = RunLock::try_acquire();
    if (!run_lock) {
        console.log(ANOTHER_RUN_ACTIVE_MESSAGE, true);
        write_debug_log("shelfwise-cli check finished");
        return EXIT_ANOTHER_RUN;
    }
    console.log("[INFO] 接続確認先URL: " + url);

    std::vector<long> failed;
    try {
        OPACScraper scraper(config);
        // No window to show the browser in: the sign-ins run headless.
        scraper.set_browser_launcher([setup = browser_setup_from_config(config)](bool, int slow_mo_ms) {
            return launch_browser(true, slow_mo_ms, {}, setup);
        });
        const auto pairs = connection_test_pairs(manager.get_decrypted_users(config), positions);
        failed = test_users_login(scraper, pairs, [&console](const std::string& line) { console.log(line); });
    } catch (const std::exception& e) {
        const std::string message = connection_test_error_text(e.what());
        console.log("接続確認エラー: " + message);
        console.dialog("エラー", "接続確認中にエラーが発生しました:\n" + message);
        write_debug_log("shelfwise-cli check finished");
        return EXIT_FAILED;
    }
    record_connection_test_outcome(manager, config, positions, failed);
    manager.save_config(config);
    console.log(connection_test_summary(manager, config, failed.size()));
    write_debug_log("shelfwise-cli check finished");
    return failed.empty() ? EXIT_OK : EXIT_FAILED;
}

std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) {
        if (!text.empty())
            text += ' ';
        text += w;
    }
    return text;
}

int command_title(const std::vector<std::string>& args, std::ostream& out) {
    if (args.empty())
        throw UsageError{"title: 書名を指定してください"};
    out << json_line(title_analysis_json(join_words(args))) << '\n';
    return EXIT_OK;
}

int command_match(const std::vector<std::string>& args, std::ostream& out) {
    MatchRequest request;
    bool has_series = false;
    bool has_volume = false;
    std::vector<std::string> text;
    const std::pair<const char*, std::string*> options[] = {{"--series", &request.series},
                                                            {"--volume", &request.volume},
                                                            {"--keyword1", &request.keyword1},
                                                            {"--keyword2", &request.keyword2},
                                                            {"--edition", &request.edition},
                                                            {"--reference", &request.reference}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            text.insert(text.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (arg.rfind("--", 0) != 0) {
            text.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        std::string* target = nullptr;
        for (const auto& [option, field] : options) {
            if (name == option)
                target = field;
        }
        if (!target)
            throw UsageError{"match: 不明なオプションです: " + name};
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError{"match: " + name + " に値がありません"};
            value = args[++i];
        }
        *target = *value;
        has_series = has_series || target == &request.series;
        has_volume = has_volume || target == &request.volume;
    }
    if (!has_series || !has_volume)
        throw UsageError{"match: --series と --volume を指定してください"};
    if (text.empty())
        throw UsageError{"match: 照合するテキストを指定してください"};
    request.text = join_words(text);
    out << json_line(match_decision_json(request)) << '\n';
    return EXIT_OK;
}

} // namespace

std::string usage_text() {
    return "使い方: shelfwise-cli <コマンド>\n"
           "\n"
           "  fetch    有効な図書館の全カードのデータを取得し、Excelファイルを更新します\n"
           "           (終了コード 0: 成功, 1: 失敗, 2: Excelファイルが開かれている、または別の処理が\n"
           "           実行中のため開始しませんでした)\n"
           "  check    有効な図書館の全カードの接続確認を行い、結果を設定に保存します\n"
           "           (終了コード 0: 全カード接続成功, 1: それ以外, 2: 別の処理が実行中のため開始しませんでした)\n"
           "  reserve [--dry-run]\n"
           "           予約候補シートでチェックした候補を予約し、結果を予約候補シートに記録してから\n"
           "           今すぐ取得を行います。予約待ちの巻があるシリーズは保留します\n"
           "           (終了コード 0: 予約処理と続く取得が完了, 1: 失敗, 2: 取得データ・カードがない、Excelファイルが\n"
           "           開かれている、カードの接続確認が済んでいない、別の処理が実行中のため開始しませんでした)\n"
           "           --dry-run: 全カードにログインして予約状況を読み、保留・カードの割り当て・検索まで行い、\n"
           "           候補ごとに「予約予定（カードID末尾と対象資料）」「保留」「予約しない（理由）」を表示します。\n"
           "           申込み・カートへの追加・Excelファイルや設定への書き込みは一切行いません\n"
           "  cancel --card CARD --title TITLE [--title TITLE ...] [--yes]\n"
           "           カード (登録したカード番号、または末尾4桁) の予約を取り消します。TITLE "
           "は予約状況シートの書名です。\n"
           "           順番予約の1冊を選ぶと、その順番予約の全冊が対象になります。--yes がなければ\n"
           "           取消の予定を表示するだけで、何も取り消しません (終了コード 0: 予定を作成, 1: 失敗)。\n"
           "           --yes を付けると取り消して結果を表示し、今すぐ取得で Excel ファイルを更新します\n"
           "           (終了コード 0: すべて取消済, 1: それ以外)。終了コード 2: カードを特定できない、\n"
           "           Excelファイルが開かれている、または別の処理が実行中のため開始しませんでした\n"
           "  calendar\n"
           "           図書館には接続せず、取得データ (Excelファイル) から返却期限と取置期限のカレンダー\n"
           "           ファイル (【図書館名】library_calendar.ics) を書き出し、そのパスを表示します\n"
           "           (終了コード 0: 書き出し完了, 1: 取得データがない・読めない、または書き出せませんでした)\n"
           "  title TEXT\n"
           "           書名の解析結果 (シリーズ・巻・版) を JSON で表示します\n"
           "  match --series S --volume N [--keyword1 K1] [--keyword2 K2] [--edition E]\n"
           "        [--reference R] TEXT\n"
           "           TEXT が候補 (シリーズ S の N 巻) と一致するかの判定を JSON で表示します\n"
           "  --help   この説明を表示します\n"
           "\n"
           "設定とデータは画面版と同じデータフォルダ (LOCALAPPDATA の Shelfwise) のものを使います。\n";
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Console console(out, err);
    if (args.empty()) {
        err << usage_text();
        return EXIT_USAGE;
    }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            out << usage_text();
            return EXIT_OK;
        }
        if (command == "fetch" || command == "check") {
            if (!rest.empty())
                throw UsageError{command + ": 引数は不要です"};
            return command == "fetch" ? command_fetch(console) : command_check(console);
        }
        if (command == "reserve") {
            if (rest.size() > 1 || (rest.size() == 1 && rest.front() != "--dry-run"))
                throw UsageError{"reserve: 使えるオプションは --dry-run だけです"};
            return command_reserve(console, !rest.empty());
        }
        if (command == "cancel") {
            CancelRequest request;
            try {
                request = parse_cancel_arguments(rest);
            } catch (const std::invalid_argument& e) {
                throw UsageError{e.what()};
            }
            return command_cancel(request, console);
        }
        if (command == "calendar") {
            if (!rest.empty())
                throw UsageError{"calendar: 引数は不要です"};
            return command_calendar(console, out);
        }
        if (command == "title")
            return command_title(rest, out);
        if (command == "match")
            return command_match(rest, out);
        throw UsageError{"不明なコマンドです: " + command};
    } catch (const UsageError& e) {
        err << e.message << "\n\n" << usage_text();
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        console.dialog("エラー", std::string("処理中にエラーが発生しました。\n") + e.what());
        return EXIT_FAILED;
    }
}

} // namespace shelfwise::cli
