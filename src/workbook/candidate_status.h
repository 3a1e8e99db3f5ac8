// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The statuses of the candidate sheet's 状態 column and of each volume's recorded outcome, as one
// type. The texts are what workbooks store, so they never change; from_text also reads the forms
// earlier versions and composed row states left behind (a status followed by a detail, such as
// "対象巻なし（6巻）" or "一部予約済 (1/3冊) …"). Every other layer compares statuses through this
// header, never by their texts.

#include <optional>
#include <string>
#include <string_view>

namespace shelfwise {

enum class CandidateStatus {
    // States the sheet itself gives a row.
    NOT_SEARCHED,        // 未検索
    SEARCH_WORDS_NEEDED, // 検索語要確認
    WAITING_SERIES,      // 予約待ちのため保留
    INPUT_TO_CHECK,      // 入力要確認
    ALREADY_RESERVED,    // 予約済のため対象外
    RESERVED,            // 予約済
    PARTLY_RESERVED,     // 一部予約済, followed by the counts and the volumes' statuses
    AWAITING_RESEARCH,   // 一部予約済（再検索待ち）
    UNPROCESSED,         // 未処理: a volume of the batch without an outcome
    // What a reservation run reports for a volume.
    NOT_REFLECTED,           // submitted, but not in the card's reservation list
    LIST_UNREADABLE,         // the list could not be read after submitting
    ORDERED_INCOMPLETE,      // an ordered batch lacked a volume before searching
    ORDERED_PARTLY_FOUND,    // an ordered batch lacked a volume in the catalogue
    WITHOUT_EDITION,         // no edition label while the strict setting asks for one
    PREFERRED_USER_UNKNOWN,  // the requested card is not registered
    NO_FREE_SLOT,            // no card had free reservation slots
    PREFERRED_USER_FULL,     // the requested card had none
    LEFT_AFTER_UNCONFIRMED,  // stopped after an earlier submission stayed unconfirmed
    LEFT_AFTER_CARD_FAILURE, // stopped after the card's sign-in or a page failed
    TOO_MANY_HITS,
    SEARCH_TIMEOUT,
    SEARCH_FAILED,
    NOT_FOUND,          // 検索結果なし
    NO_VOLUME,          // 対象巻なし, as the sheet stores every report that starts so
    NO_VOLUME_REPORTED, // 対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）, as the run reports it
    MATCH_FAILED,       // hits, none of them the volume or the series
    SEVERAL_CANDIDATES, // more than one hit could be the volume
    NO_RESERVE_BUTTON,  // the volume was found without a control to reserve it
    RESULTS_INCOMPLETE, // the result pages could not be read to their end
    ON_LOAN,            // the family has the volume on loan
    READ_RECENTLY,      // the family read it recently
};

// The text the sheet stores.
const std::string& to_text(CandidateStatus status);

// The status of a text as a cell or an outcome holds it: a status's text (or its NFKC form, as
// rows are compared normalised), or a status followed by a detail where the sheet has always
// allowed one: 予約未成立…, 予約結果未確認…, 対象巻なし…, 検索結果なし…, 一部予約済…, 未検索….
// Absent for anything else (an empty cell, a user's own text, a list of volumes' statuses).
std::optional<CandidateStatus> from_text(std::string_view text);

// How the sheet stores a reported status: NO_VOLUME_REPORTED as NO_VOLUME, the rest as they are.
CandidateStatus stored_form(CandidateStatus status);

// The volume needs nothing more: reserved, or already on the card's list.
bool is_done(CandidateStatus status);
// The family holds the volume already (on loan, read recently).
bool is_held(CandidateStatus status);
// Submitted without a confirmation: not retried on the same day.
bool is_unconfirmed(CandidateStatus status);
// The search found nothing to reserve: not retried with the same search words.
bool is_nothing_found(CandidateStatus status);

// The same four over a stored text (false for a text that holds no status).
bool text_is_done(std::string_view text);
bool text_is_held(std::string_view text);
bool text_is_unconfirmed(std::string_view text);
bool text_is_nothing_found(std::string_view text);
// The text is, or any state that mentions, a series waiting for a reservation (予約待ち, also in a
// list of volumes' statuses and in the forms earlier versions wrote).
bool text_says_waiting(std::string_view text);

// A composed row state: "一部予約済 ({complete}/{count}冊) {details}".
std::string partly_reserved_text(int complete, int count, const std::string& details);
// One volume's part of a composed row state: "{volume}巻:{status}", 未処理 for an empty one.
std::string volume_detail(int volume, std::string_view status);

// The look of a status cell, by the first rule that applies to its text (composed states and
// texts of earlier versions included).
enum class StatusTone { PLAIN, SLOTS_SHORT, WORDS_TO_CHECK, WAITING, RESERVED, FAILED, NOTHING_FOUND };
StatusTone status_tone(std::string_view text);

} // namespace shelfwise
