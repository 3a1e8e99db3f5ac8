// SPDX-License-Identifier: GPL-3.0-or-later
// The sentences the engine writes and other layers recognise, walked from the writer's side: each
// line comes from the builder its writer calls (or from the writer itself), goes through the log
// display and the rehearsal's filter, and must be treated as the display rules say. The walk also
// proves that every beginning the display recognises is one that some writer produces, so that a
// sentence reworded on one side only, or a rule left without a writer, is caught here.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <service/log_format.h>

#include <foundation/messages.h>
#include <reservations/reservation_run.h>

namespace shelfwise {
namespace {

namespace msg = messages;

struct Emitted {
    std::string line;
    std::optional<std::string> shown; // nullopt: the log area leaves it out
    std::string cls;                  // class of a shown line
};

const std::string BOOK = "星屑の庭 6巻";

std::string of(std::string_view s) {
    return std::string(s);
}

CandidateItem candidate(const std::string& series, int volume) {
    CandidateItem item;
    item.series_key = series;
    item.series_name = series;
    item.target_volume = volume;
    item.row = 4;
    return item;
}

// What the reservation engine itself writes at the end of a run: the result line and its lists.
std::vector<std::string> run_summary_lines() {
    reservation_run::CandidateRunSummary summary;
    summary.record_success(candidate("星屑の庭", 6));
    summary.record_already_reserved(candidate("星屑の庭", 7));
    summary.record_failure(candidate("海辺のラボ日誌", 2), "予約枠不足");
    return summary.lines();
}

const std::vector<Emitted>& emitted() {
    static const std::vector<Emitted> rows = [] {
        std::vector<Emitted> r = {
            // Investigation lines.
            {msg::line(msg::MATCH_DEBUG_TAG, "result=match reason=volume_match"), std::nullopt, ""},
            {msg::line(msg::DEBUG_TAG, "HTML保存: /tmp/page.html"), std::nullopt, ""},
            {msg::run_id_line("scrape-20270104", "データ取得を開始します"), std::nullopt, ""},
            {msg::attachment_line("C:\\Users\\hanako\\library_data.xlsx", "1,024"), std::nullopt, ""},
            {msg::line(msg::SUMMARY_TAG, "取得処理結果: 成功 2/2名, 失敗 0名, 再処理 0名（成功 0名）"),
             std::nullopt,
             ""},
            {msg::dialog_detected_line("confirm", "予約しますか？"), std::nullopt, ""},
            {msg::dialog_accepted_line("confirm"), std::nullopt, ""},
            {msg::dialog_accept_failed_line("confirm", "No dialog is showing"), std::nullopt, ""},
            // Card positions and the waiting-series check.
            {msg::card_position_line(2, "0030", "で延長対象を確認中"), std::nullopt, ""},
            {msg::card_line(2, "延長処理を開始できませんでした - 通信エラー"), std::nullopt, ""},
            {msg::first_search_line(12), std::nullopt, ""},
            {msg::guard_card_check_line(1, 2), "予約状況を確認中...", ""},
            {msg::guard_card_check_line(2, 2), std::nullopt, ""},
            // Steps of the engine and of the site's search, selection and submission.
            {msg::card_assignment_rule_line(5), std::nullopt, ""},
            {msg::reservation_count_line(3, 5, 2), std::nullopt, ""},
            {msg::line(msg::VOLUME_FILTER, "6"), std::nullopt, ""},
            {msg::next_result_page_line(11), std::nullopt, ""},
            {msg::volume_filter_fallback_line(), std::nullopt, ""},
            {msg::title_search_line("星屑の庭", 6), std::nullopt, ""},
            {msg::pickup_order_line(1, BOOK), std::nullopt, ""},
            {msg::line(msg::LIST_ROW_TO_CART, BOOK), std::nullopt, ""},
            {of(msg::CART_REACHED), std::nullopt, ""},
            {msg::line(msg::RESULT_TO_CONFIRMATION, BOOK), std::nullopt, ""},
            {msg::line(msg::DETAIL_PAGE_RESERVE_NOW, BOOK), std::nullopt, ""},
            {msg::line(msg::LIST_ROW_TO_CONFIRMATION, BOOK), std::nullopt, ""},
            {msg::line(msg::SINGLE_RESULT_TO_CONFIRMATION, BOOK), std::nullopt, ""},
            {msg::unconfirmed_screen_line("OpacReserveAction", "完了の表示なし"), std::nullopt, ""},
            {msg::check_list_for_unconfirmed_line(), std::nullopt, ""},
            {msg::held_for_next_card_line(3, 5), std::nullopt, ""},
            {of(msg::LIST_RECHECK), std::nullopt, ""},
            {msg::unknown_reservation_dialog_line("予約資料が準備できています"), std::nullopt, ""},
            {msg::unknown_reservation_dialog_line("別の表示"),
             "判別できない予約ダイアログを検出しました: 別の表示",
             "today"},
            {msg::card_assignment_line("0030", BOOK, false), "処理中: " + BOOK, "today"},
            {msg::card_assignment_line("0047", BOOK, true), "処理中: " + BOOK, "today"},
            {msg::volume_not_found_line("星屑の庭 9巻"),
             "対象巻が見つかりません: 星屑の庭 9巻（検索済み・対象巻なし）",
             "warning"},
            {msg::search_error_line(BOOK, "Timeout 45000ms exceeded"),
             "予約未完了: " + BOOK + "（通信がタイムアウトしました。再実行できます）",
             "warning"},
            {msg::search_error_line(BOOK, "要素が見つからない"),
             "予約未完了: " + BOOK + "（検索を完了できませんでした。再実行できます）",
             "warning"},
            {msg::reservation_targets_line(3, 0), std::nullopt, ""},
            {msg::reservation_targets_line(3, 1), "予約対象: 3冊（受取順を指定するセット: 1件）", "today"},
            {msg::reserved_now_line("星屑の庭", 6), "今回の予約完了: " + BOOK, "success"},
            // Openings of runs.
            {msg::settings_autosaved_line(), std::nullopt, ""},
            {msg::site_fetch_start_line(2), std::nullopt, ""},
            {msg::fetch_run_start_line(2), "図書館データ取得開始: 2名", "today"},
            {msg::reservation_run_start_line(3), "予約処理を開始します（対象: 3冊）", "today"},
            // The fetch run's workbook and mail.
            {msg::mail_attachment_line("library_data.xlsx", "1,024"), std::nullopt, ""},
            {msg::writing_workbook_line(), "取得データを保存中...", "today"},
            {msg::workbook_written_line(), "取得データを保存しました", "success"},
            {msg::candidates_updated_line(4), "予約候補を更新しました: 4シリーズ", "today"},
            {msg::result_mail_sending_line(), "処理結果メールを送信中...", "today"},
            {msg::result_mail_sent_line("hanako@example.com"), "処理結果メールを送信しました", "success"},
            {msg::mail_check_recovered_line(3), "メールチェックが復旧しました（重複エラー通知3回省略）", "success"},
            // The card check.
            {msg::card_check_failed_line("****0030"), "❌ ****0030: 接続失敗", "error"},
            // Result lines: a zero count of failures is no failure.
            {msg::fetch_result_line(2, 2, 0, 1, 1),
             "データ取得結果: 成功2/2名, 失敗0名（再処理1名、再処理成功1名）",
             "success"},
            {msg::fetch_result_line(1, 2, 1, 1, 0),
             "データ取得結果: 成功1/2名, 失敗1名（再処理1名、再処理成功0名）",
             "error"},
            {msg::reservation_result_line(2, 1, 0), "予約結果: 成功 2冊 / 既予約 1冊 / 未完了 0冊", "success"},
        };
        // The engine's own closing lines: the result with one book not done, then its lists, of
        // which the display shows only the books that were reserved already.
        const auto summary = run_summary_lines();
        EXPECT_EQ(summary.size(), 4u);
        r.push_back({summary.at(0), summary.at(0), "warning"});
        r.push_back({summary.at(1), std::nullopt, ""});
        r.push_back({summary.at(2), summary.at(2), "today"});
        r.push_back({summary.at(3), std::nullopt, ""});
        return r;
    }();
    return rows;
}

TEST(LogSentences, EveryWrittenFormIsShownOrLeftOutAsTheDisplayRulesSay) {
    for (const auto& row : emitted()) {
        SCOPED_TRACE(row.line);
        LogFormatter formatter;
        const DisplayLog shown = formatter.format(row.line);
        EXPECT_EQ(shown.text, row.shown);
        if (row.shown) {
            EXPECT_EQ(shown.tag, row.cls);
        }
    }
}

TEST(LogSentences, CardLabelAndOverdueWarningFollowTheWrittenLines) {
    LogFormatter formatter;
    const std::string overdue = msg::dialog_detected_line("alert", "返却期日を過ぎた貸出資料があります。");
    EXPECT_EQ(formatter.format(overdue).text, "延滞警告あり: 該当ユーザー に返却期日を過ぎた資料があります。");

    EXPECT_FALSE(formatter.format(msg::card_position_line(2, "0030", "で延長対象を確認中")).text);
    EXPECT_EQ(formatter.current_user_label(), "ユーザー 2（ID末尾0030）");
    const DisplayLog first = formatter.format(overdue);
    EXPECT_EQ(first.text, "延滞警告あり: ユーザー 2（ID末尾0030） に返却期日を過ぎた資料があります。");
    EXPECT_EQ(first.tag, "overdue");
    EXPECT_FALSE(formatter.format(overdue).text);

    // Each run's opening line lets the warning be said again, the fetch's and the reservation's.
    for (const std::string& opening : {msg::fetch_run_start_line(1), msg::reservation_run_start_line(2)}) {
        SCOPED_TRACE(opening);
        formatter.format(opening);
        EXPECT_TRUE(formatter.format(overdue).text);
        EXPECT_FALSE(formatter.format(overdue).text);
    }
}

bool success_count_pattern_matches(const std::string& text) {
    return msg::success_count_pattern().fullmatch(text).has_value();
}

TEST(LogSentences, ResultLinesHaveTheirSuccessCountsMarked) {
    const auto summary = run_summary_lines();
    for (const std::string& line : {msg::fetch_result_line(1, 2, 1, 0, 0),
                                    msg::reservation_result_line(0, 0, 3),
                                    summary.front(),
                                    "【デモ】" + msg::fetch_result_line(3, 3, 0, 0, 0)}) {
        SCOPED_TRACE(line);
        const auto ranges = success_count_ranges(line);
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges[0].first, line.find("成功"));
        for (const auto& [begin, end] : ranges)
            EXPECT_TRUE(success_count_pattern_matches(line.substr(begin, end - begin))) << line.substr(begin);
    }
    // The same count outside a result line is plain text.
    EXPECT_TRUE(success_count_ranges(msg::reservation_count_line(3, 5, 2) + " 成功 3冊").empty());
}

TEST(LogSentences, TheRehearsalSetsAsideExactlyTheEnginesOutcomeLines) {
    std::vector<std::string> outcomes = run_summary_lines();
    outcomes.push_back(msg::reserved_now_line("星屑の庭", 6));
    outcomes.push_back(msg::book_list_line(msg::NOT_RESERVED_BOOKS, BOOK + "（予約枠不足）"));
    for (const auto& line : outcomes)
        EXPECT_TRUE(msg::is_reservation_outcome_line(line)) << line;
    for (const std::string& line : {msg::reservation_targets_line(3, 0),
                                    msg::search_error_line(BOOK, "Timeout"),
                                    msg::fetch_result_line(1, 1, 0, 0, 0),
                                    msg::card_assignment_line("0030", BOOK, false),
                                    msg::line(msg::RESULT_TO_CONFIRMATION, BOOK)})
        EXPECT_FALSE(msg::is_reservation_outcome_line(line)) << line;
}

bool listed(std::string_view head, const auto& heads) {
    return std::find(std::begin(heads), std::end(heads), head) != std::end(heads);
}

// Every beginning the display leaves lines out by, every other sentence one of its rules looks for,
// and every result-line marker is produced by one of the writers walked above; only the forms
// marked as unwritten have none, and a writer of one would have to take it off that list.
TEST(LogSentences, EveryRecognisedFormHasAWriter) {
    std::vector<std::string_view> heads(std::begin(msg::INVESTIGATION_TAGS), std::end(msg::INVESTIGATION_TAGS));
    for (const auto& head : msg::engine_step_heads())
        heads.push_back(head);
    heads.insert(heads.end(), std::begin(msg::RUN_OPENING_HEADS), std::end(msg::RUN_OPENING_HEADS));
    const std::vector<std::string_view> words = {msg::DIALOG_TAG,
                                                 msg::RESERVATION_RUN_START,
                                                 msg::FETCH_RUN_START,
                                                 msg::GUARD_CARD_CHECK,
                                                 msg::HELD_FOR_NEXT_CARD,
                                                 msg::UNKNOWN_RESERVATION_DIALOG,
                                                 msg::VOLUME_NOT_FOUND,
                                                 msg::NOT_FOUND_REASON,
                                                 msg::LIST_RECHECK,
                                                 msg::ATTACHMENT,
                                                 msg::RESULT_MAIL_SENDING,
                                                 msg::WRITING_WORKBOOK,
                                                 msg::WORKBOOK_WRITTEN,
                                                 msg::CANDIDATE_SHEET,
                                                 msg::CANDIDATES_UPDATED,
                                                 msg::OPEN_WORKBOOK_HINT,
                                                 msg::MAIL_CHECK_RECOVERED,
                                                 msg::RESERVED_NOW,
                                                 msg::FAILURE_MARK};
    // A beginning is looked for after a level tag, as the display does.
    const auto written = [](std::string_view form, bool at_start) {
        return std::any_of(emitted().begin(), emitted().end(), [&](const Emitted& row) {
            std::string_view line = row.line;
            for (std::string_view level : {"[INFO] ", "[WARN] ", "[ERROR] "})
                if (line.starts_with(level))
                    line.remove_prefix(level.size());
            const auto at = line.find(form);
            return at != std::string_view::npos && (!at_start || at == 0);
        });
    };
    for (const auto head : heads) {
        SCOPED_TRACE(head);
        EXPECT_NE(written(head, true), listed(head, msg::UNWRITTEN_HEADS));
    }
    for (const auto word : words) {
        SCOPED_TRACE(word);
        EXPECT_NE(written(word, false), listed(word, msg::UNWRITTEN_HEADS));
    }
    for (const auto marker : msg::RESULT_LINE_MARKERS) {
        SCOPED_TRACE(marker);
        EXPECT_NE(written(marker, false), listed(marker, msg::UNWRITTEN_HEADS));
    }
}

} // namespace
} // namespace shelfwise
