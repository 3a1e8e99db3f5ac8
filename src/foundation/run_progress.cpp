#include "run_progress.h"

#include <algorithm>

namespace shelfwise {

const char* run_step_name(RunStep step) {
    switch (step) {
    case RunStep::SIGN_IN:
        return "サインイン";
    case RunStep::LOANS:
        return "貸出一覧";
    case RunStep::RESERVATIONS:
        return "予約一覧";
    case RunStep::SEARCH:
        return "検索";
    case RunStep::SUBMIT:
        return "申込み";
    case RunStep::CONFIRM:
        return "確認";
    case RunStep::SAVE:
        return "保存";
    }
    return "";
}

std::string run_progress_text(const RunProgress& progress) {
    if (progress.step == RunStep::SAVE)
        return run_step_name(progress.step);
    std::string text = "カード " + std::to_string(progress.card) + "/" + std::to_string(progress.card_count) + "・" +
                       run_step_name(progress.step);
    if (progress.attempt > 1)
        text += "（再処理）";
    return text;
}

int run_progress_permille(const RunProgress& progress) {
    if (progress.card_count <= 0)
        return progress.step == RunStep::SAVE ? 1000 : 0;
    if (progress.step == RunStep::SAVE)
        return 1000;
    // A card goes through at most four steps before the next (sign-in, then two lists or a search,
    // an application and its check); each step entered counts as that much of the card begun.
    const int index = std::min(static_cast<int>(progress.step), 3);
    const int card = std::clamp(progress.card, 1, progress.card_count);
    const long done = static_cast<long>(card - 1) * 4 + index;
    return static_cast<int>(done * 950 / (static_cast<long>(progress.card_count) * 4));
}

} // namespace shelfwise
