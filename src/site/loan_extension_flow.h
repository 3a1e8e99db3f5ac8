// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Extending loans on the site, on one run's SiteSession. The outcome of a book is decided only by
// reading the loan list again: a loan counts as extended when its due date in the list moved later.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <foundation/run_progress.h>
#include <site/site_session.h>
#include <workbook/excel_manager.h>

namespace shelfwise {

// One loan to extend, as the caller knows it.
struct LoanExtensionTarget {
    long long row = 0; // orders the results
    std::string login_id;
    std::string title;
    std::string due_date_text;
};

// The messages of the 延長不可 results that were decided without pressing anything: the row
// offers no control, or its 延長回数 shows the site's most (followed by the count, "（1/1）").
inline constexpr const char* NO_EXTENSION_CONTROL_MESSAGE = "延長ボタンなし（予約あり、または延長済みの可能性）";
inline constexpr const char* RENEWALS_USED_UP_MESSAGE = "延長回数の上限に達しています";

class LoanExtensionFlow {
public:
    static constexpr int EXTENSION_PAGE_TIMEOUT_MS = 30000;

    explicit LoanExtensionFlow(SiteSession& session) : session_(session) {}

    // Extends the targets' loans on the site and reads the loan list again to decide each outcome.
    // One result per target, sorted by row. Fails only when no browser is available or starts.
    // The run's progress hears each card with targets (card i of those cards) at サインイン and,
    // for every target, 貸出一覧, 申込み (the press) and 確認 (the list read again). With press
    // false it stops short of the press: a loan whose row offers the 延長 control is given as
    // 延長可能, the others as they would be without it, and nothing is asked of the site.
    std::vector<LoanExtensionResult> execute_loan_extensions(const nlohmann::json& cards,
                                                             const std::vector<LoanExtensionTarget>& targets,
                                                             bool press = true);

    static std::string _loan_row_due_date(const std::string& row_text);
    // The row's 延長回数 cell as (extensions made, most allowed): "1/1", "１回／２回"; absent
    // when the text is not of that form.
    static std::optional<std::pair<int, int>> _loan_row_renewals(const std::string& cell_text);

private:
    LoanExtensionResult _extend_loan_target(browser::Page& page,
                                            const LoanExtensionTarget& target,
                                            int user_index,
                                            const LogCallback& log,
                                            const CardProgress& progress = {},
                                            bool press = true);
    // The loan-table row of the title (comparison form): a row whose title cell is exactly it, else
    // the first row whose text holds it; absent when none.
    std::optional<browser::Locator> _find_loan_row_for_target(browser::Page& page, const std::string& title);
    // The row's 延長 control; never the link of the loan's own title (which may hold the word 延長).
    std::optional<browser::Locator> _find_extension_button_in_row(const browser::Locator& row,
                                                                  const std::string& title = {});
    void _submit_loan_extension_confirmation(browser::Page& page);

    SiteSession& session_;
};

} // namespace shelfwise
