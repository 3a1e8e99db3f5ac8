// SPDX-License-Identifier: GPL-3.0-or-later
// The queue of the site's boxes: waiters woken by an answer from the connection's thread, deadlines
// that pass with none, answers matched to their own page, and what a new application forgets.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <site/dialog_queue.h>

namespace shelfwise {
namespace {

using Clock = DialogQueue::Clock;

CandidateDialogRecord box(const std::string& message, DialogClass classification = DialogClass::UNKNOWN) {
    return {message, classification, "", false, ""};
}

// The far deadline only bounds a fault: a waiter that is not woken hangs the test instead of
// passing after a pause.
Clock::time_point far() {
    return Clock::now() + std::chrono::hours(1);
}

TEST(DialogQueue, WaitersWakeWhenTheAnswerComesFromAnotherThread) {
    DialogQueue queue;
    queue.reset();
    const int origin = queue.new_origin();
    std::atomic<bool> waiting = false;
    std::thread connection([&] {
        while (!waiting) {
            std::this_thread::yield();
        }
        queue.open(origin, box("予約登録出来ました。", DialogClass::SUCCESS));
        queue.complete(origin, true, "");
    });
    waiting = true;
    const auto record = queue.take(far());
    connection.join();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message, "予約登録出来ました。");
    EXPECT_TRUE(record->accept_success);

    queue.open(origin, box("予約します。よろしいですか？", DialogClass::CONFIRMATION));
    waiting = false;
    std::thread answer([&] {
        while (!waiting) {
            std::this_thread::yield();
        }
        queue.complete(origin, false, "No dialog is showing");
    });
    waiting = true;
    EXPECT_TRUE(queue.wait_until_answered(far()));
    answer.join();
    EXPECT_EQ(queue.open_count(), 0u);
    const auto refused = queue.take(Clock::now());
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accept_success);
    EXPECT_EQ(refused->accept_error, "No dialog is showing");
}

TEST(DialogQueue, DeadlinesPassWithNoBoxAndWithOneNeverAnswered) {
    DialogQueue queue;
    queue.reset();
    EXPECT_EQ(queue.take(Clock::now()), std::nullopt);
    EXPECT_EQ(queue.take(Clock::now() + std::chrono::milliseconds(5)), std::nullopt);
    EXPECT_TRUE(queue.wait_until_answered(Clock::now()));

    const int origin = queue.new_origin();
    queue.open(origin, box("処理中です"));
    EXPECT_EQ(queue.take(Clock::now() + std::chrono::milliseconds(5)), std::nullopt);
    EXPECT_FALSE(queue.wait_until_answered(Clock::now() + std::chrono::milliseconds(5)));
    EXPECT_EQ(queue.open_count(), 1u);
}

// Each page shows one box at a time, so an answer completes the oldest open box of its own page,
// and take() follows the order of the answers.
TEST(DialogQueue, AnswersCompleteTheOldestOpenBoxOfTheirOwnPage) {
    DialogQueue queue;
    queue.reset();
    const int first = queue.new_origin();
    const int second = queue.new_origin();
    EXPECT_FALSE(queue.complete(first, true, ""));
    queue.open(first, box("a1"));
    queue.open(second, box("b1"));
    queue.open(first, box("a2"));
    EXPECT_EQ(queue.oldest_open(first)->message, "a1");
    EXPECT_TRUE(queue.complete(second, true, ""));
    EXPECT_TRUE(queue.complete(first, true, ""));
    EXPECT_EQ(queue.oldest_open(first)->message, "a2");
    EXPECT_EQ(queue.oldest_open(second), std::nullopt);
    EXPECT_EQ(queue.take(Clock::now())->message, "b1");
    EXPECT_EQ(queue.take(Clock::now())->message, "a1");
    EXPECT_EQ(queue.take(Clock::now()), std::nullopt);
    EXPECT_TRUE(queue.complete(first, false, "gone"));
    const auto answered = queue.answered();
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_EQ(answered[0].message, "b1");
    EXPECT_EQ(answered[1].message, "a1");
    EXPECT_EQ(answered[2].message, "a2");
    EXPECT_EQ(answered[2].accept_error, "gone");
}

// A new application forgets the answered boxes but still awaits the open one; boxes passed over
// (those of a press the site did not take, or answered before anyone reads) stay in the status.
TEST(DialogQueue, ResetForgetsAnsweredBoxesAndPassedBoxesStayInTheStatus) {
    DialogQueue queue;
    const int origin = queue.new_origin();
    queue.open(origin, box("予約できません", DialogClass::REFUSAL));
    queue.complete(origin, true, "");
    EXPECT_EQ(queue.untaken_count(), 0u) << "answered before any reader";
    EXPECT_EQ(queue.status(), DialogClass::REFUSAL);

    queue.open(origin, box("予約します。よろしいですか？", DialogClass::CONFIRMATION));
    queue.reset();
    EXPECT_TRUE(queue.answered().empty());
    EXPECT_EQ(queue.open_count(), 1u);
    EXPECT_EQ(queue.status(), DialogClass::CONFIRMATION) << "an open box counts by its text";
    queue.complete(origin, true, "");
    EXPECT_EQ(queue.untaken_count(), 1u);

    queue.pass_answered();
    EXPECT_EQ(queue.take(Clock::now()), std::nullopt);
    EXPECT_EQ(queue.status(), DialogClass::CONFIRMATION);
    queue.open(origin, box("予約登録出来ました。", DialogClass::SUCCESS));
    queue.complete(origin, true, "");
    EXPECT_EQ(queue.take(Clock::now())->classification, DialogClass::SUCCESS);
    EXPECT_EQ(queue.status(), DialogClass::SUCCESS);
}

} // namespace
} // namespace shelfwise
