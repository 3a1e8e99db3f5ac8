// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog_queue.h"

#include <algorithm>

namespace shelfwise {

namespace {

// The first of success, refusal, confirmation that occurs among the classes; absent when none.
std::optional<DialogClass> first_decisive(const std::vector<DialogClass>& classes) {
    // The outer loop runs over the wanted classes, so rank beats position: {REFUSAL, SUCCESS}
    // gives SUCCESS. UNKNOWN is never returned.
    for (DialogClass wanted : {DialogClass::SUCCESS, DialogClass::REFUSAL, DialogClass::CONFIRMATION}) {
        if (std::find(classes.begin(), classes.end(), wanted) != classes.end()) {
            return wanted;
        }
    }
    return std::nullopt;
}

} // namespace

const char* to_text(DialogClass dialog_class) {
    static constexpr const char* WORDS[] = {"success", "error", "confirmation", "unknown"}; // in declaration order
    // The enum value is the index, so a class added to or moved within DialogClass needs the same
    // change in WORDS; otherwise the word is wrong or the read runs past the array.
    return WORDS[static_cast<std::size_t>(dialog_class)];
}

int DialogQueue::new_origin() {
    std::lock_guard lock(mutex_);
    return next_origin_++;
}

void DialogQueue::open(int origin, CandidateDialogRecord record) {
    {
        std::lock_guard lock(mutex_);
        Box box;
        box.record = std::move(record);
        box.origin = origin;
        boxes_.push_back(std::move(box));
    }
    // Notified after the lock is released, so that a woken thread does not run straight into a
    // held mutex.
    changed_.notify_all();
}

std::optional<CandidateDialogRecord> DialogQueue::oldest_open(int origin) const {
    std::lock_guard lock(mutex_);
    for (const Box& box : boxes_) {
        if (box.is_open && box.origin == origin) {
            // Returned as a copy, because the box may change or be erased once the lock is gone.
            return box.record;
        }
    }
    return std::nullopt;
}

bool DialogQueue::complete(int origin, bool answered, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        const auto box = std::find_if(
            boxes_.begin(), boxes_.end(), [origin](const Box& b) { return b.is_open && b.origin == origin; });
        if (box == boxes_.end()) {
            return false;
        }
        box->is_open = false;
        // Until taking_ is set, an answer is marked as taken on arrival, which is how take() comes
        // to pass it over later.
        box->taken = !taking_;
        // Numbered by answer, not by arrival: if box A opens before box B of another origin but B
        // is answered first, B gets 1 and A gets 2, and take() returns B first.
        box->answer_order = next_answer_++;
        box->record.accept_success = answered;
        box->record.accept_error = answered ? std::string() : error;
    }
    changed_.notify_all();
    return true;
}

void DialogQueue::reset() {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(boxes_, [](const Box& b) { return !b.is_open; });
        taking_ = true;
    }
    changed_.notify_all();
}

void DialogQueue::pass_answered() {
    std::lock_guard lock(mutex_);
    for (Box& box : boxes_) {
        if (!box.is_open) {
            box.taken = true;
        }
    }
    taking_ = true;
}

std::optional<CandidateDialogRecord> DialogQueue::take(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    taking_ = true;
    Box* next = nullptr;
    // The condition is tested with the lock held and once more at the deadline, so an answer that
    // has arrived by then is still returned. A deadline already past makes this a plain look
    // without waiting.
    changed_.wait_until(lock, deadline, [&] {
        // Cleared at each test, because the boxes may have changed while the wait had released the
        // lock and an earlier pointer may be stale.
        next = nullptr;
        for (Box& box : boxes_) {
            if (!box.is_open && !box.taken && (!next || box.answer_order < next->answer_order)) {
                next = &box;
            }
        }
        return next != nullptr;
    });
    if (!next) {
        return std::nullopt;
    }
    // The box is marked rather than erased, so answered() and status() still see it.
    next->taken = true;
    return next->record;
}

bool DialogQueue::wait_until_answered(Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] {
        return std::none_of(boxes_.begin(), boxes_.end(), [](const Box& b) { return b.is_open; });
    });
}

bool DialogQueue::any_untaken(const std::function<bool(const CandidateDialogRecord&)>& test) const {
    std::lock_guard lock(mutex_);
    // The test runs with the mutex held, so it must not call back into this queue.
    return std::any_of(
        boxes_.begin(), boxes_.end(), [&](const Box& b) { return !b.is_open && !b.taken && test(b.record); });
}

// The pointers lead into boxes_ and hold only as long as the caller keeps the lock.
std::vector<const DialogQueue::Box*> DialogQueue::answered_boxes() const {
    std::vector<const Box*> answered;
    for (const Box& box : boxes_) {
        if (!box.is_open) {
            answered.push_back(&box);
        }
    }
    std::sort(
        answered.begin(), answered.end(), [](const Box* a, const Box* b) { return a->answer_order < b->answer_order; });
    return answered;
}

std::vector<CandidateDialogRecord> DialogQueue::answered() const {
    std::lock_guard lock(mutex_);
    std::vector<CandidateDialogRecord> records;
    for (const Box* box : answered_boxes()) {
        records.push_back(box->record);
    }
    return records;
}

std::size_t DialogQueue::untaken_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(boxes_.begin(), boxes_.end(), [](const Box& b) { return !b.is_open && !b.taken; }));
}

std::size_t DialogQueue::open_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(boxes_.begin(), boxes_.end(), [](const Box& b) { return b.is_open; }));
}

std::optional<DialogClass> DialogQueue::status() const {
    std::vector<DialogClass> as_answered;
    std::vector<DialogClass> as_written;
    {
        std::lock_guard lock(mutex_);
        for (const Box& box : boxes_) {
            if (!box.is_open) {
                // A SUCCESS box whose answer failed enters this list as REFUSAL, yet keeps SUCCESS
                // in as_written; the refusal wins because this list is asked first.
                as_answered.push_back(box.record.accept_success ? box.record.classification : DialogClass::REFUSAL);
            }
            as_written.push_back(box.record.classification);
        }
    }
    if (const auto found = first_decisive(as_answered)) {
        return found;
    }
    // Reached when no answered box was decisive: with one open CONFIRMATION box and no answers the
    // status is CONFIRMATION.
    return first_decisive(as_written);
}

} // namespace shelfwise
