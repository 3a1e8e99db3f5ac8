// SPDX-License-Identifier: GPL-3.0-or-later
#include "loan_extension.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include <foundation/debug_logger.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <platform/platform.h>
#include <site/scraper_support.h>
#include <workbook/attention.h>
#include <workbook/series_analysis.h>

namespace shelfwise::loan_extension {

namespace {

namespace chrono = std::chrono;

// Chooses the loans to extend, has the site automation press for them, and words the outcomes.
// plan_loans marks each loan as due soon or not and gives the reason when it is not to be asked
// for; extend takes the chosen targets, keeps the attempts store in step before and after the
// presses, and returns one record per result. The wording and the yes/no questions read those
// records by their status and message texts, so a changed status text must be changed in each of
// them. A key missing from a record reads as empty text.
std::string value_of(const Record& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

// Gives the calendar day on the local clock, held as a plain day number so that days can be added
// and compared. tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
chrono::sys_days local_day(chrono::system_clock::time_point now) {
    const std::tm local = platform::local_time(chrono::system_clock::to_time_t(now));
    return chrono::sys_days(chrono::year(local.tm_year + 1900) /
                            chrono::month(static_cast<unsigned>(local.tm_mon + 1)) /
                            chrono::day(static_cast<unsigned>(local.tm_mday)));
}

// What a result says of the press: pressed and extended, pressed and refused, pressed with an
// outcome not known, or never pressed (no control, no row, no sign-in), which does not count as
// having asked.
std::optional<extension_attempts::Outcome> pressed_outcome(const LoanExtensionResult& result) {
    using extension_attempts::Outcome;
    const std::string status = value_of(result, "status");
    if (status == "延長完了")
        return Outcome::EXTENDED;
    // 延長不可 covers both a refusal after a press and one read from the list row, so was_pressed has
    // to tell them apart by the message.
    if (status == "延長不可")
        return was_pressed(result) ? std::optional(Outcome::REFUSED) : std::nullopt;
    if (status == "延長確認要" || status == "延長失敗")
        return Outcome::ASKED;
    // Other statuses, such as ログイン失敗, end here; extend then forgets the mark it made beforehand.
    return std::nullopt;
}

// "2024/05/20" -> "5/20"; other texts as they are.
std::string month_day(const std::string& date) {
    if (const auto day = SeriesAnalysis::_parse_date(date))
        return std::to_string(static_cast<unsigned>(day->month())) + "/" +
               std::to_string(static_cast<unsigned>(day->day()));
    return date;
}

} // namespace

AutoSettings auto_settings(const Config& config) {
    AutoSettings settings;
    if (!config.is_object())
        return settings;
    const std::string active = text_member(config, "library_name");
    const auto libraries = config.find("libraries");
    if (libraries == config.end() || !libraries->is_array())
        return settings;
    for (const auto& profile : *libraries) {
        // The first profile with the active name decides; the loop ends there even when that
        // profile has neither key.
        if (!profile.is_object() || text_member(profile, "name") != active)
            continue;
        const auto enabled = profile.find(AUTO_ENABLED_KEY);
        // Only a JSON true switches it on; a text "true" or a number 1 leaves it off.
        settings.enabled = enabled != profile.end() && enabled->is_boolean() && enabled->get<bool>();
        const auto days = profile.find(AUTO_DAYS_KEY);
        // A value that is not an integer keeps the default of 2 days. Integers are clamped: 400
        // becomes 365 and -3 becomes 0.
        if (days != profile.end() && days->is_number_integer())
            settings.due_within_days =
                static_cast<int>(std::clamp<long long>(days->get<long long>(), 0, MAX_DUE_WITHIN_DAYS));
        break;
    }
    return settings;
}

std::vector<LoanPlan> plan_loans(const std::vector<LoanRecord>& loans,
                                 int due_within_days,
                                 const std::string& library,
                                 const extension_attempts::Store& attempts,
                                 chrono::system_clock::time_point now) {
    std::vector<LoanPlan> plans;
    // The last day still counts: on 2024/05/18 with 2 days it is 05/20, so a loan due 05/20 is due
    // soon and one due 05/21 is not. Overdue loans lie before it and are due soon too.
    const chrono::sys_days last_day = local_day(now) + chrono::days(due_within_days);
    long long row = 0;
    for (const auto& loan : loans) {
        LoanPlan plan;
        // The row number counts every loan from 1, including those not due, so it stays the
        // position in the list that was passed in.
        plan.target = {++row, value_of(loan, "ログインID"), value_of(loan, "書名"), value_of(loan, "返却日")};
        const auto due = SeriesAnalysis::_parse_date(plan.target.due_date_text);
        if (!due) {
            // No date to judge by (延長手続中 and the like): better not asked than asked twice.
            plan.due_soon = true;
            plan.not_asked = "返却期限を読み取れません（" + plan.target.due_date_text + "）";
        } else {
            plan.due_soon = chrono::sys_days(*due) <= last_day;
            if (plan.due_soon) {
                // The store is asked only about loans due soon; the others keep an empty
                // not_asked, so callers must look at due_soon as well.
                if (const auto why = attempts.why_not(library, plan.target.login_id, plan.target.title, now))
                    plan.not_asked = *why;
            }
        }
        plans.push_back(plan);
    }
    return plans;
}

std::vector<LoanExtensionResult> extend(OPACScraper& scraper,
                                        const Config& users,
                                        const std::vector<LoanExtensionTarget>& targets,
                                        const std::string& library,
                                        extension_attempts::Store& attempts,
                                        const RunContext& run,
                                        const std::function<void(const std::string&)>& warn) {
    const auto path = extension_attempts::Store::default_path();
    const auto now = chrono::system_clock::now();
    // All targets are marked and saved before the first press, so a run that ends midway leaves
    // them on disk as asked. If this save throws, nothing has been pressed yet.
    for (const auto& target : targets)
        attempts.record(library, target.login_id, target.title, extension_attempts::Outcome::ASKED, now);
    attempts.save(path);
    const auto results = scraper.execute_loan_extensions(users, targets, run);
    // Each result replaces the ASKED mark of its loan or removes it. A target that gets no result
    // keeps ASKED.
    for (const auto& result : results) {
        const auto outcome = pressed_outcome(result);
        if (outcome)
            attempts.record(library, value_of(result, "login_id"), value_of(result, "title"), *outcome, now);
        else
            attempts.forget(library, value_of(result, "login_id"), value_of(result, "title"), now);
        write_audit_log(outcome ? "INFO" : "WARN",
                        "loan_extension_attempt",
                        run.run_id,
                        {{"library_name", library},
                         {"card_number", value_of(result, "login_id")},
                         {"title", value_of(result, "title")},
                         {"pressed", outcome.has_value()},
                         {"status", value_of(result, "status")},
                         {"message", value_of(result, "message")},
                         {"old_due_date", value_of(result, "due_date_text")},
                         {"new_due_date", value_of(result, "new_due_date")}});
    }
    // The presses are already made at this point, so a failed save must not lose their results: it
    // goes to warn, when there is one, and the results are still returned.
    try {
        attempts.save(path);
    } catch (const std::exception& e) {
        if (warn)
            warn(std::string("[WARN] 延長の記録を保存できませんでした: ") + e.what());
    }
    return results;
}

bool is_extended(const LoanExtensionResult& result) {
    // Both parts are needed. A 延長完了 without a new date is not counted as extended, and
    // attention_lines then asks the family to check the loan.
    return value_of(result, "status") == "延長完了" && !value_of(result, "new_due_date").empty();
}

bool is_card_failure(const LoanExtensionResult& result) {
    const std::string status = value_of(result, "status");
    return status == "ログイン失敗" || status == "延長失敗" || status == "延長確認要";
}

bool was_pressed(const LoanExtensionResult& result) {
    const std::string message = value_of(result, "message");
    // rfind with position 0 tests whether the message begins with the text, so details may follow
    // it. The status is not looked at: the answer has meaning only for a 延長不可 result.
    return message.rfind(NO_EXTENSION_CONTROL_MESSAGE, 0) != 0 && message.rfind(RENEWALS_USED_UP_MESSAGE, 0) != 0;
}

std::string book_label(const std::string& title, const std::string& card) {
    return title + "（ID末尾" + scraper_support::last_four(card) + "）";
}

std::string result_line(const LoanExtensionResult& result) {
    const std::string label = book_label(value_of(result, "title"), value_of(result, "login_id"));
    const std::string status = value_of(result, "status");
    if (status == "延長完了")
        return "延長しました: " + label + " 新しい返却期限 " + value_of(result, "new_due_date");
    // 延長可能 is the rehearsal's status: the loan could be asked for, and the date shown is the
    // present one. Every status not named here falls through to the last line, with its message as
    // the reason.
    if (status == "延長可能")
        return "延長を申し込む予定: " + label + " 返却期限 " + value_of(result, "due_date_text");
    return "延長できません: " + label + " " + status + "（" + value_of(result, "message") + "）";
}

std::vector<std::string> attention_lines(const std::vector<LoanExtensionResult>& results,
                                         chrono::system_clock::time_point now) {
    const chrono::sys_days tomorrow = local_day(now) + chrono::days(1);
    std::vector<std::string> lines;
    for (const auto& result : results) {
        const auto due_day = SeriesAnalysis::_parse_date(value_of(result, "due_date_text"));
        // On 5/19 a refused loan due 5/20 is left out, as is an overdue one; one due 5/21 gets its
        // line. A refusal whose date cannot be read also gets one.
        if (value_of(result, "status") == "延長不可" && due_day && chrono::sys_days(*due_day) <= tomorrow)
            continue;
        const std::string label = attention::readable_title(value_of(result, "title")) + "（ID末尾" +
                                  scraper_support::last_four(text::strip(value_of(result, "login_id"))) + "）";
        const std::string status = value_of(result, "status");
        const std::string due = month_day(value_of(result, "due_date_text"));
        if (is_extended(result)) {
            lines.push_back("・自動延長しました: " + label + " 返却期限 " + due + " → " +
                            month_day(value_of(result, "new_due_date")));
        } else if (status == "延長不可") {
            lines.push_back("・自動延長できません（" + value_of(result, "message") + "）: " + label + " 返却期限 " +
                            due + "。返却してください");
        } else {
            // This branch takes whatever is neither extended nor refused, such as a failed sign-in
            // or an unknown outcome. It asks for a look at the loan and does not claim that the
            // date stands.
            lines.push_back("・自動延長を確かめられませんでした（" + status + ": " + value_of(result, "message") +
                            "）: " + label + " 返却期限 " + due + "。貸出状況を確認してください");
        }
    }
    return lines;
}

} // namespace shelfwise::loan_extension
