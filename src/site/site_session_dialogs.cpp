// SPDX-License-Identifier: GPL-3.0-or-later
// SiteSession: the site's alert and confirm boxes, and clicking the first visible control of a list.

#include "reservation_support.h"
#include "scraper_support.h"
#include "site_session.h"

#include <foundation/messages.h>
#include <foundation/text.h>

namespace shelfwise {

namespace {

constexpr std::size_t DIALOG_LINE_LIMIT = 500;

std::string without_whitespace(const std::string& s) {
    std::u32string kept;
    for (char32_t c : text::to_u32(s)) {
        if (!text::is_unicode_space(c)) {
            kept.push_back(c);
        }
    }
    return text::from_u32(kept);
}

bool contains_any(const std::string& haystack, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (haystack.find(w) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

bool SiteSession::_click_first_visible(browser::Page& page, const std::vector<std::string>& selectors) {
    for (const auto& selector : selectors) {
        try {
            if (const auto control = scraper_support::first_visible(page, selector)) {
                scraper_support::click_and_follow(page, *control);
                _reservation_pause(1000);
                return true;
            }
        } catch (const std::exception&) {
            // a selector the page cannot answer, or a control that went away: try the next one
        }
    }
    return false;
}

std::optional<DialogClass> SiteSession::_classify_candidate_reservation_dialog(const std::string& message) {
    const std::string compact = without_whitespace(message);
    if (contains_any(compact,
                     {"予約登録出来ました",
                      "予約登録できました",
                      "予約登録しました",
                      "予約を登録しました",
                      "予約を受け付けました",
                      "予約申込みを受け付けました",
                      "順番予約申込みを受け付けました"})) {
        return DialogClass::SUCCESS;
    }
    if (contains_any(compact,
                     {"予約登録出来ません",
                      "予約登録できません",
                      "予約できません",
                      "申込みできません",
                      "既に予約されています",
                      "すでに予約されています",
                      "予約件数が上限です",
                      "エラー",
                      "失敗",
                      "上限"})) {
        return DialogClass::REFUSAL;
    }
    if (compact.find("予約") != std::string::npos &&
        contains_any(compact, {"しますか", "よろしいですか", "申込みますか"})) {
        return DialogClass::CONFIRMATION;
    }
    return std::nullopt;
}

void SiteSession::_install_candidate_dialog_handler(browser::Page& page, const LogCallback& log) {
    // Both callbacks run on the browser connection's thread while the page's script is stalled:
    // they only record, log and answer, and they hold the queue (not this object) alive. The
    // dialog counts as being accepted from its arrival until the browser has taken (or refused)
    // the answer.
    std::shared_ptr<DialogQueue> dialogs = dialogs_;
    auto emit = [log](const std::string& line) {
        try {
            if (log) {
                log(line);
            }
        } catch (...) {
            // a failing log line never keeps a dialog open
        }
    };
    const int origin = dialogs->new_origin();
    page.set_dialog_handler([dialogs, emit, origin](const browser::Dialog& dialog) {
        CandidateDialogRecord record;
        record.message = text::collapse_whitespace(dialog.message);
        record.classification = _classify_candidate_reservation_dialog(record.message).value_or(DialogClass::UNKNOWN);
        record.url = dialog.url;
        const DialogClass classification = record.classification;
        // The record keeps the whole text; the line shows a bounded, printable part of it, since a
        // site's box may hold 100 KB or control characters.
        const std::string line = messages::dialog_detected_line(
            to_text(classification), reservation_support::log_text(record.message, DIALOG_LINE_LIMIT));
        dialogs->open(origin, std::move(record));
        emit(line);
        return browser::DialogAction::accept;
    });
    page.set_dialog_answer_listener([dialogs, emit, origin](const browser::Dialog& dialog) {
        // Logged before the box counts as answered, so that whoever waits for the answer finds
        // its line already written.
        const auto record = dialogs->oldest_open(origin);
        if (!record) {
            return;
        }
        const std::string error = dialog.answered ? std::string() : text::slice(dialog.answer_error, 0, 200);
        if (dialog.answered) {
            emit(messages::dialog_accepted_line(to_text(record->classification)));
        } else {
            emit(messages::dialog_accept_failed_line(to_text(record->classification), error));
        }
        dialogs->complete(origin, dialog.answered, error);
    });
}

} // namespace shelfwise
