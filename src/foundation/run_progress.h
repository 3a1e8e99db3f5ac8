// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a long run stands, for a progress bar or an updating terminal line: which card of how
// many, and the step on it. Runs emit these themselves as they move on, so a front end never has
// to guess from the wording of log lines.

#include <functional>
#include <string>

namespace shelfwise {

enum class RunStep {
    SIGN_IN,      // サインイン
    LOANS,        // 貸出一覧
    RESERVATIONS, // 予約一覧
    SEARCH,       // 検索
    SUBMIT,       // 申込み
    CONFIRM,      // 確認
    SAVE,         // 保存
};

struct RunProgress {
    int card = 0;       // counted from 1; the last card for steps after the cards (保存)
    int card_count = 0; // cards in the run
    RunStep step = RunStep::SIGN_IN;
    int attempt = 1; // 2 on a card's one retry
    // A run that goes over its cards more than once (the reservation run reads every card's list
    // before it applies on the first) counts its passes, so its bar never runs backwards.
    int pass = 1; // counted from 1
    int pass_count = 1;
    // The entry of the card in hand (a loan to extend, a reservation to cancel), counted from 1,
    // for a step taken once per entry; 0 for the card's own steps and in runs without entries.
    int item = 0;
    int item_count = 0;
};

using ProgressCallback = std::function<void(const RunProgress&)>;

// Hands an event to the callback, if there is one; a failing display never stops a run.
void report_progress(const ProgressCallback& progress, const RunProgress& where) noexcept;

// The callback with every event marked as belonging to this pass of pass_count; empty for an
// empty callback.
ProgressCallback progress_in_pass(ProgressCallback progress, int pass, int pass_count);

// One card's share of a run's progress: the run's callback with the card's place fixed, so the
// code working on the card names only its steps. Does nothing without a callback.
class CardProgress {
public:
    CardProgress() = default;
    CardProgress(ProgressCallback progress, int card, int card_count, int attempt = 1);
    void operator()(RunStep step) const noexcept;
    // The same card's progress for entry `item` of item_count.
    CardProgress entry(int item, int item_count) const;

private:
    ProgressCallback progress_;
    int card_ = 0;
    int card_count_ = 0;
    int attempt_ = 1;
    int item_ = 0;
    int item_count_ = 0;
};

// "サインイン", "貸出一覧", ...
const char* run_step_name(RunStep step);

// "カード 2/3・貸出一覧", with "（再処理）" on a retry; "保存" alone after the cards. A step of
// one of several entries names it: "カード 1/2・3件中2件目・申込み".
std::string run_progress_text(const RunProgress& progress);

// The share of the run done, 0 to 1000: whole passes and cards behind, and the card in hand by
// its step among the steps a card of this kind of run goes through (and by its entries, when it
// has several). Events in a run's own order never make it smaller.
int run_progress_permille(const RunProgress& progress);

} // namespace shelfwise
