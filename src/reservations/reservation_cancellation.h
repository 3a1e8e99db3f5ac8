// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// reservation_cancellation: cancelling reservations on the library site in two stages.
//
// Preparation only reads: it signs in with each card concerned, reads the reservation list with
// the site's reservation numbers and turns the chosen titles into a plan of exact numbers, each
// choice widened to the whole ordered set it belongs to. The caller shows the plan; execution then
// presses the site's cancel controls one reservation at a time, reading the list afresh before and
// after every press. Everything is bound to the reservation number: a list that cannot be read, a
// number that is not unique, a control that does not belong to its row, or a row or ordered set
// that changed since preparation stops the work instead of guessing.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <foundation/errors.h>
#include <foundation/run_progress.h>
#include <site/browser_launcher.h>

namespace shelfwise {

class OPACScraper;
namespace browser {
class Page;
}

// ==== Records ======================================================================================

// One reservation the user chose: the card number and the title as the workbook shows it.
struct CancellationTarget {
    std::string card;
    std::string title;
};

// One `tr[data-yoycod]` of a card's reservation list.
struct ReservationRow {
    std::string id;                 // the site's reservation number, decimal digits only
    std::string title;              // text of the row's first link, trimmed; empty without one
    std::string text;               // the whole text of the row
    bool enabled = false;           // the row's cancel control exists and is not disabled
    std::string action;             // that control's onclick attribute; empty without a control
    bool cancelled = false;         // the row says it is cancelled already
    std::vector<std::string> group; // numbers of the row's ordered set in list order; its own alone otherwise
};

// A planned cancellation: the row as preparation read it, with its card.
struct CancellationPlanEntry : ReservationRow {
    std::string card;
};

// The outcome of one planned cancellation (one of the texts below).
struct CancellationResult : CancellationPlanEntry {
    std::string result;
};

inline constexpr const char* CANCEL_RESULT_DONE = "取消済";
inline constexpr const char* CANCEL_RESULT_UNCONFIRMED = "取消未確認（図書館側の確認が必要）";
inline constexpr const char* CANCEL_RESULT_NOT_ACTIVE = "現在の有効な予約なし（再取得で確認）";
inline constexpr const char* CANCEL_RESULT_SKIPPED = "未実行（先行する取消結果が未確認）";
inline constexpr const char* CANCEL_RESULT_ERROR_PREFIX = "未完了・再取得が必要：";

inline constexpr const char* CANCEL_NO_NUMBERS_MESSAGE =
    "予約一覧の予約番号を取得できません。画面形式が変わった可能性があります。";
inline constexpr const char* CANCEL_DUPLICATE_NUMBER_MESSAGE = "予約番号が重複しているため取消を中止しました。";
inline constexpr const char* CANCEL_NUMBER_FORMAT_MESSAGE = "予約番号の形式を確認できないため取消を中止しました。";
inline constexpr const char* CANCEL_CONTROL_MISMATCH_MESSAGE = "取消ボタンと予約番号が一致しません。";
inline constexpr const char* CANCEL_NOT_UNIQUE_SUFFIX =
    "：現在の取消可能な予約を一意に特定できません。再取得してください。";
inline constexpr const char* CANCEL_SET_NOT_CANCELLABLE_MESSAGE =
    "順番予約の一部が取消不可です。図書館の予約状況を確認してください。";
inline constexpr const char* CANCEL_UNKNOWN_CARD_MESSAGE = "取消対象のカードが登録されていません。";
inline constexpr const char* CANCEL_ROW_CHANGED_MESSAGE =
    "確認後に予約内容・取消可否が変わりました。取消を中止します。";
inline constexpr const char* CANCEL_SET_CHANGED_MESSAGE = "確認後に順番予約の構成が変わりました。取消を中止します。";
// A title that is not exactly one cancellable reservation of its card. Carries the titles the card
// could cancel, in list order, so that the person can see what was meant (a typo, another card).
class CancellationTargetError : public AppError {
public:
    CancellationTargetError(const std::string& message, std::vector<std::string> cancellable_titles)
        : AppError(message), cancellable_titles_(std::move(cancellable_titles)) {}
    const char* kind() const noexcept override { return "CancellationTargetError"; }
    const std::vector<std::string>& cancellable_titles() const { return cancellable_titles_; }

private:
    std::vector<std::string> cancellable_titles_;
};

inline constexpr const char* CANCEL_CONTROL_NOT_UNIQUE_MESSAGE = "取消ボタンを一意に特定できません。";

// The longest reservation number taken as one: real numbers have well under twenty digits, and a
// longer run of digits is more likely a page that is not what it seems.
inline constexpr std::size_t MAX_RESERVATION_NUMBER_DIGITS = 20;

// Accessible names of the confirmation page's final button (the whole name).
inline const std::vector<std::string> CANCEL_CONFIRM_BUTTON_NAMES = {"取消する", "予約を取り消す", "取消実行"};

// ==== Operations ===================================================================================

// Comparison form of a title: NFKC, then every white-space character removed.
std::string exact_title(const std::string& text);

// The card's reservation rows: opens the reservation list through _get_reservations (card_index
// names the card in its lines) and reads its rows. Fails with a message.
std::vector<ReservationRow> read_rows(OPACScraper& scraper, browser::Page& page, int card_index);

// The rows of the list page shown now; list_has_records tells whether the list's own reading
// found reservations (a list with reservations but no numbered rows is refused).
std::vector<ReservationRow> read_rows_on_page(browser::Page& page, bool list_has_records);

// The row rules over what the page script collected: [{id, title, text, control: null |
// {onclick, disabled}}, ...] in list order. Fails with a message.
std::vector<ReservationRow> rows_from_page_data(const nlohmann::json& raw_rows, bool list_has_records);

// True when onclick is exactly a call of yoykCancel with the number as its only, quoted argument.
bool is_cancel_call_for(const std::string& onclick, const std::string& number);

// One card's plan: every target's row, widened to its ordered set, in list order. A target whose
// only rows are cancelled already, and members of its set cancelled already, are left out and
// their titles added to already_cancelled (when given). Fails with a message.
std::vector<CancellationPlanEntry> select_plan(const std::vector<ReservationRow>& rows,
                                               const std::vector<CancellationTarget>& targets,
                                               const std::string& card_number,
                                               std::vector<std::string>* already_cancelled = nullptr);

// The fresh read before a press: true when the entry may be pressed, false when its reservation
// is no longer active (nothing to press). Fails with a message when its row, or any row of its
// ordered set, is no longer what the user confirmed: a title or control changed, a member joined,
// left or was cancelled elsewhere. card_plan: the card's entries; cancelled_here: the numbers this
// run has cancelled on the card so far.
bool may_press(const std::vector<ReservationRow>& rows_now,
               const CancellationPlanEntry& entry,
               const std::vector<CancellationPlanEntry>& card_plan,
               const std::set<std::string>& cancelled_here);

// Preparation: reads only. cards: [{card_number, password (decrypted)}, ...]. Fails with the
// first error; nothing has been changed on the site. `progress` hears each card concerned
// (card i of the cards of the targets) at サインイン and 予約一覧.
std::vector<CancellationPlanEntry> prepare_cancellations(OPACScraper& scraper,
                                                         const nlohmann::json& cards,
                                                         const std::vector<CancellationTarget>& targets,
                                                         const LogCallback& log = {},
                                                         const ProgressCallback& progress = {});

// Execution of a plan: one result per plan entry, in the order they were produced. Never fails
// for a site problem; an error ends only the card it happened on. `progress` hears each card of
// the plan at サインイン and, for every entry, 予約一覧 (the read before the press), 申込み (the
// press) and 確認 (the read that decides).
std::vector<CancellationResult> execute_cancellations(OPACScraper& scraper,
                                                      const nlohmann::json& cards,
                                                      const std::vector<CancellationPlanEntry>& plan,
                                                      const LogCallback& log = {},
                                                      const ProgressCallback& progress = {});

// The page scripts, fixed texts that take every value as their argument (exposed for tests).
const std::string& cancellation_rows_script();

} // namespace shelfwise
