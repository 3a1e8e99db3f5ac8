// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The text rules of the library settings, free of any control: the name limit, the URL typo
// table, the wait-time reading, the card listbox lines and the colours of the save feedback.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <foundation/config_manager.h>

namespace shelfwise::app {

// ==== Records ====================================================================================

// Colours and button look of one save-feedback state.
struct SaveFeedbackStyle {
    std::string state;        // the state shown ("idle" for any unknown name)
    std::string label_fg;     // label text colour
    std::string label_bg;     // label background
    std::string button_text;  // text of both save buttons
    bool button_enabled;      // before the run lock is applied
    std::string button_color; // background of both save buttons
    std::string button_hover;
};

// One line of the card listbox.
struct UserListLine {
    std::string text;
    bool unverified; // shown red with the " （未接続）" ending
};

// ==== Constants ==================================================================================

inline constexpr std::size_t LIBRARY_NAME_MAX_CHARS = 24;
inline constexpr int SAVE_FEEDBACK_RESET_MS = 2200;
// Height of one line of the card listbox, which shows four of them.
inline constexpr int USER_LIST_ROW_HEIGHT = 22;
inline constexpr const char* IDLE_FEEDBACK_TEXT = "変更後は設定を保存してください";
inline constexpr const char* SETTING_CHANGE_BLOCKED_LINE =
    "[WARN] 処理中は図書館設定を変更できません。処理完了後に操作してください。";
inline constexpr const char* NEW_LIBRARY_BASE_NAME = "新規図書館";

// ==== Operations =================================================================================

// The first 24 characters (code points) of a name.
std::string cut_library_name(std::string_view name);

// Trimmed, then the typo table applied in its order, every occurrence replaced; the flag tells
// whether anything was replaced.
std::pair<std::string, bool> normalize_library_url(std::string_view url);

// The trimmed text as a whole number (an optional sign and decimal digits, full-width digits
// included); anything else, or a number too large to hold, gives 0.
long long parse_wait_time_minutes(std::string_view text);

// The 自動延長 days as typed: decimal digits (full-width included) from 0 to most; empty gives
// fallback; anything else none.
std::optional<int> parse_extension_days(std::string_view text, int fallback, int most);

// A card number as typed (wizard and 図書館設定): full-width digits folded, spaces and hyphens
// dropped. `error` says why anything else is refused; `number` is then empty.
struct CardNumberInput {
    std::string number;
    std::string error;
};
CardNumberInput normalize_card_number(std::string_view typed);
inline constexpr const char* CARD_NUMBER_NOT_DIGITS =
    "カード番号は数字で入力してください（全角数字・空白・ハイフンはそのまま入力できます）。";

// The feedback state's look; any other state name as "idle".
SaveFeedbackStyle save_feedback_style(std::string_view state, const std::map<std::string, std::string>& colors);

// "{n}. カード番号: {card_number}" with " （未接続）" for an unverified card or one without a status.
UserListLine user_list_line(const Config& card, int n);

// "新規図書館", or "新規図書館 {k}" with the smallest k from 1 that no profile carries.
std::string new_library_profile_name(const Config& libraries);

// The names of all profiles in order, or one empty entry when there is none.
std::vector<std::string> library_combo_values(const Config& config);

} // namespace shelfwise::app
