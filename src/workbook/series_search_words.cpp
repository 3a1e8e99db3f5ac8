// SPDX-License-Identifier: GPL-3.0-or-later
// Search words of a series: defaults for the candidate sheet, the narrowing word for one volume and
// keyword 2 in the form the catalogue search is run with.

#include "foundation/text.h"
#include "workbook/series_analysis.h"
#include "workbook/series_analysis_detail.h"

namespace shelfwise {

using series_detail::contains;
using series_detail::contains_ascii_ci;
using series_detail::normalize;
using text::Regex;

namespace {

const Regex& named_volume_pattern() {
    // The sign is kept in the capture so that a volume typed as a negative number compares whole.
    static const Regex re(std::string(series_detail::WORD_START) + "(?:VOLUME|Vol\\.?)\\s*(-?\\d+)" +
                              series_detail::WORD_END,
                          Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& dai_ellipsis_kan_pattern() {
    static const Regex re("第\\s*[.\\x{FF0E}\\x{30FB}\\x{2026}\\x{22EF}]{1,4}\\s*巻");
    return re;
}

} // namespace

CandidateSearchDefaults SeriesAnalysis::_candidate_search_defaults(const SeriesInfo& info,
                                                                   std::optional<int> /*next_volume*/) {
    CandidateSearchDefaults out;
    out.keyword1 = normalize(info.display_name);
    out.keyword2 = _normalize_candidate_keyword2_for_execution(info.imprint);
    out.volume_filter_prefix = normalize(info.volume_filter_prefix);
    return out;
}

CandidateNextTarget SeriesAnalysis::_candidate_next_target(const SeriesInfo& info) {
    CandidateNextTarget out;
    out.display_name = normalize(info.display_name);
    // Volumes are read up to series_detail::MAX_NUMBER, so the next one always fits.
    if (info.volume)
        out.next_volume = *info.volume + 1;
    out.search_info = info;
    return out;
}

std::string SeriesAnalysis::_candidate_volume_filter(std::string_view keyword1,
                                                     std::string_view keyword2,
                                                     std::string_view prefix,
                                                     std::optional<int> volume) {
    if (!volume)
        return {};
    const std::string number = std::to_string(*volume);
    const std::string joined = normalize(keyword1) + " " + normalize(keyword2);
    if (contains_ascii_ci(joined, "vol")) {
        for (const text::Match& m : named_volume_pattern().find_all(joined)) {
            if (m.group(1) == number)
                return {};
        }
    }
    const std::string p = normalize(prefix);
    if (contains(p, "第") && dai_ellipsis_kan_pattern().fullmatch(p))
        return "第" + number + "巻";
    return p + number;
}

std::string SeriesAnalysis::_normalize_candidate_keyword2_for_execution(std::string_view keyword2) {
    const std::string k = normalize(keyword2);
    const bool comics = contains(k, "コミックス") || contains_ascii_ci(k, "comics");
    if (!comics)
        return k;
    for (const char* mark : {"!", "！", "?", "？"}) {
        if (contains(k, mark))
            return "コミックス";
    }
    return k;
}

} // namespace shelfwise
