// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: the site's alert and confirm boxes, and clicking the first visible control of a list.

#include "reservation_support.h"
#include "scraper.h"
#include "scraper_support.h"

#include <thread>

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

// The first of success, refusal, confirmation that occurs among the classes; absent when none.
std::optional<DialogClass> first_decisive(const std::vector<std::optional<DialogClass>>& classes) {
    for (DialogClass wanted : {DialogClass::SUCCESS, DialogClass::REFUSAL, DialogClass::CONFIRMATION}) {
        for (const auto& c : classes) {
            if (c == wanted) {
                return c;
            }
        }
    }
    return std::nullopt;
}

} // namespace

const char* to_text(DialogClass dialog_class) {
    static constexpr const char* WORDS[] = {"success", "error", "confirmation", "unknown"}; // in declaration order
    return WORDS[static_cast<std::size_t>(dialog_class)];
}

bool OPACScraper::_click_first_visible(browser::Page& page, const std::vector<std::string>& selectors) {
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

std::optional<DialogClass> OPACScraper::_classify_candidate_reservation_dialog(const std::string& message) {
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

void OPACScraper::_reset_candidate_dialog_state() {
    std::lock_guard lock(dialog_state_->mutex);
    dialog_state_->_candidate_dialog_message.clear();
    dialog_state_->_candidate_dialog_messages.clear();
    dialog_state_->_candidate_dialog_history.clear();
    dialog_state_->_candidate_dialog_queue.emplace();
    dialog_state_->_candidate_dialog_active = 0;
}

void OPACScraper::_install_candidate_dialog_handler(browser::Page& page, const LogCallback& log) {
    // Both callbacks run on the browser connection's thread while the page's script is stalled:
    // they only record, log and answer, and they hold the state (not this object) alive. The
    // dialog counts as being accepted from its arrival until the browser has taken (or refused)
    // the answer; a page has one dialog open at a time, so answers come in the order of arrival.
    std::shared_ptr<CandidateDialogState> state = dialog_state_;
    auto emit = [log](const std::string& line) {
        try {
            if (log) {
                log(line);
            }
        } catch (...) {
            // a failing log line never keeps a dialog open
        }
    };
    auto awaiting = std::make_shared<std::deque<CandidateDialogRecord>>();
    page.set_dialog_handler([state, emit, awaiting](const browser::Dialog& dialog) {
        CandidateDialogRecord record;
        record.message = text::collapse_whitespace(dialog.message);
        record.classification = _classify_candidate_reservation_dialog(record.message).value_or(DialogClass::UNKNOWN);
        record.url = dialog.url;
        {
            std::lock_guard lock(state->mutex);
            state->_candidate_dialog_message = record.message;
            state->_candidate_dialog_messages.push_back(record.message);
            ++state->_candidate_dialog_active;
            awaiting->push_back(record);
        }
        // The record keeps the whole text; the line shows a bounded, printable part of it, since a
        // site's box may hold 100 KB or control characters.
        emit(messages::dialog_detected_line(to_text(record.classification),
                                            reservation_support::log_text(record.message, DIALOG_LINE_LIMIT)));
        return browser::DialogAction::accept;
    });
    page.set_dialog_answer_listener([state, emit, awaiting](const browser::Dialog& dialog) {
        CandidateDialogRecord record;
        {
            std::lock_guard lock(state->mutex);
            if (awaiting->empty()) {
                return;
            }
            record = awaiting->front();
            awaiting->pop_front();
        }
        record.accept_success = dialog.answered;
        if (dialog.answered) {
            emit(messages::dialog_accepted_line(to_text(record.classification)));
        } else {
            record.accept_error = text::slice(dialog.answer_error, 0, 200);
            emit(messages::dialog_accept_failed_line(to_text(record.classification), record.accept_error));
        }
        std::lock_guard lock(state->mutex);
        state->_candidate_dialog_active = std::max(0, state->_candidate_dialog_active - 1);
        state->_candidate_dialog_history.push_back(record);
        if (state->_candidate_dialog_queue) {
            state->_candidate_dialog_queue->push_back(record);
        }
    });
}

std::optional<DialogClass> OPACScraper::_candidate_dialog_status() const {
    std::vector<CandidateDialogRecord> history;
    std::vector<std::string> messages;
    {
        std::lock_guard lock(dialog_state_->mutex);
        history = dialog_state_->_candidate_dialog_history;
        messages = dialog_state_->_candidate_dialog_messages;
    }
    std::vector<std::optional<DialogClass>> classes;
    for (const auto& record : history) {
        classes.push_back(record.accept_success ? record.classification : DialogClass::REFUSAL);
    }
    if (const auto found = first_decisive(classes)) {
        return found;
    }
    classes.clear();
    for (const auto& message : messages) {
        classes.push_back(_classify_candidate_reservation_dialog(message));
    }
    return first_decisive(classes);
}

void OPACScraper::_wait_for_candidate_dialog_accepts(double limit_seconds) const {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long long>(std::max(0.0, limit_seconds) * 1000.0));
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(dialog_state_->mutex);
            if (dialog_state_->_candidate_dialog_active <= 0) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace shelfwise
