// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: the ordered application of a group's volumes through the site's cart. The cart may
// hold volumes of earlier searches; only the group's own rows are ticked, each volume gets its
// place in volume order, and only a confirmation dialog followed by a completion dialog counts as
// the site's confirmation. The application goes out at most twice: once, and once more after the
// site asked for the login again.

#include "page_controls.h"
#include "reservation_support.h"
#include "scraper.h"
#include "scraper_support.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>

#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

using nlohmann::json;
using nlohmann::ordered_json;
namespace rs = reservation_support;
namespace pc = page_controls;

namespace {

using clock = std::chrono::steady_clock;

const char* const CART_ADDRESS = "WOpacCommonToYoyCartDispAction.do?yoyCmtknjFlg=1";
constexpr int ORDERED_DIALOG_WAIT_SECONDS = 45;
// A select-all box of a site's cart may redraw the rows a good while after a row changed (two
// seconds were seen): the boxes must show the plan still this long after the last setting.
constexpr int LATE_CHANGE_MS = 2500;

// The fourth selector also matches each link the third one does, so the broad one comes after the
// exact wording. Input buttons need a form of their own because their caption sits in the value
// attribute and not in element text.
const std::vector<std::string> CART_WAYS = {
    "input[value*=\"カートを見る\"]",
    "button:has-text(\"カートを見る\")",
    "a:has-text(\"カートを見る\")",
    "a:has-text(\"カート\")",
    "input[value*=\"予約へ進む\"]",
    "button:has-text(\"予約へ進む\")",
    "a:has-text(\"予約へ進む\")",
};

const std::vector<std::string> RECEIPT_ORDER_BUTTONS = {
    "input[value*=\"受取順を指定して予約\"]",
    "button:has-text(\"受取順を指定して予約\")",
    "a:has-text(\"受取順を指定して予約\")",
};

const std::vector<std::string> APPLICATION_BUTTONS = {
    "input[value*=\"順番予約申込み\"]",
    "button:has-text(\"順番予約申込み\")",
};

// Must pick the same elements in the same order as the querySelectorAll in CART_ROWS_SCRIPT: the
// index reported there is handed to nth() on this locator.
const char* const CHECKBOXES = "input[type=\"checkbox\"]";

// The visible check boxes in page order: their position among all check boxes, the text of
// their table row, whether they are ticked and can be set, and whether they stand for a row at
// all. A box outside the list's data rows (in a header or footer, outside the table) or one that
// names itself a select-all box ticks or unticks the others: it is no volume, so the plan leaves
// it as the page keeps it, and only the rows' own boxes decide what is sent.
const std::string CART_ROWS_SCRIPT = R"JS(() => {
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const squeeze = (s) => String(s || '').replace(/\s+/g, '').toLowerCase();
  const wholeWords = ['全選択', '全て選択', 'すべて選択', '全件選択', '一括選択', '全解除', 'すべて解除', '全て解除',
    'selectall', 'select_all', 'checkall', 'check_all', 'allcheck', 'all_check', 'toggleall'];
  // A row that says only "all" beside its box is the select-all row of a footer.
  const rowWords = ['全件', '全て', 'すべて', '全選択', '全て選択', 'すべて選択', '一括選択', 'all', 'selectall'];
  const labelOf = (box) => {
    const parts = ['name', 'id', 'value', 'title', 'aria-label', 'onclick'].map((a) => box.getAttribute(a));
    for (const l of box.labels || []) parts.push(l.innerText || l.textContent);
    return squeeze(parts.join(' '));
  };
  const rows = [];
  [...document.querySelectorAll('input[type="checkbox"]')].forEach((box, index) => {
    if (!shown(box)) return;
    const row = box.closest('tr');
    const label = labelOf(box);
    const whole = !row || row.closest('thead, tfoot') !== null || [...row.cells].every((c) => c.tagName === 'TH') ||
      wholeWords.some((w) => label.includes(w)) || rowWords.includes(squeeze(row.innerText || row.textContent));
    rows.push({ index, row: !whole, text: row ? (row.innerText || row.textContent || '') : '',
                checked: !!box.checked, settable: !box.disabled });
  });
  return rows;
})JS";

// Every select with its option texts, the label of its chosen option, whether it can be set (a
// select is set by script, so one drawn over by a site's own widget still counts), and the text of
// its row (or of its parent outside a row).
const std::string SELECTS_SCRIPT = R"JS(() => [...document.querySelectorAll('select')].map((s) => {
  const holder = s.closest('tr') || s.parentElement;
  return {
    options: [...s.options].map((o) => String(o.text || '').trim()),
    chosen: s.selectedIndex >= 0 ? String(s.options[s.selectedIndex].text || '').trim() : '',
    settable: !s.disabled,
    row_text: holder ? String(holder.innerText || holder.textContent || '').trim() : '',
  };
}))JS";

// Reports inputs, buttons and links that carry one of the four words in value, text, title or alt,
// and stops after 500 of them; selects are capped at 500 too. An action is dropped before anything
// is stored when no word matches. The value of a secret input is replaced here, inside the page,
// so the real one does not reach the C++ side through this script.
const std::string DEBUG_STATE_SCRIPT = R"JS(() => {
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const collapse = (s) => String(s || '').replace(/\s+/g, ' ').trim();
  const secret = (el) => el.tagName === 'INPUT' && ((el.getAttribute('type') || '').toLowerCase() === 'password' ||
    ['pass', 'user', 'card', 'login'].some((w) => ((el.getAttribute('name') || '') + ' ' + (el.id || '')).toLowerCase().includes(w)));
  const words = ['予約', '申込', '確定', 'カート'];
  const actions = [];
  for (const el of document.querySelectorAll('input, button, a')) {
    const value = el.tagName === 'A' ? '' : String(el.value || '');
    const text = collapse(el.innerText || el.textContent);
    const title = el.getAttribute('title') || '';
    const alt = el.getAttribute('alt') || '';
    if (![value, text, title, alt].some((t) => words.some((w) => t.includes(w)))) continue;
    const form = el.form || el.closest('form');
    actions.push({
      tag: el.tagName.toLowerCase(), name: el.getAttribute('name') || '', id: el.id || '',
      value: secret(el) ? '***MASKED***' : value, text, onclick: el.getAttribute('onclick') || '',
      form_action: form ? form.getAttribute('action') || '' : '', form_method: form ? form.getAttribute('method') || '' : '',
      visible: shown(el), enabled: !el.disabled,
    });
    if (actions.length >= 500) break;
  }
  const selects = [...document.querySelectorAll('select')].slice(0, 500).map((s) => ({
    name: s.getAttribute('name') || '', id: s.id || '', value: s.value,
    options: [...s.options].map((o) => ({ value: o.value, text: o.text, selected: o.selected })),
  }));
  return { url: location.href, title: document.title, reservation_actions: actions, selects };
})JS";

// Masks the page itself before its picture is taken, so that the screenshot shows no more than
// the masked HTML: secret inputs lose their values, and number runs go from text and fields.
const std::string MASK_PAGE_SCRIPT = R"JS(() => {
  const runs = /(?<!\p{Nd})\p{Nd}{6,12}(?!\p{Nd})/gu;
  const mask = (s) => String(s).replace(runs, '***MASKED_NUMBER***');
  const secret = (el) => el.tagName === 'INPUT' && ((el.getAttribute('type') || '').toLowerCase() === 'password' ||
    ['pass', 'user', 'card', 'login'].some((w) => ((el.getAttribute('name') || '') + ' ' + (el.id || '')).toLowerCase().includes(w)));
  for (const el of document.querySelectorAll('input, textarea')) {
    if (secret(el)) {
      el.value = '***MASKED***';
      el.setAttribute('value', '***MASKED***');
    } else if (typeof el.value === 'string') {
      el.value = mask(el.value);
    }
    if (el.placeholder) el.placeholder = mask(el.placeholder);
  }
  const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);
  const nodes = [];
  while (walker.nextNode()) nodes.push(walker.currentNode);
  for (const node of nodes) {
    const masked = mask(node.nodeValue);
    if (masked !== node.nodeValue) node.nodeValue = masked;
  }
  return true;
})JS";

// An empty callback is allowed and sends the line to standard output.
void emit(const LogCallback& log, const std::string& line) {
    try {
        if (log) {
            log(line);
        } else {
            std::cout << line << std::endl;
        }
    } catch (...) {
        // a failing log line never stops a submission half-way
    }
}

// The expanded text has to fit in 64 bytes with its terminator, since the result of strftime is
// not checked. The format used below gives 15 characters, such as 20240131_235959.
std::string now_text(const char* format) {
    const std::tm local = platform::local_time(std::time(nullptr));
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

// For log lines only: series "X" with target volume 3 gives "X 3巻".
std::string volume_label(const CandidateItem& item) {
    return item.series_name + " " + std::to_string(item.target_volume) + "巻";
}

} // namespace

int OPACScraper::_late_change_ms() const {
    return settings_.page_wait_limit_ms(PageWait::late_change, session()._reservation_ms(LATE_CHANGE_MS));
}

bool OPACScraper::_open_candidate_cart(browser::Page& page, const LogCallback& log) {
    try {
        const std::string mark = rs::mark_document(page);
        if (rs::press_first_visible(page, CART_WAYS)) {
            session()._reservation_pause(1000);
            rs::await_next_document(page, mark, session()._reservation_ms(15000));
            rs::wait_for_dom_content(page, 15000);
            session()._reservation_pause(800);
            return true;
        }
        page.goto_url(session()._get_base_url() + CART_ADDRESS, {browser::WaitUntil::domcontentloaded, 30000, nullptr});
        session()._reservation_pause(1000);
        const std::string body = page.body_text(3000);
        if (body.find("予約候補") != std::string::npos || body.find("カート") != std::string::npos ||
            body.find("受取順を指定して予約") != std::string::npos) {
            emit(log, "予約カート画面へ直接移動しました");
            return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

bool OPACScraper::_submit_ordered_candidate_cart(browser::Page& page,
                                                 const std::vector<CandidateItem>& items,
                                                 const json& user,
                                                 const LogCallback& log) {
    session().candidate_dialogs().reset();
    last_submission_refused_ = false;
    if (!_open_candidate_cart(page, log)) {
        emit(log, "カートを見る（予約へ進む）ボタンが見つかりませんでした");
        return false;
    }
    emit(log, std::string(messages::CART_REACHED));

    if (!_send_candidate_cart_rows(page, items, log)) {
        return false;
    }
    if (!_assign_candidate_receipt_order(page, items, log)) {
        return false;
    }
    return _finish_ordered_candidate_submission(page, items, user, log);
}

bool OPACScraper::_send_candidate_cart_rows(browser::Page& page,
                                            const std::vector<CandidateItem>& items,
                                            const LogCallback& log) {
    if (!_tick_candidate_cart_rows(page, items, log)) {
        return false;
    }
    const std::string mark = rs::mark_document(page);
    if (!rs::press_first_visible(page, RECEIPT_ORDER_BUTTONS)) {
        emit(log, "受取順を指定して予約ボタンが見つかりませんでした");
        return false;
    }
    session()._reservation_pause(1000);
    rs::await_next_document(page, mark, session()._reservation_ms(15000));
    try {
        page.wait_for_load_state(browser::WaitUntil::domcontentloaded, 15000);
    } catch (const TimeoutError&) {
        throw;
    } catch (const std::exception& e) {
        if (!SiteSession::_is_page_transition_error(e)) {
            throw;
        }
    }
    return true;
}

bool OPACScraper::_assign_candidate_receipt_order(browser::Page& page,
                                                  const std::vector<CandidateItem>& items,
                                                  const LogCallback& log) {
    const std::vector<CandidateItem> sorted = rs::sorted_by_volume(items);
    // What each select shows now: the label of its chosen option and whether it can be set.
    std::vector<std::pair<std::string, bool>> shown;
    auto read_selects = [&]() {
        std::vector<rs::ReceiptSelect> selects;
        shown.clear();
        const json found = page.evaluate(SELECTS_SCRIPT, nullptr, SiteSettings::PAGE_EVALUATE_LIMIT_MS);
        if (found.is_array()) {
            for (const auto& s : found) {
                rs::ReceiptSelect select;
                select.row_text = s.value("row_text", std::string());
                shown.emplace_back(s.value("chosen", std::string()), s.value("settable", false));
                if (s.contains("options") && s["options"].is_array()) {
                    for (const auto& o : s["options"]) {
                        select.options.push_back(o.is_string() ? o.get<std::string>() : std::string());
                    }
                }
                selects.push_back(std::move(select));
            }
        }
        return selects;
    };
    auto accepts = [&](std::size_t i, const std::string& t) {
        return session().matcher()._candidate_cart_row_matches(sorted[i], t);
    };

    // A form that draws its rows by script gets a moment to show every one of them.
    const auto until = clock::now() + std::chrono::milliseconds(session()._reservation_ms(5000));
    while (true) {
        bool complete = false;
        try {
            complete = rs::plan_receipt_order(read_selects(), sorted.size(), accepts).complete;
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception&) {
        }
        if (complete || clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    rs::ReceiptPlan plan;
    const browser::Locator all = page.locator("select");
    const pc::Outcome outcome = pc::settle(
        [&]() {
            pc::Reading reading;
            const std::vector<rs::ReceiptSelect> selects = read_selects();
            plan = rs::plan_receipt_order(selects, sorted.size(), accepts);
            if (!plan.complete) {
                reading.refusal = "受取順を設定できる資料行を特定できませんでした";
                return reading;
            }
            if (plan.stray) {
                reading.refusal = "受取順の画面に申し込む予定のない資料が含まれているため申し込みを中止しました";
                return reading;
            }
            for (const auto& choice : plan.choices) {
                const auto& [chosen, settable] = shown[choice.select];
                reading.controls.push_back(
                    {pc::Kind::select,
                     all.nth(static_cast<int>(choice.select)),
                     std::to_string(choice.place),
                     chosen,
                     settable,
                     "受取順 " + std::to_string(choice.place) + "（" + volume_label(sorted[choice.item]) + "）"});
            }
            return reading;
        },
        _late_change_ms());
    if (!outcome.refusal.empty()) {
        emit(log, outcome.refusal);
        return false;
    }
    if (!outcome.settled) {
        emit(log, "受取順の選択が画面に保たれないため申し込みを中止しました（" + pc::drifted_names(outcome) + "）");
        return false;
    }
    for (const auto& choice : plan.choices) {
        emit(log, messages::pickup_order_line(choice.place, volume_label(sorted[choice.item])));
    }
    return true;
}

bool OPACScraper::_tick_candidate_cart_rows(browser::Page& page,
                                            const std::vector<CandidateItem>& items,
                                            const LogCallback& log) {
    static const std::string MISSING = "カートに全対象巻がそろっていないため申し込みを中止しました";
    const browser::Locator boxes = page.locator(CHECKBOXES);
    auto read_cart = [&]() {
        pc::Reading reading;
        const json rows = page.evaluate(CART_ROWS_SCRIPT, nullptr, SiteSettings::PAGE_EVALUATE_LIMIT_MS);
        std::vector<const json*> volume_rows;
        std::vector<std::string> texts;
        if (rows.is_array()) {
            for (const auto& row : rows) {
                if (row.value("row", false)) {
                    volume_rows.push_back(&row);
                    texts.push_back(row.value("text", std::string()));
                } else {
                    // A select-all box is left as the page keeps it, but it must keep still.
                    reading.rest += row.value("checked", false) ? '1' : '0';
                }
            }
        }
        const rs::CartRowPlan plan = rs::plan_cart_rows(texts, items.size(), [&](std::size_t i, const std::string& t) {
            return session().matcher()._candidate_cart_row_matches(items[i], t);
        });
        if (plan.ambiguous) {
            reading.refusal = "カート内の対象を一意に特定できませんでした";
            return reading;
        }
        // Nothing is ticked for a group that is not all there: the cart stays as the searches left it.
        if (!plan.complete) {
            reading.refusal = MISSING;
            return reading;
        }
        for (std::size_t r = 0; r < volume_rows.size(); ++r) {
            const json& row = *volume_rows[r];
            reading.controls.push_back({pc::Kind::box,
                                        boxes.nth(row.value("index", 0)),
                                        plan.tick[r] ? pc::CHECKED : pc::UNCHECKED,
                                        row.value("checked", false) ? pc::CHECKED : pc::UNCHECKED,
                                        row.value("settable", false),
                                        "「" + rs::log_text(texts[r], 40) + "」"});
        }
        return reading;
    };
    // A cart that draws its rows by script gets a moment to show the whole group.
    const auto until = clock::now() + std::chrono::milliseconds(session()._reservation_ms(5000));
    while (clock::now() < until) {
        try {
            if (read_cart().refusal != MISSING) {
                break;
            }
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception&) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const pc::Outcome outcome = pc::settle(read_cart, _late_change_ms());
    if (!outcome.refusal.empty()) {
        emit(log, outcome.refusal);
        return false;
    }
    if (!outcome.settled) {
        emit(log, "カートのチェックが画面に保たれないため申し込みを中止しました（" + pc::drifted_names(outcome) + "）");
        return false;
    }
    return true;
}

bool OPACScraper::_finish_ordered_candidate_submission(browser::Page& page,
                                                       const std::vector<CandidateItem>& items,
                                                       const json& user,
                                                       const LogCallback& log) {
    // A box other than the confirmation (a refusal, a validation message) means no new page is
    // coming, so the wait for one ends there.
    auto refused_by_dialog = [this]() {
        return session().candidate_dialogs().any_untaken([](const CandidateDialogRecord& record) {
            return !record.accept_success || record.classification != DialogClass::CONFIRMATION;
        });
    };
    auto press_application = [&]() {
        const std::string mark = rs::mark_document(page);
        if (!rs::press_first_visible(page, APPLICATION_BUTTONS)) {
            return false;
        }
        session()._reservation_pause(1000);
        rs::await_next_document(page, mark, session()._reservation_ms(15000), refused_by_dialog);
        rs::wait_for_dom_content(page, 15000);
        session()._reservation_pause(1200);
        return true;
    };

    if (!press_application()) {
        emit(log, "順番予約申込みボタンが見つかりませんでした");
        return false;
    }
    if (_reservation_reauthentication_required(page)) {
        if (!_reauthenticate_reservation(page, user, log)) {
            return false;
        }
        if (!_assign_candidate_receipt_order(page, items, log)) {
            emit(log, "再認証後の受取順を復元できないため、申込みを中止しました");
            return false;
        }
        // The boxes of the first press belong to an application the site did not take; the
        // sequence that decides starts with the second press.
        session().candidate_dialogs().pass_answered();
        if (!press_application()) {
            emit(log, "再認証後の順番予約申込みボタンを押せませんでした");
            return false;
        }
    }
    const OrderedOutcome outcome = _wait_after_ordered_reservation_submit(page, log, ORDERED_DIALOG_WAIT_SECONDS);
    last_submission_refused_ = outcome == OrderedOutcome::ERROR_DIALOG || outcome == OrderedOutcome::ERROR_PAGE;
    const std::string body = rs::page_text_or(page, 3000, "結果画面の読み取りが完了していません");
    if (outcome == OrderedOutcome::SUCCESS_DIALOG) {
        return true;
    }
    _log_unconfirmed_submission_page(page, body, log);
    _save_ordered_reservation_debug_state(page, outcome == OrderedOutcome::NONE ? "timeout" : to_text(outcome), log);
    return false;
}

OrderedOutcome
OPACScraper::_wait_after_ordered_reservation_submit(browser::Page& page, const LogCallback& log, double limit_seconds) {
    const int limit_ms = session()._reservation_ms(static_cast<int>(std::max(0.0, limit_seconds) * 1000.0));
    const auto deadline = clock::now() + std::chrono::milliseconds(limit_ms);
    rs::OrderedDialogSequence sequence;
    while (clock::now() < deadline) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // Between boxes the page is read now and then, for a refusal shown without one.
        const auto record = session().candidate_dialogs().take(
            clock::now() + std::chrono::milliseconds(std::clamp<long long>(left, 100, 1000)));
        if (!record) {
            try {
                if (rs::OrderedDialogSequence::page_shows_error(page.body_text(800))) {
                    return OrderedOutcome::ERROR_PAGE;
                }
            } catch (const TargetClosedError&) {
                throw; // nothing more can come from a page that has gone
            } catch (const std::exception&) {
            }
            continue;
        }
        if (auto step = sequence.take(*record)) {
            emit(log, step->log_line);
            return step->outcome;
        }
    }
    session().candidate_dialogs().wait_until_answered(clock::now() +
                                                      std::chrono::milliseconds(session()._reservation_ms(5000)));
    const rs::OrderedDialogStep end = sequence.at_limit();
    if (!end.log_line.empty()) {
        emit(log, end.log_line);
    }
    return end.outcome;
}

std::string OPACScraper::_mask_reservation_debug_html(const std::string& html) {
    return rs::mask_debug_html(html);
}

void OPACScraper::_save_ordered_reservation_debug_state(browser::Page& page,
                                                        const std::string& reason,
                                                        const LogCallback& log) {
    if (!debug_mode()) {
        return;
    }
    try {
        const std::filesystem::path folder = std::filesystem::absolute("debug_screenshots");
        platform::create_private_directories(folder);
        const std::filesystem::path base = folder / ("ordered_reservation_" + now_text("%Y%m%d_%H%M%S"));

        const json page_state = page.evaluate(DEBUG_STATE_SCRIPT, nullptr, SiteSettings::PAGE_EVALUATE_LIMIT_MS);
        ordered_json state = ordered_json::object();
        for (const char* key : {"url", "title", "reservation_actions", "selects"}) {
            state[key] = ordered_json::parse(page_state.value(key, json()).dump());
        }
        state["reason"] = reason;
        ordered_json history = ordered_json::array();
        for (const auto& record : session().candidate_dialogs().answered()) {
            history.push_back(ordered_json{{"message", record.message},
                                           {"classification", to_text(record.classification)},
                                           {"url", record.url},
                                           {"accept_success", record.accept_success},
                                           {"accept_error", record.accept_error}});
        }
        state["dialog_history"] = std::move(history);
        // Number runs inside texts are masked like the HTML's; the JSON stays well-formed since
        // the mask adds no quote or backslash.
        const std::string state_text =
            rs::mask_number_runs(state.dump(2, ' ', false, ordered_json::error_handler_t::replace));
        const std::string html = _mask_reservation_debug_html(page.content(SiteSettings::PAGE_EVALUATE_LIMIT_MS));
        page.evaluate(MASK_PAGE_SCRIPT, nullptr, SiteSettings::PAGE_EVALUATE_LIMIT_MS);
        const std::vector<std::uint8_t> png = page.screenshot(true);

        const std::string stem = platform::path_to_utf8(base);
        platform::write_private_file_atomically(platform::path_from_utf8(stem + "_state.json"), state_text);
        platform::write_private_file_atomically(platform::path_from_utf8(stem + ".html"), html);
        platform::write_private_file_atomically(
            platform::path_from_utf8(stem + ".png"),
            std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
        emit(log, "順番予約のデバッグ情報を保存しました: " + stem);
    } catch (const std::exception& e) {
        emit(log, std::string("順番予約のデバッグ情報保存に失敗しました: ") + e.what());
    }
}

} // namespace shelfwise
