// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: choosing the wanted volume on the result page in view and pressing its action
// control. Nothing is pressed for a hit the match rules did not accept, and several distinct
// accepted hits on one page stop the choice unless the explicit setting allows the first.

#include "scraper.h"
#include "scraper_search_detail.h"
#include "scraper_search_scripts.h"

#include <set>
#include <thread>
#include <tuple>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>

namespace shelfwise {

using nlohmann::json;
using namespace search_detail;

namespace {

// A row or context longer than this is never judged: a hit is accepted only on text read whole.
constexpr int MAX_ROW_TEXT = 20000;
// Goes to the control scan as max_context and is checked again on the returned length, where a
// missing length is taken as 2001 and so refused.
constexpr int MAX_CONTEXT_TEXT = 2000;
// Counted with the single spaces that remain after whitespace is collapsed.
constexpr int MAX_ACTION_LABEL = 120;
// Counted with the spaces taken out: a label of 50 characters, 12 of them spaces, counts 38 and
// passes, while 45 characters without a space do not.
constexpr int MAX_COMPACT_ACTION_LABEL = 40;
// The label of a row's control with its image address.
constexpr std::size_t MAX_ROW_CONTROL_LABEL = 400;
// Labels of the detail-page search are long (they hold the element's markup); longer ones are
// skipped, so that no exclusion word is ever cut off.
constexpr int MAX_EXTENDED_LABEL = 20000;

// Labels that are never an action control, whatever else they say.
const std::vector<std::string> NOT_AN_ACTION = {"予約中",
                                                "予約状況",
                                                "予約候補",
                                                "予約へ進む",
                                                "予約ベスト",
                                                "貸出・予約",
                                                "マイ図書館",
                                                "ログイン",
                                                "stat-resv",
                                                "stat-cart",
                                                "mylibrary"};
// Never pressed by any rule of the selection.
const std::vector<std::string> NEVER_PRESSED = {"取消", "削除", "カートを見る", "予約状況"};

// The ASCII words are there because a label also carries the control's name and id, or its image
// address when it has nothing else, and these may be the only readable hint on an image button.
std::vector<std::string> action_words(bool add_to_cart) {
    if (add_to_cart) {
        return {"カート", "cart"};
    }
    return {"予約", "yoyaku", "reserve", "rsv", "imasugu"};
}

// A reservation excludes カート, so a control labelled 予約カート is taken for the cart only, although it
// contains 予約 as well.
std::vector<std::string> action_exclusions(bool add_to_cart, bool with_view) {
    std::vector<std::string> words = add_to_cart ? std::vector<std::string>{"削除", "取消", "見る"}
                                                 : std::vector<std::string>{"取消", "削除", "カート"};
    // The cart list already holds 見る, so with_view makes a difference for reservations only.
    if (with_view && !add_to_cart) {
        words.push_back("見る");
    }
    return words;
}

// Checked by each path below before it presses, besides that path's own exclusions. It is needed
// because a label such as 予約状況 contains the action word 予約 and would otherwise qualify.
bool never_pressed(const std::string& label) {
    return contains_any_folded(label, NEVER_PRESSED);
}

// A hit of the want list taken from a result row whose cells name its title: the card's list
// names the book as the catalogue does, which may say more than the family typed (a hit chosen
// by its ISBN), so the row's title is kept for the list's verification.
void keep_listed_title(CandidateItem& item,
                       const std::vector<std::string>& cells,
                       const CandidateResultMetadata& meta) {
    // Six cells are the least that reach from the title (third) to the publisher (sixth). With
    // fewer, the title may have been derived from running text, so the want-list entry is left as
    // it is.
    if (item.wanted && cells.size() >= 6 && !meta.title.empty()) {
        item.wanted->listed_title = meta.title;
    }
}

// Errors of the page call escape to the caller. An answer without rows gives an empty array.
json table_rows(browser::Page& page) {
    return page.evaluate(search_scripts::TABLE_ROWS, {{"max_text", MAX_ROW_TEXT}}, 10000).value("rows", json::array());
}

} // namespace

// Counts distinct works, not rows, so a book listed twice on the page does not make the choice
// ambiguous. It uses the same match rule as the pressing code, which keeps the count and the later
// choice in agreement.
int OPACScraper::_matching_candidate_row_count(browser::Page& page, const CandidateItem& item) {
    json rows;
    try {
        rows = table_rows(page);
    } catch (const std::exception&) {
        // An unreadable page counts as no match, not as an ambiguity; the caller then goes on to
        // scans that do their own matching before a press.
        return 0;
    }
    std::set<std::tuple<std::string, std::string, std::string>> distinct;
    for (const auto& row : rows) {
        if (row.value("too_long", false)) {
            continue;
        }
        const std::string row_text = row.value("text", std::string());
        const auto cells = cells_of(row["cells"]);
        if (!session().matcher()._candidate_result_match_reason(item, row_text, cells).first) {
            continue;
        }
        const auto meta = CandidateMatcher::_candidate_result_metadata(cells, row_text);
        // The author is not part of the key. Rows with (A, S, P), (A, S, P) and (A, T, P) as
        // title, series and publisher give 2.
        distinct.emplace(meta.title, meta.series, meta.publisher);
    }
    return static_cast<int>(distinct.size());
}

// Returns the title of the pressed hit, or an empty string when nothing was pressed. A detail page
// is settled by itself. On a list the ambiguity check must come before any press; after it come
// the row operation for a single match, the scan of action controls, the row operation again, and
// last the detail-page search. The reason for an empty result is left in the item's flags for the
// caller.
std::string OPACScraper::_select_matching_candidate_from_results(browser::Page& page,
                                                                 CandidateItem& item,
                                                                 bool add_to_cart,
                                                                 const LogCallback& log) {
    // Cleared first, so that a finding from an earlier page does not stay on the item.
    item._candidate_detail_match_without_action = false;
    const std::string text = page_text(page, 1000);

    if (_is_candidate_detail_page_text(text)) {
        // An empty title means the detail page shows something other than the wanted volume. The
        // flag then stays false, which lets the caller tell a wrong book from the right book
        // without a usable button.
        if (!_candidate_detail_title_from_text(item, text).empty()) {
            if (std::string title = _click_matching_candidate_detail_action(page, item, add_to_cart, log);
                !title.empty()) {
                return title;
            }
            item._candidate_detail_match_without_action = true;
        }
        return {};
    }

    const int matching = _matching_candidate_row_count(page, item);
    // Zero matches do not end the search here: this count sees table rows only, and a hit laid out
    // in blocks is found by the control scan below.
    if (matching > 1 && !session().matcher()._allow_ambiguous_candidate_selection()) {
        item._candidate_match_ambiguous = true;
        emit(log, "同じ作品・版・巻に一致する候補が" + std::to_string(matching) + "件あるため、自動選択しません");
        session()._audit("WARN",
                         "candidate_not_selected",
                         {{"candidate_id", item.candidate_id},
                          {"reason", "ambiguous_matching_results"},
                          {"matching_count", matching}});
        return {};
    }
    // From here on, the first accepted hit whose press succeeds wins.
    if (matching > 1) {
        emit(log,
             "厳密な版・叢書照合を満たす候補が" + std::to_string(matching) +
                 "件あります。明示設定により先頭の一致候補を選択します");
        session()._audit("WARN",
                         "candidate_ambiguous_selection_allowed",
                         {{"candidate_id", item.candidate_id},
                          {"matching_count", matching},
                          {"reason", "strict_matching_explicit_override"}});
    }
    // With exactly one match, the last data cell of its row is the closest place to look for its
    // control, so that is tried before the page-wide scan.
    if (matching == 1) {
        if (std::string title = _click_matching_candidate_row_operation(page, item, add_to_cart, log); !title.empty()) {
            return title;
        }
    }

    // The action controls of the page and the texts around them.
    json controls = json::array();
    // A failed scan leaves the list empty, so the loop is skipped and the row operation below
    // still gets its turn.
    try {
        const json arg = {{"token", next_scan_token()},
                          {"excluded", NOT_AN_ACTION},
                          {"must_any", action_words(add_to_cart)},
                          {"must_none", action_exclusions(add_to_cart, false)},
                          {"max_label", MAX_ACTION_LABEL},
                          {"max_compact_label", MAX_COMPACT_ACTION_LABEL},
                          {"max_context", MAX_CONTEXT_TEXT},
                          {"ancestors", 5}};
        controls = page.evaluate(search_scripts::ACTION_CONTROLS, arg, 10000).value("controls", json::array());
    } catch (const std::exception& e) {
        write_debug_log(std::string("selection: control scan failed: ") + e.what());
    }
    for (const auto& control : controls) {
        const std::string label = control.value("label", std::string());
        if (never_pressed(label)) {
            continue;
        }
        // Contexts outside a table row come nearest parent first, so the smallest text that
        // identifies the hit decides.
        for (const auto& context : control.value("contexts", json::array())) {
            const std::string context_text = context.value("text", std::string());
            // A context with another action control in it holds another hit too (a list of
            // blocks, a layout row around the whole list): it would take this control for that
            // hit's. The contexts further out hold even more.
            if (context.value("actions", 0) > 1) {
                break;
            }
            // A text that cannot be judged is passed over and the next wider context is tried,
            // unlike the case above, which ends the search for this control.
            if (context.value("actions", 0) < 1 || context_text.empty() ||
                context.value("length", MAX_CONTEXT_TEXT + 1) > MAX_CONTEXT_TEXT) {
                continue;
            }
            const auto cells = cells_of(context["cells"]);
            const auto [accepted, reason] =
                session().matcher()._candidate_result_match_reason(item, context_text, cells);
            // Refusals are audited along with acceptances, so the log shows why a hit was left.
            session().matcher()._audit_candidate_result(item, context_text, accepted, reason, cells);
            if (!accepted) {
                continue;
            }
            const std::string title = session().matcher()._compact_candidate_result_title(item, context_text);
            const auto meta = CandidateMatcher::_candidate_result_metadata(cells, context_text);
            Press press;
            // The press goes by the mark the scan wrote, so a control that moves on the page in
            // the meantime is still the one meant.
            press.mark = control.value("mark", std::string());
            press.label = label;
            press.title = title;
            press.via = "result_control";
            press.record_selected = true;
            press.selected = {{"selected_title", meta.title.empty() ? title : meta.title},
                              {"selected_series", meta.series},
                              {"selected_author", meta.author},
                              {"selected_publisher", meta.publisher},
                              {"pass_reason", reason}};
            press.log_line = messages::line(add_to_cart ? messages::RESULT_TO_CART : messages::RESULT_TO_CONFIRMATION,
                                            volume_label(item));
            // Only a successful press ends the search. The member passed last receives the note of
            // what would have been pressed when rehearsing.
            if (press_hit(*this, page, item, add_to_cart, press, log, last_candidate_rehearsal_)) {
                // Done after the press has succeeded, so a failed attempt does not leave its title
                // on the want-list entry.
                keep_listed_title(item, cells, meta);
                return title;
            }
            break; // this control failed: on to the next one
        }
    }

    // For a single match this is a second try with a fresh scan, which helps if the row's controls
    // were drawn late; for zero or several matches it is the first.
    if (std::string title = _click_matching_candidate_row_operation(page, item, add_to_cart, log); !title.empty()) {
        return title;
    }
    // On a page whose text does not yield the wanted title this returns at once, so an ordinary
    // result list does not sit through its polling time.
    return _click_matching_candidate_detail_action(page, item, add_to_cart, log);
}

// Goes through the rows in page order and presses a control in the last data cell of the first
// accepted row where that works. The first scan and the repeated ones share a token, so a control
// that keeps its place in the row gets the same mark again.
std::string OPACScraper::_click_matching_candidate_row_operation(browser::Page& page,
                                                                 CandidateItem& item,
                                                                 bool add_to_cart,
                                                                 const LogCallback& log) {
    json rows;
    const std::string token = next_scan_token();
    try {
        rows = page.evaluate(search_scripts::ROW_OPERATIONS,
                             {{"token", token}, {"max_text", MAX_ROW_TEXT}, {"only_row", -1}},
                             10000)
                   .value("rows", json::array());
    } catch (const std::exception&) {
        return {};
    }
    for (const auto& row : rows) {
        // The try block sits inside the loop so that an error on one row is logged and the
        // remaining rows still get their turn.
        try {
            // Rows without a data cell are header rows and have no operation cell.
            if (row.value("too_long", false) || row.value("data_cells", 0) == 0) {
                continue;
            }
            const std::string row_text = row.value("text", std::string());
            const auto cells = cells_of(row["cells"]);
            const auto [accepted, reason] = session().matcher()._candidate_result_match_reason(item, row_text, cells);
            session().matcher()._audit_candidate_result(item, row_text, accepted, reason, cells);
            if (!accepted) {
                continue;
            }
            // The operation cell may still be drawing its controls.
            json controls = row.value("controls", json::array());
            // The deadline is set only after the row was accepted, so rows that do not match cost
            // no waiting and each accepted row has its own full period.
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(session()._reservation_ms(8000));
            while (controls.empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(session()._reservation_ms(400)));
                const json again =
                    page.evaluate(search_scripts::ROW_OPERATIONS,
                                  {{"token", token}, {"max_text", MAX_ROW_TEXT}, {"only_row", row["index"]}},
                                  5000)
                        .value("rows", json::array());
                // Only the same row, still holding the same text, may be pressed.
                if (again.size() != 1 || again[0].value("text", std::string()) != row_text) {
                    // The list is still empty at this point, so leaving the loop makes the check
                    // below skip the row instead of pressing something that now belongs to another
                    // hit.
                    break;
                }
                controls = again[0].value("controls", json::array());
            }
            if (controls.empty()) {
                continue;
            }
            // Points into controls, which must not be reassigned from here on; the waiting loop
            // above is the last place that replaces it.
            const json* chosen = nullptr;
            // A label this long is no button's label; such a control is never pressed.
            const auto pressable = [&](const json& c) {
                const std::string label = c.value("label", std::string());
                return text::length(label) <= MAX_ROW_CONTROL_LABEL && !never_pressed(label);
            };
            for (const auto& c : controls) {
                const std::string label = c.value("label", std::string());
                // The first fitting label in cell order wins. For a reservation, 予約カート is refused
                // here because it contains カート.
                const bool wanted = add_to_cart ? contains_any_folded(label, {"カート", "cart"})
                                                : contains_any_folded(label, {"予約", "yoyaku", "reserve", "rsv"}) &&
                                                      !contains_any_folded(label, {"カート", "cart", "見る"});
                if (wanted && pressable(c)) {
                    chosen = &c;
                    break;
                }
            }
            if (chosen == nullptr) {
                // A button without a readable label is taken by its place: the cart first, the
                // reservation last. A control that says what it is, and says something else, is
                // never taken by its place.
                const std::vector<std::string> other =
                    add_to_cart ? std::vector<std::string>{"予約", "yoyaku", "reserve", "rsv", "imasugu"}
                                : std::vector<std::string>{"カート", "cart", "見る"};
                // Holds controls whose label names neither action nor anything forbidden, for
                // instance just an image address.
                std::vector<const json*> unlabelled;
                for (const auto& c : controls) {
                    if (pressable(c) && !contains_any_folded(c.value("label", std::string()), other)) {
                        unlabelled.push_back(&c);
                    }
                }
                if (!unlabelled.empty()) {
                    // With two such controls, the cart takes the first and a reservation the
                    // second; with one, either action takes that one.
                    chosen = add_to_cart ? unlabelled.front() : unlabelled.back();
                }
            }
            if (chosen == nullptr) {
                continue;
            }
            const std::string title = session().matcher()._compact_candidate_result_title(item, row_text);
            const auto meta = CandidateMatcher::_candidate_result_metadata(cells, row_text);
            Press press;
            press.mark = chosen->value("mark", std::string());
            press.label = chosen->value("label", std::string());
            press.title = title;
            press.via = "row_operation";
            press.scroll_first = true;
            press.record_selected = true;
            press.selected = {{"selected_title", meta.title.empty() ? title : meta.title},
                              {"selected_series", meta.series},
                              {"selected_author", meta.author},
                              {"selected_publisher", meta.publisher},
                              {"pass_reason", reason}};
            press.log_line = messages::line(
                add_to_cart ? messages::LIST_ROW_TO_CART : messages::LIST_ROW_TO_CONFIRMATION, volume_label(item));
            // After a failed press the loop goes on to the next accepted row.
            if (press_hit(*this, page, item, add_to_cart, press, log, last_candidate_rehearsal_)) {
                keep_listed_title(item, cells, meta);
                return title;
            }
        } catch (const std::exception& e) {
            write_debug_log(std::string("selection: row operation failed: ") + e.what());
        }
    }
    return {};
}

// Matches the item against the text of the whole page, without cells, so a match says that the
// volume is on the page but not where. It does not count rival hits; that must be settled before
// the call.
std::string OPACScraper::_click_single_matching_result_action(browser::Page& page,
                                                              CandidateItem& item,
                                                              bool add_to_cart,
                                                              const LogCallback& log) {
    try {
        const std::string text = page_text(page, 5000);
        if (text.empty() || !session().matcher()._candidate_result_matches(item, text)) {
            return {};
        }
        // Tried first because it ties the control to a matching row, while the search below takes
        // a control from anywhere on the page.
        if (std::string title = _click_matching_candidate_row_operation(page, item, add_to_cart, log); !title.empty()) {
            return title;
        }
        // The label includes the image address here. The cap of 400 only limits what is sent over;
        // the stricter limit of 120 follows in the loop.
        const json controls =
            page.evaluate(search_scripts::LABELLED_CONTROLS,
                          {{"token", next_scan_token()}, {"extended", false}, {"with_src", true}, {"max_markup", 400}},
                          10000)
                .value("controls", json::array());
        const std::vector<std::string> exclusions = action_exclusions(add_to_cart, true);
        for (const auto& c : controls) {
            const std::string label = c.value("label", std::string());
            if (label.empty() || c.value("length", 0) > MAX_ACTION_LABEL || contains_any_folded(label, NOT_AN_ACTION) ||
                text::length(text::collapse_whitespace(label)) > static_cast<std::size_t>(MAX_ACTION_LABEL)) {
                continue;
            }
            // Removing plain spaces is enough, as the script has already turned each run of
            // whitespace into one. Going byte by byte does not damage the Japanese text, because
            // in UTF-8 a space byte never occurs inside a longer character.
            std::string compact;
            for (char ch : label) {
                if (ch != ' ') {
                    compact.push_back(ch);
                }
            }
            if (text::length(compact) > static_cast<std::size_t>(MAX_COMPACT_ACTION_LABEL)) {
                continue;
            }
            const std::vector<std::string> wanted = add_to_cart
                                                        ? std::vector<std::string>{"カート", "cart"}
                                                        : std::vector<std::string>{"予約", "yoyaku", "reserve", "rsv"};
            if (!contains_any_folded(label, wanted) || contains_any_folded(label, exclusions) || never_pressed(label)) {
                continue;
            }
            // The script reports hidden and disabled controls too, so they have to be sorted out
            // here.
            if (!c.value("visible", false) || !c.value("enabled", false)) {
                continue;
            }
            Press press;
            press.mark = c.value("mark", std::string());
            press.label = label;
            press.title = session().matcher()._compact_candidate_result_title(item, text);
            press.via = "single_hit";
            press.scroll_first = true;
            press.log_line =
                messages::line(add_to_cart ? messages::SINGLE_RESULT_TO_CART : messages::SINGLE_RESULT_TO_CONFIRMATION,
                               volume_label(item));
            if (press_hit(*this, page, item, add_to_cart, press, log, last_candidate_rehearsal_)) {
                return press.title;
            }
            // Only the first fitting control is tried; if its press fails, no other control on the
            // page is used in its place.
            return {};
        }
    } catch (const std::exception& e) {
        write_debug_log(std::string("selection: single-hit page failed: ") + e.what());
    }
    return {};
}

// Polls the detail page, since its button may appear after the text. Each round reads the title
// again, tries the known selectors and then the search by label. It ends with a press, when the
// page no longer shows the wanted volume, or at the deadline.
std::string OPACScraper::_click_matching_candidate_detail_action(browser::Page& page,
                                                                 CandidateItem& item,
                                                                 bool add_to_cart,
                                                                 const LogCallback& log) {
    // Checked at the end of a round, so at least one full attempt is made however short the period
    // is.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(session()._reservation_ms(12000));
    bool title_seen = false;
    while (true) {
        try {
            const std::string text = page_text(page, 1000);
            const std::string title = _candidate_detail_title_from_text(item, text);
            // No title means this is not the wanted volume's page, and waiting longer would not
            // make it so.
            if (title.empty()) {
                return {};
            }
            title_seen = true;
            const browser::Locator buttons = page.locator(_candidate_detail_action_selectors(add_to_cart));
            const int n = buttons.count(1000);
            for (int i = 0; i < n; ++i) {
                const browser::Locator button = buttons.nth(i);
                if (!button.is_visible(1000) || !button.is_enabled(1000)) {
                    continue;
                }
                // Marked so the press can never land on another control.
                const std::string mark = next_scan_token() + "-d";
                // Marking and reading the label happen in one call on one element, so the label
                // checked next belongs to the control that will be pressed, even if the position i
                // later means another one.
                const json label = button.evaluate(
                    "(el, arg) => { el.setAttribute(arg.attribute, arg.mark); return [el.value || '', "
                    "el.textContent || '', el.getAttribute('title') || '', el.getAttribute('alt') || '', el.id || "
                    "''].map((s) => String(s).replace(/\\s+/g, ' ').trim()).filter((s) => s !== '').join(' '); }",
                    {{"attribute", search_scripts::SCAN_ATTRIBUTE}, {"mark", mark}},
                    1000);
                const std::string label_text = label.is_string() ? label.get<std::string>() : std::string();
                if (never_pressed(label_text)) {
                    continue;
                }
                Press press;
                press.mark = mark;
                press.label = label_text;
                press.title = title;
                press.via = "detail_action";
                press.scroll_first = true;
                press.log_line =
                    messages::line(add_to_cart ? messages::DETAIL_PAGE_TO_CART : messages::DETAIL_PAGE_RESERVE_NOW,
                                   volume_label(item));
                if (press_hit(*this, page, item, add_to_cart, press, log, last_candidate_rehearsal_)) {
                    return title;
                }
                // A failed press ends the walk over the selectors for this round, and the search
                // by label gets its chance before the next wait.
                break;
            }
            if (std::string by_label = _click_detail_action_by_label(page, item, add_to_cart, log); !by_label.empty()) {
                return by_label;
            }
        } catch (const std::exception&) {
            // the page is moving on or busy: look again
        }
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(session()._reservation_ms(500)));
    }
    // Stays false if every round failed before a title was read, and then no message claims that
    // the page was confirmed.
    if (title_seen) {
        emit(log, "対象巻の詳細ページを確認しましたが、予約ボタンが表示されませんでした: " + volume_label(item));
    }
    return {};
}

// Fallback for buttons the selectors miss: it searches the class name, click handler and whole
// markup besides the visible label. It makes one attempt per call and leaves repeating to the
// polling loop of its caller.
std::string OPACScraper::_click_detail_action_by_label(browser::Page& page,
                                                       CandidateItem& item,
                                                       bool add_to_cart,
                                                       const LogCallback& log) {
    try {
        // Read again because the page may have changed since the caller checked it.
        const std::string title = _candidate_detail_title_from_text(item, page_text(page, 1000));
        if (title.empty()) {
            return {};
        }
        const json controls = page.evaluate(search_scripts::LABELLED_CONTROLS,
                                            {{"token", next_scan_token()},
                                             {"extended", true},
                                             {"with_src", true},
                                             {"max_markup", MAX_EXTENDED_LABEL}},
                                            10000)
                                  .value("controls", json::array());
        // Since the label holds the whole markup, a bare 予約 is not enough for a reservation; the
        // phrase must name the act, such as 今すぐ予約.
        const std::vector<std::string> wanted =
            add_to_cart
                ? std::vector<std::string>{"予約カート", "カートに追加", "cart"}
                : std::vector<std::string>{"いますぐ予約", "今すぐ予約", "imasugu", "yoyaku", "reserve", "予約する"};
        // These words are looked for in the markup as well, so a reservation button whose click
        // handler mentions カート is passed over.
        const std::vector<std::string> excluded =
            add_to_cart
                ? std::vector<std::string>{"削除", "取消", "見る"}
                : std::vector<std::string>{"予約カート", "カート", "削除", "取消", "見る", "予約状況", "予約候補"};
        for (const auto& c : controls) {
            const std::string label = c.value("label", std::string());
            if (!c.value("visible", false) || !contains_any_folded(label, wanted) ||
                contains_any_folded(label, excluded) || never_pressed(label)) {
                continue;
            }
            Press press;
            press.mark = c.value("mark", std::string());
            // Cut for the record only. The word checks above ran on the full label, which can be
            // up to 20000 characters long.
            press.label = text::slice(label, 0, 120);
            press.title = title;
            press.via = "detail_label";
            press.scroll_first = true;
            press.log_line = messages::line(
                add_to_cart ? messages::DETAIL_PAGE_TO_CART : messages::DETAIL_PAGE_RESERVE_NOW, volume_label(item));
            if (press_hit(*this, page, item, add_to_cart, press, log, last_candidate_rehearsal_)) {
                return title;
            }
            // An empty result sends the caller into its next round, where the page is scanned
            // afresh.
            return {};
        }
    } catch (const std::exception& e) {
        // The error is kept here, so the caller goes on to its deadline check as after a search
        // without a result.
        write_debug_log(std::string("selection: detail label search failed: ") + e.what());
    }
    return {};
}

} // namespace shelfwise
