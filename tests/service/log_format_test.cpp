// SPDX-License-Identifier: GPL-3.0-or-later
// The log display rules, as a table of raw line -> shown text and class.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <service/log_format.h>

#include <platform/platform.h>

namespace shelfwise {
namespace {

// One case for LogFormatter::format: the three arguments it is given, then the text and class
// expected back. Several rows stand in pairs that mark the edge of a rule: "受取順 1: ..." is hidden
// while "受取順1: ..." without the space is shown, and "予約対象: 3冊" is hidden while "予約対象: 3冊 以上" is
// shown. Changing a pattern means checking both halves of its pair.
struct Row {
    std::string raw;
    // Passed as the error argument. It makes a line an error even when nothing in the text says
    // so, as with "ふつうの行".
    bool error;
    // The class the caller asks for. It outranks the one read from the text: "失敗しました" asked for as
    // "success" stays "success".
    std::string tag;
    std::optional<std::string> shown; // nullopt: hidden
    // For a hidden row this value is not compared; the test looks at tag instead.
    std::string cls;                  // class of a shown line
};

// Builds the table on the first call and hands out the same vector afterwards. The rows are tested
// independently of each other, so their order carries no meaning; rules that depend on earlier
// lines are tested apart, in OverdueWarningOncePerCardAndRun.
const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        // White space and emptiness.
        {"", false, "", std::nullopt, ""},
        {" \n\t ", false, "", std::nullopt, ""},
        {"行1\n行2\t 行3", false, "", "行1 行2 行3", "today"},
        // Investigation tags are hidden.
        {"[DEBUG] セレクタ確認", false, "", std::nullopt, ""},
        {"[debug] x", false, "", std::nullopt, ""},
        {"[照合DEBUG] 候補判定", false, "", std::nullopt, ""},
        {"[run_id=scrape-20261220] 開始", false, "", std::nullopt, ""},
        {"[ATTACH] 添付ファイル: C:\\a\\b.xlsx (1,024 bytes)", false, "", std::nullopt, ""},
        {"[SUMMARY] 取得処理結果: 成功 2/2名, 失敗 0名, 再処理 0名（成功 0名）", false, "", std::nullopt, ""},
        {"[ダイアログ] 予約しますか？", false, "", std::nullopt, ""},
        // Level tags: removed in any case; only an exact "[WARN]" makes a warning by itself.
        {"[WARN] 処理中は図書館設定を変更できません。処理完了後に操作してください。",
         false,
         "",
         "処理中は図書館設定を変更できません。処理完了後に操作してください。",
         "warning"},
        {"[WARN] 既に実行中です。処理が完了するまでお待ちください。",
         false,
         "",
         "既に実行中です。処理が完了するまでお待ちください。",
         "warning"},
        {"[warn] 小文字の印", false, "", "小文字の印", "today"},
        {"[error] 小文字の印", false, "", "小文字の印", "error"},
        {"[INFO]図書館URLの入力ミスを補正しました", false, "", "図書館URLの入力ミスを補正しました", "today"},
        // Classes.
        {"全ユーザーの接続確認が完了しました", false, "", "全ユーザーの接続確認が完了しました", "success"},
        {"接続確認エラー: 通信に失敗", false, "", "接続確認エラー: 通信に失敗", "error"},
        {"ふつうの行", true, "", "ふつうの行", "error"},
        {"失敗しました", false, "success", "失敗しました", "success"},
        {"メールチェックが復旧しました（エラー解消）",
         false,
         "",
         "メールチェックが復旧しました（エラー解消）",
         "success"},
        {"❌ 図書館プロファイルの追加に失敗しました", false, "", "❌ 図書館プロファイルの追加に失敗しました", "error"},
        {"⚠️ メール送信が有効ですが、必要な設定が不足しています",
         false,
         "",
         "⚠️ メール送信が有効ですが、必要な設定が不足しています",
         "warning"},
        {"予約結果: 成功 3冊, 失敗 0冊", false, "", "予約結果: 成功 3冊, 失敗 0冊", "success"},
        {"予約結果: 成功 2冊, 失敗 1冊", false, "", "予約結果: 成功 2冊, 失敗 1冊", "error"},
        {"予約結果: 成功 2冊, ❌未完了：0件", false, "", "予約結果: 成功 2冊, ❌未完了：0件", "success"},
        {"取得結果: 失敗 10件", false, "", "取得結果: 失敗 10件", "error"},
        {"全ユーザー合計: 貸出計 3冊, 予約計 2冊", false, "", "全ユーザー合計: 貸出計 3冊, 予約計 2冊", "today"},
        {"図書館データ取得開始: 2名", false, "", "図書館データ取得開始: 2名", "today"},
        // Steps of the reservation engine.
        {"[INFO] 続巻の予約前確認：カード 1/2 を確認します", false, "", "予約状況を確認中...", ""},
        {"続巻の予約前確認：カード 2/2 を確認します", false, "", std::nullopt, ""},
        {"ユーザー 1: ID末尾0030 ログイン中", false, "", std::nullopt, ""},
        {"初回検索12件", false, "", std::nullopt, ""},
        {"検索中: 星屑の庭 5", false, "", std::nullopt, ""},
        {"受取順 1: 星屑の庭 5", false, "", std::nullopt, ""},
        {"受取順1: 星屑の庭 5", false, "", "受取順1: 星屑の庭 5", "today"},
        {"1件に絞り込んだ結果から予約確認へ進む: 星屑の庭 5", false, "", std::nullopt, ""},
        {"予約できなかった本: 星屑の庭 6", false, "", std::nullopt, ""},
        {"候補 星屑の庭 はこのユーザーでは保留し、次の候補を確認します", false, "", std::nullopt, ""},
        {"判別できない予約ダイアログを検出しました: 予約資料が準備できています", false, "", std::nullopt, ""},
        {"ID末尾0030に割り当て: 星屑の庭 5（未指定のため登録順）", false, "", "処理中: 星屑の庭 5", "today"},
        {"ID末尾0047に割り当て:星屑の庭（上）（予約ユーザー指定）", false, "", "処理中: 星屑の庭（上）", "today"},
        {"対象巻が見つかりません: 星屑の庭 6（未刊の可能性があります）",
         false,
         "",
         "対象巻が見つかりません: 星屑の庭 6（検索済み・対象巻なし）",
         "warning"},
        {"検索エラー: 星屑の庭 6 - Timeout 45000ms exceeded",
         false,
         "",
         "予約未完了: 星屑の庭 6（通信がタイムアウトしました。再実行できます）",
         "warning"},
        {"検索エラー:  星屑の庭 7 - 要素が見つからない",
         false,
         "",
         "予約未完了: 星屑の庭 7（検索を完了できませんでした。再実行できます）",
         "warning"},
        {"[INFO] 実行前に設定を自動保存しました", false, "", std::nullopt, ""},
        {"🔍 データ取得開始", false, "", std::nullopt, ""},
        {"予約対象: 3冊", false, "", std::nullopt, ""},
        {"予約対象: 3冊 以上", false, "", "予約対象: 3冊 以上", "today"},
        {"予約状況一覧への反映を再確認します（1回目）", false, "", std::nullopt, ""},
        // The fetch run's lines.
        {"処理結果をメール送信中...", false, "", "処理結果メールを送信中...", "today"},
        {"✅ 処理結果を hanako@example.com に送信しました", false, "", "処理結果メールを送信しました", "success"},
        {"✅処理結果を  a b@example.org  に送信しました", false, "", "処理結果メールを送信しました", "success"},
        {"Excelファイルに書き込み中...", false, "", "取得データを保存中...", "today"},
        {"取得データファイルへの書き込み完了", false, "", "取得データを保存しました", "success"},
        {"予約候補シートを更新しました: 4シリーズ", false, "", "予約候補を更新しました: 4シリーズ", "today"},
        // The calendar and what needs attention at the end of a fetch: due today and refused
        // extensions stand out, the rest reads as plain text.
        {"カレンダーファイルを保存しました: 【デモ】library_calendar.ics",
         false,
         "",
         "カレンダーファイルを保存しました: 【デモ】library_calendar.ics",
         "success"},
        {"【いま対応が必要なこと】", false, "", "【いま対応が必要なこと】", "today"},
        {"・⚠️ 今日が返却期限: 星屑の庭 3（ID末尾0030）",
         false,
         "",
         "・⚠️ 今日が返却期限: 星屑の庭 3（ID末尾0030）",
         "warning"},
        {"・明日が返却期限: 風の測量士 3（ID末尾0047） ※延長できません（予約あり・延長済み）。返却してください",
         false,
         "",
         "・明日が返却期限: 風の測量士 3（ID末尾0047） ※延長できません（予約あり・延長済み）。返却してください",
         "warning"},
        {"・取置中（受取期限 5/24）: 星屑の庭 5（ID末尾0030）",
         false,
         "",
         "・取置中（受取期限 5/24）: 星屑の庭 5（ID末尾0030）",
         "today"},
        {"『取得データを開く』から候補を確認できます",
         false,
         "",
         "取得データを開くと、予約したい本を選べます",
         "today"},
        // Paths are shown by their file names.
        {"保存先: D:\\Users\\hana\\AppData\\Local\\Shelfwise\\library_data.xlsx。",
         false,
         "",
         "保存先: library_data.xlsx。",
         "today"},
        {"フォルダ: C:\\data\\backups\\", false, "", "フォルダ: ファイル", "today"},
    };
    return r;
}

// Runs each row through format and compares both parts of the result. The checks are EXPECTs, so
// one failing row does not stop the rows after it.
TEST(LogFormat, EveryRuleAsATable) {
    for (const Row& row : rows()) {
        // A new formatter for each row, because a formatter remembers the card named by a line
        // such as "ユーザー 1: ID末尾0030 ログイン中". Sharing one would let that row influence later ones.
        LogFormatter f;
        const DisplayLog d = f.format(row.raw, row.error, row.tag);
        // The expectations below don't say which row they belong to; the trace adds the raw line
        // to their failure messages.
        SCOPED_TRACE("raw: " + row.raw);
        // Compares optionals, so a hidden line (nullopt) and a line shown with empty text count as
        // different results.
        EXPECT_EQ(d.text, row.shown);
        if (row.shown)
            EXPECT_EQ(d.tag, row.cls);
        else
            EXPECT_EQ(d.tag, row.tag); // a hidden line keeps the caller's class
    }
}

// Follows one formatter through a whole run, since the current card and the set of cards already
// warned about live in it. The calls build on each other, so moving or removing one changes what
// the later ones expect.
TEST(LogFormat, OverdueWarningOncePerCardAndRun) {
    LogFormatter f;
    const std::string dialog = "[ダイアログ] 返却期日を過ぎた貸出資料があります";

    // Before any card was named.
    DisplayLog d = f.format(dialog);
    // With no card known yet, the general words 該当ユーザー take the place of the label.
    EXPECT_EQ(d.text, "延滞警告あり: 該当ユーザー に返却期日を過ぎた資料があります。");
    EXPECT_EQ(d.tag, "overdue");

    // The result is dropped on purpose: the table expects this line to be hidden. What counts here
    // is its side effect, setting the card that the next warning names.
    f.format("ユーザー 1: ID末尾0030 ログイン中");
    EXPECT_EQ(f.current_user_label(), "ユーザー 1（ID末尾0030）");
    d = f.format(dialog, false, "warning");
    EXPECT_EQ(d.text, "延滞警告あり: ユーザー 1（ID末尾0030） に返却期日を過ぎた資料があります。");
    EXPECT_EQ(d.tag, "overdue"); // whatever the caller asked for
    // Nothing but the repetition hides this one: the same dialog line was shown just above for the
    // same card.
    EXPECT_FALSE(f.format(dialog).text) << "the same card in the same run";

    f.format("ユーザー 2: ID末尾0047 ログイン中");
    // The warnings are remembered per card, so switching to user 2 lets the same dialog text
    // through again.
    EXPECT_TRUE(f.format(dialog).text) << "another card";

    // A new fetch shows the first card's warning again; the start line itself may be hidden.
    f.format("ユーザー 1:ID末尾0030");
    // Card 1 was warned about earlier, so its warning would stay hidden without a reset. The
    // [DEBUG] tag hides this line, which shows that the start of a fetch has to be recognised even
    // in lines that are not displayed.
    f.format("[DEBUG] 図書館データ取得開始");
    EXPECT_TRUE(f.shown_overdue_warnings().empty());
    EXPECT_TRUE(f.format(dialog).text);
    // The start of a reservation run resets the memory too. Without that, the last check would
    // fail, because the warning was shown one step earlier.
    f.format("予約処理を開始します（対象: 2冊）");
    EXPECT_TRUE(f.format(dialog).text);
}

// A path with a drive letter shrinks to its last part, and the punctuation after it stays. If no
// file name is left, as in "E:\", the word ファイル stands in. In "C:\a\b.txt|D:\c\d.txt" the bar
// separates two paths, which gives "b.txt|d.txt". A URL and a relative path have no drive letter
// followed by a backslash and come through unchanged.
TEST(LogFormat, PathMasking) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"D:\\a\\b\\library_data.xlsx。", "library_data.xlsx。"},
        {"(D:\\data\\x.xlsx)", "(x.xlsx)"},
        {"E:\\", "ファイル"},
        {"c:\\Users\\名前\\【デモ】library_data.xlsx）].", "【デモ】library_data.xlsx）]."},
        {"C:\\a\\b.txt|D:\\c\\d.txt", "b.txt|d.txt"},
        {"http://127.0.0.1:8080/licsxp-opac/", "http://127.0.0.1:8080/licsxp-opac/"},
        {"相対パス data\\x.xlsx", "相対パス data\\x.xlsx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_paths_for_display(c.in), c.out) << c.in;
}

// Passes the home folder as an argument, so the expected texts don't depend on the account running
// the test. The part below the home folder is kept, unlike with drive paths, which lose their
// folders; the last case has both kinds in one line.
TEST(LogFormat, HomeFolderIsShownAsTilde) {
    const std::string home = "/home/alice";
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"✅ 新規ファイルを作成しました（初期設定完了）: /home/alice/.local/share/Shelfwise/【デモ】library_data.xlsx",
         "✅ 新規ファイルを作成しました（初期設定完了）: ~/.local/share/Shelfwise/【デモ】library_data.xlsx"},
        {"保存先（/home/alice/データ/x.xlsx）。", "保存先（~/データ/x.xlsx）。"},
        {"/home/alice", "~"},
        {"from /home/alice/a to /home/alice/b", "from ~/a to ~/b"},
        {"/home/alice2/x.xlsx", "/home/alice2/x.xlsx"},                         // another folder that begins the same
        {"/srv/home/alice/x.xlsx", "/srv/home/alice/x.xlsx"},                   // the same names elsewhere
        {"/tmp/shelfwise-demo/data/x.xlsx", "/tmp/shelfwise-demo/data/x.xlsx"}, // outside the home folder
        {"C:\\Users\\alice\\x.xlsx /home/alice/y.xlsx", "x.xlsx ~/y.xlsx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_paths_for_display(c.in, home), c.out) << c.in;
    // A home folder that is the root, or none, masks nothing.
    EXPECT_EQ(mask_paths_for_display("/home/alice/x", "/"), "/home/alice/x");
    EXPECT_EQ(mask_paths_for_display("/home/alice/x", ""), "/home/alice/x");
}

// Checks that format applies the masking with the real home folder of the process, which the
// caller never passes in.
TEST(LogFormat, TheProcessHomeFolderIsMaskedInDisplayedLines) {
    const std::string home = platform::path_to_utf8(platform::home_folder());
    // With an empty home the search below would be for a bare "/", which the expected text itself
    // contains, so the test stops here instead.
    ASSERT_FALSE(home.empty());
    LogFormatter f;
    const auto shown = f.format("Excelファイルを保存しました: " + home + "/.local/share/Shelfwise/x.xlsx");
    ASSERT_TRUE(shown.text);
    EXPECT_EQ(shown.text->find(home + "/"), std::string::npos) << *shown.text;
    // The check above would also pass if the path had vanished altogether; this one requires the
    // rest of it to be shown after the tilde.
    EXPECT_NE(shown.text->find("~/.local/share/Shelfwise/x.xlsx"), std::string::npos) << *shown.text;
}

// Ranges are pairs of byte offsets, begin and one past the end, so the length for substr is second
// minus first. In the first line, as UTF-8, the timestamp with its space takes 22 bytes and "予約結果:
// " 14, so the range begins at 36; "成功 2冊" takes 11, so it ends at 47. The failure count gets no
// range.
TEST(LogFormat, SuccessCountsOnlyInResultLines) {
    const std::string line = "[2026-12-20 10:00:00] 予約結果: 成功 2冊, 失敗 1冊\n";
    const auto ranges = success_count_ranges(line);
    // An ASSERT, because the next line reads ranges[0].
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(line.substr(ranges[0].first, ranges[0].second - ranges[0].first), "成功 2冊");

    // One line may hold several counts, returned in text order. A fraction (2/3名) and a space
    // before the unit (1 人) belong to the range; the brackets around the second count do not.
    const std::string fetch = "データ取得結果: 成功 2/3名（成功 1 人）";
    const auto both = success_count_ranges(fetch);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(fetch.substr(both[0].first, both[0].second - both[0].first), "成功 2/3名");
    EXPECT_EQ(fetch.substr(both[1].first, both[1].second - both[1].first), "成功 1 人");

    // The count is written as in the lines above, but the line has neither of their result
    // headings, so nothing is marked.
    EXPECT_TRUE(success_count_ranges("接続確認: 成功 2名").empty());
}

} // namespace
} // namespace shelfwise
