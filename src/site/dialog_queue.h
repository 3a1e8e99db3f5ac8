// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The site's alert and confirm boxes of a run, in one queue. The page's dialog handler adds a box
// when it opens and completes it once the browser has taken (or refused) the answer, both on the
// browser connection's thread; the run's thread reads the boxes and waits for them, and is woken
// by every change instead of looking again after a pause.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shelfwise {

// What a reservation dialog of the site says, read from its text.
enum class DialogClass {
    SUCCESS,      // the application was taken
    REFUSAL,      // the site refused it, or reported an error
    CONFIRMATION, // the site asks before applying
    UNKNOWN,      // none of these
};
// The word the logs and debug records use: "success", "error", "confirmation" or "unknown".
const char* to_text(DialogClass dialog_class);

// One JavaScript dialog of the site as the dialog handler recorded it.
struct CandidateDialogRecord {
    std::string message; // white space collapsed, trimmed
    DialogClass classification = DialogClass::UNKNOWN;
    std::string url;
    bool accept_success = false;
    std::string accept_error; // first 200 characters of the error when accepting failed
};

class DialogQueue {
public:
    using Clock = std::chrono::steady_clock;

    DialogQueue() = default;
    DialogQueue(const DialogQueue&) = delete;
    DialogQueue& operator=(const DialogQueue&) = delete;

    // ---- The dialog handler's side (the connection's thread) ----
    // A new origin of boxes, one per page handler: a page shows one box at a time, so each answer
    // belongs to the oldest open box of its own origin.
    int new_origin();
    // A box has opened; it counts as being answered until complete() is told of the answer.
    void open(int origin, CandidateDialogRecord record);
    // The oldest open box of the origin, the one the next answer of its page belongs to.
    std::optional<CandidateDialogRecord> oldest_open(int origin) const;
    // The browser has taken (answered) or refused the answer to the oldest open box of the origin;
    // false when the origin has none open.
    bool complete(int origin, bool answered, const std::string& error);

    // ---- The run's side ----
    // A new application starts: the boxes answered so far are forgotten. Open boxes stay, as their
    // answers are still to come.
    void reset();
    // The boxes answered so far are not for take(); they stay in answered() and status().
    void pass_answered();
    // The next answered box that take() has not returned yet, in the order of the answers; waits
    // for one until the deadline. Until the first take() or reset(), answered boxes are passed.
    std::optional<CandidateDialogRecord> take(Clock::time_point deadline);
    // Waits until no box is open or the deadline has passed; true when none is open.
    bool wait_until_answered(Clock::time_point deadline) const;

    // Whether a box that take() would still return satisfies the test.
    bool any_untaken(const std::function<bool(const CandidateDialogRecord&)>& test) const;
    // The boxes answered since the last reset, in the order of the answers.
    std::vector<CandidateDialogRecord> answered() const;
    std::size_t untaken_count() const;
    std::size_t open_count() const;
    // The first of success, refusal, confirmation among the answered boxes (one the browser could
    // not answer counts as a refusal), then among every box since the last reset, open ones
    // included; absent when none.
    std::optional<DialogClass> status() const;

private:
    struct Box {
        CandidateDialogRecord record;
        int origin = 0;
        bool is_open = true;
        bool taken = false;
        std::uint64_t answer_order = 0; // from 1 once answered
    };
    std::vector<const Box*> answered_boxes() const; // in the order of the answers; lock held

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Box> boxes_; // in the order of arrival
    int next_origin_ = 1;
    std::uint64_t next_answer_ = 1;
    bool taking_ = false;
};

} // namespace shelfwise
