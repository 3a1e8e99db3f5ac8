// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_format.h"

#include <array>
#include <cctype>

#include <foundation/messages.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {
namespace {

// Turns raw progress lines into the short lines shown to a person, each with a display class, or
// hides them. LogFormatter::format first updates what it remembers (the current card's label and
// the overdue warnings already shown), then drops technical lines, rewords others, masks paths and
// last picks the class from the reworded text. Lines must therefore arrive in the order of the
// run, through the same formatter. The path masking and the ranges of success counts also work on
// their own, without that state.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

template <class Prefixes> bool starts_with_any(std::string_view s, const Prefixes& prefixes) {
    for (auto p : prefixes)
        if (starts_with(s, p))
            return true;
    return false;
}

template <class Parts> bool contains_any(std::string_view s, const Parts& parts) {
    for (auto p : parts)
        if (contains(s, p))
            return true;
    return false;
}

namespace msg = messages;

const text::Regex& level_tag_pattern() {
    static const text::Regex re(R"(^\[(?:INFO|WARN|ERROR)\]\s*)", text::Regex::CASE_INSENSITIVE);
    return re;
}
// Folder and file names may contain spaces and Japanese, so the match runs on into the words after
// a path. They survive, because the part after the last backslash is kept: "C:\data\a.xlsx に保存"
// becomes "a.xlsx に保存".
const text::Regex& windows_path_pattern() {
    static const text::Regex re(R"([A-Za-z]:\\(?:[^\\/:*?"<>|\r\n]+\\)*[^\\/:*?"<>|\r\n]*)");
    return re;
}

constexpr std::array<std::string_view, 9> WARNING_WORDS = {
    "⚠️", "警告", "未完了", "できなかった", "できません", "見つかりません", "未成立", "対象巻なし", "予約枠不足"};
constexpr std::array<std::string_view, 6> SUCCESS_WORDS = {
    "✅", "成功", "完了", "できた本", "送信しました", "保存しました"};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// Changes only ASCII letters; the bytes of Japanese characters in UTF-8 lie outside a to z and
// pass through.
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string classify(const std::string& text, const std::string& raw, bool error, bool raw_was_warn) {
    // Phrases matched by zero_failure_pattern are cut out first, so that a 失敗 inside one does not
    // turn the line into an error.
    const std::string severity = msg::zero_failure_pattern().replace_all(text, "");
    // Comes before the error test, so this line is a success even when the caller set the error
    // flag.
    if (starts_with(text, msg::MAIL_CHECK_RECOVERED))
        return std::string(LOG_SUCCESS);
    if (error || starts_with(upper_ascii(raw), "[ERROR]") || contains(severity, "❌") || contains(severity, "エラー") ||
        contains(severity, "失敗"))
        return std::string(LOG_ERROR);
    // Warnings must be tested before successes: 未完了 contains the success word 完了 and would
    // otherwise be shown as done.
    if (raw_was_warn || contains_any(severity, WARNING_WORDS))
        return std::string(LOG_WARNING);
    if (contains_any(text, SUCCESS_WORDS))
        return std::string(LOG_SUCCESS);
    return std::string(LOG_TODAY);
}

} // namespace

DisplayLog LogFormatter::format(std::string_view message, bool error, std::string_view tag) {
    const std::string caller_tag(tag);
    // An empty optional as the text means that the line is not shown.
    const DisplayLog hidden{std::nullopt, caller_tag};

    const std::string raw = text::collapse_whitespace(message);
    if (raw.empty())
        return hidden;

    // Done before any line is hidden, so a position line that is itself dropped still names the
    // card for a later overdue warning.
    if (auto m = msg::card_position_pattern().search(raw))
        current_user_label_ = "ユーザー " + m->group(1) + "（ID末尾" + m->group(2) + "）";
    if (msg::starts_a_run(raw))
        shown_overdue_warnings_.clear();

    if (starts_with_any(raw, msg::INVESTIGATION_TAGS))
        return hidden;

    if (starts_with(raw, msg::DIALOG_TAG)) {
        if (!msg::is_overdue_dialog_line(raw))
            return hidden;
        const std::string label = current_user_label_.empty() ? "該当ユーザー" : current_user_label_;
        // insert reports false for a label already in the set, so each label is warned about once
        // until the next run's opening clears the set.
        if (!shown_overdue_warnings_.insert("overdue:" + label).second)
            return hidden;
        return {"延滞警告あり: " + label + " に返却期日を過ぎた資料があります。", std::string(LOG_OVERDUE)};
    }

    // Remembered here because the tag is erased next and classify could not see it in the text.
    const bool raw_was_warn = starts_with(raw, "[WARN]");
    std::string text = raw;
    if (auto m = level_tag_pattern().match(text))
        text.erase(0, m->end());

    if (starts_with(text, msg::GUARD_CARD_CHECK)) {
        if (msg::is_first_guard_card_check(text))
            return {"予約状況を確認中...", caller_tag};
        return hidden;
    }
    if (msg::card_progress_pattern().test(text))
        return hidden;
    if (starts_with_any(text, msg::engine_step_heads()))
        return hidden;
    if (contains(text, msg::HELD_FOR_NEXT_CARD))
        return hidden;
    if (msg::is_ready_notice_dialog_line(text))
        return hidden;

    // From here on the text may be reworded, and each later test sees the new wording.
    if (auto m = msg::card_assignment_pattern().match(text))
        text = "処理中: " + m->group(1);
    if (starts_with(text, msg::VOLUME_NOT_FOUND)) {
        const auto pos = text.find(msg::NOT_FOUND_REASON);
        if (pos != std::string::npos)
            text = text.substr(0, pos) + "（検索済み・対象巻なし）";
    }
    if (auto m = msg::search_error_pattern().match(text)) {
        const std::string why =
            contains(m->group(2), msg::TIMEOUT_WORD) ? "通信がタイムアウトしました" : "検索を完了できませんでした";
        // The new text no longer carries the engine's error wording, and its 未完了 makes it a
        // warning, unless the error flag, an [ERROR] tag or the title itself says otherwise.
        text = "予約未完了: " + m->group(1) + "（" + why + "。再実行できます）";
    }

    if (starts_with_any(text, msg::RUN_OPENING_HEADS))
        return hidden;
    // fullmatch hides the line only when the count is all it says; one with more text stays.
    if (msg::reservation_targets_count_pattern().fullmatch(text))
        return hidden;
    if (contains(text, msg::ATTACHMENT))
        return hidden;
    if (starts_with(text, msg::LIST_RECHECK))
        return hidden;

    if (starts_with(text, msg::RESULT_MAIL_SENDING))
        text = "処理結果メールを送信中...";
    text = msg::result_mail_sent_pattern().replace_all(text, "処理結果メールを送信しました");

    // At most one of these applies. Their wording also steers the class: 保存しました makes a success,
    // while 保存中 matches no word list and gets the ordinary class.
    if (starts_with(text, msg::WRITING_WORKBOOK))
        text = "取得データを保存中...";
    else if (starts_with(text, msg::WORKBOOK_WRITTEN))
        text = "取得データを保存しました";
    else if (starts_with(text, msg::CANDIDATES_UPDATED))
        text = replace_all(text, msg::CANDIDATE_SHEET, "予約候補");
    else if (starts_with(text, msg::OPEN_WORKBOOK_HINT))
        text = "取得データを開くと、予約したい本を選べます";

    // Masked before classifying, so a folder named エラー in a Windows path does not make the line an
    // error.
    text = mask_paths_for_display(text);

    // A tag from the caller wins over the word lists.
    std::string cls = caller_tag.empty() ? classify(text, raw, error, raw_was_warn) : caller_tag;
    return {std::move(text), std::move(cls)};
}

std::string mask_paths_for_display(std::string_view text) {
    // Worked out once, at the first call. Trailing slashes go, so "/home/al/" is searched as
    // "/home/al"; a bare "/" stays and is then ignored by mask_home_folder.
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
    // The cast keeps isalnum defined where char is signed, and bytes from 0x80 up, as in Japanese
    // text, are ruled out before it is called.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '.' || c == '_' || c == '-' || c == '/' || c == '~');
}

std::string mask_home_folder(std::string text, std::string_view home) {
    // Without this, an empty home or "/" would match all over the text. A home that does not start
    // with a slash, such as a Windows one, is left to the other pattern.
    if (home.size() < 2 || home.front() != '/')
        return text;
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
        const std::size_t end = at + home.size();
        const bool starts = at == 0 || !is_name_byte(text[at - 1]);
        // The slash is allowed by name because is_name_byte counts it as part of a name:
        // "/home/al/a.xlsx" becomes "~/a.xlsx".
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
                                                // Punctuation after a path is caught by the pattern
                                                // too. Passes repeat until one removes nothing, and
                                                // each piece goes in front of the tail, which keeps
                                                // the order: "）。" comes off as "。", then "）", and is
                                                // put back as "）。".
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
                                                // A path ending in a backslash has no last name:
                                                // "C:\data\）" becomes "ファイル）".
                                                return (last.empty() ? std::string("ファイル") : last) + tail;
                                            }),
        home);
}

// Gives start and end positions in the line for the counts to be highlighted, in the order found;
// a line that is not a result line has none, even if a count pattern would match in it.
std::vector<std::pair<std::size_t, std::size_t>> success_count_ranges(std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (!msg::is_result_line(line))
        return ranges;
    for (const auto& m : msg::success_count_pattern().find_all(line))
        ranges.emplace_back(m.start(), m.end());
    return ranges;
}

} // namespace shelfwise
