// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"

namespace shelfwise::messages {
namespace {

// Composes log and mail sentences, and recognises some of them again in finished lines. Builders
// concatenate their arguments with the constants of messages.h, mostly through line() and str(),
// and return a new string. The recognisers compare a beginning, look for a word inside the line,
// or hand out a regular expression for the caller to apply. Builder and recogniser therefore
// depend on the same spacing, colons and brackets, which have to change together. What outlives a
// call is the function-local patterns and the list of step heads, each made on first use.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}
// Views are copied into strings so that + can join them; the finished line owns its text and does
// not depend on how long the arguments live.
std::string str(std::string_view s) {
    return std::string(s);
}

} // namespace

std::string line(std::string_view head, std::string_view detail) {
    return str(head) + " " + str(detail);
}

std::string run_id_line(std::string_view run_id, std::string_view text) {
    // The tag brings the opening bracket and the closing one is added here: id "ab12" with text
    // "x" becomes "[run_id=ab12] x".
    return str(RUN_ID_TAG) + str(run_id) + "] " + str(text);
}

std::string dialog_detected_line(std::string_view classification, std::string_view message) {
    // The message goes in word for word, because is_overdue_dialog_line() looks for the site's
    // words in it.
    return str(DIALOG_TAG) + " 検出: type=" + str(classification) + " message=" + str(message);
}
std::string dialog_accepted_line(std::string_view classification) {
    return str(DIALOG_TAG) + " OK完了: type=" + str(classification);
}
std::string dialog_accept_failed_line(std::string_view classification, std::string_view error) {
    return str(DIALOG_TAG) + " OK失敗: type=" + str(classification) + " error=" + str(error);
}
bool is_overdue_dialog_line(std::string_view line) {
    // Both tests are needed: the tag also begins the lines about the answer to a dialog, and the
    // words by themselves could stand in an unrelated line.
    return starts_with(line, DIALOG_TAG) && contains(line, OVERDUE_DIALOG_WORDS);
}

std::string reservation_run_start_line(std::size_t items) {
    return str(RESERVATION_RUN_START) + "（対象: " + std::to_string(items) + "冊）";
}
std::string fetch_run_start_line(std::size_t cards) {
    return str(FETCH_RUN_START) + ": " + std::to_string(cards) + "名";
}
bool starts_a_run(std::string_view line) {
    // Searches the whole line, so text in front of the sentence does no harm. The line of
    // site_fetch_start_line() does not count as a start, as it lacks the "図書館" that
    // FETCH_RUN_START begins with.
    return contains(line, RESERVATION_RUN_START) || contains(line, FETCH_RUN_START);
}

std::string card_line(int position, std::string_view rest) {
    return "ユーザー " + std::to_string(position) + ": " + str(rest);
}
std::string card_position_line(int position, std::string_view tail, std::string_view rest) {
    // Built on card_line() so that both kinds share one opening. Position 2 and tail "1234" give
    // "ユーザー 2: ID末尾1234 …", from which card_position_pattern() takes "2" and "1234"; the tail has
    // to be digits for that.
    return card_line(position, "ID末尾" + str(tail) + " " + str(rest));
}
// Compiled once; Regex is safe to share between threads.
const text::Regex& card_position_pattern() {
    static const text::Regex re(R"(ユーザー\s+(\d+):\s*ID末尾(\d+))");
    return re;
}
std::string first_search_line(std::optional<int> count) {
    // An optional that holds 0 prints "0件"; an empty one prints "不明件".
    return "初回検索" + (count ? std::to_string(*count) : std::string("不明")) + "件から対象巻を照合します";
}
const text::Regex& card_progress_pattern() {
    // Anchored at the start, so a line that mentions a card further on does not match. What
    // follows the colon or the "件" is not looked at.
    static const text::Regex re(R"(^(?:ユーザー\s+\d+:|初回検索\d+件))");
    return re;
}

std::string guard_card_check_line(std::size_t card, std::size_t cards) {
    // Cards count from 1 here, since is_first_guard_card_check() looks for the number 1.
    return str(GUARD_CARD_CHECK) + " " + std::to_string(card) + "/" + std::to_string(cards);
}
bool is_first_guard_card_check(std::string_view line) {
    // The slash keeps later cards out: "カード 1/12" matches, while "カード 10/12" and "カード 11/12" do
    // not. The searched text spans the end of the constant and the blank and number the builder
    // adds, so a change to either breaks it.
    return starts_with(line, GUARD_CARD_CHECK) && contains(line, "カード 1/");
}

std::string card_assignment_rule_line(int limit) {
    return line(CARD_ASSIGNMENT_RULE,
                "予約ユーザー指定がある候補は指定IDへ、未指定の候補は登録順で空き枠のあるIDへ割り当てます（上限" +
                    std::to_string(limit) + "冊/ID）。");
}
std::string reservation_count_line(std::size_t existing, int limit, int free_slots) {
    // For 3, 10 and 7 the line reads "現在の予約数: 3/10、今回割当可能: 7冊". The free slots are printed as
    // passed in, not worked out from the other two numbers.
    return line(RESERVATION_COUNT,
                std::to_string(existing) + "/" + std::to_string(limit) +
                    "、今回割当可能: " + std::to_string(free_slots) + "冊");
}
std::string next_result_page_line(int from) {
    return line(NEXT_RESULT_PAGE, std::to_string(from) + "件目から");
}
std::string volume_filter_fallback_line() {
    // The constant stops in the middle of the sentence, so the rest is joined without the blank
    // that line() would insert.
    return str(VOLUME_FILTER_FALLBACK) + "安全に特定できなかったため、初回条件から再検索して照合します";
}
std::string title_search_line(std::string_view query, int volume) {
    return line(TITLE_SEARCH, str(query) + " -> " + std::to_string(volume) + "巻");
}
std::string title_search_line(std::string_view query, std::string_view title) {
    return line(TITLE_SEARCH, str(query) + " -> " + str(title));
}
std::string pickup_order_line(int place, std::string_view volume) {
    // PICKUP_ORDER ends in a blank of its own, so the number follows directly: "受取順 2: …".
    return str(PICKUP_ORDER) + std::to_string(place) + ": " + str(volume);
}
std::string unconfirmed_screen_line(std::string_view screen, std::string_view detail) {
    return line(UNCONFIRMED_SCREEN, str(screen) + " / " + str(detail));
}
std::string check_list_for_unconfirmed_line() {
    return str(CHECK_LIST_FOR_UNCONFIRMED) + "予約状況一覧で実登録を確認します";
}
std::string held_for_next_card_line(std::size_t count, int limit) {
    // The constant stands in the middle of this sentence, so a reader has to search for it;
    // comparing the beginning of the line would fail.
    return std::to_string(count) + "冊をまとめて予約すると上限" + std::to_string(limit) + "件を超えるため、" +
           str(HELD_FOR_NEXT_CARD) + "します。保留したまとまりは次の登録ユーザーで優先して再確認します。";
}

std::string unknown_reservation_dialog_line(std::string_view message) {
    return line(UNKNOWN_RESERVATION_DIALOG, message);
}
bool is_ready_notice_dialog_line(std::string_view line) {
    if (!starts_with(line, UNKNOWN_RESERVATION_DIALOG))
        return false;
    // All the words must occur, in whatever order and with other text between them; one missing
    // word leaves the dialog an unknown one.
    for (auto words : READY_NOTICE_WORDS)
        if (!contains(line, words))
            return false;
    return true;
}

std::string card_assignment_line(std::string_view tail, std::string_view titles, bool preferred_card) {
    // The two endings in brackets are spelled out again in card_assignment_pattern(); reword both
    // places together, or the titles can no longer be taken from the line.
    return "ID末尾" + str(tail) + "に割り当て: " + str(titles) + "（" +
           (preferred_card ? "予約ユーザー指定" : "未指定のため登録順") + "）";
}
const text::Regex& card_assignment_pattern() {
    // The lazy group runs up to the first bracket that holds one of the two endings, so brackets
    // inside a title survive: "ID末尾1234に割り当て: A（上）、B（予約ユーザー指定）" gives "A（上）、B". DOTALL lets titles
    // contain line breaks.
    static const text::Regex re(R"(^ID末尾\d+に割り当て:\s*(.+?)（(?:未指定のため登録順|予約ユーザー指定)）)",
                                text::Regex::DOTALL);
    return re;
}

std::string volume_not_found_line(std::string_view label) {
    // NOT_FOUND_REASON opens the bracket that the literal closes, so cutting the line at that
    // constant leaves the label without its guess.
    return line(VOLUME_NOT_FOUND, str(label) + str(NOT_FOUND_REASON) + "・所蔵なし・シリーズ完結の可能性があります）");
}

std::string search_error_line(std::string_view item, std::string_view reason) {
    return "検索エラー: " + str(item) + " - " + str(reason);
}
const text::Regex& search_error_pattern() {
    // The item ends at the first hyphen with white space on both sides: "検索エラー: A-1 - Timeout"
    // gives "A-1" and "Timeout". DOTALL keeps a reason of several lines whole.
    static const text::Regex re(R"(^検索エラー:\s*(.+?)\s+-\s+(.*)$)", text::Regex::DOTALL);
    return re;
}

std::string settings_autosaved_line() {
    return "[INFO] " + str(SETTINGS_AUTOSAVED);
}
std::string site_fetch_start_line(int cards) {
    return str(SITE_FETCH_START) + ": " + std::to_string(cards) + "名のユーザーを順次処理中...";
}

std::string reservation_targets_line(std::size_t items, int ordered_sets) {
    std::string text = "予約対象: " + std::to_string(items) + "冊";
    // Zero or a negative count leaves the bracket out; 5 items with 2 sets give "予約対象:
    // 5冊（受取順を指定するセット: 2件）".
    if (ordered_sets > 0)
        text += "（受取順を指定するセット: " + std::to_string(ordered_sets) + "件）";
    return text;
}
const text::Regex& reservation_targets_count_pattern() {
    static const text::Regex re(R"(予約対象:\s*\d+冊)");
    return re;
}

std::string attachment_line(std::string_view file, std::string_view size_with_separators) {
    // The leading tag is one of INVESTIGATION_TAGS, which sets this line apart from the one
    // mail_attachment_line() builds from the same parts. The size comes as text, already grouped
    // by the caller.
    return str(ATTACH_TAG) + " " + line(ATTACHMENT, str(file) + " (" + str(size_with_separators) + " bytes)");
}
std::string mail_attachment_line(std::string_view file, std::string_view size_with_separators) {
    return "📎 " + line(ATTACHMENT, str(file) + " (" + str(size_with_separators) + " bytes)");
}

std::string result_mail_sending_line() {
    return str(RESULT_MAIL_SENDING) + "...";
}
std::string result_mail_sent_line(std::string_view recipient) {
    return "✅ 処理結果を " + str(recipient) + " に送信しました";
}
const text::Regex& result_mail_sent_pattern() {
    // The recipient is matched lazily between the blanks the builder puts around it, and there is
    // no group: the match covers the whole sentence, not the address alone.
    static const text::Regex re(R"(✅\s*処理結果を\s+.*?\s+に送信しました)");
    return re;
}

std::string writing_workbook_line() {
    return str(WRITING_WORKBOOK) + "...";
}
std::string workbook_written_line() {
    return str(WORKBOOK_WRITTEN);
}
std::string candidates_updated_line(int series) {
    return str(CANDIDATES_UPDATED) + ": " + std::to_string(series) + "シリーズ";
}

std::string mail_check_recovered_line(int suppressed_errors) {
    return str(MAIL_CHECK_RECOVERED) + "（重複エラー通知" + std::to_string(suppressed_errors) + "回省略）";
}

std::string card_check_failed_line(std::string_view masked_card) {
    return "  " + str(FAILURE_MARK) + " " + str(masked_card) + ": 接続失敗";
}
bool is_card_check_failed_line(std::string_view line) {
    // Searches the whole line because the builder indents the mark by two blanks. Any line that
    // holds the mark counts, whoever wrote it.
    return contains(line, FAILURE_MARK);
}

std::string reservation_result_line(std::size_t reserved, std::size_t already, std::size_t not_done) {
    // The spacing and units suit the patterns below: in "成功 3冊 / 既予約 1冊 / 未完了 0冊"
    // success_count_pattern() finds "成功 3冊" and zero_failure_pattern() finds "未完了 0冊".
    return line(RESERVATION_RESULT,
                "成功 " + std::to_string(reserved) + "冊 / 既予約 " + std::to_string(already) + "冊 / 未完了 " +
                    std::to_string(not_done) + "冊");
}
std::string fetch_result_line(int succeeded, int cards, int failed, int retried, int retry_succeeded) {
    return line(FETCH_RESULT,
                "成功" + std::to_string(succeeded) + "/" + std::to_string(cards) + "名, 失敗" + std::to_string(failed) +
                    "名（再処理" + std::to_string(retried) + "名、再処理成功" + std::to_string(retry_succeeded) +
                    "名）");
}
const text::Regex& success_count_pattern() {
    // Not anchored, so in a fetch result it finds "成功2/3名" and also the "成功1名" inside "再処理成功1名".
    // The total after the slash is optional.
    static const text::Regex re(R"(成功\s*\d+(?:/\d+)?\s*[冊名件人])");
    return re;
}
bool is_result_line(std::string_view line) {
    for (auto marker : RESULT_LINE_MARKERS)
        if (contains(line, marker))
            return true;
    return false;
}
const text::Regex& zero_failure_pattern() {
    // The zero must follow the word directly, apart from blanks and a colon, so "失敗 10件" does not
    // match. A leading ❌ becomes part of the match, which lets a caller treat mark and count as
    // one.
    static const text::Regex re(R"((?:❌\s*)?(?:失敗|未完了)\s*[:：]?\s*0\s*[件冊名人](?!\d))");
    return re;
}

std::string book_list_line(std::string_view list, std::string_view books) {
    return book_list_head(list) + " " + str(books);
}
std::string book_list_head(std::string_view list) {
    return str(list) + ":";
}
std::string reserved_now_line(std::string_view series, int volume) {
    return line(RESERVED_NOW, str(series) + " " + std::to_string(volume) + "巻");
}
std::string reserved_now_line(std::string_view title) {
    return line(RESERVED_NOW, str(title));
}
bool is_reservation_outcome_line(std::string_view line) {
    // The blank after the head is part of the test, as line() and book_list_line() both write one
    // there; a longer word that merely starts like a head is not taken for it.
    const auto begins = [line](std::string_view head) { return starts_with(line, str(head) + " "); };
    return begins(RESERVED_NOW) || begins(RESERVATION_RESULT) || begins(book_list_head(RESERVED_BOOKS)) ||
           begins(book_list_head(ALREADY_RESERVED_BOOKS)) || begins(book_list_head(NOT_RESERVED_BOOKS));
}

const std::vector<std::string>& engine_step_heads() {
    // Holds strings rather than views because book_list_head() makes its result at run time, and a
    // view of that would dangle. The reference returned stays valid until the program ends.
    static const std::vector<std::string> heads = {
        str(CARD_ASSIGNMENT_RULE),
        str(RESERVATION_COUNT),
        str(VOLUME_FILTER),
        str(NEXT_RESULT_PAGE),
        str(VOLUME_FILTER_FALLBACK),
        str(SEARCHING),
        str(TITLE_SEARCH),
        str(PICKUP_ORDER),
        str(LIST_ROW_TO_CART),
        str(CART_REACHED),
        str(RESULT_TO_CONFIRMATION),
        str(DETAIL_PAGE_RESERVE_NOW),
        str(LIST_ROW_TO_CONFIRMATION),
        str(SINGLE_RESULT_TO_CONFIRMATION),
        str(SUBMITTING),
        str(UNCONFIRMED_SCREEN),
        str(CHECK_LIST_FOR_UNCONFIRMED),
        book_list_head(RESERVED_BOOKS),
        book_list_head(NOT_RESERVED_BOOKS),
    };
    return heads;
}

} // namespace shelfwise::messages
