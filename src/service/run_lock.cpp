// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_lock.h"

#include "leftovers.h"

#include <exception>
#include <system_error>

#include <foundation/debug_logger.h>

namespace shelfwise {

namespace fs = std::filesystem;

namespace {

// The common way out for every refusal. It returns nullptr so that try_acquire can return its
// result directly, and it accepts a null refusal from callers that don't want the reason.
std::unique_ptr<RunLock> refuse(RunLockRefusal* refusal, bool unusable, std::string line) {
    if (refusal) {
        refusal->unusable = unusable;
        refusal->line = std::move(line);
    }
    return nullptr;
}

} // namespace

std::string run_lock_unusable_line(platform::LockFileFault fault) {
    std::string cause;
    // There is no default label, so a compiler that checks switches over enums can point out a
    // newly added fault. A value without a case would leave the cause blank in the line.
    switch (fault) {
    case platform::LockFileFault::FOLDER:
        cause = "run.lock がフォルダになっています";
        break;
    case platform::LockFileFault::LINK:
        cause = "run.lock がリンクになっています";
        break;
    case platform::LockFileFault::NOT_REGULAR:
        cause = "run.lock が通常のファイルではありません";
        break;
    case platform::LockFileFault::NOT_OWNED:
        cause = "run.lock かデータフォルダが別のユーザーのものです";
        break;
    case platform::LockFileFault::NO_PERMISSION:
        cause = "データフォルダの run.lock を作成・変更する権限がありません";
        break;
    case platform::LockFileFault::OTHER:
        cause = "データフォルダの run.lock を使えません";
        break;
    }
    return "[ERROR] 実行ロック（run.lock）を使えないため開始しませんでした: " + cause +
           "。データフォルダの run.lock を削除するか、書き込めるようにしてから、もう一度実行してください。";
}

RunLock::RunLock(std::unique_ptr<platform::ExclusiveFileLock> file, std::unique_ptr<platform::ExclusiveFileLock> folder)
    : file_(std::move(file)), folder_(std::move(folder)) {}

// Members are destroyed in reverse order of declaration, so the folder's lock goes first and the
// lock on run.lock last.
RunLock::~RunLock() = default;

std::unique_ptr<RunLock> RunLock::try_acquire(const fs::path& folder, RunLockRefusal* refusal) {
    const fs::path where = folder.empty() ? platform::data_folder() : folder;
    const fs::path file = where / RUN_LOCK_FILE_NAME;
    try {
        // The folder has to exist before anything in it can be locked, so this comes first; a
        // failure here ends in the handlers below.
        platform::create_private_directories(where);
        auto file_lock = platform::ExclusiveFileLock::try_acquire(file);
        // The folder's lock is the one that counts when run.lock was deleted under its holder;
        // taken second, so that a holder of the file alone (an older version) still excludes us.
        auto folder_lock = file_lock ? platform::ExclusiveFileLock::try_acquire_folder(where) : nullptr;
        // A null lock means another holder, while an unusable one arrives as an exception. If
        // run.lock was obtained but the folder was not, the return destroys file_lock and so gives
        // run.lock back.
        if (!file_lock || !folder_lock) {
            write_debug_log("run lock held by another run: " + platform::path_to_utf8(file));
            return refuse(refusal, false, ANOTHER_RUN_ACTIVE_MESSAGE);
        }
        // No other run writes now, so what a killed run left can go.
        remove_leftovers(where);
        // The constructor is private, so std::make_unique could not call it. Until this line the
        // locals own both locks: an exception from the cleanup above would release them and end as
        // a refusal.
        return std::unique_ptr<RunLock>(new RunLock(std::move(file_lock), std::move(folder_lock)));
    } catch (const platform::LockFileError& e) {
        // Handlers are tried in order, so the type that knows its own fault stands before the
        // general ones, which have to derive a fault or fall back to OTHER.
        write_debug_log(std::string("run lock unusable, run refused: ") + e.what());
        return refuse(refusal, true, run_lock_unusable_line(e.fault()));
    } catch (const std::system_error& e) {
        // The data folder itself could not be made or entered.
        write_debug_log(std::string("run lock unusable, run refused: ") + e.what());
        // Comparing with std::errc goes through the portable error conditions, so the platform's
        // own codes are recognised too. On POSIX, EACCES, EPERM and EROFS all lead to the line
        // about missing permission; a full disk, for instance, leads to OTHER.
        const bool denied = e.code() == std::errc::permission_denied ||
                            e.code() == std::errc::operation_not_permitted ||
                            e.code() == std::errc::read_only_file_system;
        return refuse(
            refusal,
            true,
            run_lock_unusable_line(denied ? platform::LockFileFault::NO_PERMISSION : platform::LockFileFault::OTHER));
    } catch (const std::exception& e) {
        // Any remaining standard exception also becomes a refusal, so a run cannot go on without
        // the lock because of an unexpected error.
        write_debug_log(std::string("run lock unusable, run refused: ") + e.what());
        return refuse(refusal, true, run_lock_unusable_line(platform::LockFileFault::OTHER));
    }
}

} // namespace shelfwise
