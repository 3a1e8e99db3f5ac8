// SPDX-License-Identifier: GPL-3.0-or-later
#include "help_text.h"

#include <array>
#include <exception>

#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise::cli {

namespace {

// Builds the texts shelfwise-cli prints about itself, nearly all of them from one table that pairs
// each command's name with its synopsis and description. usage_text walks the table in order,
// while command_help and command_usage_line look up a name through find_command, whose null
// pointer for an unknown name each turns into its own fallback. version_text stands apart and
// reads the VERSION file. The descriptions are plain text wrapped by hand, so the options and exit
// codes they list have to be kept in step with the commands themselves.
struct CommandText {
    const char* name;
    const char* synopsis; // after "shelfwise-cli "
    const char* description;
};

// The order here is the order shown by --help. The size is written out: a ninth entry does not
// compile until it is raised, while removing an entry without lowering it leaves a row of null
// pointers, which find_command and usage_text would then read as strings. Adjacent literals are
// joined without a break, so each line needs its own \n.
constexpr std::array<CommandText, 8> COMMANDS = {{
    {"fetch",
     "fetch [--library NAME | --all] [--verbose]",
     "有効な図書館の全カードのデータを取得し、Excelファイルを更新します。最後に Excel ファイルのパスを\n"
     "標準出力に表示します。\n"
     "  --library NAME  指定した図書館を取得します (名前に空白があれば引用符で囲みます)\n"
     "  --all           登録されている全図書館を順に取得します (図書館ごとに Excel ファイルを更新。\n"
     "                  画面で選んでいる図書館は変わりません)\n"
     "  --verbose       調査用の行もすべて表示します\n"
     "終了コード: 0 全カードを取得して書き込み, 3 書き込んだが取得できなかったカードがある (そのカード\n"
     "  を1行で表示), 1 書き込めなかった (図書館に接続できない、全カード失敗など), 2 Excelファイルが\n"
     "  開かれている、別の処理が実行中、またはその名前の図書館がないため開始しませんでした。\n"
     "  --all では図書館ごとに結果を表示し、書き込めなかった図書館があれば 1、全図書館を書き込んだが\n"
     "  取得できなかったカードがあれば 3 です"},
    {"check",
     "check [--library NAME | --all] [--verbose]",
     "有効な図書館 (または指定した図書館・全図書館) の全カードの接続確認を行い、結果を設定に保存します。\n"
     "図書館のホームページに接続できなかったカードは、記録されている接続状態を変えません。\n"
     "終了コード: 0 全カード接続成功, 1 接続できないカードがある、または図書館に接続できなかった,\n"
     "  2 接続確認できるカードがない、別の処理が実行中、またはその名前の図書館がないため開始しませんでした"},
    {"reserve",
     "reserve [--dry-run] [--verbose]",
     "予約候補シートでチェックした候補を予約し、結果を予約候補シートに記録してから、shelfwise-cli fetch と\n"
     "同じ取得を行います。予約待ちの巻があるシリーズは保留します。\n"
     "  --dry-run  全カードにログインして予約状況を読み、保留・カードの割り当て・検索まで行い、候補ごとに\n"
     "             「予約予定（カードID末尾と対象資料）」「保留」「予約しない（理由）」を表示します。\n"
     "             申込み・カートへの追加・Excelファイルや設定への書き込みは一切行いません\n"
     "             (Excel ファイルが開かれていても実行できます)\n"
     "終了コード: 0 予約処理と続く取得が完了, 1 失敗, 2 取得データ・カードがない、Excelファイルが開かれて\n"
     "  いる、カードの接続確認が済んでいない、別の処理が実行中のため開始しませんでした"},
    {"extend",
     "extend [--due-within DAYS] [--dry-run] [--library NAME | --all] [--verbose]",
     "全カードの貸出のうち、返却期限が今日から DAYS 日以内 (既定 2 日、今日・期限切れを含む) のものを\n"
     "図書館のホームページで延長し、貸出状況一覧を読み直して結果を確かめてから、shelfwise-cli fetch と\n"
     "同じ取得で Excel ファイルを更新します (延長結果は近日返却分シートの本の横に記録します)。\n"
     "本ごとに「延長しました (新しい返却期限)」「延長できません (理由)」「対象外 (返却期限がまだ先)」を\n"
     "表示します。\n"
     "  --due-within DAYS  延長する返却期限の範囲 (0 は今日まで)\n"
     "  --dry-run          ログインして貸出状況を読み、延長を申し込む本と申し込まない理由を表示するだけで、\n"
     "                     延長の申込み・Excelファイルや設定への書き込みは一切行いません\n"
     "  --library NAME     指定した図書館のカードで延長します\n"
     "  --all              登録されている全図書館で順に延長します\n"
     "終了コード: 0 延長処理と続く取得が完了, 3 読めなかった・延長処理できなかったカードがある,\n"
     "  1 失敗, 2 取得データ・カードがない、カードの接続確認が済んでいない、Excelファイルが開かれている、\n"
     "  別の処理が実行中、またはその名前の図書館がないため開始しませんでした"},
    {"cancel",
     "cancel --card CARD --title TITLE [--title TITLE ...] [--yes] [--verbose]",
     "カード (登録したカード番号、または末尾4桁) の予約を取り消します。TITLE は予約状況シートの書名です\n"
     "(空白を含む書名は引用符で囲みます: --title \"星屑の庭 5\")。順番予約の1冊を選ぶと、その順番予約の\n"
     "全冊が対象になります。--yes がなければ取消の予定を表示するだけで、何も取り消しません。--yes を付ける\n"
     "と取り消して結果を表示し、shelfwise-cli fetch と同じ取得で Excel ファイルを更新します。\n"
     "書名が取消できる予約と一致しないときは、そのカードの取消できる予約の書名を表示します。\n"
     "終了コード: 0 予定を作成 (--yes ではすべて取消済), 1 それ以外, 2 カードを特定できない、Excelファイル\n"
     "  が開かれている、または別の処理が実行中のため開始しませんでした"},
    {"calendar",
     "calendar",
     "図書館には接続せず、取得データ (Excelファイル) から返却期限と取置期限のカレンダーファイル\n"
     "(【図書館名】library_calendar.ics) を書き出し、そのパスを表示します。\n"
     "終了コード: 0 書き出し完了, 1 取得データがない・読めない、または書き出せませんでした"},
    {"title", "title TEXT", "書名の解析結果 (シリーズ・巻・版) を JSON で表示します。終了コード: 0"},
    {"match",
     "match --series S --volume N [--keyword1 K1] [--keyword2 K2] [--edition E] [--reference R] TEXT",
     "TEXT が候補 (シリーズ S の N 巻) と一致するかの判定を JSON で表示します。終了コード: 0"},
}};

// The match is exact, including case. The pointer leads into the constant table, so it stays valid
// for the whole program and must not be freed.
const CommandText* find_command(const std::string& name) {
    for (const auto& command : COMMANDS) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

// Shown by usage_text only. These are the meanings shared by the commands; what a code means for
// one command in detail stands in its description, so a changed code has to be edited in both
// places.
constexpr const char* EXIT_CODES = "終了コード (全コマンド共通):\n"
                                   "  0   成功\n"
                                   "  1   失敗 (図書館に接続できない、書き込めないなど。理由を表示します)\n"
                                   "  2   開始しませんでした (Excelファイルが開かれている、別の処理が実行中など)\n"
                                   "  3   Excelファイルは書き込んだが、取得できなかったカードがある (fetch, extend)\n"
                                   "  64  コマンドや引数の誤り\n";

} // namespace

std::string usage_text() {
    std::string text = "使い方: shelfwise-cli <コマンド> [オプション]\n"
                       "       shelfwise-cli <コマンド> --help   コマンドの説明\n"
                       "       shelfwise-cli --version          バージョン\n\n";
    // Only the synopsis is listed, to keep one entry per command; the description is left to
    // command_help.
    for (const auto& command : COMMANDS) {
        text += "  ";
        text += command.synopsis;
        text += '\n';
    }
    text += '\n';
    text += EXIT_CODES;
    // The folder this very program would use, as it differs between Windows, Linux and the variables set.
    text += "\n設定とデータは画面版と同じデータフォルダ (" + platform::path_to_utf8(platform::data_folder()) +
            ") のものを使います。\n";
    return text;
}

std::optional<std::string> command_help(const std::string& name) {
    const CommandText* command = find_command(name);
    // An empty optional lets the caller tell an unknown command from a help text.
    if (!command)
        return std::nullopt;
    return std::string("使い方: shelfwise-cli ") + command->synopsis + "\n\n" + command->description + "\n";
}

std::string command_usage_line(const std::string& name) {
    const CommandText* command = find_command(name);
    if (!command)
        return "使い方: shelfwise-cli <コマンド> [オプション] (shelfwise-cli --help で一覧を表示します)";
    // Unlike command_help, this text ends without a line break, in both the known and the unknown
    // case. For "title" the first line is "使い方: shelfwise-cli title TEXT".
    return std::string("使い方: shelfwise-cli ") + command->synopsis + "\n詳しくは shelfwise-cli " + command->name +
           " --help を見てください。";
}

std::optional<std::string> version_text(const std::filesystem::path& resource_folder) {
    try {
        const std::string version = text::strip(platform::read_file(resource_folder / "VERSION"));
        // A file holding nothing but white space counts as unreadable, so that no bare program
        // name is shown as a version.
        if (version.empty())
            return std::nullopt;
        // The v is added only when it is missing: "0.1.0" and "v0.1.0" both give "shelfwise-cli
        // v0.1.0". The parentheses keep the program name outside the choice, as + binds more
        // tightly than the conditional.
        return "shelfwise-cli " + (version.rfind('v', 0) == 0 ? version : "v" + version);
    } catch (const std::exception&) {
        // A failed read arrives as an exception and is turned into the same empty result as a
        // blank file.
        return std::nullopt;
    }
}

} // namespace shelfwise::cli
