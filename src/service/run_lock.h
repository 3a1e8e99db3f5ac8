// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One writer at a time. Every run that writes the workbook or the configuration (fetch, card
// check, reservation, cancellation, loan extension; from the window, the mail monitor or the
// command line) holds the run lock, a file in the data folder, for as long as it works. A run
// started while another holds it refuses at once; the holder's process dying in any way frees it.
//
// Inside the window, is_running keeps its own runs apart; the lock is what keeps the window and a
// scheduled `shelfwise-cli fetch` (or two command lines) apart.

#include <filesystem>
#include <memory>
#include <string>

#include <platform/platform.h>

namespace shelfwise {

inline constexpr const char* RUN_LOCK_FILE_NAME = "run.lock";

// What the command line says when it refuses to start; the window shows its usual busy line.
inline constexpr const char* ANOTHER_RUN_ACTIVE_MESSAGE =
    "[WARN] 別の処理（画面・メール監視・コマンドの取得や予約など）が実行中のため開始しませんでした。"
    "処理が完了してから、もう一度実行してください。";

// Why a run was refused the lock: another run holds it, or the lock itself cannot be used (a
// folder or a link in place of run.lock, a file of another user, no permission). Either way
// nothing starts: a run that went on without the lock could be the second of two.
struct RunLockRefusal {
    bool unusable = false;
    std::string line; // the command line's text: ANOTHER_RUN_ACTIVE_MESSAGE or the reason
};

class RunLock {
public:
    // Takes the lock in folder (the data folder by default, created when missing): run.lock,
    // opened without following links and locked, and the folder's own descriptor, so that
    // deleting run.lock under a holder cannot let a second run in. nullptr when refused, with
    // the reason in refusal when given.
    static std::unique_ptr<RunLock> try_acquire(const std::filesystem::path& folder = {},
                                                RunLockRefusal* refusal = nullptr);

    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

private:
    RunLock(std::unique_ptr<platform::ExclusiveFileLock> file, std::unique_ptr<platform::ExclusiveFileLock> folder);
    std::unique_ptr<platform::ExclusiveFileLock> file_;
    std::unique_ptr<platform::ExclusiveFileLock> folder_;
};

// The line for a lock that cannot be used: what stands in the way, and what to do about it.
std::string run_lock_unusable_line(platform::LockFileFault fault);

} // namespace shelfwise
