// SPDX-License-Identifier: GPL-3.0-or-later
// Page: the page's JavaScript dialogs, answered on the connection's thread by the page's policy.

#include "page.h"

#include <algorithm>
#include <exception>

namespace shelfwise::browser {

void Page::handle_dialog_opening(PageState* s, const json& params) {
    Dialog dialog;
    dialog.type = params.value("type", std::string());
    dialog.message = params.value("message", std::string());
    dialog.default_prompt = params.value("defaultPrompt", std::string());
    dialog.url = params.value("url", std::string());
    DialogHandler handler;
    DialogAction action;
    {
        std::lock_guard lock(s->mutex);
        handler = s->dialog_handler;
        action = s->dialog_policy;
    }
    if (handler) {
        try {
            action = handler(dialog);
        } catch (...) {
            action = DialogAction::dismiss;
        }
    }
    dialog.accepted = action == DialogAction::accept;
    json answer = {{"accept", dialog.accepted}};
    if (dialog.accepted && dialog.type == "prompt") {
        answer["promptText"] = dialog.default_prompt;
    }
    int id = 0;
    {
        std::lock_guard lock(s->mutex);
        id = dialog.id = s->next_dialog_id++;
        s->dialogs.push_back(dialog);
    }
    s->cv.notify_all();
    // Answered without waiting: this is the reader thread, and the stalled script's reply
    // can only come after the answer. The listener captures the state weakly: the reply may
    // outlive the page.
    std::weak_ptr<PageState> weak = s->weak_self;
    s->connection->send_async("Page.handleJavaScriptDialog", answer, s->session_id, [weak, id](CallOutcome outcome) {
        auto state = weak.lock();
        if (!state) {
            return;
        }
        Dialog answered;
        DialogAnswerListener listener;
        {
            std::lock_guard lock(state->mutex);
            auto it = std::find_if(
                state->dialogs.begin(), state->dialogs.end(), [id](const Dialog& d) { return d.id == id; });
            if (it == state->dialogs.end()) {
                return; // cleared meanwhile
            }
            Dialog& d = *it;
            d.answered = !outcome.error;
            if (outcome.error) {
                try {
                    std::rethrow_exception(outcome.error);
                } catch (const std::exception& e) {
                    d.answer_error = e.what();
                }
            }
            answered = d;
            listener = state->dialog_answer_listener;
        }
        state->cv.notify_all();
        if (listener) {
            try {
                listener(answered);
            } catch (...) {
            }
        }
    });
}

void Page::set_dialog_policy(DialogAction action) {
    std::lock_guard lock(state_->mutex);
    state_->dialog_policy = action;
}

void Page::set_dialog_handler(DialogHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->dialog_handler = std::move(handler);
}

void Page::set_dialog_answer_listener(DialogAnswerListener listener) {
    std::lock_guard lock(state_->mutex);
    state_->dialog_answer_listener = std::move(listener);
}

int Page::pending_dialog_answers() const {
    std::lock_guard lock(state_->mutex);
    int pending = 0;
    for (const auto& d : state_->dialogs) {
        if (!d.answered && d.answer_error.empty()) {
            ++pending;
        }
    }
    return pending;
}

std::vector<Dialog> Page::dialogs() const {
    std::lock_guard lock(state_->mutex);
    return state_->dialogs;
}

void Page::clear_dialogs() {
    std::lock_guard lock(state_->mutex);
    state_->dialogs.clear();
}

} // namespace shelfwise::browser
