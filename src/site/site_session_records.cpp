// SPDX-License-Identifier: GPL-3.0-or-later
// SiteSession: loan and reservation records read from a signed-in card's status lists, the title
// comparison form, and the debug page record.

#include "scraper_support.h"
#include "site_session.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

using nlohmann::json;

namespace {

const text::Regex& full_date_pattern() {
    static const text::Regex pattern(R"(\d{4}/\d{1,2}/\d{1,2})");
    return pattern;
}

const text::Regex& pickup_date_pattern() {
    static const text::Regex pattern(R"(\d{4}/\d{1,2}/\d{1,2}|\d{1,2}/\d{1,2})");
    return pattern;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

std::string cell_text(const json& cell) {
    return scraper_support::text_member(cell, "text");
}

bool cell_has_link(const json& cell) {
    return cell.is_object() && cell.value("has_link", false);
}

// The title of a row: its first linked cell with text that is not a navigation control.
std::optional<std::string> row_title(const json& row) {
    for (const auto& cell : row) {
        const std::string t = cell_text(cell);
        if (!cell_has_link(cell) || t.empty()) {
            continue;
        }
        if (contains(t, "ログアウト") || contains(t, "メニュー") || contains(t, "マイ本棚")) {
            continue;
        }
        return t;
    }
    return std::nullopt;
}

// The last match of the pattern over the cells in order; empty when none.
std::string last_match(const json& row, const text::Regex& pattern) {
    std::string last;
    for (const auto& cell : row) {
        for (const auto& m : pattern.find_all(cell_text(cell))) {
            last = m.group();
        }
    }
    return last;
}

// The value of a text made only of decimal digits (full-width ones too); -1 otherwise.
long long digits_value(const std::string& s) {
    const std::u32string points = text::to_u32(s);
    if (points.empty() || points.size() > 9) {
        return -1;
    }
    long long value = 0;
    for (char32_t c : points) {
        const int d = text::digit_value(c);
        if (d < 0) {
            return -1;
        }
        value = value * 10 + d;
    }
    return value;
}

// Re-throws a failure of a list read with the operation's prefix, keeping the kinds callers tell
// apart (a page time-out is not retried; a closed browser is reported as such).
[[noreturn]] void fail_with_prefix(const std::exception& cause, const std::string& prefix) {
    const std::string message = prefix + cause.what();
    if (dynamic_cast<const PageTimeoutError*>(&cause)) {
        throw PageTimeoutError(message);
    }
    if (dynamic_cast<const TargetClosedError*>(&cause)) {
        throw TargetClosedError(message);
    }
    if (dynamic_cast<const SiteLayoutError*>(&cause)) {
        throw SiteLayoutError(message);
    }
    throw AppError(message);
}

// Rows were listed but not one of them has a title: the site now draws its titles in another way,
// and reading on would report the card's list as empty.
bool no_row_has_a_title(const json& rows) {
    if (!rows.is_array() || rows.empty()) {
        return false;
    }
    return std::none_of(rows.begin(), rows.end(), [](const json& row) { return row.is_array() && row_title(row); });
}

} // namespace

std::optional<LoanRecord> SiteSession::_loan_record_from_row(const json& row, const std::string& card_number) {
    if (!row.is_array()) {
        return std::nullopt;
    }
    const auto title = row_title(row);
    if (!title) {
        return std::nullopt;
    }
    return LoanRecord{{"ログインID", card_number}, {"書名", *title}, {"返却日", last_match(row, full_date_pattern())}};
}

std::optional<ReservationRecord> SiteSession::_reservation_record_from_row(const json& row,
                                                                           const std::string& card_number) {
    if (!row.is_array()) {
        return std::nullopt;
    }
    const auto title = row_title(row);
    if (!title) {
        return std::nullopt;
    }
    for (const auto& cell : row) {
        if (contains(cell_text(cell), "取消")) {
            return std::nullopt;
        }
    }
    static const char* const STATUS_WORDS[] = {"取置", "確保", "予約中", "待ち", "貸出中", "準備中", "回送中"};
    std::string status = "待ち";
    for (const auto& cell : row) {
        const std::string t = cell_text(cell);
        for (const char* word : STATUS_WORDS) {
            if (contains(t, word)) {
                status = word;
                break;
            }
        }
        if (status != "待ち") {
            break; // a cell saying only 待ち leaves the search open for a later, more telling cell
        }
    }
    if (contains(status, "取置") || contains(status, "確保")) {
        status = "取置中";
    }
    std::string position;
    std::string deadline;
    if (status == "取置中") {
        deadline = last_match(row, pickup_date_pattern());
    } else {
        // A list whose header names the queue column is read from that column alone: the last
        // all-digit cell of a row without a position (回送中) would be its No. column.
        const bool named_column = std::any_of(
            row.begin(), row.end(), [](const json& cell) { return cell.is_object() && cell.contains("queue"); });
        for (const auto& cell : row) {
            if (named_column && !(cell.is_object() && cell.value("queue", false))) {
                continue;
            }
            const long long value = digits_value(cell_text(cell));
            if (value > 0 && value < 1000) {
                position = std::to_string(value);
            }
        }
    }
    return ReservationRecord{{"ログインID", card_number},
                             {"書名", *title},
                             {"予約状況", status},
                             {"順位", position},
                             {"取置期限日", deadline}};
}

std::vector<LoanRecord>
SiteSession::_get_borrowed_books(browser::Page& page, const std::string& card_number, int user_index) {
    const std::string label = "[ユーザー" + std::to_string(user_index + 1) + "]";
    for (int attempt = 1;; ++attempt) {
        try {
            const json snapshot = _open_loan_status_page(page, user_index);
            if (no_row_has_a_title(snapshot["rows"])) {
                _note_site_change(page, "貸出状況一覧", "usrlend");
                throw SiteLayoutError(
                    "貸出状況一覧を読み取れませんでした（一覧に行はありますが、書名を読み取れません。画面: usrlend）");
            }
            std::vector<LoanRecord> records;
            for (const auto& row : snapshot["rows"]) {
                try {
                    if (auto record = _loan_record_from_row(row, card_number)) {
                        records.push_back(std::move(*record));
                    }
                } catch (const std::exception&) {
                    // a row that cannot be read is left out; the others still count
                }
            }
            std::cout << label << " 貸出データ取得完了: " << records.size() << "冊" << std::endl;
            return records;
        } catch (const std::exception& e) {
            std::cout << label << " 貸出情報取得エラー: " << e.what() << std::endl;
            // Neither a slow page nor a rebuilt one reads better a moment later.
            if (dynamic_cast<const PageTimeoutError*>(&e) || dynamic_cast<const SiteLayoutError*>(&e) || attempt >= 2) {
                fail_with_prefix(e, "貸出情報の取得に失敗しました: ");
            }
        }
    }
}

std::vector<ReservationRecord>
SiteSession::_get_reservations(browser::Page& page, const std::string& card_number, int user_index) {
    const std::string label = "[ユーザー" + std::to_string(user_index + 1) + "]";
    for (int attempt = 1;; ++attempt) {
        try {
            const json snapshot = _open_reservation_status_page(page, user_index);
            if (no_row_has_a_title(snapshot["rows"])) {
                _note_site_change(page, "予約状況一覧", "usrrsv");
                throw SiteLayoutError(
                    "予約状況一覧を読み取れませんでした（一覧に行はありますが、書名を読み取れません。画面: usrrsv）");
            }
            std::vector<ReservationRecord> records;
            for (const auto& row : snapshot["rows"]) {
                try {
                    if (auto record = _reservation_record_from_row(row, card_number)) {
                        records.push_back(std::move(*record));
                    }
                } catch (const std::exception&) {
                    // a row that cannot be read is left out; the others still count
                }
            }
            std::cout << label << " 予約データ取得完了: " << records.size() << "冊" << std::endl;
            return records;
        } catch (const std::exception& e) {
            std::cout << label << " 予約情報取得エラー: " << e.what() << std::endl;
            // Neither a slow page nor a rebuilt one reads better a moment later.
            if (dynamic_cast<const PageTimeoutError*>(&e) || dynamic_cast<const SiteLayoutError*>(&e) || attempt >= 2) {
                fail_with_prefix(e, "予約情報の取得に失敗しました: ");
            }
        }
    }
}

std::string SiteSession::_normalize_loan_title(const std::string& value) {
    std::u32string kept;
    for (char32_t c : text::to_u32(text::nfkc(value))) {
        if (c != U'\u3000' && !text::is_unicode_space(c)) {
            kept.push_back(c);
        }
    }
    return text::casefold(text::from_u32(kept));
}

void SiteSession::_debug_save_page(browser::Page& page, const std::string& stem) {
    if (!settings_.debug_mode()) {
        return;
    }
    try {
        const std::filesystem::path folder = "debug_screenshots";
        platform::create_private_directories(folder);
        const auto png = page.screenshot(true);
        const auto png_path = folder / (stem + ".png");
        platform::write_private_file_atomically(
            png_path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
        std::cout << messages::line(messages::DEBUG_TAG, "スクリーンショット保存: " + png_path.string()) << std::endl;

        const auto html_path = folder / (stem + ".html");
        platform::write_private_file_atomically(html_path, page.content());
        std::cout << messages::line(messages::DEBUG_TAG, "HTML保存: " + html_path.string()) << std::endl;

        static const std::string links_script = R"JS(() => [...document.querySelectorAll('a')]
  .map((a) => ({ text: (a.innerText || a.textContent || '').trim(), href: a.href || '' }))
  .filter((l) => l.text !== ''))JS";
        std::string lines;
        for (const auto& link : page.evaluate(links_script)) {
            lines += link.value("text", std::string()) + " -> " + link.value("href", std::string()) + "\n";
        }
        const auto links_path = folder / (stem + "_links.txt");
        platform::write_private_file_atomically(links_path, lines);
        std::cout << messages::line(messages::DEBUG_TAG, "リンク一覧保存: " + links_path.string()) << std::endl;
    } catch (const std::exception& e) {
        std::cout << messages::line(messages::DEBUG_TAG, std::string("デバッグ情報保存エラー: ") + e.what())
                  << std::endl;
    }
}

} // namespace shelfwise
