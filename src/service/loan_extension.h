// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Extending the loans due soon, shared by shelfwise-cli extend and the automatic extension of a
// fetch (自動延長, a setting of each library profile): which loans of the lists just read are
// asked for, the presses through the site automation with every attempt written down before and
// after them (extension_attempts.h) and in the audit log, and the sentences that tell the family
// what came of it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <service/extension_attempts.h>

#include <foundation/config_manager.h>
#include <foundation/run_progress.h>
#include <site/scraper.h>

namespace shelfwise::loan_extension {

inline constexpr int DEFAULT_DUE_WITHIN_DAYS = 2;
// The most days a loan may be asked ahead of its due date: far beyond any site's loan period.
inline constexpr int MAX_DUE_WITHIN_DAYS = 365;

// Keys of a library profile.
inline constexpr const char* AUTO_ENABLED_KEY = "auto_extend_enabled";
inline constexpr const char* AUTO_DAYS_KEY = "auto_extend_due_within_days";

struct AutoSettings {
    bool enabled = false;
    int due_within_days = DEFAULT_DUE_WITHIN_DAYS;
};
// The automatic extension of the configuration's active library (its profile in "libraries");
// off when the profile says nothing, the days clamped to 0..MAX_DUE_WITHIN_DAYS.
AutoSettings auto_settings(const Config& config);

// One loan of a card's list and what a run does with it.
struct LoanPlan {
    LoanExtensionTarget target;
    bool due_soon = false; // due within the asked days
    std::string not_asked; // why a loan due soon is not asked for (empty: it is)
};

// The loans in list order; a loan due today counts as due within any number of days. A loan due
// soon is not asked for when its due date cannot be read or the attempts say it was asked today
// or refused within a day.
std::vector<LoanPlan> plan_loans(const std::vector<LoanRecord>& loans,
                                 int due_within_days,
                                 const std::string& library,
                                 const extension_attempts::Store& attempts,
                                 std::chrono::system_clock::time_point now);

// The presses: each target written down as asked before them and with its outcome after them,
// every outcome in the audit log. A store that cannot be saved afterwards is said through warn.
// Throws what execute_loan_extensions throws (no browser) and a first save's failure.
std::vector<LoanExtensionResult> extend(OPACScraper& scraper,
                                        const Config& users,
                                        const std::vector<LoanExtensionTarget>& targets,
                                        const std::string& library,
                                        extension_attempts::Store& attempts,
                                        const RunContext& run,
                                        const std::function<void(const std::string&)>& warn);

// "延長完了" with its new due date.
bool is_extended(const LoanExtensionResult& result);
// A card counts as failed when it could not be signed in to or its loan could not be handled; a
// refusal of the site is an answer, not a failure.
bool is_card_failure(const LoanExtensionResult& result);
// A 延長不可 decided from the list row alone (no control, most extensions made) pressed nothing.
bool was_pressed(const LoanExtensionResult& result);

// "書名（ID末尾1234）"
std::string book_label(const std::string& title, const std::string& card);
// One line per result: 延長しました / 延長を申し込む予定 (a rehearsal) / 延長できません.
std::string result_line(const LoanExtensionResult& result);

// The 【いま対応が必要なこと】 lines of an automatic extension, one per loan asked for: what was
// extended to when, and what was not and why, with what the family has to do about it. A refused
// loan due by tomorrow has none: its due line says already that it must go back.
std::vector<std::string> attention_lines(const std::vector<LoanExtensionResult>& results,
                                         std::chrono::system_clock::time_point now);

} // namespace shelfwise::loan_extension
