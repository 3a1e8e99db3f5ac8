// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: the result count, result-page addresses, detail-page title lines, the wait for a
// late-drawn result list, and the walk over further result pages.

#include "scraper.h"
#include "scraper_search_detail.h"
#include "scraper_search_scripts.h"
#include "scraper_support.h"

#include <atomic>
#include <iostream>
#include <thread>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>

namespace shelfwise {

using nlohmann::json;

// ---- shared pieces of the search sources -------------------------------------------------------

namespace search_detail {

// Without a callback the line goes to standard output and is flushed at once.
void emit(const LogCallback& log, const std::string& line) {
    try {
        if (log) {
            log(line);
        } else {
            std::cout << line << std::endl;
        }
    } catch (...) {
        // a failing log line never stops a search
    }
}

// An empty result stands for an empty page as well as for a failed read, so a caller can't tell
// the two apart.
std::string page_text(browser::Page& page, int timeout_ms) {
    try {
        return page.body_text(timeout_ms);
    } catch (const std::exception&) {
        return {};
    }
}

// Best-effort wait: a timeout and a page-transition error both count as good enough, and any other
// error goes to the caller. The timeout has its own handler, so it is never put to the transition
// test.
void wait_for_dom_content(browser::Page& page, int timeout_ms) {
    try {
        page.wait_for_load_state(browser::WaitUntil::domcontentloaded, timeout_ms);
    } catch (const TimeoutError&) {
    } catch (const std::exception& e) {
        if (!SiteSession::_is_page_transition_error(e)) {
            throw;
        }
    }
}

// Differs from wait_for_dom_content in one point: a timeout reaches the caller. Its handler comes
// first so that the transition test below cannot swallow it.
void wait_for_dom_content_or_fail(browser::Page& page, int timeout_ms) {
    try {
        page.wait_for_load_state(browser::WaitUntil::domcontentloaded, timeout_ms);
    } catch (const TimeoutError&) {
        throw;
    } catch (const std::exception& e) {
        if (!SiteSession::_is_page_transition_error(e)) {
            throw;
        }
    }
}

// An empty word list gives false, while an empty word matches any text, because find reports it at
// position 0.
bool contains_any(const std::string& text, const std::vector<std::string>& words) {
    for (const auto& w : words) {
        if (text.find(w) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Both the text and each word are lowered, so the words may be given in any case.
bool contains_any_folded(const std::string& text, const std::vector<std::string>& words) {
    const std::string folded = text::lower(text);
    for (const auto& w : words) {
        if (folded.find(text::lower(w)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A cell that is not a string becomes an empty one instead of being dropped, which keeps the later
// cells at their column index. A value that is not an array gives no cells.
std::vector<std::string> cells_of(const json& value) {
    std::vector<std::string> cells;
    if (value.is_array()) {
        for (const auto& c : value) {
            cells.push_back(c.is_string() ? c.get<std::string>() : std::string());
        }
    }
    return cells;
}

// The counter is shared by the whole process and is atomic, so two scans never get the same token,
// even on different threads. The first token is "s1".
std::string next_scan_token() {
    static std::atomic<unsigned long long> counter{0};
    return "s" + std::to_string(++counter);
}

browser::Locator marked_control(browser::Page& page, const std::string& mark) {
    // The mark is our own token and number; no page text reaches the selector.
    return page.locator(std::string("[") + search_scripts::SCAN_ATTRIBUTE + "=\"" + mark + "\"]");
}

// A wanted item is named by its title alone. Otherwise the label is built from series and volume:
// series "A" with volume 3 gives "A 3巻".
std::string volume_label(const CandidateItem& item) {
    if (item.wanted) {
        return item.wanted->title;
    }
    return item.series_name + " " + std::to_string(item.target_volume) + "巻";
}

// Returns true when the control was pressed or, in a rehearsal, recorded. False means that
// finding, scrolling to or clicking the control threw. An error after the click is not turned into
// false, since the press has already taken place by then.
bool press_hit(OPACScraper& scraper,
               browser::Page& page,
               const CandidateItem& item,
               bool add_to_cart,
               const Press& press,
               const LogCallback& log,
               std::optional<CandidateRehearsal>& rehearsal) {
    const std::string action = add_to_cart ? "カート" : "予約";
    if (press.record_selected) {
        json fields = {{"candidate_id", item.candidate_id}};
        // The extra fields are copied over the first one, so an equal key in press.selected
        // replaces candidate_id. The action is written last and cannot be replaced.
        for (const auto& [key, value] : press.selected.items()) {
            fields[key] = value;
        }
        fields["action"] = action;
        scraper.session()._audit("INFO", "candidate_selected", fields);
    }
    // The rehearsal leaves before the control is even located, so nothing on the page is touched.
    // The candidate_selected entry above has been written by then, in a rehearsal too.
    if (scraper.candidate_rehearsal()) {
        rehearsal = CandidateRehearsal{item.candidate_id, press.title, press.label, action, press.via, page.url()};
        emit(log,
             "[予行] 押すボタン: " + (press.label.empty() ? std::string("（ラベルなし）") : press.label) +
                 " / 対象: " + press.title);
        return true;
    }
    try {
        const browser::Locator control = marked_control(page, press.mark);
        if (press.scroll_first) {
            control.scroll_into_view(3000);
        }
        scraper_support::click_and_follow(page,
                                          control,
                                          15000,
                                          scraper.settings().page_wait_limit_ms(OPACScraper::PageWait::press_navigation,
                                                                                scraper_support::NAVIGATION_GRACE_MS));
    } catch (const std::exception& e) {
        write_debug_log(std::string("selection: pressing the control failed: ") + e.what());
        return false;
    }
    // Written before the wait below, so the audit trail shows the click even if that wait throws.
    if (press.record_selected) {
        scraper.session()._audit(
            "INFO",
            "reservation_step",
            {{"candidate_id", item.candidate_id}, {"step", "operation_button_clicked"}, {"action", action}});
    }
    // Stands outside the try block on purpose: a slow page or one in transition is tolerated, and
    // any other error is thrown on, because returning false would tell the caller that the press
    // had failed.
    wait_for_dom_content(page, 15000);
    scraper.session()._reservation_pause(1000);
    emit(log, press.log_line);
    if (press.record_selected) {
        scraper.session()._audit("INFO",
                                 "reservation_step",
                                 {{"candidate_id", item.candidate_id},
                                  {"step", add_to_cart ? "cart_added" : "reservation_confirmation_opened"}});
    }
    return true;
}

} // namespace search_detail

using namespace search_detail;

// ---- pure parts ----------------------------------------------------------------------------------

std::optional<int> OPACScraper::_extract_result_count(const std::string& page_text) {
    // The number must begin with a digit and may hold commas, and both may be ASCII or full-width.
    // For "該当件数は1,234件" the group is "1,234"; the loop skips the comma and builds 1, 12, 123,
    // 1234.
    static const text::Regex count_pattern(R"(該当件数は\s*([0-9０-９][0-9０-９,，]*)\s*件)");
    const auto m = count_pattern.search(page_text);
    if (!m) {
        return std::nullopt;
    }
    long long value = 0;
    int digits = 0;
    for (char32_t c : text::to_u32(m->group(1))) {
        const int d = text::digit_value(c);
        if (d < 0) {
            continue; // a comma
        }
        value = value * 10 + d;
        // Nine digits at most, so the value (999999999 or less) fits an int. A tenth digit makes
        // the count unknown rather than wrong. Leading zeros count as digits too.
        if (++digits > 9) {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Reads the zero-based index of the first hit on the page from the address.
// "list.do?a=1&startIndex=20#top" gives 20. A missing, empty, non-numeric or overlong value gives
// 0, the same as the first page, and only the first startIndex counts.
int OPACScraper::_candidate_results_start_index(const std::string& url) {
    std::string query = url;
    if (const auto hash = query.find('#'); hash != std::string::npos) {
        query.erase(hash);
    }
    const auto q = query.find('?');
    if (q == std::string::npos) {
        return 0;
    }
    query.erase(0, q + 1);
    std::size_t at = 0;
    // After the last pair the position is one past the size, which ends the loop. With "<=" an
    // empty query is still looked at once, as one empty pair.
    while (at <= query.size()) {
        const auto end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        if (pair.rfind("startIndex=", 0) == 0) {
            const std::string value = pair.substr(11);
            // The limit of nine digits and the digits-only test together keep std::stoi from
            // throwing.
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
                return 0;
            }
            return std::stoi(value);
        }
        at = end + 1;
    }
    return 0;
}

namespace {

// The target resolved against the address, as a browser resolves a link.
std::string resolve_url(const std::string& base, const std::string& target) {
    // An empty target means the base address itself, with its query and fragment.
    if (target.empty()) {
        return base;
    }
    static const text::Regex scheme(R"(^[A-Za-z][A-Za-z0-9+.\-]*:)");
    if (scheme.test(target)) {
        return target;
    }
    const auto scheme_end = base.find("://");
    const std::string scheme_part = scheme_end == std::string::npos ? std::string() : base.substr(0, scheme_end + 1);
    // The search starts behind "://", so the first slash found is where the path begins. Without
    // one, the whole base is the origin and the path is "/".
    const auto path_start = scheme_end == std::string::npos ? 0 : base.find('/', scheme_end + 3);
    const std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
    std::string base_path = path_start == std::string::npos ? "/" : base.substr(path_start);
    std::string base_without_fragment = base.substr(0, base.find('#'));
    if (target.rfind("//", 0) == 0) {
        return scheme_part + target;
    }
    if (target[0] == '#') {
        return base_without_fragment + target;
    }
    if (target[0] == '?') {
        return base_without_fragment.substr(0, base_without_fragment.find('?')) + target;
    }
    // Query and fragment go before the last slash is looked for, since a slash inside them would
    // be taken for a directory. With the path "/a/b.do" and the target "c.do", the next line then
    // gives "/a/c.do".
    base_path = base_path.substr(0, base_path.find_first_of("?#"));
    std::string path = target[0] == '/' ? target : base_path.substr(0, base_path.rfind('/') + 1) + target;
    // Remove dot segments of the path (the query and fragment stay as they are).
    const auto tail_at = path.find_first_of("?#");
    const std::string tail = tail_at == std::string::npos ? std::string() : path.substr(tail_at);
    path = path.substr(0, tail_at);
    std::vector<std::string> segments;
    // Starts behind the leading slash, which would otherwise yield an empty first segment.
    std::size_t at = 1;
    while (at <= path.size()) {
        const auto end = std::min(path.find('/', at), path.size());
        const std::string segment = path.substr(at, end - at);
        if (segment == "..") {
            // A ".." with nothing left to remove is dropped, so the path cannot climb above the
            // root. As the last segment it leaves an empty one, which keeps the closing slash:
            // "/a/b/.." becomes "/a/".
            if (!segments.empty()) {
                segments.pop_back();
            }
            if (end == path.size()) {
                segments.emplace_back();
            }
        } else if (segment == ".") {
            if (end == path.size()) {
                segments.emplace_back();
            }
        } else {
            segments.push_back(segment);
        }
        at = end + 1;
    }
    std::string clean;
    for (const auto& s : segments) {
        clean += "/" + s;
    }
    return origin + (clean.empty() ? "/" : clean) + tail;
}

} // namespace

// Resolves the link against the current address and forces its startIndex to the wanted value.
// With 20, the query "a=1&startIndex=10&b=2" becomes "a=1&startIndex=20&b=2": the other pairs keep
// their order, empty pairs are dropped, and a missing startIndex is added at the end. The fragment
// is cut off first and put back last, so the value never lands behind the "#".
std::string
OPACScraper::_candidate_results_page_url(const std::string& url, int start_index, const std::string& link_target) {
    std::string resolved = resolve_url(url, text::strip(link_target));
    std::string fragment;
    if (const auto hash = resolved.find('#'); hash != std::string::npos) {
        fragment = resolved.substr(hash);
        resolved.erase(hash);
    }
    const std::string value = "startIndex=" + std::to_string(start_index);
    const auto q = resolved.find('?');
    if (q == std::string::npos) {
        return resolved + "?" + value + fragment;
    }
    std::string head = resolved.substr(0, q + 1);
    const std::string query = resolved.substr(q + 1);
    std::vector<std::string> pairs;
    bool replaced = false;
    std::size_t at = 0;
    while (at <= query.size()) {
        const auto end = std::min(query.find('&', at), query.size());
        std::string pair = query.substr(at, end - at);
        if (pair == "startIndex" || pair.rfind("startIndex=", 0) == 0) {
            if (replaced) {
                at = end + 1;
                continue; // one startIndex is enough
            }
            pair = value;
            replaced = true;
        }
        if (!pair.empty()) {
            pairs.push_back(pair);
        }
        at = end + 1;
    }
    if (!replaced) {
        pairs.push_back(value);
    }
    std::string joined;
    for (const auto& p : pairs) {
        joined += (joined.empty() ? "" : "&") + p;
    }
    return head + joined + fragment;
}

bool OPACScraper::_is_candidate_detail_page_text(const std::string& page_text) {
    return page_text.find("書誌の詳細です") != std::string::npos && page_text.find("書名") != std::string::npos;
}

namespace {

// The value of a detail line such as "叢書名 ジャンプ コミックス", or empty when the line is another.
std::string detail_field(const std::string& line, const std::vector<std::string>& names) {
    // The names are tried in order by prefix, so a longer name must stand before its own
    // beginning: with "著者" ahead of "著者名", the line "著者名 X" would give "名 X".
    for (const auto& name : names) {
        if (line.rfind(name, 0) == 0) {
            return text::strip(line.substr(name.size()));
        }
    }
    return {};
}

} // namespace

// An item with an ISBN is judged by _wanted_detail_title_by_isbn alone. For the others, each line
// starting with 書名 is offered to the matcher in turn, and the first one accepted is returned in
// compact form. An empty string means that no title line matched.
std::string OPACScraper::_candidate_detail_title_from_text(const CandidateItem& item,
                                                           const std::string& page_text) const {
    if (item.wanted && !item.wanted->isbn13.empty()) {
        return _wanted_detail_title_by_isbn(item, page_text);
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= page_text.size()) {
        const auto end = std::min(page_text.find('\n', at), page_text.size());
        std::string line = text::strip(CandidateMatcher::_normalize_candidate_text(page_text.substr(at, end - at)));
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        at = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("書名", 0) != 0) {
            continue;
        }
        std::string candidate = lines[i];
        // The page may put the label and its value on separate lines; "書名" followed by "A 3" is
        // joined to "書名 A 3".
        if (candidate == "書名" && i + 1 < lines.size()) {
            candidate += " " + lines[i + 1];
        }
        // The imprint, author and publisher lines of the same record (below its title line)
        // stand for the cells of a result row, so that the expected edition is judged on the
        // record's own imprint; nothing above the title line (the search conditions) is used.
        std::vector<std::string> cells(6);
        cells[2] = candidate;
        // Looks at up to 11 lines below the title and stops at the next title line, so that one
        // record is not judged by the imprint of another.
        for (std::size_t j = i + 1; j < lines.size() && j < i + 12; ++j) {
            if (lines[j].rfind("書名", 0) == 0) {
                break;
            }
            for (const auto& [index, names] : std::vector<std::pair<int, std::vector<std::string>>>{
                     {3, {"叢書名", "シリーズ名"}}, {4, {"著者名", "著者"}}, {5, {"出版者", "出版社"}}}) {
                // The first line that gives a value fills the cell; later lines with the same
                // label don't overwrite it.
                if (cells[static_cast<std::size_t>(index)].empty()) {
                    cells[static_cast<std::size_t>(index)] = detail_field(lines[j], names);
                }
            }
        }
        // With neither imprint nor publisher the matcher gets no cells at all instead of a row of
        // mostly empty ones. An author alone does not count as a usable row.
        const bool has_fields = !cells[3].empty() || !cells[5].empty();
        if (session()
                .matcher()
                ._candidate_result_match_reason(item, candidate, has_fields ? cells : std::vector<std::string>{})
                .first) {
            return session().matcher()._compact_candidate_result_title(item, candidate);
        }
    }
    return {};
}

// Gives one selector list for either the cart or the immediate reservation, and the two lists
// share no entry, so the wrong kind of button is not picked up. The "i" flag ignores case in ids
// and names, and the reservation label is listed in both spellings, いますぐ and 今すぐ.
std::string OPACScraper::_candidate_detail_action_selectors(bool add_to_cart) {
    if (add_to_cart) {
        return "#cart, input[id*=\"cart\" i], input[name*=\"cart\" i], "
               "input[value*=\"予約カート\"], input[title*=\"予約カート\"], input[alt*=\"予約カート\"], "
               "input[value*=\"カートに追加\"], input[title*=\"カートに追加\"], input[alt*=\"カートに追加\"], "
               "button:has-text(\"予約カート\"), a:has-text(\"予約カート\"), "
               "button:has-text(\"カートに追加\"), a:has-text(\"カートに追加\")";
    }
    return "#imasugu, input[id*=\"imasugu\" i], input[name*=\"imasugu\" i], "
           "input[value*=\"いますぐ予約\"], input[title*=\"いますぐ予約\"], input[alt*=\"いますぐ予約\"], "
           "input[value*=\"今すぐ予約\"], input[title*=\"今すぐ予約\"], input[alt*=\"今すぐ予約\"], "
           "button:has-text(\"いますぐ予約\"), a:has-text(\"いますぐ予約\"), "
           "button:has-text(\"今すぐ予約\"), a:has-text(\"今すぐ予約\")";
}

// ---- waiting for a late-drawn list ---------------------------------------------------------------

bool OPACScraper::_search_results_have_bottom_cart(browser::Page& page) {
    // A failed script and a missing field both read as "no cart", so false does not prove that the
    // button is absent.
    try {
        const json state = page.evaluate(search_scripts::RESULTS_STATE, {{"tail_chars", 300}}, 1000);
        return state.value("bottom", false);
    } catch (const std::exception&) {
        return false;
    }
}

// Polls until the page reports no hits, shows the bottom cart control, or has stopped changing. It
// returns nothing and does not throw when the time runs out, so the caller must examine the page
// itself afterwards.
void OPACScraper::_wait_for_candidate_results_ready(browser::Page& page, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    const auto deadline = started + std::chrono::milliseconds(session()._reservation_ms(timeout_ms));
    const int poll_ms = session()._reservation_ms(SiteSettings::PAGE_POLL_INTERVAL_MS);
    std::optional<std::pair<long long, std::string>> signature;
    int stable_polls = 0;
    while (clock::now() < deadline) {
        try {
            const json state = page.evaluate(search_scripts::RESULTS_STATE, {{"tail_chars", 300}}, 1000);
            if (state.value("no_hits", false)) {
                return;
            }
            if (state.value("bottom", false)) {
                session()._reservation_pause(500);
                return;
            }
            // Text length and tail together serve as a cheap fingerprint of the page. The first
            // poll only stores it; counting begins when a later poll sees the same pair, and a
            // change sets the count back to 0. A poll that throws leaves the count as it was.
            const std::pair<long long, std::string> now{state.value("length", 0LL), state.value("tail", std::string())};
            if (signature && *signature == now) {
                ++stable_polls;
            } else {
                stable_polls = 0;
                signature = now;
            }
            const auto count = _extract_result_count(state.value("count_text", std::string()));
            // Long lists get more time: 50 hits need 14 unchanged polls and the 12000 ms setting,
            // while 49 hits or an unknown count need 5 polls and 4000 ms. Both conditions must
            // hold, and the time runs from the start of the wait, not from the last change.
            const bool large = count && *count >= 50;
            const int needed_polls = large ? 14 : 5;
            const auto needed_time = std::chrono::milliseconds(session()._reservation_ms(large ? 12000 : 4000));
            if (state.value("action_visible", false) && stable_polls >= needed_polls &&
                clock::now() - started >= needed_time) {
                return;
            }
        } catch (const std::exception&) {
            // the page is moving on or busy: look again at the next poll
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

// ---- the walk over the result pages --------------------------------------------------------------

std::string OPACScraper::_select_matching_candidate_across_result_pages(browser::Page& page,
                                                                        CandidateItem& item,
                                                                        bool add_to_cart,
                                                                        const LogCallback& log,
                                                                        std::optional<int> result_count) {
    // Callers need this flag to read an empty result: false means that the walk came to its end or
    // was stopped by a match flag, true means that some page could not be checked and the volume
    // may still exist. It is cleared here so that an earlier walk leaves no trace.
    item._candidate_result_pages_incomplete = false;
    if (std::string title = _select_matching_candidate_from_results(page, item, add_to_cart, log); !title.empty()) {
        return title;
    }
    // These flags describe a match that gave no title to return, so going on to further pages is
    // pointless and the walk ends here.
    if (item._candidate_match_ambiguous || item._candidate_detail_match_without_action) {
        return {};
    }
    // The looser single-hit step is tried only when the count is exactly one, after the normal
    // selection has found nothing.
    if (result_count && *result_count == 1) {
        if (std::string title = _click_single_matching_result_action(page, item, add_to_cart, log); !title.empty()) {
            return title;
        }
    }
    if (!result_count) {
        // A page that says it found nothing has no further pages to walk, count or not.
        const std::string shown = page_text(page, 1000);
        // If the text can't be read, page_text returns an empty string, none of these phrases
        // match, and the outcome is marked as incomplete rather than as no hits.
        if (contains_any(shown, {"該当件数は 0", "該当件数は0", "見つかりません", "該当する資料はありません"})) {
            return {};
        }
        item._candidate_result_pages_incomplete = true;
        emit(log, "検索結果の件数を確認できないため、対象巻の有無を確定できません");
        return {};
    }
    // The walk moves in steps of ten hits, so ten or fewer leave no further page.
    if (*result_count <= 10) {
        return {};
    }
    const int current = _candidate_results_start_index(page.url());
    // Indexes are zero-based, so the last hit has index count - 1. From index 0, 25 hits lead to
    // the pages at 10 and 20; 21 hits lead to the same two, and 20 hits only to 10. Pages before
    // the current one are not visited.
    for (int start = current + 10; start <= *result_count - 1; start += 10) {
        emit(log, messages::next_result_page_line(start + 1));
        // Marks the walk as incomplete, logs the line, records the reason with the index it was
        // heading for, and returns the empty title, so that "return fail(...)" ends the walk in
        // one step.
        const auto fail = [&](const std::string& reason, const std::string& line) {
            item._candidate_result_pages_incomplete = true;
            emit(log, line);
            session()._audit("WARN",
                             "candidate_result_pagination_failed",
                             {{"candidate_id", item.candidate_id},
                              {"expected_start_index", start},
                              {"result_count", *result_count},
                              {"reason", reason}});
            return std::string();
        };
        try {
            // The "&" behind the number keeps index 10 from matching a link to index 100.
            const browser::Locator links = page.locator(
                "a[href*=\"WOpacTifTilListDispAction.do\"][href*=\"startIndex=" + std::to_string(start) + "&\"]");
            if (links.count(5000) == 0) {
                return fail("pagination_link_not_found",
                            "検索結果の次ページへ移動できないため、対象巻の有無を確定できません");
            }
            const std::string target = text::strip(links.first().get_attribute("href", 5000).value_or(""));
            if (target.empty()) {
                item._candidate_result_pages_incomplete = true;
                emit(log, "検索結果の次ページへ移動できないため、対象巻の有無を確定できません");
                return {};
            }
            // page.url() is read anew in each round, so a relative link is resolved against the
            // page it was found on.
            const std::string next = _candidate_results_page_url(page.url(), start, target);
            page.goto_url(next, {browser::WaitUntil::domcontentloaded, 30000});
            _wait_for_candidate_results_ready(page, 25000);
            if (std::string title = _select_matching_candidate_from_results(page, item, add_to_cart, log);
                !title.empty()) {
                return title;
            }
            if (item._candidate_match_ambiguous) {
                return {};
            }
            // The count is read again from this page, since it may differ from the one passed in;
            // only a page that itself reports one hit gets the single-hit step.
            const auto count_here = _extract_result_count(page_text(page, 5000));
            if (count_here && *count_here == 1) {
                if (std::string title = _click_single_matching_result_action(page, item, add_to_cart, log);
                    !title.empty()) {
                    return title;
                }
            }
        } catch (const AppError& e) {
            // This handler stands before the general one so that the audit entry carries the
            // error's own kind; other exceptions are recorded as "Exception". Errors from the
            // first page, before the loop, are not caught here and reach the caller.
            return fail(e.kind(), "検索結果の次ページを確認できないため、対象巻の有無を確定できません");
        } catch (const std::exception&) {
            return fail("Exception", "検索結果の次ページを確認できないため、対象巻の有無を確定できません");
        }
    }
    // The pages have been walked without a match and without a failure, so the incomplete flag was
    // not set by this walk.
    return {};
}

} // namespace shelfwise
