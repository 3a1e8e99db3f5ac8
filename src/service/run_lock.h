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

#include <platform/platform.h>

namespace shelfwise {

inline constexpr const char* RUN_LOCK_FILE_NAME = "run.lock";

// What the command line says when it refuses to start; the window shows its usual busy line.
inline constexpr const char* ANOTHER_RUN_ACTIVE_MESSAGE =
    "[WARN] 別の処理（画面・メール監視・コマンドの取得や予約など）が実行中のため開始しませんでした。"
    "処理が完了してから、もう一度実行してください。";

class RunLock {
public:
    // Takes the lock in folder (the data folder by default, created when missing). nullptr when
    // another run holds it. When the lock file cannot be made at all, the run is not refused: the
    // lock is there to keep two runs apart, and a data folder that cannot be written stops the
    // run with its own error soon after.
    static std::unique_ptr<RunLock> try_acquire(const std::filesystem::path& folder = {});

    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();

private:
    explicit RunLock(std::unique_ptr<platform::ExclusiveFileLock> lock);
    std::unique_ptr<platform::ExclusiveFileLock> lock_;
};

} // namespace shelfwise
