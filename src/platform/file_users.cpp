// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a program is using a file right now, and the computer's name: what tells a spreadsheet
// program's lock file beside a document from one its crashed owner left behind.

#include "platform/platform.h"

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
#else
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include <sys/file.h>
#endif

namespace shelfwise::platform {

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// Any process of this user (the only ones /proc lets us look into) with the file open. Linux only;
// elsewhere there is nothing to look at and the answer is no.
bool open_in_some_process(const fs::path& p) {
#ifdef __linux__
    std::error_code ec;
    const fs::path target = fs::canonical(p, ec);
    if (ec)
        return false;
    const std::string self = std::to_string(::getpid());
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::error_code fd_ec;
        for (auto fd = fs::directory_iterator(it->path() / "fd", fd_ec); !fd_ec && fd != fs::directory_iterator();
             fd.increment(fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd->path(), link_ec) == target && !link_ec)
                return true;
        }
    }
#else
    (void)p;
#endif
    return false;
}

} // namespace
#endif

bool file_in_use_by_a_program(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return false;
#ifdef _WIN32
    // A spreadsheet program keeps its file open without sharing write and delete access.
    HANDLE h = CreateFileW(p.c_str(),
                           GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr,
                           OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(h);
    return false;
#else
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        bool held = false;
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            held = errno == EWOULDBLOCK;
        } else {
            ::flock(fd, LOCK_UN);
            struct flock lk {};
            lk.l_type = F_RDLCK;
            lk.l_whence = SEEK_SET;
            held = ::fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
        }
        ::close(fd);
        if (held)
            return true;
    }
    return open_in_some_process(p);
#endif
}

std::string host_name() {
#ifdef _WIN32
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size))
        return {};
    return path_to_utf8(fs::path(std::wstring(buffer, size)));
#else
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return buffer;
#endif
}

} // namespace shelfwise::platform
