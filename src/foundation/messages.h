// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sentences that one layer writes and another recognises by their words: the log display
// hides, rewrites and colours engine lines by their beginnings and shapes, and the rehearsal sets
// the engine's result lines aside. Each sentence is written here once, its builder beside what
// recognises it, so that rewording a line changes its writer and its readers together. The lines
// themselves stay plain text (they go unchanged to the debug log and standard output).
//
// Layers above take the beginnings (the constants) and the patterns from here and never spell
// them again; writers build their lines with the functions, which keep each text as it always was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/text.h>

namespace shelfwise::messages {

// "{head} {detail}": the shape of most engine lines, a fixed beginning and what it is about.
std::string line(std::string_view head, std::string_view detail);

// ---- Investigation tags: the whole line is for the debug log only.
inline constexpr std::string_view MATCH_DEBUG_TAG = "[照合DEBUG]";
inline constexpr std::string_view DEBUG_TAG = "[DEBUG]";
// The lower-case spelling of older lines; nothing writes it now, the display still hides it.
inline constexpr std::string_view DEBUG_TAG_LOWER = "[debug]";
inline constexpr std::string_view RUN_ID_TAG = "[run_id=";
inline constexpr std::string_view ATTACH_TAG = "[ATTACH]";
inline constexpr std::string_view SUMMARY_TAG = "[SUMMARY]";
// "[run_id={id}] {text}"
std::string run_id_line(std::string_view run_id, std::string_view text);

// ---- Site dialogs: "[ダイアログ] 検出: type={class} message={text}" and the answer's lines.
inline constexpr std::string_view DIALOG_TAG = "[ダイアログ]";
// The site's own words in the box it shows when a card has overdue loans.
inline constexpr std::string_view OVERDUE_DIALOG_WORDS = "返却期日を過ぎた貸出資料";
std::string dialog_detected_line(std::string_view classification, std::string_view message);
std::string dialog_accepted_line(std::string_view classification);
std::string dialog_accept_failed_line(std::string_view classification, std::string_view error);
bool is_overdue_dialog_line(std::string_view line);

// ---- The start of a run: what the display counts its once-per-run warnings from.
inline constexpr std::string_view RESERVATION_RUN_START = "予約処理を開始します";
inline constexpr std::string_view FETCH_RUN_START = "図書館データ取得開始";
std::string reservation_run_start_line(std::size_t items);
std::string fetch_run_start_line(std::size_t cards);
bool starts_a_run(std::string_view line);

// ---- A card's position: "ユーザー {n}: …" leads a card's lines, "ユーザー {n}: ID末尾{digits} …" the
// first of them.
std::string card_line(int position, std::string_view rest);
std::string card_position_line(int position, std::string_view tail, std::string_view rest);
// Groups: the position and the digits.
const text::Regex& card_position_pattern();
// A line that only says which card or which first search the run is at.
const text::Regex& card_progress_pattern();
// "初回検索{n}件から対象巻を照合します" ("不明" for an unknown count).
std::string first_search_line(std::optional<int> count);

// ---- The waiting-series check before a reservation run, card by card.
inline constexpr std::string_view GUARD_CARD_CHECK = "続巻の予約前確認：カード";
std::string guard_card_check_line(std::size_t card, std::size_t cards);
bool is_first_guard_card_check(std::string_view line);

// ---- Steps of the reservation engine and the site's search, selection and submission.
inline constexpr std::string_view CARD_ASSIGNMENT_RULE = "ID割り当て:";
inline constexpr std::string_view RESERVATION_COUNT = "現在の予約数:";
inline constexpr std::string_view VOLUME_FILTER = "結果を巻数で絞り込み:";
inline constexpr std::string_view NEXT_RESULT_PAGE = "検索結果の次ページを確認:";
inline constexpr std::string_view VOLUME_FILTER_FALLBACK = "巻数しぼり込みでは";
// Older engine steps; nothing writes them now, the display still hides them.
inline constexpr std::string_view SEARCHING = "検索中:";
inline constexpr std::string_view SUBMITTING = "予約手続き中:";
inline constexpr std::string_view TITLE_SEARCH = "書名検索:";
inline constexpr std::string_view PICKUP_ORDER = "受取順 ";
inline constexpr std::string_view CART_REACHED = "予約カートへ進みました";
inline constexpr std::string_view UNCONFIRMED_SCREEN = "申込み完了を確認できない画面です:";
inline constexpr std::string_view CHECK_LIST_FOR_UNCONFIRMED = "完了表示を確認できないため、";
inline constexpr std::string_view HELD_FOR_NEXT_CARD = "このユーザーでは保留し、次の候補を確認";
inline constexpr std::string_view LIST_RECHECK = "予約状況一覧への反映を再確認します";
std::string card_assignment_rule_line(int limit);
std::string reservation_count_line(std::size_t existing, int limit, int free_slots);
std::string next_result_page_line(int from);
std::string volume_filter_fallback_line();
std::string title_search_line(std::string_view query, int volume);
// The same for a title of the want list, named by itself.
std::string title_search_line(std::string_view query, std::string_view title);
std::string pickup_order_line(int place, std::string_view volume);
std::string unconfirmed_screen_line(std::string_view screen, std::string_view detail);
std::string check_list_for_unconfirmed_line();
std::string held_for_next_card_line(std::size_t count, int limit);

// The press that takes a hit on: where the hit was pressed and whether into the cart.
inline constexpr std::string_view RESULT_TO_CONFIRMATION = "予約確認へ進む:";
inline constexpr std::string_view RESULT_TO_CART = "カートに追加:";
inline constexpr std::string_view LIST_ROW_TO_CONFIRMATION = "一覧行から予約確認へ進む:";
inline constexpr std::string_view LIST_ROW_TO_CART = "一覧行からカートに追加:";
inline constexpr std::string_view SINGLE_RESULT_TO_CONFIRMATION = "1件に絞り込んだ結果から予約確認へ進む:";
inline constexpr std::string_view SINGLE_RESULT_TO_CART = "1件に絞り込んだ結果からカートに追加:";
inline constexpr std::string_view DETAIL_PAGE_RESERVE_NOW = "詳細ページからいますぐ予約:";
inline constexpr std::string_view DETAIL_PAGE_TO_CART = "詳細ページからカートに追加:";

// ---- Lines the display shows in words of its own.
inline constexpr std::string_view UNKNOWN_RESERVATION_DIALOG = "判別できない予約ダイアログを検出しました:";
// The site's words in its notice that a reserved book is ready, which the engine cannot place.
inline constexpr std::string_view READY_NOTICE_WORDS[] = {"予約資料が", "準備できて"};
std::string unknown_reservation_dialog_line(std::string_view message);
bool is_ready_notice_dialog_line(std::string_view line);

// "ID末尾{digits}に割り当て: {titles}（未指定のため登録順|予約ユーザー指定）"; group 1: the titles.
std::string card_assignment_line(std::string_view tail, std::string_view titles, bool preferred_card);
const text::Regex& card_assignment_pattern();

inline constexpr std::string_view VOLUME_NOT_FOUND = "対象巻が見つかりません:";
// Where the volume-not-found line's guess at the reason begins.
inline constexpr std::string_view NOT_FOUND_REASON = "（未刊";
std::string volume_not_found_line(std::string_view label);

// "検索エラー: {item} - {reason}"; groups: the item and the reason.
std::string search_error_line(std::string_view item, std::string_view reason);
const text::Regex& search_error_pattern();
// The word in a reason that says the site did not answer in time.
inline constexpr std::string_view TIMEOUT_WORD = "Timeout";

inline constexpr std::string_view SETTINGS_AUTOSAVED = "実行前に設定を自動保存しました";
inline constexpr std::string_view SITE_FETCH_START = "🔍 データ取得開始";
// An older start line; nothing writes it now, the display still hides it.
inline constexpr std::string_view FETCH_START = "データ取得開始";
std::string settings_autosaved_line();
std::string site_fetch_start_line(int cards);

// "予約対象: {n}冊", with "（受取順を指定するセット: {m}件）" when ordered sets are among them.
std::string reservation_targets_line(std::size_t items, int ordered_sets);
// The count alone (the line without ordered sets).
const text::Regex& reservation_targets_count_pattern();

inline constexpr std::string_view ATTACHMENT = "添付ファイル:";
std::string attachment_line(std::string_view file, std::string_view size_with_separators);
std::string mail_attachment_line(std::string_view file, std::string_view size_with_separators);

inline constexpr std::string_view RESULT_MAIL_SENDING = "処理結果をメール送信中";
std::string result_mail_sending_line();
std::string result_mail_sent_line(std::string_view recipient);
// The stretch of a line that names the recipient the result mail went to.
const text::Regex& result_mail_sent_pattern();

inline constexpr std::string_view WRITING_WORKBOOK = "Excelファイルに書き込み中";
inline constexpr std::string_view WORKBOOK_WRITTEN = "取得データファイルへの書き込み完了";
inline constexpr std::string_view CANDIDATE_SHEET = "予約候補シート";
inline constexpr std::string_view CANDIDATES_UPDATED = "予約候補シートを更新しました";
// An older hint; nothing writes it now, the display still words it.
inline constexpr std::string_view OPEN_WORKBOOK_HINT = "『取得データを開く』";
std::string writing_workbook_line();
std::string workbook_written_line();
std::string candidates_updated_line(int series);

inline constexpr std::string_view MAIL_CHECK_RECOVERED = "メールチェックが復旧しました";
std::string mail_check_recovered_line(int suppressed_errors);

// ---- The card check: a card that could not sign in has its cause told on the line after it.
inline constexpr std::string_view FAILURE_MARK = "❌";
std::string card_check_failed_line(std::string_view masked_card);
bool is_card_check_failed_line(std::string_view line);

// ---- Result lines: a run's closing counts. The display marks their success counts green.
inline constexpr std::string_view RESERVATION_RESULT = "予約結果:";
inline constexpr std::string_view FETCH_RESULT = "データ取得結果:";
// What every fetch result line holds ("データ取得結果:", "全図書館の取得結果:").
inline constexpr std::string_view ANY_FETCH_RESULT = "取得結果:";
// The extension run's result line; nothing writes it now, the display still marks it.
inline constexpr std::string_view EXTENSION_RESULT = "貸出延長結果:";
inline constexpr std::string_view RESULT_LINE_MARKERS[] = {
    RESERVATION_RESULT, ANY_FETCH_RESULT, FETCH_RESULT, EXTENSION_RESULT};
std::string reservation_result_line(std::size_t reserved, std::size_t already, std::size_t not_done);
std::string fetch_result_line(int succeeded, int cards, int failed, int retried, int retry_succeeded);
// "成功 3冊", "成功 2/3名": the success counts of a result line.
const text::Regex& success_count_pattern();
// A zero count of failures ("失敗 0件", "❌未完了：0冊"), which is no failure.
const text::Regex& zero_failure_pattern();
bool is_result_line(std::string_view line);

// The reservation engine's closing lists, in lines of up to eight books: "{list}: {a}、{b}…".
inline constexpr std::string_view RESERVED_BOOKS = "予約できた本";
inline constexpr std::string_view ALREADY_RESERVED_BOOKS = "予約済みだった本";
inline constexpr std::string_view NOT_RESERVED_BOOKS = "予約できなかった本";
std::string book_list_line(std::string_view list, std::string_view books);
// "{list}:", how each line of that list begins.
std::string book_list_head(std::string_view list);
inline constexpr std::string_view RESERVED_NOW = "今回の予約完了:";
std::string reserved_now_line(std::string_view series, int volume);
// A title of the want list, named by itself.
std::string reserved_now_line(std::string_view title);
// The engine's lines that count an application as a reservation: its result, its lists and
// each book it reserved.
bool is_reservation_outcome_line(std::string_view line);

// ---- The beginnings of lines the log area leaves out (the debug log keeps them).
// Tags of lines written for investigation.
inline constexpr std::string_view INVESTIGATION_TAGS[] = {
    MATCH_DEBUG_TAG, DEBUG_TAG_LOWER, DEBUG_TAG, RUN_ID_TAG, ATTACH_TAG, SUMMARY_TAG};
// Steps of the reservation engine that only matter when investigating.
const std::vector<std::string>& engine_step_heads();
// Openings of a run that the log area has already said in its own words.
inline constexpr std::string_view RUN_OPENING_HEADS[] = {SETTINGS_AUTOSAVED, SITE_FETCH_START, FETCH_START};

// Beginnings the display still knows that nothing in the program writes any more, so that a line
// of an older version in a debug log reads as it did; everything else recognised here has a writer.
inline constexpr std::string_view UNWRITTEN_HEADS[] = {
    DEBUG_TAG_LOWER, SEARCHING, SUBMITTING, FETCH_START, OPEN_WORKBOOK_HINT, EXTENSION_RESULT};

} // namespace shelfwise::messages
