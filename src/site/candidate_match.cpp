// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/candidate_match.h"

#include <vector>

#include <foundation/messages.h>
#include <foundation/text.h>
#include <site/candidate_match_detail.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

namespace candidate_match_detail {

using text::Regex;

namespace {

// The code point that ends just before byte offset pos of a valid UTF-8 text (0 at the start).
char32_t code_point_before(const std::string& s, std::size_t pos) {
    if (pos == 0) {
        return 0;
    }
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. Just after 巻 (E5 B7
    // BB) it passes BB and B7 and stops at E5, so that the whole character is decoded.
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    const std::u32string cp = text::to_u32(std::string_view(s).substr(start, pos - start));
    return cp.empty() ? 0 : cp.back();
}

bool is_suffix_lead_char(char32_t c) {
    if (text::is_unicode_space(c)) {
        return true;
    }
    // Characters that may stand between the series and its volume, in their various widths. '#' is
    // absent because it opens a volume form itself; brackets are absent too, so a volume written
    // "(3)" directly after the series is not read.
    static const std::u32string SET = U"!！?？:：・.．,，、。｡､_-‐‑‒–—―－~〜～";
    return SET.find(c) != std::u32string::npos;
}

int digits_value(std::string_view digits) {
    int value = 0;
    // The volume forms accept any digit \d matches, so each is converted through digit_value. They
    // capture at most four digits, which keeps the value at 9999 or less and within an int.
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
    // Built once, on first use. read_suffix_volume picks forms by their position, 0 to 6, so
    // inserting or moving one means changing its index lists as well.
    static const std::vector<Regex> forms = [] {
        const unsigned ci = Regex::CASE_INSENSITIVE;
        std::vector<Regex> out;
        // The zeros are taken outside the group, so "巻007" yields 7. The lookahead refuses a
        // number of more than four significant digits instead of reading its first four.
        out.emplace_back("(?:巻ノ|巻)\\s*0*(\\d{1,4})(?!\\d)", ci);
        out.emplace_back("第\\s*0*(\\d{1,4})\\s*(?:巻|号)?", ci);
        out.emplace_back("0*(\\d{1,4})\\s*(?:巻|号)", ci);
        out.emplace_back("(?:volume\\.?|vol\\.?|#)\\s*0*(\\d{1,4})(?!\\d)", ci);
        // A fraction followed by the actual volume: "1/2 05巻" yields 5. It has to be tried before
        // the next form, which would take the 1.
        out.emplace_back("\\d{1,4}\\s*/\\s*\\d{1,4}\\s+(?:第\\s*)?0*(\\d{1,4})(?:\\s*(?:巻|号))?(?=\\s|$)", ci);
        out.emplace_back("0*(\\d{1,4})\\s*/\\s*\\d{1,4}", ci);
        // A bare number counts only when white space, the end or an opening bracket follows: "5
        // (文庫)" yields 5, "5th" yields nothing.
        out.emplace_back("0*(\\d{1,4})(?=\\s|$|[(（])", ci);
        return out;
    }();
    return forms;
}

// Where the series stands in the title: the byte range of the hit and the mode that found it.
struct SeriesHit {
    std::size_t begin = 0;
    std::size_t end = 0;
    const char* mode = "none";
};

// The three ways run from strict to loose and the first hit wins, so a loose pattern is consulted
// only when the stricter ones found nothing.
std::optional<SeriesHit> find_series(const std::string& title, const ItemProfile& p) {
    const std::string& series = p.folded_series;
    if (title.empty() || series.empty()) {
        return std::nullopt;
    }
    // "exact": the series literally, at a title boundary.
    for (std::size_t pos = title.find(series); pos != std::string::npos; pos = title.find(series, pos + 1)) {
        // Only the character before the hit is tested, to avoid finding the series as the tail of
        // a longer word; what follows is left to the volume and subseries checks. After a refused
        // hit the search resumes one byte on, which cannot match inside a character because UTF-8
        // lead and continuation bytes differ.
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
    // The scan runs over code points, but the caller cuts the UTF-8 text, so the byte position is
    // counted along with the index using each character's encoded length: 1 for '7', 3 for 巻.
    auto byte_len = [](char32_t c) -> std::size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
    while (i < cps.size()) {
        if (!text::is_unicode_digit(cps[i])) {
            byte += byte_len(cps[i]);
            ++i;
            continue;
        }
        // A run of digits is taken whole, so volume 2 is not found inside 12. Digits of other
        // scripts are stored as ASCII ones for the comparison.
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
        // Either side of a fraction such as "3/10" is not a volume of its own. The index already
        // stands behind the run, so the loop moves on.
        if (slash_before || slash_after) {
            continue;
        }
        // Leading zeros are dropped and the rest is compared as text, so a digit run of any length
        // cannot overflow: "007" becomes "7" and equals volume 7, "000" becomes "0".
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

// The volume written at the start of the text after the series hit, by the first form that fits.
std::optional<int> read_suffix_volume(const std::string& title, std::size_t hit_end) {
    // hit_end is a byte offset into this same title and has to lie on a character boundary. Only
    // the beginning of what follows is examined, which bounds the work on long titles.
    const std::u32string suffix = text::to_u32(text::slice(std::string_view(title).substr(hit_end), 0, 60));
    std::size_t lead = 0;
    while (lead < suffix.size() && is_suffix_lead_char(suffix[lead])) {
        ++lead;
    }
    // Nothing but separators after the series means no volume: a title without a number is
    // reported as such, not taken for volume 1.
    if (lead == suffix.size()) {
        return std::nullopt;
    }
    // Each form can only fit when the text starts with its own first character; trying just those
    // keeps the order of the forms and saves the others.
    const char32_t first = suffix[lead];
    const std::string rest = text::from_u32(std::u32string_view(suffix).substr(lead));
    const auto& forms = volume_forms();
    // Assigning an initializer_list copies a reference to its array, not the elements. The lists
    // below are therefore static; assigning a braced list directly would leave candidates pointing
    // at an array that is already gone.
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
    // The first form that fits decides. For "3/10", form 2 fails for want of 巻 or 号, form 4 for
    // want of a number after the fraction, and form 5 yields 3.
    for (std::size_t index : candidates) {
        if (auto m = forms[index].match(rest)) {
            return digits_value(m->group(1));
        }
    }
    return std::nullopt;
}

} // namespace

// Looks at the words between the series and the candidate's volume number. Words the candidate
// does not carry itself point to another subseries, as in "外伝 第5巻" after the series when plain
// volume 5 is wanted.
bool subseries_conflict(const CandidateItem& item, const ItemProfile& p, const std::string& prepared) {
    if (!p.flexible || item.target_volume <= 0) {
        return false;
    }
    const auto hit = p.flexible->search(prepared);
    if (!hit) {
        return false;
    }
    const std::string_view after = std::string_view(prepared).substr(hit->end());
    // Only the candidate's own volume is looked for. A title with a different number gives no
    // conflict here and is left to the volume comparison in decide.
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
    // For volume 5 and " 外伝 第5巻" the text between is " 外伝 第"; removing the marker leaves 外伝, which
    // is then compared. A text made up of fractions and markers alone ends with an empty key and
    // is no conflict.
    const std::string rest = markers.replace_all(fraction.replace_all(between, ""), "");
    const std::string rest_key = series_title_comparison_key(rest);
    if (rest_key.empty()) {
        return false;
    }
    // The remaining words may be any part of the candidate's own subseries words; only words not
    // found there make a conflict.
    return p.subseries_words_key.find(rest_key) == std::string::npos;
}

CandidateMatchDecision
decide(const CandidateItem& item, const ItemProfile& p, std::string_view existing, const TextProfile& t) {
    // The descriptive fields are filled before the first check, so every early return still
    // carries what the log needs. The checks then run in a fixed order, and the first that fails
    // gives the reason.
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

    // Each marker is a bit, and only those in the title that the candidate lacks conflict. Title
    // 01 against candidate 10 leaves 01 and is refused; a title without markers passes even when
    // the candidate has one.
    if ((t.edition_markers & ~p.edition_words) != 0) {
        d.reason = CandidateMatcher::CONFLICTING_EDITION;
        return d;
    }
    // Checked before the volume is read, so that a subseries title is refused for that reason and
    // not as one whose volume could not be detected.
    if (subseries_conflict(item, p, t.prepared)) {
        d.reason = CandidateMatcher::CONFLICTING_SUBSERIES;
        return d;
    }
    // The offset belongs to title, the text find_series searched, and must not be applied to
    // t.prepared.
    const std::optional<int> volume = read_suffix_volume(title, hit->end);
    if (!volume) {
        d.reason = CandidateMatcher::VOLUME_NOT_DETECTED;
        return d;
    }
    // Stored before the comparison, so that a mismatch can be logged with both numbers.
    d.existing_volume = volume;
    if (*volume != item.target_volume) {
        d.reason = CandidateMatcher::VOLUME_MISMATCH;
        return d;
    }
    d.matched = true;
    d.reason = CandidateMatcher::SERIES_AND_VOLUME_MATCH;
    return d;
}

} // namespace candidate_match_detail

namespace {

std::string json_volume(const std::optional<int>& v) {
    return v ? std::to_string(*v) : std::string("None");
}

} // namespace

using namespace candidate_match_detail;

// --- Text preparation ---------------------------------------------------------------------------

std::string CandidateMatcher::_normalize_candidate_text(std::string_view value) {
    std::string s = text::nfkc(value);
    // NFKC already maps the ideographic space; kept explicit for texts that bypass it.
    for (std::size_t pos = s.find("\u3000"); pos != std::string::npos; pos = s.find("\u3000", pos)) {
        // U+3000 takes three bytes in UTF-8, hence the length. The search may resume at the same
        // position because the space put there cannot match again.
        s.replace(pos, 3, " ");
    }
    return canonicalize_series_title(text::collapse_whitespace(s));
}

std::string CandidateMatcher::_normalize_candidate_match_key(std::string_view value) {
    return series_title_comparison_key(value);
}

std::string CandidateMatcher::_candidate_label(const CandidateItem& item) {
    // A wanted item is labelled by its title alone, without a volume number.
    if (item.wanted) {
        return text::strip(item.wanted->title);
    }
    return text::strip(item.series_name + " " + std::to_string(item.target_volume) + "巻");
}

// --- Existing-title decision ------------------------------------------------------------------

CandidateMatchDecision CandidateMatcher::_candidate_existing_match_decision(const CandidateItem& item,
                                                                            std::string_view existing) const {
    // Wanted items have a decision of their own and never reach decide; both ways return the same
    // type, so logging and the yes-or-no answer work alike for them.
    if (item.wanted) {
        return _want_existing_match_decision(item, existing);
    }
    return decide(item, *profile_of(item), existing, profile_text(existing));
}

void CandidateMatcher::_log_candidate_match_decision(const CandidateMatchDecision& d, const LogCallback& log) const {
    if (!log) {
        return;
    }
    const bool debug = candidate_match_debug_mode();
    // Outside debug mode only matches and near misses are logged. A title that does not contain
    // the series stays silent, which keeps a long result list from filling the log.
    const bool notable = d.matched || d.reason == CONFLICTING_EDITION || d.reason == VOLUME_MISMATCH ||
                         d.reason == VOLUME_NOT_DETECTED || d.reason == CONFLICTING_SUBSERIES;
    if (!debug && !notable) {
        return;
    }
    log(messages::line(messages::MATCH_DEBUG_TAG,
                       std::string("result=") + (d.matched ? "match" : "no_match") + " reason=" + d.reason +
                           " candidate_volume=" + json_volume(d.candidate_volume) + " existing_volume=" +
                           json_volume(d.existing_volume) + " series_match_mode=" + d.series_match_mode));
    if (debug) {
        log(messages::line(messages::MATCH_DEBUG_TAG, "candidate_raw=\"" + d.candidate_raw + "\""));
        log(messages::line(messages::MATCH_DEBUG_TAG, "candidate_norm=\"" + d.candidate_normalized + "\""));
        log(messages::line(messages::MATCH_DEBUG_TAG,
                           "existing_norm=\"" + first_code_points(d.existing_normalized, 220) + "\""));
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
    // The same one-sided test as in decide, but with the markers read directly from the given
    // text.
    return (edition_markers_in(existing) & ~profile_of(item)->edition_words) != 0;
}

bool CandidateMatcher::_has_conflicting_subseries_between_title_and_volume(const CandidateItem& item,
                                                                           std::string_view existing) const {
    // The title is prepared here because subseries_conflict expects normalised text and does not
    // normalise it itself.
    return subseries_conflict(item, *profile_of(item), _normalize_candidate_text(existing));
}

} // namespace shelfwise
