// SPDX-License-Identifier: GPL-3.0-or-later
// One fetch into the workbook: the loan and reservation sheets rewritten, the history appended.

#include "excel_internal.h"

#include <algorithm>
#include <map>
#include <set>

#include <foundation/errors.h>
#include <foundation/text.h>
#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace shelfwise {

using namespace excel_detail;

namespace {

constexpr const char* RED = "FF0000";
constexpr const char* DUE_TODAY_FILL = "FFE5CC";
constexpr const char* DUE_TOMORROW_FILL = "CCE5FF";
// Stands in both for a number that cannot be read and for a card that is not in card_order.
constexpr int UNKNOWN_ORDER = 999;

std::string value_of(const Record& r, const char* key) {
    // Looked up with find because operator[] would insert the missing key and does not work on a
    // const map; a missing field reads as empty text.
    auto it = r.find(key);
    return it == r.end() ? std::string() : it->second;
}

// Counts distinct cards, not records: the IDs A, A, B and an empty one give 2.
std::size_t card_count(const std::vector<Record>& records) {
    std::set<std::string> cards;
    for (const auto& r : records) {
        std::string card = value_of(r, "ログインID");
        if (!card.empty())
            cards.insert(card);
    }
    return cards.size();
}

std::string summary_prefix(const std::string& library_name) {
    return library_name.empty() ? std::string() : "[" + library_name + "] ";
}

// A whole number written in the cell text, or the fallback (999 sorts last).
int order_number(const std::string& raw) {
    std::string s = text::strip(raw);
    // At most nine characters including the sign, so stoi below cannot overflow.
    if (s.empty() || s.size() > 9)
        return UNKNOWN_ORDER;
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size())
        return UNKNOWN_ORDER;
    // The whole text must be digits after the optional sign: "+5" gives 5, while "3x" gives 999,
    // where stoi alone would have read 3.
    for (std::size_t j = i; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9')
            return UNKNOWN_ORDER;
    }
    return std::stoi(s);
}

} // namespace

std::vector<Record> ExcelManager::_count_records(const std::vector<Record>& records) {
    std::map<std::string, int> per_card;
    std::vector<Record> counted;
    counted.reserve(records.size());
    for (const auto& r : records) {
        Record copy = r;
        // The map starts a new card at 0, so its first record gets 1. The input order is kept and
        // cards may alternate: A, B, A are numbered 1, 1, 2. Records without a card ID share one
        // count, and a 冊数 already present is replaced.
        copy["冊数"] = std::to_string(++per_card[value_of(r, "ログインID")]);
        counted.push_back(std::move(copy));
    }
    return counted;
}

std::vector<std::string> ExcelManager::_update_loan_sheet(xlsx::Worksheet& sheet,
                                                          const std::vector<LoanRecord>& loans,
                                                          const std::string& library_name,
                                                          std::chrono::system_clock::time_point when) {
    // The sort moves these small keys while the records stay in place; loan points into the
    // caller's vector, which must not change until the rows are written.
    struct Keyed {
        Date due;
        bool readable;
        std::string card;
        const LoanRecord* loan;
    };
    std::vector<Keyed> sorted;
    sorted.reserve(loans.size());
    for (const auto& loan : loans) {
        auto d = parse_slash_date(value_of(loan, "返却日"));
        sorted.push_back({d.value_or(Date{}), d.has_value(), value_of(loan, "ログインID"), &loan});
    }
    // Order is by due date, then by card; unreadable dates go last, by card alone. The stable sort
    // leaves loans with the same date and card in the order they were fetched.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
        if (a.readable != b.readable)
            return a.readable; // unreadable dates after all others
        if (a.readable && a.due != b.due)
            return a.due < b.due;
        return a.card < b.card;
    });

    sheet.delete_all_rows();
    const std::string time = format_local(when, "%Y/%m/%d %H:%M");
    // Three loans on two cards for a library X read "[X] 合計3冊 (2枚) (2025/04/05 09:30)".
    put_text(sheet,
             1,
             1,
             summary_prefix(library_name) + "合計" + std::to_string(loans.size()) + "冊 (" +
                 std::to_string(card_count(loans)) + "枚) (" + time + ")");
    set_font(sheet, 1, 1, true, RED);
    const char* headers[] = {"ログインID", "書名", "返却日"};
    for (int c = 0; c < 3; ++c)
        put_text(sheet, 2, c + 1, headers[c]);

    // Both days come from the update's own time rather than a fresh clock reading, so the
    // highlights agree with the time in the summary even when midnight passes meanwhile.
    const Date today = local_date(when);
    const Date tomorrow = add_days(today, 1);
    std::vector<std::string> due_today;
    // Row 1 holds the summary and row 2 the headers.
    int row = 3;
    for (const auto& k : sorted) {
        const std::string title = value_of(*k.loan, "書名");
        // The card is repeated on every row here, whereas the history and reservation sheets show
        // it only where it changes.
        put_text(sheet, row, 1, k.card);
        put_text(sheet, row, 2, title);
        put_text(sheet, row, 3, value_of(*k.loan, "返却日"));
        // With today at 2025/04/30, a loan due 2025/04/30 gets the first fill and one due
        // 2025/05/01 the second. Overdue loans and those due later stay plain.
        if (k.readable && (k.due == today || k.due == tomorrow)) {
            const char* fill = k.due == today ? DUE_TODAY_FILL : DUE_TOMORROW_FILL;
            for (int c = 1; c <= 3; ++c)
                set_fill(sheet, row, c, fill);
            set_font(sheet, row, 2, true, RED);
            set_font(sheet, row, 3, true, RED);
            if (k.due == today)
                due_today.push_back(text::slice(title, 0, 20));
        }
        ++row;
    }
    return due_today;
}

void ExcelManager::_update_reservation_sheet(xlsx::Worksheet& sheet,
                                             const std::vector<ReservationRecord>& counted,
                                             const std::vector<std::string>& card_order,
                                             const std::string& library_name,
                                             std::chrono::system_clock::time_point when) {
    std::map<std::string, int> position;
    // emplace keeps the first entry, so a card listed twice in card_order has its earlier
    // position.
    for (std::size_t i = 0; i < card_order.size(); ++i)
        position.emplace(card_order[i], static_cast<int>(i));
    struct Keyed {
        int card_position;
        int count;
        int rank;
        const ReservationRecord* record;
    };
    std::vector<Keyed> sorted;
    sorted.reserve(counted.size());
    for (const auto& r : counted) {
        auto it = position.find(value_of(r, "ログインID"));
        sorted.push_back({it == position.end() ? UNKNOWN_ORDER : it->second,
                          order_number(value_of(r, "冊数")),
                          order_number(value_of(r, "順位")),
                          &r});
    }
    // Cards follow card_order, and within a card the running number decides. Cards missing from
    // card_order all share 999, so they are ordered among themselves by running number and then
    // rank: A1, B1, A2 is possible.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
        if (a.card_position != b.card_position)
            return a.card_position < b.card_position;
        if (a.count != b.count)
            return a.count < b.count;
        return a.rank < b.rank;
    });

    std::size_t held = 0;
    for (const auto& r : counted) {
        // The same substring test picks the highlighted rows below and the held reservations in
        // update_excel; the three have to change together.
        if (value_of(r, "予約状況").find("取置") != std::string::npos)
            ++held;
    }

    sheet.delete_all_rows();
    const std::string time = format_local(when, "%Y/%m/%d %H:%M");
    put_text(sheet,
             1,
             1,
             summary_prefix(library_name) + "予約" + std::to_string(counted.size()) + "冊 (" +
                 std::to_string(card_count(counted)) + "枚) (" + time + ")");
    set_font(sheet, 1, 1, true, RED);
    // The rows were deleted above, so with nothing held this cell stays empty instead of showing
    // an earlier count.
    if (held > 0) {
        put_text(sheet, 1, 4, "取置" + std::to_string(held) + "冊");
        set_font(sheet, 1, 4, true, RED);
    }
    const char* headers[] = {"ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"};
    for (int c = 0; c < 6; ++c)
        put_text(sheet, 2, c + 1, headers[c]);

    int row = 3;
    bool first = true;
    std::string previous_card;
    for (const auto& k : sorted) {
        const Record& r = *k.record;
        const std::string card = value_of(r, "ログインID");
        // The first flag is needed because previous_card starts empty and a first record without a
        // card ID would otherwise count as a repeat.
        if (first || card != previous_card)
            put_text(sheet, row, 1, card);
        previous_card = card;
        first = false;
        put_count(sheet, row, 2, value_of(r, "冊数"));
        put_text(sheet, row, 3, value_of(r, "書名"));
        const std::string status = value_of(r, "予約状況");
        put_text(sheet, row, 4, status);
        // The rank goes in as text exactly as received; order_number is used for sorting alone.
        put_text(sheet, row, 5, value_of(r, "順位"));
        put_text(sheet, row, 6, value_of(r, "取置期限日"));
        if (status.find("取置") != std::string::npos) {
            // Title, status and pickup deadline stand out for a held book.
            for (int c : {3, 4, 6})
                set_font(sheet, row, c, true, RED);
        }
        ++row;
    }
}

UpdateExcelResult ExcelManager::update_excel(const std::vector<LoanRecord>& loans,
                                             const std::vector<ReservationRecord>& reservations,
                                             const std::vector<std::string>& card_order,
                                             const std::string& library_name) {
    try {
        if (!library_name.empty())
            set_library_name(library_name, true);
        else
            _ensure_excel_exists(library_name);
        // Read once and passed to every step, so all sheets carry the same time.
        const auto when = now();
        auto workbook = _load_workbook_for_edit();

        const OutputSheetNames names = output_sheet_names(library_name);
        const OutputSheetNames bare = output_sheet_names("");
        const std::pair<const std::string*, const std::string*> renames[] = {
            {&bare.loans, &names.loans}, {&bare.reservations, &names.reservations}, {&bare.history, &names.history}};
        if (!library_name.empty()) {
            // Sheets written without a library name are taken over under the library's titles.
            // When both titles exist, neither is touched, since the rename would clash with the
            // sheet already there.
            for (const auto& [from, to] : renames) {
                if (workbook->find_sheet(*from) && !workbook->find_sheet(*to))
                    workbook->rename_sheet(*from, *to);
            }
        }
        // The calls below dereference find_sheet for these three titles, so each must exist from
        // here on.
        for (const std::string* title : {&names.history, &names.loans, &names.reservations}) {
            if (!workbook->find_sheet(*title))
                workbook->create_sheet(*title);
        }
        _ensure_want_list_sheet(*workbook, names.want_list);

        const auto counted_loans = _count_records(loans);
        const auto counted_reservations = _count_records(reservations);
        UpdateExcelResult result;
        // A full history sheet does not stop the update: the user gets a warning and the other
        // sheets are still written and saved.
        if (!_update_history_sheet(*workbook->find_sheet(names.history), counted_loans, when)) {
            result.warnings.push_back(
                names.history +
                "シートが最終行（1,048,576行）に達したため、今回の貸出を読書履歴に追記できませんでした。"
                "古い行を別のブックへ移すか削除してから、もう一度取得してください（他のシートは更新済みで"
                "す）。");
            console_line("⚠️ " + result.warnings.back());
        }
        // The loan sheet has no 冊数 column, so it takes the records as fetched, without running
        // numbers.
        result.due_today_titles = _update_loan_sheet(*workbook->find_sheet(names.loans), loans, library_name, when);
        _update_reservation_sheet(
            *workbook->find_sheet(names.reservations), counted_reservations, card_order, library_name, when);
        // Has to follow the three updates above, because the candidates are built from what those
        // sheets now hold.
        last_candidate_count = _update_candidate_sheet(*workbook, names.history, names.loans, names.reservations, true);

        result.want_list_lines = _want_list_lines_of_day(*workbook, when);
        // Everything before this changes only the workbook in memory. If the save throws, the
        // stored search titles are not reset and no backup lines are appended for this fetch.
        _save_workbook_safely(*workbook, "update");
        _reset_management_search_titles();
        _append_history_backup(counted_loans, library_name);
        console_line("✅ Excelファイルを更新しました: " + path_text(excel_path));

        // Taken from the records as passed in, so they keep the fetch order and carry no running
        // number added here.
        for (const auto& r : reservations) {
            if (value_of(r, "予約状況").find("取置") != std::string::npos)
                result.held_reservations.push_back(r);
        }
        return result;
    } catch (const PermissionError&) {
        // Handlers are tried in order, so this one stands before the general one to tell the user
        // to close the spreadsheet program.
        console_line("⚠️ "
                     "Excelファイルが他のプログラムで開かれているため保存できませんでした。");
        console_line("⚠️ Excelを閉じてから、もう一度取得してください。");
        // A bare throw passes on the original exception with its type, so the caller can still
        // tell a locked file from other errors.
        throw;
    } catch (const std::exception& e) {
        console_line(std::string("❌ Excel更新エラー: ") + e.what());
        throw;
    }
}

} // namespace shelfwise
