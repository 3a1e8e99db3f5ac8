// SPDX-License-Identifier: GPL-3.0-or-later
// LoanExtensionFlow: extending loans on the site. The outcome of a book is decided only by reading the
// loan list again: a loan counts as extended when its due date in the list moved later.

#include "loan_extension_flow.h"

#include "browser_launcher.h"
#include "scraper_support.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>

#include <browser/driver_errors.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

using nlohmann::json;
using scraper_support::last_four;

namespace {

const char* const LOAN_ROW_SELECTORS = "table.list tr, table.list_table tr, table.m_list_table tr";

const std::vector<std::string> EXTENSION_CONTROL_SELECTORS = {
    "input[value*=\"延長\"]",
    "button:has-text(\"延長\")",
    "a:has-text(\"延長\")",
    "input[alt*=\"延長\"]",
    "input[title*=\"延長\"]",
    "img[alt*=\"延長\"]",
    "img[title*=\"延長\"]",
};

const std::vector<std::string> CONFIRMATION_SELECTORS = {
    "input[value*=\"延長\"]",
    "button:has-text(\"延長\")",
    "a:has-text(\"延長\")",
    "input[value*=\"確定\"]",
    "button:has-text(\"確定\")",
    "a:has-text(\"確定\")",
    "input[value*=\"実行\"]",
    "button:has-text(\"実行\")",
    "a:has-text(\"実行\")",
    "input[value*=\"申込\"]",
    "button:has-text(\"申込\")",
    "a:has-text(\"申込\")",
};

void emit(const LogCallback& log, const std::string& line) {
    try {
        if (log) {
            log(line);
        } else {
            std::cout << line << std::endl;
        }
    } catch (...) {
    }
}

std::string now_text(const char* format) {
    const std::tm local = platform::local_time(std::time(nullptr));
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

bool contains_any(const std::string& haystack, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (haystack.find(w) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Waits for the page a press led to to finish loading and for what its load handlers queued to
// have run. A site's box raised at load that comes while the next page is already being opened
// cannot be answered (the browser refuses the answer for the page being left), and the stalled
// page then holds that opening up until it runs out of time. A task queued after the load has run
// after the ones the load queued, so by its answer any such box has come and been answered.
// Running out of time is no failure here, nor is the page moving on again underneath.
void settle_after_load(browser::Page& page, int timeout_ms) {
    try {
        page.wait_for_load_state(browser::WaitUntil::load, timeout_ms);
        page.evaluate("() => new Promise((resolve) => setTimeout(resolve, 0))", nullptr, timeout_ms);
    } catch (const TimeoutError&) {
    } catch (const std::exception& e) {
        if (!SiteSession::_is_page_transition_error(e)) {
            throw;
        }
    }
}

LoanExtensionResult base_result(const LoanExtensionTarget& target) {
    return LoanExtensionResult{{"row", std::to_string(target.row)},
                               {"login_id", text::strip(target.login_id)},
                               {"title", target.title},
                               {"due_date_text", target.due_date_text},
                               {"status", "延長失敗"},
                               {"message", ""}};
}

LoanExtensionResult finished(LoanExtensionResult result, const std::string& status, const std::string& message) {
    result["status"] = status;
    result["message"] = message;
    result["processed_at"] = now_text("%Y/%m/%d %H:%M");
    return result;
}

long long row_number(const LoanExtensionResult& result) {
    const auto it = result.find("row");
    if (it == result.end()) {
        return 0;
    }
    try {
        return std::stoll(it->second);
    } catch (const std::exception&) {
        return 0;
    }
}

// The text of the row's cell under the header 延長回数 of its table (spanned columns counted as
// the header counts them); empty when the table has no such column.
const char* const RENEWAL_CELL_SCRIPT = R"JS((tr) => {
  const table = tr.closest('table');
  if (!table) return '';
  const header = [...table.rows].find((r) => r.querySelector('th'));
  if (!header || header === tr) return '';
  let at = -1;
  let col = 0;
  for (const cell of header.cells) {
    if ((cell.innerText || '').replace(/\s+/g, '').includes('延長回数')) { at = col; break; }
    col += cell.colSpan || 1;
  }
  if (at < 0) return '';
  col = 0;
  for (const cell of tr.cells) {
    if (col === at) return cell.innerText || '';
    col += cell.colSpan || 1;
    if (col > at) break;
  }
  return '';
})JS";

} // namespace

std::optional<std::pair<int, int>> LoanExtensionFlow::_loan_row_renewals(const std::string& cell_text) {
    // "1/1", "１回／１回", "1 / 2": the extensions made and the most the site allows.
    static const text::Regex pattern(R"(^\s*(\d+)\s*回?\s*/\s*(\d+)\s*回?\s*$)");
    const auto match = pattern.search(text::nfkc(cell_text));
    if (!match) {
        return std::nullopt;
    }
    try {
        return std::pair<int, int>(std::stoi(match->group(1)), std::stoi(match->group(2)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string LoanExtensionFlow::_loan_row_due_date(const std::string& row_text) {
    static const text::Regex date_pattern(R"((\d{4})/(\d{1,2})/(\d{1,2}))");
    const auto matches = date_pattern.find_all(row_text);
    if (matches.empty()) {
        return {};
    }
    const auto& last = matches.back();
    auto number = [&](std::size_t group) {
        int value = 0;
        for (char32_t c : text::to_u32(last.group(group))) {
            value = value * 10 + std::max(0, text::digit_value(c));
        }
        return value;
    };
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", number(1), number(2), number(3));
    return buffer;
}

std::optional<browser::Locator> LoanExtensionFlow::_find_loan_row_for_target(browser::Page& page,
                                                                             const std::string& title) {
    const std::string key = SiteSession::_normalize_loan_title(title);
    if (key.empty()) {
        return std::nullopt;
    }
    // Every row's text and the text of its first link (the title cell), in document order, which is
    // also the order of the locator's matches.
    static const std::string rows_script = R"JS((arg) => [...document.querySelectorAll(arg.selector)].map((tr) => {
  const link = tr.querySelector('a');
  return { text: tr.innerText || '', title: link ? (link.innerText || '').trim() : '' };
}))JS";
    const json rows = page.evaluate(rows_script, json{{"selector", LOAN_ROW_SELECTORS}});
    if (!rows.is_array()) {
        return std::nullopt;
    }
    // A row whose title is exactly the wanted one comes first, so that 星の本 never extends
    // 星の本 2 listed above it; otherwise the first row whose text holds the title.
    std::optional<std::size_t> containing;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row_title = rows[i].is_object() ? rows[i].value("title", std::string()) : std::string();
        if (!row_title.empty() && SiteSession::_normalize_loan_title(row_title) == key) {
            return page.locator(LOAN_ROW_SELECTORS).nth(static_cast<int>(i));
        }
        const std::string row_text = rows[i].is_object() ? rows[i].value("text", std::string()) : std::string();
        if (!containing && SiteSession::_normalize_loan_title(row_text).find(key) != std::string::npos) {
            containing = i;
        }
    }
    if (containing) {
        return page.locator(LOAN_ROW_SELECTORS).nth(static_cast<int>(*containing));
    }
    return std::nullopt;
}

std::optional<browser::Locator> LoanExtensionFlow::_find_extension_button_in_row(const browser::Locator& row,
                                                                                 const std::string& title) {
    const std::string title_key = SiteSession::_normalize_loan_title(title);
    // A control whose text is the loan's title is the title's link, whatever words the title has.
    const auto is_title = [&title_key](const browser::Locator& control) {
        if (title_key.empty())
            return false;
        try {
            return SiteSession::_normalize_loan_title(control.inner_text(1000)) == title_key;
        } catch (const std::exception&) {
            return false;
        }
    };
    const auto first_control = [&is_title](const browser::Locator& matches) -> std::optional<browser::Locator> {
        const int n = matches.count();
        for (int i = 0; i < n; ++i) {
            browser::Locator candidate = matches.nth(i);
            if (candidate.is_visible() && !is_title(candidate))
                return candidate;
        }
        return std::nullopt;
    };
    for (const auto& selector : EXTENSION_CONTROL_SELECTORS) {
        try {
            const auto control = first_control(row.locator(selector));
            if (!control) {
                continue;
            }
            if (selector.rfind("img", 0) == 0) {
                // An image control is pressed through its link when it sits in one.
                if (const auto link = first_control(row.locator("a:has(" + selector + ")"))) {
                    return link;
                }
            }
            return control;
        } catch (const std::exception&) {
            // this selector cannot be answered here: try the next one
        }
    }
    return std::nullopt;
}

void LoanExtensionFlow::_submit_loan_extension_confirmation(browser::Page& page) {
    session_.settings().run_pause(800);
    std::string body;
    try {
        body = text::collapse_whitespace(page.body_text(3000));
    } catch (const std::exception&) {
        body.clear();
    }
    if (contains_any(body, {"延長しました", "延長を受け付け", "貸出期間を延長"})) {
        return;
    }
    if (contains_any(body, {"延長できません", "延長できない", "予約が入って", "既に延長", "すでに延長"})) {
        return;
    }
    if (!session_._click_first_visible(page, CONFIRMATION_SELECTORS)) {
        return;
    }
    settle_after_load(page, 10000);
    session_.settings().run_pause(1500);
}

LoanExtensionResult LoanExtensionFlow::_extend_loan_target(browser::Page& page,
                                                           const LoanExtensionTarget& target,
                                                           int user_index,
                                                           const LogCallback& log,
                                                           const CardProgress& progress,
                                                           bool press) {
    const LoanExtensionResult result = base_result(target);
    const std::string& title = target.title;
    try {
        progress(RunStep::LOANS);
        session_._open_loan_status_page(page, user_index);
        const auto row = _find_loan_row_for_target(page, title);
        if (!row) {
            emit(log, "延長対象を貸出一覧で確認できません: " + title);
            return finished(result, "対象行なし", "貸出状況一覧に対象書名を見つけられませんでした");
        }
        const auto control = _find_extension_button_in_row(*row, title);
        if (!control) {
            emit(log, "延長不可: " + title + "（延長ボタンなし）");
            return finished(result, "延長不可", NO_EXTENSION_CONTROL_MESSAGE);
        }
        // A loan the row shows at the site's most extensions is not asked again: the site would
        // only refuse it, and a press the family did not need is still a request in its name.
        std::string renewal_cell;
        try {
            renewal_cell = row->evaluate(RENEWAL_CELL_SCRIPT).get<std::string>();
        } catch (const std::exception&) {
            renewal_cell.clear();
        }
        if (const auto renewals = _loan_row_renewals(renewal_cell); renewals && renewals->first >= renewals->second) {
            emit(log, "延長不可: " + title + "（延長回数の上限）");
            return finished(result,
                            "延長不可",
                            std::string(RENEWALS_USED_UP_MESSAGE) + "（" + std::to_string(renewals->first) + "/" +
                                std::to_string(renewals->second) + "）");
        }
        const std::string old_due = _loan_row_due_date(row->inner_text());
        if (!press)
            return finished(result, "延長可能", "延長ボタンあり");

        progress(RunStep::SUBMIT);
        // Following the navigation the press starts, so that the look for the row below reads the
        // page the press led to, however short the pause after it.
        scraper_support::click_and_follow(page, *control, 10000);
        settle_after_load(page, 10000);
        session_.settings().run_pause(1200);
        bool still_listed = false;
        try {
            still_listed = _find_loan_row_for_target(page, title).has_value();
        } catch (const std::exception& e) {
            if (!SiteSession::_is_page_transition_error(e)) {
                throw;
            }
        }
        if (!still_listed) {
            _submit_loan_extension_confirmation(page);
        }

        progress(RunStep::CONFIRM);
        session_._open_loan_status_page(page, user_index);
        const auto again = _find_loan_row_for_target(page, title);
        const std::string new_due = again ? _loan_row_due_date(again->inner_text()) : std::string();
        if (!old_due.empty() && !new_due.empty() && new_due > old_due) {
            emit(log, "延長完了: " + title);
            LoanExtensionResult done = finished(result, "延長完了", "貸出一覧で返却期限の更新を確認しました");
            done["new_due_date"] = new_due;
            return done;
        }
        if (again) {
            emit(log, "延長不可: " + title);
            return finished(result, "延長不可", "返却期限の更新なし（予約あり・延長済みなど）");
        }
        emit(log, "延長確認要: " + title);
        return finished(result, "延長確認要", "貸出一覧で更新後の返却期限を確認できませんでした");
    } catch (const std::exception& e) {
        emit(log, "延長エラー: " + title + " - " + e.what());
        return finished(result, "延長失敗", e.what());
    }
}

std::vector<LoanExtensionResult> LoanExtensionFlow::execute_loan_extensions(
    const json& cards, const std::vector<LoanExtensionTarget>& targets, bool press) {
    const LogCallback& log = session_.run().log;
    const ProgressCallback& progress = session_.run().progress;
    if (!ensure_browser_installed(log, browser_setup_from_config(session_.settings().config()))) {
        throw AppError(BROWSER_INSTALL_FAILED_MESSAGE);
    }
    // The cards by trimmed number, in the order of the card list (the first of repeated numbers),
    // each with its position in that list, which the log lines and list steps name.
    struct KnownCard {
        std::string number;
        json card;
        int position = 0;
    };
    std::vector<KnownCard> known;
    std::map<std::string, std::size_t> position_of;
    if (cards.is_array()) {
        for (std::size_t c = 0; c < cards.size(); ++c) {
            const std::string number = scraper_support::text_member(cards[c], "card_number");
            if (!number.empty() && !position_of.count(number)) {
                position_of[number] = known.size();
                known.push_back({number, cards[c], static_cast<int>(c)});
            }
        }
    }
    std::vector<LoanExtensionResult> results;
    std::vector<std::vector<const LoanExtensionTarget*>> grouped(known.size());
    for (const auto& target : targets) {
        const std::string number = text::strip(target.login_id);
        const auto it = number.empty() ? position_of.end() : position_of.find(number);
        if (it == position_of.end()) {
            results.push_back(
                finished(base_result(target), "対象ユーザーなし", "登録ユーザー一覧に対応するカード番号がありません"));
            continue;
        }
        grouped[it->second].push_back(&target);
    }

    if (std::any_of(grouped.begin(), grouped.end(), [](const auto& g) { return !g.empty(); })) {
        const int cards_with_targets =
            static_cast<int>(std::count_if(grouped.begin(), grouped.end(), [](const auto& g) { return !g.empty(); }));
        int cards_begun = 0;
        std::unique_ptr<browser::Browser> run_browser = session_.settings().launch_run_browser(true, 0);
        for (std::size_t u = 0; u < known.size(); ++u) {
            const auto& card_targets = grouped[u];
            if (card_targets.empty()) {
                continue;
            }
            const CardProgress step(progress, ++cards_begun, cards_with_targets);
            const int position = known[u].position;
            std::size_t done = 0;
            std::unique_ptr<browser::BrowserContext> context;
            std::unique_ptr<browser::Page> page;
            try {
                context = run_browser->new_context({});
                page = context->new_page();
                session_._install_candidate_dialog_handler(*page, log);
                page->set_default_timeout(EXTENSION_PAGE_TIMEOUT_MS);
                emit(log, messages::card_position_line(position + 1, last_four(known[u].number), "で延長対象を確認中"));
                step(RunStep::SIGN_IN);
                session_._login(*page, known[u].card);
                for (const auto* target : card_targets) {
                    const CardProgress target_step =
                        step.entry(static_cast<int>(done) + 1, static_cast<int>(card_targets.size()));
                    results.push_back(_extend_loan_target(*page, *target, position, log, target_step, press));
                    ++done;
                }
            } catch (const std::exception& e) {
                const std::string error = e.what();
                emit(log, messages::card_line(position + 1, "延長処理を開始できませんでした - " + error));
                for (std::size_t k = done; k < card_targets.size(); ++k) {
                    results.push_back(finished(base_result(*card_targets[k]), "ログイン失敗", error));
                }
            }
            try {
                if (page) {
                    page->close();
                }
                page.reset();
                if (context) {
                    context->close();
                }
            } catch (...) {
            }
        }
        try {
            run_browser->close();
        } catch (...) {
        }
    }
    std::stable_sort(
        results.begin(), results.end(), [](const auto& a, const auto& b) { return row_number(a) < row_number(b); });
    return results;
}

} // namespace shelfwise
