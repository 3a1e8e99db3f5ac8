/*
 * Runs a program to its end or to a time limit and collects its output and exit code. Both output
 * streams are read through pipes in one poll loop, so a child that fills one of them cannot block
 * while the other is being read. One deadline covers the reading and the wait for the exit that
 * follows. When it passes, the child's whole process group is killed.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <sys/wait.h>

extern char** environ;

namespace shelfwise::browser {

ChildResult run_with_time_limit(const std::vector<std::string>& argv, int timeout_ms) {
    ChildResult result;
    if (argv.empty()) {
        result.start_error = "no program given";
        return result;
    }
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the pipe ends from leaking into started programs; the dup2 actions below
    // give the child copies without that flag as its descriptors 1 and 2.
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
    // posix_spawnp() takes non-const pointers. raw points into args, so args must not change until
    // the call is done.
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

    // The parent's write ends are closed by now; otherwise read() would never report the end of
    // output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
    int open_count = 2;
    while (open_count > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // A limit of zero or less times out on the first pass.
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        // Waits 200 ms at most: with 950 ms left it waits 200, with 50 left it waits 50.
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
                    // poll() skips negative descriptors, so the other stream can go on alone.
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
    // The child leads its own group, so the negative pid also reaches processes it started there.
    // The waitpid() afterwards reaps it; output read so far is kept.
    if (result.timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    // After a timeout or a poll error, read ends may still be open.
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    return result;
}

} // namespace shelfwise::browser
