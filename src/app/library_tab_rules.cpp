// SPDX-License-Identifier: GPL-3.0-or-later
#include "library_tab_rules.h"

#include <limits>

#include <foundation/text.h>

namespace shelfwise::app {
namespace {

// Typed forms of common slips in the login address, applied in this order.
constexpr std::pair<std::string_view, std::string_view> URL_TYPOS[] = {
    {".lg.jps/", ".lg.jp/"},
    {".lg.jps", ".lg.jp"},
    {"https:/www.", "https://www."},
    {"http:/www.", "http://www."},
};

// A value that is no object, a missing key and a value that is no string all read as empty, so the
// rules below treat damaged entries like unfilled ones.
std::string string_field(const Config& map, const char* key) {
    if (!map.is_object())
        return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// The limit counts characters, not bytes: 24 kanji take 72 bytes in UTF-8 and are still kept
// whole.
std::string cut_library_name(std::string_view name) {
    if (text::length(name) <= LIBRARY_NAME_MAX_CHARS)
        return std::string(name);
    return text::slice(name, 0, static_cast<long>(LIBRARY_NAME_MAX_CHARS));
}

std::pair<std::string, bool> normalize_library_url(std::string_view url) {
    std::string out = text::strip(url);
    bool changed = false;
    for (const auto& [typed, fixed] : URL_TYPOS) {
        // The search goes on behind the inserted text, so a replacement is never scanned again by
        // the same entry. For a text ending in ".lg.jps", the next search starts exactly at the
        // new end and finds nothing. Trimming alone does not set the flag.
        for (std::size_t at = out.find(typed); at != std::string::npos; at = out.find(typed, at + fixed.size())) {
            out.replace(at, typed.size(), fixed);
            changed = true;
        }
    }
    return {out, changed};
}

std::optional<int> parse_extension_days(std::string_view input, int fallback, int most) {
    const std::u32string s = text::to_u32(text::strip(input));
    if (s.empty())
        return fallback;
    long long value = 0;
    for (const char32_t c : s) {
        const int digit = text::digit_value(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 10 + digit;
        // Checked after every digit, so a very long input stops early and cannot overflow. With
        // most = 10, "12" reads 1, then 12, and gives none; "007" gives 7. The fallback itself is
        // not held against most.
        if (value > most)
            return std::nullopt;
    }
    return static_cast<int>(value);
}

long long parse_wait_time_minutes(std::string_view input) {
    const std::u32string s = text::to_u32(text::strip(input));
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
        negative = s[i] == U'-';
        ++i;
    }
    // An empty text or a sign standing alone has no digits to read.
    if (i == s.size())
        return 0;
    unsigned long long value = 0;
    constexpr auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i < s.size(); ++i) {
        const int digit = text::digit_value(s[i]);
        // One wrong character voids the whole input: "12a" gives 0, not 12.
        if (digit < 0)
            return 0;
        // Tested before multiplying, because an unsigned overflow would wrap unnoticed. The
        // largest value is 9223372036854775807: after 922337203685477580, a 7 still fits, while an
        // 8 makes the right side 922337203685477579 and is refused.
        if (value > (limit - static_cast<unsigned long long>(digit)) / 10)
            return 0;
        value = value * 10 + static_cast<unsigned long long>(digit);
    }
    const auto signed_value = static_cast<long long>(value);
    // The magnitude never exceeds the largest long long, so negating it cannot overflow.
    return negative ? -signed_value : signed_value;
}

// The result stays text, so leading zeros survive: "００1-2" becomes "0012". Decoding to code points
// first lets a full-width digit, three bytes in UTF-8, be compared as one character.
CardNumberInput normalize_card_number(std::string_view typed) {
    std::string number;
    for (const char32_t c : text::to_u32(typed)) {
        if (c >= U'0' && c <= U'9')
            number += static_cast<char>(c);
        else if (c >= U'\uFF10' && c <= U'\uFF19') // full-width digits, as a Japanese input method types them
            number += static_cast<char>('0' + (c - U'\uFF10'));
        else if (c == U' ' || c == U'\t' || c == U'\u3000' || c == U'-' || c == U'\uFF0D' || c == U'\u2010' ||
                 c == U'\u2011' || c == U'\u2012' || c == U'\u2013' || c == U'\u2014' || c == U'\u2212' ||
                 c == U'\u30FC')
            continue; // printed on cards to group the digits; the site wants them together
        else
            return {"", CARD_NUMBER_NOT_DIGITS};
    }
    // Reached with nothing collected when the input was empty or held only separators.
    if (number.empty())
        return {"", "カード番号を入力してください"};
    return {number, ""};
}

SaveFeedbackStyle save_feedback_style(std::string_view state, const std::map<std::string, std::string>& colors) {
    // A colour missing from the map gives an empty string instead of an exception.
    const auto c = [&colors](const char* key) {
        const auto it = colors.find(key);
        return it != colors.end() ? it->second : std::string();
    };
    if (state == "unsaved")
        return {"unsaved", c("warning"), c("warning_bg"), "設定を保存", true, c("primary"), c("primary_hover")};
    // The one state whose button is disabled, so its hover colour equals its normal one.
    if (state == "saving")
        return {"saving", c("primary"), "#dbeafe", "保存中...", false, "#64748b", "#64748b"};
    if (state == "saved")
        return {"saved", c("success"), c("success_bg"), "保存しました", true, c("success"), "#15803d"};
    if (state == "error")
        return {"error", c("danger"), c("danger_bg"), "保存できません", true, c("danger"), "#b91c1c"};
    return {"idle", c("muted"), "#eef2f7", "設定を保存", true, c("primary"), c("primary_hover")};
}

UserListLine user_list_line(const Config& card, int n) {
    const std::string status = string_field(card, "connection_status");
    // Any other status text counts as connected here. Card "123" at n = 2 without a status gives
    // "2. カード番号: 123 （未接続）".
    const bool unverified = status.empty() || status == "unverified";
    std::string line = std::to_string(n) + ". カード番号: " + string_field(card, "card_number");
    if (unverified)
        line += " （未接続）";
    return {line, unverified};
}

std::string new_library_profile_name(const Config& libraries) {
    const auto taken = [&libraries](const std::string& name) {
        if (!libraries.is_array())
            return false;
        for (const auto& profile : libraries)
            if (string_field(profile, "name") == name)
                return true;
        return false;
    };
    std::string name = NEW_LIBRARY_BASE_NAME;
    // Gaps are filled: if the base name and the one ending in " 2" are taken, the result ends in "
    // 1". The loop ends because the list of profiles is finite.
    for (int counter = 1; taken(name); ++counter)
        name = std::string(NEW_LIBRARY_BASE_NAME) + " " + std::to_string(counter);
    return name;
}

std::vector<std::string> library_combo_values(const Config& config) {
    std::vector<std::string> names;
    const auto it = config.find("libraries");
    if (it != config.end() && it->is_array())
        for (const auto& profile : *it)
            if (std::string name = string_field(profile, "name"); !name.empty())
                names.push_back(std::move(name));
    // Profiles without a name were skipped above, so this also covers a list made up only of
    // those; the drop-down gets at least one item.
    if (names.empty())
        names.emplace_back();
    return names;
}

} // namespace shelfwise::app
