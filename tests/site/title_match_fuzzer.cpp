// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the title analysis and the candidate match rules on arbitrary text. The
// analysis of any title gives a record or nothing; a candidate made from an analysed title is
// judged against any site text, search-hit cells and cart row without failing.
//
// Input: lines. The first is the catalogue title the candidate is made from (as the candidate
// sheet makes it: series, volume + 1, edition label, search words); the second is the site text
// judged against it; the rest are the cells of a search hit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <site/candidate_match.h>
#include <workbook/series_analysis.h>
#include <workbook/series_title_normalizer.h>

namespace {

std::vector<std::string> lines_of(std::string_view input) {
    std::vector<std::string> lines;
    while (true) {
        const std::size_t end = input.find('\n');
        lines.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos)
            return lines;
        input.remove_prefix(end + 1);
    }
}

void analyse(std::string_view title) {
    using shelfwise::SeriesAnalysis;
    for (const bool without_volume : {false, true})
        if (const auto info = SeriesAnalysis::_series_info(title, without_volume)) {
            (void)shelfwise::series_info_to_json(*info);
            (void)SeriesAnalysis::_candidate_next_target(*info);
        }
    (void)SeriesAnalysis::_volume_match_info(title);
    (void)SeriesAnalysis::_edition_label(title);
    (void)SeriesAnalysis::_extract_base_title(title);
    (void)SeriesAnalysis::_normalize_candidate_keyword2_for_execution(title);
    (void)SeriesAnalysis::_parse_date(title);
    (void)SeriesAnalysis::_parse_datetime(title);
    (void)shelfwise::series_title_comparison_key(title);
    (void)shelfwise::series_titles_equivalent(title, shelfwise::canonicalize_series_title(title));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& line : lines)
        analyse(line);

    shelfwise::CandidateItem item;
    item.row = 4;
    if (const auto info = shelfwise::SeriesAnalysis::_series_info(lines[0], true)) {
        item.series_key = info->key;
        item.series_name = info->display_name;
        item.edition_label = info->edition_label;
        item.expected_series = info->edition_label;
        item.reference_title = info->title;
        item.target_volume = info->volume ? *info->volume + 1 : 0;
        item.keyword1 = info->display_name;
        item.volume_filter = info->volume_filter_prefix;
    } else {
        item.series_name = lines[0];
        item.keyword1 = lines[0];
        item.target_volume = 1;
    }
    const std::string text = lines.size() > 1 ? lines[1] : lines[0];
    item.keyword2 = lines.size() > 2 ? lines[2] : std::string();
    const std::vector<std::string> cells(lines.size() > 1 ? lines.begin() + 1 : lines.end(), lines.end());

    const shelfwise::CandidateMatcher matcher;
    const auto decision = matcher._candidate_existing_match_decision(item, text);
    if (decision.matched != (decision.reason == shelfwise::CandidateMatcher::SERIES_AND_VOLUME_MATCH))
        std::abort();
    (void)matcher._candidate_matches_existing_title(item, text);
    (void)matcher._candidate_result_match_reason(item, text);
    (void)matcher._candidate_result_match_reason(item, text, cells);
    (void)matcher._candidate_cart_row_matches(item, text);
    (void)matcher._compact_candidate_result_title(item, text);
    (void)shelfwise::CandidateMatcher::_candidate_result_metadata(cells, text);
    return 0;
}
