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
};

using ProgressCallback = std::function<void(const RunProgress&)>;

// "サインイン", "貸出一覧", ...
const char* run_step_name(RunStep step);

// "カード 2/3・貸出一覧", with "（再処理）" on a retry; "保存" alone after the cards.
std::string run_progress_text(const RunProgress& progress);

// The share of the run done, 0 to 1000: whole cards behind, and the card in hand by its step
// among the steps a card of this kind of run goes through.
int run_progress_permille(const RunProgress& progress);

} // namespace shelfwise
