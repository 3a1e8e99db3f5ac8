// SPDX-License-Identifier: GPL-3.0-or-later
#include "candidate_status.h"

#include <array>
#include <functional>
#include <map>
#include <utility>

#include <foundation/text.h>

namespace shelfwise {
namespace {

using S = CandidateStatus;

// Each enumerator needs exactly one entry here, because to_text uses the enumerator as an index
// and from_text builds its lookup from the same pairs. A new status therefore needs its entry and
// a larger array size together.
constexpr std::array<std::pair<S, std::string_view>, 31> TEXTS = {{
    {S::NOT_SEARCHED, "未検索"},
    {S::SEARCH_WORDS_NEEDED, "検索語要確認"},
    {S::WAITING_SERIES, "予約待ちのため保留"},
    {S::INPUT_TO_CHECK, "入力要確認"},
    {S::ALREADY_RESERVED, "予約済のため対象外"},
    {S::RESERVED, "予約済"},
    {S::PARTLY_RESERVED, "一部予約済"},
    {S::AWAITING_RESEARCH, "一部予約済（再検索待ち）"},
    {S::UNPROCESSED, "未処理"},
    {S::NOT_REFLECTED, "予約未成立（一覧未反映）"},
    {S::LIST_UNREADABLE, "予約結果未確認（一覧取得失敗）"},
    {S::ORDERED_INCOMPLETE, "予約未実行（順番予約の対象巻不足）"},
    {S::ORDERED_PARTLY_FOUND, "予約未実行（対象巻不足）"},
    {S::WITHOUT_EDITION, "版・叢書未設定のため自動予約対象外"},
    {S::PREFERRED_USER_UNKNOWN, "指定ユーザー未登録"},
    {S::NO_FREE_SLOT, "予約枠不足"},
    {S::PREFERRED_USER_FULL, "指定ユーザー予約枠不足"},
    {S::LEFT_AFTER_UNCONFIRMED, "未処理（前候補の結果未確認）"},
    {S::LEFT_AFTER_CARD_FAILURE, "未処理（ログイン・画面取得失敗）"},
    {S::TOO_MANY_HITS, "検索語要確認（1000件超過）"},
    {S::SEARCH_TIMEOUT, "検索失敗（タイムアウト）"},
    {S::SEARCH_FAILED, "検索失敗"},
    {S::NOT_FOUND, "検索結果なし"},
    {S::NO_VOLUME, "対象巻なし"},
    {S::NO_VOLUME_REPORTED, "対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）"},
    {S::MATCH_FAILED, "候補照合失敗（指定巻またはシリーズ条件に一致せず）"},
    {S::SEVERAL_CANDIDATES, "候補複数のため手動確認"},
    {S::NO_RESERVE_BUTTON, "予約ボタン未検出"},
    {S::RESULTS_INCOMPLETE, "検索結果を最後まで確認できないため保留"},
    {S::ON_LOAN, "貸出中のため対象外"},
    {S::READ_RECENTLY, "既読のため対象外"},
}};

// The statuses a cell may hold with a detail after them, matched by their beginning. None of them
// begins another's text, so their order does not matter.
constexpr std::array<S, 6> PREFIXED = {
    S::NOT_REFLECTED, S::LIST_UNREADABLE, S::NO_VOLUME, S::NOT_FOUND, S::PARTLY_RESERVED, S::NOT_SEARCHED};

// Where a prefixed status's detail begins: its text up to the first bracket.
std::string_view stem(S status) {
    // to_text returns a reference to a static string, so the view cut from it stays valid. For
    // NOT_REFLECTED, "予約未成立（一覧未反映）" gives "予約未成立"; a text without a bracket is kept whole, since
    // substr accepts npos as its length.
    const std::string_view text = to_text(status);
    return text.substr(0, text.find("（"));
}

// Every text and its NFKC form (the form normalised rows hold) to its status.
const std::map<std::string, S, std::less<>>& exact_texts() {
    // The transparent comparator std::less<> lets from_text look up a string_view without building
    // a string first.
    static const std::map<std::string, S, std::less<>> table = [] {
        std::map<std::string, S, std::less<>> map;
        for (const auto& [status, text] : TEXTS) {
            map.emplace(std::string(text), status);
            // NFKC turns the full-width brackets into ASCII ones, so "検索失敗（タイムアウト）" is also found
            // as "検索失敗(タイムアウト)". Where both forms are equal, emplace leaves the first entry alone.
            map.emplace(text::nfkc(text), status);
        }
        return map;
    }();
    return table;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <typename Rule> bool text_is(std::string_view text, Rule rule) {
    const auto status = from_text(text);
    return status && rule(*status);
}

// Stems that earlier versions and composed states carry, recognised inside a text.
constexpr std::string_view WAITING_STEM = "予約待ち";
// Lacks the 語 of today's 検索語要確認, so neither text contains the other and status_tone has to test
// for both.
constexpr std::string_view OLD_WORDS_TO_CHECK = "検索要確認";
constexpr std::string_view NOT_CONCLUDED_STEM = "未成立";
constexpr std::string_view FAILURE_STEM = "失敗";

} // namespace

// The table is filled by enumerator, so the order of TEXTS does not matter. The reference stays
// valid until the program ends.
const std::string& to_text(CandidateStatus status) {
    // Indexed by the enumerator.
    static const std::array<std::string, TEXTS.size()> texts = [] {
        std::array<std::string, TEXTS.size()> out;
        for (const auto& [s, text] : TEXTS)
            out[static_cast<std::size_t>(s)] = std::string(text);
        return out;
    }();
    return texts[static_cast<std::size_t>(status)];
}

// The exact lookup must come before the stems: "一部予約済（再検索待ち）" is AWAITING_RESEARCH, yet it also
// begins with the stem of PARTLY_RESERVED. "対象巻なし（6巻）" has no exact entry and falls through to
// NO_VOLUME by its stem.
std::optional<CandidateStatus> from_text(std::string_view text) {
    const auto& exact = exact_texts();
    if (const auto it = exact.find(text); it != exact.end())
        return it->second;
    for (S status : PREFIXED)
        if (starts_with(text, stem(status)))
            return status;
    return std::nullopt;
}

CandidateStatus stored_form(CandidateStatus status) {
    return status == S::NO_VOLUME_REPORTED ? S::NO_VOLUME : status;
}

// PARTLY_RESERVED is left out, as volumes of such a row are still open.
bool is_done(CandidateStatus status) {
    return status == S::RESERVED || status == S::ALREADY_RESERVED;
}

bool is_held(CandidateStatus status) {
    return status == S::ON_LOAN || status == S::READ_RECENTLY;
}

bool is_unconfirmed(CandidateStatus status) {
    return status == S::NOT_REFLECTED || status == S::LIST_UNREADABLE;
}

// Both forms of 対象巻なし count, because from_text tells the long reported text apart from the stored
// one.
bool is_nothing_found(CandidateStatus status) {
    return status == S::NOT_FOUND || status == S::NO_VOLUME || status == S::NO_VOLUME_REPORTED;
}

bool text_is_done(std::string_view text) {
    return text_is(text, [](S s) { return is_done(s); });
}

bool text_is_held(std::string_view text) {
    return text_is(text, [](S s) { return is_held(s); });
}

bool text_is_unconfirmed(std::string_view text) {
    return text_is(text, [](S s) { return is_unconfirmed(s); });
}

bool text_is_nothing_found(std::string_view text) {
    return text_is(text, [](S s) { return is_nothing_found(s); });
}

// Searches inside the text instead of going through from_text, which gives no status for a
// composed text such as "2巻:予約待ちのため保留".
bool text_says_waiting(std::string_view text) {
    return contains(text, WAITING_STEM);
}

// With 1, 3 and "1巻:予約済" this gives "一部予約済 (1/3冊) 1巻:予約済", which from_text reads back as
// PARTLY_RESERVED by its stem.
std::string partly_reserved_text(int complete, int count, const std::string& details) {
    return to_text(S::PARTLY_RESERVED) + " (" + std::to_string(complete) + "/" + std::to_string(count) + "冊) " +
           details;
}

std::string volume_detail(int volume, std::string_view status) {
    return std::to_string(volume) + "巻:" + (status.empty() ? to_text(S::UNPROCESSED) : std::string(status));
}

// The order of the tests decides composed texts that mention several states: "一部予約済 (1/2冊)
// 2巻:予約枠不足" contains 予約済 too, but shows as SLOTS_SHORT.
StatusTone status_tone(std::string_view text) {
    if (contains(text, to_text(S::NO_FREE_SLOT)))
        return StatusTone::SLOTS_SHORT;
    if (contains(text, to_text(S::SEARCH_WORDS_NEEDED)) || contains(text, OLD_WORDS_TO_CHECK))
        return StatusTone::WORDS_TO_CHECK;
    if (contains(text, WAITING_STEM))
        return StatusTone::WAITING;
    // Also matches 一部予約済 and 予約済のため対象外. Standing before the failure test, it gives a partly
    // reserved row with a failed volume the reserved look.
    if (contains(text, to_text(S::RESERVED)))
        return StatusTone::RESERVED;
    // The stem 失敗 covers search, matching, list and sign-in failures alike, also where it stands
    // inside the brackets.
    if (contains(text, NOT_CONCLUDED_STEM) || contains(text, FAILURE_STEM))
        return StatusTone::FAILED;
    if (contains(text, to_text(S::NO_VOLUME)) || contains(text, to_text(S::NOT_FOUND)))
        return StatusTone::NOTHING_FOUND;
    return StatusTone::PLAIN;
}

} // namespace shelfwise
