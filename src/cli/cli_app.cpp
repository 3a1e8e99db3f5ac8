/*
 * Turns the program's argument words into one command call and an exit code. The first word picks
 * the command and the rest are checked here or by that command's parser. Bad usage travels as a
 * thrown UsageError to a single handler, which prints the message and the help and returns 64,
 * while other standard exceptions become an error dialog and exit 1. The long-running commands
 * report through one shared Console; the two diagnostics skip it and write a bare JSON line to
 * standard output, so their output carries no time stamp.
 */
#include "cli_app.h"

#include "calendar_command.h"
#include "cancel_command.h"
#include "console.h"
#include "diagnostics.h"
#include "library_commands.h"
#include "reserve_command.h"

#include <exception>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace shelfwise::cli {

namespace {

// Not derived from std::exception, so the general handler in run_cli can't take it: only its own
// handler does, and that one adds the help text and returns EXIT_USAGE.
struct UsageError {
    std::string message;
};

// Rebuilds a text the shell split into words, so an unquoted title works too. The separator is
// skipped while the text is still empty, so leading empty words vanish: "", "a" gives "a", while
// "a", "", "b" gives "a" and "b" with two spaces between.
std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) {
        if (!text.empty())
            text += ' ';
        text += w;
    }
    return text;
}

// A title that yields no series record still succeeds: the line printed is then null and the exit
// code stays EXIT_OK, so a caller has to look at the JSON and not at the code.
int command_title(const std::vector<std::string>& args, std::ostream& out) {
    if (args.empty())
        throw UsageError{"title: 書名を指定してください"};
    out << json_line(title_analysis_json(join_words(args))) << '\n';
    return EXIT_OK;
}

// Sorts the words into option values and free text in one pass, so options and text may be mixed
// in any order. When an option is repeated the last value wins.
int command_match(const std::vector<std::string>& args, std::ostream& out) {
    MatchRequest request;
    bool has_series = false;
    bool has_volume = false;
    std::vector<std::string> text;
    // Maps each option name to the request field it fills. The field's address also serves as its
    // identity further down, where it tells whether a required option was given.
    const std::pair<const char*, std::string*> options[] = {{"--series", &request.series},
                                                            {"--volume", &request.volume},
                                                            {"--keyword1", &request.keyword1},
                                                            {"--keyword2", &request.keyword2},
                                                            {"--edition", &request.edition},
                                                            {"--reference", &request.reference}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            // Everything after a bare "--" is text, which is how a text word that itself starts
            // with two dashes gets through. When "--" is the last word nothing is added.
            text.insert(text.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // rfind with position 0 only tests the start of the word. A word with a single dash, such
        // as "-x", therefore counts as text.
        if (arg.rfind("--", 0) != 0) {
            text.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--series=a=b" gives the name "--series" and the
        // value "a=b". Error messages then show the name without its value.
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
            // Moves the loop index past the value, otherwise the next round would read it again as
            // text. The word is taken as it stands, even if it looks like an option.
            value = args[++i];
        }
        *target = *value;
        // Records that the option was present, not that it has content: "--series=" passes the
        // check below with an empty series.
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

// Adjacent literals join into one string. The exit codes in it are written out by hand, so a
// change to a command's codes or options has to be repeated here.
std::string usage_text() {
    return "使い方: shelfwise-cli <コマンド>\n"
           "\n"
           "  fetch [--library NAME | --all]\n"
           "           有効な図書館の全カードのデータを取得し、Excelファイルを更新します\n"
           "           --library NAME: 指定した図書館を取得します。--all: 登録されている全図書館を順に取得します\n"
           "           (図書館ごとにExcelファイルを更新。画面で選んでいる図書館は変わりません)\n"
           "           (終了コード 0: 全図書館を書き込み, 1: 書き込めなかった図書館がある, 2: Excelファイルが\n"
           "           開かれている、別の処理が実行中、またはその名前の図書館がないため開始しませんでした)\n"
           "  check [--library NAME | --all]\n"
           "           有効な図書館 (または指定した図書館・全図書館) の全カードの接続確認を行い、結果を\n"
           "           設定に保存します\n"
           "           (終了コード 0: 全カード接続成功, 1: それ以外, 2: 別の処理が実行中、またはその名前の\n"
           "           図書館がないため開始しませんでした)\n"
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

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool err_is_terminal) {
    Console console(out, err, err_is_terminal);
    // Has to come before args.front() below, which needs at least one word. Help shown for a
    // missing command goes to standard error with EXIT_USAGE; help that was asked for goes to
    // standard output with EXIT_OK.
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
            LibraryChoice choice;
            // Only the parsing sits in this inner try. An std::invalid_argument thrown later by
            // the run itself thus ends as a failure with exit 1 and is not mistaken for bad usage.
            try {
                choice = parse_library_choice(command, rest);
            } catch (const std::invalid_argument& e) {
                throw UsageError{e.what()};
            }
            return command == "fetch" ? command_fetch(console, choice) : command_check(console, choice);
        }
        if (command == "reserve") {
            // Lets through either no word or exactly "--dry-run", which is why the call below can
            // derive the dry-run flag from whether anything is left.
            if (rest.size() > 1 || (rest.size() == 1 && rest.front() != "--dry-run"))
                throw UsageError{"reserve: 使えるオプションは --dry-run だけです"};
            return command_reserve(console, !rest.empty());
        }
        if (command == "cancel") {
            CancelRequest request;
            // Same narrow conversion as for fetch and check: just the parser's
            // std::invalid_argument turns into a usage error.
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
        // The console is created before the try block, so it still exists here and can take a
        // leftover progress line off the terminal before the message is written.
        console.dialog("エラー", std::string("処理中にエラーが発生しました。\n") + e.what());
        return EXIT_FAILED;
    }
}

} // namespace shelfwise::cli
