// SPDX-License-Identifier: GPL-3.0-or-later
// Child processes on POSIX systems: posix_spawn with its own process group, the debugging pipe as
// one socket on descriptors 3 and 4.

#ifndef _WIN32

#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/wait.h>

extern char** environ;

namespace shelfwise::platform {

namespace fs = std::filesystem;

// ---- PipeChannel

// A socket's shutdown wakes a blocked read by itself: nothing to prepare.
void PipeChannel::open_events() {}
void PipeChannel::take_events(PipeChannel&) {}

std::ptrdiff_t PipeChannel::read_some(char* buffer, std::size_t size) {
    while (true) {
        const ssize_t n = ::read(read_, buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

bool PipeChannel::write_all(std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        // A socket takes MSG_NOSIGNAL; a plain pipe falls back to write (SIGPIPE is then the
        // caller's to ignore).
        ssize_t n = ::send(write_, data.data() + written, data.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = ::write(write_, data.data() + written, data.size() - written);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void PipeChannel::shutdown() {
    shut_ = true;
    if (read_ >= 0) {
        ::shutdown(read_, SHUT_RDWR);
    }
    if (write_ >= 0 && write_ != read_) {
        ::shutdown(write_, SHUT_RDWR);
    }
}

void PipeChannel::close() {
    if (read_ >= 0) {
        ::close(read_);
    }
    if (write_ >= 0 && write_ != read_) {
        ::close(write_);
    }
    read_ = write_ = NO_HANDLE;
}

// ---- ChildProcess

namespace {

// How long kill_group waits for the killed helpers to be gone.
constexpr int GROUP_EXIT_WAIT_MS = 5000;

// Whether some process of the group still runs. Zombies do not count: they hold nothing open and
// only wait for their new parent to collect them. Without /proc every member counts as running.
bool group_has_running_member(pid_t group) {
#ifdef __linux__
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return true;
    }
    bool running = false;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') {
            continue;
        }
        const std::string path = std::string("/proc/") + name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (n <= 0) {
            continue;
        }
        buffer[n] = '\0';
        // pid (command) state ppid pgrp ...; the command may itself hold parentheses
        const char* close = std::strrchr(buffer, ')');
        char state = 0;
        long ppid = 0;
        long pgrp = 0;
        if (close == nullptr || std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) {
            continue;
        }
        if (pgrp == group && state != 'Z' && state != 'X') {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
#else
    (void)group;
    return true;
#endif
}

} // namespace

ChildProcess::ChildProcess(const SpawnOptions& options) {
    int child_end = -1;
    if (options.debugging_pipe) {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot create the pipe");
        }
        // The child's end is moved above the standard descriptors first, so the dup2 to 3 and 4
        // cannot overwrite it.
        child_end = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, 10);
        ::close(sockets[1]);
        pipe_ = PipeChannel(sockets[0], sockets[0]);
    }

    const std::string stderr_path =
        options.stderr_file.empty() ? std::string("/dev/null") : options.stderr_file.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (child_end >= 0) {
        posix_spawn_file_actions_adddup2(&actions, child_end, 3);
        posix_spawn_file_actions_adddup2(&actions, child_end, 4);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that ending the child also ends its helper processes.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string executable = options.executable.string();
    std::vector<std::string> args = options.args;
    std::vector<char*> argv;
    argv.push_back(executable.data());
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&id_, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (child_end >= 0) {
        ::close(child_end);
    }
    if (rc != 0) {
        id_ = 0;
        pipe_.close();
        throw std::system_error(rc, std::generic_category(), executable);
    }
}

ChildProcess::~ChildProcess() {
    kill_group();
}

bool ChildProcess::has_exited() {
    if (id_ <= 0 || reaped_) {
        return true;
    }
    int status = 0;
    const pid_t r = ::waitpid(id_, &status, WNOHANG);
    if (r == id_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
    }
    return reaped_;
}

bool ChildProcess::wait_for_exit(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!has_exited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reaped_;
}

void ChildProcess::kill_group() {
    if (id_ <= 0) {
        return;
    }
    if (!reaped_) {
        ::kill(-id_, SIGKILL);
        ::kill(id_, SIGKILL);
        int status = 0;
        while (::waitpid(id_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    // Helpers of the child (a browser's renderers and zygote) may outlive it for a moment; the
    // group is ended even when the child itself is gone. A killed process takes a moment to die
    // (longer on a busy machine), so the call returns once none of them runs any more: after it,
    // nothing of the child still holds its files or writes into its folders.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GROUP_EXIT_WAIT_MS);
    while (::kill(-id_, SIGKILL) == 0 && group_has_running_member(id_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- run_with_time_limit

CommandResult run_with_time_limit(const std::vector<std::string>& argv, int timeout_ms) {
    CommandResult result;
    if (argv.empty()) {
        result.start_error = "no program given";
        return result;
    }
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.start_error = std::strerror(errno);
        return result;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.start_error = std::strerror(errno);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0); // the limit ends the whole group
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& arg : args) {
        raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, raw[0], &actions, &attributes, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.start_error = std::string(argv[0]) + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
    int open_count = 2;
    while (open_count > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 200)));
        if (n < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }
    int status = 0;
    if (!result.timed_out) {
        // Output closed: the child is ending; it still has to keep to the limit.
        while (true) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                break;
            }
            ::usleep(10000);
        }
    }
    if (result.timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    return result;
}

// ---- Finding programs

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

fs::path executable_file_name(std::string_view name) {
    return fs::path(std::string(name));
}

std::vector<fs::path> program_search_folders() {
    std::vector<fs::path> folders;
    if (const char* path_variable = std::getenv("PATH")) {
        std::stringstream list(path_variable);
        std::string folder;
        while (std::getline(list, folder, ':')) {
            if (!folder.empty()) {
                folders.emplace_back(folder);
            }
        }
    }
    return folders;
}

bool is_running_as_root() {
    return ::geteuid() == 0;
}

} // namespace shelfwise::platform

#endif // !_WIN32
