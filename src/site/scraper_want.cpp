// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue search for one title of the want list. It goes the series volumes' way as far
// as it can: the same search form, the same result selection with its ambiguity rule and its
// presses, the same detail-page buttons; only the judgement of a hit is the want list's own
// (candidate_match_want.cpp). Catalogues often show an ISBN on the detail page alone, so a
// search by ISBN whose hits show none opens their detail pages, and presses only when exactly
// one of them shows the ISBN asked for.

#include "scraper.h"
#include "scraper_search_detail.h"

#include <foundation/text.h>
#include <workbook/want_list.h>

namespace shelfwise {

using nlohmann::json;
using namespace search_detail;

namespace {

// The hits of one result page lead to their detail pages through their title links.
constexpr const char* DETAIL_LINKS_SCRIPT =
    "() => Array.from(document.querySelectorAll('a[href*=\"WOpacTifTilDetailAction.do\"]'))"
    ".map((a) => a.href).filter((h, i, all) => all.indexOf(h) === i).slice(0, 10)";

// One result page holds ten hits; an ISBN names one book, so more would be no ISBN search.
constexpr std::size_t DETAIL_PAGES_LIMIT = 10;

std::string first_title_line(const std::string& page_text) {
    std::size_t at = 0;
    std::string previous_label;
    while (at <= page_text.size()) {
        const auto end = std::min(page_text.find('\n', at), page_text.size());
        const std::string line = text::strip(text::collapse_whitespace(page_text.substr(at, end - at)));
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        if (previous_label == "書名") {
            return line;
        }
        // "書名 …" or a lone "書名" over its value; never a label such as 書名・キーワード.
        if (line == "書名" || line.rfind("書名 ", 0) == 0) {
            const std::string rest = text::strip(line.substr(std::string("書名").size()));
            if (!rest.empty()) {
                return rest;
            }
            previous_label = "書名";
        }
    }
    return {};
}

} // namespace

std::string OPACScraper::_wanted_detail_title_by_isbn(const CandidateItem& item, const std::string& page_text) const {
    if (!_is_candidate_detail_page_text(page_text)) {
        return {};
    }
    const std::vector<std::string> shown = isbn13s_in_text(page_text);
    if (std::find(shown.begin(), shown.end(), item.wanted->isbn13) == shown.end()) {
        return {};
    }
    const std::string title = first_title_line(page_text);
    return title.empty() ? item.wanted->title : text::slice(title, 0, 180);
}

std::string OPACScraper::_wanted_search_failure_status(const CandidateItem& item) {
    if (item._candidate_match_ambiguous) {
        return want_status::SEVERAL_HITS;
    }
    if (item._candidate_detail_match_without_action) {
        return "予約ボタン未検出";
    }
    if (item._candidate_result_pages_incomplete) {
        return "検索結果を最後まで確認できないため保留";
    }
    return want_status::NOT_HELD;
}

std::string OPACScraper::_search_and_select_wanted(browser::Page& page, CandidateItem& item, const LogCallback& log) {
    const CandidateItem::Wanted& wanted = *item.wanted;
    const std::string query = _candidate_search_query(item);
    last_candidate_rehearsal_.reset();
    session()._audit("INFO",
                     "reservation_step",
                     {{"candidate_id", item.candidate_id},
                      {"step", "search_started"},
                      {"search_query", query},
                      {"target_title", wanted.title},
                      {"expected_author", wanted.author},
                      {"isbn", wanted.isbn13}});

    const std::optional<int> count = _run_candidate_base_search(page, item, query, log);
    item._candidate_match_ambiguous = false;
    std::string title = _select_matching_candidate_across_result_pages(page, item, false, log, count);

    if (title.empty() && !wanted.isbn13.empty() && !item._candidate_match_ambiguous &&
        !item._candidate_detail_match_without_action) {
        json links = json::array();
        try {
            links = page.evaluate(DETAIL_LINKS_SCRIPT, nullptr, 5000);
        } catch (const std::exception&) {
            // no list in view: nothing to open
        }
        std::vector<std::string> showing;
        for (std::size_t i = 0; i < links.size() && i < DETAIL_PAGES_LIMIT && showing.size() < 2; ++i) {
            if (!links[i].is_string()) {
                continue;
            }
            const std::string address = links[i].get<std::string>();
            page.goto_url(address, {browser::WaitUntil::domcontentloaded, 30000});
            if (!_wanted_detail_title_by_isbn(item, page_text(page, 5000)).empty()) {
                showing.push_back(address);
            }
        }
        if (showing.size() > 1) {
            item._candidate_match_ambiguous = true;
            emit(log, "同じISBNの資料が複数あるため、自動選択しません: " + wanted.title);
            session()._audit("WARN",
                             "candidate_not_selected",
                             {{"candidate_id", item.candidate_id},
                              {"reason", "ambiguous_matching_results"},
                              {"matching_count", showing.size()}});
        } else if (showing.size() == 1) {
            if (page.url() != showing.front()) {
                page.goto_url(showing.front(), {browser::WaitUntil::domcontentloaded, 30000});
            }
            title = _click_matching_candidate_detail_action(page, item, false, log);
            if (title.empty()) {
                item._candidate_detail_match_without_action = true;
            } else {
                // The card's list names the book as the catalogue does, which may say more than
                // the family typed.
                item.wanted->listed_title = title;
            }
        }
    }

    if (title.empty()) {
        const std::string status = _wanted_search_failure_status(item);
        item._last_search_failure_status = status;
        session()._audit("WARN",
                         "candidate_not_selected",
                         {{"candidate_id", item.candidate_id}, {"step", "candidate_selection"}, {"reason", status}});
        emit(log, status + ": " + wanted.title);
        return {};
    }
    return _confirm_selected_candidate(item, title);
}

} // namespace shelfwise
