/*
 * Wraps the platform's exclusive file lock so that callers need to test only for nullptr, which
 * means another run holds it; if taking the lock throws, they get a RunLock whose lock_ is empty
 * and the run goes on.
 */
#include "run_lock.h"

#include <exception>
#include <system_error>

#include <foundation/debug_logger.h>

namespace shelfwise {

namespace fs = std::filesystem;

RunLock::RunLock(std::unique_ptr<platform::ExclusiveFileLock> lock) : lock_(std::move(lock)) {}

RunLock::~RunLock() = default;

std::unique_ptr<RunLock> RunLock::try_acquire(const fs::path& folder) {
    const fs::path where = folder.empty() ? platform::data_folder() : folder;
    try {
        // The folder has to exist before the lock file can be made in it.
        platform::create_private_directories(where);
        auto lock = platform::ExclusiveFileLock::try_acquire(where / RUN_LOCK_FILE_NAME);
        if (!lock) {
            write_debug_log("run lock held by another run: " + platform::path_to_utf8(where / RUN_LOCK_FILE_NAME));
            return nullptr;
        }
        // Uses new directly because std::make_unique cannot reach the private constructor.
        return std::unique_ptr<RunLock>(new RunLock(std::move(lock)));
    } catch (const std::exception& e) {
        write_debug_log(std::string("run lock unavailable, going on without it: ") + e.what());
        return std::unique_ptr<RunLock>(new RunLock(nullptr));
    }
}

} // namespace shelfwise
