// SPDX-License-Identifier: GPL-3.0-or-later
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
    std::string text = "カード " + std::to_string(progress.card) + "/" + std::to_string(progress.card_count) + "・";
    if (progress.item_count > 1 && progress.item >= 1)
        text += std::to_string(progress.item_count) + "件中" + std::to_string(progress.item) + "件目・";
    text += run_step_name(progress.step);
    if (progress.attempt > 1)
        text += "（再処理）";
    return text;
}

int run_progress_permille(const RunProgress& progress) {
    if (progress.step == RunStep::SAVE)
        return 1000;
    if (progress.card_count <= 0)
        return 0;
    double card_share = 0;
    if (progress.item >= 1 && progress.item_count >= 1) {
        // A card with entries: its sign-in, then one equal part per entry, each of a list read,
        // the press and the check that follows it.
        const int item = std::min(progress.item, progress.item_count);
        const int sub = progress.step == RunStep::SUBMIT ? 1 : progress.step == RunStep::CONFIRM ? 2 : 0;
        card_share = (item + sub / 3.0) / (progress.item_count + 1);
    } else {
        // A card goes through at most four steps before the next (sign-in, then two lists or a
        // search, an application and its check); each step entered counts as that much of the
        // card begun. The steps of a reservation card (a search, its application, its check, the
        // next search) all count as its fourth, so a card's share never goes back.
        card_share = std::min(static_cast<int>(progress.step), 3) / 4.0;
    }
    const int card = std::clamp(progress.card, 1, progress.card_count);
    const int passes = std::max(progress.pass_count, 1);
    const int pass = std::clamp(progress.pass, 1, passes);
    const double done = (pass - 1) * progress.card_count + (card - 1) + card_share;
    return static_cast<int>(done * 950 / (passes * progress.card_count));
}

void report_progress(const ProgressCallback& progress, const RunProgress& where) noexcept {
    if (!progress)
        return;
    try {
        progress(where);
    } catch (...) {
        // a progress display never stops a run
    }
}

ProgressCallback progress_in_pass(ProgressCallback progress, int pass, int pass_count) {
    if (!progress)
        return {};
    return [progress = std::move(progress), pass, pass_count](const RunProgress& where) {
        RunProgress marked = where;
        marked.pass = pass;
        marked.pass_count = pass_count;
        progress(marked);
    };
}

CardProgress::CardProgress(ProgressCallback progress, int card, int card_count, int attempt)
    : progress_(std::move(progress)), card_(card), card_count_(card_count), attempt_(attempt) {}

void CardProgress::operator()(RunStep step) const noexcept {
    RunProgress where{card_, card_count_, step, attempt_};
    where.item = item_;
    where.item_count = item_count_;
    report_progress(progress_, where);
}

CardProgress CardProgress::entry(int item, int item_count) const {
    CardProgress progress = *this;
    progress.item_ = item;
    progress.item_count_ = item_count;
    return progress;
}

} // namespace shelfwise
