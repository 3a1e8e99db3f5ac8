// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The want list: single titles the family types into the sheet 【N】読みたい本, reserved with the
// same care as the next volumes of a series. This header holds the sheet's layout, the rules
// that read a row (title, author, ISBN, card), the comparison of a catalogue hit with a wanted
// title, and the planning that decides, before anything is searched, which rows a run takes.
// Everything here is pure; the sheet itself is read and written by ExcelManager.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <workbook/candidate_item.h>

namespace shelfwise {

// ==== The sheet ==================================================================================
inline constexpr const char* WANT_LIST_SHEET_SUFFIX = "読みたい本";
// Row 1 holds these, in columns A to F. The program writes only 状態 and 更新日時; every other
// cell is the family's.
inline constexpr const char* WANT_LIST_HEADERS[] = {"書名", "著者", "ISBN", "カード", "状態", "更新日時"};
inline constexpr int WANT_LIST_FIRST_ROW = 2;
// A title longer than this is no title a catalogue holds; it is refused without a search, so a
// pasted page never becomes a search address.
inline constexpr std::size_t WANT_TITLE_LIMIT = 255;

// The texts written into 状態. Rows showing a final one are not tried again until the family
// clears the cell.
namespace want_status {
inline constexpr const char* RESERVED = "予約済";
inline constexpr const char* ON_LOAN = "貸出中のため対象外";
inline constexpr const char* NOT_HELD = "所蔵なし";
inline constexpr const char* RESERVED_ON_A_CARD = "予約中のため対象外";
inline constexpr const char* SEVERAL_HITS = "候補複数のため手動確認";
inline constexpr const char* BAD_ISBN = "ISBNの形式が正しくありません";
inline constexpr const char* TITLE_TOO_LONG = "書名が長すぎます（255文字まで）";
inline constexpr const char* CARD_UNKNOWN = "指定ユーザー未登録";
} // namespace want_status

bool is_final_want_state(std::string_view state);

// One row as the family left it; texts with control characters removed and white space
// collapsed, formulas read as the value they show.
struct WantListRow {
    int row = 0;
    std::string title;
    std::string author;
    std::string isbn; // as typed
    std::string card; // as typed: the last four digits of a card, or empty
    std::string state;
};

// A row the run would try: a title and no final state.
bool want_row_is_open(const WantListRow& row);

// ==== ISBN =======================================================================================
// The ISBN-13 of an ISBN-10 or ISBN-13 written with or without hyphens and spaces, when its
// check digit is right; nullopt for anything else.
std::optional<std::string> isbn13_from_text(std::string_view text);
// Every well-formed ISBN written in a text (a hit's row, a detail page), as ISBN-13, in order.
std::vector<std::string> isbn13s_in_text(std::string_view text);

// ==== Comparing a hit with a wanted title =========================================================
// The titles' comparison form (the series titles' key): 上/下 and volume numbers stay in it.
std::string want_title_key(std::string_view title);
// The hit's title is the wanted one in comparison form.
bool want_title_equals(std::string_view wanted_title, std::string_view hit_title);
// A loan or reservation list names the wanted title: the same comparison form, or that form
// followed by "/" and the statement of responsibility some lists add.
bool want_title_on_list(std::string_view wanted_title, std::string_view listed_title);
bool want_list_key_names(const std::string& wanted_key, const std::string& listed_key);
// The hit's author holds the wanted author (comparison form); an empty wanted author always does.
bool want_author_contained(std::string_view wanted_author, std::string_view hit_author);

// ==== Planning ===================================================================================
// The free places of one card, as its list was read right before the run.
struct WantCardPlaces {
    std::string card_number;
    int free = 0;
};

struct WantPlanInput {
    std::vector<WantCardPlaces> cards;        // registration order
    std::vector<CandidateItem> series;        // the series volumes of the same run, which go first
    std::vector<std::string> loan_titles;     // on loan on any card
    std::vector<std::string> reserved_titles; // reserved on any card, not cancelled
};

// A row settled by planning, never searched.
struct WantDecision {
    WantListRow row;
    std::string status;
    std::string card; // the card the title is held on, when known
};

struct WantPlan {
    std::vector<CandidateItem> items;  // the rows to search, in sheet order, after the series
    std::vector<WantDecision> decided; // refused input and titles the family holds already
    std::size_t left_for_later = 0;    // open rows beyond the free places, left untouched
};

// The row an item of make_want_item stands for, as far as writing its outcome needs it.
WantListRow want_row_of(const CandidateItem& item);
// The item the engine reserves for a row; isbn13 empty when the row has none.
CandidateItem make_want_item(const WantListRow& row, const std::string& isbn13, const std::string& card_number);

// Goes down the open rows in sheet order and takes as many as the cards' places hold once the
// series volumes have theirs: a row naming a card (D, its last four digits) on that card, the
// others where the series volumes would go, the first card with a free place. A row with a bad
// ISBN or an overlong title, a card that is not registered, and a title on loan or reserved on
// any card, is settled here and takes no place. Rows past the places are counted, never read further, so a long list
// costs only what the run can take.
WantPlan plan_want_list(const std::vector<WantListRow>& rows, const WantPlanInput& input);

} // namespace shelfwise
