#include "site/candidate_match.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <foundation/text.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

namespace {

using text::Regex;

const char* const TITLE_BOUNDARY = "(?<![0-9A-Za-z\\u3041-\\u3093\\u30A1-\\u30F6\\u4E00-\\u9FA5\\u3005])";

// The code point that ends just before byte offset pos of a valid UTF-8 text (0 at the start).
char32_t code_point_before(const std::string& s, std::size_t pos) {
    if (pos == 0) {
        return 0;
    }
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    const std::u32string cp = text::to_u32(std::string_view(s).substr(start, pos - start));
    return cp.empty() ? 0 : cp.back();
}

const std::string& edition_marker_key(std::size_t index) {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& marker : CandidateMatcher::EDITION_MARKERS) {
            out.push_back(series_title_comparison_key(marker));
        }
        return out;
    }();
    return keys[index];
}

// A text with every separator character removed.
std::string without_separators(std::string_view s) {
    std::u32string out;
    for (char32_t c : text::to_u32(s)) {
        if (!is_series_separator(c)) {
            out.push_back(c);
        }
    }
    return text::from_u32(out);
}

// The comparison key of a text from its prepared form, case-folded: the key is the canonical form,
// folded, without separators, and the prepared form is the canonical form.
std::string key_from_folded_prepared(std::string_view folded_prepared) {
    return without_separators(folded_prepared);
}

std::uint32_t markers_in_key(const std::string& key) {
    std::uint32_t found = 0;
    for (std::size_t i = 0; i < CandidateMatcher::EDITION_MARKERS.size(); ++i) {
        if (key.find(edition_marker_key(i)) != std::string::npos) {
            found |= std::uint32_t{1} << i;
        }
    }
    return found;
}

bool is_kana_note_char(char32_t c) {
    return (c >= 0x3041 && c <= 0x3093) || (c >= 0x30A1 && c <= 0x30F6) || c == U'ー' || c == U'・' ||
           text::is_unicode_space(c);
}

// Whether preparing an already prepared text could change it: only a reading annotation the first
// pass could not take (a parenthesised kana word after a kanji or a Latin word) or a "番外" that the
// removal of trailing separators left at the end. A cheap over-estimate of both.
bool preparing_again_may_change(const std::string& prepared) {
    if (prepared.find("番外") != std::string::npos) {
        return true;
    }
    const std::u32string cps = text::to_u32(prepared);
    for (std::size_t open = 0; open < cps.size(); ++open) {
        if (cps[open] != U'(' && cps[open] != U'（') {
            continue;
        }
        std::size_t before = open;
        while (before > 0 && text::is_unicode_space(cps[before - 1])) {
            --before;
        }
        if (before == 0) {
            continue;
        }
        const char32_t b = cps[before - 1];
        const bool after_word = (b >= 0x4E00 && b <= 0x9FA5) || b == 0x3005 || b == 0x3006 || b == 0x30F5 ||
                                b == 0x30F6 || (b < 0x80 && std::isalnum(static_cast<int>(b)));
        if (!after_word) {
            continue;
        }
        std::size_t close = open + 1;
        bool kana_only = true;
        while (close < cps.size() && cps[close] != U')' && cps[close] != U'）') {
            kana_only = kana_only && is_kana_note_char(cps[close]);
            ++close;
        }
        if (close < cps.size() && kana_only && close > open + 1) {
            return true;
        }
    }
    return false;
}

// The edition markers a text holds, one bit per marker, given its prepared form and its comparison
// key. The markers are looked for in the key of the prepared text, as the rule says, and also in
// the text's key before the canonical clean-up: that clean-up drops a parenthesised katakana word
// after a kanji as a reading, and a spin-off written that way ("第2巻 (キャラクターブック)") must
// still count as one. The key of the prepared text equals the text's own key unless preparing it
// again changes it, so only then is it made anew.
std::uint32_t edition_markers_in(std::string_view s, const std::string& prepared, const std::string& key) {
    std::uint32_t found = markers_in_key(key) | markers_in_key(without_separators(text::casefold(text::nfkc(s))));
    if (preparing_again_may_change(prepared)) {
        found |= markers_in_key(series_title_comparison_key(prepared));
    }
    return found;
}

std::uint32_t edition_markers_in(std::string_view s) {
    return edition_markers_in(s, CandidateMatcher::_normalize_candidate_text(s), series_title_comparison_key(s));
}

std::string join_words(std::initializer_list<const std::string*> words) {
    std::string out;
    bool first = true;
    for (const std::string* w : words) {
        if (!first) {
            out.push_back(' ');
        }
        out += *w;
        first = false;
    }
    return out;
}

// series_name, or keyword1 when that is empty, trimmed.
std::string candidate_series_of(const CandidateItem& item) {
    std::string series = text::strip(item.series_name);
    if (series.empty()) {
        series = text::strip(item.keyword1);
    }
    return series;
}

bool is_suffix_lead_char(char32_t c) {
    if (text::is_unicode_space(c)) {
        return true;
    }
    static const std::u32string SET = U"!！?？:：・.．,，、。｡､_-‐‑‒–—―－~〜～";
    return SET.find(c) != std::u32string::npos;
}

int digits_value(std::string_view digits) {
    int value = 0;
    for (char32_t c : text::to_u32(digits)) {
        const int d = text::digit_value(c);
        if (d < 0) {
            break;
        }
        value = value * 10 + d;
    }
    return value;
}

// The volume forms, tried in order at the start of the text after the series.
const std::vector<Regex>& volume_forms() {
    static const std::vector<Regex> forms = [] {
        const unsigned ci = Regex::CASE_INSENSITIVE;
        std::vector<Regex> out;
        out.emplace_back("(?:巻ノ|巻)\\s*0*(\\d{1,4})(?!\\d)", ci);
        out.emplace_back("第\\s*0*(\\d{1,4})\\s*(?:巻|号)?", ci);
        out.emplace_back("0*(\\d{1,4})\\s*(?:巻|号)", ci);
        out.emplace_back("(?:volume\\.?|vol\\.?|#)\\s*0*(\\d{1,4})(?!\\d)", ci);
        out.emplace_back("\\d{1,4}\\s*/\\s*\\d{1,4}\\s+(?:第\\s*)?0*(\\d{1,4})(?:\\s*(?:巻|号))?(?=\\s|$)", ci);
        out.emplace_back("0*(\\d{1,4})\\s*/\\s*\\d{1,4}", ci);
        out.emplace_back("0*(\\d{1,4})(?=\\s|$|[(（])", ci);
        return out;
    }();
    return forms;
}

// What the rules derive from an item's words. It is the same for every text judged against the
// item, so it is made once per distinct set of words and shared.
struct ItemProfile {
    std::string candidate_series;     // series_name, or keyword1, trimmed
    std::string candidate_key;        // comparison key of candidate_series
    std::string folded_series;        // prepared candidate_series, case-folded and trimmed
    std::unique_ptr<Regex> compact;   // the words of the series with optional white space between
    std::unique_ptr<Regex> flexible;  // the series' flexible pattern, or none when its key is empty
    std::uint32_t edition_words = 0;  // markers among keyword1, keyword2, series_name, edition_label, reference_title
    std::string subseries_words_key;  // key of series_name, keyword1, keyword2, reference_title
    std::string expected_edition_key; // edition key of edition_label, or expected_series
    bool expects_edition = false;     // edition_label or expected_series is not empty
    std::unique_ptr<Regex> record_start; // where a record of keyword1 begins in a result block
};

std::string edition_key(std::string_view value);

std::unique_ptr<ItemProfile> build_profile(const CandidateItem& item) {
    auto p = std::make_unique<ItemProfile>();
    p->candidate_series = candidate_series_of(item);
    p->candidate_key = series_title_comparison_key(p->candidate_series);
    p->folded_series = text::strip(text::casefold(CandidateMatcher::_normalize_candidate_text(p->candidate_series)));

    std::vector<std::string> words;
    std::string word;
    for (char32_t c : text::to_u32(p->folded_series)) {
        if (text::is_unicode_space(c)) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
        } else {
            word += text::from_u32(std::u32string_view(&c, 1));
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    if (words.size() > 1) {
        std::string pattern = TITLE_BOUNDARY;
        for (std::size_t i = 0; i < words.size(); ++i) {
            pattern += (i > 0 ? "\\s*" : "") + text::escape(words[i]);
        }
        p->compact = std::make_unique<Regex>(pattern, Regex::CASE_INSENSITIVE);
    }
    const std::string flexible = series_title_flexible_pattern(p->candidate_series);
    if (!flexible.empty()) {
        p->flexible = std::make_unique<Regex>(flexible, Regex::CASE_INSENSITIVE);
    }
    p->edition_words = edition_markers_in(
        join_words({&item.keyword1, &item.keyword2, &item.series_name, &item.edition_label, &item.reference_title}));
    p->subseries_words_key = series_title_comparison_key(
        join_words({&item.series_name, &item.keyword1, &item.keyword2, &item.reference_title}));

    std::string expected = text::strip(item.edition_label);
    if (expected.empty()) {
        expected = text::strip(item.expected_series);
    }
    p->expects_edition = !expected.empty();
    p->expected_edition_key = edition_key(expected);

    const std::string keyword_pattern = series_title_flexible_pattern(item.keyword1);
    if (!keyword_pattern.empty()) {
        p->record_start =
            std::make_unique<Regex>("\\d+\\s*図書\\s*(?:" + keyword_pattern + ")(?=\\s|$)", Regex::CASE_INSENSITIVE);
    }
    return p;
}

std::shared_ptr<const ItemProfile> profile_of(const CandidateItem& item) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const ItemProfile>> cache;
    const std::string key = join_words({&item.series_name,
                                        &item.keyword1,
                                        &item.keyword2,
                                        &item.edition_label,
                                        &item.reference_title,
                                        &item.expected_series}) +
                            "\x1f";
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) {
            return it->second;
        }
    }
    std::shared_ptr<const ItemProfile> built = build_profile(item);
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= 4096) {
        cache.clear();
    }
    cache.emplace(key, built);
    return built;
}

// What the rules read from one site text.
struct TextProfile {
    std::string prepared;          // _normalize_candidate_text
    std::string title;             // prepared, case-folded and trimmed
    std::string key;               // comparison key
    std::uint32_t edition_markers; // markers the text holds
};

TextProfile profile_text(std::string_view value) {
    TextProfile t;
    t.prepared = CandidateMatcher::_normalize_candidate_text(value);
    t.title = text::strip(text::casefold(t.prepared));
    t.key = key_from_folded_prepared(t.title);
    t.edition_markers = edition_markers_in(value, t.prepared, t.key);
    return t;
}

// Where the series stands in the title: the byte range of the hit and the mode that found it.
struct SeriesHit {
    std::size_t begin = 0;
    std::size_t end = 0;
    const char* mode = "none";
};

std::optional<SeriesHit> find_series(const std::string& title, const ItemProfile& p) {
    const std::string& series = p.folded_series;
    if (title.empty() || series.empty()) {
        return std::nullopt;
    }
    // "exact": the series literally, at a title boundary.
    for (std::size_t pos = title.find(series); pos != std::string::npos; pos = title.find(series, pos + 1)) {
        if (!is_series_title_char(code_point_before(title, pos))) {
            return SeriesHit{pos, pos + series.size(), "exact"};
        }
    }
    // "compact": the words in order with any amount of white space (also none) between them.
    if (p.compact) {
        if (auto m = p.compact->search(title)) {
            return SeriesHit{m->start(), m->end(), "compact"};
        }
    }
    // "generic": separators allowed between every two characters.
    if (p.flexible) {
        if (auto m = p.flexible->search(title)) {
            return SeriesHit{m->start(), m->end(), "generic"};
        }
    }
    return std::nullopt;
}

// The first stand-alone writing of the volume (leading zeros allowed, no digit or slash on either
// side) in text; the byte offset where it begins.
std::optional<std::size_t> find_volume_occurrence(std::string_view text, int volume) {
    const std::u32string cps = text::to_u32(text);
    const std::string wanted = std::to_string(volume);
    std::size_t byte = 0;
    std::size_t i = 0;
    auto byte_len = [](char32_t c) -> std::size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
    while (i < cps.size()) {
        if (!text::is_unicode_digit(cps[i])) {
            byte += byte_len(cps[i]);
            ++i;
            continue;
        }
        const std::size_t run_start = i;
        const std::size_t run_byte = byte;
        std::string digits;
        while (i < cps.size() && text::is_unicode_digit(cps[i])) {
            digits.push_back(static_cast<char>('0' + text::digit_value(cps[i])));
            byte += byte_len(cps[i]);
            ++i;
        }
        const bool slash_before = run_start > 0 && cps[run_start - 1] == U'/';
        const bool slash_after = i < cps.size() && cps[i] == U'/';
        if (slash_before || slash_after) {
            continue;
        }
        const std::size_t nonzero = digits.find_first_not_of('0');
        const std::string significant = nonzero == std::string::npos ? std::string("0") : digits.substr(nonzero);
        if (significant == wanted) {
            return run_byte;
        }
    }
    return std::nullopt;
}

bool only_separators(std::string_view s) {
    for (char32_t c : text::to_u32(s)) {
        if (!is_series_separator(c)) {
            return false;
        }
    }
    return true;
}

bool subseries_conflict(const CandidateItem& item, const ItemProfile& p, const std::string& prepared) {
    if (!p.flexible || item.target_volume <= 0) {
        return false;
    }
    const auto hit = p.flexible->search(prepared);
    if (!hit) {
        return false;
    }
    const std::string_view after = std::string_view(prepared).substr(hit->end());
    const auto occurrence = find_volume_occurrence(after, item.target_volume);
    if (!occurrence) {
        return false;
    }
    const std::string_view between = after.substr(0, *occurrence);
    if (only_separators(between)) {
        return false;
    }
    static const Regex fraction("\\d{1,4}\\s*/\\s*\\d{1,4}");
    // Longer markers first, so "volume" is removed whole rather than leaving "ume" behind.
    static const Regex markers("volume\\.?|vol\\.?|巻ノ|巻|第|号|#", Regex::CASE_INSENSITIVE);
    const std::string rest = markers.replace_all(fraction.replace_all(between, ""), "");
    const std::string rest_key = series_title_comparison_key(rest);
    if (rest_key.empty()) {
        return false;
    }
    return p.subseries_words_key.find(rest_key) == std::string::npos;
}

// The volume written at the start of the text after the series hit, by the first form that fits.
std::optional<int> read_suffix_volume(const std::string& title, std::size_t hit_end) {
    const std::u32string suffix = text::to_u32(text::slice(std::string_view(title).substr(hit_end), 0, 60));
    std::size_t lead = 0;
    while (lead < suffix.size() && is_suffix_lead_char(suffix[lead])) {
        ++lead;
    }
    if (lead == suffix.size()) {
        return std::nullopt;
    }
    // Each form can only fit when the text starts with its own first character; trying just those
    // keeps the order of the forms and saves the others.
    const char32_t first = suffix[lead];
    const std::string rest = text::from_u32(std::u32string_view(suffix).substr(lead));
    const auto& forms = volume_forms();
    std::initializer_list<std::size_t> candidates = {};
    static const std::initializer_list<std::size_t> KAN = {0};
    static const std::initializer_list<std::size_t> DAI = {1};
    static const std::initializer_list<std::size_t> MARKER = {3};
    static const std::initializer_list<std::size_t> DIGIT = {2, 4, 5, 6};
    if (first == U'巻') {
        candidates = KAN;
    } else if (first == U'第') {
        candidates = DAI;
    } else if (first == U'v' || first == U'V' || first == U'#') {
        candidates = MARKER;
    } else if (text::is_unicode_digit(first)) {
        candidates = DIGIT;
    }
    for (std::size_t index : candidates) {
        if (auto m = forms[index].match(rest)) {
            return digits_value(m->group(1));
        }
    }
    return std::nullopt;
}

CandidateMatchDecision
decide(const CandidateItem& item, const ItemProfile& p, std::string_view existing, const TextProfile& t) {
    CandidateMatchDecision d;
    d.candidate_series = p.candidate_series;
    d.candidate_volume = item.target_volume;
    d.candidate_raw = CandidateMatcher::_candidate_label(item);
    d.existing_raw = std::string(existing);
    d.candidate_normalized = p.candidate_key;
    d.existing_normalized = t.key;

    if (p.candidate_series.empty() || item.target_volume <= 0) {
        d.reason = CandidateMatcher::INVALID_CANDIDATE_VOLUME;
        return d;
    }
    const std::string& title = t.title;
    const std::optional<SeriesHit> hit = find_series(title, p);
    if (!hit) {
        d.reason = CandidateMatcher::SERIES_NOT_CONTAINED;
        return d;
    }
    d.matched_series_text = title.substr(hit->begin, hit->end - hit->begin);
    d.series_match_mode = hit->mode;

    if ((t.edition_markers & ~p.edition_words) != 0) {
        d.reason = CandidateMatcher::CONFLICTING_EDITION;
        return d;
    }
    if (subseries_conflict(item, p, t.prepared)) {
        d.reason = CandidateMatcher::CONFLICTING_SUBSERIES;
        return d;
    }
    const std::optional<int> volume = read_suffix_volume(title, hit->end);
    if (!volume) {
        d.reason = CandidateMatcher::VOLUME_NOT_DETECTED;
        return d;
    }
    d.existing_volume = volume;
    if (*volume != item.target_volume) {
        d.reason = CandidateMatcher::VOLUME_MISMATCH;
        return d;
    }
    d.matched = true;
    d.reason = CandidateMatcher::SERIES_AND_VOLUME_MATCH;
    return d;
}

std::string first_code_points(std::string_view s, long count) {
    return text::slice(s, 0, count);
}

std::string json_volume(const std::optional<int>& v) {
    return v ? std::to_string(*v) : std::string("None");
}

std::string edition_key(std::string_view value) {
    static const Regex kcdx_serial("\\bkcdx\\s*\\d+\\b");
    static const Regex removed("[\\s・.\\-‐‑‒–—―－]+");
    const std::string folded = text::casefold(text::nfkc(value));
    return removed.replace_all(kcdx_serial.replace_all(folded, "kcdx"), "");
}

bool edition_matches(const ItemProfile& p,
                     bool strict,
                     const CandidateResultMetadata& metadata,
                     std::string_view fallback_text) {
    if (!p.expects_edition) {
        return true;
    }
    const std::string& expected_key = p.expected_edition_key;
    if (strict) {
        return !expected_key.empty() && expected_key == edition_key(metadata.series);
    }
    if (expected_key == "コミックス" || expected_key == "comics") {
        return true;
    }
    const std::string hit_key = edition_key(metadata.title + " " + metadata.series + " " + metadata.publisher + " " +
                                            std::string(fallback_text));
    // An empty hit shows no edition at all, so it cannot show the expected one.
    if (expected_key.empty() || hit_key.empty()) {
        return false;
    }
    return hit_key.find(expected_key) != std::string::npos || expected_key.find(hit_key) != std::string::npos;
}

} // namespace

// --- Text preparation ---------------------------------------------------------------------------

std::string CandidateMatcher::_normalize_candidate_text(std::string_view value) {
    std::string s = text::nfkc(value);
    // NFKC already maps the ideographic space; kept explicit for texts that bypass it.
    for (std::size_t pos = s.find("\u3000"); pos != std::string::npos; pos = s.find("\u3000", pos)) {
        s.replace(pos, 3, " ");
    }
    return canonicalize_series_title(text::collapse_whitespace(s));
}

std::string CandidateMatcher::_normalize_candidate_match_key(std::string_view value) {
    return series_title_comparison_key(value);
}

std::string CandidateMatcher::_candidate_label(const CandidateItem& item) {
    return text::strip(item.series_name + " " + std::to_string(item.target_volume) + "巻");
}

// --- Existing-title decision ------------------------------------------------------------------

CandidateMatchDecision CandidateMatcher::_candidate_existing_match_decision(const CandidateItem& item,
                                                                            std::string_view existing) const {
    return decide(item, *profile_of(item), existing, profile_text(existing));
}

void CandidateMatcher::_log_candidate_match_decision(const CandidateMatchDecision& d, const LogCallback& log) const {
    if (!log) {
        return;
    }
    const bool debug = candidate_match_debug_mode();
    const bool notable = d.matched || d.reason == CONFLICTING_EDITION || d.reason == VOLUME_MISMATCH ||
                         d.reason == VOLUME_NOT_DETECTED || d.reason == CONFLICTING_SUBSERIES;
    if (!debug && !notable) {
        return;
    }
    log(std::string("[照合DEBUG] result=") + (d.matched ? "match" : "no_match") + " reason=" + d.reason +
        " candidate_volume=" + json_volume(d.candidate_volume) + " existing_volume=" + json_volume(d.existing_volume) +
        " series_match_mode=" + d.series_match_mode);
    if (debug) {
        log("[照合DEBUG] candidate_raw=\"" + d.candidate_raw + "\"");
        log("[照合DEBUG] candidate_norm=\"" + d.candidate_normalized + "\"");
        log("[照合DEBUG] existing_norm=\"" + first_code_points(d.existing_normalized, 220) + "\"");
    }
}

bool CandidateMatcher::_candidate_matches_existing_title(const CandidateItem& item,
                                                         std::string_view existing,
                                                         const LogCallback& log) const {
    const CandidateMatchDecision d = _candidate_existing_match_decision(item, existing);
    _log_candidate_match_decision(d, log);
    return d.matched;
}

bool CandidateMatcher::_has_conflicting_candidate_edition(const CandidateItem& item, std::string_view existing) const {
    return (edition_markers_in(existing) & ~profile_of(item)->edition_words) != 0;
}

bool CandidateMatcher::_has_conflicting_subseries_between_title_and_volume(const CandidateItem& item,
                                                                           std::string_view existing) const {
    return subseries_conflict(item, *profile_of(item), _normalize_candidate_text(existing));
}

// --- Search hits --------------------------------------------------------------------------------

std::string CandidateMatcher::_normalize_candidate_edition_key(std::string_view value) {
    return edition_key(value);
}

bool CandidateMatcher::_candidate_edition_matches(const CandidateItem& item,
                                                  const CandidateResultMetadata& metadata,
                                                  std::string_view fallback_text) const {
    return edition_matches(*profile_of(item), _strict_candidate_series_matching(), metadata, fallback_text);
}

CandidateResultMetadata CandidateMatcher::_candidate_result_metadata(const std::vector<std::string>& cells,
                                                                     std::string_view fallback_text) {
    CandidateResultMetadata m;
    if (cells.size() >= 6) {
        m.title = text::collapse_whitespace(cells[2]);
        m.series = text::collapse_whitespace(cells[3]);
        m.author = text::collapse_whitespace(cells[4]);
        m.publisher = text::collapse_whitespace(cells[5]);
    } else {
        m.title = first_code_points(text::collapse_whitespace(fallback_text), 240);
    }
    return m;
}

std::pair<bool, std::string> CandidateMatcher::_candidate_result_match_reason(
    const CandidateItem& item, std::string_view text_value, const std::vector<std::string>& cells) const {
    const std::shared_ptr<const ItemProfile> p = profile_of(item);
    const CandidateResultMetadata metadata = _candidate_result_metadata(cells, text_value);
    const std::string whole(text_value);
    const std::string title_text = metadata.title.empty() ? whole : metadata.title;
    // The joined text as read; its profile holds its prepared form and the markers it carries.
    const TextProfile joined = profile_text(title_text + " " + metadata.series + " " + whole);
    if ((joined.edition_markers & ~p->edition_words) != 0) {
        return {false, EXCLUDED_EDITION_OR_SERIES};
    }
    std::string decide_on = title_text;
    std::string success = TITLE_AND_SUFFIX_VOLUME_MATCH;
    if (item.volume_in_series) {
        decide_on = metadata.series.empty() ? whole : metadata.series;
        success = SERIES_COLUMN_AND_SUFFIX_VOLUME_MATCH;
    }
    const CandidateMatchDecision d = decide(item, *p, decide_on, profile_text(decide_on));
    if (!d.matched) {
        if (d.reason == SERIES_NOT_CONTAINED) {
            return {false, TITLE_NOT_MATCHED};
        }
        if (d.reason == CONFLICTING_EDITION) {
            return {false, EXCLUDED_EDITION_OR_SERIES};
        }
        return {false, d.reason};
    }
    if (!edition_matches(*p, _strict_candidate_series_matching(), metadata, joined.prepared)) {
        return {false, EDITION_OR_IMPRINT_MISMATCH};
    }
    return {true, success};
}

bool CandidateMatcher::_candidate_result_matches(const CandidateItem& item, std::string_view text_value) const {
    return _candidate_result_match_reason(item, text_value).first;
}

void CandidateMatcher::_audit_candidate_result(const CandidateItem& item,
                                               std::string_view text_value,
                                               bool accepted,
                                               const std::string& reason,
                                               const std::vector<std::string>& cells) {
    const CandidateResultMetadata m = _candidate_result_metadata(cells, text_value);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["candidate_id"] = item.candidate_id;
    fields["extracted_title"] = m.title;
    if (accepted) {
        fields["extracted_volume"] = item.target_volume;
    } else {
        fields["extracted_volume"] = "";
    }
    fields["extracted_series"] = m.series;
    fields["extracted_author"] = m.author;
    fields["extracted_publisher"] = m.publisher;
    fields["decision"] = accepted ? "accepted" : "rejected";
    fields["reason"] = reason;
    candidate_match_audit("DEBUG", "candidate_search_result_evaluated", fields);
}

bool CandidateMatcher::_candidate_cart_row_matches(const CandidateItem& item, std::string_view row_text) const {
    const std::shared_ptr<const ItemProfile> p = profile_of(item);
    // The decision prepares the row itself; it reads the row as given so that it sees every marker.
    const TextProfile row = profile_text(row_text);
    if (row.prepared.empty()) {
        return false;
    }
    if (!decide(item, *p, row_text, row).matched) {
        return false;
    }
    const std::string keyword2 = _normalize_candidate_text(item.keyword2);
    return keyword2.empty() || row.prepared.find(keyword2) != std::string::npos;
}

std::string CandidateMatcher::_compact_candidate_result_title(const CandidateItem& item,
                                                              std::string_view text_value) const {
    const std::shared_ptr<const ItemProfile> p = profile_of(item);
    const std::string prepared = text::strip(_normalize_candidate_text(text_value));
    if (p->record_start) {
        const std::vector<text::Match> starts = p->record_start->find_all(prepared);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::size_t begin = starts[i].start();
            const std::size_t end = i + 1 < starts.size() ? starts[i + 1].start() : prepared.size();
            const std::string piece = text::strip(std::string_view(prepared).substr(begin, end - begin));
            if (_candidate_result_matches(item, piece)) {
                return first_code_points(piece, 180);
            }
        }
    }
    return first_code_points(prepared, 180);
}

// --- Safety settings ----------------------------------------------------------------------------

CandidateSafetySettings CandidateMatcher::read_candidate_safety_settings(const nlohmann::ordered_json& config) {
    auto flag = [&](const char* key, bool fallback) {
        if (!config.is_object()) {
            return fallback;
        }
        auto it = config.find(key);
        if (it == config.end()) {
            return fallback;
        }
        return it->is_boolean() && it->get<bool>();
    };
    CandidateSafetySettings s;
    s.enable_strict_candidate_series_matching = flag("enable_strict_candidate_series_matching", false);
    s.allow_ambiguous_single_candidate_reservation = flag("allow_ambiguous_single_candidate_reservation", false);
    s.allow_reservation_without_expected_series = flag("allow_reservation_without_expected_series", true);
    return s;
}

CandidateSafetySettings CandidateMatcher::_candidate_safety_settings() const {
    return read_candidate_safety_settings(candidate_match_config());
}

bool CandidateMatcher::_strict_candidate_series_matching() const {
    return _candidate_safety_settings().enable_strict_candidate_series_matching;
}

bool CandidateMatcher::_allow_ambiguous_single_candidate_reservation() const {
    return _candidate_safety_settings().allow_ambiguous_single_candidate_reservation;
}

bool CandidateMatcher::_allow_reservation_without_expected_series() const {
    return _candidate_safety_settings().allow_reservation_without_expected_series;
}

bool CandidateMatcher::_allow_ambiguous_candidate_selection() const {
    const CandidateSafetySettings s = _candidate_safety_settings();
    return s.enable_strict_candidate_series_matching && s.allow_ambiguous_single_candidate_reservation;
}

nlohmann::ordered_json CandidateMatcher::_safety_settings_audit_fields() const {
    const CandidateSafetySettings s = _candidate_safety_settings();
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["enable_strict_candidate_series_matching"] = s.enable_strict_candidate_series_matching;
    fields["allow_ambiguous_single_candidate_reservation"] = s.allow_ambiguous_single_candidate_reservation;
    fields["effective_ambiguous_single_candidate_reservation"] =
        s.enable_strict_candidate_series_matching && s.allow_ambiguous_single_candidate_reservation;
    fields["allow_reservation_without_expected_series"] = s.allow_reservation_without_expected_series;
    fields["enable_ordered_candidate_auto_reservation"] = true;
    return fields;
}

void CandidateMatcher::_audit_safety_settings_once() {
    static std::atomic<bool> written{false};
    if (written.exchange(true)) {
        return;
    }
    candidate_match_audit("INFO", "safety_settings", _safety_settings_audit_fields());
}

const nlohmann::ordered_json& CandidateMatcher::candidate_match_config() const {
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    return empty;
}

void CandidateMatcher::candidate_match_audit(const std::string&, const std::string&, const nlohmann::ordered_json&) {}

} // namespace shelfwise
