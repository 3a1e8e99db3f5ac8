#include "platform/platform.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

#include "platform/windows_support.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>
#endif

namespace shelfwise::platform {

namespace fs = std::filesystem;

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const fs::path& file) {
    std::unique_ptr<ExclusiveFileLock> lock(new ExclusiveFileLock());
#ifdef _WIN32
    // Sharing everything keeps the file openable by a second instance, which then learns from
    // LockFileEx, not from a sharing violation, that the lock is taken. The handle is not
    // inheritable, so a browser we start never holds it.
    HANDLE h = CreateFileW(file.c_str(),
                           GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           windows::owner_only(),
                           OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        windows::fail(GetLastError(), "cannot open lock file", file);
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
            return nullptr;
        windows::fail(err, "cannot lock", file);
    }
    lock->handle_ = h;
#else
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open lock file: " + path_to_utf8(file));
    lock->fd_ = fd;
    // A lock file left by an older version or copied in with wider permissions is narrowed, as
    // the key and configuration files are.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    // flock belongs to the open file description: a second open of the same file conflicts even
    // within one process, and fork+exec children do not get it (O_CLOEXEC).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK)
            return nullptr;
        throw std::system_error(err, std::generic_category(), "cannot lock " + path_to_utf8(file));
    }
#endif
    return lock;
}

ExclusiveFileLock::~ExclusiveFileLock() {
#ifdef _WIN32
    if (handle_) {
        OVERLAPPED at{};
        UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
        CloseHandle(static_cast<HANDLE>(handle_));
    }
#else
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

} // namespace shelfwise::platform
