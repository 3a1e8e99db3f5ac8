// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_format.h"

#include <array>
#include <cctype>

#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

template <std::size_t N> bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& prefixes) {
    for (auto p : prefixes)
        if (starts_with(s, p))
            return true;
    return false;
}

template <std::size_t N> bool contains_any(std::string_view s, const std::array<std::string_view, N>& parts) {
    for (auto p : parts)
        if (contains(s, p))
            return true;
    return false;
}

// Compiled once; Regex is safe to share between threads.
const text::Regex& user_label_pattern() {
    static const text::Regex re(R"(ユーザー\s+(\d+):\s*ID末尾(\d+))");
    return re;
}
const text::Regex& level_tag_pattern() {
    static const text::Regex re(R"(^\[(?:INFO|WARN|ERROR)\]\s*)", text::Regex::CASE_INSENSITIVE);
    return re;
}
const text::Regex& card_progress_pattern() {
    static const text::Regex re(R"(^(?:ユーザー\s+\d+:|初回検索\d+件))");
    return re;
}
const text::Regex& assignment_pattern() {
    static const text::Regex re(R"(^ID末尾\d+に割り当て:\s*(.+?)（(?:未指定のため登録順|予約ユーザー指定)）)",
                                text::Regex::DOTALL);
    return re;
}
const text::Regex& search_error_pattern() {
    static const text::Regex re(R"(^検索エラー:\s*(.+?)\s+-\s+(.*)$)", text::Regex::DOTALL);
    return re;
}
const text::Regex& reserve_target_count_pattern() {
    static const text::Regex re(R"(予約対象:\s*\d+冊)");
    return re;
}
const text::Regex& mail_sent_pattern() {
    static const text::Regex re(R"(✅\s*処理結果を\s+.*?\s+に送信しました)");
    return re;
}
// A zero count of failures ("失敗 0件", "❌未完了：0冊") is no failure.
const text::Regex& zero_failure_pattern() {
    static const text::Regex re(R"((?:❌\s*)?(?:失敗|未完了)\s*[:：]?\s*0\s*[件冊名人](?!\d))");
    return re;
}
const text::Regex& success_count_pattern() {
    static const text::Regex re(R"(成功\s*\d+(?:/\d+)?\s*[冊名件人])");
    return re;
}
const text::Regex& windows_path_pattern() {
    static const text::Regex re(R"([A-Za-z]:\\(?:[^\\/:*?"<>|\r\n]+\\)*[^\\/:*?"<>|\r\n]*)");
    return re;
}

constexpr std::array<std::string_view, 6> HIDDEN_TAG_PREFIXES = {
    "[照合DEBUG]", "[debug]", "[DEBUG]", "[run_id=", "[ATTACH]", "[SUMMARY]"};

// Steps of the reservation engine that only matter when investigating.
constexpr std::array<std::string_view, 19> HIDDEN_STEP_PREFIXES = {
    "ID割り当て:",
    "現在の予約数:",
    "結果を巻数で絞り込み:",
    "検索結果の次ページを確認:",
    "巻数しぼり込みでは",
    "検索中:",
    "書名検索:",
    "受取順 ",
    "一覧行からカートに追加:",
    "予約カートへ進みました",
    "予約確認へ進む:",
    "詳細ページからいますぐ予約:",
    "一覧行から予約確認へ進む:",
    "1件に絞り込んだ結果から予約確認へ進む:",
    "予約手続き中:",
    "申込み完了を確認できない画面です:",
    "完了表示を確認できないため、",
    "予約できた本:",
    "予約できなかった本:",
};

constexpr std::array<std::string_view, 3> HIDDEN_RUN_START_PREFIXES = {
    "実行前に設定を自動保存しました", "🔍 データ取得開始", "データ取得開始"};

constexpr std::array<std::string_view, 4> RESULT_LINE_MARKERS = {
    "予約結果:", "取得結果:", "データ取得結果:", "貸出延長結果:"};

constexpr std::array<std::string_view, 9> WARNING_WORDS = {
    "⚠️", "警告", "未完了", "できなかった", "できません", "見つかりません", "未成立", "対象巻なし", "予約枠不足"};
constexpr std::array<std::string_view, 6> SUCCESS_WORDS = {
    "✅", "成功", "完了", "できた本", "送信しました", "保存しました"};

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string classify(const std::string& text, const std::string& raw, bool error, bool raw_was_warn) {
    const std::string severity = zero_failure_pattern().replace_all(text, "");
    if (starts_with(text, "メールチェックが復旧しました"))
        return std::string(LOG_SUCCESS);
    if (error || starts_with(upper_ascii(raw), "[ERROR]") || contains(severity, "❌") || contains(severity, "エラー") ||
        contains(severity, "失敗"))
        return std::string(LOG_ERROR);
    if (raw_was_warn || contains_any(severity, WARNING_WORDS))
        return std::string(LOG_WARNING);
    if (contains_any(text, SUCCESS_WORDS))
        return std::string(LOG_SUCCESS);
    return std::string(LOG_TODAY);
}

} // namespace

DisplayLog LogFormatter::format(std::string_view message, bool error, std::string_view tag) {
    const std::string caller_tag(tag);
    const DisplayLog hidden{std::nullopt, caller_tag};

    const std::string raw = text::collapse_whitespace(message);
    if (raw.empty())
        return hidden;

    if (auto m = user_label_pattern().search(raw))
        current_user_label_ = "ユーザー " + m->group(1) + "（ID末尾" + m->group(2) + "）";
    if (contains(raw, "予約処理を開始します") || contains(raw, "図書館データ取得開始"))
        shown_overdue_warnings_.clear();

    if (starts_with_any(raw, HIDDEN_TAG_PREFIXES))
        return hidden;

    if (starts_with(raw, "[ダイアログ]")) {
        if (!contains(raw, "返却期日を過ぎた貸出資料"))
            return hidden;
        const std::string label = current_user_label_.empty() ? "該当ユーザー" : current_user_label_;
        if (!shown_overdue_warnings_.insert("overdue:" + label).second)
            return hidden;
        return {"延滞警告あり: " + label + " に返却期日を過ぎた資料があります。", std::string(LOG_OVERDUE)};
    }

    const bool raw_was_warn = starts_with(raw, "[WARN]");
    std::string text = raw;
    if (auto m = level_tag_pattern().match(text))
        text.erase(0, m->end());

    if (starts_with(text, "続巻の予約前確認：カード")) {
        if (contains(text, "カード 1/"))
            return {"予約状況を確認中...", caller_tag};
        return hidden;
    }
    if (card_progress_pattern().test(text))
        return hidden;
    if (starts_with_any(text, HIDDEN_STEP_PREFIXES))
        return hidden;
    if (contains(text, "このユーザーでは保留し、次の候補を確認"))
        return hidden;
    if (starts_with(text, "判別できない予約ダイアログを検出しました:") && contains(text, "予約資料が") &&
        contains(text, "準備できて"))
        return hidden;

    if (auto m = assignment_pattern().match(text))
        text = "処理中: " + m->group(1);
    if (starts_with(text, "対象巻が見つかりません:")) {
        const auto pos = text.find("（未刊");
        if (pos != std::string::npos)
            text = text.substr(0, pos) + "（検索済み・対象巻なし）";
    }
    if (auto m = search_error_pattern().match(text)) {
        const std::string why =
            contains(m->group(2), "Timeout") ? "通信がタイムアウトしました" : "検索を完了できませんでした";
        text = "予約未完了: " + m->group(1) + "（" + why + "。再実行できます）";
    }

    if (starts_with_any(text, HIDDEN_RUN_START_PREFIXES))
        return hidden;
    if (reserve_target_count_pattern().fullmatch(text))
        return hidden;
    if (contains(text, "添付ファイル:"))
        return hidden;
    if (starts_with(text, "予約状況一覧への反映を再確認します"))
        return hidden;

    if (starts_with(text, "処理結果をメール送信中"))
        text = "処理結果メールを送信中...";
    text = mail_sent_pattern().replace_all(text, "処理結果メールを送信しました");

    if (starts_with(text, "Excelファイルに書き込み中"))
        text = "取得データを保存中...";
    else if (starts_with(text, "取得データファイルへの書き込み完了"))
        text = "取得データを保存しました";
    else if (starts_with(text, "予約候補シートを更新しました"))
        text = replace_all(text, "予約候補シート", "予約候補");
    else if (starts_with(text, "『取得データを開く』"))
        text = "取得データを開くと、予約したい本を選べます";

    text = mask_paths_for_display(text);

    std::string cls = caller_tag.empty() ? classify(text, raw, error, raw_was_warn) : caller_tag;
    return {std::move(text), std::move(cls)};
}

std::string mask_paths_for_display(std::string_view text) {
    static const std::string home = [] {
        std::string h = platform::path_to_utf8(platform::home_folder());
        while (h.size() > 1 && h.back() == '/')
            h.pop_back();
        return h;
    }();
    return mask_paths_for_display(text, home);
}

namespace {

// An ASCII byte that continues a path name next to the home folder's own text, so that
// "/home/al" is not found in "/home/alice" nor in "x/home/al". Japanese text next to a path
// ("保存先（/home/al/…）") does not continue it.
bool is_name_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '.' || c == '_' || c == '-' || c == '/' || c == '~');
}

std::string mask_home_folder(std::string text, std::string_view home) {
    if (home.size() < 2 || home.front() != '/')
        return text;
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
        const std::size_t end = at + home.size();
        const bool starts = at == 0 || !is_name_byte(text[at - 1]);
        const bool ends = end == text.size() || text[end] == '/' || !is_name_byte(text[end]);
        if (starts && ends)
            text.replace(at, home.size(), "~");
    }
    return text;
}

} // namespace

std::string mask_paths_for_display(std::string_view text, std::string_view home) {
    static constexpr std::array<std::string_view, 7> TRAILING = {"。", ".", ",", "、", ")", "）", "]"};
    return mask_home_folder(
        windows_path_pattern().replace_with(text,
                                            [](const text::Match& m) {
                                                std::string path = m.group(0);
                                                std::string tail;
                                                for (bool stripped = true; stripped;) {
                                                    stripped = false;
                                                    for (auto t : TRAILING) {
                                                        if (path.size() > t.size() &&
                                                            path.compare(path.size() - t.size(), t.size(), t) == 0) {
                                                            tail.insert(0, t);
                                                            path.erase(path.size() - t.size());
                                                            stripped = true;
                                                        }
                                                    }
                                                }
                                                const std::string last = path.substr(path.rfind('\\') + 1);
                                                return (last.empty() ? std::string("ファイル") : last) + tail;
                                            }),
        home);
}

std::vector<std::pair<std::size_t, std::size_t>> success_count_ranges(std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (!contains_any(line, RESULT_LINE_MARKERS))
        return ranges;
    for (const auto& m : success_count_pattern().find_all(line))
        ranges.emplace_back(m.start(), m.end());
    return ranges;
}

} // namespace shelfwise
