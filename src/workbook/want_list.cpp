// SPDX-License-Identifier: GPL-3.0-or-later
#include "want_list.h"

#include <algorithm>

#include <foundation/text.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The check digit of the first twelve digits of an ISBN-13.
char isbn13_check(std::string_view twelve) {
    // Digits at even indexes weigh 1 and those at odd indexes 3, so the text must hold at least
    // twelve ASCII digits. For 978030640615 the sum is 93 and the check digit 7.
    int sum = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    // The outer remainder matters when the sum is a multiple of ten: 10 - 0 would give 10, which
    // is no digit, and becomes 0.
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Weights run from 10 down to 1 and the total must divide by 11; 0306406152 gives 132, which is 12
// times 11. Exactly ten characters are expected. An X counts as ten in the last place only, which
// the callers ensure by accepting it just after nine digits.
bool isbn10_valid(std::string_view ten) {
    int sum = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        const int value = (i == 9 && (ten[i] == 'X' || ten[i] == 'x')) ? 10 : ten[i] - '0';
        sum += value * static_cast<int>(10 - i);
    }
    return sum % 11 == 0;
}

// The digits (and a final X) of an ISBN, or empty when the text holds anything else.
std::string isbn_characters(std::string_view text) {
    // NFKC turns full-width digits and letters into ASCII, so the byte tests below see them too.
    const std::string folded = text::nfkc(text);
    std::string out;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const char c = folded[i];
        if (is_digit(c)) {
            out += c;
        } else if ((c == 'X' || c == 'x') && out.size() == 9) {
            out += 'X';
        } else if (c == '-' || c == ' ') {
            continue;
        } else {
            return {};
        }
    }
    return out;
}

// Takes text already reduced to digits and X. The search for X comes before the check digit
// because that sum would treat the letter as a digit.
std::optional<std::string> isbn13_of_characters(const std::string& digits) {
    if (digits.size() == 13 && digits.find('X') == std::string::npos &&
        (digits.starts_with("978") || digits.starts_with("979")) && isbn13_check(digits) == digits[12]) {
        return digits;
    }
    if (digits.size() == 10 && isbn10_valid(digits)) {
        // The ISBN-10 check digit is dropped and a new one computed, since the two schemes weigh
        // differently: 0306406152 becomes 9780306406157.
        std::string twelve = "978" + digits.substr(0, 9);
        return twelve + isbn13_check(twelve);
    }
    return std::nullopt;
}

// The card a row's カード cell names: the registered number ending in those digits (a whole
// number also names its card). Empty when none does or more than one does.
std::optional<std::string> card_named(const std::string& typed, const std::vector<WantCardPlaces>& cards) {
    const std::string digits = text::strip(text::nfkc(typed));
    // A blank cell gives a present but empty string, meaning no particular card; nullopt is kept
    // for a cell that does not settle on one card.
    if (digits.empty()) {
        return std::string();
    }
    std::optional<std::string> found;
    for (const auto& card : cards) {
        const std::string number = text::strip(card.card_number);
        if (number.size() >= digits.size() && number.ends_with(digits)) {
            // The same number registered twice is no conflict; only a second, different number
            // makes the ending ambiguous.
            if (found && *found != number) {
                return std::nullopt;
            }
            found = number;
        }
    }
    return found;
}

struct TitleSet {
    // Only a pointer is kept, so the list of titles must outlive this object.
    explicit TitleSet(const std::vector<std::string>& titles) : source(&titles) {}
    // Keys are made on first use: a plan that settles no row by it never pays for them.
    bool holds(const std::string& key) {
        // A flag rather than a test for empty keys, so an empty list also counts as prepared.
        if (!ready) {
            for (const auto& title : *source) {
                keys.push_back(want_title_key(title));
            }
            ready = true;
        }
        return !key.empty() && std::any_of(keys.begin(), keys.end(), [&](const std::string& listed) {
            return want_list_key_names(key, listed);
        });
    }
    const std::vector<std::string>* source;
    std::vector<std::string> keys;
    bool ready = false;
};

} // namespace

bool is_final_want_state(std::string_view state) {
    const std::string s = text::strip(state);
    return s == want_status::RESERVED || s == want_status::ON_LOAN || s == want_status::NOT_HELD;
}

// A row without a title is never open, whatever its state.
bool want_row_is_open(const WantListRow& row) {
    return !text::strip(row.title).empty() && !is_final_want_state(row.state);
}

std::optional<std::string> isbn13_from_text(std::string_view text) {
    return isbn13_of_characters(isbn_characters(text));
}

// Results come in text order and are not deduplicated: a book given by both its ISBN-10 and its
// ISBN-13 appears twice, in the 13-digit form.
std::vector<std::string> isbn13s_in_text(std::string_view text) {
    // A run of digits, hyphens and spaces (ending in X for an ISBN-10), cut where the run stops.
    const std::string folded = text::nfkc(text);
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < folded.size()) {
        if (!is_digit(folded[i])) {
            ++i;
            continue;
        }
        std::string digits;
        std::size_t j = i;
        while (j < folded.size() && (is_digit(folded[j]) || folded[j] == '-' || folded[j] == ' ' ||
                                     ((folded[j] == 'X' || folded[j] == 'x') && digits.size() == 9))) {
            if (folded[j] != '-' && folded[j] != ' ') {
                digits += folded[j] == 'x' ? 'X' : folded[j];
            }
            if (digits.size() > 13) {
                break;
            }
            ++j;
        }
        if (auto isbn = isbn13_of_characters(digits)) {
            found.push_back(*isbn);
        } else if (digits.size() > 10) {
            // "ISBN 4-xx-xxxxxx-x 1200円": the price's digits joined the run; try its ten.
            if (auto ten = isbn13_of_characters(digits.substr(0, 10))) {
                found.push_back(*ten);
            }
        }
        i = j > i ? j : i + 1;
    }
    return found;
}

std::string want_title_key(std::string_view title) {
    return series_title_comparison_key(title);
}

bool want_title_equals(std::string_view wanted_title, std::string_view hit_title) {
    const std::string wanted = want_title_key(wanted_title);
    return !wanted.empty() && wanted == want_title_key(hit_title);
}

// The slash is not among the separators removed from keys, so it still marks where a listed title
// ends and further text begins. A wanted key abc names abc and abc/def, but not abcd.
bool want_list_key_names(const std::string& wanted_key, const std::string& listed_key) {
    return !wanted_key.empty() &&
           (listed_key == wanted_key || (listed_key.size() > wanted_key.size() && listed_key.starts_with(wanted_key) &&
                                         listed_key[wanted_key.size()] == '/'));
}

bool want_title_on_list(std::string_view wanted_title, std::string_view listed_title) {
    return want_list_key_names(want_title_key(wanted_title), want_title_key(listed_title));
}

bool want_author_contained(std::string_view wanted_author, std::string_view hit_author) {
    // Authors go through the same key as titles, so spaces, punctuation and letter case do not
    // matter. An empty wanted key accepts any author.
    const std::string wanted = want_title_key(wanted_author);
    return wanted.empty() || want_title_key(hit_author).find(wanted) != std::string::npos;
}

WantListRow want_row_of(const CandidateItem& item) {
    WantListRow row;
    row.row = item.row;
    row.title = item.wanted ? item.wanted->title : item.series_name;
    return row;
}

CandidateItem make_want_item(const WantListRow& row, const std::string& isbn13, const std::string& card_number) {
    CandidateItem item;
    item.row = row.row;
    // The row number keeps the keys of two rows with the same title apart, and the candidate id is
    // derived from this key.
    item.series_key = std::string(WANT_LIST_SHEET_SUFFIX) + ":" + std::to_string(row.row);
    item.series_name = row.title;
    // With an ISBN the search runs on that alone; otherwise title and author are the two keywords.
    // The expected author is kept in both cases.
    item.keyword1 = isbn13.empty() ? row.title : isbn13;
    item.keyword2 = isbn13.empty() ? row.author : std::string();
    item.preferred_user = card_number;
    item.expected_author = row.author;
    item.candidate_id = make_candidate_id(item.series_key, 0, row.row);
    item.wanted = CandidateItem::Wanted{row.title, row.author, isbn13, {}};
    return item;
}

WantPlan plan_want_list(const std::vector<WantListRow>& rows, const WantPlanInput& input) {
    WantPlan plan;
    // A working copy: places are counted down here as they are promised, leaving the input
    // untouched.
    std::vector<WantCardPlaces> places = input.cards;
    auto first_free = [&places]() {
        return std::find_if(places.begin(), places.end(), [](const WantCardPlaces& c) { return c.free > 0; });
    };
    // Both sides are stripped, as card_named returns a stripped number while the list may hold it
    // with spaces.
    auto card_at = [&places](const std::string& number) {
        return std::find_if(places.begin(), places.end(), [&](const WantCardPlaces& c) {
            return text::strip(c.card_number) == text::strip(number);
        });
    };
    // The series volumes are applied for first; each may take a place.
    for (const auto& item : input.series) {
        // With 1 and 2 free places and one series item naming no card, 0 and 2 remain; two want
        // rows naming no card then fit and a third waits.
        auto card = item.preferred_user.empty() ? first_free() : card_at(item.preferred_user);
        if (card != places.end() && card->free > 0) {
            --card->free;
        }
    }

    TitleSet on_loan(input.loan_titles);
    TitleSet reserved(input.reserved_titles);
    for (const auto& row : rows) {
        if (!want_row_is_open(row)) {
            continue;
        }
        // Checked before the row is judged, so once places run out the remaining open rows are
        // only counted and get no status.
        const bool any_place = first_free() != places.end();
        if (!any_place) {
            ++plan.left_for_later;
            continue;
        }
        if (text::length(row.title) > WANT_TITLE_LIMIT) {
            plan.decided.push_back({row, want_status::TITLE_TOO_LONG, {}});
            continue;
        }
        std::string isbn13;
        if (!text::strip(row.isbn).empty()) {
            const auto isbn = isbn13_from_text(row.isbn);
            if (!isbn) {
                plan.decided.push_back({row, want_status::BAD_ISBN, {}});
                continue;
            }
            isbn13 = *isbn;
        }
        const auto card = card_named(row.card, places);
        if (!card) {
            plan.decided.push_back({row, want_status::CARD_UNKNOWN, {}});
            continue;
        }
        const std::string key = want_title_key(row.title);
        if (on_loan.holds(key)) {
            plan.decided.push_back({row, want_status::ON_LOAN, {}});
            continue;
        }
        if (reserved.holds(key)) {
            plan.decided.push_back({row, want_status::RESERVED_ON_A_CARD, {}});
            continue;
        }
        auto target = card->empty() ? first_free() : card_at(*card);
        // A row naming a full card waits for that card, even when another has room.
        if (target == places.end() || target->free <= 0) {
            ++plan.left_for_later;
            continue;
        }
        --target->free;
        // For a row naming no card, the place was taken from the first free card, but the item
        // carries an empty card number.
        plan.items.push_back(make_want_item(row, isbn13, *card));
    }
    return plan;
}

} // namespace shelfwise
