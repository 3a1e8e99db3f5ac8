// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: the catalogue search for one candidate. A broad title search with the series and
// edition words, narrowed by the volume when the first page cannot hold every hit, and the broad
// search again over all its pages when the narrowed list gives no safe hit.

#include "scraper.h"
#include "scraper_search_detail.h"
#include "scraper_support.h"

#include <thread>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <workbook/candidate_status.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using nlohmann::json;
using namespace search_detail;

namespace {

// Alternative forms of one button: a plain input, a submit input and a button element. When
// _click_first_visible reports false for the whole list, the base search ends with an AppError.
const std::vector<std::string> SEARCH_BUTTON_SELECTORS = {
    "input[type=\"button\"][value=\"検索\"]", "input[type=\"submit\"][value=\"検索\"]", "button:has-text(\"検索\")"};

// One letter within the hiragana, katakana or kanji ranges is enough. The long vowel mark ー
// (U+30FC) and half-width katakana lie outside them, so a word made only of those gives false.
bool has_japanese_letter(const std::u32string& s) {
    for (char32_t c : s) {
        if ((c >= 0x3041 && c <= 0x3093) || (c >= 0x30A1 && c <= 0x30F6) || (c >= 0x4E00 && c <= 0x9FA5)) {
            return true;
        }
    }
    return false;
}

bool has_space(const std::u32string& s) {
    for (char32_t c : s) {
        if (text::is_unicode_space(c)) {
            return true;
        }
    }
    return false;
}

// Both sides of a comparison have to pass through here, as the keyword and the page text do in
// _candidate_search_failure_status; folding only one would miss hits that differ in case.
std::string folded_prepared(const std::string& value) {
    return text::casefold(CandidateMatcher::_normalize_candidate_text(value));
}

} // namespace

// Puts a word containing a space in quotes so that it stays together in the query: ONE PIECE
// becomes "ONE PIECE", while a word without a space is returned stripped but otherwise unchanged.
// A blank word gives an empty string, which _candidate_search_query leaves out.
std::string OPACScraper::_quote_candidate_search_word(const std::string& word) {
    const std::string trimmed = text::strip(word);
    if (trimmed.empty()) {
        return {};
    }
    const std::u32string chars = text::to_u32(trimmed);
    // The length test keeps a lone quote mark from counting as both the opening and the closing
    // one. Straight and curly pairs are accepted, a mix of the two is not.
    if (chars.size() >= 2 && ((chars.front() == U'"' && chars.back() == U'"') ||
                              (chars.front() == U'\u201C' && chars.back() == U'\u201D'))) {
        return trimmed;
    }
    static const text::Regex volume_word(R"(\bVOLUME\s*\d+\b)", text::Regex::CASE_INSENSITIVE);
    static const text::Regex vol_word(R"(\bVol\.?\s*\d+\b)", text::Regex::CASE_INSENSITIVE);
    const bool spaced = has_space(chars);
    // VOLUME with a number escapes the quotes only beside Japanese letters: 進撃 VOLUME 3 stays as
    // it is, Naruto VOLUME 3 is quoted. The shorter Vol form below needs no such letters, so
    // Naruto Vol. 3 stays unquoted.
    if (spaced && has_japanese_letter(chars) && volume_word.test(trimmed)) {
        return trimmed;
    }
    if (vol_word.test(trimmed)) {
        return trimmed;
    }
    return spaced ? "\"" + trimmed + "\"" : trimmed;
}

// Only keyword1 is canonicalized; keyword2 is used as given. Empty words are skipped, so the query
// has no stray space, and two empty keywords give an empty query.
std::string OPACScraper::_candidate_search_query(const CandidateItem& item) {
    std::string query;
    for (const std::string& word : {_quote_candidate_search_word(canonicalize_series_title(item.keyword1)),
                                    _quote_candidate_search_word(item.keyword2)}) {
        if (!word.empty()) {
            query += (query.empty() ? "" : " ") + word;
        }
    }
    return query;
}

// An unknown count is treated as too many. With a filter of 3, a count of 10 is matched as listed,
// while 11 or no count at all leads to narrowing. A blank filter rules it out whatever the count.
bool OPACScraper::_should_apply_candidate_volume_narrow(const std::string& volume_filter, std::optional<int> count) {
    return !text::strip(volume_filter).empty() && (!count || *count > 10);
}

// Starts by loading the search form anew, so a second call for the same item drops any narrowing
// applied in between. Returns the hit count read from the result page, or nothing when none could
// be extracted.
std::optional<int> OPACScraper::_run_candidate_base_search(browser::Page& page,
                                                           const CandidateItem& item,
                                                           const std::string& query,
                                                           const LogCallback& log) {
    page.goto_url(session()._get_base_url() + "WOpacTifSchCmpdDispAction.do",
                  {browser::WaitUntil::domcontentloaded, 30000});
    session()._reservation_pause(800);
    page.locator("#SearchKW1Input").fill(query);
    const browser::Locator second = page.locator("#SearchKW2Input");
    // The whole query goes into the first box. The second is emptied so that a word left in it
    // cannot restrict the search, and a form without that box is refused before anything is
    // submitted.
    if (second.count() == 0) {
        throw AppError("検索ワード2の入力欄が見つかりません");
    }
    second.fill("");
    emit(log,
         item.wanted ? messages::title_search_line(query, std::string_view(item.wanted->title))
                     : messages::title_search_line(query, item.target_volume));
    if (!session()._click_first_visible(page, SEARCH_BUTTON_SELECTORS)) {
        throw AppError("検索ボタンが見つかりません");
    }
    wait_for_dom_content_or_fail(page, 15000);
    _wait_for_candidate_results_ready(page, 30000);
    const std::string text = page_text(page, 5000);
    // The number alone proves nothing, since it may appear in a title; one of the two words must
    // be on the page as well. This ends the search before any count is returned.
    if ((text.find("1000") != std::string::npos || text.find("１０００") != std::string::npos) &&
        (text.find("超") != std::string::npos || text.find("検索条件") != std::string::npos)) {
        throw AppError("検索条件要変更（検索結果1000件超過）");
    }
    return _extract_result_count(text);
}

void OPACScraper::_wait_for_candidate_narrow_results(browser::Page& page,
                                                     const std::string& volume_filter,
                                                     std::optional<int> previous_count,
                                                     int timeout_ms) {
    // Normalised in the same way as the page text it is tested against. In the pattern below it is
    // escaped to be taken literally, and the lookahead stops a longer number from matching: filter
    // 1 accepts 書名：1 but not 書名：12.
    const std::string filter = text::strip(CandidateMatcher::_normalize_candidate_text(volume_filter));
    // The narrowing condition the site repeats on its page: "絞り込み: 3", "書名：3", ...
    const text::Regex condition("(AND|この言葉を含む|しぼり込み|絞り込み|書名)\\s*[):：]?\\s*" + text::escape(filter) +
                                    "(?!\\d)",
                                text::Regex::CASE_INSENSITIVE);
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(session()._reservation_ms(timeout_ms));
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            const std::string url = page.url();
            const std::string text = page.body_text(1000);
            const auto count = _extract_result_count(text);
            // One sign is enough. The count helps only when both values are known and differ: 25
            // turning into 3 counts, 25 staying 25 does not. An empty filter must skip the
            // pattern, which would otherwise match on the bare label.
            const bool narrowed =
                url.find("NarrowSearchAction") != std::string::npos ||
                text::lower(url).find("narrow") != std::string::npos ||
                (!filter.empty() && condition.test(CandidateMatcher::_normalize_candidate_text(text))) ||
                (previous_count && count && *previous_count != *count);
            if (narrowed) {
                // Still inside the try, so a failure of this wait leads to another round of
                // polling for as long as time remains.
                _wait_for_candidate_results_ready(page, 12000);
                return;
            }
        } catch (const std::exception&) {
            // the list is being replaced: look again
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(session()._reservation_ms(400)));
    }
    // Running out of time is not an error in itself: the caller goes on with whatever list is
    // shown. This wait is outside the try, so its exception does reach the caller.
    _wait_for_candidate_results_ready(page, 8000);
}

// The order of the checks decides the result, because several can hold at once. What the selection
// recorded on the item comes first, then the page text from the most specific sign to the most
// general.
std::string OPACScraper::_candidate_search_failure_status(const CandidateItem& item,
                                                          const std::string& page_text) const {
    if (item._candidate_match_ambiguous) {
        return to_text(CandidateStatus::SEVERAL_CANDIDATES);
    }
    if (item._candidate_detail_match_without_action) {
        return to_text(CandidateStatus::NO_RESERVE_BUTTON);
    }
    if (item._candidate_result_pages_incomplete) {
        return to_text(CandidateStatus::RESULTS_INCOMPLETE);
    }
    static const text::Regex zero_count(R"(該当件数は\s*0)");
    if (zero_count.test(page_text) || page_text.find("見つかりません") != std::string::npos ||
        page_text.find("該当する資料はありません") != std::string::npos) {
        return to_text(CandidateStatus::NOT_FOUND);
    }
    // The text fits the item although no title was selected, so what is missing is the means to
    // reserve it.
    if (session().matcher()._candidate_result_matches(item, page_text)) {
        return to_text(CandidateStatus::NO_RESERVE_BUTTON);
    }
    // An empty keyword has to be excluded because find would report it at position 0 on every
    // page. A hit here means the title is shown without the wanted volume having matched.
    const std::string keyword = folded_prepared(item.keyword1);
    if (!keyword.empty() && folded_prepared(page_text).find(keyword) != std::string::npos) {
        return to_text(CandidateStatus::NO_VOLUME_REPORTED);
    }
    // Reached when not even the keyword is on the page. A non-zero count such as 該当件数は 12, or a
    // result list heading, shows that the search had hits which did not match.
    static const text::Regex some_count(R"(該当件数は\s*[1-9１-９])");
    static const text::Regex result_list("検索結果[^\\n]*一覧");
    if (some_count.test(page_text) || result_list.test(page_text) ||
        page_text.find("検索結果書誌") != std::string::npos) {
        return to_text(CandidateStatus::MATCH_FAILED);
    }
    return to_text(CandidateStatus::NOT_FOUND);
}

// Clears the status an earlier failed search may have left on the item, so that a selected
// candidate does not carry an old failure reason.
std::string OPACScraper::_confirm_selected_candidate(CandidateItem& item, const std::string& title) const {
    item._last_search_failure_status.clear();
    session()._audit("INFO",
                     "reservation_step",
                     {{"candidate_id", item.candidate_id}, {"step", "candidate_confirmed"}, {"selected_title", title}});
    return title;
}

// Returns the selected title, or an empty string with the reason in
// item._last_search_failure_status. Errors from the base search, such as too many hits, are thrown
// instead and leave that field as it was.
std::string OPACScraper::_search_and_select_candidate(browser::Page& page,
                                                      CandidateItem& item,
                                                      bool add_to_cart,
                                                      const LogCallback& log) {
    if (item.wanted) {
        return _search_and_select_wanted(page, item, log);
    }
    const std::string query = _candidate_search_query(item);
    // Used in this method only for the audit records; the matching receives the item itself.
    const std::string expected_series = item.expected_series.empty() ? item.keyword2 : item.expected_series;
    // Dropped before the search so that a result from the previous candidate cannot be taken for
    // this one.
    last_candidate_rehearsal_.reset();
    session()._audit("INFO",
                     "reservation_step",
                     {{"candidate_id", item.candidate_id},
                      {"step", "search_started"},
                      {"search_query", query},
                      {"target_title", item.series_name},
                      {"target_volume", item.target_volume},
                      {"expected_series", expected_series},
                      {"expected_author", item.expected_author},
                      {"expected_publisher", item.expected_publisher}});

    std::optional<int> count = _run_candidate_base_search(page, item, query, log);
    // The flag lives on the item and outlasts a search. Left set, it would block the fallback
    // below and turn a later failure into SEVERAL_CANDIDATES.
    item._candidate_match_ambiguous = false;

    bool narrowed = false;
    const bool narrowing_controls =
        page.locator("#search_add").count() > 0 && page.locator("input[name=\"ok\"][value=\"再検索\"]").count() > 0;
    if (narrowing_controls) {
        // Without a filter of its own the item is narrowed by its volume number, so volume 3 gives
        // "3". A filter of nothing but spaces ends up empty and means no narrowing.
        const std::string filter =
            text::strip(item.volume_filter.empty() ? std::to_string(item.target_volume) : item.volume_filter);
        if (_should_apply_candidate_volume_narrow(filter, count)) {
            page.locator("#search_add").fill(filter);
            // Leaving the field lets the page react to the new value before the button is checked
            // for being enabled.
            page.locator("#search_add").press("Tab");
            session()._reservation_pause(300);
            const browser::Locator button = page.locator("input[name=\"ok\"][value=\"再検索\"]").first();
            if (button.is_enabled()) {
                emit(log, messages::line(messages::VOLUME_FILTER, filter));
                scraper_support::click_and_follow(page, button);
                wait_for_dom_content_or_fail(page, 30000);
                // The count from before the narrowing is passed on, as a change from it is one of
                // the signs that the new list has arrived.
                _wait_for_candidate_narrow_results(page, filter, count, 35000);
                narrowed = true;
            } else {
                emit(log, "巻数での絞り込みを実行できないため、表示中の結果から照合します");
            }
        } else if (!filter.empty()) {
            emit(log, messages::first_search_line(count));
        }
    }

    // Read again because narrowing may have replaced the list; the count from the base search
    // would no longer describe what is shown.
    const std::string action_text = page_text(page, 5000);
    const std::optional<int> shown_count = _extract_result_count(action_text);
    std::string title = _select_matching_candidate_across_result_pages(page, item, add_to_cart, log, shown_count);

    // Repeating the search helps only if narrowing really took place. With 40 hits narrowed to 2
    // and none fitting, the 40 are searched again; an ambiguous match is left alone, since a wider
    // list would not settle it.
    if (title.empty() && narrowed && !item._candidate_match_ambiguous) {
        emit(log, messages::volume_filter_fallback_line());
        session()._audit("INFO",
                         "reservation_step",
                         {{"candidate_id", item.candidate_id},
                          {"step", "narrow_search_fallback_to_base"},
                          {"narrowed_result_count", shown_count ? json(*shown_count) : json(nullptr)}});
        const std::optional<int> again = _run_candidate_base_search(page, item, query, log);
        item._candidate_match_ambiguous = false;
        title = _select_matching_candidate_across_result_pages(page, item, add_to_cart, log, again);
        count = again;
    }

    if (title.empty()) {
        // Taken from the page the last attempt ended on, so after a fallback the status and count
        // describe the broad search.
        const std::string final_text = page_text(page, 5000);
        const std::string status = _candidate_search_failure_status(item, final_text);
        item._last_search_failure_status = status;
        const std::optional<int> final_count = _extract_result_count(final_text);
        session()._audit("WARN",
                         "candidate_not_selected",
                         {{"candidate_id", item.candidate_id},
                          {"step", "candidate_selection"},
                          {"reason", status},
                          {"result_count", final_count ? json(*final_count) : json(nullptr)},
                          {"expected_series", expected_series}});
        const std::string label = volume_label(item);
        const std::optional<CandidateStatus> failure = from_text(status);
        // Compared in stored form so that statuses which share NO_VOLUME as their stored form get
        // the same log line. A text that from_text cannot map falls through to the general line.
        if (failure && stored_form(*failure) == CandidateStatus::NO_VOLUME) {
            emit(log, messages::volume_not_found_line(label));
        } else if (failure == CandidateStatus::NO_RESERVE_BUTTON) {
            emit(log, "対象巻は見つかりましたが予約ボタンを特定できません: " + label);
        } else {
            emit(log, status + ": " + label);
        }
        return {};
    }
    return _confirm_selected_candidate(item, title);
}

} // namespace shelfwise
