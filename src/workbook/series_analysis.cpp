// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook/series_analysis.h"

#include "foundation/text.h"
#include "workbook/series_analysis_detail.h"
#include "workbook/series_title_normalizer.h"

#include <array>
#include <vector>

// Every pattern here meets text that has been through NFKC and white-space collapsing, so white
// space is always a single ASCII space and full-width letters, digits, slashes and parentheses are
// already ASCII. Patterns are compiled once, on first use; cheap literal checks skip the ones that
// cannot match, which keeps the analysis of a title in the microseconds.

namespace shelfwise {

using series_detail::contains;
using series_detail::contains_ascii_ci;
using series_detail::normalize;
using series_detail::parse_number;
using series_detail::WORD_END;
using series_detail::WORD_START;
using text::Regex;

namespace series_detail {

// NFKC runs first because it can itself produce spaces (the ideographic space U+3000 becomes
// U+0020), which the collapse then merges with their neighbours.
std::string normalize(std::string_view value) {
    if (value.empty())
        return {};
    return text::collapse_whitespace(text::nfkc(value));
}

// Returns a byte offset into haystack as it stands, so callers can cut the original text there.
// Only haystack is folded: needle_lower must already be lower-case or it cannot match. Bytes of
// multi-byte UTF-8 characters lie outside A to Z and are compared unchanged.
std::size_t find_ascii_ci(std::string_view haystack, std::string_view needle_lower) {
    if (needle_lower.empty())
        return 0;
    if (haystack.size() < needle_lower.size())
        return std::string_view::npos;
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i + needle_lower.size() <= haystack.size(); ++i) {
        std::size_t k = 0;
        while (k < needle_lower.size() && fold(haystack[i + k]) == needle_lower[k])
            ++k;
        if (k == needle_lower.size())
            return i;
    }
    return std::string_view::npos;
}

// Works on code points rather than bytes because \d in the patterns also matches decimal digits
// outside ASCII. Empty text, a character without a digit value and a number above MAX_NUMBER all
// give no value, and callers treat that as "no volume".
std::optional<int> parse_number(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    long long value = 0;
    for (char32_t c : text::to_u32(digits)) {
        const int d = text::digit_value(c);
        if (d < 0)
            return std::nullopt;
        value = value * 10 + d;
        // Checked after every digit, so a long run of digits stops here before value can overflow.
        if (value > MAX_NUMBER)
            return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace series_detail

namespace {

// Puts seasons in order before volumes: season 2, volume 3 ranks 2000003, after every season 1
// volume below one million. The 64-bit type is needed because the product can exceed an int.
constexpr std::int64_t SEASON_RANK_FACTOR = 1'000'000;

std::string rstrip(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return std::string(s);
}

// --- patterns ------------------------------------------------------------------------------------

const Regex& author_statement_pattern() {
    // The role must directly follow the slash and be followed by white space or the end, so "/ 作
    // 山田" matches while "/著者" does not. The white space before the slash belongs to the match and
    // goes with it.
    static const Regex re("\\s*[/\\x{FF0F}]\\s*(?:著|作|編|監修|原作)(?=\\s|$)");
    return re;
}

const Regex& season_pattern() {
    // Dashes include the prolonged sound mark, which catalogues use as one.
    static const std::string dash = "[\\-\\x{2010}\\x{2011}\\x{2012}\\x{2013}\\x{2014}\\x{2015}\\x{30FC}\\x{FF0D}]";
    // Group 1 is the base title, group 2 the season in brackets (its digits may be missing), group
    // 3 the season without brackets, and group 4 the volume. The bracketed form needs a dash
    // before the volume; the bare form needs season digits and then a dash or white space. At
    // least one character must precede the season word.
    static const Regex re("^(.+?)\\s*(?:\\[\\s*シーズン\\s*(\\d*)\\s*\\]\\s*" + dash +
                              "\\s*|シーズン\\s*(\\d+)\\s*(?:" + dash + "\\s*|\\s+))(\\d+)(?!\\d)",
                          Regex::CASE_INSENSITIVE);
    return re;
}

// The precheck must be contained in every text the pattern can match, otherwise volume_match_n
// skips the marker without trying it. Group 1 of each pattern must be the volume digits.
struct Marker {
    const char* precheck; // lower-case literal the text must contain
    bool ascii_precheck;  // compare the precheck ASCII case-insensitively
    Regex pattern;
};

// Explicit volume markers, in the order they are tried.
const std::array<Marker, 6>& volume_markers() {
    // The order decides when a title holds several markers. "第3巻" passes the precheck of 巻, but
    // that pattern wants digits after the character, so the title falls through to the last entry,
    // which reads 3.
    static const std::array<Marker, 6> markers{{
        {"volume", true, Regex("Volume\\s*(\\d+)", Regex::CASE_INSENSITIVE)},
        {"vol", true, Regex(std::string(WORD_START) + "Vol\\.?\\s*(\\d+)", Regex::CASE_INSENSITIVE)},
        {"巻ノ", false, Regex("巻ノ\\s*(\\d+)", Regex::CASE_INSENSITIVE)},
        {"巻", false, Regex("巻\\s*(\\d+)", Regex::CASE_INSENSITIVE)},
        {"#", false, Regex("#\\s*(\\d+)", Regex::CASE_INSENSITIVE)},
        {"第", false, Regex("第\\s*(\\d+)\\s*[巻号]", Regex::CASE_INSENSITIVE)},
    }};
    return markers;
}

const Regex& trailing_number_pattern() {
    // The lookahead leaves the following space unconsumed, so that it can open the next match: in
    // "A 1 2" both numbers are found. A title that is only a number does not match, having no
    // space before it.
    static const Regex re("\\s+(\\d+)(?=\\s|$)");
    return re;
}

const Regex& not_a_volume_word_pattern() {
    // Tested against the text before a trailing number. When that text ends in one of these words,
    // the number counts the items of a label or line, not the volumes of a work: "作品 文庫 12" has no
    // volume.
    static const Regex re("(?:新書|選書|文庫|KC\\s*DX|KC|コミックス|コミック|シリーズ|絵本|伝記|ずかん|図鑑|情報版)$",
                          Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& repeated_title_pattern() {
    // Recognises a title written twice around empty brackets: "作品 [] 作品 3" gives "作品" in group 1.
    // The lookahead requires the repetition to end at a space or the end of the text, so a longer
    // word that merely begins the same way does not count.
    static const Regex re("^(.+?)\\s*\\[\\s*\\]\\s*\\1(?=\\s|$)", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& kcdx_imprint_pattern() {
    static const Regex re("KCDX(?:\\s*コミックス)?", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& deluxe_imprint_pattern() {
    static const Regex re("完全版\\s+デラックス", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& band_journal_pattern() {
    static const Regex re("Band\\s*journal\\s*book", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& jump_comics_pattern() {
    static const Regex re("JUMP COMICS", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& generic_comics_pattern() {
    // The first branch is an ASCII word before COMICS, the second a run of up to 32 characters
    // directly before コミックス. find_katakana_comics reimplements the second branch, so a change to
    // its excluded characters or its length must be made in both places.
    static const Regex re(std::string(WORD_START) + "[A-Za-z][A-Za-z0-9'\\x{2019}]*\\s+COMICS" + WORD_END +
                              "|[^\\s/\\x{FF0F}()\\x{FF08}\\x{FF09}]{1,32}コミックス",
                          Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& kcdx_word_pattern() {
    static const Regex re(std::string(WORD_START) + "KCDX" + WORD_END, Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& kcdx_serial_pattern() {
    // Case-sensitive on purpose of its use: _edition_key applies it to text that is already
    // case-folded.
    static const Regex re(std::string(WORD_START) + "kcdx\\s*\\d+" + WORD_END);
    return re;
}

const Regex& collection_anchor_pattern() {
    // Group 1 is the number, and its start also marks the end of the collection name. A word added
    // here needs a matching literal in may_name_collection, which decides whether this pattern is
    // tried at all.
    static const Regex re(
        "(?:セレクション|コレクション|ライブラリー?|叢書|選集|selection|collection|library)\\s+(\\d{1,3})(?="
        "\\s|$)",
        Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& non_volume_author_pattern() {
    // Unlike author_statement_pattern, this one also takes the name before the slash, one or two
    // words long: in "作品 山田 太郎/著" the match starts at the space after "作品". The role must follow
    // the slash without a space.
    static const Regex re("\\s+[^\\s/\\x{FF0F}]+(?:\\s+[^\\s/\\x{FF0F}]+)?\\s*[/\\x{FF0F}](?:著|作|編|監修|原作)");
    return re;
}

const Regex& non_volume_comics_pattern() {
    static const Regex re("\\s+[^\\s/\\x{FF0F}()\\x{FF08}\\x{FF09}]{1,24}(?:コミックス|COMICS)",
                          Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& non_volume_bunko_pattern() {
    static const Regex re("\\s+[^\\s/\\x{FF0F}()\\x{FF08}\\x{FF09}]{1,24}(?:文庫|新書)", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& volume_word_prefix_pattern() {
    static const Regex re(std::string(WORD_START) + "VOLUME\\s*\\d+", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& vol_prefix_pattern() {
    static const Regex re(std::string(WORD_START) + "Vol\\.?\\s*\\d+", Regex::CASE_INSENSITIVE);
    return re;
}

const Regex& kan_no_prefix_pattern() {
    static const Regex re("巻ノ\\s*\\d+");
    return re;
}

const Regex& dai_kan_prefix_pattern() {
    static const Regex re("第\\s*\\d+\\s*[巻号]");
    return re;
}

// --- steps on normalised text --------------------------------------------------------------------

std::string title_without_author_n(const std::string& t) {
    if (!contains(t, "/") && !contains(t, "／"))
        return t;
    const auto m = author_statement_pattern().search(t);
    if (!m)
        return t;
    // Cuts at the statement and drops everything behind it, including an imprint that follows the
    // author. Callers that need the imprint therefore look for it in the full title.
    return text::strip(std::string_view(t).substr(0, m->start()));
}

// The second branch of generic_comics_pattern without the pattern, which tries up to 32 lengths at
// every position and was a quarter of a title's analysis: the first position where a run of one to
// 32 characters other than white space, slashes and parentheses is followed by コミックス, with the
// longest such run. t is normalised text, in which white space is a single ASCII space.
std::optional<std::string_view> find_katakana_comics(std::string_view t) {
    static const std::string_view COMICS = "コミックス";
    constexpr std::size_t COMICS_LENGTH = 5; // characters
    constexpr std::size_t LONGEST_RUN = 32;
    if (t.find(COMICS) == std::string_view::npos)
        return std::nullopt;
    std::vector<std::size_t> offsets; // byte offset of every character, and the end
    std::vector<bool> excluded;
    for (std::size_t i = 0; i < t.size();) {
        // t is valid UTF-8
        const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(t[i + k])); };
        const char32_t lead = byte(0);
        // The lead byte gives the length of the character. The mask on the next line keeps its
        // payload bits: for a three-byte character 0x7F >> 3 is 0x0F. Neither step checks for
        // malformed bytes, so the caller tests is_valid_utf8 first.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (byte(k) & 0x3F);
        offsets.push_back(i);
        excluded.push_back(text::is_unicode_space(c) || c == U'/' || c == 0xFF0F || c == U'(' || c == U')' ||
                           c == 0xFF08 || c == 0xFF09);
        i += length;
    }
    const std::size_t n = offsets.size();
    // The extra entry lets a match that ends with the text find its end offset below without a
    // special case.
    offsets.push_back(t.size());
    std::vector<bool> comics_at(n + 1, false);
    for (std::size_t i = 0; i + COMICS_LENGTH <= n; ++i)
        comics_at[i] = t.compare(offsets[i], COMICS.size(), COMICS) == 0;
    // Filled from the right, so each entry is known from its neighbour. It bounds how far a label
    // may reach from a position before it meets an excluded character.
    std::vector<std::size_t> run(n + 1, 0); // characters not excluded from here on
    for (std::size_t i = n; i-- > 0;)
        run[i] = excluded[i] ? 0 : run[i + 1] + 1;
    for (std::size_t p = 0; p < n; ++p) {
        // Trying the longest run first reproduces the greedy quantifier of the pattern. For
        // "はるかコミックス 105", run[0] is 8; k falls from 8 to 3, where コミックス starts, and the whole
        // label is returned. A text starting with コミックス needs at least one character before a
        // further occurrence, because k never reaches 0 here.
        for (std::size_t k = std::min(LONGEST_RUN, run[p]); k >= 1; --k) {
            if (comics_at[p + k])
                return t.substr(offsets[p], offsets[p + k + COMICS_LENGTH] - offsets[p]);
        }
    }
    return std::nullopt;
}

bool mentions_comics(std::string_view t) {
    return contains(t, "コミックス") || contains_ascii_ci(t, "comics");
}

// Goes from specific labels to general ones and returns the first hit, so the order of the blocks
// decides between several labels in one title. Labels from the lists are returned as written
// there; those found by a pattern keep the spelling of the title.
std::string find_imprint_n(const std::string& t) {
    if (t.empty())
        return {};
    if (contains(t, "歴史まんが"))
        return "歴史まんが";

    if (contains_ascii_ci(t, "kcdx")) {
        if (auto m = kcdx_imprint_pattern().search(t))
            return normalize(m->group());
    }
    static constexpr const char* BUNKO[] = {
        "講談社文庫", "小学館文庫", "集英社文庫", "双葉文庫", "中公文庫", "角川文庫"};
    if (contains(t, "文庫")) {
        for (const char* label : BUNKO) {
            if (contains(t, label))
                return label;
        }
    }
    if (contains(t, "完全版") && contains(t, "デラックス")) {
        if (auto m = deluxe_imprint_pattern().search(t))
            return normalize(m->group());
    }
    if (contains_ascii_ci(t, "band")) {
        if (auto m = band_journal_pattern().search(t))
            return normalize(m->group());
    }

    if (!mentions_comics(t))
        return {};
    static constexpr const char* FIXED_COMICS[] = {
        "ジャンプ・コミックス", "少年サンデーコミックス", "講談社コミックス"};
    // Tried before the general patterns because those take the whole run of characters before
    // コミックス. A title word written directly against "講談社コミックス" would otherwise become part of the
    // label.
    for (const char* label : FIXED_COMICS) {
        if (contains(t, label))
            return label;
    }
    if (contains_ascii_ci(t, "jump comics")) {
        if (auto m = jump_comics_pattern().search(t))
            return m->group();
    }
    // Without an ASCII "comics" only the pattern's katakana branch can match (NFKC leaves no
    // other letter that folds to those).
    if (!contains_ascii_ci(t, "comics") && text::is_valid_utf8(t)) {
        if (auto m = find_katakana_comics(t))
            return normalize(*m);
    } else if (auto m = generic_comics_pattern().search(t)) {
        return normalize(m->group());
    }
    // Reached when the word stands without a usable name in front of it, as in "COMICS 5". Both
    // spellings give one generic label, which therefore need not occur literally in the title.
    if (contains(t, "コミックス") || contains(t, "COMICS"))
        return "コミックス";
    return {};
}

// One title's analysis asks for its imprint several times (for the volume, the record, the
// edition), and the comics patterns are the costliest part of it: the last answer of each
// thread is kept.
std::string extract_imprint_n(const std::string& t) {
    thread_local std::string last_title;
    thread_local std::string last_imprint;
    thread_local bool known = false;
    // The known flag keeps the first call from taking the initial empty strings for a stored
    // answer. Being thread_local, the three variables need no lock.
    if (!known || t != last_title) {
        // Computed before the stored title changes, so an exception during the search cannot leave
        // a new title paired with the old imprint.
        std::string imprint = find_imprint_n(t);
        last_title = t;
        last_imprint = std::move(imprint);
        known = true;
    }
    return last_imprint;
}

// The volume structure of t, which is normalised and free of an author statement.
std::optional<VolumeMatchInfo> volume_match_n(const std::string& t) {
    if (t.empty())
        return std::nullopt;

    if (contains(t, "シーズン")) {
        if (auto m = season_pattern().match(t)) {
            // Group 2 takes part in the match only for the bracketed form, where it may be empty;
            // empty digits mean season 1. "作品 シーズン2-3" uses group 3 and gives base "作品", season 2,
            // volume 3 and prefix "シーズン2-".
            const std::string season_digits = m->has(2) ? m->group(2) : m->group(3);
            std::optional<int> season = season_digits.empty() ? std::optional<int>(1) : parse_number(season_digits);
            const std::optional<int> volume = parse_number(m->group(4));
            if (!season || !volume)
                return std::nullopt;
            VolumeMatchInfo info;
            info.kind = VolumeKind::season;
            info.base = normalize(m->group(1));
            info.season = *season;
            info.volume = *volume;
            info.position = m->start(4);
            info.prefix = *season > 1 ? "シーズン" + std::to_string(*season) + "-" : "";
            return info;
        }
    }

    for (const Marker& marker : volume_markers()) {
        const bool present =
            marker.ascii_precheck ? contains_ascii_ci(t, marker.precheck) : contains(t, marker.precheck);
        if (!present)
            continue;
        if (auto m = marker.pattern.search(t)) {
            const std::optional<int> volume = parse_number(m->group(1));
            if (!volume)
                return std::nullopt;
            VolumeMatchInfo info;
            info.kind = VolumeKind::volume;
            info.volume = *volume;
            // The start of the marker, not of its digits, so that base_title_n can take everything
            // before it as the name. In "作品 第3巻" this is byte 7, after two three-byte characters
            // and a space.
            info.position = m->start();
            return info;
        }
    }

    // A trailing number. An imprint's own serial number ("はるかコミックス 105") is never a volume,
    // so only the text before the imprint is looked at.
    std::string_view rest = t;
    const std::string imprint = extract_imprint_n(t);
    if (!imprint.empty()) {
        std::string lowered;
        for (char c : imprint)
            lowered.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        // For "作品 7 はるかコミックス 105" the rest becomes "作品 7 " and the volume is 7; without the cut,
        // 105 would pass the limit below. The generic label may be absent from the text, and then
        // the whole title is searched.
        const std::size_t at = series_detail::find_ascii_ci(t, lowered);
        if (at != std::string::npos)
            rest = rest.substr(0, at);
    }
    const auto candidates = trailing_number_pattern().find_all(rest);
    if (candidates.empty())
        return std::nullopt;
    // Only the last number is considered. When it is above the limit, as in "作品 3 2020", the title
    // has no volume; the search does not go back to the 3.
    const text::Match& last = candidates.back();
    const std::optional<int> volume = parse_number(last.group(1));
    if (!volume || *volume > SeriesAnalysis::MAX_TRAILING_VOLUME)
        return std::nullopt;
    const std::string before = rstrip(rest.substr(0, last.start()));
    if (not_a_volume_word_pattern().contains(before))
        return std::nullopt;
    VolumeMatchInfo info;
    info.kind = VolumeKind::volume;
    info.volume = *volume;
    info.position = last.start();
    return info;
}

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty, because an empty string is found at every position and the loop
// would not end.
std::string replace_all_literal(std::string s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// The display name of t (normalised, free of an author statement) with its volume structure.
std::string base_title_n(const std::string& t, const std::optional<VolumeMatchInfo>& vm) {
    std::string base;
    std::optional<text::Match> repeated;
    if (contains(t, "[") && contains(t, "]"))
        repeated = repeated_title_pattern().match(t);
    if (repeated) {
        base = repeated->group(1);
    } else if (vm && vm->kind == VolumeKind::season) {
        // Later seasons carry their number in the name, so volume 3 of season 2 shows as "作品
        // シーズン2", while season 1 shows as plain "作品".
        base = vm->season > 1 ? vm->base + " シーズン" + std::to_string(vm->season) : vm->base;
    } else if (vm && vm->position > 0) {
        base = t.substr(0, vm->position);
    } else {
        base = t;
    }
    // Titles that differ only in which of these characters they use get the same display name, and
    // so the same identity key.
    for (const char* heart : {"♥", "〓", "❤"})
        base = replace_all_literal(std::move(base), heart, "♡");
    return canonicalize_series_title(base);
}

std::string edition_label_n(const std::string& t, const std::string& imprint) {
    const std::string label = imprint.empty() ? extract_imprint_n(t) : imprint;
    // With a label at hand only the label is searched for KCDX; the full title is consulted when
    // there is none.
    const std::string& kcdx_subject = label.empty() ? t : label;
    if (contains_ascii_ci(kcdx_subject, "kcdx") && kcdx_word_pattern().contains(kcdx_subject))
        return "KCDX";
    std::string markers;
    bool any_in_label = false;
    // Markers are collected in the order of the list, not of the title, so two titles naming them
    // in different order get the same label.
    for (const char* marker : SeriesAnalysis::EDITION_MARKERS) {
        if (!contains(t, marker))
            continue;
        if (!markers.empty())
            markers += ' ';
        markers += marker;
        any_in_label = any_in_label || contains(label, marker);
    }
    // One marker already inside the label is enough to return the label alone. The imprint "完全版
    // デラックス" contains 完全版 and is not extended with it a second time.
    if (markers.empty() || any_in_label)
        return label;
    // With an empty label the text starts with the joining space, which normalize trims.
    return normalize(label + " " + markers);
}

// Cuts the author, the comics label and the bunko label in turn, each from what the previous cut
// left. Each pattern needs a space in front, and normalised text does not begin with one, so a cut
// leaves at least one character of the title.
std::string non_volume_base_title_n(const std::string& t) {
    std::string s = t;
    if (contains(s, "/") || contains(s, "／")) {
        if (auto m = non_volume_author_pattern().search(s))
            s.resize(m->start());
    }
    if (mentions_comics(s)) {
        if (auto m = non_volume_comics_pattern().search(s))
            s.resize(m->start());
    }
    if (contains(s, "文庫") || contains(s, "新書")) {
        if (auto m = non_volume_bunko_pattern().search(s))
            s.resize(m->start());
    }
    return normalize(s);
}

// Returns one fixed spelling per marker, whatever the title uses: "vol 3" gives "Vol.", and "第3号"
// gives "第…巻". The markers # and a bare 巻 have no word here and give empty text.
std::string volume_filter_prefix_n(const std::string& t) {
    if (contains_ascii_ci(t, "vol")) {
        if (volume_word_prefix_pattern().contains(t))
            return "VOLUME";
        if (vol_prefix_pattern().contains(t))
            return "Vol.";
    }
    if (contains(t, "巻ノ") && kan_no_prefix_pattern().contains(t))
        return "巻ノ";
    if (contains(t, "第") && dai_kan_prefix_pattern().contains(t))
        return "第…巻";
    return {};
}

std::optional<SeriesInfo> season_series_info_n(const std::string& t) {
    if (!contains(t, "シーズン"))
        return std::nullopt;
    const auto vm = volume_match_n(title_without_author_n(t));
    if (!vm || vm->kind != VolumeKind::season)
        return std::nullopt;
    const std::string base = canonicalize_series_title(vm->base);
    if (base.empty())
        return std::nullopt;
    SeriesInfo info;
    info.display_name = vm->season > 1 ? base + " シーズン" + std::to_string(vm->season) : base;
    info.volume = vm->volume;
    // Read from the full title, because stripping the author statement also drops an imprint
    // written after it.
    info.imprint = extract_imprint_n(t);
    info.edition_label = edition_label_n(t, info.imprint);
    info.volume_filter_prefix = vm->prefix;
    info.title = t;
    // The key is built from the base without the season, so all seasons of a work in one edition
    // share it. The season survives in the display name and in the rank.
    info.key = SeriesAnalysis::_series_identity_key(base, info.edition_label);
    info.series_rank = static_cast<std::int64_t>(vm->season) * SEASON_RANK_FACTOR + vm->volume;
    info.legacy_display_name = base;
    return info;
}

// Each literal covers the words of collection_anchor_pattern by a shared part: クション stands for
// both セレクション and コレクション, and ライブラリ also covers the form with a long final vowel.
bool may_name_collection(std::string_view t) {
    return contains(t, "クション") || contains(t, "ライブラリ") || contains(t, "叢書") || contains(t, "選集") ||
           contains_ascii_ci(t, "selection") || contains_ascii_ci(t, "collection") || contains_ascii_ci(t, "library");
}

std::optional<SeriesInfo> series_field_volume_info_n(const std::string& t) {
    const std::string u = title_without_author_n(t);
    if (!may_name_collection(u))
        return std::nullopt;
    // The rule reads: a work title (shortest), white space, a collection name (shortest, ending in
    // a collection word), white space and one to three digits followed by white space or the end.
    // The shortest work title ends at the first space; the collection name then runs to the first
    // collection word that has at least one character before it and the number after it. This
    // walk gives the same answer as the nested lazy pattern without its quadratic backtracking.
    const std::size_t space = u.find(' ');
    if (space == std::string::npos || space == 0)
        return std::nullopt;
    const std::size_t name_start = space + 1;
    for (const text::Match& anchor : collection_anchor_pattern().find_all(u)) {
        // The collection word needs a name of its own in front. In "作品 文学選集 12" the name starts at
        // byte 7 and 選集 at byte 13, giving work "作品", series "文学選集" and volume 12. In "作品 選集 12"
        // both are at byte 7, and the anchor is skipped.
        if (anchor.start() <= name_start)
            continue;
        const std::string work = canonicalize_series_title(u.substr(0, space));
        const std::string series = canonicalize_series_title(u.substr(name_start, anchor.start(1) - name_start));
        // A work and a collection with equal comparison keys are one name written twice, not a
        // work inside a collection. The rule then gives up, and _series_info goes on to its other
        // forms.
        if (work.empty() || series.empty() || series_title_comparison_key(work) == series_title_comparison_key(series))
            return std::nullopt;
        const std::optional<int> volume = parse_number(anchor.group(1));
        if (!volume)
            return std::nullopt;
        SeriesInfo info;
        info.display_name = series;
        // No edition part is added to the key, and the imprint and edition fields stay empty: the
        // collection itself is the series.
        info.key = series_title_comparison_key(series);
        info.volume = *volume;
        info.series_rank = *volume;
        info.title = t;
        info.volume_in_series = true;
        info.work_title = work;
        info.legacy_display_name = work + " " + series;
        return info;
    }
    return std::nullopt;
}

} // namespace

// --- public operations ---------------------------------------------------------------------------

nlohmann::ordered_json series_info_to_json(const SeriesInfo& info) {
    nlohmann::ordered_json j;
    j["key"] = info.key;
    j["display_name"] = info.display_name;
    // Both arms are wrapped because the conditional operator needs a common type for a number and
    // null.
    j["volume"] = info.volume ? nlohmann::ordered_json(*info.volume) : nlohmann::ordered_json(nullptr);
    j["imprint"] = info.imprint;
    j["edition_label"] = info.edition_label;
    j["volume_filter_prefix"] = info.volume_filter_prefix;
    j["title"] = info.title;
    j["series_rank"] = info.series_rank;
    if (info.legacy_display_name)
        j["legacy_display_name"] = *info.legacy_display_name;
    if (info.volume_in_series)
        j["volume_in_series"] = true;
    if (info.work_title)
        j["work_title"] = *info.work_title;
    return j;
}

std::string SeriesAnalysis::_normalize_text(std::string_view value) {
    return normalize(value);
}

bool SeriesAnalysis::_is_checked(std::string_view value) {
    // The entries are compared with normalised, lower-cased text, so a new one must be given in
    // that form. Full-width "１" and "ＹＥＳ" are accepted through the normalisation.
    static constexpr const char* ACCEPTED[] = {"対象", "1", "☑", "○", "✔", "✓", "yes", "true"};
    const std::string v = text::lower(normalize(value));
    for (const char* a : ACCEPTED) {
        if (v == a)
            return true;
    }
    return false;
}

std::string SeriesAnalysis::_title_without_author(std::string_view title) {
    return title_without_author_n(normalize(title));
}

std::optional<VolumeMatchInfo> SeriesAnalysis::_volume_match_info(std::string_view title) {
    return volume_match_n(title_without_author_n(normalize(title)));
}

std::optional<int> SeriesAnalysis::_extract_volume_number(std::string_view title) {
    const auto vm = _volume_match_info(title);
    if (!vm)
        return std::nullopt;
    return vm->volume;
}

std::string SeriesAnalysis::_extract_imprint(std::string_view title) {
    return extract_imprint_n(normalize(title));
}

std::string SeriesAnalysis::_edition_label(std::string_view title, std::optional<std::string_view> imprint) {
    return edition_label_n(normalize(title), imprint ? normalize(*imprint) : std::string());
}

// Case, white space, middle dots, full stops and dashes do not count, so "ジャンプ・コミックス" and
// "ジャンプコミックス" give the same key. The prolonged sound mark is kept, because in katakana it is part
// of the word.
std::string SeriesAnalysis::_edition_key(std::string_view edition_label) {
    if (edition_label.empty())
        return {};
    std::string key = text::casefold(text::nfkc(edition_label));
    if (contains(key, "kcdx")) {
        // ICU's \s lacks some of the white space of the rule (U+000B, U+001C..U+001F, U+0085);
        // every white-space character goes below anyway, so it is made a plain space first.
        std::u32string cps = text::to_u32(key);
        for (char32_t& c : cps) {
            if (text::is_unicode_space(c))
                c = U' ';
        }
        // Must run before the white space and separators are dropped, since the pattern relies on
        // word boundaries. "KCDX 1234" becomes "kcdx", so items with different serial numbers
        // share one edition.
        key = kcdx_serial_pattern().replace_all(text::from_u32(cps), "kcdx");
    }
    std::u32string kept;
    for (char32_t c : text::to_u32(key)) {
        const bool dropped = text::is_unicode_space(c) || c == U'・' || c == U'.' || c == U'-' ||
                             (c >= 0x2010 && c <= 0x2015) || c == 0xFF0D;
        if (!dropped)
            kept.push_back(c);
    }
    return text::from_u32(kept);
}

bool SeriesAnalysis::_is_generic_edition_key(std::string_view edition_key) {
    return edition_key == "コミックス" || edition_key == "comics";
}

// The bar is added only with an edition, so a series without one has the bare comparison key of
// its name.
std::string SeriesAnalysis::_series_identity_key(std::string_view display_name, std::string_view edition_label) {
    std::string key = series_title_comparison_key(normalize(display_name));
    const std::string edition = _edition_key(edition_label);
    if (!edition.empty())
        key += "|" + edition;
    return key;
}

std::string SeriesAnalysis::_extract_base_title(std::string_view title) {
    const std::string t = title_without_author_n(normalize(title));
    return base_title_n(t, volume_match_n(t));
}

std::string SeriesAnalysis::_extract_non_volume_base_title(std::string_view title) {
    return non_volume_base_title_n(normalize(title));
}

std::optional<SeriesInfo> SeriesAnalysis::_season_series_info(std::string_view title) {
    return season_series_info_n(normalize(title));
}

std::optional<SeriesInfo> SeriesAnalysis::_series_field_volume_info(std::string_view title) {
    return series_field_volume_info_n(normalize(title));
}

// The collection rule comes first because its number would otherwise be read as the volume of the
// work, and the season rule next because its record needs a key and rank of its own. What remains
// is read by marker or trailing number.
std::optional<SeriesInfo> SeriesAnalysis::_series_info(std::string_view title, bool allow_without_volume) {
    const std::string t = normalize(title);
    if (t.empty())
        return std::nullopt;
    if (auto collection = series_field_volume_info_n(t))
        return collection;
    if (auto season = season_series_info_n(t))
        return season;

    const std::string without_author = title_without_author_n(t);
    const auto vm = volume_match_n(without_author);
    if (!vm && !allow_without_volume)
        return std::nullopt;
    // The variant without a volume gets the full title, because it removes the author's name by
    // finding the slash and role that without_author has already lost.
    std::string display = vm ? base_title_n(without_author, vm) : non_volume_base_title_n(t);
    if (display.empty())
        return std::nullopt;

    SeriesInfo info;
    const std::string canonical = canonicalize_series_title(display);
    // A name made only of separators has no identity; it would gather unrelated titles under an
    // empty key.
    if (canonical.empty())
        return std::nullopt;
    // Kept only when canonicalisation changed the name, so a present value means that the two
    // spellings differ.
    if (canonical != display)
        info.legacy_display_name = display;
    info.display_name = canonical;
    if (vm)
        info.volume = vm->volume;
    info.imprint = extract_imprint_n(t);
    info.edition_label = edition_label_n(t, info.imprint);
    info.volume_filter_prefix = volume_filter_prefix_n(t);
    info.title = t;
    info.key = _series_identity_key(info.display_name, info.edition_label);
    info.series_rank = vm ? vm->volume : -1;
    return info;
}

std::string SeriesAnalysis::_volume_filter_prefix(std::string_view title) {
    return volume_filter_prefix_n(normalize(title));
}

} // namespace shelfwise
